// The run-files panel.
#include "Frames/FrameRunFiles.h"

#include "Core/Error.h"

#include <QAction>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char Source[] = "Frames\\FrameRunFiles";
// Folder nodes and file items both keep their path under this role, because their captions are
// only names for display.
constexpr int PathRole = Qt::UserRole + 1;
constexpr int MaxFolders = 2000;

// Adds the sub-folders depth first. The first call passes depth 0, so at most 17 levels (0 to 16)
// appear below the root.
void AddFolders(QTreeWidgetItem* node, const QString& folder, int depth, int& count) {
  if (depth > 16) return;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    // count is shared by the whole recursion, so the limit holds for the tree and not per folder.
    // Once it is passed, each outer loop also ends at its next entry.
    if (++count > MaxFolders) return;
    auto* child = new QTreeWidgetItem(node);
    child->setText(0, entry.fileName());
    child->setData(0, PathRole, entry.filePath());
    // A linked folder is listed but not entered; a link to one of its own parents would otherwise
    // be followed again and again.
    if (!entry.isSymLink()) AddFolders(child, entry.filePath(), depth + 1, count);
  }
}

}  // namespace

TFrameRunFiles::TFrameRunFiles(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameRunFiles"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  FDirectoryListBox = new QTreeWidget(splitter);
  FDirectoryListBox->setObjectName(QStringLiteral("DirectoryListBox"));
  FDirectoryListBox->setHeaderHidden(true);
  FFileListBox = new QListWidget(splitter);
  FFileListBox->setObjectName(QStringLiteral("FileListBox"));
  FFileListBox->setContextMenuPolicy(Qt::CustomContextMenu);
  splitter->addWidget(FDirectoryListBox);
  splitter->addWidget(FFileListBox);
  layout->addWidget(splitter);
  // SetDirectory shows both lists again.
  FDirectoryListBox->hide();
  FFileListBox->hide();

  FPopupMenu = new QMenu(this);
  QAction* show = FPopupMenu->addAction(QStringLiteral("Show..."));
  show->setObjectName(QStringLiteral("MenuItemShow"));
  QFont bold = show->font();
  bold.setBold(true);
  // Bold marks the entry that a double click runs as well.
  show->setFont(bold);
  QAction* open = FPopupMenu->addAction(QStringLiteral("Open..."));
  open->setObjectName(QStringLiteral("MenuItemOpen"));
  connect(show, &QAction::triggered, this, &TFrameRunFiles::FileListBoxDblClick);
  connect(open, &QAction::triggered, this, &TFrameRunFiles::MenuItemRunShowClick);
  connect(FFileListBox, &QListWidget::customContextMenuRequested, this,
          [this](const QPoint& point) { FPopupMenu->popup(FFileListBox->viewport()->mapToGlobal(point)); });
  connect(FFileListBox, &QListWidget::itemDoubleClicked, this, &TFrameRunFiles::FileListBoxDblClick);
  // Choosing a folder fills the file list through this signal; Refresh blocks it while it rebuilds
  // the tree.
  connect(FDirectoryListBox, &QTreeWidget::currentItemChanged, this, &TFrameRunFiles::FillFiles);
}

void TFrameRunFiles::SetDirectory(const QString& folder) {
  FDirectory = folder;
  Refresh();
  FDirectoryListBox->show();
  FFileListBox->show();
}

void TFrameRunFiles::Refresh() {
  if (FDirectory.isEmpty()) return;
  // Kept as a path, since clear() deletes the item itself. With nothing chosen yet it is the run
  // folder.
  const QString chosen = FDirectoryListBox->currentItem()
                             ? FDirectoryListBox->currentItem()->data(0, PathRole).toString()
                             : FDirectory;
  // Clearing the tree and setting the current item would each run FillFiles. With the signals
  // blocked, the one call at the end does it, after the final choice is known.
  FDirectoryListBox->blockSignals(true);
  FDirectoryListBox->clear();
  auto* root = new QTreeWidgetItem(FDirectoryListBox);
  root->setText(0, QDir::toNativeSeparators(FDirectory));
  root->setData(0, PathRole, FDirectory);
  int count = 0;
  AddFolders(root, FDirectory, 0, count);
  FDirectoryListBox->expandAll();
  // The fallback: if the folder chosen before has gone, the loop below finds no match and the root
  // stays current.
  FDirectoryListBox->setCurrentItem(root);
  for (QTreeWidgetItemIterator it(FDirectoryListBox); *it; ++it)
    if ((*it)->data(0, PathRole).toString() == chosen) FDirectoryListBox->setCurrentItem(*it);
  FDirectoryListBox->blockSignals(false);
  FillFiles();
}

void TFrameRunFiles::FillFiles() {
  FFileListBox->clear();
  QTreeWidgetItem* folder = FDirectoryListBox->currentItem();
  if (!folder) return;
  QFileIconProvider icons;
  for (const QFileInfo& file : QDir(folder->data(0, PathRole).toString()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
    // Passing the list to the constructor appends the item and gives it to the list. The generic
    // file icon is used for each entry, whatever its type.
    auto* item = new QListWidgetItem(icons.icon(QFileIconProvider::File), file.fileName(), FFileListBox);
    item->setData(PathRole, file.filePath());
  }
}

QString TFrameRunFiles::SelectedFile() const {
  QListWidgetItem* item = FFileListBox->currentItem();
  // Returns an empty string without a current item; both menu handlers take that as nothing to do.
  return item ? item->data(PathRole).toString() : QString();
}

void TFrameRunFiles::FileListBoxDblClick() {
  const QString file = SelectedFile();
  if (file.isEmpty() || !FViewFile) return;
  try {
    FViewFile(file);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

void TFrameRunFiles::MenuItemRunShowClick() {
  const QString file = SelectedFile();
  if (file.isEmpty() || !FOpenFile) return;
  try {
    // Looked up at the click, so it judges the file as it is now and not as it was when listed.
    const QFileInfo info(file);
    // Generated scripts are run by the program, never by the desktop.
    if (info.isExecutable() || info.suffix().compare(QStringLiteral("desktop"), Qt::CaseInsensitive) == 0)
      throw TError(Source, __LINE__, "'" + info.fileName() + "' is a program: it is not started from here");
    FOpenFile(file);
  } catch (TError& e) {
    // The refusal thrown above lands here too, before FOpenFile was called. The error is caught by
    // non-const reference because a line with the path is added before it is shown.
    e.AddLine(QStringLiteral("Try to open '") + file + QLatin1Char('\''));
    TError::Show(e);
  }
}
