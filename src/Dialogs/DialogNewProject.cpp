/*
 * Lets the user pick a parent folder and a name, and proposes a name that is still free there.
 * Both constructors call Build, fill the two edits and finish with MakeUniqueName, which runs
 * again whenever browsing or the drop-down changes the folder. The drop-down works through FHint:
 * opening copies the directory text into it, a double click replaces it, and the tree's hide event
 * leads to EditDirectoryDropUp, which writes it back. Nothing is created on disk; the disk is only
 * asked what exists.
 */
#include "Dialogs/DialogNewProject.h"

#include "Base/DirectoryHistory.h"
#include "Base/ModalAnswerer.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString DefaultName = QStringLiteral("New project");

// Files count as well as folders. An absolute name is looked up at its own place, since filePath
// then ignores the folder.
bool NameTaken(const QString& folder, const QString& name) { return QFileInfo::exists(QDir(folder).filePath(name)); }

// cleanPath drops a trailing slash first: "/w/P/" would otherwise give "/w/P" instead of "/w". A
// relative path is resolved against the current folder.
QString ParentFolder(const QString& path) {
  QFileInfo info(QDir::cleanPath(path));
  return info.absolutePath();
}

// Node roles: listed (its sub-folders were added), added as a sub-folder.
constexpr int ListedRole = Qt::UserRole + 1;
constexpr int SubFolderRole = Qt::UserRole + 2;

// The selected node on orange, sub-folders in the regular font, the chain bold.
class TFolderDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Nodes of the chain never get SubFolderRole, so their missing value reads as false and makes
  // them bold.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->font.setBold(!index.data(SubFolderRole).toBool());
    option->palette.setColor(QPalette::Text, Qt::black);
    option->palette.setColor(QPalette::HighlightedText, Qt::black);
    option->palette.setColor(QPalette::Highlight, QColor(0xFF, 0xD7, 0x11));
  }
};

}  // namespace

// The drop-down: a popup that reports its closing.
class TFolderTree : public QTreeWidget {
  Q_OBJECT
public:
  // As a popup the tree is a window of its own, placed in screen coordinates, though the dialog
  // still owns it. A click outside closes it.
  explicit TFolderTree(QWidget* owner) : QTreeWidget(owner) { setWindowFlags(Qt::Popup); }
signals:
  void Closed();

protected:
  // A click outside, Escape and hide() from a double click all pass through here, so one signal
  // covers each way of closing.
  void hideEvent(QHideEvent* event) override {
    QTreeWidget::hideEvent(event);
    emit Closed();
  }
};

// The path is made absolute so that the walk can climb above the current folder. It ends at the
// root, where cdUp fails; a start that does not exist, or is a file, gives an empty text at once.
QString FindProjectFolder(const QString& folder) {
  if (folder.isEmpty()) return {};
  QDir dir(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
  while (dir.exists()) {
    if (IsProjectFolder(dir.path())) return dir.path();
    if (!dir.cdUp()) break;
  }
  return {};
}

QString UniqueFolderName(const QString& folder, const QString& name) {
  if (!NameTaken(folder, name)) return name;
  // A trailing number after a blank or a sign (or a name of digits only) goes on
  // counting; its width is kept for numbers written with leading zeros.
  static const QRegularExpression trailing(QStringLiteral("^(|.*[ +-])(\\d{1,9})$"));
  // Used when no number is recognised: "X12" has no blank or sign before its digits and becomes
  // "X12 1". The pattern's limit of nine digits keeps the counter far from overflow.
  QString prefix = name + QLatin1Char(' ');
  qint64 counter = 1;
  int width = 0;
  if (const auto match = trailing.match(name); match.hasMatch()) {
    prefix = match.captured(1);
    counter = match.captured(2).toLongLong() + 1;
    width = int(match.captured(2).size());
  }
  // "X 007" tries "X 008" next, and "X 99" goes on to "X 100": the width only pads, it never cuts.
  for (;; ++counter) {
    const QString candidate = prefix + QString::number(counter).rightJustified(width, QLatin1Char('0'));
    if (!NameTaken(folder, candidate)) return candidate;
  }
}

// Build comes first because it creates the edits. With a project in "/w/P", a new project started
// from "/w/P/data" gets the directory "/w", so it lands beside that project and not inside it.
// Saving "/w/P" under a new name proposes "P 1", as "P" itself exists.
TDialogNewProject::TDialogNewProject(QWidget* owner, const QString& path, bool newProject)
    : QDialog(owner), FNewProject(newProject) {
  Build();
  const QString start = path.isEmpty() ? QDir::currentPath() : QDir::cleanPath(path);
  if (newProject) {
    const QString project = FindProjectFolder(start);
    FEditDirectory->setText(project.isEmpty() ? start : ParentFolder(project));
  } else {
    FEditDirectory->setText(ParentFolder(start));
    FEditName->setText(QFileInfo(start).fileName());
  }
  MakeUniqueName();
}

// The folder is taken as given; unlike the other constructor, this one does not look for a project
// around it.
TDialogNewProject::TDialogNewProject(QWidget* owner, const QString& name, const QString& folder)
    : QDialog(owner), FNewProject(true) {
  Build();
  FEditDirectory->setText(folder.isEmpty() ? QDir::currentPath() : folder);
  FEditName->setText(name);
  MakeUniqueName();
}

// Reads FNewProject, so that must be set before the call. For "Save project as" the type, the
// directory edit and the drop-down are disabled, which leaves Browse as the way to another folder.
void TDialogNewProject::Build() {
  setObjectName(QStringLiteral("DialogNewProject"));
  setWindowTitle(FNewProject ? QStringLiteral("New Project") : QStringLiteral("Save project as"));
  resize(460, 230);
  auto* column = new QVBoxLayout(this);

  auto* type = new QGroupBox(QStringLiteral("Type"), this);
  auto* typeRow = new QHBoxLayout(type);
  FComboBoxType = new QComboBox(type);
  FComboBoxType->setObjectName(QStringLiteral("ComboBoxType"));
  FComboBoxType->addItem(QStringLiteral("Default (fix step solver)"));
  FComboBoxType->setEnabled(FNewProject);
  typeRow->addWidget(FComboBoxType);
  column->addWidget(type);

  auto* directory = new QGroupBox(QStringLiteral("Directory"), this);
  auto* directoryRow = new QHBoxLayout(directory);
  FEditDirectory = new QLineEdit(directory);
  FEditDirectory->setObjectName(QStringLiteral("EditDirectory"));
  FEditDirectory->setEnabled(FNewProject);
  directoryRow->addWidget(FEditDirectory, 1);
  FButtonDropDown = new QToolButton(directory);
  FButtonDropDown->setObjectName(QStringLiteral("ButtonDropDown"));
  FButtonDropDown->setArrowType(Qt::DownArrow);
  FButtonDropDown->setEnabled(FNewProject);
  directoryRow->addWidget(FButtonDropDown);
  FButtonBrowseFolder = new QToolButton(directory);
  FButtonBrowseFolder->setObjectName(QStringLiteral("ButtonBrowseFolder"));
  FButtonBrowseFolder->setText(QStringLiteral("..."));
  FButtonBrowseFolder->setToolTip(QStringLiteral("Browse"));
  directoryRow->addWidget(FButtonBrowseFolder);
  column->addWidget(directory);

  auto* name = new QGroupBox(QStringLiteral("Name"), this);
  auto* nameRow = new QHBoxLayout(name);
  FEditName = new QLineEdit(name);
  FEditName->setObjectName(QStringLiteral("EditName"));
  nameRow->addWidget(FEditName);
  column->addWidget(name);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  FButtonOk = new QPushButton(QStringLiteral("Ok"), this);
  FButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  FButtonOk->setDefault(true);
  FButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  buttons->addWidget(FButtonOk);
  buttons->addWidget(FButtonCancel);
  column->addLayout(buttons);

  connect(FButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FButtonBrowseFolder, &QToolButton::clicked, this, &TDialogNewProject::ButtonBrowseFolderClick);
  connect(FButtonDropDown, &QToolButton::clicked, this, &TDialogNewProject::EditDirectoryDropDown);

  FTree = new TFolderTree(this);
  FTree->setObjectName(QStringLiteral("FolderTree"));
  FTree->setHeaderHidden(true);
  FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The view does not take ownership of a delegate; the tree as parent deletes it.
  FTree->setItemDelegate(new TFolderDelegate(FTree));
  FTree->resize(300, 250);
  connect(FTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { TreeItemClicked(item); });
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { TreeItemDoubleClicked(item); });
  // The member has the base type because the header does not know TFolderTree; the cast holds as
  // long as the tree is created as one above.
  connect(static_cast<TFolderTree*>(FTree), &TFolderTree::Closed, this, &TDialogNewProject::EditDirectoryDropUp);
  FEditName->setFocus();
}

QString TDialogNewProject::GetProjectPath() const {
  return QDir::cleanPath(QDir(FEditDirectory->text()).filePath(FEditName->text()));
}

// The default goes in before the check, so an empty name can end as "New project 1". A name
// already free stays as it is, so "P 1" keeps its number in a folder without "P". Text typed
// afterwards is not checked until the folder changes.
void TDialogNewProject::MakeUniqueName() {
  const QString folder = FEditDirectory->text();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
    if (FEditName->text().isEmpty()) FEditName->setText(DefaultName);
    FEditName->setText(UniqueFolderName(folder, FEditName->text()));
  }
  if (FEditName->text().isEmpty()) FEditName->setText(DefaultName);
}

void TDialogNewProject::ButtonBrowseFolderClick() {
  QFileDialog dialog(this, QStringLiteral("Select Project Directory"), FEditDirectory->text());
  dialog.setObjectName(QStringLiteral("SelectProjectDirectory"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  FEditDirectory->setText(dialog.selectedFiles().first());
  MakeUniqueName();
}

// Starting FHint from the current text makes closing without a choice write back the same
// directory. "/home/me" becomes the nodes "/", "home" and "me", each the child of the one before;
// "a/b" hangs under ".". The chain is built from the text alone, whether or not the folders exist.
void TDialogNewProject::EditDirectoryDropDown() {
  FHint = FEditDirectory->text();
  FEditDirectory->setToolTip(FHint);
  FTree->clear();
  QString path = QDir::fromNativeSeparators(FHint);
  QTreeWidgetItem* node;
  if (path.startsWith(QLatin1Char('/'))) {
    node = new QTreeWidgetItem(FTree, {QStringLiteral("/")});
    path.remove(0, 1);
  } else {
    node = new QTreeWidgetItem(FTree, {QStringLiteral(".")});
  }
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) node = new QTreeWidgetItem(node, {part});
  FTree->expandAll();
  FTree->setCurrentItem(node);
  FTree->scrollToItem(node);
  FTree->resize(qMax(FEditDirectory->width(), 200), FTree->height());
  FTree->move(FEditDirectory->mapToGlobal(QPoint(0, FEditDirectory->height())));
  FTree->show();
}

// The comparison must come before the write. When the directory is unchanged, the name is left
// alone, so merely opening and closing the tree does not renumber a typed name.
void TDialogNewProject::EditDirectoryDropUp() {
  const bool changed = FEditDirectory->text() != FHint;
  FEditDirectory->setText(FHint);
  // As after browsing: the name must be free in the folder chosen.
  if (changed) MakeUniqueName();
}

// The item must not be null. The root "/" counts as empty when joining, giving "/home/me" and not
// "//home/me"; under "." the result is "./a/b".
QString TDialogNewProject::NodePath(const QTreeWidgetItem* item) {
  QStringList parts;
  const QTreeWidgetItem* root = item;
  while (root->parent()) {
    parts.prepend(root->text(0));
    root = root->parent();
  }
  const QString base = root->text(0);
  if (parts.isEmpty()) return base;
  return (base == QStringLiteral("/") ? QString() : base) + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Only nodes of the chain list their folders, and only once, so the tree reaches one level beside
// the chain.
void TDialogNewProject::TreeItemClicked(QTreeWidgetItem* item) {
  if (!item || item->data(0, ListedRole).toBool() || item->data(0, SubFolderRole).toBool()) return;
  item->setData(0, ListedRole, true);
  QStringList children;
  for (int i = 0; i < item->childCount(); ++i) children.append(item->child(i)->text(0));
  const QDir dir(NodePath(item));
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    // The next folder of the chain is already a child and must not appear twice.
    if (name.startsWith(QLatin1Char('.')) || children.contains(name)) continue;
    auto* child = new QTreeWidgetItem(item, {name});
    child->setData(0, SubFolderRole, true);
  }
  item->setExpanded(true);
}

// FHint must be set before hide(), which runs EditDirectoryDropUp before it returns; the other way
// round the old directory would be written back.
void TDialogNewProject::TreeItemDoubleClicked(QTreeWidgetItem* item) {
  if (!item) return;
  FHint = NodePath(item);
  FEditDirectory->setToolTip(FHint);
  FTree->hide();
}

#include "DialogNewProject.moc"
