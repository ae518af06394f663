// The main window's menu bar: every item with its caption and shortcut, the user-level
// rule, the items that open built dialogs, the ones that say they are not available, the
// UUID and link commands, the user level changed from the Help menu, and the menu manager.
#include "Shell/FormMain.h"
#include "Targets/StatusCodeServer.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Tools/FrameWiki.h"
#include "Dialogs/DialogAbout.h"
#include "Dialogs/DialogLicence.h"
#include "Dialogs/DialogLuaConsole.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogUserLevel.h"
#include "Hardware/CANMonitor.h"
#include "Hardware/DialogCANMonitor.h"
#include "Hardware/DialogTinkerForge.h"
#include "Hardware/FrameCANMonitor.h"
#include "Frames/FrameConsole.h"
#include "Frames/FrameQuickStart.h"
#include "Shell/MainModel.h"
#include "Shell/MenuManager.h"
#include "Base/ModalAnswerer.h"
#include "Targets/IPPool.h"
#include "Targets/Syslog51514.h"
#include "Targets/UdpReceiver.h"
#include "TestProgram.h"
#include "common/TestSupport.h"
#include "common/WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QTest>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUdpSocket>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include <functional>
#include <memory>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A model that records what was opened.
class TOpeningModel : public TNoMainModel {
public:
  bool OpenProject(const QString& folder) override {
    Opened << folder;
    Directory = folder;
    return true;
  }
  QString ProjectDirectory() override { return Directory; }
  bool IsProjectModified() override { return Modified; }
  void SetProjectModified(bool modified) override { Modified = modified; }
  bool Modified = false;
  QStringList Opened;
  QString Directory;
};

class FormMainMenuTest : public TTestProgramSuite {
protected:
  void SetUp() override {
    Settings().EraseSection("Licence");
    Settings().WriteInteger("Licence", "Level", 4);
    FAnswerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
      Dialogs << dialog.metaObject()->className();
      Titles << dialog.windowTitle();
      if (Answer) return Answer(dialog);
      dialog.reject();
      return true;
    });
  }
  void TearDown() override { Window.reset(); }

  static TIniFile& Settings() { return Usul->SettingsFile(); }

  TFormMain& Create(const QStringList& arguments = {}) {
    Window = std::make_unique<TFormMain>(TCommandLine::Parse(arguments, QDir::currentPath()), &Model);
    Window->SetTerminator([](int) {});
    Window->SetUrlOpener([this](const QUrl& url) {
      Opened << url;
      return OpenResult;
    });
    Window->FormCreate();
    Window->FinishStart();
    return *Window;
  }
  QString Console() const {
    QStringList lines;
    for (int i = 0; i < Window->Console()->LineCount(); ++i) lines << Window->Console()->LineText(i);
    return lines.join('\n');
  }
  QAction* Item(const char* name) const { return Window->MenuAction(QString::fromUtf8(name)); }

  TOpeningModel Model;
  std::unique_ptr<TScopedModalAnswerer> FAnswerer;
  std::function<bool(QDialog&)> Answer;
  QStringList Dialogs, Titles;
  QList<QUrl> Opened;
  bool OpenResult = true;
  std::unique_ptr<TFormMain> Window;
};

struct TItem {
  const char* Name;
  const char* Caption;
  const char* Keys;
  int Above;  // shown and enabled when the user level is above it
};

const TItem Items[] = {
    {"MenuItemVela", "&vela", "", -1},
    {"MenuItemSettings", "&Settings...", "", -1},
    {"MenuItemExit", "E&xit", "Ctrl+Q", -1},
    {"MenuItemTools", "&Tools", "", -1},
    {"MenuItemFindGlobal", "&Find global...", "Alt+F3", -1},
    {"MenuItemListBrowser", "List &browser...", "F6", 1},
    {"MenuItemMatrixEditor", "&Matrix editor...", "Alt+F6", 8},
    {"MenuItemGenericBlockEditor", "&Generic block editor...", "F11", 2},
    {"MenuItemTabbedGUI", "Tabbed &GUI...", "F12", 2},
    {"MenuItemUniCode", "&Unicode...", "", 2},
    {"MenuItemCreateUUID", "Create UUI&D...", "", 2},
    {"MenuItemImageConverter", "Image converter...", "Alt+F10", 8},
    {"MenuItemMapTool", "Map tool...", "", 8},
    {"MenuItemMiniDraw", "Mini draw...", "Alt+F11", 2},
    {"MenuItemWMFtoLua", "WMF to Lua...", "", 8},
    {"MenuItemCodeSnippets", "Code &snippets", "", 2},
    {"MenuItemDefaultAvatarWizard", "Default avatar wizard...", "", -1},
    {"MenuItemGUIWizard", "GUI wizard...", "", -1},
    {"MenuItemPatternWizard", "Pattern wizard...", "", -1},
    {"MenuItemMiniHTMLWizard", "Mini HTML wizard...", "", -1},
    {"MenuItemInstallLibrary", "Install library...", "", -1},
    {"MenuItemIPPool", "IP Pool...", "Ctrl+I", 1},
    {"MenuItemCANMonitor", "&CAN Monitor...", "", -1},
    {"MenuItemCANMonitor0", "DIVEza 0\tStrg+C", "", -1},
    {"MenuItemCANMonitor9", "DIVEza 9", "", -1},
    {"MenuItemTinkerForge", "&TinkerForge...", "Ctrl+T", 1},
    {"MenuItemAndroidTargetManager", "&Android target manager...", "Ctrl+A", 8},
    {"MenuItemSyslog51514", "&Syslog on port 51514...", "", 1},
    {"MenuItemTracer13542", "&Tracer on port 13542...", "", 1},
    {"MenuItemStatusCodeView", "Status &code view on port 13536...", "", 1},
    {"MenuItemReopenLastLuaConsole", "Reopen last Lua console...", "", -1},
    {"MenuItemDebug", "&Debug", "", 8},
    {"MenuItemOpen", "&Open", "", -1},
    {"MenuItemOpenRoot", "Application &root...", "", -1},
    {"MenuItemOpenApplicationaData", "Application &data...", "", -1},
    {"MenuItemOpenDocuments", "Documents....", "", -1},
    {"MenuItemOpenIniFile", "&Ini file...", "", -1},
    {"MenuItemOpenVelaLua", "VELA.lua...", "", -1},
    {"MenuItemFindUUID", "Find UUID...", "", -1},
    {"MenuItemOpenGLTest", "OpenGL Test", "", -1},
    {"MenuItemWindows", "&Windows", "", -1},
    {"MenuItemWindowBlocks", "&Blocks", "", -1},
    {"MenuItemWindowReports", "&Reports", "", -1},
    {"MenuItemWindowOpenGL", "Open&GL", "", -1},
    {"MenuItemTheme", "Theme", "", -1},
    {"MenuItemThemeBright", "Bright", "", -1},
    {"MenuItemThemeDark", "Dark", "", -1},
    {"MenuItemWiki", "Wi&ki", "", -1},
    {"MenuItemHelp", "&Help", "", -1},
    {"MenuItemAbout", "&About...", "", -1},
    {"MenuItemLicence", "&Licence...", "", -1},
    {"MenuItemSetUserLevel", "Set user &level...", "", -1},
    {"MenuItemLink1", "https://www.lua.org", "", -1},
    {"MenuItemLink2", "https://www.lua.org/manual/5.3/", "", -1},
};

TEST_F(FormMainMenuTest, EveryItemHasItsCaptionAndShortcutAndFollowsTheUserLevel) {
  TFormMain& window = Create();
  for (int level : {1, 2, 3, 4, 9}) {
    window.ApplyUserLevel(level);
    for (const TItem& item : Items) {
      SCOPED_TRACE(std::string(item.Name) + " at level " + std::to_string(level));
      QAction* action = Item(item.Name);
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->text(), QString::fromUtf8(item.Caption));
      EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QString::fromUtf8(item.Keys));
      if (item.Above >= 0) {
        EXPECT_EQ(action->isVisible(), level > item.Above);
        EXPECT_EQ(action->isEnabled(), level > item.Above);
      }
    }
  }
  // Nothing has been opened to reopen.
  EXPECT_FALSE(Item("MenuItemReopenLastLuaConsole")->isEnabled());
  // The menus in their order; the button bar's labelled panels follow the program menu
  // from the first tick on.
  const auto shownMenus = [&] {
    QStringList menus;
    for (QAction* action : window.menuBar()->actions())
      if (action->isVisible()) menus << action->text();
    return menus;
  };
  window.ApplyUserLevel(4);
  EXPECT_EQ(shownMenus(), (QStringList{"&vela", "&Tools", "&Windows", "Wi&ki", "&Help"}));
  window.TimerTimer();
  EXPECT_EQ(shownMenus(), (QStringList{"&vela", "Project", "Global Block", "Simulation", "Local", "&Tools", "&Windows",
                                       "Wi&ki", "&Help"}));
}

TEST_F(FormMainMenuTest, ItemsWithABuiltDialogOpenIt) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  struct TCase {
    const char* Item;
    const char* Dialog;
  };
  const TCase cases[] = {
      {"MenuItemSettings", "TDialogSettings"},
      {"MenuItemAbout", "TDialogAbout"},
      {"MenuItemLicence", "TDialogLicence"},
      {"MenuItemSetUserLevel", "TDialogUserLevel"},
      {"MenuItemListBrowser", "TDialogLuaThreadPoolListBrowser"},
      {"MenuItemOpenIniFile", "TDialogMemoEdit"},
      {"MenuItemOpenVelaLua", "TDialogMemoEdit"},
      {"MenuItemCreateUUID", "QInputDialog"},
      {"MenuItemFindUUID", "QInputDialog"},
      {"MenuItemGenericBlockEditor", "TDialogGenericBlockEditor"},
      {"MenuItemGUIWizard", "TDialogGUIWizard"},
      {"MenuItemFindGlobal", "TDialogFindGlobal"},
      {"MenuItemUniCode", "TDialogUniCode"},
      {"MenuItemMiniDraw", "TDialogMiniDraw"},
      {"MenuItemDefaultAvatarWizard", "TDialogDefaultAvatarWizard"},
      {"MenuItemPatternWizard", "TDialogPatternWizard"},
      {"MenuItemMiniHTMLWizard", "TDialogMiniHTMLWizard"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Item);
    Dialogs.clear();
    Item(c.Item)->trigger();
    EXPECT_EQ(Dialogs, QStringList{QString::fromUtf8(c.Dialog)});
  }
  // The matrix editor is an enterprise item above the levels a user can choose.
  Dialogs.clear();
  Item("MenuItemMatrixEditor")->setEnabled(true);
  Item("MenuItemMatrixEditor")->trigger();
  EXPECT_EQ(Dialogs, QStringList{"TDialogMatrix"});
}

TEST_F(FormMainMenuTest, WikiItemsAndHelpOpenWikiWindowsWithoutBlocking) {
  QDir().mkpath(GetResourcesPath() + "/Wiki/Notes");
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  QAction* notes = Item("MenuItemWiki_Notes");
  ASSERT_NE(notes, nullptr);
  notes->trigger();
  Item("MenuItemHelpWiki")->trigger();
  const QList<TDialogWiki*> wikis = window.findChildren<TDialogWiki*>();
  ASSERT_EQ(wikis.size(), 2);
  EXPECT_TRUE(wikis[0]->Frame()->Folder().endsWith("/Wiki/Notes"));
  EXPECT_TRUE(wikis[1]->Frame()->Folder().endsWith("/Wiki/vela"));
  EXPECT_TRUE(wikis[0]->isVisible());
  EXPECT_TRUE(Dialogs.isEmpty());
  for (TDialogWiki* wiki : wikis) wiki->close();
}

TEST_F(FormMainMenuTest, TheAboutBoxShowsTheCaptionTheLicenceAndTheLibraries) {
  TFormMain& window = Create();
  QString text;
  Answer = [&](QDialog& dialog) {
    if (auto* about = qobject_cast<TDialogAbout*>(&dialog)) text = about->Label()->text();
    dialog.reject();
    return true;
  };
  Item("MenuItemAbout")->trigger();
  EXPECT_TRUE(text.contains(window.windowTitle().toHtmlEscaped()));
  EXPECT_FALSE(text.contains("VERSION"));
  EXPECT_TRUE(text.contains("GPL-3.0-or-later"));
  EXPECT_TRUE(text.contains("Lua 5.3"));
  EXPECT_TRUE(text.contains("Qt "));
}

TEST_F(FormMainMenuTest, TheTinkerForgeItemShowsTheScannerInViewMode) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  QString title;
  bool okShown = true;
  Answer = [&](QDialog& dialog) {
    title = dialog.windowTitle();
    okShown = !static_cast<TDialogTinkerForge&>(dialog).OkButton()->isHidden();
    dialog.reject();
    return true;
  };
  Item("MenuItemTinkerForge")->trigger();
  EXPECT_EQ(title, "Tinker Forge");
  EXPECT_FALSE(okShown);
}

TEST_F(FormMainMenuTest, TheBoardItemsOpenACANMonitorOnTheBoardsPort) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  Item("MenuItemCANMonitor3")->trigger();
  TDialogCANMonitor* monitor = window.findChild<TDialogCANMonitor*>();
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->isVisible());
  EXPECT_EQ(monitor->Board(), 3);
  EXPECT_EQ(monitor->Frame()->Monitor().DefaultPort(), 51164);
  monitor->close();
}

TEST_F(FormMainMenuTest, TheAndroidTargetManagerItemOpensTheManager) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  Item("MenuItemAndroidTargetManager")->trigger();
  EXPECT_TRUE(Titles.contains("Android Target Manager")) << Titles.join(", ").toStdString();
}

TEST_F(FormMainMenuTest, InstallLibraryOpensTheInstallerWaitingForADroppedArchive) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  QString name;
  bool drops = false;
  Answer = [&](QDialog& box) {
    name = box.objectName();
    drops = box.acceptDrops();
    box.accept();
    return true;
  };
  Item("MenuItemInstallLibrary")->trigger();
  EXPECT_EQ(name, "DialogLibraryInstall");
  EXPECT_TRUE(drops);
}

TEST_F(FormMainMenuTest, StatusCodeViewSwitchesTheListenerOnAndRemembersTheTick) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  auto servers = std::make_unique<TMainServers>();
  servers->StatusCodeAddress = QStringLiteral("127.0.0.1");
  servers->StatusCodePort = 0;  // any free port
  TMainServers* started = servers.get();
  window.SetServers(std::move(servers));
  Settings().WriteInteger("Persistent", "StatusCodeActive", 0);
  Item("MenuItemStatusCodeView")->trigger();
  EXPECT_TRUE(started->StatusCodesActive());
  EXPECT_EQ(Settings().ReadInteger("Persistent", "StatusCodeActive", 0), 1);
  EXPECT_EQ(ProgramStatusCodeServer(), &started->StatusCodes());
  Item("MenuItemStatusCodeView")->trigger();  // never switched off here
  EXPECT_TRUE(started->StatusCodesActive());
  EXPECT_TRUE(Item("MenuItemStatusCodeView")->isChecked());
  // What is stored is what runs, so that the next start listens again.
  EXPECT_EQ(Settings().ReadInteger("Persistent", "StatusCodeActive", 0), 1);
  Settings().WriteInteger("Persistent", "StatusCodeActive", 0);
}

// A free UDP port on loopback, for a receiver that the test then probes.
quint16 FreePort() {
  QUdpSocket socket;
  return socket.bind(QHostAddress::LocalHost, 0) ? socket.localPort() : 0;
}

// Whether something listens on the loopback port: the test cannot bind it then.
bool Listening(quint16 port) {
  QUdpSocket probe;
  return !probe.bind(QHostAddress::LocalHost, port);
}

// Looking at the peers never switches the receiver off, neither now nor for the next
// start: the peers are the item's submenu, with their shortcuts.
TEST_F(FormMainMenuTest, ThePeersOfTheStatusCodeItemAreItsSubmenuAndLeaveTheReceiverOn) {
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  Settings().WriteString("Persistent", "StatusCodeAddress", "127.0.0.1");
  Settings().WriteInteger("Persistent", "StatusCodePort", port);
  Settings().WriteInteger("Persistent", "StatusCodeActive", 0);
  TFormMain& window = Create();
  window.ApplyUserLevel(4);
  window.TimerTimer();
  QAction* item = Item("MenuItemStatusCodeView");
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(Listening(port));
  EXPECT_EQ(item->menu(), nullptr);

  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(Listening(port));
  EXPECT_EQ(Settings().ReadInteger("Persistent", "StatusCodeActive", 0), 1);
  // A peer reports: the item gets it as a submenu entry.
  QUdpSocket peer;
  peer.writeDatagram(QByteArray("0=1,1=7"), QHostAddress::LocalHost, port);
  for (int i = 0; i < 500 && !item->menu(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    window.TimerTimer();
  }
  ASSERT_NE(item->menu(), nullptr);
  ASSERT_EQ(item->menu()->actions().size(), 1);
  QAction* entry = item->menu()->actions().first();
  EXPECT_EQ(entry->text(), "127.0.0.1");
  EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+1")));
  EXPECT_TRUE(window.actions().contains(entry));
  // Opening the submenu and the ticks after it change nothing.
  emit item->menu()->aboutToShow();
  for (int i = 0; i < 3; ++i) window.TimerTimer();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(Listening(port));
  EXPECT_EQ(Settings().ReadInteger("Persistent", "StatusCodeActive", 0), 1);
  // The entry opens the peer's window.
  entry->trigger();
  QWidget* peerWindow = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == "Status code(s) for 127.0.0.1") peerWindow = widget;
  ASSERT_NE(peerWindow, nullptr);
  peerWindow->close();
  // Ctrl+Alt+1 in the main window opens it again, with the menu closed.
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
  peerWindow = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == "Status code(s) for 127.0.0.1" && widget->isVisible()) peerWindow = widget;
  ASSERT_NE(peerWindow, nullptr) << "Ctrl+Alt+1 opens the first peer's window";
  peerWindow->close();

  // The next start listens again without a click.
  Window.reset();
  EXPECT_FALSE(Listening(port));
  TFormMain& second = Create();
  EXPECT_TRUE(Listening(port));
  EXPECT_TRUE(Item("MenuItemStatusCodeView")->isChecked());
  second.TimerTimer();
  EXPECT_TRUE(Item("MenuItemStatusCodeView")->isChecked());
  Window.reset();
  Settings().WriteInteger("Persistent", "StatusCodeActive", 0);
  Settings().DeleteKey("Persistent", "StatusCodePort");
  Settings().DeleteKey("Persistent", "StatusCodeAddress");
}

// The status-code port of the settings, held by another socket, is named with its
// holder at start and at a click; what is stored then is that nothing listens.
TEST_F(FormMainMenuTest, AMovedAndHeldStatusCodePortIsReportedWithItsHolder) {
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  Settings().WriteString("Persistent", "StatusCodeAddress", "127.0.0.1");
  Settings().WriteInteger("Persistent", "StatusCodePort", holder.localPort());
  Settings().WriteInteger("Persistent", "StatusCodeActive", 1);
  Create();
  const QString line = QStringLiteral("Can't open status code port (%1). Port in use? Maybee ").arg(holder.localPort()) +
                       QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  // The holder is looked for beside the window, which goes on meanwhile.
  EXPECT_TRUE(WaitFor([&] { return Console().contains(line); })) << Console().toStdString();
  EXPECT_FALSE(Item("MenuItemStatusCodeView")->isChecked());
  Window->Console()->Clear();
  Item("MenuItemStatusCodeView")->trigger();
  EXPECT_TRUE(WaitFor([&] { return Console().contains(line); })) << Console().toStdString();
  EXPECT_FALSE(Item("MenuItemStatusCodeView")->isChecked());
  EXPECT_EQ(Settings().ReadInteger("Persistent", "StatusCodeActive", 1), 0);
  Window.reset();
  Settings().DeleteKey("Persistent", "StatusCodePort");
  Settings().DeleteKey("Persistent", "StatusCodeAddress");
}

// A syslog datagram from a sender bound to the given loopback address (any of
// 127.0.0.0/8 is this computer's), so that each sender is a new peer.
void SendSyslog(const char* from, quint16 port, const QByteArray& text) {
  QUdpSocket sender;
  ASSERT_TRUE(sender.bind(QHostAddress(QString::fromLatin1(from)), 0)) << from;
  ASSERT_EQ(sender.writeDatagram(text, QHostAddress::LocalHost, port), text.size());
}

// Whether the address is in the IP pool under the syslog group.
bool PooledBySyslog(const char* address) {
  for (const TIPPool::TEntry& entry : TIPPool::Instance().Entries(QString::fromLatin1(address)))
    if (entry.Address == QLatin1String(address) && entry.Groups.contains(QStringLiteral("SysLog.51514"))) return true;
  return false;
}

// The receiver listens from the start whatever the item says, and every sender reaches
// the IP pool; the item switches only whether the lines go to the console: a click
// ticks or unticks it, stores the state it made, marks the open project modified and
// leaves the receiver and its port alone. The next start does what the tick showed.
TEST_F(FormMainMenuTest, TheSyslogItemSwitchesTheConsoleOutputWhileEverySenderReachesThePool) {
  TSyslog51514::Release();
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  Settings().WriteInteger("Persistent", "Syslog51514Port", port);
  Settings().DeleteKey("Persistent", "Syslog51514Active");  // as after a fresh install
  TFormMain& window = Create();
  window.ApplyUserLevel(4);
  window.TimerTimer();
  QAction* item = Item("MenuItemSyslog51514");
  EXPECT_FALSE(item->isChecked());
  ASSERT_TRUE(TSyslog51514::Exists());
  TSyslog51514* receiver = TSyslog51514::Instance();
  EXPECT_EQ(receiver->Port(), port);
  EXPECT_TRUE(Listening(port));
  EXPECT_FALSE(Console().contains("Can't open sys log port")) << Console().toStdString();
  // The hint says both: always listening for the pool, the tick for the console.
  EXPECT_TRUE(item->toolTip().contains("IP pool")) << item->toolTip().toStdString();
  EXPECT_TRUE(item->toolTip().contains("console")) << item->toolTip().toStdString();

  // Unticked: the pool takes the sender, the console stays quiet.
  SendSyslog("127.0.0.21", port, "<14>unticked: first");
  EXPECT_TRUE(WaitFor([] { return PooledBySyslog("127.0.0.21"); }));

  Model.Directory = QStringLiteral("/w/Open");  // a project is open
  Model.Modified = false;
  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_EQ(Settings().ReadInteger("Persistent", "Syslog51514Active", 0), 1);
  EXPECT_TRUE(Model.Modified);
  EXPECT_EQ(TSyslog51514::Instance(), receiver) << "the click leaves the receiver as it is";
  EXPECT_TRUE(Listening(port));
  SendSyslog("127.0.0.22", port, "<11>ticked: second");
  EXPECT_TRUE(WaitFor([&] { return Console().contains("--Syslog 127.0.0.22 <11>ticked: second"); }))
      << Console().toStdString();
  EXPECT_TRUE(PooledBySyslog("127.0.0.22"));
  // The first datagram was handled before the second: it never reached the console.
  EXPECT_FALSE(Console().contains("127.0.0.21")) << Console().toStdString();
  window.TimerTimer();
  EXPECT_TRUE(item->isChecked());

  Model.Modified = false;
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(Settings().ReadInteger("Persistent", "Syslog51514Active", 1), 0);
  EXPECT_TRUE(Model.Modified);
  EXPECT_EQ(TSyslog51514::Instance(), receiver);
  EXPECT_TRUE(Listening(port));
  SendSyslog("127.0.0.23", port, "<14>unticked again");
  EXPECT_TRUE(WaitFor([] { return PooledBySyslog("127.0.0.23"); }));
  window.TimerTimer();
  EXPECT_FALSE(item->isChecked());
  EXPECT_TRUE(Listening(port));

  // Ticked when the program ends: the next start listens and writes the lines.
  item->trigger();
  ASSERT_EQ(Settings().ReadInteger("Persistent", "Syslog51514Active", 0), 1);
  Window.reset();
  TSyslog51514::Release();  // the program ends
  Create();
  EXPECT_TRUE(Item("MenuItemSyslog51514")->isChecked());
  EXPECT_TRUE(Listening(port));
  SendSyslog("127.0.0.24", port, "<14>next start");
  EXPECT_TRUE(WaitFor([&] { return Console().contains("--Syslog 127.0.0.24 <14>next start"); }))
      << Console().toStdString();
  EXPECT_FALSE(Console().contains("127.0.0.23")) << "the unticked line came before the new start";
  EXPECT_TRUE(PooledBySyslog("127.0.0.24"));

  // Unticked when the program ends: the next start listens all the same, unticked.
  Item("MenuItemSyslog51514")->trigger();
  Window.reset();
  TSyslog51514::Release();
  Create();
  EXPECT_FALSE(Item("MenuItemSyslog51514")->isChecked());
  EXPECT_TRUE(Listening(port));
  SendSyslog("127.0.0.25", port, "<14>pool only");
  EXPECT_TRUE(WaitFor([] { return PooledBySyslog("127.0.0.25"); }));
  EXPECT_FALSE(Console().contains("127.0.0.25"));

  // The pool is what the IP pool item shows.
  Item("MenuItemIPPool")->trigger();
  EXPECT_TRUE(Dialogs.contains("TDialogIPPool"));
  EXPECT_TRUE(Titles.contains("IP Pool"));

  Window.reset();
  TSyslog51514::Release();
  Settings().WriteInteger("Persistent", "Syslog51514Port", 0);
  Settings().DeleteKey("Persistent", "Syslog51514Active");
}

// A port that another program holds: the receiver is tried again at every tick and
// listens once the port is free. The port-in-use line with the holder is told at the
// start and on a click that ticks the item, while the console output is on (a start
// with it off says nothing); the tick stays what the user chose.
TEST_F(FormMainMenuTest, AHeldSyslogPortIsToldWithItsHolderAndTakenOnceFree) {
  const QString holderName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  for (const int active : {1, 0}) {
    SCOPED_TRACE(active);
    TSyslog51514::Release();
    auto holder = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(holder->bind(QHostAddress::LocalHost, 0));
    const quint16 port = holder->localPort();
    const QString line = QStringLiteral("Can't open sys log port (%1). Port in use? Maybee ").arg(port) + holderName;
    Settings().WriteInteger("Persistent", "Syslog51514Port", port);
    Settings().WriteInteger("Persistent", "Syslog51514Active", active);
    TFormMain& window = Create();
    window.ApplyUserLevel(4);
    // The holder is looked for beside the window; a start with the output off looks for none.
    if (active == 1) {
      EXPECT_TRUE(WaitFor([&] { return Console().contains(line); })) << Console().toStdString();
    } else {
      EXPECT_FALSE(Console().contains("Can't open sys log port")) << Console().toStdString();
    }
    EXPECT_FALSE(TSyslog51514::Exists());
    window.TimerTimer();
    EXPECT_FALSE(TSyslog51514::Exists());
    EXPECT_EQ(Item("MenuItemSyslog51514")->isChecked(), active == 1);
    if (active == 0) {
      // Ticked while the port is held: the user is told why no line comes.
      Item("MenuItemSyslog51514")->trigger();
      EXPECT_TRUE(WaitFor([&] { return Console().contains(line); })) << Console().toStdString();
      EXPECT_TRUE(Item("MenuItemSyslog51514")->isChecked());
      EXPECT_EQ(Settings().ReadInteger("Persistent", "Syslog51514Active", 0), 1);
      Item("MenuItemSyslog51514")->trigger();
      EXPECT_EQ(Settings().ReadInteger("Persistent", "Syslog51514Active", 1), 0);
    }
    holder.reset();
    window.TimerTimer();
    ASSERT_TRUE(TSyslog51514::Exists());
    EXPECT_TRUE(Listening(port));
    const char* sender = active ? "127.0.0.31" : "127.0.0.32";
    SendSyslog(sender, port, "<14>the port is free");
    EXPECT_TRUE(WaitFor([&] { return PooledBySyslog(sender); }));
    if (active) {
      EXPECT_TRUE(WaitFor([&] { return Console().contains("--Syslog 127.0.0.31 <14>the port is free"); }));
    }
    Window.reset();
  }
  TSyslog51514::Release();
  Settings().WriteInteger("Persistent", "Syslog51514Port", 0);
  Settings().DeleteKey("Persistent", "Syslog51514Active");
}

// A flood that the receiver cannot keep up with is told in the console.
// The datagrams the system has dropped at UDP sockets bound to the port, as it shows
// them in /proc/net/udp (local address "HEXIP:HEXPORT", the drop count last).
std::uint64_t SystemDrops(quint16 port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  std::uint64_t drops = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (field.size() < 13) continue;
    const std::size_t colon = field[1].find(':');
    if (colon == std::string::npos || std::stoul(field[1].substr(colon + 1), nullptr, 16) != port) continue;
    drops += std::stoull(field.back());
  }
  return drops;
}

TEST_F(FormMainMenuTest, DroppedSyslogDatagramsAreToldInTheConsole) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  ASSERT_TRUE(TSyslog51514::Exists());
  Item("MenuItemSyslog51514")->trigger();
  ASSERT_TRUE(Item("MenuItemSyslog51514")->isChecked());
  const quint16 port = TSyslog51514::Instance()->Port();
  const TUdpReceiver& receiver = TSyslog51514::Instance()->Receiver();
  ASSERT_GT(receiver.GrantedBuffer(), 0);
  // The receiver is held busy (the event loop does not run) while datagrams come until
  // its socket's buffer is full and the system drops some. A datagram takes far more
  // than 64 bytes of the buffer's accounting, so the bound is never what ends the loop.
  const std::uint64_t before = SystemDrops(port);
  const std::uint64_t bound = std::uint64_t(receiver.GrantedBuffer()) / 64 + 10000;
  QUdpSocket sender;
  std::uint64_t sent = 0;
  while (SystemDrops(port) == before && sent < bound)
    for (int i = 0; i < 256; ++i)
      if (sender.writeDatagram(QByteArray("<14>flood"), QHostAddress::LocalHost, port) > 0) ++sent;
  const std::uint64_t dropped = SystemDrops(port) - before;
  ASSERT_GT(dropped, 0u) << sent << " datagrams sent, none dropped";
  // Let go, the receiver reads what the buffer kept and counts what the system dropped.
  EXPECT_TRUE(WaitFor([&] { return TSyslog51514::Instance()->Dropped() >= dropped; }, 120000))
      << TSyslog51514::Instance()->Dropped() << " of " << dropped << " drops counted";
  RecordProperty("dropped", std::to_string(TSyslog51514::Instance()->Dropped()));
  // The console tells it (once in five seconds at most: an earlier report may hold it).
  const auto told = [&] {
    TFrameConsole* console = window.Console();
    for (int i = console->LineCount() - 1; i >= 0; --i)
      if (console->LineText(i).contains("datagrams dropped, the receiver could not keep up")) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(told, 60000));
  Item("MenuItemSyslog51514")->trigger();
  EXPECT_FALSE(Item("MenuItemSyslog51514")->isChecked());
  EXPECT_TRUE(TSyslog51514::Exists());
  Settings().DeleteKey("Persistent", "Syslog51514Active");
}

// Brings the loopback interface of a network namespace of this process's own up (it
// starts down); false when that is refused.
bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

// A fresh install listens on UDP 51514 on every address, and a syslog datagram from a
// new sender reaches the IP pool while the item is unticked. Port 51514 is fixed, and a
// vela on this computer or a test beside this one may hold it: the case runs again in a
// user and network namespace of its own (util-linux's unshare), where only it can bind.
TEST_F(FormMainMenuTest, AFreshStartListensOnUdp51514AndThePoolTakesANewSender) {
  if (qEnvironmentVariableIsEmpty("VELA_TEST_OWN_NETWORK")) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELA_TEST_OWN_NETWORK"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(
        QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()),
        QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    child.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                            QStringLiteral("--net"), QCoreApplication::applicationFilePath(), filter});
    ASSERT_TRUE(child.waitForStarted(30000)) << "util-linux's unshare: " << child.errorString().toStdString();
    ASSERT_TRUE(child.waitForFinished(300000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return;
  }
  ASSERT_TRUE(LoopbackUp());
  TSyslog51514::Release();
  // The settings as a fresh install has them: no syslog keys at all.
  for (const char* key : {"Syslog51514Port", "Syslog51514Address", "Syslog51514Active"})
    Settings().DeleteKey("Persistent", key);
  Create();
  EXPECT_FALSE(Item("MenuItemSyslog51514")->isChecked());
  ASSERT_TRUE(TSyslog51514::Exists());
  EXPECT_TRUE(TSyslog51514::Instance()->IsActive());
  EXPECT_EQ(TSyslog51514::Instance()->Port(), 51514);
  QUdpSocket probe;
  EXPECT_FALSE(probe.bind(QHostAddress::AnyIPv4, 51514)) << "the program holds the port on every address";
  EXPECT_FALSE(PooledBySyslog("127.0.0.41"));
  SendSyslog("127.0.0.41", 51514, "<14>target: [{\"startup\":\"2026-12-16\"},{\"type\":\"Board\"}]");
  EXPECT_TRUE(WaitFor([] { return PooledBySyslog("127.0.0.41"); }));
  bool board = false;
  for (const TIPPool::TEntry& entry : TIPPool::Instance().Entries(QStringLiteral("127.0.0.41")))
    board |= entry.Groups.contains(QStringLiteral("Board"));
  EXPECT_TRUE(board) << "the announcement's type is a group of the sender";
  EXPECT_FALSE(Console().contains("--Syslog")) << Console().toStdString();
  Window.reset();
  TSyslog51514::Release();
}

TEST_F(FormMainMenuTest, AModelProcessOfARunFolderLeavesTheSyslogPortToTheWindow) {
  // A target on this computer runs its model in a vela of its own, which may outlive the
  // window that deployed it: it must not keep the next window from the port.
  TSyslog51514::Release();
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  Settings().WriteInteger("Persistent", "Syslog51514Port", port);
  Settings().WriteInteger("Persistent", "Syslog51514Active", 1);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  TFormMain& window = Create({QStringLiteral("-RunFolder"), folder.path()});
  window.TimerTimer();
  window.TimerTimer();
  EXPECT_FALSE(TSyslog51514::Exists());
  EXPECT_FALSE(Listening(port));
  Window.reset();
  Settings().WriteInteger("Persistent", "Syslog51514Port", 0);
  Settings().DeleteKey("Persistent", "Syslog51514Active");
}

TEST_F(FormMainMenuTest, CreateUuidPutsTheTextOnTheClipboardAndCancelLeavesItAlone) {
  Create();
  QApplication::clipboard()->setText("before");
  Answer = [](QDialog& dialog) {
    dialog.reject();
    return true;
  };
  Item("MenuItemCreateUUID")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  QString proposed;
  Answer = [&](QDialog& dialog) {
    auto* box = qobject_cast<QInputDialog*>(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Create UUID");
    EXPECT_EQ(box->labelText(), "UUID");
    proposed = box->textValue();
    dialog.accept();
    return true;
  };
  Item("MenuItemCreateUUID")->trigger();
  EXPECT_EQ(proposed.size(), 36);
  EXPECT_EQ(QApplication::clipboard()->text(), proposed);
}

TEST_F(FormMainMenuTest, FindUuidWithoutAProjectSaysNotFoundAndABadTextIsAnError) {
  TFormMain& window = Create();
  QString text;
  Answer = [&](QDialog& dialog) {
    if (auto* box = qobject_cast<QInputDialog*>(&dialog)) {
      EXPECT_EQ(dialog.windowTitle(), "Found UUID");
      box->setTextValue(text);
      dialog.accept();
    } else {
      dialog.reject();
    }
    return true;
  };
  text = "0b2c4e5f-1111-2222-3333-444455556666";
  Item("MenuItemFindUUID")->trigger();
  EXPECT_TRUE(Console().contains("Not found"));
  window.Console()->Clear();
  text = "no uuid";
  Item("MenuItemFindUUID")->trigger();
  EXPECT_FALSE(Console().contains("Not found"));
  EXPECT_FALSE(Console().isEmpty()) << "the UUID error is shown";
}

TEST_F(FormMainMenuTest, LinksOpenTheirAddressWithoutAmpersandsAndFailuresAreShown) {
  TFormMain& window = Create();
  window.MenuItemLinkClick("https://www.lua.org/&manual");
  ASSERT_EQ(Opened.size(), 1);
  EXPECT_EQ(Opened[0], QUrl("https://www.lua.org/manual"));
  OpenResult = false;
  Item("MenuItemLink1")->trigger();
  EXPECT_TRUE(Console().contains("Try to open 'https://www.lua.org'"));
  Item("MenuItemOpenRoot")->trigger();
  EXPECT_EQ(Opened.last(), QUrl::fromLocalFile(GetUsul().ProgramFolder()));
}

TEST_F(FormMainMenuTest, TheUserLevelChosenFromTheHelpMenuShowsAndHidesTheModelPage) {
  TFormMain& window = Create();
  QWidget* model = window.findChild<QWidget*>("TabSheetModel");
  ASSERT_NE(model, nullptr);
  const auto modelShown = [&] {
    return window.PageControlButtonBar()->isTabVisible(window.PageControlButtonBar()->indexOf(model));
  };
  ASSERT_TRUE(modelShown());
  bool shownWhileChoosing = true;
  Answer = [&](QDialog& dialog) {
    auto* levels = qobject_cast<TDialogUserLevel*>(&dialog);
    if (!levels) return false;
    levels->LevelButton(2)->click();
    shownWhileChoosing = modelShown();  // at once, while the dialog is open
    dialog.reject();
    return true;
  };
  Item("MenuItemSetUserLevel")->trigger();
  EXPECT_FALSE(shownWhileChoosing);
  EXPECT_FALSE(modelShown());
  EXPECT_EQ(Settings().ReadInteger("Licence", "Level", 0), 2);
  Answer = [&](QDialog& dialog) {
    qobject_cast<TDialogUserLevel*>(&dialog)->LevelButton(4)->click();
    dialog.reject();
    return true;
  };
  Item("MenuItemSetUserLevel")->trigger();
  EXPECT_TRUE(modelShown());
  EXPECT_EQ(Settings().ReadInteger("Licence", "Level", 0), 4);
}

TEST_F(FormMainMenuTest, ThemesSwitchThePaletteBackAndForth) {
  Create();
  Item("MenuItemThemeDark")->trigger();
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
  Item("MenuItemThemeBright")->trigger();
  EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
}

// ----------------------------------------------------------------------------
// Quick start page

TEST_F(FormMainMenuTest, TheQuickStartPageListsTheSamplesAndOpensOne) {
  const QString samples = GetUsul().SamplesPath();
  ASSERT_TRUE(QDir().mkpath(samples + "/FirstRun"));
  { QFile file(samples + "/FirstRun/Project.vela"); ASSERT_TRUE(file.open(QIODevice::WriteOnly)); }
  TFormMain& window = Create();
  ASSERT_NE(window.FrameQuickStart(), nullptr);
  EXPECT_EQ(window.QuickStartFolder(), samples);
  QTreeWidget* tree = window.FrameQuickStart()->TreeView();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(0), "FirstRun");
  tree->setCurrentItem(root->child(0));
  window.FrameQuickStart()->TreeViewDblClick();
  EXPECT_EQ(Model.Opened, QStringList{samples + "/FirstRun"});
  QDir(samples).removeRecursively();
}

// ----------------------------------------------------------------------------
// Menu manager

struct TBar {
  QMenuBar Bar;
  QTabWidget Pages;
  QPushButton* Start;
  QPushButton* Plain;
  TBar() {
    Bar.addMenu("&vela");
    Bar.addMenu("&Help");
    auto* page = new QWidget;
    auto* panel = new QWidget(page);
    panel->setProperty("statusBarText", "Simulation");
    Start = new QPushButton("Start", panel);
    Start->setToolTip("[Alt+F9] Stop simulation. Hold [SHIFT] to open list browser");
    Plain = new QPushButton("Plain", panel);
    Plain->setToolTip("No shortcut here");
    auto* excluded = new QPushButton("Hidden from menus", panel);
    excluded->setProperty("menuTag", -1);
    auto* unlabelled = new QWidget(page);  // like the Home page's GL/H2P panel
    new QPushButton("GL", unlabelled);
    Pages.addTab(page, "Simulation");
  }
};

TEST(MenuManagerTest, LabelledPanelsBecomeMenusWithTheirButtonsAndShortcuts) {
  TBar bar;
  int clicks = 0;
  QObject::connect(bar.Start, &QPushButton::clicked, [&] { ++clicks; });
  TMenuManager manager(&bar.Bar, &bar.Pages);
  ASSERT_EQ(manager.Menus().size(), 1);
  QMenu* menu = manager.Menus()[0];
  EXPECT_EQ(menu->title(), "Simulation");
  QStringList captions;
  for (QAction* a : menu->actions()) captions << a->text();
  EXPECT_EQ(captions, (QStringList{"Start", "Plain"}));
  EXPECT_EQ(bar.Bar.actions()[1], menu->menuAction()) << "inserted right after the first menu";
  EXPECT_EQ(manager.Item(bar.Start)->shortcut(), QKeySequence("Alt+F9"));
  EXPECT_TRUE(manager.Item(bar.Plain)->shortcut().isEmpty());
  manager.Item(bar.Start)->trigger();
  EXPECT_EQ(clicks, 1);
  manager.SetEnabled(bar.Start, false);
  EXPECT_FALSE(bar.Start->isEnabled());
  EXPECT_FALSE(manager.Item(bar.Start)->isEnabled());
  bar.Start->setEnabled(true);  // directly: the item stays as it was
  EXPECT_FALSE(manager.Item(bar.Start)->isEnabled());
}

TEST(MenuManagerTest, CompactAndTabbedGuiLayoutsKeepTheMenusOutOfTheBar) {
  TBar compact;
  TMenuManager none(&compact.Bar, nullptr);
  EXPECT_TRUE(none.Menus().isEmpty());
  EXPECT_EQ(compact.Bar.actions().size(), 2);
  TBar tabbed;
  TMenuManager built(&tabbed.Bar, &tabbed.Pages, false);
  EXPECT_EQ(built.Menus().size(), 1);
  EXPECT_EQ(tabbed.Bar.actions().size(), 2);
}

TEST(MenuManagerTest, MenusFollowTheirPagesAndPanelsAndItemsTheirButtons) {
  TBar bar;
  // A second page, hidden at first, whose panel's only button is excluded: no menu.
  auto* page = new QWidget;
  auto* panel = new QWidget(page);
  panel->setProperty("statusBarText", "Target");
  auto* upload = new QPushButton("Upload", panel);
  upload->setObjectName("ButtonUpload");
  auto* none = new QWidget(page);
  none->setProperty("statusBarText", "Nothing");
  (new QPushButton("Excluded", none))->setProperty("menuTag", -1);
  bar.Pages.addTab(page, "Remote");
  bar.Pages.setTabVisible(1, false);
  TMenuManager manager(&bar.Bar, &bar.Pages);
  ASSERT_EQ(manager.Menus().size(), 2);
  QMenu* target = manager.Menu(panel);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(manager.Menu(none), nullptr);
  EXPECT_EQ(bar.Bar.actions()[2], target->menuAction()) << "in page order after the first page's menu";
  EXPECT_FALSE(target->menuAction()->isVisible()) << "its page's tab is hidden";
  bar.Pages.setTabVisible(1, true);
  manager.Update();
  EXPECT_TRUE(target->menuAction()->isVisible());
  panel->hide();
  manager.Update();
  EXPECT_FALSE(target->menuAction()->isVisible());
  panel->show();
  upload->hide();
  manager.Update();
  EXPECT_TRUE(target->menuAction()->isVisible());
  EXPECT_FALSE(manager.Item(upload)->isVisible());
  EXPECT_EQ(manager.Item(upload)->objectName(), "MenuItemUpload");
}

TEST(MenuManagerTest, HintShortcuts) {
  struct TCase {
    const char* Hint;
    const char* Keys;
  };
  const TCase cases[] = {{"[F9] Start simulation. Hold [SHIFT] to open list browser at simulation ends", "F9"},
                         {"[Alt+F9] Stop simulation. Hold [SHIFT] to open list browser", "Alt+F9"},
                         {"No bracket", ""},
                         {"[Strg+Alt+F9] Terminate", ""},
                         {"[] empty", ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hint);
    EXPECT_EQ(TMenuManager::HintShortcut(c.Hint).toString(QKeySequence::PortableText), QString::fromUtf8(c.Keys));
  }
}

TEST_F(FormMainMenuTest, ReopenLastLuaConsoleIsEnabledOnceAConsoleWasOpenedAndOpensItAgain) {
  TFormMain& window = Create();
  TDialogLuaConsole::ForgetLast();
  window.ApplicationEventsIdle();
  EXPECT_FALSE(Item("MenuItemReopenLastLuaConsole")->isEnabled());

  auto* first = new TDialogLuaConsole(&window, "Reopened console", "print('hi')", 0, 0xFFFFFF, 0, 0, "");
  first->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window.ApplicationEventsIdle();
  ASSERT_TRUE(Item("MenuItemReopenLastLuaConsole")->isEnabled());
  Item("MenuItemReopenLastLuaConsole")->trigger();
  QList<TDialogLuaConsole*> consoles = window.findChildren<TDialogLuaConsole*>();
  ASSERT_EQ(consoles.size(), 1);
  EXPECT_EQ(consoles[0]->windowTitle(), QStringLiteral("Reopened console"));
  EXPECT_TRUE(consoles[0]->isVisible());
  consoles[0]->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settings().EraseSection(QStringLiteral("LuaConsole.Reopened_console"));
  TDialogLuaConsole::ForgetLast();
}

}  // namespace

TEST_F(FormMainMenuTest, TheMapToolAndTheMetafileViewerOpenAsModalWindows) {
  TFormMain& window = Create();
  window.ApplyUserLevel(9);
  window.Console()->Clear();
  Item("MenuItemMapTool")->trigger();
  Item("MenuItemWMFtoLua")->trigger();
  EXPECT_TRUE(Titles.contains(QStringLiteral("Map")));
  EXPECT_TRUE(Titles.contains(QStringLiteral("WMF to Lua")));
  EXPECT_FALSE(Console().contains("is not available"));
}
