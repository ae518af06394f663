#include "Dialogs/DialogNewProject.h"

#include "Shell/DirectoryHistory.h"
#include "Shell/ModalAnswerer.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString DefaultName = QStringLiteral("New project");

bool NameTaken(const QString& folder, const QString& name) { return QFileInfo::exists(QDir(folder).filePath(name)); }

QString ParentFolder(const QString& path) {
  QFileInfo info(QDir::cleanPath(path));
  return info.absolutePath();
}

}  // namespace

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
  QString prefix = name + QLatin1Char(' ');
  qint64 counter = 1;
  int width = 0;
  if (const auto match = trailing.match(name); match.hasMatch()) {
    prefix = match.captured(1);
    counter = match.captured(2).toLongLong() + 1;
    width = int(match.captured(2).size());
  }
  for (;; ++counter) {
    const QString candidate = prefix + QString::number(counter).rightJustified(width, QLatin1Char('0'));
    if (!NameTaken(folder, candidate)) return candidate;
  }
}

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

TDialogNewProject::TDialogNewProject(QWidget* owner, const QString& name, const QString& folder)
    : QDialog(owner), FNewProject(true) {
  Build();
  FEditDirectory->setText(folder.isEmpty() ? QDir::currentPath() : folder);
  FEditName->setText(name);
  MakeUniqueName();
}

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
  FEditName->setFocus();
}

QString TDialogNewProject::GetProjectPath() const {
  return QDir::cleanPath(QDir(FEditDirectory->text()).filePath(FEditName->text()));
}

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
