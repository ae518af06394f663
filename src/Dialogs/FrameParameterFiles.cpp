/*
 * Manages the .para files of one folder and edits the status codes of the chosen one. Selecting a
 * file reads it into rows that own their codes; these rows are the working data, and saving
 * collects the codes from them again. Row 0 is treated as the device row, whose value can be
 * derived from the vendor and device boxes. Buttons and file clicks run through a wrapper that
 * shows errors and then refreshes the enabled states. Adding or modifying a parameter saves at
 * once, whereas deleting one changes only the rows.
 */
#include "Dialogs/FrameParameterFiles.h"
#include "Dialogs/StatusCodeCategories.h"

#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMessageBox.h"
#include "Dialogs/DialogStatusCodeValue.h"
#include "Targets/ParameterFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <functional>

namespace {

const char* const Source = "Dialogs\\FrameParameterFiles";

// A row that owns its code and sorts by index.
class TParameterRow : public QTreeWidgetItem {
public:
  explicit TParameterRow(const TStatusCode& code) : Code(code) { Show(); }
  // Must be called after Code changes, as the texts are not bound to it. The index shown is the
  // remainder by 600 and its hundreds pick the icon: number 850 shows as 250 with the icon of
  // category 2.
  void Show() {
    setText(0, QString::number(Code.Number % 600));
    setText(1, QString::fromStdString(Code.Value.ToText()));
    setText(2, QString());
    setIcon(0, StatusCodeCategoryIcon((Code.Number % 600) / 100));
  }
  // Compares the full number, not the remainder shown, and ignores the sort column. As text, 100
  // would come before 20. The cast requires that the tree holds only rows of this type, which
  // AddRow ensures.
  bool operator<(const QTreeWidgetItem& other) const override {
    return Code.Number < static_cast<const TParameterRow&>(other).Code.Number;
  }
  TStatusCode Code;
};

// "22 Servo controller S2" gives 22; a text without a leading number gives 0. The box captions
// therefore carry data and must keep the number first, followed by a space.
int LeadingNumber(const QString& text) { return text.section(QLatin1Char(' '), 0, 0).toInt(); }

// A name asked in a small dialog; false when cancelled.
bool AskName(QWidget* parent, const QString& caption, QString& name) {
  // The passed name is the initial text and is overwritten only on acceptance, so a cancelled
  // dialog leaves it as it was.
  QInputDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("DialogName"));
  dialog.setWindowTitle(caption);
  dialog.setLabelText(QStringLiteral("Name"));
  dialog.setTextValue(name);
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  name = dialog.textValue();
  return true;
}

}  // namespace

TFrameParameterFiles::TFrameParameterFiles(const QString& resourcesFolder, QWidget* parent)
    : QWidget(parent), FResources(resourcesFolder) {
  setObjectName(QStringLiteral("FrameParameterFiles"));
  auto* layout = new QHBoxLayout(this);
  auto button = [this](QLayout* to, const char* caption, const char* name, std::function<void()> action) {
    auto* b = new QPushButton(QString::fromLatin1(caption));
    b->setObjectName(QString::fromLatin1(name));
    // Inside a dialog, push buttons are auto-default, and Enter in an input field could trigger
    // one of them.
    b->setAutoDefault(false);
    // The action is captured by value, because the connection outlives this local lambda and its
    // parameters.
    connect(b, &QPushButton::clicked, this, [this, action] { ShowFailure(action); });
    to->addWidget(b);
    return b;
  };

  auto* files = new QGroupBox(QStringLiteral("Files"));
  auto* filesLayout = new QVBoxLayout(files);
  FFiles = new QListWidget;
  FFiles->setObjectName(QStringLiteral("ListFiles"));
  connect(FFiles, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ShowFailure([this, item] { SelectFile(item->text()); }); });
  filesLayout->addWidget(FFiles, 1);
  auto* fileButtons = new QHBoxLayout;
  button(fileButtons, "Refresh", "ButtonFilesRefresh", [this] { RefreshFiles(); });
  button(fileButtons, "New...", "ButtonFilesNew", [this] {
    QString name;
    if (AskName(this, QStringLiteral("New parameter file"), name)) NewFile(name);
  });
  FFileDelete = button(fileButtons, "Delete", "ButtonFilesDelete", [this] {
    // Only Yes deletes; No and Cancel both leave the file alone.
    if (ShowProgramMessageBox(QStringLiteral("Delete file '") + FCurrentFile + QStringLiteral("'"),
                              MB_YESNOCANCEL | MB_ICONQUESTION) == MR_YES)
      DeleteCurrentFile();
  });
  FFileRename = button(fileButtons, "Rename...", "ButtonFilesRename", [this] {
    // Offers the name without ".para", because RenameCurrentFile appends the extension again.
    QString name = QFileInfo(FCurrentFile).completeBaseName();
    if (AskName(this, QStringLiteral("Rename parameter file"), name)) RenameCurrentFile(name);
  });
  filesLayout->addLayout(fileButtons);
  layout->addWidget(files, 2);

  auto* parameters = new QGroupBox(QStringLiteral("Parameters"));
  auto* paramLayout = new QVBoxLayout(parameters);
  auto* device = new QFormLayout;
  FVendor = new QComboBox;
  FVendor->setObjectName(QStringLiteral("ComboVendor"));
  FVendor->addItem(QStringLiteral("403 Harbour Drives"));
  FDevice = new QComboBox;
  FDevice->setObjectName(QStringLiteral("ComboDevice"));
  FDevice->addItems({QStringLiteral("10 Servo controller S1"), QStringLiteral("22 Servo controller S2")});
  // Set before the boxes are connected: DeviceChanged reads the parameter list, which is created
  // only further down.
  FDevice->setCurrentIndex(1);
  connect(FVendor, &QComboBox::currentIndexChanged, this, &TFrameParameterFiles::DeviceChanged);
  connect(FDevice, &QComboBox::currentIndexChanged, this, &TFrameParameterFiles::DeviceChanged);
  device->addRow(QStringLiteral("Vendor"), FVendor);
  device->addRow(QStringLiteral("Device"), FDevice);
  paramLayout->addLayout(device);
  FParameters = new QTreeWidget;
  FParameters->setObjectName(QStringLiteral("ListParameters"));
  FParameters->setHeaderLabels({QStringLiteral("Id"), QStringLiteral("Value(s)"), QStringLiteral("Description")});
  FParameters->setRootIsDecorated(false);
  FParameters->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With sorting on, an added row moves to its place at once. In ascending order a device row
  // numbered 0 comes first, which is where DeviceChanged, DeleteParameter and ModifyParameter look
  // for it.
  FParameters->setSortingEnabled(true);
  FParameters->sortByColumn(0, Qt::AscendingOrder);
  FParameters->header()->resizeSection(0, 90);
  FParameters->header()->resizeSection(1, 140);
  connect(FParameters, &QTreeWidget::itemSelectionChanged, this, &TFrameParameterFiles::UpdateState);
  paramLayout->addWidget(FParameters, 1);
  auto* paramButtons = new QHBoxLayout;
  FParamNew = button(paramButtons, "New...", "ButtonParameterNew", [this] {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("New parameter"));
    auto* form = new QFormLayout(&dialog);
    auto* id = new QLineEdit(QStringLiteral("1"));
    auto* value = new QLineEdit;
    form->addRow(QStringLiteral("Id"), id);
    form->addRow(QStringLiteral("Value"), value);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (ExecModal(dialog) == QDialog::Accepted) NewParameter(id->text(), value->text());
  });
  FParamDelete = button(paramButtons, "Delete", "ButtonParameterDelete", [this] { DeleteParameter(); });
  FParamModify = button(paramButtons, "Modify...", "ButtonParameterModify", [this] {
    QTreeWidgetItem* row = FirstSelected();
    if (!row) return;
    TDialogStatusCodeValue dialog(this, nullptr, CodeOf(row).Value);
    if (ExecModal(dialog) == QDialog::Accepted) ModifyParameter(dialog.GetValue());
  });
  // "Update" has no behaviour of its own; saving is "Button1"'s.
  FParamUpdate = button(paramButtons, "Update", "ButtonParameterUpdate", [] {});
  button(paramButtons, "Button1", "Button1", [this] { SaveCurrent(); });
  paramLayout->addLayout(paramButtons);
  layout->addWidget(parameters, 3);
  // The list starts with a device row, so the boxes have a row to update even before a file is
  // chosen.
  AddDeviceRow();
  // Comes last because it uses the list and the buttons created above. With no file chosen yet, it
  // disables the editing controls.
  UpdateState();
}

QString TFrameParameterFiles::Folder() const { return FResources + QStringLiteral("/StatusFiles"); }

// The constructor does not read the folder, so the file list stays empty until this or a refresh
// runs.
void TFrameParameterFiles::Init() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  FFiles->setFont(font);
  FParameters->setFont(font);
  RefreshFiles();
}

// Rebuilds only the list of names. The current file is kept as a path, independent of the list's
// selection, so it and the parameter rows stay as they are.
void TFrameParameterFiles::RefreshFiles() {
  FFiles->clear();
  for (const TFolderEntry& entry : FindFiles(Folder() + QStringLiteral("/*.para"), 0))
    if (!entry.IsDirectory()) FFiles->addItem(entry.Name);
  UpdateState();
}

// Runs the state update after success and after a TError alike, so actions such as DeleteParameter
// need not do it themselves. Other exception types pass through.
void TFrameParameterFiles::ShowFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const TError& error) {
    Services::ErrorDisplay().ShowError(error);
  }
  UpdateState();
}

int32_t TFrameParameterFiles::DeviceIdentification() const {
  return ParameterDeviceIdentification(LeadingNumber(FVendor->currentText()), LeadingNumber(FDevice->currentText()));
}

const TStatusCode& TFrameParameterFiles::CodeOf(QTreeWidgetItem* row) const { return static_cast<TParameterRow*>(row)->Code; }

// Copies the codes in the order of the rows, which is also the order in which Save hands them to
// the writer.
std::vector<TStatusCode> TFrameParameterFiles::Codes() const {
  std::vector<TStatusCode> codes;
  for (int i = 0; i < FParameters->topLevelItemCount(); ++i) codes.push_back(CodeOf(FParameters->topLevelItem(i)));
  return codes;
}

QTreeWidgetItem* TFrameParameterFiles::AddRow(const TStatusCode& code) {
  auto* row = new TParameterRow(code);
  FParameters->addTopLevelItem(row);
  return row;
}

// The device row is an ordinary code with number 0 that holds the identification as its value.
void TFrameParameterFiles::AddDeviceRow() { AddRow(TStatusCode(0, TStatusValue(DeviceIdentification()))); }

void TFrameParameterFiles::ClearRows() { FParameters->clear(); }

// Several rows can be selected; the topmost counts, so Delete and Modify act on one row per click.
QTreeWidgetItem* TFrameParameterFiles::FirstSelected() const {
  for (int i = 0; i < FParameters->topLevelItemCount(); ++i)
    if (FParameters->topLevelItem(i)->isSelected()) return FParameters->topLevelItem(i);
  return nullptr;
}

void TFrameParameterFiles::Load(const QString& path) {
  FParameters->setUpdatesEnabled(false);
  // The old rows go before the file is read, so a failed read cannot leave another file's
  // parameters on display.
  ClearRows();
  std::vector<TStatusCode> codes;
  try {
    codes = ReadParameterFile(path);
  } catch (const TError&) {
    // Painting must be switched on again before the exception leaves, or the list would stay
    // frozen. The lone device row keeps row 0 available, and the error travels on to the caller.
    FParameters->setUpdatesEnabled(true);
    AddDeviceRow();
    FModified = false;
    throw;
  }
  bool device = false;
  for (const TStatusCode& code : codes) {
    AddRow(code);
    // Numbers with remainder 0, such as 0 and 600, count as a device row. A file without one gets
    // a row built from the current boxes.
    device = device || code.Number % 600 == 0;
  }
  if (!device) AddDeviceRow();
  FParameters->setUpdatesEnabled(true);
  FModified = false;
}

void TFrameParameterFiles::Save(const QString& path) {
  // Creates the folder if it is missing, since opening a file for writing does not do that.
  QDir().mkpath(QFileInfo(path).absolutePath());
  WriteParameterFile(path, Codes());
  // Reached only when the writer has returned; an exception from it leaves the flag as it was.
  FModified = false;
}

void TFrameParameterFiles::SaveCurrent() {
  if (HasCurrentFile()) Save(FCurrentFile);
}

void TFrameParameterFiles::SelectFile(const QString& fileName) {
  FCurrentFile = Folder() + QLatin1Char('/') + fileName;
  Load(FCurrentFile);
}

// Matches by the remainder by 600, so code 650 replaces a row numbered 50 instead of adding a
// second one. The first match takes over the whole code, including its number. Nothing happens
// without a current file.
void TFrameParameterFiles::AddOrReplace(const TStatusCode& code) {
  if (!HasCurrentFile()) return;
  const int index = code.Number % 600;
  bool replaced = false;
  for (int i = 0; i < FParameters->topLevelItemCount() && !replaced; ++i) {
    auto* row = static_cast<TParameterRow*>(FParameters->topLevelItem(i));
    if (row->Code.Number % 600 != index) continue;
    row->Code = code;
    row->Code.Settings = code.Settings;
    row->Show();
    replaced = true;
  }
  if (!replaced) AddRow(code);
  // Rows are ordered by the full number, and a replacement may have changed it, so the row may
  // belong elsewhere.
  FParameters->sortItems(0, Qt::AscendingOrder);
  Save(FCurrentFile);
}

void TFrameParameterFiles::NewFile(const QString& name) {
  if (name.trimmed().isEmpty()) throw TError(Source, __LINE__, "File name is empty");
  // The name stays in the folder: separators are not part of a file name here.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String("..") ||
      name == QLatin1String("."))
    throw TError(Source, __LINE__, QStringLiteral("Illegal file name '") + name + QStringLiteral("'"));
  const QString path = Folder() + QLatin1Char('/') + name + QStringLiteral(".para");
  if (QFileInfo::exists(path)) throw TError(Source, __LINE__, QStringLiteral("File '") + path + QStringLiteral("' already exists"));
  // The rows are reset only after the checks above, so a refused name leaves the current file and
  // its parameters untouched. Saving comes before the refresh so that the new file is found and
  // listed.
  ClearRows();
  AddDeviceRow();
  FCurrentFile = path;
  Save(FCurrentFile);
  RefreshFiles();
}

void TFrameParameterFiles::DeleteCurrentFile() {
  if (!HasCurrentFile()) return;
  QFile::remove(FCurrentFile);
  ClearRows();
  AddDeviceRow();
  // Cleared before the refresh, whose state update then finds no current file and disables the
  // editing controls.
  FCurrentFile.clear();
  RefreshFiles();
}

void TFrameParameterFiles::RenameCurrentFile(const QString& name) {
  if (name.trimmed().isEmpty()) throw TError(Source, __LINE__, "File name is empty");
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String("..") ||
      name == QLatin1String("."))
    throw TError(Source, __LINE__, QStringLiteral("Illegal file name '") + name + QStringLiteral("'"));
  const QString path = Folder() + QLatin1Char('/') + name + QStringLiteral(".para");
  // A refused rename is not reported: the new path is current all the same (and, not
  // existing, disables the buttons).
  if (!QFileInfo::exists(path)) QFile::rename(FCurrentFile, path);
  FCurrentFile = path;
  RefreshFiles();
}

void TFrameParameterFiles::NewParameter(const QString& id, const QString& value) {
  bool ok = false;
  const int index = id.trimmed().toInt(&ok);
  // Index 0 is kept for the device row. Inputs such as "0", "500" and "12a" are refused, while
  // surrounding blanks are accepted.
  if (!ok || index < 1 || index > 499) throw TError(Source, __LINE__, "Illegal Id number");
  TStatusValue parsed;
  // Parsed before the row is created, so an exception from it leaves the list unchanged.
  parsed.Parse(value.trimmed().toStdString());
  AddRow(TStatusCode(index, parsed));
  FParameters->sortItems(0, Qt::AscendingOrder);
  SaveCurrent();
}

void TFrameParameterFiles::DeleteParameter() {
  QTreeWidgetItem* row = FirstSelected();
  // The device row cannot be deleted.
  if (!row || FParameters->indexOfTopLevelItem(row) == 0) return;
  // Deleting the item also takes it out of the tree. The file keeps the parameter until the next
  // save, hence the flag.
  delete row;
  FModified = true;
}

void TFrameParameterFiles::ModifyParameter(const TStatusValue& value) {
  QTreeWidgetItem* row = FirstSelected();
  if (!row || FParameters->indexOfTopLevelItem(row) == 0) return;
  auto* parameter = static_cast<TParameterRow*>(row);
  parameter->Code.Value = value;
  // The number stays the same, so the row needs no new sorting; only its texts are refreshed
  // before the save.
  parameter->Show();
  SaveCurrent();
}

// Changes only row 0; the file receives the new identification with the next save. The number and
// icon do not depend on the boxes, so rewriting the value text is enough.
void TFrameParameterFiles::DeviceChanged() {
  if (FParameters->topLevelItemCount() == 0) return;
  auto* first = static_cast<TParameterRow*>(FParameters->topLevelItem(0));
  first->Code.Value.SetInt(DeviceIdentification());
  first->setText(1, QString::number(DeviceIdentification()));
}

void TFrameParameterFiles::UpdateState() {
  // A path can be current without a file behind it, so the disk is checked at each call.
  const bool current = HasCurrentFile() && QFileInfo::exists(FCurrentFile);
  QTreeWidgetItem* selected = FirstSelected();
  // Index 0 is the device row, which can be neither deleted nor modified here.
  const bool other = selected && FParameters->indexOfTopLevelItem(selected) > 0;
  for (QWidget* w : std::initializer_list<QWidget*>{FFileDelete, FFileRename, FParameters, FParamNew, FParamUpdate})
    w->setEnabled(current);
  FParamDelete->setEnabled(current && other);
  FParamModify->setEnabled(current && other);
}
