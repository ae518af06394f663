// The library browser's commands (see LibraryFrm.h): menus and buttons, folder
// commands, the preview of a block's parameter page, blocks made from the selection and
// the test-case projects of a block.

#include "Libraries/LibraryFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/LibraryPath.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/SystemRead.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogNewProject.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Libraries/DialogLibraryMap.h"
#include "Libraries/DialogTargetCompatibility.h"
#include "Libraries/LibraryEditorService.h"
#include "Libraries/LibraryServices.h"
#include "Tools/FrameWiki.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Model.h"
#include "Base/ModalAnswerer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const char* const SourceName = "Libraries\\LibraryFrm";
const QString Section = QStringLiteral("FrameLibrary");

// Shows an error of a command as the program shows every error.
void ShowCurrent() {
  try {
    throw;
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  } catch (const std::exception& e) {
    TError::Show(TError(SourceName, __LINE__, e.what()));
  }
}

// A name for one new folder: no separators, no way up or out.
bool IsFolderName(const QString& name) {
  return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

}  // namespace

// The preview's block: it lives until the controls its script built are gone (a child
// of the frame, freed after them).
class TFrameLibrary::TPreviewBlock : public QObject {
public:
  TPreviewBlock(QObject* parent, std::unique_ptr<TBlock> block) : QObject(parent), Block(std::move(block)) {}
  std::unique_ptr<TBlock> Block;
};

// ---------------------------------------------------------------------------------------
// Menus and enabling

void TFrameLibrary::BuildMenus() {
  auto add = [this](QMenu* menu, const char* name, const char* caption, auto handler) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  FPopupTree = new QMenu(this);
  FPopupTree->setObjectName(QStringLiteral("PopupMenuTreeView"));
  add(FPopupTree, "MenuItemTreeViewNew", "New...", [this] { ButtonNewDirectoryClick(); });
  add(FPopupTree, "MenuItemTreeViewDelete", "Delete...", [this] { ButtonDeleteDirectoryClick(); });
  add(FPopupTree, "MenuItemTreeViewRefresh", "Refresh", [this] { RefreshTree(); });
  add(FPopupTree, "MenuItemTreeViewSearch", "Search...", [this] { MenuItemTreeViewSearchClick(); });
  add(FPopupTree, "MenuItemTreeViewMap", "Map....", [this] { MenuItemTreeViewMapClick(); });
  QMenu* wiki = FPopupTree->addMenu(QStringLiteral("Wiki"));
  wiki->menuAction()->setObjectName(QStringLiteral("MenuItemWiki"));
  add(wiki, "MenuItemCopyAllSectionNames", "Copy all section names", [this] { MenuItemCopyAllSectionNamesClick(); });

  FPopupList = new QMenu(this);
  FPopupList->setObjectName(QStringLiteral("PopupMenuListView"));
  // Enabled like the block New button, without an action of its own.
  add(FPopupList, "MenuItemListViewNew", "New...", [] {});
  add(FPopupList, "MenuItemListViewRefresh", "Refresh", [this] { RefreshList(); });
  add(FPopupList, "MenuItemListViewRemakeSymbols", "Remake symbols", [this] { MenuItemListViewRemakeSymbolsClick(); });
  QMenu* showAs = FPopupList->addMenu(QStringLiteral("Show as"));
  showAs->menuAction()->setObjectName(QStringLiteral("MenuItemShowAs"));
  int style = 0;
  for (const auto& [name, caption] : {std::pair{"MenuItemShowAsIcons", "Icons"}, std::pair{"MenuItemShowAsList", "List"},
                                      std::pair{"MenuItemShowAsReport", "Report"}}) {
    const int value = style++;
    QAction* action = add(showAs, name, caption, [this, value] { SetViewStyle(value); });
    action->setCheckable(true);
    action->setData(value);
  }
  add(FPopupList, "MenuItemBlockTargetCompatiblity", "Target compatiblity...",
      [this] { MenuItemBlockTargetCompatiblityClick(); });
  QMenu* testcase = FPopupList->addMenu(QStringLiteral("Testcase"));
  testcase->menuAction()->setObjectName(QStringLiteral("MenuItemTestcase"));
  add(testcase, "MenuItemCreateProject", "Create project...", [this] { MenuItemCreateProjectClick(); });
  FMenuOpenProject = testcase->addMenu(QStringLiteral("Open project"));
  FMenuOpenProject->menuAction()->setObjectName(QStringLiteral("MenuItemnOpenProject"));
  FMenuOpenProject->menuAction()->setEnabled(false);
}

QAction* TFrameLibrary::MenuItem(const QString& name) const {
  for (QMenu* menu : {FPopupTree, FPopupList}) {
    if (!menu) continue;
    for (QAction* action : menu->findChildren<QAction*>())
      if (action->objectName() == name) return action;
    for (QMenu* sub : menu->findChildren<QMenu*>()) {
      if (sub->menuAction()->objectName() == name) return sub->menuAction();
      for (QAction* action : sub->actions())
        if (action->objectName() == name) return action;
    }
  }
  return nullptr;
}

QToolButton* TFrameLibrary::Button(const QString& name) const { return findChild<QToolButton*>(name); }

void TFrameLibrary::ApplicationEventsIdle() {
  QTreeWidgetItem* node = FTree->currentItem();
  TProxyNode* entry = ProxyNodeOf(node);
  const bool isTop = node && !node->parent();
  // A synchronised folder is named by its script: nothing is made or deleted there.
  const bool ownFolder = SelectedFolderNode() != nullptr;
  const bool canAdd = FOwnerEditor && entry && ownFolder && entry->Has(ProxyCanAddFolder);
  const bool canDelete = FOwnerEditor && entry && ownFolder && !isTop && entry->Has(ProxyCanDelete);
  const bool canNewBlock = node && !isTop;
  const bool block = HasSelection();
  auto set = [](QObject* object, bool on) {
    if (auto* button = qobject_cast<QToolButton*>(object)) button->setEnabled(on);
    if (auto* action = qobject_cast<QAction*>(object)) action->setEnabled(on);
  };
  set(Button(QStringLiteral("ButtonNewDirectory")), canAdd);
  set(Button(QStringLiteral("ButtonDeleteDirectory")), canDelete);
  set(Button(QStringLiteral("ButtonNewLibrary")), canNewBlock);
  set(MenuItem(QStringLiteral("MenuItemTreeViewNew")), canAdd);
  set(MenuItem(QStringLiteral("MenuItemTreeViewDelete")), canDelete);
  set(MenuItem(QStringLiteral("MenuItemListViewNew")), canNewBlock);
  set(MenuItem(QStringLiteral("MenuItemTreeViewMap")), node != nullptr);
  set(MenuItem(QStringLiteral("MenuItemBlockTargetCompatiblity")), block);
  set(MenuItem(QStringLiteral("MenuItemTestcase")), block);
  set(MenuItem(QStringLiteral("MenuItemCreateProject")), block);
}

// ---------------------------------------------------------------------------------------
// Buttons and menu commands

void TFrameLibrary::ListViewClick() {
  if (QListWidgetItem* item = FList->currentItem())
    GetUsul().SettingsFile().WriteString(Section, QStringLiteral("Library"), item->text());
  if (IsPreviewExpanded()) UpdatePreview();
}

QTreeWidgetItem* TFrameLibrary::SelectedFolderNode() const {
  QTreeWidgetItem* node = FTree->currentItem();
  auto* folder = dynamic_cast<TProxyNodeLocalDirectory*>(ProxyNodeOf(node));
  // A synchronised folder's own folder is somebody else's: nothing is made or deleted there.
  if (!folder || dynamic_cast<TProxyNodeNextCloud*>(folder)) return nullptr;
  return node;
}

void TFrameLibrary::ButtonNewDirectoryClick() {
  QTreeWidgetItem* node = SelectedFolderNode();
  if (!node || !FOwnerEditor) return;
  auto* folder = dynamic_cast<TProxyNodeLocalDirectory*>(ProxyNodeOf(node));
  QInputDialog dialog(this);
  dialog.setObjectName(QStringLiteral("InputQueryNewDirectory"));
  dialog.setWindowTitle(QStringLiteral("Create new directory below '") + node->text(0) + QLatin1Char('\''));
  dialog.setLabelText(QStringLiteral("Directory name"));
  dialog.setTextValue(QStringLiteral("New"));
  if (ExecModal(dialog) != QDialog::Accepted) return;
  const QString name = dialog.textValue();
  const QString path = folder->Folder() + QLatin1Char('/') + name;
  if (IsFolderName(name) && !QFileInfo::exists(path) && QDir().mkdir(path)) {
    RefreshTree();
    return;
  }
  TError::Show(TError(SourceName, __LINE__, "Can't create directory '" + name.toStdString() + "'"));
}

void TFrameLibrary::ButtonDeleteDirectoryClick() {
  QTreeWidgetItem* node = SelectedFolderNode();
  if (!node || !node->parent() || !FOwnerEditor) return;
  auto* folder = dynamic_cast<TProxyNodeLocalDirectory*>(ProxyNodeOf(node));
  const QString path = folder->Folder();
  if (!QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    const int answer = Services::MessageBox().ShowMessageBox(
        QStringLiteral("Library ") + path + QStringLiteral(" is not empty. Delete all library blocks?"),
        QStringLiteral("Delete"), 4 | 32);
    if (answer != 6) return;
  }
  // Links inside are removed as links: nothing outside the folder is touched.
  DeleteDirectory(path);
  RefreshTree();
}

void TFrameLibrary::ButtonNewLibraryClick() {
  // Save as of the editor starts in the selected folder.
  auto* folder = dynamic_cast<TProxyNodeLocalDirectory*>(ProxyNodeOf(SelectedFolderNode()));
  try {
    LibraryServices::GenericBlockEditor().OpenEditor(window(), folder ? folder->Folder() : QString());
  } catch (...) {
    ShowCurrent();
  }
  RefreshList();
}

void TFrameLibrary::ButtonWikiClick() { ShowWikiPage(window(), WikiFolder(QStringLiteral("WritingGenericBlock"))); }

void TFrameLibrary::MenuItemTreeViewMapClick() {
  TDialogLibraryMap dialog(window(), this);
  ExecModal(dialog);
}

void TFrameLibrary::MenuItemBlockTargetCompatiblityClick() {
  // A temporary block of the selected entry, deleted after the dialog has closed.
  std::unique_ptr<TBlock> block = CreateBlock(std::string());
  if (!block) return;
  TDialogBlockTargetCompatiblity dialog(window(), block.get());
  ExecModal(dialog);
}

void TFrameLibrary::MenuItemListViewRemakeSymbolsClick() {
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A cache folder that is a link leads elsewhere: nothing there is ours to delete.
    if (!QFileInfo(CacheFolder()).isSymLink()) {
      QDir cache(CacheFolder());
      for (const QString& name : cache.entryList({QStringLiteral("*.png")}, QDir::Files | QDir::Hidden | QDir::System))
        cache.remove(name);
    }
    QApplication::restoreOverrideCursor();
  }
  RefreshList();
}

void TFrameLibrary::MenuItemCopyAllSectionNamesClick() {
  QTreeWidgetItem* root = FTree->topLevelItem(0);
  if (!root) return;
  QString text;
  for (int i = 0; i < root->childCount(); ++i) {
    QTreeWidgetItem* node = root->child(i);
    FTree->setCurrentItem(node);
    text += QStringLiteral("\r\n") + node->text(0) + QLatin1Char('\t');
    for (int j = 0; j < FList->count(); ++j) text += FList->item(j)->text() + QLatin1Char('\t');
  }
  QGuiApplication::clipboard()->setText(text);
}

// ---------------------------------------------------------------------------------------
// Blocks and the preview

bool TFrameLibrary::IsSubSystemSource(const std::string& source) {
  return source.find("blockShowSubSystem") != std::string::npos;
}

std::unique_ptr<TBlock> TFrameLibrary::CreateBlock(const std::string& name) const {
  TProxyLibrary* entry = GetSelectedProxy();
  if (!entry) return nullptr;
  const std::string className = GetSelectedName().toStdString();
  if (entry->Has(ProxyIsIntrinsic)) {
    std::unique_ptr<TBlock> block = TModel::CreateBlock(className, name);
    // A system-read block comes with its output, as its help page shows it, so that it
    // can be wired at once.
    if (auto* plant = dynamic_cast<TBlockSystemRead*>(block.get())) plant->AddOutputPin();
    return block;
  }
  const std::string source = entry->LoadSource();
  if (IsSubSystemSource(source)) return std::make_unique<TBlockShowSubSystem>(name, source, nullptr);
  // The block keeps its entry's path relative to the library folder, so that the project
  // may move.
  return std::make_unique<TBlockGeneric>(className, name, LibraryPath::Relative(entry->GetFileName()), source);
}

void TFrameLibrary::SetPreviewExpanded(bool expanded) {
  if (FPreviewToggle->isChecked() != expanded) {
    const QSignalBlocker block(FPreviewToggle);
    FPreviewToggle->setChecked(expanded);
  }
  FPreviewToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  FPreview->setVisible(expanded);
  if (expanded)
    UpdatePreview();
  else
    ClearPreview();
}

bool TFrameLibrary::IsPreviewExpanded() const { return FPreviewToggle->isChecked(); }

void TFrameLibrary::ClearPreview() {
  if (!FPreviewFrame) return;
  FPreviewFrame->Clear();
  // Cleared controls are freed from the event loop; the block goes after them.
  if (FPreviewBlock) FPreviewBlock->deleteLater();
  FPreviewBlock = nullptr;
}

void TFrameLibrary::UpdatePreview() {
  ClearPreview();
  FPreviewFrame->SetResizeParent(false);
  // A shared object is loaded only when the block is placed, never for a preview.
  if (TProxyLibrary* entry = GetSelectedProxy(); entry && entry->Has(ProxyIsNative)) return;
  std::unique_ptr<TBlock> block;
  try {
    block = CreateBlock("Preview");
  } catch (...) {
    ShowCurrent();
    return;
  }
  auto* generic = dynamic_cast<TBlockGeneric*>(block.get());
  if (!generic || generic->GetSource().empty()) return;
  FPreviewBlock = new TPreviewBlock(this, std::move(block));
  // The block's own state: sandboxed as every block's state is while a project is
  // opened or edited, so a preview runs nothing the restricted state refuses. Any
  // failure of the script ends the preview; what it built stays.
  try {
    if (TLua* lua = generic->GetLua()) {
      TLuaLibGUI::SwapGUI(lua->State(), FPreviewFrame);
      if (lua->IsFunction("generic.init") && lua->IsFunction("generic.open")) {
        lua->Call("generic:init");
        lua->CallFormat("generic:open", "b", false);
      }
    }
  } catch (...) {
  }
  generic->CloseLua();
}

// ---------------------------------------------------------------------------------------
// Test-case projects

QString TFrameLibrary::GetTestcaseFolder() const {
  QString folder = GetSamplesPath() + QStringLiteral("/Testcases");
  for (const QString& part : SelectedNodePath()) folder += QLatin1Char('/') + part;
  return folder + QLatin1Char('/') + GetSelectedName();
}

void TFrameLibrary::PopupMenuListViewPopup() {
  ApplicationEventsIdle();
  const QString caption = GetSelectedName();
  QAction* create = MenuItem(QStringLiteral("MenuItemCreateProject"));
  // "&" would turn into a shortcut mark.
  create->setText(QStringLiteral("Create project with block '") + QString(caption).replace('&', "&&") +
                  QStringLiteral("'..."));
  FMenuOpenProject->clear();
  FMenuOpenProject->menuAction()->setEnabled(false);
  if (caption.isEmpty()) return;
  const QFileInfoList folders =
      QDir(GetTestcaseFolder()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  for (const QFileInfo& info : folders) {
    if (info.fileName().startsWith(QLatin1Char('.'))) continue;
    if (!QFileInfo(info.filePath() + QStringLiteral("/Project.vela")).isFile()) continue;
    QAction* entry = FMenuOpenProject->addAction(QString(info.filePath()).replace('&', "&&"));
    entry->setProperty("tag", 1);
    entry->setProperty("path", info.filePath());
    connect(entry, &QAction::triggered, this, [this, entry] { MenuItemnOpenProjectClick(entry); });
    FMenuOpenProject->menuAction()->setEnabled(true);
  }
}

void TFrameLibrary::MenuItemnOpenProjectClick(QAction* entry) {
  if (!entry || entry->property("tag").toInt() == 0) return;
  const QString folder = entry->property("path").toString();
  try {
    LibraryServices::Project().OpenProject(folder);
  } catch (...) {
    ShowCurrent();
    return;
  }
  CloseHost();
}

void TFrameLibrary::MenuItemCreateProjectClick() {
  const QString caption = GetSelectedName();
  if (caption.isEmpty()) return;
  TDialogNewProject dialog(this, caption, GetTestcaseFolder());
  if (ExecModal(dialog) != QDialog::Accepted) return;
  const QString folder = dialog.GetProjectPath();
  // The block is made now, while its entry is selected; the new project takes it once
  // the shell has replaced the open project (which may close the window of this frame).
  try {
    auto block = std::make_shared<std::unique_ptr<TBlock>>(CreateBlock(caption.toStdString()));
    // Sources and sinks for the block's pins, chosen in the wizard.
    QStringList sources, sinks;
    if (*block) AskSourcesAndSinks(**block, sources, sinks);
    LibraryServices::Project().CreateProject(folder, [block, sources, sinks, libraryFolder = FFolder](TModel& model) {
      FillTestcaseProject(model, std::move(*block), sources, sinks, libraryFolder);
    });
  } catch (...) {
    ShowCurrent();
    return;
  }
  CloseHost();
}

void TFrameLibrary::CloseHost() {
  if (FOwnerEditor) {
    FOwnerEditor->close();
    return;
  }
  // The picker closes too: the project it would add to is being replaced.
  if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->reject();
}

void TFrameLibrary::FillTestcaseProject(TModel& model, std::unique_ptr<TBlock> block, const QStringList& sources,
                                        const QStringList& sinks, const QString& libraryFolder) {
  auto* testcase =
      dynamic_cast<TBlockShowSubSystem*>(model.AddBlock(model.GetBlockPool(), "ShowSubSystem", false, "Testcase"));
  TBlockPool* pool = testcase ? testcase->GetNestedBlockPool() : nullptr;
  TAvatarPool* avatars = testcase ? testcase->GetAvatarPool() : nullptr;
  if (!block || !pool || !avatars) return;
  const TRect size = block->GetDefaultRect();
  const TRect rect{300, 100, 300 + size.Width(), 100 + size.Height()};
  TBlock* placed = pool->Get(pool->Add(std::move(block)));
  avatars->Add(new TAvatar(rect, placed->GetUUID()));
  PlaceSourcesAndSinks(*pool, *avatars, *placed, rect, sources, sinks,
                       libraryFolder.isEmpty() ? GetLibraryPath() : libraryFolder);
  placed->Store();
  testcase->Store();
}
