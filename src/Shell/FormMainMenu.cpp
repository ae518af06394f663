// The main window's menu bar: the program menu, Tools, Debug, Windows, Wiki and Help, with
// the commands that open the program's tools, dialogs and folders, and the user-level
// rule for the menu items. A command whose tool is not part of this build stays in its
// place, enabled by the same rules, and says so when chosen.
#include "Shell/OpenGL.h"
#include "Shell/PictureWindows.h"
#include "Shell/FormMain.h"

#include "Base/WindowPlacement.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/GenericBlockEditorDlg.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/UUID.h"
#include "Core/Usul.h"
#include "Dialogs/DialogAbout.h"
#include "Dialogs/DialogLicence.h"
#include "Dialogs/DialogLuaConsole.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogSettings.h"
#include "Dialogs/DialogUserLevel.h"
#include "Frames/GUIWizardService.h"
#include "Hardware/DialogCANMonitor.h"
#include "Hardware/DialogTinkerForge.h"
#include "Libraries/LibraryInstallDlg.h"
#include "Model/Licence.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Base/StandardIcons.h"
#include "Base/Theme.h"
#include "Shell/FormMainTargets.h"
#include "Shell/FormPool.h"
#include "Targets/DialogTargetManager.h"
#include "Targets/IPPoolService.h"
#include "Tools/DialogMapTool.h"
#include "Tools/DialogWMFToLua.h"
#include "Tools/ImageConverter.h"
#include "Tools/DialogPatternWizard.h"
#include "Tools/DialogSmallTools.h"
#include "Tools/DialogUniCode.h"
#include "Tools/FrameWiki.h"
#include "Tools/MiniDraw.h"
#include "Targets/StatusCodeServer.h"
#include "Shell/MainModel.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QUrl>

namespace {

// Goes with __LINE__ into the TError that NotOpened builds, so the shown error can name the place
// it came from.
const char Source[] = "Shell\\FormMainMenu";

// The syslog item's hint: what always happens and what the tick adds.
const QString SyslogItemHint =
    QStringLiteral("vela always listens for syslog on UDP port 51514\n"
                   "and adds every sender to the IP pool.\n"
                   "Ticked, the received lines are written into the console as well.");

// The link items of the Help menu.
const char* const Links[] = {"https://www.lua.org", "https://www.lua.org/manual/5.3/"};

// One row ties a menu action to the highest user level that still hides it. ApplyMenuUserLevel
// compares strictly: with Above = 2, level 2 hides the item and level 3 shows it.
struct TLevelRule {
  // Must equal the object name given in BuildMenus. A name that finds no action is skipped without
  // a message, so renaming an item there without changing its row here drops the rule.
  const char* Name;
  int Above;
};

// Menu items shown (and enabled) only above a user level; Debug is the menu itself.
const TLevelRule MenuLevelRules[] = {
    {"MenuItemListBrowser", 1},        {"MenuItemIPPool", 1},         {"MenuItemTinkerForge", 1},
    {"MenuItemSyslog51514", 1},        {"MenuItemTracer13542", 1},    {"MenuItemStatusCodeView", 1},
    {"MenuItemGenericBlockEditor", 2}, {"MenuItemTabbedGUI", 2},      {"MenuItemUniCode", 2},
    {"MenuItemCreateUUID", 2},         {"MenuItemMiniDraw", 2},       {"MenuItemCodeSnippets", 2},
    {"MenuItemMatrixEditor", 8},       {"MenuItemImageConverter", 8}, {"MenuItemMapTool", 8},
    {"MenuItemWMFtoLua", 8},           {"MenuItemAndroidTargetManager", 8}, {"MenuItemDebug", 8},
};

// Menu captions can carry '&' as the mark of a mnemonic, which belongs neither to an address nor
// to a folder name. Each '&' goes, doubled ones included, so text that needs a real one does not
// survive; the addresses in Links have none.
QString StripAmpersands(QString text) { return text.remove(QLatin1Char('&')); }

}  // namespace

// Walks the blocks in pool order and stops at the first match, trying a block's own UUID, then its
// input pins, then its output pins. A pin hit reads like "Block Add, input pin A.Sum": block name,
// kind, pin name and the pin's signal. A null pool gives "Not found", so callers without a model
// need no check of their own.
std::string TFormMain::FindUUIDText(TBlockPool* pool, const TUUID& uuid) {
  if (pool) {
    for (int i = 0; i < pool->Count(); ++i) {
      TBlock* block = pool->Get(i);
      if (!block) continue;
      if (EqualUUID(block->GetUUID(), uuid)) return "Block " + block->GetName();
      // Searches one pin pool of the current block. An empty result means no match and cannot be
      // mistaken for a hit, because a hit starts with "Block ".
      auto look = [&](TPinPool& pins, const char* kind) -> std::string {
        for (int p = 0; p < pins.Count(); ++p) {
          TPin* pin = pins.GetPin(p);
          if (pin && EqualUUID(pin->GetUUID(), uuid))
            return "Block " + block->GetName() + kind + pin->GetName() + "." + pin->GetSignal(TPin::SlotSignal);
        }
        return {};
      };
      std::string found = look(block->Inputs(), ", input pin ");
      // The outputs are searched only when the inputs gave nothing, so an input pin wins if both
      // carry the same UUID.
      if (found.empty()) found = look(block->Outputs(), ", output pin ");
      if (!found.empty()) return found;
    }
  }
  return "Not found";
}

// FUrlOpener, when set, takes the place of the desktop and must return whether it opened the
// address. The shown text plays no part in the opening; it is what the user reads when that fails.
void TFormMain::OpenUrl(const QUrl& url, const QString& shown) {
  const bool opened = FUrlOpener ? FUrlOpener(url) : QDesktopServices::openUrl(url);
  if (!opened)
    NotOpened(shown);
}

// ShowError takes an exception pointer, and std::current_exception only yields one inside a
// handler. The error is therefore thrown and caught on the spot, and the caller of OpenUrl carries
// on normally after a failure.
void TFormMain::NotOpened(const QString& shown) {
  try {
    throw TError(Source, __LINE__, "The desktop could not open it\nTry to open '" + shown.toStdString() + "'");
  } catch (...) {
    ShowError(std::current_exception());
  }
}

// Creates the menus from left to right, so the order of the calls is the order on the bar. The
// object names set here are what the level rules and the other look-ups by name rely on. It has to
// run before FillWikiMenu, which uses FMenuWiki unchecked, and before ApplyMenuUserLevel, which
// would find no actions to set.
void TFormMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  // Adds one command to a menu and returns its action, so that the caller can make it checkable,
  // hide it or attach data. The command is copied into the connection because it runs long after
  // this call has returned.
  auto item = [this](QMenu* menu, const char* caption, const char* name, const QKeySequence& keys,
                     std::function<void()> command) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromUtf8(name));
    if (!keys.isEmpty()) action->setShortcut(keys);
    connect(action, &QAction::triggered, this, [this, command] {
      // An exception must not travel out of a slot into Qt's event loop, so whatever a command
      // throws ends here as a shown error. Commands can therefore throw freely and need no handler
      // of their own.
      try {
        command();
      } catch (...) {
        ShowError(std::current_exception());
      }
    });
    return action;
  };
  // The name goes on the menu's action, not on the QMenu, because the level rules work on actions.
  // That is how the row for MenuItemCodeSnippets hides a whole submenu.
  auto submenu = [](QMenu* menu, const char* caption, const char* name) {
    QMenu* sub = menu->addMenu(QString::fromUtf8(caption));
    sub->menuAction()->setObjectName(QString::fromUtf8(name));
    return sub;
  };
  // Same naming as for submenus: the row for MenuItemDebug acts on the title in the bar and so
  // takes the whole Debug menu with it.
  auto addMenu = [bar](const char* caption, const char* name) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(caption));
    menu->menuAction()->setObjectName(QString::fromUtf8(name));
    return menu;
  };

  // The program menu.
  FMenuFile = addMenu("&vela", "MenuItemVela");
  item(FMenuFile, "&Settings...", "MenuItemSettings", {}, [this] { MenuItemSettingsClick(); });
  FMenuFile->addSeparator();
  // Through the close query, like every other way of closing: nothing modified is lost.
  item(FMenuFile, "E&xit", "MenuItemExit", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });

  // The button bar's labelled panels follow as menus here (the menu manager).

  FMenuTools = addMenu("&Tools", "MenuItemTools");
  QMenu* t = FMenuTools;
  item(t, "&Find global...", "MenuItemFindGlobal", QKeySequence(Qt::ALT | Qt::Key_F3), [this] {
    // Without FMain there is no project to search, and the dialog is given a null model.
    TDialogFindGlobal dialog(this, FMain ? FMain->GetProject().GetModel() : nullptr);
    ExecModal(dialog);
  });
  // Connected by the panels (the thread pool's browser).
  item(t, "List &browser...", "MenuItemListBrowser", QKeySequence(Qt::Key_F6), [] {});
  item(t, "&Matrix editor...", "MenuItemMatrixEditor", QKeySequence(Qt::ALT | Qt::Key_F6), [this] {
    TDialogMatrix dialog(this);
    ExecModal(dialog);
  });
  item(t, "&Generic block editor...", "MenuItemGenericBlockEditor", QKeySequence(Qt::Key_F11),
       [this] { TDialogGenericBlockEditor::Execute(this, QString()); });
  item(t, "Tabbed &GUI...", "MenuItemTabbedGUI", QKeySequence(Qt::Key_F12), [this] {
    // When the save query returns false, the window is not opened.
    if (!QuerySaveAll()) return;
    ShowTabbedGUIWindow();
  });
  item(t, "&Unicode...", "MenuItemUniCode", {}, [this] {
    TDialogUniCode dialog(this);
    ExecModal(dialog);
  });
  item(t, "Create UUI&D...", "MenuItemCreateUUID", {}, [this] {
    TUUID uuid;
    CreateUUID(uuid);
    // The fresh UUID is only offered for editing. The clipboard gets the text as it stands when
    // the box is accepted, changes included; cancelling leaves the clipboard alone.
    QString text = QString::fromStdString(UUIDToString(uuid));
    if (InputQuery(this, QStringLiteral("Create UUID"), QStringLiteral("UUID"), text))
      QGuiApplication::clipboard()->setText(text);
  });
  item(t, "Image converter...", "MenuItemImageConverter", QKeySequence(Qt::ALT | Qt::Key_F10), [this] {
    // This window is shown without blocking, unlike the dialogs run by ExecModal, so it cannot
    // live on the stack. WA_DeleteOnClose frees it when the user closes it; don't keep the pointer
    // beyond this command.
    auto* converter = new TImageConverter(this, FModel->ProjectDirectory());
    converter->setAttribute(Qt::WA_DeleteOnClose);
    PlaceOnFirstShow(*converter, this);
    converter->show();
  });
  item(t, "Map tool...", "MenuItemMapTool", {}, [this] {
    TDialogMapTool dialog(this);
    ExecModal(dialog);
  });
  item(t, "Mini draw...", "MenuItemMiniDraw", QKeySequence(Qt::ALT | Qt::Key_F11), [this] {
    TDialogMiniDraw dialog(this);
    ExecModal(dialog);
  });
  // Starts hidden, before any level is applied; its row in MenuLevelRules shows it for levels
  // above 8.
  item(t, "WMF to Lua...", "MenuItemWMFtoLua", {}, [this] {
    TDialogWMFToLua dialog(this);
    ExecModal(dialog);
  })->setVisible(false);
  QMenu* snippets = submenu(t, "Code &snippets", "MenuItemCodeSnippets");
  item(snippets, "Default avatar wizard...", "MenuItemDefaultAvatarWizard", {}, [this] {
    TDialogDefaultAvatarWizard dialog(this);
    ExecModal(dialog);
  });
  item(snippets, "GUI wizard...", "MenuItemGUIWizard", {}, [this] { FramesServices::GUIWizard().Show(this, nullptr); });
  item(snippets, "Pattern wizard...", "MenuItemPatternWizard", {}, [this] {
    TDialogPatternWizard dialog(this);
    ExecModal(dialog);
  });
  item(snippets, "Mini HTML wizard...", "MenuItemMiniHTMLWizard", {}, [this] {
    TDialogMiniHTMLWizard dialog(this, QString());
    ExecModal(dialog);
  });
  item(t, "Install library...", "MenuItemInstallLibrary", {}, [this] {
    TDialogLibraryInstall dialog(this, QString());
    ExecModal(dialog);
  });
  t->addSeparator();
  item(t, "IP Pool...", "MenuItemIPPool", QKeySequence(Qt::CTRL | Qt::Key_I), [this] { ShowIPPoolWindow(this); });
  // Created here to hold its place between the IP pool and TinkerForge; the board items are added
  // further down.
  QMenu* can = submenu(t, "&CAN Monitor...", "MenuItemCANMonitor");
  item(t, "&TinkerForge...", "MenuItemTinkerForge", QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
    TDialogTinkerForge scanner(this, QString(), TDialogTinkerForge::ModeView);
    ExecModal(scanner);
  });
  item(t, "&Android target manager...", "MenuItemAndroidTargetManager", QKeySequence(Qt::CTRL | Qt::Key_A), [this] {
    TDialogTargetManager manager(this, Settings());
    ExecModal(manager);
  });
  t->addSeparator();
  // The receiver on UDP 51514 always listens and feeds the IP pool; the item switches
  // whether its lines are written into the console as well.
  QAction* syslog = item(t, "&Syslog on port 51514...", "MenuItemSyslog51514", {}, [this] {
    // The action is looked up by name at the click because this lambda is built before item has
    // returned the pointer.
    ToggleSyslogConsole(Settings(), findChild<QAction*>(QStringLiteral("MenuItemSyslog51514")),
                        [this](const QString& words, int port) { LogPortInUse(words, port); });
    // The switch counts as a change of the open project; without one there is nothing to
    // mark (and nothing that a save query could name).
    if (!FModel->ProjectDirectory().isEmpty()) FModel->SetProjectModified(true);
  });
  // Qt flips the tick of a checkable action before it emits triggered, so the command finds the
  // new state in the action, not the old one.
  syslog->setCheckable(true);
  syslog->setToolTip(SyslogItemHint);
  syslog->setStatusTip(SyslogItemHint);
  // A QMenu does not show its actions' tool tips unless this is switched on, and the switch holds
  // for the whole Tools menu.
  t->setToolTipsVisible(true);
  // Switches the tracer on and remembers it for the next start; its peers' windows are
  // reached from the popup of known peers.
  FTracerPeers = new QMenu(this);
  // The window is the parent and frees the popup. It is not hung into the Tools menu here.
  FTracerPeers->setObjectName(QStringLiteral("PopupMenuTracerPeers"));
  item(t, "&Tracer on port 13542...", "MenuItemTracer13542", {}, [this] { MenuItemTracerClick(); })->setCheckable(true);
  // Switches the status-code listener on (never off) and remembers whether it runs for
  // the next start. Once peers are known the item carries them as its submenu, which is
  // reached without a click on the item (Ctrl+Alt+1 to 9 open the first nine).
  FStatusCodePeers = new QMenu(this);
  FStatusCodePeers->setObjectName(QStringLiteral("PopupMenuStatusCodePeers"));
  item(t, "Status &code view on port 13536...", "MenuItemStatusCodeView", {}, [this] {
    MenuItemStatusCodeViewClick();
  })->setCheckable(true);
  t->addSeparator();
  // Enabled by the idle handler once a console was opened with parameters.
  item(t, "Reopen last Lua console...", "MenuItemReopenLastLuaConsole", {}, [this] {
    // Asked again at the click: the enabled state only reflects the last idle pass, and the
    // pointer is null while there is no console to reopen.
    if (const TDialogLuaConsole::TLast* last = TDialogLuaConsole::Last()) {
      auto* console = new TDialogLuaConsole(this, *last);
      PlaceOnFirstShow(*console, this);
      console->show();
    }
  })->setEnabled(false);
  // One item per CAN board (tag 0..9). The first shows the shortcut text "Strg+C"
  // without taking the key, which stays the copy key of the window's editors.
  for (int board = 0; board < 10; ++board) {
    // Board 3 gets the name "MenuItemCANMonitor3" and the caption "DIVEza 3". The digit keeps the
    // names apart from the submenu's own "MenuItemCANMonitor".
    const std::string name = "MenuItemCANMonitor" + std::to_string(board);
    const std::string caption = "DIVEza " + std::to_string(board) + (board == 0 ? "\tStrg+C" : "");
    // The board number is captured by value, as the loop variable is gone when the item is
    // clicked. The caption and name need to last only for this call, since item turns them into
    // QStrings.
    item(can, caption.c_str(), name.c_str(), {}, [this, board] {
      ShowCANMonitorBoard(this, board);
    })->setData(board);
  }

  FMenuDebug = addMenu("&Debug", "MenuItemDebug");
  QMenu* open = submenu(FMenuDebug, "&Open", "MenuItemOpen");
  // Each folder item copies this helper and asks for its folder at the click, not while the menu
  // is built. The plain path is passed along for the error text, since the URL form is harder to
  // read.
  auto explore = [this](const QString& folder) { OpenUrl(QUrl::fromLocalFile(folder), folder); };
  item(open, "Application &root...", "MenuItemOpenRoot", {}, [explore] { explore(GetUsul().ProgramFolder()); });
  item(open, "Application &data...", "MenuItemOpenApplicationaData", {},
       [explore] { explore(GetUsul().UserDataFolder()); });
  item(open, "Documents....", "MenuItemOpenDocuments", {}, [explore] { explore(GetUsul().DocumentsFolder()); });
  open->addSeparator();
  item(open, "&Ini file...", "MenuItemOpenIniFile", {}, [this] {
    TDialogMemoEdit dialog(this);
    dialog.LoadFromFile(GetUsul().SettingsFile().FileName());
    ExecModal(dialog);
  });
  item(open, "VELA.lua...", "MenuItemOpenVelaLua", {}, [this] {
    TDialogMemoEdit dialog(this);
    const QString file = GetUsul().ProgramFolder() + QStringLiteral("/vela.lua");
    // A missing file is no error here: the editor then opens with empty text.
    if (QFileInfo::exists(file))
      dialog.LoadFromFile(file);
    else
      dialog.SetText(QString());
    ExecModal(dialog);
  });
  item(FMenuDebug, "Find UUID...", "MenuItemFindUUID", {}, [this] {
    QString text;
    // Cancel leaves without a search or a message.
    if (!InputQuery(this, QStringLiteral("Found UUID"), QStringLiteral("UUID"), text)) return;
    TUUID uuid;
    ParseUUIDString(uuid, text.trimmed().toStdString());
    // A missing FMain or model is passed on as a null pool, which FindUUIDText answers with "Not
    // found", so the user gets a reply in that case too.
    TModel* model = FMain ? FMain->GetProject().GetModel() : nullptr;
    const std::string found = FindUUIDText(model ? model->GetBlockPool() : nullptr, uuid);
    Log(1, QString::fromStdString(found));
    Services::MessageBox().ShowMessageBox(QString::fromStdString(found), QStringLiteral("vela"), 0);
  });
  item(FMenuDebug, "OpenGL Test", "MenuItemOpenGLTest", {}, [] { PictureWindows::RunOpenGLTest(); });

  FMenuWindows = addMenu("&Windows", "MenuItemWindows");
  QMenu* blocks = submenu(FMenuWindows, "&Blocks", "MenuItemWindowBlocks");
  QMenu* reports = submenu(FMenuWindows, "&Reports", "MenuItemWindowReports");
  QMenu* openGL = submenu(FMenuWindows, "Open&GL", "MenuItemWindowOpenGL");
  // The three lists are refilled each time the menu is about to open, so they follow the windows
  // that exist at that moment and nothing has to update them when a window opens or closes.
  connect(FMenuWindows, &QMenu::aboutToShow, this, [this, blocks, reports, openGL] {
    TOpenGL::Get().FillWindowMenu(openGL);
    FBlockWindows->FillMenu(blocks);
    FReportWindows->FillMenu(reports);
  });
  FMenuWindows->addSeparator();
  QMenu* theme = submenu(FMenuWindows, "Theme", "MenuItemTheme");
  item(theme, "Bright", "MenuItemThemeBright", {}, [this] { SetTheme(false); });
  item(theme, "Dark", "MenuItemThemeDark", {}, [this] { SetTheme(true); });

  // Stays empty here; FillWikiMenu adds the entries from the wiki folder.
  FMenuWiki = addMenu("Wi&ki", "MenuItemWiki");

  FMenuHelp = addMenu("&Help", "MenuItemHelp");
  // Help is the wiki about vela's windows and library blocks.
  item(FMenuHelp, "&Help...", "MenuItemHelpWiki", QKeySequence(Qt::Key_F1),
       [this] {
         // In front also when F1 was pressed in another of the program's windows.
         TDialogWiki* help = ShowWikiPage(this, WikiFolder(QStringLiteral("vela")));
         help->raise();
         help->activateWindow();
       });
  item(FMenuHelp, "&About...", "MenuItemAbout", {}, [this] {
    TDialogAbout dialog(this, windowTitle());
    ExecModal(dialog);
  });
  item(FMenuHelp, "&Licence...", "MenuItemLicence", {}, [this] {
    // Without a licence object there is nothing to show, and the command does nothing.
    if (!FLicence) return;
    TDialogLicence dialog(this, 0, *FLicence);
    ExecModal(dialog);
  });
  item(FMenuHelp, "Set user &level...", "MenuItemSetUserLevel", {}, [this] {
    // ApplicationEventsIdle opens the same dialog by itself while the level is 0. Both places test
    // and set this flag, so an idle pass that runs while the dialog is up cannot open a second
    // one.
    if (!FLicence || FUserLevelDialogOpen) return;
    FUserLevelDialogOpen = true;
    try {
      ShowUserLevelDialog(
          this, *FLicence, [this](int level) { ApplyUserLevel(level); }, [this](int) { ApplyStoredUserLevel(); });
    } catch (...) {
      // The flag must fall on this path too, or neither this item nor the idle handler would open
      // the dialog again. The rethrown exception then reaches the handler in item, which shows it.
      FUserLevelDialogOpen = false;
      throw;
    }
    FUserLevelDialogOpen = false;
  });
  FMenuHelp->addSeparator();
  int link = 0;
  for (const char* address : Links) {
    // Counts before use, so the names start at MenuItemLink1.
    const std::string name = "MenuItemLink" + std::to_string(++link);
    QAction* action = item(FMenuHelp, address, name.c_str(), {}, [] {});
    // The link command needs its own action, which exists only once item has returned. The empty
    // command given to item is therefore disconnected and replaced by one that reads the action's
    // caption.
    disconnect(action, &QAction::triggered, this, nullptr);
    connect(action, &QAction::triggered, this, [this, action] { MenuItemLinkClick(action->text()); });
  }
}

// The caption of a link item is itself the address, so a new entry in Links needs no further code.
void TFormMain::MenuItemLinkClick(const QString& caption) {
  const QString address = StripAmpersands(caption);
  OpenUrl(QUrl(address), address);
}

void TFormMain::MenuItemSettingsClick() {
  TDialogSettings dialog(this);
  ExecModal(dialog);
}

// Adds an item for each folder of the wiki, sorted by name. It appends without clearing, so a
// second call would list the folders twice.
void TFormMain::FillWikiMenu() {
  // While the menu is hidden, the wiki folder is not read and the menu stays empty. Its visibility
  // must therefore be settled before this call.
  if (!FMenuWiki->menuAction()->isVisible()) return;
  const QDir wiki(GetResourcesPath() + QStringLiteral("/Wiki"));
  // If the folder does not exist, the list is empty and no item is added.
  for (const QString& name : wiki.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    // QDir already leaves out hidden folders, but a leading dot makes a folder hidden only on
    // Unix-like systems; this check gives the same list on Windows.
    if (name.startsWith(QLatin1Char('.'))) continue;
    QAction* action = FMenuWiki->addAction(QFileInfo(name).completeBaseName());
    action->setObjectName(QStringLiteral("MenuItemWiki_") + action->text());
    connect(action, &QAction::triggered, this, [this, action] { ShowWikiPage(this, WikiFolder(StripAmpersands(action->text()))); });
  }
}

// Sets each listed item in both directions, so it can be called again after any change of level,
// up or down. At level 2 the rows with 1 are shown and those with 2 or 8 are hidden. Items outside
// the table are not touched, which leaves the reopen item's enabled state to the idle handler.
void TFormMain::ApplyMenuUserLevel(int level) {
  for (const TLevelRule& rule : MenuLevelRules) {
    QAction* action = MenuAction(QString::fromUtf8(rule.Name));
    if (!action) continue;
    action->setVisible(level > rule.Above);
    // Disabled as well as hidden, so that a shortcut such as F11 does not start a command that the
    // level withholds.
    action->setEnabled(level > rule.Above);
  }
}

// Switches the style first, then the palette, then the program's own theme. The palette starts
// from the style's standard one each time, so the bright theme needs no colours of its own and
// nothing of the dark one is left after switching back.
void TFormMain::SetTheme(bool dark) {
  // QApplication takes ownership of the new style. If none could be made, the current style stays
  // and only the colours change.
  if (QStyle* style = NewLazyIconStyle(QStringLiteral("Fusion"))) QApplication::setStyle(style);
  QPalette palette = QApplication::style()->standardPalette();
  if (dark) {
    // Three tones carry the dark theme: window for surfaces, buttons and alternate rows, the
    // darker base for input fields and tool tips, and one light text colour on all of them. A
    // change to one tone has to keep the text readable on each surface that uses it.
    const QColor window(0x3b, 0x45, 0x4f), base(0x2f, 0x37, 0x40), text(0xe6, 0xe6, 0xe6);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(0x5a, 0x8d, 0xc8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
  }
  QApplication::setPalette(palette);
  TTheme::Apply(this);
}
