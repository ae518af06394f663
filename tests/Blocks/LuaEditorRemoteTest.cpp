// The remote Lua block: its block file and settings, the flags its target script sets,
// the generator's constants, the quantizer, and the proxy module and target script it
// writes (one datagram up to 1,200 characters, pieces beyond, both upload modes).
#include "Blocks/LuaEditorRemote.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockServices.h"
#include "Core/Loader.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibSocket.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using LuaEditorRemote::TConfig;
using LuaEditorRemote::TQuantizer;

namespace {

bool Compiles(const std::string& text, std::string* message = nullptr) {
  lua_State* L = luaL_newstate();
  const int status = luaL_loadbuffer(L, text.data(), text.size(), "text");
  if (status != LUA_OK && message) *message = lua_tostring(L, -1);
  lua_close(L);
  return status == LUA_OK;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LuaEditorRemoteTest : public ::testing::Test {
protected:
  TScopedServices services;
  TBlockLuaEditorRemote block{"Remote1"};
};

}  // namespace

TEST_F(LuaEditorRemoteTest, TheFactoryMakesTheKindWithItsDefaultsAndFlags) {
  RegisterBlockKinds();
  std::unique_ptr<TBlock> made = BlockFactory::Create("LuaEditorRemote", "R");
  ASSERT_NE(dynamic_cast<TBlockLuaEditorRemote*>(made.get()), nullptr);
  EXPECT_TRUE(block.Flags().Test(TBlock::Realtime));
  EXPECT_TRUE(block.Flags().Test(TBlock::RemoteBlock));
  EXPECT_EQ(block.GetEditableFlags(), (1u << 5) | (1u << 6) | (1u << 9));
  EXPECT_EQ(block.Config().TolmRemoteIP, "127.0.0.1");
  EXPECT_EQ(block.Config().TolmRemotePort, 11111);
  EXPECT_FALSE(block.Config().Debug);
  EXPECT_EQ(block.Config().TolmUploadMode, TConfig::Memory);
  QTemporaryDir dir;
  std::string shared;
  block.GenerateCode(nullptr, shared, QString(), dir.path(), "");
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(LuaEditorRemoteTest, TheBlockFileKeepsTextsAndSettingsAndTheOldLoopKey) {
  block.SetSource("return {step = function() end}");
  block.SourceGenerator() = "MAXV = 10 -- ]] ]==]";
  block.SourceAvatar() = "draw.line(0, 0, 1, 1)";
  block.Config().TolmRemoteIP = "10.1.2.3";
  block.Config().TolmRemotePort = 4000;
  block.Config().Debug = true;
  block.Config().TolmUploadMode = TConfig::SDCard;
  block.Inputs().Add(new TInputPin("u"));
  TSaver saver;
  block.Save(saver, nullptr);
  const std::string text = saver.Text();
  EXPECT_NE(text.find("tolmUploadMode = 'SDCard'"), std::string::npos) << text;
  EXPECT_LT(text.find("flags"), text.find("config"));
  EXPECT_LT(text.find("config"), text.find("source"));
  TBlockLuaEditorRemote loaded("x");
  TLoader loader(text, TLoader::TFromText{});
  loaded.Load(loader, false);
  EXPECT_EQ(loaded.GetSource(), block.GetSource());
  EXPECT_EQ(loaded.SourceGenerator(), block.SourceGenerator());
  EXPECT_EQ(loaded.SourceAvatar(), block.SourceAvatar());
  EXPECT_EQ(loaded.Config().TolmRemoteIP, "10.1.2.3");
  EXPECT_EQ(loaded.Config().TolmRemotePort, 4000);
  EXPECT_TRUE(loaded.Config().Debug);
  EXPECT_EQ(loaded.Config().TolmUploadMode, TConfig::SDCard);
  EXPECT_EQ(loaded.GetUUID(), block.GetUUID());
  TSaver again;
  loaded.Save(again, nullptr);
  EXPECT_EQ(again.Text(), text);

  // The old key sets the loop flag; a flag word wins over it.
  struct TCase {
    const char* Text;
    bool Flag;
  } cases[] = {{"blockLuaEditorRemote = { breakalgebraloop = true }", true},
               {"blockLuaEditorRemote = { breakalgebraloop = true, flags = 0 }", false},
               {"blockLuaEditorRemote = { flags = 32 }", true}};
  for (const TCase& c : cases) {
    TBlockLuaEditorRemote b("b");
    TLoader l(c.Text, TLoader::TFromText{});
    b.Load(l, true);
    EXPECT_EQ(b.Flags().Test(TBlock::BreakAlgebraLoop), c.Flag) << c.Text;
  }
}

TEST_F(LuaEditorRemoteTest, TheTargetScriptSetsFlagsAndMissingStepsAreShownWhateverThePins) {
  block.SetSource("return {breakAlgebraLoop = true, mouseReactiv = true, stepFirst = function() end, "
                  "stepLast = function() end, start = function() end}");
  EXPECT_TRUE(block.Flags().Test(TBlock::BreakAlgebraLoop));
  EXPECT_TRUE(block.Flags().Test(TBlock::MouseReactiv));
  EXPECT_FALSE(block.Flags().Test(TBlock::SupressStartFunctionCall));
  EXPECT_TRUE(block.Flags().Test(TBlock::SupressStopFunctionCall));
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  block.SetSource("return {breakAlgebraLoop = false}");
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(services.ErrorDisplay.Errors[0].find("Missing 'step' function"), std::string::npos);
  EXPECT_NE(services.ErrorDisplay.Errors[0].find("While the Lua block has an error the model is not able to run!"),
            std::string::npos);
  // A Lua error of the script reaches the caller; the text is stored.
  EXPECT_THROW(block.SetSource("return {"), TLuaError);
  EXPECT_EQ(block.GetSource(), "return {");
}

TEST_F(LuaEditorRemoteTest, GeneratorConstantsReplaceTheirTextAlsoInsideLongerNames) {
  block.SourceGenerator() = "MAXV = 10\nmaxv = 3\n_X = 5\nTBL = {}\nNAME = 'abc'";
  // Plain replacement, as stored blocks rely on: MAXVALUE becomes 10ALUE.
  EXPECT_EQ(block.SubstituteGeneratorConstants("a = MAXV; b = MAXVALUE; c = maxv; d = _X; e = TBL; f = NAME"),
            "a = 10; b = 10ALUE; c = maxv; d = _X; e = ; f = abc");
  block.SourceGenerator() = "error('bad generator')";
  EXPECT_THROW(block.SubstituteGeneratorConstants("x"), TLuaError);
}

TEST_F(LuaEditorRemoteTest, TheQuantizerCutsCommentsAndBlanksAndKeepsWholeLines) {
  TQuantizer q("  local a = 1 -- one\r\n-- only a comment\n\n\tprint('--inside')\r  b = 2");
  EXPECT_EQ(q.Lines(), (std::vector<std::string>{"local a = 1", "print('", "b = 2"}));
  EXPECT_EQ(q.Next(15), "local a = 1\n");
  EXPECT_EQ(q.Next(15), "print('\nb = 2\n");
  EXPECT_TRUE(q.AtEnd());
  // A line longer than any piece goes alone instead of stalling.
  TQuantizer longLine(std::string(30, 'x') + "\nshort");
  EXPECT_EQ(longLine.Next(10), std::string(30, 'x') + "\n");
  EXPECT_EQ(longLine.Next(10), "short\n");
  EXPECT_TRUE(longLine.AtEnd());
}

TEST_F(LuaEditorRemoteTest, TheProxyUploadsInOneDatagramUpTo1200CharactersAndInPiecesBeyond) {
  block.Inputs().Add(new TInputPin("u"));
  block.Outputs().Add(new TOutputPin("y"));
  const std::string head = "Remote1 = {step = function(u) return u end}\nreturn Remote1\n";
  for (const TConfig::TTolmUploadMode mode : {TConfig::Memory, TConfig::SDCard}) {
    block.Config().TolmUploadMode = mode;
    for (std::size_t size : {std::size_t(1200), std::size_t(1201), std::size_t(5000)}) {
      const std::string source = head + "--" + std::string(size - head.size() - 2, 'a');
      block.SetSource(source);
      const std::string proxy = block.ProxyText("run");
      std::string message;
      EXPECT_TRUE(Compiles(proxy, &message)) << message;
      const bool whole = size <= 1200;
      EXPECT_EQ(proxy.find("s = {}") != std::string::npos, !whole && mode == TConfig::Memory) << size;
      EXPECT_EQ(proxy.find("2:upload.lua") != std::string::npos, !whole && mode == TConfig::SDCard) << size;
      if (!whole && mode == TConfig::Memory) EXPECT_NE(proxy.find("Remote1 = load(s)()"), std::string::npos);
    }
  }
  EXPECT_NE(block.ProxyText("run").find("block.step = function(u)"), std::string::npos);
}

TEST_F(LuaEditorRemoteTest, TheProxyFollowsDebugPortAndLoopFlagAndRefusesNamesThatAreNoLuaNames) {
  block.Inputs().Add(new TInputPin("u"));
  block.SetSource("return {step = function(u) return u end}");
  std::string proxy = block.ProxyText("f");
  EXPECT_NE(proxy.find("block.log = function(...)\nend\n"), std::string::npos) << proxy;
  block.Config().Debug = true;
  block.Config().TolmRemotePort = 0;
  block.Config().TolmRemoteIP = "1.2.3.4'..os.exit()..'";
  proxy = block.ProxyText("f");
  EXPECT_NE(proxy.find(" print('[1.2.3.4\\'..os.exit()..\\':0]', ...)"), std::string::npos) << proxy;
  // The socket listens on the loopback address alone when the target is on this computer.
  EXPECT_NE(proxy.find("block.udp:setsockname(block.peer:find('^127%.') and '127.0.0.1' or '*', -1)"),
            std::string::npos);
  EXPECT_TRUE(Compiles(proxy));
  block.Flags().Set(TBlock::BreakAlgebraLoop);
  proxy = block.ProxyText("f");
  EXPECT_NE(proxy.find("block.stepFirst = function()"), std::string::npos);
  EXPECT_NE(proxy.find("block.check = function(recv, text)"), std::string::npos);
  EXPECT_NE(proxy.find("block.send('return Remote1.step()')"), std::string::npos);
  EXPECT_TRUE(Compiles(proxy));
  TBlockLuaEditorRemote bad("a b");
  EXPECT_THROW(bad.ProxyText("f"), TError);
}

// A project that deploys to the shipped local target has its remote blocks prove every
// text they send to the address and port its command loop binds with the key of the
// last upload, and nowhere else (the test bench asks the same function); the key itself
// goes nowhere; other targets get the texts as they are. A target that does not answer
// is named.
TEST_F(LuaEditorRemoteTest, TheKeyGoesOnlyToTheAddressAndPortTheLocalLoopBindsAndASilentTargetIsNamed) {
  block.Inputs().Add(new TInputPin("u"));
  block.SetSource("return {step = function(u) return u end}");
  struct TRestore {
    ~TRestore() { BlockServices::SetLocalTargetKeyQuery(nullptr); }
  } restore;
  BlockServices::SetLocalTargetKeyQuery([](const TBlock&) { return std::string("/p/.remote/.vela-target.key"); });
  struct TCase {
    const char* Address;
    bool Keyed;
  } const cases[] = {{"127.0.0.1", true},  {"127.0.1.1", false}, {"localhost", false}, {"::1", false},
                     {"127.0.0.2", false}, {" 127.0.0.1", false}, {"10.0.0.5", false}};
  for (const TCase& c : cases) {
    block.Config().TolmRemoteIP = c.Address;
    EXPECT_EQ(LuaEditorRemote::KeyMayGoTo(block.Config(), c.Address, 11111), c.Keyed) << c.Address;
    EXPECT_FALSE(LuaEditorRemote::KeyMayGoTo(block.Config(), c.Address, 11112)) << c.Address;
    const std::string proxy = block.ProxyText("f");
    EXPECT_TRUE(Compiles(proxy)) << proxy;
    EXPECT_EQ(proxy.find("block.restricted.key('/p/.remote/.vela-target.key', 11111)") != std::string::npos, c.Keyed)
        << c.Address;
    EXPECT_EQ(proxy.find("--key"), std::string::npos) << c.Address;
    EXPECT_EQ(proxy.find("block.udp:sendto(block.restricted.prove(block.secret, block.nonce, block.counter, s), '" +
                         std::string(c.Address) + "', 11111)") != std::string::npos,
              c.Keyed)
        << c.Address;
    EXPECT_EQ(proxy.find("block.udp:sendto(s, '" + std::string(c.Address) + "', 11111)") != std::string::npos, !c.Keyed)
        << c.Address;
    EXPECT_NE(proxy.find("error('[sys.stopOnError == true]\\nblock.recv: Socket error ' .. ip .. ' (the target " +
                         std::string(c.Address) + " port 11111 does not answer)', 2)"),
              std::string::npos)
        << proxy;
  }
  BlockServices::SetLocalTargetKeyQuery(nullptr);
  block.Config().TolmRemoteIP = "127.0.0.1";
  EXPECT_EQ(block.ProxyText("f").find("block.restricted"), std::string::npos);
}

namespace {

int BindLoopback(std::uint16_t port, const char* address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &at.sin_addr);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0 ? ntohs(at.sin_port) : 0;
}

// A loopback socket for a target port whose port below (the proxy's) is free, and
// whose port seven above is free as well when asked for (bound into sender).
int BindTargetPort(std::uint16_t& port, int* sender = nullptr) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = BindLoopback(0);
    if (fd < 0) continue;
    const std::uint16_t p = PortOf(fd);
    const int below = p > 1025 && p < 65000 ? BindLoopback(std::uint16_t(p - 1)) : -1;
    const int above = below >= 0 && sender ? BindLoopback(std::uint16_t(p + 7)) : -1;
    if (below >= 0) ::close(below);
    if (below >= 0 && (!sender || above >= 0)) {
      port = p;
      if (sender) *sender = above;
      return fd;
    }
    if (above >= 0) ::close(above);
    ::close(fd);
  }
  return -1;
}

// A stand-in for the local target's command loop on 127.0.0.1: it runs nothing, but
// takes the proxy's texts as the loop does (only proved ones) and answers them sealed
// for the text, doubles what a step gets, answers a step of 7 with the watchdog's
// failure and the start with a long text. Before each answer it sends what an attacker
// could: the right answer from another port, and from the target's port the answer to
// the text before (a late answer). Switched over, it stands for a program that took the
// port after the model ended: it answers with what it can make of what it received,
// without the key.
class TFakeLoop {
public:
  enum TMode { Serving, Reflecting, Relabelling, OtherKey, Silent };

  explicit TFakeLoop(const std::string& key) : FKey(key) {
    FSocket = BindTargetPort(Port);
    FStranger = BindLoopback(0);
    if (FSocket >= 0) FThread = std::thread([this] { Serve(); });
  }
  ~TFakeLoop() { Stop(); }

  // Ends the loop; what reached its port meanwhile is counted as received.
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    char buffer[65536];
    while (FSocket >= 0 && ::recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++Received;
    if (FSocket >= 0) ::close(FSocket);
    if (FStranger >= 0) ::close(FStranger);
    FSocket = FStranger = -1;
  }

  std::uint16_t Port = 0;
  std::atomic<int> Texts{0};
  std::atomic<int> Received{0};
  std::atomic<bool> KeyReceived{false};
  std::atomic<TMode> Mode{Serving};

private:
  void Serve() {
    timeval wait{0, 20000};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[65536];
    std::string before;
    while (!FStop) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got = ::recvfrom(FSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (got <= 0) continue;
      const std::string datagram(buffer, std::size_t(got));
      ++Received;
      if (datagram.find(FKey) != std::string::npos) KeyReceived = true;
      auto send = [&](int fd, const std::string& bytes) {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      };
      const TMode mode = Mode;
      if (mode == Silent) continue;
      if (mode == Reflecting) {
        send(FSocket, datagram);
        continue;
      }
      if (mode == Relabelling) {
        // The proof line made a seal line, with the answer the program wants.
        std::string forged = datagram;
        if (forged.rfind("--proof ", 0) == 0) forged.replace(0, 8, "--mac ");
        forged = forged.substr(0, forged.find('\n') + 1) + "true,1000";
        send(FSocket, forged);
        continue;
      }
      std::string nonce, text;
      std::uint64_t counter = 0;
      if (!RestrictedKey::ReadProof(FKey, datagram, nonce, counter, text)) continue;
      if (mode == OtherKey) {
        send(FSocket, RestrictedKey::Seal(std::string(64, 'f'), nonce, counter, "true,1000"));
        continue;
      }
      ++Texts;
      // The start's answer is larger than LuaSocket's default datagram: it must arrive whole.
      std::string answer = "true";
      if (text.find(".start()") != std::string::npos) answer = "true,'" + std::string(20000, 'x') + "'";
      if (const std::size_t step = text.find(".step("); step != std::string::npos) {
        const double u = std::strtod(text.c_str() + step + 6, nullptr);
        answer = u == 7 ? "false,'remote:1: Watchdog expired after 1 seconds'" : "true," + std::to_string(int(2 * u));
      }
      const std::string sealed = RestrictedKey::Seal(FKey, nonce, counter, answer);
      send(FStranger, RestrictedKey::Seal(FKey, nonce, counter, "true,1000"));
      if (!before.empty()) send(FSocket, before);
      send(FSocket, sealed);
      before = RestrictedKey::Seal(FKey, nonce, counter, "true,1000");
    }
  }

  std::string FKey;
  int FSocket = -1;
  int FStranger = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A run's proxy in a Lua state of its own, as the run thread has it.
class TProxyRun {
public:
  explicit TProxyRun(const std::string& proxy) : FLua(QStringLiteral("proxy"), std::string(), TLua::MaskAll) {
    FLua.AddLibrary(new TLuaLibSys, true);
    FLua.AddLibrary(new TLuaLibSocket, true);
    lua_State* L = FLua.State();
    lua_pushlstring(L, proxy.data(), proxy.size());
    lua_setglobal(L, "proxyText");
    Eval("sys = require('sys') package.preload.socket = function() return require('socket.core') end "
         "printed = {} print = function(...) printed[#printed + 1] = table.concat({...}, ' ') end "
         "proxy = assert(load(proxyText, '=./ShowSubSystem/remote.lua'))() return 0");
  }

  std::string Eval(const std::string& chunk) {
    lua_State* L = FLua.State();
    FLua.RunScript(chunk, 1);
    std::size_t length = 0;
    const char* text = luaL_tolstring(L, -1, &length);
    const std::string result(text, length);
    lua_settop(L, 0);
    return result;
  }

  // What the error display makes of the error that the chunk's call raises.
  std::string Shown(const std::string& call) {
    const std::string raw = Eval("local ok, e = pcall(" + call + ") return ok and 'no error' or tostring(e)");
    lua_State* L = FLua.State();
    lua_pushlstring(L, raw.data(), raw.size());
    const TLuaError error(L, LUA_ERRRUN, "", "");
    lua_settop(L, 0);
    return error.what();
  }

private:
  TLua FLua;
};

void WriteKey(const std::string& path, const std::string& key) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray::fromStdString(key + "\n"));
}

}  // namespace

// The proxy of a Local.Folder run proves each text with the key instead of sending it,
// and takes only the answer sealed for the text it sent last, from the target's address
// and port: what an attacker sends changes no value of the run and is counted in the
// console. A failure the target reports reaches the user with the target's own reason
// after the words "block.recv: Target error ", and a start whose model does not run
// sends no text.
TEST_F(LuaEditorRemoteTest, TheLocalTargetsProxyProvesItsTextsAndTakesOnlyTheAnswerToEach) {
  QTemporaryDir dir;
  const std::string key(64, '7');
  static std::string keyFile;
  keyFile = dir.filePath("key").toStdString();
  WriteKey(keyFile, key);
  struct TRestore {
    ~TRestore() { BlockServices::SetLocalTargetKeyQuery(nullptr); }
  } restore;
  BlockServices::SetLocalTargetKeyQuery([](const TBlock&) { return keyFile; });
  TFakeLoop loop(key);
  ASSERT_NE(loop.Port, 0);
  block.Inputs().Add(new TInputPin("u"));
  block.Outputs().Add(new TOutputPin("y"));
  block.SetSource("Remote1 = {step = function(u) return 2 * u end}\nreturn Remote1");
  block.Config().TolmRemotePort = loop.Port;
  TProxyRun run(block.ProxyText("f"));
  EXPECT_EQ(run.Eval("proxy.start() return 0"), "0");
  EXPECT_EQ(run.Eval("return (proxy.udp:getsockname())"), "127.0.0.1");
  EXPECT_EQ(run.Eval("local t = {} for u = 1, 5 do t[#t + 1] = proxy.step(u) end return table.concat(t, ' ')"),
            "2 4 6 8 10");
  EXPECT_FALSE(loop.KeyReceived) << "the key left the proxy";
  // Every text (delete, upload, start and five steps) drew the right answer from another
  // port, and each but the first the late answer to the text before.
  EXPECT_EQ(loop.Texts, 8);
  EXPECT_EQ(run.Eval("return proxy.dropped"), "15");
  EXPECT_EQ(run.Eval("return table.concat(printed, '|')"), [&] {
    std::string lines;
    for (int n : {1, 2, 4, 8}) {
      if (!lines.empty()) lines += '|';
      lines += "Remote block Remote1: " + std::to_string(n) + " datagrams that are no answer of 127.0.0.1 port " +
               std::to_string(loop.Port) + " dropped";
    }
    return lines;
  }());

  // Answered texts keep the run's nonce; after a text without an answer (the loop may
  // have let its nonce go) the next one goes with a new nonce and counter 1.
  EXPECT_EQ(run.Eval("local n = proxy.nonce proxy.send('return 1') proxy.recv() "
                     "return tostring(proxy.nonce == n) .. ' ' .. proxy.counter"),
            "true 9");
  EXPECT_EQ(run.Eval("proxy.before = proxy.nonce proxy.send('return 2') proxy.send('return 3') proxy.recv() "
                     "return tostring(proxy.nonce ~= proxy.before) .. ' ' .. proxy.counter"),
            "true 1");

  // The target's reason shows whole, colons and all, after the words scripts look for.
  const std::string shown = run.Shown("proxy.step, 7");
  EXPECT_NE(shown.find("block.recv: Target error from 127.0.0.1 port " + std::to_string(loop.Port) +
                       ": remote:1: Watchdog expired after 1 seconds in ./ShowSubSystem/remote.lua"),
            std::string::npos)
      << shown;
  run.Eval("proxy.stop() return 0");

  // Without a model listening there, a start stops before any text is sent.
  loop.Stop();
  const int received = loop.Received;
  const std::string refused = run.Eval("proxy.udp = nil local ok, e = pcall(proxy.start) return tostring(e)");
  EXPECT_NE(refused.find("The model of the local target does not run, no text is sent to 127.0.0.1 port " +
                         std::to_string(loop.Port) + " (nothing of this user listens on 127.0.0.1 port " +
                         std::to_string(loop.Port) + ")"),
            std::string::npos)
      << refused;
  EXPECT_EQ(run.Eval("return tostring(proxy.udp)"), "nil");
  EXPECT_EQ(loop.Received, received);
}

// A target that does not answer stops the run with the socket's words first, as
// scripts look for them, whole in the error display, and names the target.
TEST_F(LuaEditorRemoteTest, ATargetThatDoesNotAnswerStopsTheRunWithTheSocketError) {
  std::uint16_t port = 0;
  const int silent = BindTargetPort(port);
  ASSERT_GE(silent, 0);
  block.Inputs().Add(new TInputPin("u"));
  block.SetSource("Remote1 = {step = function(u) return u end}\nreturn Remote1");
  block.Config().TolmRemotePort = port;
  TProxyRun run(block.ProxyText("f"));
  const std::string shown = run.Shown("proxy.start");
  ::close(silent);
  EXPECT_EQ(shown.rfind("block.recv: Socket error timeout (the target 127.0.0.1 port " + std::to_string(port) +
                            " does not answer) in ./ShowSubSystem/remote.lua",
                        0),
            0u)
      << shown;
}

// When the model ends during a run and a program takes its port (here one of this
// user: the account does not matter to the proof), the texts it receives carry no key,
// and nothing it makes of them is taken as an answer: the step gets no value, and the
// run stops at once, saying that the model has ended; its stop sends nothing more. A
// model that stopped answering (its port closed, or a new Upload's model there) stops
// the run after the step's wait, not after ten of them.
TEST_F(LuaEditorRemoteTest, ARunWhoseLocalModelEndedStopsAtOnceAndTakesNothingOfWhoeverHoldsThePort) {
  QTemporaryDir dir;
  const std::string key(64, '5');
  static std::string keyFile;
  keyFile = dir.filePath("key").toStdString();
  WriteKey(keyFile, key);
  struct TRestore {
    ~TRestore() { BlockServices::SetLocalTargetKeyQuery(nullptr); }
  } restore;
  BlockServices::SetLocalTargetKeyQuery([](const TBlock&) { return keyFile; });
  block.Inputs().Add(new TInputPin("u"));
  block.Outputs().Add(new TOutputPin("y"));
  block.SetSource("Remote1 = {step = function(u) return 2 * u end}\nreturn Remote1");
  struct TCase {
    TFakeLoop::TMode Mode;
    bool Closed;
    bool NewKey;
    const char* Reason;
  } const cases[] = {
      {TFakeLoop::Reflecting, false, false, "an answer from 127.0.0.1 port %1 does not prove the key"},
      {TFakeLoop::Relabelling, false, false, "an answer from 127.0.0.1 port %1 does not prove the key"},
      {TFakeLoop::OtherKey, false, false, "an answer from 127.0.0.1 port %1 does not prove the key"},
      {TFakeLoop::Silent, true, false, "nothing of this user listens on 127.0.0.1 port %1"},
      {TFakeLoop::Silent, false, true, "a new Upload made a new key"},
  };
  for (const TCase& c : cases) {
    WriteKey(keyFile, key);
    TFakeLoop loop(key);
    ASSERT_NE(loop.Port, 0);
    block.Config().TolmRemotePort = loop.Port;
    TProxyRun run(block.ProxyText("f"));
    ASSERT_EQ(run.Eval("proxy.start() return proxy.step(1)"), "2");
    loop.Mode = c.Mode;
    if (c.Closed) loop.Stop();
    if (c.NewKey) WriteKey(keyFile, std::string(64, '6'));
    const std::string port = std::to_string(loop.Port);
    const std::string reason = QString::fromLatin1(c.Reason).arg(loop.Port).toStdString();
    const std::string shown = run.Shown("proxy.step, 2");
    EXPECT_NE(shown.find("The model of the local target has ended, no more texts go to 127.0.0.1 port " + port +
                         " (" + reason + ") in ./ShowSubSystem/remote.lua"),
              std::string::npos)
        << c.Reason << ": " << shown;
    // Only the one text of the step went out: no retries, and the stop sends nothing.
    run.Eval("proxy.stop() return 0");
    loop.Stop();
    EXPECT_EQ(loop.Received, c.Closed ? 4 : 5) << c.Reason;
    EXPECT_FALSE(loop.KeyReceived) << c.Reason;
    EXPECT_EQ(loop.Texts, 4) << c.Reason;
  }
}

// A target other than the local one may answer from any port of its address (a second
// socket for sending, address translation on the way): the run gets its values. A
// datagram from another address is no answer and is counted.
TEST_F(LuaEditorRemoteTest, AnotherTargetMayAnswerFromAnyPortOfItsAddress) {
  std::uint16_t port = 0;
  int sender = -1;
  const int target = BindTargetPort(port, &sender);
  ASSERT_GE(target, 0);
  ASSERT_GE(sender, 0);
  ASSERT_EQ(PortOf(sender), port + 7);
  const int stranger = BindLoopback(0, "127.0.0.2");
  ASSERT_GE(stranger, 0) << "127.0.0.2 cannot be bound";
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    timeval wait{0, 20000};
    ::setsockopt(target, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[65536];
    while (!stop) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got = ::recvfrom(target, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (got <= 0) continue;
      const std::string text(buffer, std::size_t(got));
      std::string answer = "true";
      if (const std::size_t step = text.find(".step("); step != std::string::npos)
        answer = "true," + std::to_string(int(2 * std::strtod(text.c_str() + step + 6, nullptr)));
      const std::string forged = "true,1000";
      ::sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      ::sendto(sender, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  });
  block.Inputs().Add(new TInputPin("u"));
  block.Outputs().Add(new TOutputPin("y"));
  block.SetSource("Remote1 = {step = function(u) return 2 * u end}\nreturn Remote1");
  block.Config().TolmRemotePort = port;
  TProxyRun run(block.ProxyText("f"));
  const std::string values = run.Eval("proxy.start() local t = {} for u = 1, 3 do t[#t + 1] = proxy.step(u) end "
                                      "proxy.stop() return table.concat(t, ' ')");
  stop = true;
  serve.join();
  for (const int fd : {target, sender, stranger}) ::close(fd);
  EXPECT_EQ(values, "2 4 6");
  EXPECT_EQ(run.Eval("return proxy.dropped"), "6");
}

TEST_F(LuaEditorRemoteTest, BothWritersNameTheFileAfterTheBlock) {
  block.SourceGenerator() = "GAIN = 2";
  block.SetSource("Remote1 = {step = function(u) return u * GAIN end}\nreturn Remote1");
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("proxy");
  QDir(dir.path()).mkpath("target");
  block.GenerateProxyCode(dir.path(), "proxy");
  block.GenerateRemoteScript(dir.path(), "target");
  QFile proxy(dir.filePath("proxy/Remote1.lua")), target(dir.filePath("target/Remote1.lua"));
  ASSERT_TRUE(proxy.open(QIODevice::ReadOnly));
  ASSERT_TRUE(target.open(QIODevice::ReadOnly));
  const std::string script = target.readAll().toStdString();
  EXPECT_EQ(script.rfind("--{", 0), 0u);
  EXPECT_NE(script.find("u * 2"), std::string::npos) << script;
  EXPECT_EQ(Count(proxy.readAll().toStdString(), "return block"), 1u);
}
