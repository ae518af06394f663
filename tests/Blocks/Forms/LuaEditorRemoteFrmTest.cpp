// The remote Lua block's window and its test bench on loopback: a small target program
// of the test runs each datagram as a Lua chunk and answers "true ..." or "false ...";
// the window logs sent commands and answers with their kinds, answers only its own
// target, refuses a port in use, and goes off before a run.
#include "Blocks/Forms/LuaEditorRemoteFrm.h"

#include "Blocks/BlockServices.h"
#include "Blocks/Forms/Backdoor.h"
#include "Blocks/LuaEditorRemote.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Frames/FrameAdvMemo.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <lua.hpp>

namespace {

// The target: runs every datagram it receives as a Lua chunk and answers its sender
// with "true" and the results, or "false" and the error message.
class TTestTarget : public QObject {
public:
  TTestTarget() : L(luaL_newstate()) {
    luaL_openlibs(L);
    connect(&Socket, &QUdpSocket::readyRead, this, &TTestTarget::Read);
  }
  ~TTestTarget() override { lua_close(L); }

  void Read() {
    while (Socket.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = Socket.receiveDatagram();
      Received << datagram.data();
      if (Silent) continue;
      // As the local target's loop does, a keyed target runs only proved texts.
      QByteArray text = datagram.data();
      std::string nonce, proved;
      std::uint64_t counter = 0;
      if (!Key.empty()) {
        if (!RestrictedKey::ReadProof(Key, text.toStdString(), nonce, counter, proved)) continue;
        text = QByteArray::fromStdString(proved);
        Texts << text;
      }
      const int top = lua_gettop(L);
      QByteArray answer;
      if (luaL_loadbuffer(L, text.constData(), size_t(text.size()), "=remote") == LUA_OK &&
          lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK) {
        answer = "true";
        const int end = lua_gettop(L);
        for (int i = top + 1; i <= end; ++i) {
          answer += QByteArray(" ") + luaL_tolstring(L, i, nullptr);
          lua_pop(L, 1);
        }
      } else {
        answer = QByteArray("false ") + lua_tostring(L, -1);
      }
      lua_settop(L, top);
      // ... and seals its answers for the text they answer.
      if (!Key.empty()) {
        answer = QByteArray::fromStdString(RestrictedKey::Seal(Key, nonce, counter, answer.toStdString()));
        Sealed << answer;
      }
      Socket.writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
  }

  lua_State* L;
  QUdpSocket Socket;
  QList<QByteArray> Received;
  QList<QByteArray> Texts;   // the proved texts, when keyed
  QList<QByteArray> Sealed;  // the sealed answers, when keyed
  std::string Key;
  bool Silent = false;  // receives without answering
};

class LuaEditorRemoteFrmTest : public ::testing::Test {
protected:
  LuaEditorRemoteFrmTest() {
    owner.Folder = dir.path();
    owner.Adopt(block);
    block.Inputs().Add(new TInputPin("u"));
    block.Outputs().Add(new TOutputPin("y"));
    // A target port whose port below is free for the channel.
    for (int tries = 0; tries < 50 && Port == 0; ++tries) {
      Target.Socket.close();
      if (!Target.Socket.bind(QHostAddress::LocalHost, 0)) continue;
      QUdpSocket probe;
      if (probe.bind(QHostAddress::AnyIPv4, quint16(Target.Socket.localPort() - 1), QUdpSocket::DontShareAddress))
        Port = Target.Socket.localPort();
    }
    block.Config().TolmRemotePort = Port;
  }
  ~LuaEditorRemoteFrmTest() override { block.ClearOwner(); }

  QPushButton* Button(TFormLuaEditorRemote& window, const char* name) {
    return window.findChild<QPushButton*>(QString::fromUtf8(name));
  }
  // Waits until the log has that many lines (a generous bound against a hang).
  bool WaitForLines(TFormLuaEditorRemote& window, int count) {
    return QTest::qWaitFor([&] { return window.LogTree()->topLevelItemCount() >= count; }, 5000);
  }
  QString Line(TFormLuaEditorRemote& window, int index) {
    return window.LogTree()->topLevelItem(index)->text(0).mid(10);
  }
  int Kind(TFormLuaEditorRemote& window, int index) {
    return window.LogTree()->topLevelItem(index)->data(0, Qt::UserRole).toInt();
  }

  QTemporaryDir dir;
  TRecordingErrors errors;
  TRecordingHost host;
  TProjectOwner owner{false};
  TBlockLuaEditorRemote block{"Remote1"};
  TTestTarget Target;
  quint16 Port = 0;
};

}  // namespace

TEST_F(LuaEditorRemoteFrmTest, TheTestbenchUploadsTheScriptAndLogsAnswersWithTheirKinds) {
  ASSERT_NE(Port, 0);
  block.SetSource("block = {step = function(u) return u * 2 end}\nreturn block");
  TFormLuaEditorRemote window(nullptr, &block);
  auto* active = window.findChild<QCheckBox*>(QStringLiteral("CheckBoxTestbenchActive"));
  auto* bench = window.findChild<QGroupBox*>(QStringLiteral("GroupBoxTestbench"));
  EXPECT_FALSE(bench->isEnabled());
  active->setChecked(true);
  ASSERT_NE(window.Testbench(), nullptr);
  EXPECT_TRUE(bench->isEnabled());

  Button(window, "ButtonTestbenchUpload")->click();
  ASSERT_TRUE(WaitForLines(window, 2));
  ASSERT_EQ(Target.Received.size(), 1);
  EXPECT_EQ(Target.Received[0], QByteArray::fromStdString(block.GetSource()));
  EXPECT_EQ(Kind(window, 0), 4);
  EXPECT_TRUE(Line(window, 0).startsWith(QStringLiteral("Send 'block = {step")));
  EXPECT_EQ(Kind(window, 1), 1);

  window.findChild<QLineEdit*>(QStringLiteral("EditTestbenchStepInputs"))->setText(QStringLiteral("21"));
  Button(window, "ButtonTestbenchStep")->click();
  ASSERT_TRUE(WaitForLines(window, 4));
  EXPECT_EQ(Target.Received.last(), "return block.step(21)");
  EXPECT_EQ(Kind(window, 3), 1);
  EXPECT_EQ(Line(window, 3), QStringLiteral("42"));
  EXPECT_EQ(window.LogTree()->topLevelItem(3)->foreground(0).color(), TFormLuaEditorRemote::KindColor(1));

  Button(window, "ButtonTestbenchPing")->click();
  ASSERT_TRUE(WaitForLines(window, 6));
  EXPECT_EQ(Line(window, 5), QStringLiteral("pong"));

  // A failing command is a red "false" answer; a multi-line answer becomes one line.
  auto* execute = window.findChild<QLineEdit*>(QStringLiteral("EditTestbenchExecute"));
  execute->setText(QStringLiteral("error('broken', 0)"));
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(window, 8));
  EXPECT_EQ(Kind(window, 7), 3);
  EXPECT_EQ(Line(window, 7), QStringLiteral("broken"));
  execute->setText(QStringLiteral("return 'a\\nb\\tc'"));
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(window, 10));
  EXPECT_EQ(Line(window, 9), QStringLiteral("a b\\tc"));
  // An empty inputs edit calls step without arguments.
  window.findChild<QLineEdit*>(QStringLiteral("EditTestbenchStepInputs"))->clear();
  Button(window, "ButtonTestbenchStep")->click();
  ASSERT_TRUE(WaitForLines(window, 12));
  EXPECT_EQ(Target.Received.last(), "return block.step()");
  EXPECT_EQ(Kind(window, 11), 3);
}

// A project that deploys to the shipped local target has the bench prove each text it
// sends to the address and port the target's loop binds with the key of the last
// upload, as the run's proxy does, and take only the answer sealed for the text it sent
// last; the key itself goes nowhere. To another address of this computer the texts go
// as they are; with nothing of this user listening on the port the bench sends nothing.
TEST_F(LuaEditorRemoteFrmTest, TheBenchProvesTheLocalTargetsTextsAndTakesOnlyTheAnswerToEach) {
  ASSERT_NE(Port, 0);
  static QString keyFile;
  keyFile = dir.filePath(QStringLiteral("key"));
  const QByteArray key(64, 'd');
  {
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(key + "\n");
  }
  struct TRestore {
    ~TRestore() { BlockServices::SetLocalTargetKeyQuery(nullptr); }
  } restore;
  BlockServices::SetLocalTargetKeyQuery([](const TBlock&) { return keyFile.toStdString(); });
  Target.Key = key.toStdString();
  block.SetSource("block = {step = function(u) return u * 2 end}\nreturn block");
  TFormLuaEditorRemote window(nullptr, &block);
  window.SetTestbenchActive(true);
  ASSERT_NE(window.Testbench(), nullptr);
  auto* execute = window.findChild<QLineEdit*>(QStringLiteral("EditTestbenchExecute"));
  execute->setText(QStringLiteral("return 6 * 7"));
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(window, 2));
  ASSERT_EQ(Target.Texts.size(), 1);
  EXPECT_EQ(Target.Texts[0], "return 6 * 7");
  EXPECT_TRUE(Target.Received[0].startsWith("--proof ")) << Target.Received[0].toStdString();
  EXPECT_FALSE(Target.Received[0].contains(key)) << "the key left the bench";
  EXPECT_EQ(Line(window, 1), QStringLiteral("42"));
  // The log shows the text, never the proof.
  EXPECT_EQ(Line(window, 0), QStringLiteral("Send 'return 6 * 7' to 127.0.0.1"));

  // The answer to the text before, from the target's port, is dropped and counted; so
  // is the right answer from another port.
  const quint16 local = window.Testbench()->LocalPort();
  execute->setText(QStringLiteral("return 1"));
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(window, 4));
  EXPECT_EQ(Line(window, 2), QStringLiteral("Send 'return 1' to 127.0.0.1"));
  EXPECT_EQ(Line(window, 3), QStringLiteral("1"));
  Target.Socket.writeDatagram(Target.Sealed[0], QHostAddress::LocalHost, local);
  ASSERT_TRUE(WaitForLines(window, 5));
  QUdpSocket other;
  ASSERT_TRUE(other.bind(QHostAddress::LocalHost, 0));
  other.writeDatagram(Target.Sealed[1], QHostAddress::LocalHost, local);
  ASSERT_TRUE(WaitForLines(window, 6));
  EXPECT_EQ(Line(window, 4), QStringLiteral("1 datagrams that are no answer of the target dropped"));
  EXPECT_EQ(Line(window, 5), QStringLiteral("2 datagrams that are no answer of the target dropped"));

  // From the target's port, a datagram that does not prove the key (its own text sent
  // back, an answer without a seal, one sealed with another key) means that another
  // program holds the port: the bench says that the model has ended.
  const QByteArray forgeries[] = {Target.Received[1], "true forged",
                                  QByteArray::fromStdString(RestrictedKey::Seal(std::string(64, 'e'),
                                                                                "0123456789abcdef0123456789abcdef", 2,
                                                                                "true forged"))};
  int lines = 6;
  for (const QByteArray& forged : forgeries) {
    Target.Socket.writeDatagram(forged, QHostAddress::LocalHost, local);
    ASSERT_TRUE(WaitForLines(window, lines + 1));
    EXPECT_EQ(Line(window, lines),
              QStringLiteral("The model of the local target has ended (an answer from 127.0.0.1 port %1 does not "
                             "prove the key)")
                  .arg(Port));
    EXPECT_EQ(Kind(window, lines), 3);
    lines = window.LogTree()->topLevelItemCount();
  }
  EXPECT_FALSE(window.LogTree()->findItems(QStringLiteral("forged"), Qt::MatchContains).size() > 0);

  // Answered texts keep the bench's nonce; after a text without an answer (the loop may
  // have let its nonce go) the next one goes with a new nonce and counter 1.
  const auto nonceOf = [](const QByteArray& datagram) { return datagram.mid(8, 32); };
  const auto counterOf = [](const QByteArray& datagram) { return datagram.mid(41, datagram.indexOf(' ', 41) - 41); };
  EXPECT_EQ(nonceOf(Target.Received[1]), nonceOf(Target.Received[0]));
  EXPECT_EQ(counterOf(Target.Received[1]), "2");
  Target.Silent = true;
  execute->setText(QStringLiteral("return 2"));
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Target.Received.size() == 3; }, 5000));
  Target.Silent = false;
  execute->setText(QStringLiteral("return 3"));
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(window, lines + 3));
  EXPECT_EQ(Line(window, lines + 2), QStringLiteral("3"));
  ASSERT_EQ(Target.Received.size(), 4);
  EXPECT_EQ(nonceOf(Target.Received[2]), nonceOf(Target.Received[0]));
  EXPECT_NE(nonceOf(Target.Received[3]), nonceOf(Target.Received[0]));
  EXPECT_EQ(counterOf(Target.Received[3]), "1");

  // To "localhost" the text goes as it is, and its answer is shown as it comes.
  window.IPBox()->setEditText(QStringLiteral("localhost"));
  window.SetTestbenchActive(true);
  ASSERT_NE(window.Testbench(), nullptr);
  Target.Key.clear();
  const int before = window.LogTree()->topLevelItemCount();
  execute->setText(QStringLiteral("return 1"));
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(window, before + 2));
  ASSERT_EQ(Target.Received.size(), 5);
  EXPECT_EQ(Target.Received[4], "return 1");
  EXPECT_EQ(Line(window, before + 1), QStringLiteral("1"));

  // With nothing of this user listening on the target port, nothing is sent.
  window.IPBox()->setEditText(QStringLiteral("127.0.0.1"));
  window.SetTestbenchActive(true);
  Target.Socket.close();
  QTest::keyClick(execute, Qt::Key_Return);
  ASSERT_TRUE(WaitForLines(window, before + 3));
  EXPECT_EQ(Line(window, before + 2),
            QStringLiteral("Not sent, the model of the local target does not run (nothing of this user listens on "
                           "127.0.0.1 port %1)")
                .arg(Port));
  EXPECT_EQ(Kind(window, before + 2), 3);
}

// Another target's answers are taken from any port of its address (a socket for
// sending, address translation on the way); a datagram from another address is neither
// shown nor run, only counted.
TEST_F(LuaEditorRemoteFrmTest, TheChannelTakesDatagramsFromAnyPortOfItsTargetsAddressOnly) {
  ASSERT_NE(Port, 0);
  TFormLuaEditorRemote window(nullptr, &block);
  window.SetTestbenchActive(true);
  ASSERT_NE(window.Testbench(), nullptr);
  const quint16 local = window.Testbench()->LocalPort();
  QUdpSocket stranger;
  ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0)) << "127.0.0.2 cannot be bound";
  stranger.writeDatagram("true os.exit()", QHostAddress::LocalHost, local);
  ASSERT_TRUE(WaitForLines(window, 1));
  QUdpSocket sender;
  ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
  sender.writeDatagram("true from another port of the target", QHostAddress::LocalHost, local);
  ASSERT_TRUE(WaitForLines(window, 2));
  Target.Socket.writeDatagram("true from the target", QHostAddress::LocalHost, local);
  ASSERT_TRUE(WaitForLines(window, 3));
  EXPECT_EQ(Line(window, 0), QStringLiteral("1 datagrams that are no answer of the target dropped"));
  EXPECT_EQ(Kind(window, 0), 2);
  EXPECT_EQ(Line(window, 1), QStringLiteral("from another port of the target"));
  EXPECT_EQ(Line(window, 2), QStringLiteral("from the target"));
  EXPECT_EQ(window.LogTree()->topLevelItemCount(), 3);
}

TEST_F(LuaEditorRemoteFrmTest, ASecondChannelOnAUsedPortIsRefusedAndARunSwitchesTheBenchOff) {
  ASSERT_NE(Port, 0);
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, quint16(Port - 1), QUdpSocket::DontShareAddress));
  TFormLuaEditorRemote window(nullptr, &block);
  auto* active = window.findChild<QCheckBox*>(QStringLiteral("CheckBoxTestbenchActive"));
  active->setChecked(true);
  EXPECT_FALSE(active->isChecked());
  EXPECT_EQ(window.Testbench(), nullptr);
  ASSERT_EQ(window.LogTree()->topLevelItemCount(), 1);
  EXPECT_EQ(Line(window, 0), QStringLiteral("Fail to activate!"));
  EXPECT_EQ(Kind(window, 0), 3);
  holder.close();
  active->setChecked(true);
  ASSERT_NE(window.Testbench(), nullptr);
  window.BeforeRun();
  EXPECT_EQ(window.Testbench(), nullptr);
  EXPECT_FALSE(active->isChecked());
  // A port that is no number is refused with a message.
  block.Config().TolmRemotePort = 11111;
  window.findChild<QLineEdit*>(QStringLiteral("EditTolmPort"))->setText(QStringLiteral("abc"));
  active->setChecked(true);
  EXPECT_FALSE(active->isChecked());
  EXPECT_EQ(errors.Messages.size(), 1u);
}

TEST_F(LuaEditorRemoteFrmTest, FindReplaceAndCheckActOnlyOnTheVisibleEditor) {
  TFormLuaEditorRemote window(nullptr, &block);
  EXPECT_EQ(window.VisibleEditor(), window.TargetEditor());
  window.PageControl()->setCurrentIndex(1);
  for (const char* page : {"Main", "Generator", "Avatar", "Testbench"}) {
    for (int i = 0; i < window.SettingsPages()->count(); ++i)
      if (window.SettingsPages()->tabText(i) == QString::fromUtf8(page)) window.SettingsPages()->setCurrentIndex(i);
    TFrameAdvMemo* expected = QString::fromUtf8(page) == "Generator" ? window.GeneratorEditor()
                              : QString::fromUtf8(page) == "Avatar"  ? window.AvatarEditor()
                                                                     : nullptr;
    EXPECT_EQ(window.VisibleEditor(), expected) << page;
  }
  window.Check();  // nothing on the Testbench page
  EXPECT_TRUE(errors.Messages.empty());
  EXPECT_TRUE(window.SummaryText().startsWith("GetName: 'Remote1'")) << window.SummaryText().toStdString();
}

TEST_F(LuaEditorRemoteFrmTest, DefaultAndSaveWriteTheScriptAndSettingsToTheBlock) {
  TFormLuaEditorRemote window(nullptr, &block);
  window.DefaultClick();
  const std::string text = window.TargetEditor()->GetSource();
  EXPECT_NE(text.find("block.step = function(u)\n  return y\nend"), std::string::npos) << text;
  window.GeneratorEditor()->SetSource("GAIN = 2");
  window.findChild<QLineEdit*>(QStringLiteral("EditTolmPort"))->setText(QStringLiteral("x"));
  window.Save();
  EXPECT_EQ(block.SourceGenerator(), "GAIN = 2");
  EXPECT_EQ(block.Config().TolmRemotePort, 11111);
  EXPECT_FALSE(window.IsModified());
  // A Lua error of the script leaves Save before anything is stored.
  window.TargetEditor()->SetSource("return {");
  window.GeneratorEditor()->SetSource("GAIN = 3");
  EXPECT_THROW(window.Save(), TLuaError);
  EXPECT_EQ(block.SourceGenerator(), "GAIN = 2");
}

TEST_F(LuaEditorRemoteFrmTest, TheIPListOffersTheKnownTargetsOfTheSettingsFile) {
  TUsul usul(dir.filePath("prog/vela"), dir.filePath("user"), dir.filePath("docs"));
  SetUsul(&usul);
  TFormLuaEditorRemote window(nullptr, &block);
  window.FillIPList();
  EXPECT_EQ(window.IPBox()->count(), 0);
  usul.SettingsFile().WriteString("Remote.51514", "192.168.0.7", "x");
  usul.SettingsFile().WriteString("Remote.51514", "192.168.0.8", "y");
  window.FillIPList();
  EXPECT_EQ(window.IPBox()->count(), 2);
  EXPECT_EQ(window.IPBox()->itemText(0), "192.168.0.7");
  EXPECT_EQ(window.IPBox()->currentText(), "127.0.0.1");
  SetUsul(nullptr);
}

TEST(LuaEditorRemoteFrmScreenshot, TheWindowOnItsTestbench) {
  TRecordingErrors errors;
  TRecordingHost host;
  TBlockLuaEditorRemote block("Remote1");
  block.Inputs().Add(new TInputPin("u", "signal1"));
  block.Outputs().Add(new TOutputPin("y", "out"));
  TFormLuaEditorRemote window(nullptr, &block);
  window.PageControl()->setCurrentIndex(1);
  window.SettingsPages()->setCurrentIndex(3);
  window.Log(4, QStringLiteral("Send 'return block.step(21)' to 127.0.0.1"));
  window.Log(1, QStringLiteral("42"));
  window.Log(3, QStringLiteral("[string \"remote\"]:1: attempt to call a nil value"));
  window.Log(0, QStringLiteral("hello!"));
  window.resize(980, 620);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(300);  // a short settle for late paints before the picture
  SaveControlImage(window.grab().toImage());
}
