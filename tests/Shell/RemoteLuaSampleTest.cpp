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
#include "Core/UUID.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "LocalTargetProcess.h"
#include "SampleWindow.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"
#include "Targets/Injector.h"
#include "common/SampleCheck.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <map>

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
address, runs every Lua text that arrives and answers the sender with true and the
results, or false and the error message (sys.toString). A text may run for a second; a
longer one stops the target. It serves until the target is stopped, whatever the end
time. A run on this computer leaves it out.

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
  return string.format([[
local block = {}
local sys = require('sys')
local socket = require('socket.core')
local udp
-- The texts run in one table of their own, which sees the globals.
local space = setmetatable({}, {__index = _G})
-- Each text may run for a second: the watchdog stops a longer one, and with it the
-- target, so that no text holds the loop.
local function run(text)
  local chunk, message = load(text, '=remote', 't', space)
  if not chunk then return false, message end
  sys.setWatchdog(1)
  local result = table.pack(pcall(chunk))
  sys.clearWatchdog()
  return table.unpack(result, 1, result.n)
end
-- The answer: the success and the results; results that have no text form (a table of
-- functions) are left out.
local function answer(ok, ...)
  local done, text = pcall(sys.toString, ok, ...)
  if done then return text end
  return sys.toString(ok)
end
block.start = function()
  udp = assert(socket.udp())
  assert(udp:setsockname('127.0.0.1', %d))
  udp:settimeout(0)
  sim.endTimeS = nil
end
local served = 0
block.step = function()
  for _ = 1, 100 do
    local text, ip, port = udp:receivefrom()
    if not text then break end
    udp:sendto(answer(run(text)), ip, port)
    served = served + 1
  end
  return served
end
block.stop = function()
  if udp then udp:close() end
end
return block]], math.tointeger(self.parameter.port) or 11111)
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

  QString TargetFolder;
  TScopedEnvironment Environment;
  QUdpSocket Listener;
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
  EXPECT_NE(proxy.find("block.udp:sendto(s, '127.0.0.1', 11111)"), std::string::npos) << proxy;
  EXPECT_NE(proxy.find("return remote.step("), std::string::npos);
  EXPECT_FALSE(QFileInfo::exists(local + "/ShowSubSystem/target.lua"));
  model->CreateSimulationEnvironment(deployed, "Local.Folder", nullptr);
  const std::string script = ReadBytes(deployed + "/ShowSubSystem/remote.lua");
  EXPECT_NE(script.find("remote.step = function(u)"), std::string::npos) << script;
  EXPECT_EQ(script.find("block.udp"), std::string::npos);
  const std::string loop = ReadBytes(deployed + "/ShowSubSystem/target.lua");
  EXPECT_NE(loop.find("udp:setsockname('127.0.0.1', 11111)"), std::string::npos) << loop;
  project.Close();
}

// Deployed to the local target from the main window, the command loop runs in its own
// vela process; the run on this computer then uploads the target script to it and
// prints the doubled sine that the target computes.
TEST_F(RemoteLuaSample, DeployedToTheLocalTargetTheRemoteBlockTalksToIt) {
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
  // The sample's target port, moved to a free one so that parallel tests never meet.
  const quint16 port = FreePortPair();
  ASSERT_NE(port, 0);
  for (const char* file : {"LuaEditorRemote--remote", "CommandLoop--target"}) {
    const QString path = QDir(Project).filePath(QString(Level) + "/" + file);
    std::string text = ReadBytes(path);
    ASSERT_NE(text.find("11111"), std::string::npos) << file;
    text.replace(text.find("11111"), 5, std::to_string(port));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(text.data(), qint64(text.size()));
  }

  TFormMain& window = CreateWindow();
  TProject* project = window.MainModel().Project();
  ASSERT_NE(project, nullptr);
  project->GetSettings().Remote->FClearConsolBeforeUpload = false;
  project->GetSettings().Remote->SetParameter(
      "Local.Folder", "folder = '" + TargetFolder.toStdString() + "', statusPort = " +
                          std::to_string(Listener.localPort()) + ", program = '" + vela.toStdString() + "'");
  window.TimerTimer();
  QPushButton* inject = window.RunButton(QStringLiteral("ButtonSimulationTargetInject"));
  ASSERT_NE(inject, nullptr);
  ASSERT_TRUE(inject->isEnabled());
  inject->click();
  EXPECT_TRUE(Console().contains("Local folder: model process")) << Console().toStdString();
  if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
  const qint64 pid = Pid();
  ASSERT_GT(pid, 0);
  // The command loop serves once the target's model runs.
  ASSERT_TRUE(WaitForStatus("1"));

  QPushButton* start = window.RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_NE(start, nullptr);
  start->click();
  const QRegularExpression line(QStringLiteral("^y\\(([-+0-9.e]+)\\) = ([-+0-9.e]+)$"));
  int checked = 0;
  ASSERT_TRUE(TickUntil([&] { return Console().contains("y at the end ="); }))
      << Console().toStdString() << "\nTarget:\n" << ReadBytes(TargetFolder + "/.vela-target.log");
  for (const QString& text : Console().split('\n')) {
    const QRegularExpressionMatch match = line.match(text.trimmed());
    if (!match.hasMatch()) continue;
    const double t = match.captured(1).toDouble(), v = match.captured(2).toDouble();
    EXPECT_NEAR(v, 2 * std::sin(2 * M_PI * t), 1e-4) << text.toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 10) << Console().toStdString();
  EXPECT_TRUE(ProcessAlive(pid)) << "the loop serves until the target is stopped";
  // Any Lua text gets its answer, a failure too; one that runs too long stops the target.
  QUdpSocket peer;
  ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
  const auto ask = [&](const QByteArray& text, int milliseconds) {
    peer.writeDatagram(text, QHostAddress::LocalHost, port);
    QDeadlineTimer deadline(milliseconds);
    while (!peer.hasPendingDatagrams() && !deadline.hasExpired()) peer.waitForReadyRead(100);
    if (!peer.hasPendingDatagrams()) return QByteArray("no answer");
    QByteArray answer(int(peer.pendingDatagramSize()), '\0');
    peer.readDatagram(answer.data(), answer.size());
    return answer;
  };
  EXPECT_EQ(ask("return 6 * 7", 20000), "true,42");
  EXPECT_TRUE(ask("(((", 20000).startsWith("false"));
  EXPECT_EQ(ask("while true do end", 3000), "no answer");
  QDeadlineTimer ended(20000);
  while (ProcessAlive(pid) && !ended.hasExpired()) QThread::msleep(20);
  EXPECT_FALSE(ProcessAlive(pid)) << ReadBytes(TargetFolder + "/.vela-target.log");
  EXPECT_NE(ReadBytes(TargetFolder + "/.vela-target.log").find("Watchdog expired"), std::string::npos);
  // Target stop finds the process gone.
  if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
  window.TimerTimer();
  QPushButton* stop = window.RunButton(QStringLiteral("ButtonSimulationTargetStop"));
  ASSERT_TRUE(stop->isEnabled());
  stop->click();
  EXPECT_TRUE(Console().contains("Remote simulation stop")) << Console().toStdString();
}
