// The status-code window against a simulated target on the loopback address: live rows,
// values sent back, the enable menu, filters, user levels and a flood.
#include "Dialogs/DialogStatusCode.h"

#include "common/ControlImage.h"
#include "common/TestSupport.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Targets/StatusCodeListener.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A target: sends status codes from port listener + 1, where the replies arrive.
class StatusCodeWindowTest : public ::testing::Test {
protected:
  // Port 0 lets the system choose the listener's port, so the port after it may already be taken.
  // A failed bind drops that listener and tries a new pair, up to 20 times. Listener and Target
  // are set together, so a null Target after the loop means that neither exists.
  void SetUp() override {
    PreviousTokens = ProgramTokens();
    SetProgramTokens(&Tokens);
    for (int attempt = 0; attempt < 20 && !Target; ++attempt) {
      auto listener = std::make_unique<TStatusCodeListener>(Server);
      if (!listener->Listen(QStringLiteral("127.0.0.1"), 0)) continue;
      auto target = std::make_unique<QUdpSocket>();
      if (!target->bind(QHostAddress::LocalHost, listener->Port() + 1)) continue;
      Listener = std::move(listener);
      Target = std::move(target);
    }
    ASSERT_TRUE(Target) << "no pair of free loopback ports";
  }
  // The window goes first, while the server, the tokens and the directory it was given still exist
  // as members. A test that deletes the window itself must set Window to null, or it would be
  // deleted twice here.
  void TearDown() override {
    delete Window;
    SetProgramTokens(PreviousTokens);
  }

  void Send(const QByteArray& datagram) {
    Target->writeDatagram(datagram, QHostAddress::LocalHost, Listener->Port());
  }
  // Lets the listener hand on what arrived (bounded wait).
  void WaitForPeer() {
    QElapsedTimer clock;
    clock.start();
    while (Server.ClientCount() == 0 && clock.elapsed() < 5000) QTest::qWait(10);
    // A failed ASSERT leaves only this helper. SendAndRefresh would still go on to build the
    // window.
    ASSERT_EQ(Server.ClientCount(), 1);
  }
  // Sends one datagram, waits until the listener has counted it and emptied its queue, then calls
  // FastTick directly so that the rows do not depend on the timer. The window is made on the first
  // call, which lets a test write the information file before it.
  void SendAndRefresh(const QByteArray& datagram) {
    // Read before sending, because the wait below recognises the arrival by a change of this
    // count.
    const uint64_t before = Listener->Received();
    Send(datagram);
    QElapsedTimer clock;
    clock.start();
    while ((Listener->Received() == before || Listener->Queued() > 0) && clock.elapsed() < 5000) QTest::qWait(5);
    if (!Window) {
      WaitForPeer();
      Window = new TDialogStatusCode(nullptr, 0, "127.0.0.1", Server, Dir.path());
    }
    Window->FastTick();
  }
  // Waits up to five seconds for the given number of replies and then collects any surplus. The
  // result can be shorter or longer than asked for, so callers compare the whole vector. With 0
  // the first loop is skipped and only the short wait for unexpected replies remains.
  std::vector<std::string> Replies(size_t count) {
    std::vector<std::string> replies;
    QElapsedTimer clock;
    clock.start();
    while (replies.size() < count && clock.elapsed() < 5000) {
      if (!Target->hasPendingDatagrams()) {
        QTest::qWait(5);
        continue;
      }
      const QByteArray data = Target->receiveDatagram().data();
      replies.emplace_back(data.constData(), size_t(data.size()));
    }
    QTest::qWait(20);  // nothing more must come: replies beyond those awaited are caught here
    while (Target->hasPendingDatagrams()) replies.push_back(Target->receiveDatagram().data().toStdString());
    return replies;
  }
  // Null when the code has no row, so tests that read the result directly rely on the row being
  // there. The level 5 lies above the UserLevelRO of 4 that one test gives to a code; that test
  // calls FindRow itself with 3.
  QTreeWidgetItem* Row(int index) { return Window->FindRow(index, 5); }
  void Select(std::initializer_list<int> indexes, int current) {
    Window->List()->clearSelection();
    for (int i : indexes) Row(i)->setSelected(true);
    // Without NoUpdate, setting the current item would also change the selection and undo the
    // multiple selection made above.
    Window->List()->setCurrentItem(Row(current), 0, QItemSelectionModel::NoUpdate);
  }

  QTemporaryDir Dir;
  TTokens Tokens;
  TTokens* PreviousTokens = nullptr;
  // Declared before Listener, which is built on it: members are destroyed in reverse order, so the
  // server outlives its listener.
  TStatusCodeServer Server;
  std::unique_ptr<TStatusCodeListener> Listener;
  std::unique_ptr<QUdpSocket> Target;
  // Owned by the fixture but not by a smart pointer: TearDown deletes it, and tests that close the
  // window early reset it.
  TDialogStatusCode* Window = nullptr;
};

// Integers and booleans are shown as sent, while floats get three decimals: 2.5 becomes "2.500",
// and the pair 1.5:2 becomes "1.500 2.000".
TEST_F(StatusCodeWindowTest, ASimulatedTargetsChangingCodesShowLive) {
  SendAndRefresh("5=1,7=true,120=2.5,350=1.5:2");
  ASSERT_NE(Row(5), nullptr);
  EXPECT_EQ(Window->List()->topLevelItemCount(), 4);
  EXPECT_EQ(Row(5)->text(1), QStringLiteral("1"));
  EXPECT_EQ(Row(7)->text(1), QStringLiteral("true"));
  EXPECT_EQ(Row(120)->text(1), QStringLiteral("2.500"));
  EXPECT_EQ(Row(350)->text(1), QStringLiteral("1.500 2.000"));
  // The index is padded on the left to eight characters. At equal width, comparing the texts gives
  // the same order as comparing the numbers.
  EXPECT_EQ(Row(5)->text(0), QStringLiteral("       5"));
  // Codes 120 and 350 are left out on purpose: their rows must survive, so the four old rows and
  // the new code 8 make five.
  SendAndRefresh("5=2,7=false,8=-3");
  EXPECT_EQ(Row(5)->text(1), QStringLiteral("2"));
  EXPECT_EQ(Row(7)->text(1), QStringLiteral("false"));
  EXPECT_EQ(Row(8)->text(1), QStringLiteral("-3"));
  EXPECT_EQ(Window->List()->topLevelItemCount(), 5);  // one row per index, old ones stay
  EXPECT_EQ(Window->List()->topLevelItem(0)->text(0).trimmed(), QStringLiteral("5"));  // numeric order
  // The token holds the text of the last datagram only; it is not merged with the codes sent
  // before.
  EXPECT_EQ(Tokens.Get(".statusCodes.string:127.0.0.1"), "5=2,7=false,8=-3");
}

TEST_F(StatusCodeWindowTest, ToggleAndSetSendTheValuesOfTheShownTextToThePeer) {
  SendAndRefresh("5=1,6=true,7=2.5,9=1.000");
  Select({5, 6}, 5);
  Window->Toggle();
  // Each selected row gives its own reply. Code 6 is sent 0 although it shows "true", whereas
  // SetToOne further down sends it "true".
  EXPECT_EQ(Replies(2), (std::vector<std::string>{"status[5]=0", "status[6]=0"}));
  Select({7}, 7);
  Window->SetToOne();
  Window->SetToZero();
  EXPECT_EQ(Replies(2), (std::vector<std::string>{"status[7]=1.000", "status[7]=0.000"}));
  // The value equals one as a number, yet nothing is sent: the decimals in the shown text decide,
  // unlike the "1" of code 5.
  Select({9}, 9);
  Window->Toggle();  // a plain float's text does not toggle
  EXPECT_TRUE(Replies(0).empty());
  Select({6}, 6);
  Window->SetToOne();
  EXPECT_EQ(Replies(1), (std::vector<std::string>{"status[6]=true"}));
}

TEST_F(StatusCodeWindowTest, EnableCommandsGoToThePeerOfTheWindow) {
  SendAndRefresh("5=1");
  Window->SetStarted(false);  // so that the emptied list stays empty
  Window->EnableAll();
  EXPECT_EQ(Replies(1), (std::vector<std::string>{"command[65410]=0100F30101"}));
  QAction* warning = nullptr;
  for (QAction* action : Window->EnableMenu()->actions())
    if (action->text() == QStringLiteral("Warning")) warning = action;
  ASSERT_NE(warning, nullptr);
  // The action packs its range into one integer, with the first code in the low 16 bits and the
  // last in the high 16: 200 + 299 * 65536 = 19595464.
  EXPECT_EQ(warning->data().toInt(), 200 + 299 * 65536);
  warning->trigger();
  // One choice in the menu sends two commands, and their order matters to the test: first the one
  // that differs from EnableAll's, then the one for the chosen range.
  EXPECT_EQ(Replies(2), (std::vector<std::string>{"command[65410]=0000F30100", "command[65410]=C8002B0101"}));
  QElapsedTimer clock;
  clock.start();
  while (Window->List()->topLevelItemCount() > 0 && clock.elapsed() < 5000) QTest::qWait(10);
  EXPECT_EQ(Window->List()->topLevelItemCount(), 0);  // emptied after the range changed
}

TEST_F(StatusCodeWindowTest, AFilteredCategoryGetsNoRowButItsValueToken) {
  SendAndRefresh("5=1");
  // Box 2 covers code 250 but not code 5, so the next datagram carries one filtered and one
  // unfiltered code.
  Window->FilterBox(2)->click();
  SendAndRefresh("5=1,250=7");
  EXPECT_EQ(Row(250), nullptr);
  EXPECT_NE(Row(5), nullptr);
  // The token holds the single byte 7, not the digit "7". The explicit length makes the expected
  // string exactly one byte long.
  EXPECT_EQ(Tokens.Get(".status250.value"), std::string("\x07", 1));
}

TEST_F(StatusCodeWindowTest, CodesAboveTheUserLevelKeepOneHiddenRow) {
  {
    QDir().mkpath(Dir.filePath(QStringLiteral("StatusCodes")));
    // The inner block ends this object's life before SendAndRefresh builds the window that reads
    // the same file.
    TIniFile info(TStatusCodeSettings::InfoFileName(Dir.path(), "127.0.0.1"));
    info.WriteString("12", "UserLevelRO", "4");
    info.WriteString("12", "DescriptionLong", "Secret");
  }
  SendAndRefresh("12=3");
  EXPECT_EQ(Row(12)->text(2), QStringLiteral("Secret"));
  Window->SetUserLevel(3);
  EXPECT_EQ(Window->FindRow(12, 3), nullptr);
  // A new value for a hidden code must find the existing row again. If only visible rows were
  // searched, a second row would appear and the count would be 2.
  SendAndRefresh("12=4");
  EXPECT_EQ(Window->List()->topLevelItemCount(), 1);
  EXPECT_TRUE(Window->List()->topLevelItem(0)->isHidden());
}

TEST_F(StatusCodeWindowTest, DescriptionsFromTokensAreSavedWhenTheWindowCloses) {
  SendAndRefresh("3=1");
  Tokens.Set(".status3.description", "Pump");
  Window->SlowTick();
  EXPECT_EQ(Row(3)->text(2), QStringLiteral("Pump"));
  // Deleting the window is what saves the description, so the file is opened only afterwards. The
  // null assignment keeps TearDown from deleting it again.
  delete Window;
  Window = nullptr;
  TIniFile info(TStatusCodeSettings::InfoFileName(Dir.path(), "127.0.0.1"));
  EXPECT_EQ(info.ReadString("3", "DescriptionLong", ""), QStringLiteral("Pump"));
}

TEST_F(StatusCodeWindowTest, OpeningAMissingConfigurationReportsTheCopy) {
  SendAndRefresh("3=1");
  TRecordingErrorDisplay errors;
  Services::SetErrorDisplay(&errors);
  EXPECT_FALSE(Window->OpenConfiguration(Dir.filePath("missing.ini")));
  // Reset before the first ASSERT, which could leave the test while the service still pointed to
  // the local recorder.
  Services::SetErrorDisplay(nullptr);
  ASSERT_EQ(errors.Errors.size(), 1u);
  EXPECT_NE(errors.Errors[0].find("Can't copy '"), std::string::npos);
  EXPECT_EQ(Window->List()->topLevelItemCount(), 1);  // left as it was
}

TEST_F(StatusCodeWindowTest, AFloodIsBoundedAndTheWindowKeepsRefreshing) {
  SendAndRefresh("1=1");
  Window->SetStarted(true);
  std::atomic<bool> stop{false};
  const quint16 port = Listener->Port();
  // The socket is created inside the thread that uses it, and the port is copied beforehand so
  // that the thread never touches Listener. No ASSERT may stand between here and the join: leaving
  // with a joinable thread would end the program.
  std::thread flood([&] {
    QUdpSocket socket;
    int n = 0;
    while (!stop) {
      // The first index runs from 0 to 599, which gives the limit of 600 rows checked below. For n
      // = 605 the datagram is "5=605,2=605".
      const QByteArray datagram = QByteArray::number(n % 600) + "=" + QByteArray::number(n) + ",2=" + QByteArray::number(n);
      socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
      ++n;
    }
  });
  const int ticks = Window->Ticks();
  // qWait runs the event loop of this thread, so timers and arriving datagrams are handled while
  // the other thread sends.
  QTest::qWait(1500);  // the flood lasts this long on purpose
  stop = true;
  flood.join();
  QTest::qWait(300);  // the datagrams in flight drain before the counts are read
  EXPECT_GE(Window->Ticks() - ticks, 2);  // the fast timer was not starved
  EXPECT_LE(Listener->MostQueued(), TStatusCodeListener::QueueLimit);
  // Guards against an empty success: the upper limits would also hold if hardly anything had
  // arrived.
  EXPECT_GT(Listener->Received(), 100u);
  EXPECT_LE(Window->List()->topLevelItemCount(), 600);
}

TEST_F(StatusCodeWindowTest, ServerMakesOneWindowPerPeerAndTheMenuListsPeers) {
  SendAndRefresh("1=1");
  // The first call only made the peer known. Its window is removed so that the one examined below
  // comes from the server's factory.
  delete Window;
  Window = nullptr;
  Server.SetWindowFactory(StatusCodeWindowFactory(nullptr, Dir.path()));
  ASSERT_TRUE(Server.ShowClient("127.0.0.1"));
  auto* window = dynamic_cast<TDialogStatusCode*>(Server.WindowOf(0));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Status code(s) for 127.0.0.1"));
  // Showing the peer again must reuse the open window instead of making a second one.
  Server.ShowClientByIndex(0);
  EXPECT_EQ(Server.WindowOf(0), window);
  QMenu menu;
  FillStatusCodeMenu(&menu, Server);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(menu.actions()[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+1")));
  window->close();
  // The window does not have to vanish within close(), so the server is polled for up to ten
  // seconds. After that the local pointer must not be used.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Server.WindowOf(0) == nullptr; }, 10000));
}

TEST_F(StatusCodeWindowTest, ControlImageWithLiveCodes) {
  {
    QDir().mkpath(Dir.filePath(QStringLiteral("StatusCodes")));
    TIniFile info(TStatusCodeSettings::InfoFileName(Dir.path(), "127.0.0.1"));
    info.WriteString("1", "DescriptionLong", "Run state");
    info.WriteString("5", "DescriptionLong", "Pump speed setpoint");
    info.WriteString("7", "DescriptionLong", "Valve open");
    info.WriteString("120", "DescriptionLong", "Tank level");
    info.WriteString("250", "DescriptionLong", "Temperature high");
    info.WriteString("350", "DescriptionLong", "Sensor pair out of range");
  }
  SendAndRefresh("1=3,5=1450,7=true,120=2.75,250=1,350=1.5:-0.25,510=nil");
  // Only codes 5 and 120 differ from the datagram before, so the picture is taken after a live
  // change: 1450 to 1500 and 2.75 to 2.80.
  SendAndRefresh("1=3,5=1500,7=true,120=2.80,250=1,350=1.5:-0.25,510=nil");
  Window->setWindowTitle(QStringLiteral("Status code(s) for 127.0.0.1"));
  Window->resize(760, 360);
  SaveControlImageOf(*Window);
}

}  // namespace

namespace {

TEST_F(StatusCodeWindowTest, EditedValuesGoToThePeerAndDescriptionsMarkTheWindowModified) {
  SendAndRefresh("4=1,5=2.5");
  // The value is sent in the form of the row's present text: 7.25 goes out as 7.250 because the
  // row shows 2.500. Sending does not count as a modification; only the description does.
  Window->SetRowValue(Row(5), "7.25");
  Window->SetRowValue(Row(4), "true");
  EXPECT_EQ(Replies(2), (std::vector<std::string>{"status[5]=7.250", "status[4]=true"}));
  EXPECT_EQ(Row(5)->text(1), QStringLiteral("2.500"));  // until the target reports it
  EXPECT_FALSE(Window->Modified());
  Window->SetRowDescription(Row(4), QStringLiteral("Heater"));
  EXPECT_TRUE(Window->Modified());
  Window->Save();
  EXPECT_FALSE(Window->Modified());
  TIniFile info(Window->InfoFileName());
  EXPECT_EQ(info.ReadString("4", "DescriptionLong", ""), QStringLiteral("Heater"));
}

TEST_F(StatusCodeWindowTest, CopyWithShiftGivesTheCodeTableForTheTargetsSource) {
  {
    QDir().mkpath(Dir.filePath(QStringLiteral("StatusCodes")));
    TIniFile info(TStatusCodeSettings::InfoFileName(Dir.path(), "127.0.0.1"));
    info.WriteString("3", "DescriptionLong", "Pump");
    info.WriteString("3", "FormatShort", "%d rpm");
    info.WriteString("3", "UserLevelRW", "4");
  }
  SendAndRefresh("3=1,12=2");
  Window->Copy(true);
  // Each entry holds index, short format, description and the read and write levels. Code 3 has
  // only UserLevelRW in the file, so its read level falls back to 3; code 12 has no section and
  // gets 3 for both.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("  {3, \"%d rpm\", \"Pump\", {3, 4}},\n  {12, \"\", \"\", {3, 3}},\n"));
  Window->Copy(false);
  // Without Shift the rows are index, value and description separated by tabs. An empty
  // description still leaves its tab.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("3\t1\tPump\n12\t2\t\n"));
}

TEST_F(StatusCodeWindowTest, SaveAsAndOpenCarryConfigurationsBetweenPeers) {
  SendAndRefresh("3=1");
  Window->SetRowDescription(Row(3), QStringLiteral("Pump"));
  const QString copy = Dir.filePath(QStringLiteral("copy.ini"));
  Window->SaveAs(copy);
  EXPECT_TRUE(Window->Modified());  // its own file is not saved by "Save as"
  {
    TIniFile saved(copy);
    // The copy is changed so that the text found after opening can only come from this file and
    // not from the window's own description "Pump".
    saved.WriteString("3", "DescriptionLong", "Main pump");
  }
  ASSERT_TRUE(Window->OpenConfiguration(copy));
  EXPECT_FALSE(Window->Modified());
  // Opening empties the list; the row returns with its new description when the target next
  // reports the code.
  EXPECT_EQ(Window->List()->topLevelItemCount(), 0);
  SendAndRefresh("3=1");
  EXPECT_EQ(Row(3)->text(2), QStringLiteral("Main pump"));
}

}  // namespace

namespace {

TEST(StatusCodeMenu, TheFirstNinePeersGetShortcutsAndTheMenuIsRebuiltForNewPeers) {
  TStatusCodeServer server;
  QMenu menu;
  for (int i = 1; i <= 10; ++i) server.Receive("10.0.0." + std::to_string(i), "1=1", "");
  FillStatusCodeMenu(&menu, server);
  ASSERT_EQ(menu.actions().size(), 10);
  EXPECT_EQ(menu.actions()[8]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+9")));
  EXPECT_TRUE(menu.actions()[9]->shortcut().isEmpty());
  EXPECT_EQ(menu.actions()[9]->text(), QStringLiteral("10.0.0.10"));
  server.Receive("10.0.0.11", "1=1", "");
  // The same menu is filled a second time. It must be emptied first: appending would give 21
  // entries, not 11.
  FillStatusCodeMenu(&menu, server);
  EXPECT_EQ(menu.actions().size(), 11);
}

}  // namespace
