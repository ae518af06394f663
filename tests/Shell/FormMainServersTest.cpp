// The main window's servers over loopback: the tracer item with its tick, setting and
// peer menu, the netcat console's lines, block-link datagrams reaching their block's
// window, the activity words of status codes and traces, the Lua console's trace items,
// the address monitor's lines, and which servers the close query ends.
#include "Shell/FormMain.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockForms.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Core/UUID.h"
#include "Dialogs/DialogLuaConsole.h"
#include "Frames/FrameConsole.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Base/ModalAnswerer.h"
#include "Shell/ActivityMonitor.h"
#include "Shell/FormMainTargets.h"
#include "Shell/MainModel.h"
#include "Lua/LuaLibs/LoopbackReceivers.h"
#include "Targets/IPHelper.h"
#include "Targets/NetCatServer.h"
#include "Targets/StatusCodeListener.h"
#include "Targets/StatusCodeServer.h"
#include "Targets/TracerServer.h"
#include "Targets/UdpReceiver.h"
#include "TestProgram.h"
#include "common/CpuClock.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shared by the server tests: each test makes its window with Create, sends real datagrams or TCP
// text to the ports the servers got, and then waits for the effect. The settings file is shared by
// the tests of the suite, so SetUp and TearDown put back the values that decide which servers a
// start switches on.
class FormMainServersTest : public TTestProgramSuite {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
  }
  void SetUp() override {
    Settings().WriteInteger("Licence", "Level", 9);
    // A start switches the tracer on when this setting is 1, and the tracer's menu item stores 1,
    // so a value left by another test would change which servers run here.
    Settings().WriteInteger("Persistent", "TracerActive", 0);
    Settings().WriteInteger("Persistent", "StatusCodeActive", 0);
    // Rejects each modal dialog at once; without an answerer a dialog would wait for a user and
    // the test would hang.
    Answerer = std::make_unique<TScopedModalAnswerer>([](QDialog& dialog) {
      dialog.reject();
      return true;
    });
  }
  void TearDown() override {
    // The window goes before the answerer, so that a dialog raised while the window is being
    // destroyed would still be answered.
    Window.reset();
    Answerer.reset();
    Settings().WriteInteger("Persistent", "TracerActive", 0);
    // Two tests store the number of an occupied port here; 0 keeps it away from the tests that
    // follow.
    Settings().WriteInteger("Persistent", "TracerPort", 0);
  }
  static TIniFile& Settings() { return Usul->SettingsFile(); }

  // The window with every server on a free loopback port.
  TFormMain& Create(const QStringList& arguments = {}) {
    // The terminator does nothing, so a window that wants to end the program can't end the test
    // process. The servers are set before FinishStart, which starts them. Port 0 lets the system
    // choose a free port; the tests read the real one from the receiver afterwards.
    Window = std::make_unique<TFormMain>(TCommandLine::Parse(arguments, QDir::currentPath()));
    Window->SetTerminator([](int) {});
    auto servers = std::make_unique<TMainServers>();
    servers->TracerAddress = servers->BlockLinkAddress = servers->StatusCodeAddress = QStringLiteral("127.0.0.1");
    servers->TracerPort = servers->BlockLinkPort = servers->NetCatPort = servers->StatusCodePort = 0;
    Window->SetServers(std::move(servers));
    Window->FormCreate();
    Window->FinishStart();
    // FinishStart starts the timer, so it can only be stopped after that. From here on a tick
    // happens only when a test calls TimerTimer, which keeps the checks independent of timing.
    Window->Timer()->stop();
    return *Window;
  }
  // Joins the lines with line breaks, so that a search for a part of a line goes over the whole
  // console at once.
  QString Console() const {
    QStringList lines;
    for (int i = 0; i < Window->Console()->LineCount(); ++i) lines << Window->Console()->LineText(i);
    return lines.join('\n');
  }
  QAction* Item(const char* name) const { return Window->MenuAction(QString::fromUtf8(name)); }
  bool HasWord(const QString& text) const {
    for (const TWordCloud::TWord& word : Window->WordCloudActivityMonitor()->Words())
      if (word.Text == text) return true;
    return false;
  }
  // All datagrams come from one socket over loopback, so the servers see a single peer, 127.0.0.1.
  // Delivery is not confirmed here; a lost datagram shows as a timeout in the caller's qWaitFor.
  void SendUdp(uint16_t port, const QByteArray& datagram) {
    Sender.writeDatagram(datagram, QHostAddress::LocalHost, port);
  }

  QUdpSocket Sender;
  std::unique_ptr<TScopedModalAnswerer> Answerer;
  std::unique_ptr<TFormMain> Window;
};

TEST_F(FormMainServersTest, TheTracerItemSwitchesTheTracerOnAndListsItsPeers) {
  TFormMain& window = Create();
  EXPECT_FALSE(window.Servers().TracerActive());
  Item("MenuItemTracer13542")->trigger();
  ASSERT_TRUE(window.Servers().TracerActive());
  EXPECT_TRUE(Item("MenuItemTracer13542")->isChecked());
  EXPECT_EQ(Settings().ReadInteger("Persistent", "TracerActive", 0), 1);
  SendUdp(window.Servers().TracerReceiver()->Port(), "@main.lua;1;2;2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.Servers().Tracer().ClientCount() == 1; }, 10000));
  // Create stopped the timer, so the test makes the tick itself; the activity word and the peer
  // menu are checked in the state that a tick leaves them in.
  window.TimerTimer();
  EXPECT_TRUE(HasWord(QStringLiteral("127.0.0.1")));
  auto* peers = window.findChild<QMenu*>(QStringLiteral("PopupMenuTracerPeers"));
  ASSERT_NE(peers, nullptr);
  ASSERT_EQ(peers->actions().size(), 1);
  EXPECT_EQ(peers->actions()[0]->text(), QStringLiteral("127.0.0.1"));
  // Choosing the peer's entry opens its trace window, so WindowOf(0) must give a window titled
  // with the peer's address.
  peers->actions()[0]->trigger();
  auto* tracer = dynamic_cast<QWidget*>(window.Servers().Tracer().WindowOf(0));
  ASSERT_NE(tracer, nullptr);
  EXPECT_EQ(tracer->windowTitle(), QStringLiteral("Trace for 127.0.0.1"));
  EXPECT_EQ(window.Servers().Tracer().GetCoverage(0)->GetHits(0, 2), 2);
}

TEST_F(FormMainServersTest, StartUpSwitchesTheRememberedTracerOnOrNamesThePortsHolder) {
  Settings().WriteInteger("Persistent", "TracerActive", 1);
  EXPECT_TRUE(Create().Servers().TracerActive());
  Window.reset();
  // This socket belongs to the test process itself, so the program named as holder is the test's
  // own executable. The window is built by hand below because Create sets port 0, with which no
  // conflict could arise.
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  Window = std::make_unique<TFormMain>(TCommandLine::Parse({}, QDir::currentPath()));
  Window->SetTerminator([](int) {});
  auto servers = std::make_unique<TMainServers>();
  servers->TracerAddress = QStringLiteral("127.0.0.1");
  servers->TracerPort = holder.localPort();
  servers->BlockLinkPort = servers->NetCatPort = 0;
  Settings().WriteInteger("Persistent", "TracerPort", holder.localPort());  // the settings name the port
  Window->SetServers(std::move(servers));
  Window->FormCreate();
  Window->FinishStart();
  EXPECT_FALSE(Window->Servers().TracerActive());
  const QString line = QStringLiteral("Can't open tracer port (%1). Port in use? Maybee ").arg(holder.localPort()) +
                       QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  // The holder is looked for beside the window, which goes on meanwhile.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Console().contains(line); }, 10000)) << Console().toStdString();
}

// A lookup of a port's holder held up until the test lets it go (SetPortOwnerLookupHook).
class THeldLookups {
public:
  THeldLookups() {
    // The hook runs on the thread that does the lookup and stops it there. FReleased stays true
    // once set, so a lookup that arrives after Release passes without waiting.
    SetPortOwnerLookupHook([this] {
      std::unique_lock<std::mutex> lock(FLock);
      ++FWaiting;
      FChanged.notify_all();
      // Bounded, so that a test that fails never leaves a thread of the pool behind.
      FChanged.wait_for(lock, std::chrono::seconds(60), [this] { return FReleased; });
    });
  }
  ~THeldLookups() {
    // Waiting lookups are let go first; then the hook is removed, because it captures this object
    // and a later lookup would call into a destroyed one.
    Release();
    SetPortOwnerLookupHook(nullptr);
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(FLock);
    FReleased = true;
    FChanged.notify_all();
  }
  int Waiting() {
    // The hook counts on another thread, so reading needs the lock too. The count is of lookups
    // that have arrived and never goes down, so two held lookups give 2.
    const std::lock_guard<std::mutex> lock(FLock);
    return FWaiting;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FReleased = false;
};

// A start beside a tracer port that another process holds (a python3 of the test's own,
// bound to the loopback address at a port it chose): the start ends while the holder is
// looked for, and the window answers meanwhile (its tick runs, the tracer's item is
// clicked and looks again); the line names that program once it is found. With the
// lookup's time cut (the bounds of the check of who receives at 127.0.0.1), the line
// says that the holder was not determined in time.
TEST_F(FormMainServersTest, AStartBesideAPortHeldByAnotherProcessGoesOnWhileItsHolderIsNamed) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  ASSERT_FALSE(python.isEmpty()) << "python3 is missing (scripts/install-deps.sh test installs it)";
  QProcess holder;
  // Python buffers output to a pipe, so without flush=True the port number would not arrive while
  // the process lives. Reading stdin then keeps the process, and with it the bound port, alive
  // until the test closes the channel.
  holder.start(python, {"-c", "import socket, sys\n"
                              "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                              "s.bind(('127.0.0.1', 0))\n"
                              "print(s.getsockname()[1], flush=True)\n"
                              "sys.stdin.read()\n"});
  // Ends the holder on every way out of the test, also after a failed ASSERT. Closing its stdin
  // lets the read return and the script finish; only a process still there after 10 s is killed.
  // Declared after the QProcess, it runs before that is destroyed.
  struct TEnd {
    QProcess& Process;
    ~TEnd() {
      Process.closeWriteChannel();
      if (!Process.waitForFinished(10000)) Process.kill();
    }
  } end{holder};
  ASSERT_TRUE(holder.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return holder.canReadLine(); }, 10000)) << "the holder told no port";
  const int port = holder.readLine().trimmed().toInt();
  ASSERT_GT(port, 0);
  Settings().WriteInteger("Persistent", "TracerPort", port);  // the settings name the port
  const QString words = QStringLiteral("Can't open tracer port (%1). Port in use? Maybee ").arg(port);
  // The program that runs there (python3 may be a wrapper that starts it).
  const QString program =
      QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(holder.processId())).symLinkTarget()).fileName();
  ASSERT_FALSE(program.isEmpty());
  // Like Create, but with the tracer on the occupied port and with the timer left running, so that
  // the window's own ticks go on while the test waits.
  const auto start = [&] {
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({}, QDir::currentPath()));
    Window->SetTerminator([](int) {});
    auto servers = std::make_unique<TMainServers>();
    servers->TracerAddress = QStringLiteral("127.0.0.1");
    servers->TracerPort = quint16(port);
    servers->BlockLinkPort = servers->NetCatPort = 0;
    Window->SetServers(std::move(servers));
    Window->FormCreate();
    Window->FinishStart();
  };
  Settings().WriteInteger("Persistent", "TracerActive", 1);
  {
    // Must stand before start(): an unheld lookup could finish before the test checks that the
    // console does not name a holder yet.
    THeldLookups held;
    start();
    EXPECT_FALSE(Window->Servers().TracerActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.Waiting() == 1; }, 10000)) << "no lookup started";
    EXPECT_FALSE(Console().contains(words)) << Console().toStdString();
    // The single shot fires only if the event loop turns, which qWaitFor makes it do; a GUI thread
    // blocked by the lookup would leave ticked false.
    bool ticked = false;
    QTimer::singleShot(0, Window.get(), [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 10000)) << "the window stands still";
    Window->TimerTimer();
    // The tracer is off, so the click tries the port again, fails again and starts a second lookup
    // while the first is still held. That is why the line is expected twice after the release.
    Item("MenuItemTracer13542")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return held.Waiting() == 2; }, 10000)) << "the click looked for no holder";
    EXPECT_FALSE(Console().contains(words)) << Console().toStdString();
    held.Release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Console().count(words + program) == 2; }, 10000))
        << Console().toStdString();
  }
  // The next start gets a window with an empty console, so the last check of the test, that the
  // program is not named, looks only at the lines of the second start.
  Window.reset();
  {
    // Saved is initialised before the constructor body runs, so it holds the bounds as they were.
    // With a time of 0 the lookup runs out at once; the destructor puts the shared defaults back
    // for other tests.
    struct TNoTime {
      LoopbackReceivers::TBounds Saved = LoopbackReceivers::Defaults();
      TNoTime() { LoopbackReceivers::Defaults().Time = std::chrono::milliseconds(0); }
      ~TNoTime() { LoopbackReceivers::Defaults() = Saved; }
    } noTime;
    Settings().WriteInteger("Persistent", "TracerActive", 1);  // the click that failed stored 0
    start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Console().contains(words + "not determined in time"); }, 10000))
        << Console().toStdString();
  }
  EXPECT_FALSE(Console().contains(program)) << Console().toStdString();
}

TEST_F(FormMainServersTest, NetcatLinesAreShownInTheConsoleAndNeverRun) {
  TFormMain& window = Create();
  ASSERT_TRUE(window.Servers().NetCatActive());
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, window.Servers().NetCat()->Port());
  ASSERT_TRUE(client.waitForConnected(5000));
  // One write carries two lines, which must be shown separately. The second would end the test
  // process if it were run as Lua, so the test's going on shows that it was not. Waiting for the
  // second line covers the first, as they come in order.
  client.write("hello vela\nos.exit(1)\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Console().contains("-- 127.0.0.1: os.exit(1)"); }, 10000))
      << Console().toStdString();
  EXPECT_TRUE(Console().contains("-- 127.0.0.1: hello vela"));
}

TEST_F(FormMainServersTest, StatusCodesAndTracesMakeOneActivityWordPerPeerThatOpensItsStatusCodeWindow) {
  TFormMain& window = Create();
  // A free port: tests running beside this one may hold the default.
  window.Servers().StatusCodePort = 0;
  ASSERT_TRUE(window.Servers().StartStatusCodes());
  ASSERT_TRUE(window.Servers().StartTracer());
  EXPECT_FALSE(HasWord("127.0.0.1"));
  SendUdp(window.Servers().StatusCodeListener()->Port(), "1=1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasWord("127.0.0.1"); }, 10000));
  SendUdp(window.Servers().TracerReceiver()->Port(), "M2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.Servers().Tracer().ClientCount() == 1; }, 10000));
  // Both servers heard from the same address, so the status code and the trace share one word
  // instead of adding one each.
  EXPECT_EQ(window.WordCloudActivityMonitor()->Words().size(), 1u);
  // A click on the word opens the peer's status-code window.
  window.ActivityMonitor().Click(0);
  EXPECT_NE(window.Servers().StatusCodes().WindowOf(0), nullptr);
}

// Status codes and traces from thousands of distinct sources (loopback addresses
// 127.1.x.y): each datagram is handled, the peers and activity words stay bounded and
// the GUI thread is never long away from its loop.
TEST_F(FormMainServersTest, ManyDistinctSourcesKeepPeersAndWordsBoundedAndTheWindowResponsive) {
  TFormMain& window = Create();
  // A free port: tests running beside this one may hold the default.
  window.Servers().StatusCodePort = 0;
  ASSERT_TRUE(window.Servers().StartStatusCodes());
  ASSERT_TRUE(window.Servers().StartTracer());
  const quint16 codes = window.Servers().StatusCodeListener()->Port();
  const quint16 tracer = window.Servers().TracerReceiver()->Port();
  TGapMeter gap;
  constexpr int Sources = 3000;
  for (int i = 0; i < Sources; ++i) {
    QUdpSocket source;
    ASSERT_TRUE(source.bind(QHostAddress(QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1)), 0));
    source.writeDatagram("1=1,2=2", QHostAddress::LocalHost, codes);
    source.writeDatagram("@a.lua;1;2", QHostAddress::LocalHost, tracer);
    // Events are processed after every 50 sources, 60 times in all, so that the receivers can
    // empty their sockets; UDP drops what does not fit into a socket's buffer, and the test counts
    // each datagram.
    if (i % 50 == 49) QCoreApplication::processEvents();
  }
  TStatusCodeListener& listener = *window.Servers().StatusCodeListener();
  TUdpReceiver& trace = *window.Servers().TracerReceiver();
  // Both conditions are needed: all 3000 datagrams have arrived at each receiver, and none still
  // waits in a queue, so the counts checked below are final.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return listener.Received() == uint64_t(Sources) && trace.Received() == uint64_t(Sources) &&
                   listener.Queued() == 0 && trace.Queued() == 0; },
      60000))
      << listener.Received() << " " << trace.Received();
  // Equality, not just an upper bound: the 3000 sources must fill the lists up to their limits. A
  // limit raised above 3000 would need more sources here.
  EXPECT_EQ(window.Servers().StatusCodes().ClientCount(), TStatusCodeServer::MaxClients);
  EXPECT_EQ(window.Servers().Tracer().ClientCount(), TTracerServer::MaxPeers);
  EXPECT_LE(int(window.WordCloudActivityMonitor()->Words().size()), TActivityMonitor::MaxWords);
  EXPECT_LT(gap.LongestSeconds(), 2.0);
}

TEST_F(FormMainServersTest, BlockLinkDatagramsReachTheOpenWindowOfTheirBlock) {
  QTemporaryDir folder;
  const QString project = QDir::cleanPath(folder.path()) + "/FirstRun";
  ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), project));
  SetDiagramPackagePath((TestDataPath("../../resources/Lua") + "/?.lua").toStdString());
  TFormMain& window = Create({"-Project", project});
  window.TimerTimer();
  TBlock* block = window.Main()->GetProject().GetModel()->GetBlockPool()->Get(0);
  ASSERT_NE(block, nullptr);
  block->ShowForm(false);
  ASSERT_NE(block->GetForm(), nullptr);
  const QByteArray uuid = QByteArray::fromStdString(UUIDToString(block->GetUUID()));
  // In MessagePack 0xd9 starts a string whose length is in the next byte; a UUID text has 36
  // characters, 0x24. The two bytes after it are the payload for the block's window.
  const QByteArray datagram = QByteArray("\xd9", 1) + char(uuid.size()) + uuid + QByteArray("\x01\x02", 2);
  EXPECT_EQ(BlockLinkWindow(&window.Main()->GetProject(), datagram), block->GetForm());
  // The literal is split after \x24 because a hex escape takes every hex digit that follows, and
  // the zeros of the UUID would become part of it.
  const QByteArray other = "\xd9\x24" "00000000-0000-0000-0000-000000000001";
  // Datagrams that belong to no block: the 0xa3 case is a well-formed string of three characters,
  // 0x81 starts a map instead of a string, and 0xd9 0x30 announces 48 bytes where only 5 follow.
  // Each must give null.
  struct TCase {
    const char* What;
    QByteArray Datagram;
  } nobody[] = {
      {"an unknown UUID", other},
      {"a text that is no UUID", QByteArray("\xa3" "abc")},
      {"a map first", QByteArray("\x81\x01\x02")},
      {"broken MessagePack", QByteArray("\xd9\x30" "short")},
      {"nothing", QByteArray()},
  };
  for (const TCase& c : nobody) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(BlockLinkWindow(&window.Main()->GetProject(), c.Datagram), nullptr);
  }
  // Over loopback the datagram goes whole to the window's handler.
  std::vector<QByteArray> received;
  // The window's own handler is kept and called from the wrapper, so the test sees the datagram on
  // its real way. What arrives still has the UUID in front, equal to what was sent.
  auto handler = window.Servers().BlockLink;
  window.Servers().BlockLink = [&](const QByteArray& data, const std::string& peer) {
    received.push_back(data);
    EXPECT_EQ(peer, "127.0.0.1");
    handler(data, peer);
  };
  ASSERT_TRUE(window.Servers().BlockLinkActive());
  SendUdp(window.Servers().BlockLinkReceiver()->Port(), datagram);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 10000));
  EXPECT_EQ(received[0], datagram);
  SetDiagramPackagePath({});
}

TEST_F(FormMainServersTest, TheLuaConsolesTraceItemsReachTheTracer) {
  TFormMain& window = Create();
  DialogsServices::LuaConsoleTraceReceiver().Receive("@console.lua;4;4", TTracerServer::LuaConsolePeer);
  ASSERT_EQ(window.Servers().Tracer().Peers(), std::vector<std::string>{"Lua Console debug catch"});
  EXPECT_EQ(window.Servers().Tracer().GetCoverage(0)->GetHits(0, 4), 2);
  Window.reset();
  // Without the window the items are dropped again.
  DialogsServices::LuaConsoleTraceReceiver().Receive("@console.lua;4", TTracerServer::LuaConsolePeer);
}

TEST_F(FormMainServersTest, AddressChangesAreWrittenToTheConsole) {
  TFormMain& window = Create();
  // The old address "<unknown>" means that one was set, the new one "<unknown>" that it was
  // removed, and two real addresses a change. 192.0.2.x is reserved for documentation, so no real
  // adapter's address should get mixed in.
  window.IPAddressChanged(7, "<unknown>", "192.0.2.44");
  window.IPAddressChanged(7, "192.0.2.44", "192.0.2.45");
  window.IPAddressChanged(7, "192.0.2.45", "<unknown>");
  const QString console = Console();
  EXPECT_TRUE(console.contains(" Set IP address 192.0.2.44 on adapter 7")) << console.toStdString();
  EXPECT_TRUE(console.contains(" IP address changed from 192.0.2.44 to 192.0.2.45 on adapter 7"));
  EXPECT_TRUE(console.contains(" Remove IP address 192.0.2.45 from adapter 7"));
  // The first address also got a settings section of its own, which is still there after the
  // address was changed and removed.
  EXPECT_TRUE(Settings().ReadString("192.0.2.44", ".Group1", "").contains("Local address"));
}

TEST_F(FormMainServersTest, TheCloseQueryEndsTracerAndStatusCodesAndTheWindowTheRest) {
  TFormMain& window = Create();
  ASSERT_TRUE(window.Servers().StartTracer());
  // A free port: tests running beside this one may hold the default.
  window.Servers().StatusCodePort = 0;
  ASSERT_TRUE(window.Servers().StartStatusCodes());
  // The query itself switches off the tracer and the status codes. Block link and netcat are still
  // active after it and go when TearDown destroys the window.
  ASSERT_TRUE(window.FormCloseQuery());
  EXPECT_FALSE(window.Servers().TracerActive());
  EXPECT_FALSE(window.Servers().StatusCodesActive());
  EXPECT_TRUE(window.Servers().BlockLinkActive());
  EXPECT_TRUE(window.Servers().NetCatActive());
}

}  // namespace
