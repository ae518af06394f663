// The live-command client against a small line server on loopback: commands and replies,
// named changes installed once and restored newest first, and the live library.
#include "Targets/Live.h"
#include "Targets/LuaLibLive.h"

#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "common/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Accepts connections one after another on its own thread and answers every line with
// what Answer gives; the lines received are kept.
class TLineServer {
public:
  explicit TLineServer(std::function<std::string(const std::string&)> answer) : FAnswer(std::move(answer)) {
    std::promise<uint16_t> port;
    auto ready = port.get_future();
    FThread = std::thread([this, &port] { Run(port); });
    Port = ready.get();
  }
  ~TLineServer() {
    FStop = true;
    FThread.join();
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(FLock);
    return FLines;
  }

  uint16_t Port = 0;

private:
  void Run(std::promise<uint16_t>& port) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port.set_value(server.serverPort());
    while (!FStop) {
      if (!server.waitForNewConnection(50)) continue;
      std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
      while (!FStop && client->state() == QAbstractSocket::ConnectedState) {
        if (!client->canReadLine() && !client->waitForReadyRead(50)) continue;
        while (client->canReadLine()) {
          std::string line = client->readLine().toStdString();
          line.pop_back();
          {
            std::lock_guard guard(FLock);
            FLines.push_back(line);
          }
          const std::string reply = FAnswer(line);
          if (!reply.empty()) {
            client->write(reply.data(), qint64(reply.size()));
            client->waitForBytesWritten(1000);
          }
        }
      }
    }
  }

  std::function<std::string(const std::string&)> FAnswer;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// "set ..." is answered "true ok", "bad ..." with "TRUE", "blank ..." with " true",
// "silent ..." not at all, everything else with "echo " and the line.
std::string Answer(const std::string& line) {
  if (line.rfind("set", 0) == 0) return "true ok\n";
  if (line.rfind("bad", 0) == 0) return "TRUE\n";
  if (line.rfind("blank", 0) == 0) return " true\n";
  if (line.rfind("silent", 0) == 0) return {};
  return "echo " + line + "\n";
}

TEST(Live, TransmitSendsOneLineAndReadsOneReplyLine) {
  TLineServer server(Answer);
  TLive live;
  EXPECT_FALSE(live.IsConnected());
  EXPECT_EQ(live.Transmit("print(1)"), "") << "not connected: no reply";
  live.Attach("127.0.0.1", server.Port);
  ASSERT_TRUE(live.IsConnected());
  EXPECT_EQ(live.Transmit("print(12345)"), "echo print(12345)");
  // Line feeds travel as backslash and n.
  EXPECT_EQ(live.Transmit("a\nb"), "echo a\\nb");
  EXPECT_EQ(server.Lines().back(), "a\\nb");
  live.SetReplyTimeout(200);
  EXPECT_EQ(live.Transmit("silent"), "") << "nothing within the reply time";
  live.Detach();
  EXPECT_FALSE(live.IsConnected());
}

TEST(Live, AnUnreachableTargetLeavesTheClientUnconnected) {
  uint16_t unused;
  {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    unused = probe.serverPort();
  }
  TLive live;
  live.Attach("127.0.0.1", unused, 1000);
  EXPECT_FALSE(live.IsConnected());
  EXPECT_EQ(live.Transmit("x"), "");
}

TEST(Live, ChangesAreAppliedOnlyByATrueReplyAndInstalledOnce) {
  TLineServer server(Answer);
  TLive live;
  live.Attach("127.0.0.1", server.Port);
  const struct {
    const char* Name;
    const char* Set;
    bool Applied;
  } cases[] = {{"A", "set a", true}, {"B", "bad b", false}, {"C", "blank c", false}, {"D", "echo d", false}};
  for (const auto& c : cases) {
    live.Install(c.Name, c.Set, std::string("restore ") + c.Name);
    EXPECT_EQ(live.Items().back().second.Applied, c.Applied) << c.Name;
  }
  // Installed twice while applied: nothing is sent, the reply is empty.
  const size_t sent = server.Lines().size();
  EXPECT_EQ(live.Install("a", "set again", "restore a"), "") << "names are found without regard to case";
  EXPECT_EQ(server.Lines().size(), sent);
  // A change that was never applied still sends its restore; an unknown name nothing.
  live.Remove("B");
  live.Remove("nobody");
  EXPECT_EQ(server.Lines().back(), "restore B");
  EXPECT_EQ(server.Lines().size(), sent + 1);
}

TEST(Live, DestroyingAConnectedClientRestoresTheAppliedChangesNewestFirst) {
  TLineServer server(Answer);
  {
    TLive live;
    live.Attach("127.0.0.1", server.Port);
    live.Install("A", "set a", "restore A");
    live.Install("B", "set b", "restore B");
    live.Install("X", "bad x", "restore X");
    live.Install("C", "set c", "restore C");
  }
  const auto lines = server.Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"restore C", "restore B", "restore A"}));
}

TEST(LiveLibrary, ScriptsAttachTransmitInstallAndRemove) {
  TLineServer server(Answer);
  TLuaLibLive::SetPort(server.Port);
  TLua lua(QStringLiteral("test"), "", TLua::MaskAll);
  lua.AddLibrary(new TLuaLibLive, true);
  // Without a client nothing is sent and nothing fails.
  lua.DoString("live.transmit('lost') live.install('A', 'set a', 'restore A') live.remove()");
  lua.DoString("live.attach('127.0.0.1')\n"
               "live.transmit('hello')\n"
               "live.install('A', 'set a', 'restore A')\n"
               "live.install('B', 'set b', 'restore B')\n"
               "live.remove('A')\n"
               "live.remove()\n"
               "live.detache()\n"
               "live.transmit('after')\n");
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"hello", "set a", "set b", "restore A", "restore B"}));
  // Argument counts are checked.
  EXPECT_THROW(lua.DoString("live.attach()"), TLuaError);
  EXPECT_THROW(lua.DoString("live.install('a', 'b')"), TLuaError);
  EXPECT_THROW(lua.DoString("live.remove('a', 'b', 'c')"), TLuaError);
  TLuaLibLive::Reset();
  TLuaLibLive::SetPort(TLive::DefaultPort);
}

}  // namespace
