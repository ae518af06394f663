// The project browser: the folder tree of the open project and its commands.
#include "Frames/FrameProject.h"

#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Base/ModalAnswerer.h"
#include "Base/StandardIcons.h"
#include "Base/Theme.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

// Lists the open project's folder as a tree and runs the commands that act on its entries. A
// rebuild takes the folder from the host, walks it recursively and gives each node an image
// number, and the commands later decide by that number and the node's depth what a row stands for.
// Paths are not stored: they are put together from the node texts and the remembered folder, so
// both must come from the same rebuild. Disk changes reach the rebuild through a watcher and a
// delay timer, a change of project through the idle handler. Work on blocks and projects goes to
// the host, while dropped files, new folders and plain file deletions are handled here.
const char Source[] = "Frames\\FrameProject";
// Item data key of the image number. The icon alone would not do, as the number cannot be read
// back from it and a node with -1 has no icon at all.
constexpr int ImageRole = Qt::UserRole + 1;
// The listing does not go deeper than this, whatever the folder holds.
constexpr int MaxDepth = 32;

// The hourglass while a scope runs, also when an error leaves it.
class TWaitCursor {
public:
  // Qt keeps override cursors on a stack, so nested scopes are fine as long as each push has its
  // one pop. A copied object would pop twice, which is why copying is ruled out below.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Call it only inside a catch block: the bare throw raises the current exception again to sort it
// by type, and without one the program ends. An error that is neither a TError nor a
// std::exception passes on to the caller.
void ShowCurrentError() {
  try {
    throw;
  } catch (const TError& e) {
    TError::Show(e);
  } catch (const std::exception& e) {
    TError::Show(TError(Source, __LINE__, e.what()));
  }
}

// The text after the first "--" of a block file name.
QString BlockName(const QString& text) {
  // Only the first "--" separates, so "LuaEditor--Main--2" gives "Main--2". Without a separator
  // the result is empty, which callers take as "not a block".
  const int separator = text.indexOf(QStringLiteral("--"));
  return separator < 0 ? QString() : text.mid(separator + 2);
}

// The one-pixel outline adds one to each size: the body drawn at 1, 5 with 13 by 9 covers columns
// 1 to 14 and rows 5 to 14, and so stays inside the 16 by 16 image.
QIcon FolderIcon(const QColor& tint) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(tint.darker(150));
  painter.setBrush(tint);
  painter.drawRect(1, 3, 6, 2);
  painter.drawRect(1, 5, 13, 9);
  return QIcon(pixmap);
}

QIcon BlockIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QColor(0x20, 0x40, 0x90));
  painter.setBrush(QColor(0xB0, 0xC8, 0xF0));
  painter.drawRect(3, 2, 9, 11);
  // Two inputs on the left and one output on the right. The box outline runs from column 3 to
  // column 12, so the lines end exactly on it.
  painter.drawLine(0, 5, 3, 5);
  painter.drawLine(0, 10, 3, 10);
  painter.drawLine(12, 7, 15, 7);
  return QIcon(pixmap);
}

// Programs and desktop entries: opening one with the desktop would run it.
bool IsProgramFile(const QFileInfo& info) {
  static const QStringList programs{QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"),
                                    QStringLiteral("exe"),     QStringLiteral("bat"), QStringLiteral("cmd"),
                                    QStringLiteral("com"),     QStringLiteral("jar"), QStringLiteral("appimage"),
                                    QStringLiteral("run"),     QStringLiteral("py"),  QStringLiteral("pl"),
                                    QStringLiteral("msi"),     QStringLiteral("vbs"), QStringLiteral("ps1")};
  // Either test is enough. The list catches scripts and foreign programs that lack the execute
  // permission, and lower-casing makes "SETUP.EXE" match. Folders often count as executable too,
  // so the caller has to rule them out first.
  return info.isExecutable() || programs.contains(info.suffix().toLower());
}

}  // namespace

// The host is kept by reference and must outlive the frame. The tree starts empty; the first idle
// turn with an open project finds a folder different from the empty FListedFolder and fills it.
TFrameProject::TFrameProject(THost& host, QWidget* parent) : QWidget(parent), FHost(host) {
  setObjectName(QStringLiteral("FrameProject"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FTreeView = new QTreeWidget(this);
  FTreeView->setObjectName(QStringLiteral("TreeView"));
  FTreeView->setHeaderHidden(true);
  FTreeView->setColumnCount(1);
  FTreeView->setIconSize(QSize(16, 16));
  FTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  FTreeView->setToolTip(QStringLiteral("Project directory. Hold [Shift] to open project or execute file"));
  // A name wider than the panel shows its start and its end around "..." (a folder path
  // keeps the project's name), and in full as the node's tip; the column is as wide as
  // the panel, so no name runs off under its edge.
  FTreeView->setTextElideMode(Qt::ElideMiddle);
  FTreeView->header()->setStretchLastSection(true);
  FTreeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FTreeView->setAcceptDrops(true);
  FTreeView->viewport()->setAcceptDrops(true);
  FTreeView->setDropIndicatorShown(false);
  // Drag and drop events of a scroll area arrive at its viewport, not at the tree itself, so the
  // filter has to sit there.
  FTreeView->viewport()->installEventFilter(this);
  layout->addWidget(FTreeView);

  // The 16 built-in images; extension icons are appended behind them.
  const QIcon file = CachedStandardIcon(style(), QStyle::SP_FileIcon);
  // The position in FImages is the image number. All 16 places must exist before ExtensionIcon
  // appends its first icon, or that icon would get a number below ImageFirstFileType and be taken
  // for a built-in one.
  for (int i = 0; i < ImageFirstFileType; ++i) FImages << file;
  FImages[ImageFolder] = FolderIcon(QColor(0xF0, 0xD0, 0x70));
  FImages[ImageProject] = FolderIcon(QColor(0xFF, 0x8C, 0x00));
  FImages[2] = CachedStandardIcon(style(), QStyle::SP_DirOpenIcon);
  FImages[ImageBlock] = BlockIcon();

  FPopupMenu = new QMenu(this);
  FPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  QMenu* menuNew = FPopupMenu->addMenu(QStringLiteral("New"));
  menuNew->menuAction()->setObjectName(QStringLiteral("MenuItemFileNew"));
  auto add = [this](QMenu* menu, const char* name, const char* caption, void (TFrameProject::*handler)()) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    // MenuItem finds the entries by these names, and the idle and popup handlers depend on them,
    // so a renamed entry must be renamed there as well.
    action->setObjectName(QString::fromUtf8(name));
    if (handler) connect(action, &QAction::triggered, this, handler);
    return action;
  };
  add(menuNew, "MenuItemFileNewEditor", "Editor...", &TFrameProject::NewEditor);
  add(menuNew, "MenuItemFileNewDiagram", "Diagram...", &TFrameProject::NewDiagram);
  add(menuNew, "MenuItemFileNewSubSystem", "Subsystem...", &TFrameProject::NewSubSystem);
  add(menuNew, "MenuItemFileNewLibrary", "Library...", &TFrameProject::NewLibraryBlock);
  add(menuNew, "MenuItemFileNewFolder", "Folder...", &TFrameProject::NewFolder);
  QAction* edit = add(FPopupMenu, "MenuItemFileEdit", "&Edit...", nullptr);
  QFont bold = edit->font();
  bold.setBold(true);
  edit->setFont(bold);  // the default item
  add(FPopupMenu, "MenuItemFileShow", "Show...", &TFrameProject::MenuItemFileShowClick);
  add(FPopupMenu, "MenuItemDelete", "Delete...", &TFrameProject::MenuItemDeleteClick);
  add(FPopupMenu, "MenuItemRefresh", "Refresh", &TFrameProject::Update);
  FPopupMenu->addSeparator();
  add(FPopupMenu, "MenuItemSnapShoot", "Snapshot", &TFrameProject::MenuItemSnapShootClick);
  add(FPopupMenu, "BlocksVersionCompare", "Blocks version compare...", &TFrameProject::BlocksVersionCompareClick);
  add(FPopupMenu, "MenuItemBlockHide", "Toggle hide/show block", &TFrameProject::MenuItemBlockHideClick);

  connect(FTreeView, &QTreeWidget::customContextMenuRequested, this, &TFrameProject::PopupMenuPopup);
  connect(FTreeView, &QTreeWidget::itemDoubleClicked, this, [this] { TreeViewDblClick(); });

  FWatcher = new QFileSystemWatcher(this);
  FWatchDelay = new QTimer(this);
  FWatchDelay->setSingleShot(true);
  FWatchDelay->setInterval(500);
  connect(FWatchDelay, &QTimer::timeout, this, &TFrameProject::Update);
  // Each change starts the single-shot timer anew, so a burst ends in one rebuild: changes at 0,
  // 200 and 400 ms give one Update at 900 ms.
  connect(FWatcher, &QFileSystemWatcher::directoryChanged, FWatchDelay, qOverload<>(&QTimer::start));
}

TFrameProject::~TFrameProject() {
  // The timer and the watcher are children and live until the base class deletes them, so both are
  // silenced first and no rebuild can start during the teardown.
  FWatchDelay->stop();
  const QStringList watched = FWatcher->directories();
  if (!watched.isEmpty()) FWatcher->removePaths(watched);
}

// The search goes through submenus too, so the entries under "New" are found from the top menu. An
// unknown name gives null.
QAction* TFrameProject::MenuItem(const QString& name) const {
  for (QAction* action : FPopupMenu->findChildren<QAction*>())
    if (action->objectName() == name) return action;
  for (QMenu* menu : FPopupMenu->findChildren<QMenu*>())
    if (menu->menuAction()->objectName() == name) return menu->menuAction();
  return nullptr;
}

// ----------------------------------------------------------------------------
// The tree

void TFrameProject::Update() {
  // Clearing the tree deletes its items, so no node pointer from before this call may be used
  // after it. The current item is lost as well.
  TWaitCursor wait;
  // A rebuild asked for directly also settles a pending one from the watcher.
  FWatchDelay->stop();
  const QStringList watched = FWatcher->directories();
  // The old watches go before the new listing, since the set of folders may have changed. The
  // check for an empty list keeps Qt from printing a warning.
  if (!watched.isEmpty()) FWatcher->removePaths(watched);
  FTreeView->setUpdatesEnabled(false);
  FTreeView->clear();
  FNodeCount = 0;
  // Set before any node is made, because Fill builds its folder paths from it and FullPath later
  // does the same.
  FListedFolder = FHost.ProjectDirectory();
  QStringList folders;
  if (!FListedFolder.isEmpty()) {
    // The root shows the whole path and appears even when the folder does not exist on disk; it
    // then has no children and nothing is watched.
    QTreeWidgetItem* root = AddNode(nullptr, QDir::toNativeSeparators(FListedFolder), ImageFolder);
    if (QFileInfo(FListedFolder).isDir()) {
      folders << FListedFolder;
      Fill(root, QString(), 0, folders);
    }
    FTreeView->expandAll();
  }
  FTreeView->setUpdatesEnabled(true);
  if (!folders.isEmpty()) FWatcher->addPaths(folders);
}

// A null parent makes a top-level node, used for the root. Text and image number are stored before
// StyleNode runs, as it reads both, and a number outside FImages, such as -1, leaves the node
// without an icon.
QTreeWidgetItem* TFrameProject::AddNode(QTreeWidgetItem* parent, const QString& text, int image) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTreeView);
  node->setText(0, text);
  node->setToolTip(0, text + QLatin1Char('\n') + FTreeView->toolTip());
  node->setData(0, ImageRole, image);
  if (image >= 0 && image < FImages.size()) node->setIcon(0, FImages[image]);
  ++FNodeCount;
  StyleNode(node);
  return node;
}

// Walks depth first and adds each folder it is about to enter to the watch list. The root is depth
// 0, so a folder at depth 33 still gets its node but no children. The node limit counts across the
// whole tree, not per folder.
void TFrameProject::Fill(QTreeWidgetItem* node, const QString& relativePath, int depth, QStringList& watched) {
  if (depth > MaxDepth) return;
  const QString folder = relativePath.isEmpty() ? FListedFolder : FListedFolder + QLatin1Char('/') + relativePath;
  const bool gui = FHost.IsTabbedGUILayout();
  // On Unix the System flag also brings in links whose target is missing, so they can be seen and
  // deleted. Sorting by name alone mixes folders and files.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    if (FNodeCount >= MaxNodes) return;
    const QString name = entry.fileName();
    if (name.startsWith(QLatin1Char('.'))) continue;
    // Hidden blocks are left out only at the top level of the tabbed layout. In the other layout
    // they stay in the tree and StyleNode greys them.
    if (gui && depth == 0) {
      const QString block = BlockName(name);
      if (!block.isEmpty() && FHost.IsHiddenName(block)) continue;
    }
    const QString childPath = relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
    if (entry.isDir()) {
      if (gui) continue;
      // A folder with its own project gets the project image, so SelectFolderNode does not count
      // it as a plain folder and a drop on it goes to a folder further up.
      const bool project = QFileInfo::exists(entry.filePath() + QStringLiteral("/Project.vela"));
      QTreeWidgetItem* child = AddNode(node, name, project ? ImageProject : ImageFolder);
      // A linked folder is not entered: it may lead outside or back up the tree.
      if (entry.isSymLink()) continue;
      watched << entry.filePath();
      Fill(child, childPath, depth + 1, watched);
      continue;
    }
    const QString extension = entry.suffix().toLower();
    if (extension == QLatin1String("bak") || extension == QLatin1String("ini") || extension.startsWith(QLatin1Char('~')))
      continue;
    if (gui && extension == QLatin1String("vela")) continue;
    // The host picks the number and may call back into ExtensionIcon, which can append to FImages.
    // AddNode therefore has to come after this call, so that the new number has its icon.
    const int image = FHost.FileIconIndex([this](const QString& ext) { return ExtensionIcon(ext); }, entry.filePath());
    AddNode(node, name, image);
  }
}

// The extension needs its leading dot: ".txt" is looked up as "x.txt", by name only, without
// opening a file. Unknown types and types the theme has no icon for give -1. Numbers already
// handed out stay valid, because icons are only appended.
int TFrameProject::ExtensionIcon(const QString& extension) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + extension, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return -1;
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) return -1;
  FImages << icon;
  return int(FImages.size()) - 1;
}

// Starts from the tree's own font and an empty brush each time, so a block that is shown again
// loses its italics and grey. An empty brush means the default text colour.
void TFrameProject::StyleNode(QTreeWidgetItem* node) {
  const TTheme& theme = TTheme::Get();
  QFont font = FTreeView->font();
  QBrush brush;
  switch (ImageIndex(node)) {
    case ImageProject:
      brush = QBrush(ToQColor(theme.DarkOrange));
      break;
    case ImageBlock:
      font.setUnderline(true);
      if (FHost.IsHiddenName(BlockName(node->text(0)))) {
        font.setItalic(true);
        brush = QBrush(Qt::gray);
      } else {
        brush = QBrush(ToQColor(theme.Link));
      }
      break;
    default:
      break;
  }
  node->setFont(0, font);
  node->setForeground(0, brush);
}

void TFrameProject::StyleAll() {
  for (QTreeWidgetItemIterator it(FTreeView); *it; ++it) StyleNode(*it);
}

// A null node gives the same -1 as a file without an icon.
int TFrameProject::ImageIndex(const QTreeWidgetItem* node) const {
  return node ? node->data(0, ImageRole).toInt() : ImageNone;
}

// The root has depth 0 and the entries directly in the project folder have 1, which is the value
// the block commands test for.
int TFrameProject::Depth(const QTreeWidgetItem* node) const {
  int depth = 0;
  for (const QTreeWidgetItem* n = node; n && n->parent(); n = n->parent()) ++depth;
  return depth;
}

// The walk stops before the root, whose text is the full folder path and would otherwise be
// repeated in the result.
QString TFrameProject::NodePath(const QTreeWidgetItem* node) const {
  QStringList parts;
  for (const QTreeWidgetItem* n = node; n && n->parent(); n = n->parent()) parts.prepend(n->text(0));
  return parts.join(QLatin1Char('\\'));
}

// With "/work/app" listed, the node path "Lib\a.txt" becomes "/work/app/Lib/a.txt". The root gives
// the folder itself, and no node or no listed folder gives an empty path.
QString TFrameProject::FullPath(const QTreeWidgetItem* node) const {
  if (!node || FListedFolder.isEmpty()) return {};
  const QString relative = NodePath(node);
  return relative.isEmpty() ? FListedFolder : FListedFolder + QLatin1Char('/') + QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString TFrameProject::SelectedFullPath() const { return FullPath(FTreeView->currentItem()); }

// Compares texts exactly, including case, one level per path part. An empty tree or a part without
// a match gives null.
QTreeWidgetItem* TFrameProject::FindNode(const QString& relativePath) const {
  QTreeWidgetItem* node = FTreeView->topLevelItem(0);
  if (!node || relativePath.isEmpty()) return node;
  for (const QString& part : relativePath.split(QLatin1Char('\\'))) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < node->childCount() && !next; ++i)
      if (node->child(i)->text(0) == part) next = node->child(i);
    if (!next) return nullptr;
    node = next;
  }
  return node;
}

// Leaves out folders, projects, blocks and files without an icon. The new items belong to the
// target.
void TFrameProject::FillModulesNode(QTreeWidgetItem* target) const {
  if (!target) return;
  for (QTreeWidgetItemIterator it(FTreeView); *it; ++it)
    if (ImageIndex(*it) > ImageBlock) (new QTreeWidgetItem(target))->setText(0, NodePath(*it));
}

void TFrameProject::ApplicationEventsIdle() {
  const bool hasFile = FHost.HasProjectFile();
  FTreeView->setEnabled(hasFile);
  for (const char* name :
       {"MenuItemFileNewEditor", "MenuItemFileNewDiagram", "MenuItemFileNewSubSystem", "MenuItemFileNewLibrary"})
    if (QAction* action = MenuItem(QString::fromUtf8(name))) action->setEnabled(hasFile);
  // The watcher only reports changes inside the listed folder, so a switch to another project has
  // to be noticed here by comparing. Equal folders cost no rebuild.
  if (FHost.ProjectDirectory() != FListedFolder) Update();
}

// ----------------------------------------------------------------------------
// Mouse, menu and drops

void TFrameProject::PopupMenuPopup(const QPoint& point) {
  // A right click selects the node under the mouse.
  if (QTreeWidgetItem* node = FTreeView->itemAt(point)) FTreeView->setCurrentItem(node);
  // A click beside the nodes keeps the earlier selection, and the menu then acts on that one.
  QTreeWidgetItem* selected = FTreeView->currentItem();
  MenuItem(QStringLiteral("MenuItemDelete"))->setEnabled(selected != nullptr);
  MenuItem(QStringLiteral("MenuItemBlockHide"))->setEnabled(selected && Depth(selected) == 1);
  FPopupMenu->popup(FTreeView->viewport()->mapToGlobal(point));
}

// Returning true keeps the event from the tree, whose own drag handling would otherwise run as
// well.
bool TFrameProject::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FTreeView->viewport()) return QWidget::eventFilter(watched, event);
  auto names = [](const QMimeData* data) {
    QStringList list;
    if (data && data->hasUrls())
      for (const QUrl& url : data->urls())
        if (url.isLocalFile()) list << url.toLocalFile();
    return list;
  };
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // The enter and move events both derive from QDropEvent, so one cast serves the two cases.
      // Links that are not local files are dropped from the list, and a drag with nothing else is
      // refused.
      auto* drag = static_cast<QDropEvent*>(event);
      const QStringList list = names(drag->mimeData());
      if (!list.isEmpty() && AcceptDrop(list))
        drag->acceptProposedAction();
      else
        drag->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList list = names(drop->mimeData());
      if (list.isEmpty() || !AcceptDrop(list)) return true;
      Drop(list, FTreeView->viewport()->mapToGlobal(drop->position().toPoint()));
      drop->acceptProposedAction();
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

// One project or block file turns down the whole drop, even when the other names would be fine.
// Folders and names that do not exist do not count.
bool TFrameProject::AcceptDrop(const QStringList& names) const {
  for (const QString& name : names) {
    const QFileInfo info(name);
    if (info.exists() && !info.isDir() && name.toLower().endsWith(QStringLiteral(".vela"))) return false;
  }
  return true;
}

// Both paths are resolved first, and a path that does not exist resolves to empty and is outside.
// The added slash matters: with "/work/app" listed, "/work/app2" would otherwise pass as inside.
bool TFrameProject::IsInsideListedFolder(const QString& path) const {
  const QString root = QFileInfo(FListedFolder).canonicalFilePath();
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return !root.isEmpty() && !canonical.isEmpty() && (canonical == root || canonical.startsWith(root + QLatin1Char('/')));
}

void TFrameProject::SelectFolderNode(QTreeWidgetItem* node) {
  while (node && node->parent() && ImageIndex(node) != ImageFolder) node = node->parent();
  // The climb ends at the root at the latest, because the root has no parent, so a node in the
  // tree leads to a selection whatever its image.
  if (node) FTreeView->setCurrentItem(node);
}

// Moves the selection to the receiving folder first and then reads the target from it, so the user
// sees where the files went. A point beside the nodes copies nothing.
void TFrameProject::Drop(const QStringList& names, const QPoint& globalPoint) {
  QTreeWidgetItem* node = FTreeView->itemAt(FTreeView->viewport()->mapFromGlobal(globalPoint));
  if (!node) return;
  SelectFolderNode(node);
  const QString target = SelectedFullPath();
  // A linked folder carries the plain folder image and can be selected as target; the resolved
  // path then shows whether it leaves the project.
  if (target.isEmpty() || !QFileInfo(target).isDir() || !IsInsideListedFolder(target)) return;
  const QString canonicalTarget = QFileInfo(target).canonicalFilePath();
  for (const QString& name : names) {
    const QFileInfo info(name);
    const QString destination = target + QLatin1Char('/') + info.fileName();
    if (info.isDir()) {
      // A folder dropped into itself or below itself would copy without end.
      const QString source = info.canonicalFilePath();
      // Dropping "/p/a" on "/p/a/b" is skipped, as the target begins with "/p/a/". The other
      // dropped names are still copied.
      if (canonicalTarget == source || canonicalTarget.startsWith(source + QLatin1Char('/'))) continue;
      CopyDirectory(name, destination);
    } else if (info.isFile()) {
      // Skips a file dropped on the folder it is already in, so it is not copied onto itself. A
      // destination that does not exist yet resolves to an empty path and cannot match.
      if (info.canonicalFilePath() == QFileInfo(destination).canonicalFilePath()) continue;
      CopyFileTo(name, destination, false);
    }
  }
}

// ----------------------------------------------------------------------------
// Commands

void TFrameProject::TreeViewDblClick() {
  QTreeWidgetItem* node = FTreeView->currentItem();
  if (!node || FListedFolder.isEmpty()) return;
  try {
    // A block of the project's top level opens its window.
    if (Depth(node) == 1 && ImageIndex(node) == ImageBlock && FHost.ShowBlock(node->text(0))) return;
    const QString path = FullPath(node);
    const QFileInfo info(path);
    if (info.isDir()) {
      FHost.SetDirectory(path);
      // The root is excluded because its project is the open one.
      if (path != FListedFolder && QFileInfo::exists(path + QStringLiteral("/Project.vela")) && FHost.IsShiftDown())
        FHost.OpenProject(path);
      return;
    }
    if (!info.isFile()) return;
    // Files with an extension icon go to the desktop without Shift. Block files in sub-folders,
    // project files and files without an icon are shown as text unless Shift is held.
    if (FHost.IsShiftDown() || ImageIndex(node) >= ImageFirstFileType) {
      if (IsProgramFile(info))
        throw TError(Source, __LINE__, "'" + info.fileName() + "' is a program: it is not started from the project browser");
      FHost.OpenWithShell(path);
      return;
    }
    // Declared inside the try block so that the normal cursor is back before the catch block shows
    // a message. The same holds for the Show command.
    TWaitCursor wait;
    FHost.ViewFile(path);
  } catch (...) {
    ShowCurrentError();
  }
}

// Unlike a double click, this shows the text whatever the file's image, programs included, since
// nothing is run. The root and folders are passed over without a message.
void TFrameProject::MenuItemFileShowClick() {
  QTreeWidgetItem* node = FTreeView->currentItem();
  if (!node || !node->parent()) return;
  const QString path = FullPath(node);
  if (!QFileInfo(path).isFile()) return;
  try {
    TWaitCursor wait;
    FHost.ViewFile(path);
  } catch (...) {
    ShowCurrentError();
  }
}

void TFrameProject::MenuItemDeleteClick() {
  QTreeWidgetItem* node = FTreeView->currentItem();
  if (!node) return;
  const QString text = node->text(0);
  const QString path = FullPath(node);
  const int image = ImageIndex(node);
  const bool topLevel = Depth(node) == 1;
  // Any answer other than 6 leaves everything as it is.
  if (Services::MessageBox().ShowMessageBox(QStringLiteral("Delete file '") + text + QStringLiteral("' from the project?"),
                                            QStringLiteral("Delete file"), 35) != 6)
    return;
  try {
    // The tree must still show the folder the command acts on, and the entry must still
    // be what it showed.
    if (FListedFolder.isEmpty() || FHost.ProjectDirectory() != FListedFolder)
      throw TError(Source, __LINE__, "The project browser does not show the open project: nothing was deleted");
    // Only a block at the top level goes through the host, which knows it as part of the model. A
    // block file in a sub-folder is deleted like any other file.
    if (image == ImageBlock && topLevel) {
      FHost.MoveBlockToDeleted(text);
    } else if (node->parent()) {
      const QFileInfo info(path);
      // Folders stay; only the file (or the link) the tree showed goes.
      if (info.isFile() || info.isSymLink()) {
        if (!DeleteFileAt(path)) throw TError(Source, __LINE__, "Can't delete '" + text + "'");
      }
    }
  } catch (...) {
    ShowCurrentError();
  }
}

void TFrameProject::MenuItemSnapShootClick() {
  QTreeWidgetItem* node = FTreeView->currentItem();
  try {
    // The text may be empty here: without a selection the message reads "Block '' not found".
    const QString text = node ? node->text(0) : QString();
    // Only the top level's block files are blocks of the model: a file of the same
    // name in a sub-folder must not snapshot the top-level block.
    if (!node || Depth(node) != 1 || ImageIndex(node) != ImageBlock)
      throw TError(Source, __LINE__, "Block '" + text + "' not found");
    FHost.SnapshotBlock(text);
  } catch (...) {
    ShowCurrentError();
  }
}

void TFrameProject::BlocksVersionCompareClick() {
  try {
    FHost.CompareBlockVersions();
  } catch (...) {
    ShowCurrentError();
  }
}

void TFrameProject::MenuItemBlockHideClick() {
  QTreeWidgetItem* node = FTreeView->currentItem();
  if (!node || Depth(node) != 1) return;
  const QString name = BlockName(node->text(0));
  if (name.isEmpty()) return;
  // The name is passed without its class part, the same form that Fill and StyleNode ask about.
  FHost.ToggleHiddenName(name);
  // Only the look of the rows changes here; the tree is not rebuilt, so the selection stays.
  StyleAll();
}

// The proposal is made unique before it is shown, but the user may type another name, and the host
// then raises the error for one that is taken. A cancelled dialog or a name of blanks only adds
// nothing.
void TFrameProject::NewBlock(const char* proposal, const char* caption, const char* className) {
  try {
    QInputDialog dialog(this);
    dialog.setWindowTitle(QString::fromUtf8(caption));
    dialog.setLabelText(QStringLiteral("Name"));
    dialog.setTextValue(QString::fromStdString(GetNamePool().MakeUnique(proposal)));
    if (ExecModal(dialog) != QDialog::Accepted) return;
    const QString name = dialog.textValue().trimmed();
    if (name.isEmpty()) return;
    FHost.AddBlock(QString::fromUtf8(className), name);
  } catch (...) {
    ShowCurrentError();
  }
}

void TFrameProject::NewEditor() { NewBlock("luaeditor", "New LuaEditor", "LuaEditor"); }
void TFrameProject::NewDiagram() { NewBlock("ShowDiagram", "New Diagram", "ShowDiagram"); }
void TFrameProject::NewSubSystem() { NewBlock("ShowSubsystem", "New Subsystem", "ShowSubSystem"); }

void TFrameProject::NewLibraryBlock() {
  try {
    FHost.NewLibraryBlock();
  } catch (...) {
    ShowCurrentError();
  }
}

void TFrameProject::NewFolder() {
  try {
    QTreeWidgetItem* node = FTreeView->currentItem();
    // Without a selection the new folder goes into the project folder itself.
    if (!node) node = FTreeView->topLevelItem(0);
    if (!node) return;
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Create folder ") + NodePath(node));
    dialog.setLabelText(QStringLiteral("Name"));
    dialog.setTextValue(QStringLiteral("New folder"));
    if (ExecModal(dialog) != QDialog::Accepted) return;
    const QString name = dialog.textValue();
    // One new folder below the node: no separators, no way up.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
      throw TError(Source, __LINE__, "Can't create directory '" + name + "'");
    const QString folder = FullPath(node);
    const QString path = folder + QLatin1Char('/') + name;
    // A linked folder may lead outside the project: nothing is made there.
    if (!IsInsideListedFolder(folder)) throw TError(Source, __LINE__, "Can't create directory '" + name + "'");
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
      throw TError(Source, __LINE__, "There is aready a file with the name '" + name + "'");
    if (info.isDir()) throw TError(Source, __LINE__, "There is aready a directory with the name '" + name + "'");
    // This also ends the case where a file is selected: it lies inside the project and passes the
    // checks above, but it is no folder to create in.
    if (!QFileInfo(folder).isDir() || !CreateDirectoryChecked(path))
      throw TError(Source, __LINE__, "Can't create directory '" + name + "'");
  } catch (...) {
    ShowCurrentError();
  }
}
