/*
 * Edits the ordered list of modules for a run beside a tree of the available files. Binding the
 * settings rebuilds the tree and copies the stored modules into rows; the commands change only
 * those rows until they are applied. The first letter of an entry decides its colour, its two
 * inclusion texts and its folder's help. Removing or moving a row rebuilds the whole list from the
 * entry texts, which keeps the order numbers consecutive. A change of the current item in the tree
 * or the list re-evaluates which buttons and menu entries are enabled.
 */
#include "Dialogs/FrameModules.h"

#include "Core/Error.h"
#include "Core/Utils.h"
#include "Core/Usul.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Base/MiniHtml.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char Source[] = "Dialogs\\FrameModules";

// A project folder with more files than this lists only the first ones.
constexpr int MaxProjectFiles = 2000;

// Empty text gives the null character, which matches no case in the switches below and so ends in
// their default. Upper-casing makes "common\a.lua" count like "Common\a.lua".
QChar FirstLetter(const QString& text) { return text.isEmpty() ? QChar() : text[0].toUpper(); }

// Counts the ancestors: 0 for a root, 1 for a file or folder below it. A null item also gives 0,
// so callers that must tell it from a root test for null first.
int Level(const QTreeWidgetItem* item) {
  int level = 0;
  for (const QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent()) ++level;
  return level;
}

// The entries of a folder whose names do not begin with ".", sorted by name.
QStringList FolderEntries(const QString& folder) {
  QStringList names;
  // Hidden and system entries are asked for explicitly, since entryList leaves them out by
  // default; only the leading dot then decides what is dropped.
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                        QDir::System,
                                                    QDir::Name))
    if (!name.startsWith(QLatin1Char('.'))) names << name;
  return names;
}

// The project's own files: every file below the project folder outside hidden folders,
// except the project file and the block files, as paths relative to the folder.
QStringList ProjectFiles(const QString& folder) {
  QStringList files;
  // QDir takes an empty path as the current directory, so without this return the working
  // directory's files would be listed as the project's.
  if (folder.isEmpty()) return files;
  const QDir root(folder);
  QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  // The limit counts accepted files, not visited ones. It applies in the iterator's order, before
  // the sort, so the files kept from a larger folder are not necessarily the first by name.
  while (it.hasNext() && files.size() < MaxProjectFiles) {
    const QString path = it.next();
    const QString relative = root.relativeFilePath(path);
    // ".git/config" is caught by the first test and "data/.cache/a.txt" by the second;
    // "data/.keep" is dropped as well, so dot files go along with dot folders.
    if (relative.startsWith(QLatin1Char('.')) || relative.contains(QStringLiteral("/."))) continue;
    const QFileInfo info(path);
    // The project file and the folder's marks are the project's own, not files of a run.
    if (relative == QString::fromUtf8(TProject::ProjectFileName) || relative == QStringLiteral("desktop.ini")) continue;
    // A name such as "a--b" without an extension is taken for a block file and left out, while
    // "a--b.csv" stays in the list.
    if (info.fileName().contains(QStringLiteral("--")) && info.suffix().isEmpty()) continue;
    files << relative;
  }
  // The directory iterator promises no order, so the names are sorted here.
  files.sort();
  return files;
}

}  // namespace

// Accepts a bare root text ("Common") as well as a full entry ("Common\filter.lua"), because only
// the first letter is looked at. New root folders therefore need a distinct first letter here, in
// the two column functions and in the help.
QColor TFrameModules::FolderColour(const QString& entry) {
  const TTheme& theme = TTheme::Get();
  switch (FirstLetter(entry).unicode()) {
    case 'C': return ToQColor(theme.DarkYellow);
    case 'L': return ToQColor(theme.DarkGreen);
    case 'P': return ToQColor(theme.DarkOrange);
    case 'R': return ToQColor(theme.DarkBlue);
    case 'U': return ToQColor(theme.DarkRed);
    default: return QColor(Qt::gray);
  }
}

// Differs from RemoteColumn only for "L" and "R": a "Local" entry has an empty Remote cell and a
// "Remote" entry an empty Local cell. Project files are marked as copied on both sides.
QString TFrameModules::LocalColumn(const QString& entry) {
  switch (FirstLetter(entry).unicode()) {
    case 'C':
    case 'L':
    case 'U': return QStringLiteral("Include");
    case 'P': return QStringLiteral("Copy");
    default: return {};
  }
}

QString TFrameModules::RemoteColumn(const QString& entry) {
  switch (FirstLetter(entry).unicode()) {
    case 'C':
    case 'R':
    case 'U': return QStringLiteral("Include");
    case 'P': return QStringLiteral("Copy");
    default: return {};
  }
}

// Returns markup that TreeViewModulesClick converts before it reaches the label. An unknown root
// yields an empty text, which clears the label.
QString TFrameModules::ModuleFolderHelp(const QString& root) {
  switch (FirstLetter(root).unicode()) {
    case 'C':
      return QStringLiteral(
          "<u>Common</u><br><br>Higly portable Lua modules. These modules can be used on mostly all Lua 5.3 "
          "interpreters.<br><br>Some of these modules may require lot of memory or CPU power. In these cases there "
          "are not usable for small remot target systems<br><br>They may also require a special enviroment to run.");
    case 'L':
      return QStringLiteral(
          "<u>Local</u><br><br>Modules run in vela.<br><br>These modules are not usable for remote target systems");
    case 'U': return QStringLiteral("<u>User</u><br><br>User modules.<br><br>");
    case 'R':
      return QStringLiteral(
          "<u>Remote</u><br><br>Modules for special remote target systems.<br><br>There fit only to special targets "
          "and are not usable for local simulations.<br><br>If you want to run the model with this kind of modules "
          "as local simualtion you have to provide a compatible (for the local simulation) and put it under the user "
          "modules");
    case 'P': return QStringLiteral("<u>Project</u><br><br>Additional files from the project directory<br><br>");
    default: return {};
  }
}

TFrameModules::TFrameModules(QWidget* owner)
    : QWidget(owner),
      FTree(new QTreeWidget(this)),
      FList(new QTreeWidget(this)),
      FHelp(new QLabel(this)),
      FPages(new QStackedWidget(this)),
      FButtonAdd(new QPushButton(QStringLiteral("Add"), this)),
      FButtonUp(new QPushButton(QStringLiteral("Up"), this)),
      FButtonDown(new QPushButton(QStringLiteral("Down"), this)),
      FButtonRemove(new QPushButton(QStringLiteral("Remove"), this)),
      FButtonEdit(new QPushButton(QStringLiteral("Edit"), this)),
      FTreeMenu(new QMenu(this)),
      FListMenu(new QMenu(this)),
      FMenuItemCopy(nullptr),
      FMenuItemPaste(nullptr) {
  FTree->setObjectName(QStringLiteral("TreeViewModules"));
  FTree->setHeaderLabel(QStringLiteral("Modul Library"));
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setObjectName(QStringLiteral("ListBoxModules"));
  FList->setColumnCount(4);
  FList->setHeaderLabels({QStringLiteral("Order"), QStringLiteral("Modul"), QStringLiteral("Local"),
                          QStringLiteral("Remote")});
  FList->setRootIsDecorated(false);
  FList->setColumnWidth(0, 50);
  FList->setColumnWidth(1, 250);
  FList->setColumnWidth(2, 60);
  FHelp->setObjectName(QStringLiteral("HTMLabelInfo"));
  FHelp->setWordWrap(true);
  FHelp->setTextFormat(Qt::RichText);
  FHelp->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  FButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
  FButtonUp->setObjectName(QStringLiteral("ButtonModuleUp"));
  FButtonDown->setObjectName(QStringLiteral("ButtonModulDown"));
  FButtonRemove->setObjectName(QStringLiteral("ButtonModulRemove"));
  FButtonEdit->setObjectName(QStringLiteral("ButtonModulEdit"));

  auto* infoPage = new QWidget(FPages);
  infoPage->setObjectName(QStringLiteral("TabSheetInfo"));
  (new QVBoxLayout(infoPage))->addWidget(FHelp);
  auto* listPage = new QWidget(FPages);
  listPage->setObjectName(QStringLiteral("TabSheetModuls"));
  auto* listColumn = new QVBoxLayout(listPage);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->addWidget(FList, 1);
  auto* listButtons = new QHBoxLayout();
  for (QPushButton* b : {FButtonUp, FButtonDown, FButtonRemove, FButtonEdit}) listButtons->addWidget(b);
  listButtons->addStretch(1);
  listColumn->addLayout(listButtons);
  FPages->addWidget(infoPage);
  FPages->addWidget(listPage);
  // The order of the two addWidget calls fixes the indexes: 0 is the help, 1 the module list.
  // TreeViewModulesClick relies on these numbers.
  FPages->setCurrentIndex(1);

  auto* left = new QVBoxLayout();
  left->addWidget(FTree, 1);
  left->addWidget(FButtonAdd);
  auto* row = new QHBoxLayout(this);
  row->addLayout(left, 1);
  row->addWidget(FPages, 2);

  connect(FButtonAdd, &QPushButton::clicked, this, &TFrameModules::ButtonAddClick);
  // The lambdas drop the signal's item and column, as the commands read the current item
  // themselves. A double click on a root node adds nothing, because ButtonAddClick accepts only
  // nodes one level down.
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this] { ButtonAddClick(); });
  connect(FTree, &QTreeWidget::itemClicked, this, [this] { TreeViewModulesClick(); });
  connect(FButtonRemove, &QPushButton::clicked, this, &TFrameModules::ButtonModulRemoveClick);
  connect(FList, &QTreeWidget::itemDoubleClicked, this, [this] { ButtonModulRemoveClick(); });
  connect(FButtonUp, &QPushButton::clicked, this, &TFrameModules::ButtonModuleUpClick);
  connect(FButtonDown, &QPushButton::clicked, this, &TFrameModules::ButtonModulDownClick);
  connect(FButtonEdit, &QPushButton::clicked, this, &TFrameModules::ButtonModulEditClick);
  // The popup menus; their "Refresh" entries do nothing.
  FTreeMenu->setObjectName(QStringLiteral("PopupMenuTree"));
  FTreeMenu->addAction(QStringLiteral("Refresh"))->setObjectName(QStringLiteral("MenuItemRefresh"));
  FMenuItemCopy = FTreeMenu->addAction(QStringLiteral("Copy"), this, &TFrameModules::MenuItemCopyClick);
  FMenuItemCopy->setObjectName(QStringLiteral("MenuItemCopy"));
  FMenuItemPaste = FTreeMenu->addAction(QStringLiteral("Paste"), this, &TFrameModules::MenuItemPasteClick);
  FMenuItemPaste->setObjectName(QStringLiteral("MenuItemPaste"));
  FListMenu->setObjectName(QStringLiteral("PopupMenuModules"));
  FListMenu->addAction(QStringLiteral("Refresh"))->setObjectName(QStringLiteral("MenuItemListRefresh"));
  const std::pair<const char*, QPushButton*> listItems[] = {
      {"Remove", FButtonRemove}, {"Edit...", FButtonEdit}, {"Up", FButtonUp}, {"Down", FButtonDown}};
  for (const auto& item : listItems) {
    QPushButton* button = item.second;  // a plain variable: clang cannot capture a structured binding
    // The entry clicks the button instead of calling the command, so both take the same path; a
    // disabled button ignores the click.
    QAction* action = FListMenu->addAction(QLatin1String(item.first), button, &QPushButton::click);
    // Cuts off "Button", so "ButtonModuleUp" gives "MenuItemModuleUp". UpdateControls turns the
    // name back to find the button, so the two prefixes and their lengths belong together.
    action->setObjectName(QStringLiteral("MenuItem") + button->objectName().mid(6));
  }
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // A right click selects the node under the mouse first.
    if (QTreeWidgetItem* node = FTree->itemAt(at)) FTree->setCurrentItem(node);
    // Choosing the node that is already current emits no signal, so the states are refreshed
    // explicitly before the menu opens.
    UpdateControls();
    // For a scroll area the requested position is in viewport coordinates; mapping it from the
    // tree itself would shift the menu by the header's height.
    FTreeMenu->popup(FTree->viewport()->mapToGlobal(at));
  });
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    UpdateControls();
    FListMenu->popup(FList->viewport()->mapToGlobal(at));
  });
  connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { UpdateControls(); });
  connect(FList, &QTreeWidget::currentItemChanged, this, [this] { UpdateControls(); });
  // Must follow the creation of the menus: UpdateControls uses the Copy and Paste actions, which
  // are null until then.
  UpdateControls();
}

// Keeps a pointer to the settings, so they must outlive later calls of Refresh and Apply. Both
// members are set before Refresh, which reads the remote target and the project folder from them.
void TFrameModules::SetSettings(TProject::TSimulationSettings& settings, const QString& projectDirectory) {
  FSettings = &settings;
  FProjectDirectory = projectDirectory;
  Refresh();
  FList->clear();
  for (const QString& entry : settings.Modules) AddEntry(entry);
  UpdateControls();
}

void TFrameModules::Apply() {
  // Before SetSettings has bound any settings there is nothing to write to, and the call does
  // nothing.
  if (FSettings) FSettings->Modules = Entries();
}

// Deletes all tree items, so node pointers held across this call become invalid and the selection
// is lost. The list on the right is not touched.
void TFrameModules::Refresh() {
  FTree->setUpdatesEnabled(false);
  FTree->clear();
  const QString modules = GetResourcesModulesPath();
  // The root text is more than a label: its first letter selects colour and help, ButtonAddClick
  // puts it in front of the stored entry, and Paste turns it into a folder path. Changing it
  // changes all of these.
  auto addRoot = [this](const QString& text, const QStringList& children) {
    auto* root = new QTreeWidgetItem(FTree, QStringList(text));
    root->setForeground(0, FolderColour(text));
    QFont bold = root->font(0);
    bold.setBold(true);
    root->setFont(0, bold);
    for (const QString& child : children) new QTreeWidgetItem(root, QStringList(child));
  };
  for (const char* folder : {"Common", "Local", "User"})
    addRoot(QString::fromUtf8(folder), FolderEntries(QDir(modules).filePath(QString::fromUtf8(folder))));
  if (FSettings && FSettings->Remote->FEnabled && !FSettings->Remote->FTarget.isEmpty()) {
    // Only the part before the first dot names the folder: "abc.def" lists the folder "Remote/abc"
    // below the root "Remote\abc", and a file in it becomes the entry "Remote\abc\file.lua".
    const QString target = QString::fromUtf8(FSettings->Remote->FTarget).section(QLatin1Char('.'), 0, 0);
    // A target name is one folder name: a project file cannot point the listing elsewhere.
    if (!target.isEmpty() && !target.contains(QLatin1Char('/')) && !target.contains(QLatin1Char('\\')))
      addRoot(QStringLiteral("Remote\\") + target, FolderEntries(QDir(modules).filePath(QStringLiteral("Remote/") + target)));
  }
  // The root appears even without a project folder; it then has no children.
  addRoot(QStringLiteral("Project"), ProjectFiles(FProjectDirectory));
  FTree->expandAll();
  FTree->setUpdatesEnabled(true);
  UpdateControls();
}

// Goes through the nodes twice, so an exact name in a later folder wins over a mere base name
// match in an earlier one. Root nodes are not candidates. Selecting a node updates the controls
// through the tree's signal.
void TFrameModules::SelectModule(const QString& name) {
  QList<QTreeWidgetItem*> nodes;
  for (int r = 0; r < FTree->topLevelItemCount(); ++r)
    for (int i = 0; i < FTree->topLevelItem(r)->childCount(); ++i) nodes << FTree->topLevelItem(r)->child(i);
  for (QTreeWidgetItem* node : nodes)
    if (node->text(0).compare(name, Qt::CaseInsensitive) == 0) {
      FTree->setCurrentItem(node);
      return;
    }
  // completeBaseName drops only the last extension: "a.b.lua" is compared as "a.b", so it matches
  // "a.b.txt" but not "a.lua".
  const QString base = QFileInfo(name).completeBaseName();
  for (QTreeWidgetItem* node : nodes)
    if (QFileInfo(node->text(0)).completeBaseName().compare(base, Qt::CaseInsensitive) == 0) {
      FTree->setCurrentItem(node);
      return;
    }
}

// Column 1 holds the full entry text and is the only column read back; the others are derived
// again by AddEntry.
QStringList TFrameModules::Entries() const {
  QStringList entries;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) entries << FList->topLevelItem(i)->text(1);
  return entries;
}

// An item can stay current after it has been deselected, so both states are required. Without a
// selected current row the result is -1, which the commands treat as nothing to do.
int TFrameModules::CurrentEntry() const {
  QTreeWidgetItem* item = FList->currentItem();
  return item && item->isSelected() ? FList->indexOfTopLevelItem(item) : -1;
}

// A row out of range, such as -1, clears both the current item and the selection. The controls are
// updated explicitly, because an unchanged current item emits no signal.
void TFrameModules::SetCurrentEntry(int row) {
  if (row < 0 || row >= FList->topLevelItemCount()) {
    FList->setCurrentItem(nullptr);
    FList->clearSelection();
  } else {
    FList->setCurrentItem(FList->topLevelItem(row));
  }
  UpdateControls();
}

void TFrameModules::AddEntry(const QString& entry) {
  auto* item = new QTreeWidgetItem(FList);
  // The constructor has already put the item into the list, so the count includes it and the first
  // entry gets number 1.
  item->setText(0, QString::number(FList->topLevelItemCount()));
  item->setText(1, entry);
  item->setText(2, LocalColumn(entry));
  item->setText(3, RemoteColumn(entry));
  item->setTextAlignment(0, Qt::AlignCenter);
  item->setBackground(0, FolderColour(entry));
  item->setForeground(0, ToQColor(TTheme::Get().Background));
}

// Joins the root's text and the node's text to the entry, for example "Common" and "filter.lua" to
// "Common\filter.lua". An entry that is already listed, compared without case, is not added again;
// the same file name under another root is a different entry.
void TFrameModules::ButtonAddClick() {
  QTreeWidgetItem* node = FTree->currentItem();
  if (!node || Level(node) != 1) return;
  const QString entry = node->parent()->text(0) + QLatin1Char('\\') + node->text(0);
  for (const QString& present : Entries())
    if (present.compare(entry, Qt::CaseInsensitive) == 0) return;
  AddEntry(entry);
  UpdateControls();
}

void TFrameModules::ButtonModulRemoveClick() {
  const int row = CurrentEntry();
  if (row < 0) return;
  // The texts are taken before the list is cleared, as the items do not survive that. Removing row
  // 1 of A, B, C leaves A as number 1 and C as number 2.
  const QStringList entries = Entries();
  FList->clear();
  for (int i = 0; i < entries.size(); ++i)
    if (i != row) AddEntry(entries[i]);
  // Nothing stays selected, so Remove, Edit, Up and Down are disabled until another row is chosen.
  SetCurrentEntry(-1);
}

// Takes the entry out and inserts it at the new row: from 2 to 1 turns A, B, C into A, C, B. The
// moved entry stays selected, so repeated clicks carry it further.
void TFrameModules::MoveEntry(int from, int to) {
  QStringList entries = Entries();
  // QList::move needs valid indexes. Up on the first row asks for -1 and Down on the last asks for
  // the size; both end here with the list unchanged.
  if (from < 0 || to < 0 || from >= entries.size() || to >= entries.size()) return;
  entries.move(from, to);
  FList->clear();
  for (const QString& entry : entries) AddEntry(entry);
  SetCurrentEntry(to);
}

// Both arguments are read before the list is rebuilt. Without a selection they are -1 and -2,
// which MoveEntry refuses.
void TFrameModules::ButtonModuleUpClick() { MoveEntry(CurrentEntry(), CurrentEntry() - 1); }

void TFrameModules::ButtonModulDownClick() {
  if (CurrentEntry() >= 0) MoveEntry(CurrentEntry(), CurrentEntry() + 1);
}

void TFrameModules::ButtonModulEditClick() {
  const int row = CurrentEntry();
  if (row < 0) return;
  try {
    const QString entry = Entries()[row];
    const QString modules = QDir::cleanPath(GetResourcesModulesPath());
    // cleanPath resolves ".." in the text, so "Common\..\..\x.lua" becomes a path beside the
    // modules folder and fails the test below. The slash in that test also refuses a sibling
    // folder whose name merely begins with the modules folder's name.
    const QString path = QDir::cleanPath(modules + QLatin1Char('/') + QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/')));
    // An entry read from a project file edits only files of the modules folder.
    if (!path.startsWith(modules + QLatin1Char('/')))
      throw TError(Source, __LINE__, "The module '" + entry.toStdString() + "' is not in the modules folder");
    TDialogMemoEdit editor(this);
    editor.LoadFromFile(path);
    ExecModal(editor);
  } catch (const TError& error) {
    TError::Show(error);
  }
}

void TFrameModules::TreeViewModulesClick() {
  QTreeWidgetItem* node = FTree->currentItem();
  if (!node) {
    FPages->setCurrentIndex(1);
    return;
  }
  const int level = Level(node);
  // The level doubles as the page index: a root (0) shows its help and a file (1) the list. The
  // cap keeps a deeper node within the two pages.
  FPages->setCurrentIndex(std::min(level, 1));
  if (level == 0) FHelp->setText(MiniHtmlToRichText(ModuleFolderHelp(node->text(0))));
}

void TFrameModules::MenuItemCopyClick() {
  QTreeWidgetItem* node = FTree->currentItem();
  // Root nodes cannot be copied. Paste stays disabled after a copy until a root becomes current,
  // since the copied node is not one.
  if (!node || !node->parent()) return;
  FCopiedFolder = node->parent()->text(0);
  FCopiedName = node->text(0);
  UpdateControls();
}

void TFrameModules::MenuItemPasteClick() {
  try {
    Paste();
  } catch (const TError& error) {
    TError::Show(error);
  }
}

void TFrameModules::Paste() {
  QTreeWidgetItem* target = FTree->currentItem();
  // Only a root node can be the target, because its text is what names the destination folder.
  if (FCopiedName.isEmpty() || !target || target->parent()) return;
  const QString modules = GetResourcesModulesPath();
  // Turns a tree text into a path below the modules folder: "Remote\abc" becomes "Remote/abc"
  // there.
  const auto inModules = [&modules](const QString& relative) {
    return QDir::cleanPath(modules + QLatin1Char('/') + QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/')));
  };
  const QString source = inModules(FCopiedFolder + QLatin1Char('/') + FCopiedName);
  const QString folder = inModules(target->text(0));
  // A root is shown even when its folder does not exist on disk, so the folder is created before
  // the copy.
  if (!CreateDirectoryChecked(folder))
    throw TError(Source, __LINE__, "Can't creat directory'\n" + folder.toStdString() + "'");
  const QFileInfo info(source);
  if (info.isFile()) {
    if (!CopyFileTo(source, folder + QLatin1Char('/') + info.fileName(), false))
      throw TError(Source, __LINE__,
                   "Can't copy file\n'" + source.toStdString() + "'\n\nto directory\n'" + folder.toStdString() + "'");
  } else if (info.isDir()) {
    // A folder arrives under its own name: "Common/tools" pasted on "User" becomes "User/tools".
    const QString copy = folder + QLatin1Char('/') + info.fileName();
    if (!CopyDirectory(source, copy))
      throw TError(Source, __LINE__,
                   "Can't copy directory\n'" + source.toStdString() + "'\n\nto directory\n'" + copy.toStdString() + "'");
  }
  // Refresh deletes the target item, so its text is saved first and used to find the new node.
  const QString selected = target->text(0);
  Refresh();
  // The target folder stays selected, so that a further paste goes to the same place.
  for (int i = 0; i < FTree->topLevelItemCount(); ++i)
    if (FTree->topLevelItem(i)->text(0) == selected) FTree->setCurrentItem(FTree->topLevelItem(i));
  UpdateControls();
}

// Derives the enabled states afresh from the current row, the current node and the remembered
// copy, so it can be called at any time after construction. With three entries, row 0 allows only
// Down and row 2 only Up; a single entry allows neither.
void TFrameModules::UpdateControls() {
  const int row = CurrentEntry();
  const int count = FList->topLevelItemCount();
  QTreeWidgetItem* node = FTree->currentItem();
  FMenuItemCopy->setEnabled(node && node->parent());
  FMenuItemPaste->setEnabled(!FCopiedName.isEmpty() && node && !node->parent());
  FButtonAdd->setEnabled(node != nullptr);
  FButtonRemove->setEnabled(row >= 0);
  FButtonEdit->setEnabled(row >= 0);
  FButtonUp->setEnabled(row > 0);
  FButtonDown->setEnabled(row >= 0 && row < count - 1);
  // The list's popup entries follow their buttons.
  for (QAction* action : FListMenu->actions()) {
    // "MenuItemModuleUp" leads back to "ButtonModuleUp". "MenuItemListRefresh" has no such button,
    // so its state is left alone.
    if (auto* button = findChild<QPushButton*>(QStringLiteral("Button") + action->objectName().mid(8)))
      action->setEnabled(button->isEnabled());
  }
}
