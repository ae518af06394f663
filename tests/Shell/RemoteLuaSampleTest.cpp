// The sample project samples/RemoteLua: a sine feeds a remote Lua block whose target
// script doubles it, and a printing sink prints the result. A command loop block,
// written for targets only, makes the shipped Local.Folder target a remote Lua target:
// deployed there, it runs every Lua text that arrives over UDP and answers it. The
// files are written by the program's own writers (set VELA_WRITE_REMOTELUA_SAMPLE to a
// new folder to write them again); the checked-in copy must be what they write. From
// the main window the sample is deployed to the local target, and the run on this
// computer then talks to it: the proxy uploads the target script and every step's
// doubled sine comes back from the target process.
#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/LuaEditorRemote.h"
#include "Blocks/ShowSubSystem.h"
#include "Dialogs/DialogSaveAll.h"
#include "Core/UUID.h"
#include "Core/Usul.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "LocalTargetProcess.h"
#include "RunErrorWatch.h"
#include "SampleWindow.h"
#include "SubSystemWindow.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"
#include "Targets/Injector.h"
#include "Core/ProjectWorkFolder.h"
#include "common/FileRights.h"
#include "common/FolderListing.h"
#include "common/SampleCheck.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkDatagram>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString Repository(const QString& relative) { return TestDataPath("../../" + relative); }

// The target script: the remote block's module on the target, named after the block.
const char TargetScript[] = R"(-- Runs on the target: doubles its input.
remote = {}

remote.start = function()
  return true
end

remote.step = function(u)
  return 2 * u
end

remote.stop = function()
  return true
end

return remote
)";

// The command loop: no module in a run on this computer; deployed to a target, a
// module that answers the Lua texts of remote Lua blocks.
const char CommandLoopSource[] = R"(--[[
= Command loop =
Makes a target a remote Lua target: deployed, it listens on a UDP port of the loopback
address and runs the Lua texts that the deploying user's vela sends. A datagram must
prove the key of the upload: the target Local.Folder makes a new key at every Upload
and keeps it where only that user can read it, and vela's remote Lua blocks put a line
with a digest of the text under the key in front of every text they send to that
target (the key itself never leaves that user's processes), with a counter that grows
with every text, so that no datagram runs twice. Any other datagram runs nothing: it
is dropped and counted, and the target's log says how many (after 1, 2, 4, 8, ... of
them).

The texts run in a restricted state of their own (sys.restricted), whose globals they
share from one text to the next: no process, shell, file or library loading, and no way
to change or clear the watchdog. A text may run for a second; the watchdog ends a
longer one, which is answered with false and the watchdog's message, and the loop goes
on with the next text. Each text is answered to its sender with true and the results,
or false and the error message (sys.toString), after a line with a digest of the
answer and of the text it answers under the key, by which vela's remote Lua blocks
know that the loop answered that very text.
It serves until the target is stopped, whatever the end time. A run on this computer
leaves it out.

== Parameters ==
* port: the UDP port remote Lua blocks send to (their target port)

== Pins ==
* served: the number of texts answered so far
]]
generic = { parameter = { port = 11111 } }

-- The output (the texts answered so far) makes the loop a block of every step.
function generic:init()
  block.setInputsPinCount(0)
  block.setOutputsPinCount(1)
  block.setOutputPinName(1, 'served')
end

function generic:open()
  gui.add('Info', 'about', 'Command loop', 'Runs the Lua texts of remote Lua blocks on a target.')
  gui.add('Edit', 'port', 'Port', {Text = tostring(self.parameter.port)})
end

function generic:apply()
  local port = math.tointeger(tonumber(gui.get('port')))
  if not port or port < 1 or port > 65535 then
    gui.assert(false, 'Port must be a number from 1 to 65535')
    return false
  end
  self.parameter.port = port
  return true
end

function generic:generate(target)
  if not target or target == 'tabbedGUI' then return nil end
  local port = math.tointeger(self.parameter.port) or 11111
  return string.format([[
local block = {}
local socket = require('socket.core')
local restricted = require('sys.restricted')
local udp, space
local served, told = 0, 0
block.start = function()
  -- The key of the upload, in the target folder (the current directory).
  space = restricted.new('.vela-target.key')
  udp = assert(socket.udp())
  -- A port that another program holds ends the model at once, with the port named.
  local bound, reason = udp:setsockname('127.0.0.1', %d)
  if not bound then
    error(string.format('The command loop cannot listen on 127.0.0.1 port %%d (%%s)', %d, reason), 0)
  end
  udp:settimeout(0)
  sim.endTimeS = nil
end
block.step = function()
  for _ = 1, 100 do
    local datagram, ip, port = udp:receivefrom()
    if not datagram then break end
    local answer = space:run(datagram, 1)
    if answer then
      udp:sendto(answer, ip, port)
      served = served + 1
    elseif space:dropped() >= 2 * told then
      told = space:dropped()
      print(string.format('Command loop: %%d datagrams without a proof of the key dropped', told))
    end
  end
  return served
end
block.stop = function()
  if udp then udp:close() end
  if space then space:close() end
end
return block]], port, port)
end
)";

const char Level[] = ".ShowSubSystem--ShowSubSystem";
const char* const SampleFiles[] = {"ShowSubSystem--ShowSubSystem", ".ShowSubSystem--ShowSubSystem/Sine--source",
                                   ".ShowSubSystem--ShowSubSystem/LuaEditorRemote--remote",
                                   ".ShowSubSystem--ShowSubSystem/Print--sink",
                                   ".ShowSubSystem--ShowSubSystem/CommandLoop--target"};

void WriteSample(const QString& folder) {
  TProject project;
  project.CreateDirectory(folder);
  ASSERT_FALSE(project.GetDirectory().isEmpty());
  auto& settings = project.GetSettings();
  settings.StepRateS = 0.05;
  settings.EndTimeS = 1.0;
  // The remote block paces the run in real time.
  settings.Flags.Set(TProject::TSimulationSettings::RunInRealtime);
  settings.Remote->FEnabled = true;
  settings.Remote->FTarget = "Local.Folder";
  TBlockPool& pool = *project.GetModel()->GetBlockPool();
  auto top = std::make_unique<TBlockShowSubSystem>("ShowSubSystem");
  top->SetUUID(TUUID("8f3a2b1c-4d5e-4f60-9a7b-8c9d0e1f2a3b"));
  auto* level = static_cast<TBlockShowSubSystem*>(pool.Get(pool.Add(std::move(top))));
  ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(Level)));

  auto source = std::make_unique<TBlockGeneric>("Sine", "source", QStringLiteral("Sources/Sine"),
                                                ReadBytes(Repository("library/Sources/Sine")));
  ASSERT_NE(source->Lua(), nullptr);
  source->SetUUID(TUUID("9a4b3c2d-5e6f-4071-8b8c-9d0e1f2a3b4c"));
  source->Outputs().GetPin(0)->SetSignal("sine", TPin::SlotSignal);
  source->Outputs().GetPin(0)->SetUUID(TUUID("a05c4d3e-6f70-4182-9c9d-0e1f2a3b4c5d"));
  level->GetAvatarPool()->Add(new TAvatar(TRect{20, 40, 71, 91}, source->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(source));

  auto remote = std::make_unique<TBlockLuaEditorRemote>("remote");
  remote->SetUUID(TUUID("b16d5e4f-7081-4293-8dae-1f2a3b4c5d6e"));
  auto* u = new TInputPin("u", "sine");
  u->SetUUID(TUUID("c27e6f50-8192-43a4-9ebf-2a3b4c5d6e7f"));
  remote->Inputs().Add(u);
  auto* y = new TOutputPin("y", "doubled");
  y->SetUUID(TUUID("d38f7061-92a3-44b5-afc0-3b4c5d6e7f80"));
  remote->Outputs().Add(y);
  remote->SetSource(TargetScript);
  level->GetAvatarPool()->Add(new TAvatar(TRect{120, 40, 171, 91}, remote->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(remote));

  auto sink = std::make_unique<TBlockGeneric>("Print", "sink", QStringLiteral("Sinks/Print"),
                                              ReadBytes(Repository("library/Sinks/Print")));
  ASSERT_NE(sink->Lua(), nullptr);
  sink->SetUUID(TUUID("e4908172-a3b4-45c6-b0d1-4c5d6e7f8091"));
  sink->Inputs().GetPin(0)->SetSignal("doubled", TPin::SlotSignal);
  sink->Inputs().GetPin(0)->SetUUID(TUUID("f5a19283-b4c5-46d7-81e2-5d6e7f8091a2"));
  level->GetAvatarPool()->Add(new TAvatar(TRect{220, 40, 271, 91}, sink->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(sink));

  auto loop = std::make_unique<TBlockGeneric>("CommandLoop", "target", QString(), CommandLoopSource);
  ASSERT_NE(loop->Lua(), nullptr);
  loop->SetUUID(TUUID("06b2a394-c5d6-47e8-92f3-6e7f8091a2b3"));
  ASSERT_EQ(loop->Outputs().Count(), 1);
  loop->Outputs().GetPin(0)->SetUUID(TUUID("17c3b4a5-d6e7-48f9-a304-7f8091a2b3c4"));
  level->GetAvatarPool()->Add(new TAvatar(TRect{120, 140, 171, 191}, loop->GetUUID()));
  level->GetNestedBlockPool()->Add(std::move(loop));
  project.Save();
  project.Close();
}

// A free UDP port of the loopback address whose port below is free as well (the proxy
// binds its target port minus one).
quint16 FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0)) continue;
    const quint16 port = probe.localPort();
    if (port < 1025) continue;
    QUdpSocket below;
    if (below.bind(QHostAddress::Any, quint16(port - 1))) return port;
  }
  return 0;
}

class RemoteLuaSample : public TSampleWindowSuite {
protected:
  void TearDown() override {
    // Whatever the test left running ends here.
    const qint64 pid = Pid();
    if (pid > 0 && ProcessAlive(pid)) ::kill(pid_t(pid), SIGKILL);
    TSampleWindowSuite::TearDown();
  }

  qint64 Pid() const {
    QFile file(TargetFolder + QStringLiteral("/.vela-target.pid"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readLine().trimmed().toLongLong();
  }

  // Waits for a status datagram of the target whose code 0 is the state.
  bool WaitForStatus(const QByteArray& state) {
    return WaitForDatagramThat(Listener, [&](const QByteArray& d) { return d.startsWith("0=" + state + ","); }, 60000);
  }

  // The shipped target script, where the program looks for it.
  static void InstallLocalTarget() {
    const QString script = TInjector::TargetScriptPath("Local.Folder");
    QDir().mkpath(QFileInfo(script).path());
    QFile::remove(script);
    ASSERT_TRUE(QFile::copy(Repository("resources/Remote/Local/Folder.lua"), script));
  }

  // The sample's target port, moved to a free one so that parallel tests never meet;
  // 0 when that failed.
  quint16 MoveToFreePort() {
    const quint16 port = FreePortPair();
    if (port == 0) return 0;
    for (const char* file : {"LuaEditorRemote--remote", "CommandLoop--target"}) {
      const QString path = QDir(Project).filePath(QString(Level) + "/" + file);
      std::string text = ReadBytes(path);
      if (text.find("11111") == std::string::npos) return 0;
      text.replace(text.find("11111"), 5, std::to_string(port));
      QFile out(path);
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
      out.write(text.data(), qint64(text.size()));
    }
    return port;
  }

  // Deploys the sample to the local target from the main window, on a free target
  // port, and waits until the command loop serves: the window, the port and the model's
  // process id.
  // With readOnly the project is made read-only to the GUI thread first (as another
  // account's project is), and its listing kept in ReadOnlyBefore.
  // Without upload, the window is ready for the Upload (Upload) but none is made.
  void Deploy(TFormMain*& made, quint16& port, qint64& pid, bool readOnly = false, bool upload = true) {
    const QString built = BuiltProgram();
    ASSERT_FALSE(built.isEmpty()) << "the program is not built (it is built before this test)";
    PrepareSample(4, "RemoteLua");
    if (HasFatalFailure()) return;
    // The target's model process runs a private copy, so the build's own settings file
    // stays as it is.
    const QString vela = PrivateProgramCopy(built, Folder.path());
    ASSERT_FALSE(vela.isEmpty());
    InstallLocalTarget();
    const QString home = Folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      Environment.Set(name, home.toUtf8());
    ASSERT_TRUE(Listener.bind(QHostAddress::LocalHost, 0));
    TargetFolder = Folder.filePath(QStringLiteral("target"));
    port = MoveToFreePort();
    ASSERT_NE(port, 0);
    if (readOnly) {
      SetFolderWritable(Project, false);
      ReadOnlyBefore = FolderListing(Project);
      Rights.emplace();
    }

    TFormMain& window = CreateWindow();
    made = &window;
    TProject* project = window.MainModel().Project();
    ASSERT_NE(project, nullptr);
    project->GetSettings().Remote->FClearConsolBeforeUpload = false;
    project->GetSettings().Remote->SetParameter(
        "Local.Folder", "folder = '" + TargetFolder.toStdString() + "', statusPort = " +
                            std::to_string(Listener.localPort()) + ", program = '" + vela.toStdString() + "'");
    window.TimerTimer();
    if (upload) Upload(window, pid);
  }

  // Upload to the local target from the window, and waits until the command loop serves:
  // the model's process id.
  void Upload(TFormMain& window, qint64& pid) {
    QPushButton* inject = window.RunButton(QStringLiteral("ButtonSimulationTargetInject"));
    ASSERT_NE(inject, nullptr);
    ASSERT_TRUE(inject->isEnabled());
    inject->click();
    EXPECT_TRUE(Console().contains("Local folder: model process")) << Console().toStdString();
    if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
    pid = Pid();
    ASSERT_GT(pid, 0);
    // The command loop serves once the target's model runs.
    ASSERT_TRUE(WaitForStatus("1")) << Console().toStdString() << "\nTarget:\n"
                                    << ReadBytes(TargetFolder + "/.vela-target.log");
  }

  QString TargetFolder;
  TScopedEnvironment Environment;
  QUdpSocket Listener;
  QStringList ReadOnlyBefore;
  std::optional<TOwnFileRightsOnly> Rights;
};

}  // namespace

TEST_F(RemoteLuaSample, TheWrittenSampleIsTheCheckedInOne) {
  TScopedServices services;
  ExpectWrittenSampleIsTheCheckedInOne("VELA_WRITE_REMOTELUA_SAMPLE", "RemoteLua", WriteSample,
                                       {std::begin(SampleFiles), std::end(SampleFiles)});
}

// A run on this computer leaves the command loop out and writes the remote block's
// proxy; a deployment to the local target writes the loop and the target script.
TEST_F(RemoteLuaSample, TheRunGetsTheProxyAndTheDeploymentTheLoopAndTheTargetScript) {
  TScopedServices services;
  InstallLocalTarget();
  TProject project;
  project.Open(Repository("samples/RemoteLua"));
  TModel* model = project.GetModel();
  ASSERT_NE(model, nullptr);
  QTemporaryDir dir;
  const QString local = dir.filePath("run"), deployed = dir.filePath("remote");
  model->CreateSimulationEnvironment(local, std::string(), nullptr);
  const std::string proxy = ReadBytes(local + "/ShowSubSystem/remote.lua");
  // The project deploys to the local target: every text is proved with the key of its
  // last upload, which the proxy finds in the project's remote folder.
  EXPECT_NE(proxy.find("block.udp:sendto(block.restricted.prove(block.secret, block.nonce, block.counter, s), "
                       "'127.0.0.1', 11111)"),
            std::string::npos)
      << proxy;
  EXPECT_NE(proxy.find("block.restricted.key('" +
                       QDir(project.GetDirectory()).filePath(".remote/.vela-target.key").toStdString() + "', 11111)"),
            std::string::npos)
      << proxy;
  EXPECT_NE(proxy.find("return remote.step("), std::string::npos);
  EXPECT_FALSE(QFileInfo::exists(local + "/ShowSubSystem/target.lua"));
  model->CreateSimulationEnvironment(deployed, "Local.Folder", nullptr);
  const std::string script = ReadBytes(deployed + "/ShowSubSystem/remote.lua");
  EXPECT_NE(script.find("remote.step = function(u)"), std::string::npos) << script;
  EXPECT_EQ(script.find("block.udp"), std::string::npos);
  const std::string loop = ReadBytes(deployed + "/ShowSubSystem/target.lua");
  EXPECT_NE(loop.find("udp:setsockname('127.0.0.1', 11111)"), std::string::npos) << loop;
  EXPECT_NE(loop.find("'The command loop cannot listen on 127.0.0.1 port %d (%s)', 11111"), std::string::npos)
      << loop;
  project.Close();
}

// Deployed to the local target from the main window, the command loop runs in its own
// vela process; the run on this computer then uploads the target script to it and
// prints the doubled sine that the target computes.
// Guards: a copy of the sample that this account may only read uploads to the local
// target and runs against it without a write into it: the upload folder with the key
// lies in the user's cache, and the run's remote block proves its texts with the key it
// finds there.
TEST_F(RemoteLuaSample, AReadOnlyCopyUploadsAndRunsWithoutAWriteIntoIt) {
  TFormMain* made = nullptr;
  quint16 port = 0;
  qint64 pid = 0;
  Deploy(made, port, pid, true);
  if (HasFatalFailure()) return;
  const QString remote = PrivateWorkBase(Project) + "/.remote";
  const std::string key = ReadBytes(TargetFolder + "/.vela-target.key");
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(ReadBytes(remote + "/.vela-target.key"), key) << remote.toStdString();
  QPushButton* start = made->RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_NE(start, nullptr);
  start->click();
  ASSERT_TRUE(TickUntil([&] { return Console().contains("y at the end ="); }))
      << Console().toStdString() << "\nTarget:\n" << ReadBytes(TargetFolder + "/.vela-target.log");
  const QRegularExpression line(QStringLiteral("^y\\(([-+0-9.e]+)\\) = ([-+0-9.e]+)$"));
  int checked = 0;
  for (const QString& text : Console().split('\n')) {
    const QRegularExpressionMatch match = line.match(text.trimmed());
    if (!match.hasMatch()) continue;
    EXPECT_NEAR(match.captured(2).toDouble(), 2 * std::sin(2 * M_PI * match.captured(1).toDouble()), 1e-4)
        << text.toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 10) << Console().toStdString();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('\n').toStdString();
  EXPECT_TRUE(QFileInfo(PrivateWorkBase(Project) + "/.run/startup.lua").isFile());
  EXPECT_EQ(FolderListing(Project), ReadOnlyBefore) << "nothing written into the project";
}

TEST_F(RemoteLuaSample, DeployedToTheLocalTargetTheRemoteBlockTalksToIt) {
  TFormMain* made = nullptr;
  quint16 port = 0;
  qint64 pid = 0;
  Deploy(made, port, pid);
  if (HasFatalFailure()) return;
  TFormMain& window = *made;
  QPushButton* start = window.RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_NE(start, nullptr);
  start->click();
  const QRegularExpression line(QStringLiteral("^y\\(([-+0-9.e]+)\\) = ([-+0-9.e]+)$"));
  int checked = 0;
  // While the run goes on, another program sends forged answers to the proxy's port:
  // they change no value of the run and are counted in the console.
  QUdpSocket forger;
  ASSERT_TRUE(forger.bind(QHostAddress::LocalHost, 0));
  ASSERT_TRUE(TickUntil([&] {
    forger.writeDatagram("true,1000", QHostAddress::LocalHost, quint16(port - 1));
    return Console().contains("y at the end =");
  })) << Console().toStdString() << "\nTarget:\n" << ReadBytes(TargetFolder + "/.vela-target.log");
  EXPECT_TRUE(Console().contains(
      QStringLiteral("Remote block remote: 1 datagrams that are no answer of 127.0.0.1 port %1 dropped").arg(port)))
      << Console().toStdString();
  for (const QString& text : Console().split('\n')) {
    const QRegularExpressionMatch match = line.match(text.trimmed());
    if (!match.hasMatch()) continue;
    const double t = match.captured(1).toDouble(), v = match.captured(2).toDouble();
    EXPECT_NEAR(v, 2 * std::sin(2 * M_PI * t), 1e-4) << text.toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 10) << Console().toStdString();
  EXPECT_TRUE(ProcessAlive(pid)) << "the loop serves until the target is stopped";
  // Texts proved with the key of the upload get their answer, sealed for them, a
  // failure too.
  const std::string key = ReadBytes(TargetFolder + "/.vela-target.key");
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(ReadBytes(Project + "/.remote/.vela-target.key"), key);
  for (const QString& file : {TargetFolder + "/.vela-target.key", Project + "/.remote/.vela-target.key"})
    EXPECT_EQ(QFileInfo(file).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions()) << file.toStdString();
  QUdpSocket peer;
  ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
  const std::string nonce = RestrictedKey::Nonce();
  std::uint64_t counter = 0;
  const auto ask = [&](const QByteArray& text, int milliseconds) {
    ++counter;
    peer.writeDatagram(QByteArray::fromStdString(RestrictedKey::Prove(key, nonce, counter, text.toStdString())),
                       QHostAddress::LocalHost, port);
    QDeadlineTimer deadline(milliseconds);
    while (!peer.hasPendingDatagrams() && !deadline.hasExpired()) peer.waitForReadyRead(100);
    if (!peer.hasPendingDatagrams()) return QByteArray("no answer");
    QByteArray answer(int(peer.pendingDatagramSize()), '\0');
    peer.readDatagram(answer.data(), answer.size());
    // The loop seals each answer for the text it answers.
    std::string opened;
    if (RestrictedKey::Open(key, answer.toStdString(), nonce, counter, opened) != RestrictedKey::TOpened::Taken)
      return "not sealed for the text: " + answer;
    return QByteArray::fromStdString(opened);
  };
  EXPECT_EQ(ask("return 6 * 7", 20000), "true,42");
  EXPECT_TRUE(ask("(((", 20000).startsWith("false"));

  // Datagrams without a proof of the key run nothing and are counted: one without a
  // proof line, the key itself in front of a text, one proved with a wrong key, a proved
  // text sent again, and (where the test may switch user) four from another account,
  // which cannot read the key.
  const QByteArray replayed = QByteArray::fromStdString(RestrictedKey::Prove(key, nonce, 1, "marker = 5"));
  const QByteArray wrong =
      QByteArray::fromStdString(RestrictedKey::Prove(std::string(64, 'a'), nonce, counter + 1, "marker = 2"));
  peer.writeDatagram("marker = 1", QHostAddress::LocalHost, port);
  peer.writeDatagram(wrong, QHostAddress::LocalHost, port);
  peer.writeDatagram("--key " + QByteArray::fromStdString(key) + "\nmarker = 6", QHostAddress::LocalHost, port);
  peer.writeDatagram(replayed, QHostAddress::LocalHost, port);
  int dropped = 4;
  if (::geteuid() == 0) {
    // Made before the fork: the child of a threaded process only makes system calls.
    const std::string wrongText = wrong.toStdString() + "marker = 4", replayedText = replayed.toStdString();
    const char* texts[] = {"marker = 3", wrongText.c_str(), replayedText.c_str(), "marker = 7"};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      for (const char* text : texts)
        if (::sendto(fd, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) ::_exit(3);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    dropped = 8;
  } else {
    std::cout << "[ NOTE ] not root: the datagrams from another account are not sent\n";
  }
  const std::string counted =
      "Command loop: " + std::to_string(dropped) + " datagrams without a proof of the key dropped";
  QDeadlineTimer countedIn(20000);
  while (ReadBytes(TargetFolder + "/.vela-target.log").find(counted) == std::string::npos && !countedIn.hasExpired())
    QThread::msleep(20);
  EXPECT_NE(ReadBytes(TargetFolder + "/.vela-target.log").find(counted), std::string::npos)
      << ReadBytes(TargetFolder + "/.vela-target.log");
  EXPECT_EQ(ask("return marker", 20000), "true,nil");

  // The texts run restricted: no program, no file, no library, no change of the watchdog.
  const QString witness = Folder.filePath(QStringLiteral("witness"));
  struct TRefused {
    const char* Text;
    const char* Answer;
  } const refused[] = {
      {"return sys.execute('/bin/sh -c \"id > WITNESS\"')", "sys.execute is not available"},
      {"return sys.execute({'/bin/sh', '-c', 'id > WITNESS'})", "sys.execute is not available"},
      {"return io.open('WITNESS', 'w')", "attempt to index a nil value (global 'io')"},
      {"return os.execute('id > WITNESS')", "attempt to index a nil value (global 'os')"},
      {"return require('socket.core')", "attempt to call a nil value (global 'require')"},
      {"return loadfile('/etc/hostname')", "attempt to call a nil value (global 'loadfile')"},
      {"return assert(load(string.dump(function() end)))", "attempt to load a binary chunk"},
      {"sys.setWatchdog(1e9) while true do end", "sys.setWatchdog is not available"},
      {"sys.clearWatchdog() while true do end", "sys.clearWatchdog is not available"},
  };
  for (const TRefused& r : refused) {
    QByteArray text(r.Text);
    text.replace("WITNESS", witness.toUtf8());
    const QByteArray answer = ask(text, 20000);
    EXPECT_TRUE(answer.startsWith("false")) << r.Text << ": " << answer.toStdString();
    EXPECT_TRUE(answer.contains(r.Answer)) << r.Text << ": " << answer.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(witness));
  // A text that runs too long is ended by the watchdog, even one that catches errors,
  // and the loop answers the next text.
  for (const char* endless : {"while true do end", "while true do pcall(function() while true do end end) end",
                              "local c = coroutine.wrap(function() while true do end end) c()"}) {
    const QByteArray answer = ask(endless, 20000);
    EXPECT_TRUE(answer.startsWith("false") && answer.contains("Watchdog expired after 1 seconds"))
        << endless << ": " << answer.toStdString();
    EXPECT_EQ(ask("return 1 + 1", 20000), "true,2") << endless;
  }
  EXPECT_TRUE(ProcessAlive(pid));
  // Target stop ends the model; its keeper removes the pid file.
  if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
  window.TimerTimer();
  QPushButton* stop = window.RunButton(QStringLiteral("ButtonSimulationTargetStop"));
  ASSERT_TRUE(stop->isEnabled());
  stop->click();
  EXPECT_TRUE(Console().contains(QStringLiteral("Local folder: model process %1 ended").arg(pid)))
      << Console().toStdString();
  QDeadlineTimer ended(20000);
  while ((ProcessAlive(pid) || QFileInfo::exists(TargetFolder + "/.vela-target.pid")) && !ended.hasExpired())
    QThread::msleep(20);
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_FALSE(QFileInfo::exists(TargetFolder + "/.vela-target.pid"));
  EXPECT_TRUE(Console().contains("Remote simulation stop")) << Console().toStdString();
}

namespace {

// A program that takes the target port once the model has ended (in a child process, as
// another account where given): it answers every datagram it receives with what it can
// make of it without the key (the datagram itself, its proof line made a seal line
// with an answer of its own, and that answer bare), and at the end reports through a
// pipe how many it received and in how many the key stood. Only system calls in the
// child of a threaded process: everything it needs is made before the fork.
struct TSquatter {
  pid_t Child = -1;
  int Ready = -1, Done = -1, Report = -1;

  bool Start(quint16 port, const std::string& key, bool otherAccount) {
    int ready[2], done[2], report[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0 || ::pipe(report) != 0) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char* answer = "true,999";
    const std::size_t answerSize = std::strlen(answer);
    Child = ::fork();
    if (Child == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      ::close(report[0]);
      if (otherAccount && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      // The port frees once the killed model's socket is gone.
      int bound = -1;
      for (int i = 0; i < 4000 && bound != 0; ++i) {
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        if (bound != 0) ::usleep(5000);
      }
      if (bound != 0) ::_exit(3);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(4);
      unsigned received[2] = {0, 0};
      static char buffer[65536], forged[65536 + 16];
      for (;;) {
        pollfd wait[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
        if (::poll(wait, 2, -1) < 0) continue;
        if (wait[1].revents) break;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0) continue;
        ++received[0];
        if (::memmem(buffer, std::size_t(got), key.data(), key.size())) ++received[1];
        auto send = [&](const char* bytes, std::size_t n) {
          ::sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&from), size);
        };
        send(buffer, std::size_t(got));
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', std::size_t(got)));
        if (end && got > 8 && std::memcmp(buffer, "--proof ", 8) == 0) {
          const std::size_t line = std::size_t(end - buffer) + 1;
          std::memcpy(forged, "--mac ", 6);
          std::memcpy(forged + 6, buffer + 8, line - 8);
          std::memcpy(forged + 6 + line - 8, answer, answerSize);
          send(forged, 6 + line - 8 + answerSize);
        }
        send(answer, answerSize);
      }
      if (::write(report[1], received, sizeof received) != ssize_t(sizeof received)) ::_exit(5);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    ::close(report[1]);
    Ready = ready[0];
    Done = done[1];
    Report = report[0];
    if (Child < 0) return false;
    char c = 0;
    return ::read(Ready, &c, 1) == 1;
  }

  // Ends the program: how many datagrams it received, and how many of them held the key.
  bool Finish(unsigned& received, unsigned& withKey) {
    unsigned counts[2] = {0, 0};
    ::close(Done);
    const bool read = ::read(Report, counts, sizeof counts) == ssize_t(sizeof counts);
    for (const int fd : {Ready, Report}) ::close(fd);
    int status = 0;
    const bool ended = ::waitpid(Child, &status, 0) == Child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    received = counts[0];
    withKey = counts[1];
    return read && ended;
  }
};

}  // namespace

// A model that ends during a run (here killed) hands nothing to whoever takes its port
// next. The texts carry no key, only a proof of it; nothing the other program makes of
// them is taken as an answer, so no value of the run changes; and the run stops at once
// with a message that says the model has ended. The other program is another account
// where the test may switch user, and in any case a second process of this user, to
// which the port then looks like the user's own: it receives the next text, and its
// answers end the run.
TEST_F(RemoteLuaSample, AModelThatEndsDuringARunHandsNothingToWhoeverTakesItsPort) {
  TFormMain* made = nullptr;
  quint16 port = 0;
  qint64 pid = 0;
  Deploy(made, port, pid);
  if (HasFatalFailure()) return;
  TFormMain& window = *made;
  // Runs long enough to be ended in their middle.
  window.MainModel().Project()->GetSettings().EndTimeS = 600;
  QPushButton* start = window.RunButton(QStringLiteral("ButtonSimulationStart"));
  QPushButton* inject = window.RunButton(QStringLiteral("ButtonSimulationTargetInject"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(inject, nullptr);
  const QRegularExpression line(QStringLiteral("^y\\(([-+0-9.e]+)\\) = ([-+0-9.e]+)$"));
  const auto values = [&] {
    int count = 0;
    for (const QString& text : Console().split('\n'))
      if (line.match(text.trimmed()).hasMatch()) ++count;
    return count;
  };
  const QString ended =
      QStringLiteral("The model of the local target has ended, no more texts go to 127.0.0.1 port %1 (").arg(port);
  std::vector<bool> accounts;
  if (::geteuid() == 0)
    accounts.push_back(true);
  else
    std::cout << "[ NOTE ] not root: no other account takes the port, only a second process of this user\n";
  accounts.push_back(false);
  for (const bool otherAccount : accounts) {
    SCOPED_TRACE(otherAccount ? "another account" : "a second process of this user");
    if (!ProcessAlive(pid)) {
      // The model of the case before ended: Upload starts a new one with a new key.
      ASSERT_TRUE(TickUntil([&] { return inject->isEnabled(); }));
      inject->click();
      if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
      pid = Pid();
      ASSERT_TRUE(pid > 0 && ProcessAlive(pid)) << Console().toStdString();
    }
    const std::string key = ReadBytes(TargetFolder + "/.vela-target.key");
    ASSERT_EQ(key.size(), 64u);
    const int before = values();
    const int endedBefore = Console().count(ended);
    ASSERT_TRUE(TickUntil([&] { return start->isEnabled(); }));
    start->click();
    ASSERT_TRUE(TickUntil([&] { return values() >= before + 3; })) << Console().toStdString();
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    QDeadlineTimer gone(20000);
    while (ProcessAlive(pid) && !gone.hasExpired()) QThread::msleep(10);
    ASSERT_FALSE(ProcessAlive(pid));
    TSquatter squatter;
    ASSERT_TRUE(squatter.Start(port, key, otherAccount));
    EXPECT_TRUE(TickUntil([&] { return Console().count(ended) > endedBefore; })) << Console().toStdString();
    EXPECT_TRUE(TickUntil([&] { return !window.IsSimulationRunning(); }));
    unsigned received = 0, withKey = 0;
    ASSERT_TRUE(squatter.Finish(received, withKey));
    EXPECT_EQ(withKey, 0u) << "the key reached the program that took the port";
    // A program of this user receives the next text: the port looks like the user's own.
    if (!otherAccount) {
      EXPECT_GE(received, 1u);
      EXPECT_TRUE(Console().contains(ended + "an answer from 127.0.0.1 port " + QString::number(port) +
                                     " does not prove the key)"))
          << Console().toStdString();
    } else {
      EXPECT_TRUE(Console().contains(ended + "127.0.0.1 port " + QString::number(port) +
                                     " is held by another user (uid 65534))") ||
                  Console().contains(ended + "an answer from 127.0.0.1 port " + QString::number(port) +
                                     " does not prove the key)"))
          << Console().toStdString();
    }
  }
  // Every value of the runs is the target's doubled sine: none is the other program's.
  int checked = 0;
  for (const QString& text : Console().split('\n')) {
    const QRegularExpressionMatch match = line.match(text.trimmed());
    if (!match.hasMatch()) continue;
    const double t = match.captured(1).toDouble(), v = match.captured(2).toDouble();
    EXPECT_NEAR(v, 2 * std::sin(2 * M_PI * t), 1e-4) << text.toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 3 * int(accounts.size()));
}

// A Start against the local target whose model does not run stops before any text is
// sent, with a message that says why: no Upload made a key, nothing of this user listens
// on the target port, or (where the test may switch user) another user holds the port,
// who then receives nothing. The error display used to cut such messages down to
// "block.recv".
TEST_F(RemoteLuaSample, AStartWhoseLocalModelDoesNotRunSendsNoTextAndSaysWhy) {
  PrepareSample(4, "RemoteLua");
  if (HasFatalFailure()) return;
  const quint16 port = MoveToFreePort();
  ASSERT_NE(port, 0);
  TFormMain& window = CreateWindow();
  window.TimerTimer();
  QPushButton* start = window.RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_NE(start, nullptr);
  const QString head =
      QStringLiteral("The model of the local target does not run, no text is sent to 127.0.0.1 port %1 (").arg(port);
  const QString where = QStringLiteral("127.0.0.1 port %1").arg(port);
  struct TCase {
    bool Key;
    bool Squatter;
    QString Reason;
  } const cases[] = {
      {false, false, QStringLiteral("there is no key of an Upload)")},
      {true, false, "nothing of this user listens on " + where + ")"},
      {true, true, where + " is held by another user (uid 65534))"},
  };
  for (const TCase& c : cases) {
    if (c.Key) {
      QDir().mkpath(Project + "/.remote");
      QFile key(Project + "/.remote/.vela-target.key");
      ASSERT_TRUE(key.open(QIODevice::WriteOnly));
      key.write(QByteArray(64, 'a'));
    }
    int ready[2] = {-1, -1}, done[2] = {-1, -1}, report[2] = {-1, -1};
    pid_t child = 0;
    if (c.Squatter) {
      if (::geteuid() != 0) {
        std::cout << "[ NOTE ] not root: no other account holds the port\n";
        continue;
      }
      // Another account binds the target port first and counts what reaches it.
      ASSERT_EQ(::pipe(ready), 0);
      ASSERT_EQ(::pipe(done), 0);
      ASSERT_EQ(::pipe(report), 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(port);
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      child = ::fork();
      if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        ::close(report[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ::_exit(3);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(4);
        (void)::read(done[0], &c, 1);
        char buffer[65536];
        unsigned char received = 0;
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++received;
        if (::write(report[1], &received, 1) != 1) ::_exit(5);
        ::_exit(0);
      }
      ASSERT_GT(child, 0);
      ::close(ready[1]);
      ::close(done[0]);
      ::close(report[1]);
      char c = 0;
      ASSERT_EQ(::read(ready[0], &c, 1), 1);
      ::close(ready[0]);
    }
    // The button offers a new run a little while after the last one ended.
    ASSERT_TRUE(TickUntil([&] { return start->isEnabled(); }));
    start->click();
    EXPECT_TRUE(TickUntil([&] { return Console().contains(head + c.Reason); })) << Console().toStdString();
    EXPECT_TRUE(TickUntil([&] { return !window.IsSimulationRunning(); }));
    if (child > 0) {
      ::close(done[1]);
      unsigned char received = 255;
      EXPECT_EQ(::read(report[0], &received, 1), 1);
      ::close(report[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_EQ(received, 0) << "the other user received a text";
    }
  }
  EXPECT_FALSE(Console().contains(QRegularExpression(QStringLiteral("block.recv in ")))) << Console().toStdString();
}

// A failure the target reports (here the watchdog's, from a stand-in for the loop that
// seals its answers with the key) reaches the console with the target's own reason,
// after the words that scripts look for.
TEST_F(RemoteLuaSample, ATargetsFailureShowsItsReasonInTheConsole) {
  PrepareSample(4, "RemoteLua");
  if (HasFatalFailure()) return;
  const quint16 port = MoveToFreePort();
  ASSERT_NE(port, 0);
  const std::string key(64, 'b');
  QDir().mkpath(Project + "/.remote");
  {
    QFile file(Project + "/.remote/.vela-target.key");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(key));
  }
  QUdpSocket loop;
  ASSERT_TRUE(loop.bind(QHostAddress::LocalHost, port));
  QObject::connect(&loop, &QUdpSocket::readyRead, [&] {
    while (loop.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = loop.receiveDatagram();
      std::string nonce, text;
      std::uint64_t counter = 0;
      if (!RestrictedKey::ReadProof(key, datagram.data().toStdString(), nonce, counter, text)) continue;
      const std::string answer =
          RestrictedKey::Seal(key, nonce, counter, "false,'remote:1: Watchdog expired after 1 seconds'");
      loop.writeDatagram(QByteArray::fromStdString(answer), datagram.senderAddress(), quint16(datagram.senderPort()));
    }
  });
  TFormMain& window = CreateWindow();
  window.TimerTimer();
  QPushButton* start = window.RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_NE(start, nullptr);
  start->click();
  const QString message = QStringLiteral("block.recv: Target error from 127.0.0.1 port %1: remote:1: Watchdog "
                                         "expired after 1 seconds")
                              .arg(port);
  EXPECT_TRUE(TickUntil([&] { return Console().contains(message); })) << Console().toStdString();
  EXPECT_FALSE(Console().contains(QRegularExpression(QStringLiteral("block.recv in ")))) << Console().toStdString();
}

namespace {

enum class TNotRunning { NoUpload, UploadThenTargetStop, PortOfAnotherAccount };

std::string RemoteRowName(const ::testing::TestParamInfo<std::tuple<TNotRunning, bool>>& info) {
  static const char* const kinds[] = {"NoUpload", "UploadThenTargetStop", "PortOfAnotherAccount"};
  return std::string(kinds[int(std::get<0>(info.param))]) + (std::get<1>(info.param) ? "_F9" : "_Start");
}

class RemoteLuaErrorWindow : public RemoteLuaSample, public ::testing::WithParamInterface<std::tuple<TNotRunning, bool>> {};

}  // namespace

// Guards: the run's error of the sample's Start (F9 or the button bar's Start) where the
// model of the local target does not run (no Upload; Upload then Target stop; the target
// port held by another account) shows its "Lua Error" window with the reason over the
// progress window, which closes itself at the end of its countdown while the error is
// open: the error window stays until it is closed, vela runs on (Start is offered
// again), and the drag made in the sub-system window before is offered by the quit's
// save query.
TEST_P(RemoteLuaErrorWindow, ARunsErrorWindowOutlivesTheProgressWindowAndVelaRunsOn) {
  const auto [kind, f9] = GetParam();
  if (kind == TNotRunning::PortOfAnotherAccount && ::geteuid() != 0)
    GTEST_SKIP() << "not root: no other account can hold the port";
  TFormMain* made = nullptr;
  quint16 port = 0;
  qint64 pid = 0;
  Deploy(made, port, pid, false, kind == TNotRunning::UploadThenTargetStop);
  if (HasFatalFailure()) return;
  TFormMain& window = *made;
  // The avatars' shared module beside the program, as the program ships it.
  QFile::copy(Repository("resources/Lua/avatarBase.lua"), Usul->ProgramFolder() + "/Resources/Lua/avatarBase.lua");
  TRunErrorWatch watch;
  QList<QStringList> saveAll;
  Answerer.reset();  // the one it replaces would remove it when it goes
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    Dialogs << dialog.windowTitle();
    if (watch.Watch(dialog)) return false;
    if (auto* d = qobject_cast<TDialogSaveAll*>(&dialog)) {
      QStringList entries;
      for (int i = 0; i < d->ListView()->count(); ++i) entries << d->ListView()->item(i)->text();
      saveAll << entries;
      d->ButtonNone()->click();
      d->ButtonOk()->click();
      return true;
    }
    dialog.reject();
    return true;
  });
  TBlock* top = window.Main()->GetProject().GetModel()->GetBlockPool()->FindByClassAndName("ShowSubSystem", "ShowSubSystem");
  ASSERT_NE(top, nullptr);
  TBlock* remote = top->GetNestedBlockPool()->FindByName("remote");
  ASSERT_NE(remote, nullptr);
  QPointer<TFormShowSubSystem> level = OpenStartWindow(top);
  ASSERT_FALSE(level.isNull());
  ASSERT_TRUE(ActivateWindow(*level));
  DragBlockDown(*level, remote->GetUUID());
  if (HasFatalFailure()) return;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString where = QStringLiteral("127.0.0.1 port %1").arg(port);
  QString reason = QStringLiteral("there is no key of an Upload)");
  TSquatter squatter;
  if (kind == TNotRunning::UploadThenTargetStop) {
    window.TimerTimer();
    QPushButton* stop = window.RunButton(QStringLiteral("ButtonSimulationTargetStop"));
    ASSERT_TRUE(stop->isEnabled());
    stop->click();
    if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
    QDeadlineTimer ended(20000);
    while ((ProcessAlive(pid) || QFileInfo::exists(TargetFolder + "/.vela-target.pid")) && !ended.hasExpired())
      QThread::msleep(20);
    ASSERT_FALSE(ProcessAlive(pid));
    reason = "nothing of this user listens on " + where + ")";
  } else if (kind == TNotRunning::PortOfAnotherAccount) {
    // A key as an Upload leaves it; the port is another account's.
    QDir().mkpath(Project + "/.remote");
    QFile key(Project + "/.remote/.vela-target.key");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(QByteArray(64, 'a'));
    key.close();
    ASSERT_TRUE(squatter.Start(port, std::string(64, 'a'), true));
    reason = where + " is held by another user (uid 65534))";
  }
  QPushButton* start = window.RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(TickUntil([&] { return start->isEnabled(); }));
  ASSERT_TRUE(ActivateWindow(window));
  if (f9)
    QTest::keyClick(window.focusWidget() ? window.focusWidget() : static_cast<QWidget*>(&window), Qt::Key_F9);
  else
    start->click();
  QPointer<TFormGenerator> progress = TFormGenerator::Current();
  ASSERT_FALSE(progress.isNull()) << "the start opened no progress window";
  ASSERT_TRUE(ActivateWindow(*progress));
  EXPECT_TRUE(TickUntil([&] { return watch.Seen.Windows > 0 && !window.IsSimulationRunning(); }))
      << Console().toStdString();
  const TRunErrorWatch::TSeen& seen = watch.Seen;
  EXPECT_EQ(seen.Windows, 1) << Dialogs.join('\n').toStdString();
  EXPECT_TRUE(seen.Problem.isEmpty()) << seen.Problem.toStdString();
  EXPECT_TRUE(seen.Texts.contains("Lua Error")) << seen.Texts.toStdString();
  EXPECT_TRUE(seen.Texts.contains(
      "The model of the local target does not run, no text is sent to " + where + " (" + reason))
      << seen.Texts.toStdString();
  EXPECT_TRUE(seen.OverFront) << "the error window stood over the progress window";
  EXPECT_TRUE(seen.Counting) << "the progress window counted down when the error came";
  EXPECT_TRUE(seen.GeneratorWent) << "the progress window closed itself while the error was open";
  EXPECT_TRUE(seen.OpenAfter) << "the error window was still open after the progress window went";
  EXPECT_TRUE(seen.ClosedByTest);
  if (squatter.Child > 0) {
    unsigned received = 0, withKey = 0;
    EXPECT_TRUE(squatter.Finish(received, withKey));
    EXPECT_EQ(received, 0u) << "the other account received a text";
  }
  if (TFormGenerator* left = TFormGenerator::Current()) delete left;
  ASSERT_TRUE(TickUntil([&] { return start->isEnabled(); })) << Console().toStdString();
  ASSERT_FALSE(level.isNull()) << "the sub-system window stays";
  EXPECT_TRUE(window.close());
  EXPECT_EQ(saveAll, QList<QStringList>{QStringList{"ShowSubSystem--ShowSubSystem"}}) << Dialogs.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteLuaErrorWindow,
    ::testing::Combine(::testing::Values(TNotRunning::NoUpload, TNotRunning::UploadThenTargetStop,
                                         TNotRunning::PortOfAnotherAccount),
                       ::testing::Bool()),
    RemoteRowName);
