// The restricted state of sys.restricted, driven from a run's state: texts share its
// globals and nothing of the run, what reaches outside the program refuses, the watchdog
// ends a runaway text whatever it does and the state answers the next one, and with a
// key file only datagrams that prove the key run, each once, the others are counted,
// and each answer is sealed for the text it answers; the key is read for 127.0.0.1 at
// a port only while this user's sockets alone receive there.
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include "Lua/LuaLibs/LoopbackReceivers.h"

#include "Core/Crypto.h"
#include "Lua/Collation.h"
#include "Lua/ResultWithin.h"
#include "Lua/SortKillerOrder.h"
#include "LuaScriptText.h"
#include "SysTokenFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <list>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A UDP socket of this process bound to the address and port (0: any free one); -1 when
// it cannot be bound. reuse lets it share a port with another socket that allows it.
int BindUdp(in_addr_t address, std::uint16_t port, bool reuse = false) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) return 0;
  return ntohs(at.sin_port);
}

// A state of Lua's own (its libraries without the program's) that holds at most limit
// bytes.
struct TCappedState {
  explicit TCappedState(std::size_t limit) : Limit(limit) {
    L = lua_newstate(&Allocate, this);
    luaL_openlibs(L);
  }
  ~TCappedState() { lua_close(L); }
  static void* Allocate(void* data, void* block, std::size_t size, std::size_t newSize) {
    auto* self = static_cast<TCappedState*>(data);
    if (newSize == 0) {
      std::free(block);
      self->Used -= block ? size : 0;
      return nullptr;
    }
    const std::size_t before = block ? size : 0;
    if (newSize > before && self->Used + (newSize - before) > self->Limit) return nullptr;
    void* moved = std::realloc(block, newSize);
    if (moved) self->Used = self->Used - before + newSize;
    return moved;
  }
  std::size_t Limit;
  std::size_t Used = 0;
  lua_State* L = nullptr;
};

class LuaLibSysRestrictedTest : public SysTokenTest {
protected:
  LuaLibSysRestrictedTest() {
    Eval("restricted = require('sys.restricted') space = restricted.new() "
         "function ask(text, seconds) local answer, ok = space:run(text, seconds or 1) "
         "return tostring(ok) .. ' ' .. tostring(answer) end return 0");
  }
  std::string Ask(const std::string& text) { return Eval("return ask(" + LuaQuoted(text) + ")"); }
  // The same under a watchdog far above the text's work: for everyday work, which a busy
  // machine may keep waiting past the usual watchdog of one second.
  std::string AskRoomy(const std::string& text) { return Eval("return ask(" + LuaQuoted(text) + ", 60)"); }
  // Ask with the processor time of the thread that ran the text; a text that takes a
  // minute ends the test.
  std::string AskTimed(const char* text, double& seconds) {
    return ResultWithin(std::chrono::milliseconds(60000), text, [&] {
      const double start = ThreadSeconds();
      std::string result = Ask(text);
      seconds = ThreadSeconds() - start;
      return result;
    });
  }
  // Writes a key file with the text (the key, with or without a line end after it).
  static void WriteKeyFile(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
  }
};

TEST_F(LuaLibSysRestrictedTest, TextsShareTheStateAndGetTheirAnswersAsToStringWritesThem) {
  EXPECT_EQ(Ask("x = 20 return x + 1, 'a'"), "true true,21,'a'");
  EXPECT_EQ(Ask("return x * 2"), "true true,40");
  // The run's own globals are not there, nor is the text's state the run's.
  EXPECT_EQ(Eval("return tostring(x)"), "nil");
  EXPECT_EQ(Ask("return token"), "true true,nil");
  EXPECT_EQ(Ask("error('bad')"), "false false,'remote:1: bad'");
  EXPECT_EQ(Ask("(((").rfind("false false,", 0), 0u) << Ask("(((");
  // A result without a text form is left out.
  EXPECT_EQ(Ask("return 1, print"), "true true,1");
}

TEST_F(LuaLibSysRestrictedTest, WhatReachesOutsideTheProgramRefuses) {
  struct TCase {
    const char* Text;
    const char* Part;
  } const cases[] = {
      {"return sys.execute('id')", "sys.execute is not available"},
      {"return sys.setWatchdog(100)", "sys.setWatchdog is not available"},
      {"return sys.clearWatchdog()", "sys.clearWatchdog is not available"},
      {"return io.open('/etc/hostname')", "global 'io'"},
      {"return os.remove('x')", "global 'os'"},
      {"return debug.sethook()", "global 'debug'"},
      {"return require('sys')", "global 'require'"},
      {"return package.loadlib", "global 'package'"},
      {"return dofile('/etc/hostname')", "global 'dofile'"},
      {"return assert(load(string.dump(function() end)))", "binary chunk"},
      {"setmetatable({}, {__gc = function() end})", "__gc"},
  };
  for (const TCase& c : cases) {
    const std::string answer = Ask(c.Text);
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << c.Text << ": " << answer;
    EXPECT_NE(answer.find(c.Part), std::string::npos) << c.Text << ": " << answer;
  }
  // The state answers on after each of them.
  EXPECT_EQ(Ask("return 'still here'"), "true true,'still here'");
}

TEST_F(LuaLibSysRestrictedTest, TheWatchdogEndsARunawayTextWhateverItDoesAndTheNextTextRuns) {
  for (const char* text : {"while true do end",
                           "while true do pcall(function() while true do end end) end",
                           "pcall(sys.clearWatchdog) while true do end",
                           "local c = coroutine.wrap(function() while true do end end) c()",
                           "local t = {} for i = 1, 1e9 do t[i] = i end"}) {
    const std::string answer = Eval("return ask(" + LuaQuoted(text) + ", 0.2)");
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << text << ": " << answer;
    // The refusal that a text caught still ends it, under its own message.
    EXPECT_TRUE(answer.find("Watchdog expired after 0.2 seconds") != std::string::npos ||
                answer.find("not enough memory") != std::string::npos ||
                answer.find("sys.clearWatchdog is not available") != std::string::npos)
        << text << ": " << answer;
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2") << text;
  }
}

TEST_F(LuaLibSysRestrictedTest, TextsThatLoopInsideLuasFunctionsOrAHandlerAreEndedAndTheNextTextRuns) {
  // Loops that raise no hook event: inside a function of Lua's libraries, in a message
  // handler after the watchdog's error, or in the making of an absolute path. Each text
  // gets its answer (the limit's error), and the state answers the next one; the bound
  // on the time only guards against a hang. The long path is made by an earlier text
  // with time enough, so that its length check is reached however fast the machine.
  ASSERT_EQ(Eval("return ask(\"longPath = string.rep('a/', 4e6) return #longPath\", 600)"), "true true,8000000");
  const std::string longLength = "setmetatable({}, {__len = function() return 1e15 end})";
  struct TCase {
    std::string Text;
    const char* Part;
  } const cases[] = {
      {"xpcall(function() while true do end end, function() while true do end end)",
       "Watchdog expired after 1 seconds"},
      {"table.move({}, 1, 1e15, 2)", "Watchdog expired after 1 seconds"},
      {"table.insert(" + longLength + ", 1, 'x')", "Watchdog expired after 1 seconds"},
      {"table.remove(" + longLength + ", 1)", "Watchdog expired after 1 seconds"},
      {"table.sort(setmetatable({}, {__len = function() return 2^31 - 2 end, "
       "__index = rawlen, __newindex = rawequal}))",
       "Watchdog expired after 1 seconds"},
      {"return sys.absolutePath(longPath)", "The path is longer than 4096 bytes"},
      {"return #string.rep('ab', 1e9)", "not enough memory"},
  };
  for (const TCase& c : cases) {
    const std::string answer = ResultWithin(20000ms, c.Text, [&] { return Ask(c.Text); });
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << c.Text << ": " << answer;
    EXPECT_NE(answer.find(c.Part), std::string::npos) << c.Text << ": " << answer;
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2") << c.Text;
  }
  // An empty text repeated is the empty text, at once.
  EXPECT_EQ(ResultWithin(20000ms, "rep", [&] { return Ask("return #string.rep('', 1e15)"); }), "true true,0");
}

// The digest of the bytes under the key, as 64 lower-case hex digits.
std::string Hex(const std::string& key, const std::string& data) {
  const std::array<std::uint8_t, 32> mac = CryptoHmacSha256(key.data(), key.size(), data.data(), data.size());
  std::string hex;
  for (const std::uint8_t b : mac) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

// Two senders' nonces, made as senders make them (a space takes no nonce dated ahead of
// its clock).
const std::string NonceA = RestrictedKey::Nonce();
const std::string NonceB = RestrictedKey::Nonce();

// With a key only datagrams that prove it run, each once: the proof line carries the
// sender's nonce, a counter and the HMAC-SHA256 under the key of the datagram without
// its digest; a counter not above every one taken of its nonce runs nothing. The key
// itself is no proof. Whatever runs nothing is counted.
TEST_F(LuaLibSysRestrictedTest, WithAKeyOnlyDatagramsThatProveItRunEachOnceAndTheOthersAreCounted) {
  QTemporaryDir dir;
  const std::string key(64, 'b');
  const QString keyFile = dir.filePath("key");
  ASSERT_NO_FATAL_FAILURE(WriteKeyFile(keyFile, key + "\n"));
  Eval("keyed = restricted.new(" + LuaQuoted(keyFile.toStdString()) + ") return 0");
  EXPECT_EQ(Eval("return restricted.key(" + LuaQuoted(keyFile.toStdString()) + ")"), key);
  const auto prove = [&](const std::string& nonce, std::uint64_t counter, const std::string& text) {
    return RestrictedKey::Prove(key, nonce, counter, text);
  };
  // The wire form, written out once.
  const std::string line = "--proof " + NonceA + " 1";
  EXPECT_EQ(prove(NonceA, 1, "marker = 1 return marker"),
            line + " " + Hex(key, line + "\nmarker = 1 return marker") + "\nmarker = 1 return marker");
  EXPECT_EQ(Eval("return restricted.prove(" + LuaQuoted(key) + ", '" + NonceA + "', 1, 'marker = 1 return marker')"),
            prove(NonceA, 1, "marker = 1 return marker"));
  const std::string proved = prove(NonceA, 5, "return marker");
  std::string changed = proved;
  changed.back() = 'X';
  std::string leadingZero = prove(NonceA, 9, "return 9");
  leadingZero.replace(leadingZero.find(" 9 "), 3, " 09 ");
  struct TCase {
    std::string Datagram;
    const char* Answer;
  } const cases[] = {
      {prove(NonceA, 1, "marker = 1 return marker"), "true,1"},
      {"marker = 2 return marker", "nil"},
      // The key itself in front of a text proves nothing.
      {"--key " + key + "\nmarker = 3", "nil"},
      {RestrictedKey::Prove(std::string(64, 'a'), NonceA, 2, "marker = 4"), "nil"},
      {changed, "nil"},
      {leadingZero, "nil"},
      {prove(NonceA, 1, "marker = 5"), "nil"},       // the counter again
      {prove(NonceA, 2, "return marker"), "true,1"},  // the next one
      {proved, "true,1"},                             // one further on
      {proved, "nil"},                                // the same datagram again
      {prove(NonceA, 4, "marker = 6"), "nil"},        // one below
      {prove(NonceB, 1, "return marker"), "true,1"},  // another sender counts on its own
      {"--proof " + NonceA + " 7", "nil"},
      {"", "nil"},
  };
  // Each answer is sealed for its datagram; restricted.answer opens it with the nonce
  // and counter of that datagram.
  for (const TCase& c : cases) {
    std::string nonce, text;
    std::uint64_t counter = 1;
    RestrictedKey::ReadProof(key, c.Datagram, nonce, counter, text);
    if (nonce.empty()) nonce = NonceA;
    EXPECT_EQ(Eval("local sealed = keyed:run(" + LuaQuoted(c.Datagram) + ", 1) "
                   "return tostring(sealed and restricted.answer(" + LuaQuoted(key) + ", sealed, '" + nonce + "', " +
                   std::to_string(counter) + "))"),
              c.Answer)
        << c.Datagram;
  }
  EXPECT_EQ(Eval("return keyed:dropped()"), "10");

  // A sender that keeps sending keeps its counter while hundreds of others come and go,
  // and an old counter of it stays refused.
  const std::string k = LuaQuoted(key);
  EXPECT_EQ(Eval("local n, replayed = 0, false for i = 1, 300 do "
                 "  if keyed:run(restricted.prove(" + k + ", restricted.nonce(), 1, 'return 1'), 1) then "
                 "    n = n + 1 end "
                 "  if i % 100 == 0 and keyed:run(restricted.prove(" + k + ", '" + NonceB +
                 "', 1 + i, 'return 1'), 1) then n = n + 1 end "
                 "  if i == 290 and keyed:run(restricted.prove(" + k + ", '" + NonceB + "', 150, 'return 1'), 1) then "
                 "    replayed = true end "
                 "end return n .. ' ' .. tostring(replayed)"),
            "303 false");
  EXPECT_EQ(Eval("return tostring(keyed:run(" + LuaQuoted(prove(NonceB, 300, "return 1")) + ", 1))"), "nil");

  // Without a key file, or with a link in its place, everything is dropped.
  ASSERT_TRUE(QFile::link(keyFile, dir.filePath("link")));
  for (const char* name : {"missing", "link"}) {
    const std::string path = dir.filePath(name).toStdString();
    EXPECT_EQ(Eval("local s = restricted.new(" + LuaQuoted(path) + ") return tostring(s:run(" +
                   LuaQuoted(prove(NonceA, 1, "return 1")) + ", 1)) .. ' ' .. s:dropped()"),
              "nil 1")
        << name;
    EXPECT_EQ(Eval("return tostring(restricted.key(" + LuaQuoted(path) + "))"), "nil") << name;
  }
}

// The boot-time clock in nanoseconds, and a nonce that says it was made at that time.
std::uint64_t BootNs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

std::string NonceAt(std::uint64_t time) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(time));
  return text + std::string("0123456789abcdef");
}

// Guards the replay of a datagram after its nonce left the space's senders, all 65,536
// of them taken: a nonce that left never runs a text again, however many other senders
// came between (not its datagram sent again, nor a new counter of it, nor an older nonce
// never used), while a sender still kept and a nonce made later run. A nonce carries
// the time it was made; one dated ahead of the clock runs nothing.
TEST_F(LuaLibSysRestrictedTest, ANonceThatLeftTheSendersNeverRunsATextAgain) {
  QTemporaryDir dir;
  const std::string key(64, 'b');
  const QString keyFile = dir.filePath("key");
  ASSERT_NO_FATAL_FAILURE(WriteKeyFile(keyFile, key + "\n"));
  Eval("keyed = restricted.new(" + LuaQuoted(keyFile.toStdString()) + ") return 0");
  const auto runs = [&](const std::string& nonce, std::uint64_t counter) {
    const std::string datagram = RestrictedKey::Prove(key, nonce, counter, "return 1");
    return Eval("return tostring(keyed:run(" + LuaQuoted(datagram) + ", 1) ~= nil)") == "true";
  };
  const std::uint64_t before = BootNs();
  const std::string kept = RestrictedKey::Nonce();
  const std::string unused = RestrictedKey::Nonce();
  const std::string early = RestrictedKey::Nonce();
  const std::uint64_t after = BootNs();
  for (const std::string& nonce : {kept, unused, early}) {
    const std::uint64_t made = std::stoull(nonce.substr(0, 16), nullptr, 16);
    EXPECT_TRUE(made >= before && made <= after) << nonce;
  }
  EXPECT_TRUE(runs(kept, 1));
  EXPECT_TRUE(runs(early, 1));
  EXPECT_FALSE(runs(early, 1));
  // As many other senders as the space keeps, less one, the kept one sending between
  // them (its counters 2 to 4): the last of them pushes out the one not heard from
  // longest, early.
  const std::string others = std::to_string(RestrictedKey::TSenders::DefaultCapacity - 1);
  EXPECT_EQ(Eval("local key, n, counter = " + LuaQuoted(key) + ", 0, 1 for i = 1, " + others + " do "
                 "  if keyed:run(restricted.prove(key, restricted.nonce(), 1, 'return 1'), 1) then n = n + 1 end "
                 "  if i % 20000 == 0 then "
                 "    counter = counter + 1 "
                 "    if not keyed:run(restricted.prove(key, '" + kept + "', counter, 'return 1'), 1) then n = -1 end "
                 "  end "
                 "end return n"),
            others);
  EXPECT_FALSE(runs(early, 1));  // the datagram that ran, sent again
  EXPECT_FALSE(runs(early, 2));  // a new counter of the nonce that left
  EXPECT_FALSE(runs(unused, 1));  // a nonce made before it, never used
  EXPECT_TRUE(runs(kept, 5));  // still kept, though made before
  EXPECT_TRUE(runs(RestrictedKey::Nonce(), 1));
  EXPECT_FALSE(runs(NonceAt(BootNs() + 60'000'000'000u), 1));
  EXPECT_EQ(Eval("return keyed:dropped()"), "5");
}

// Every sender of a run keeps being served however many take turns on one target:
// K senders, each with its nonce, send in turn, several rounds, each text answered and
// sealed for it; afterwards every datagram that ran, sent again (after hundreds or over
// a thousand other nonces), runs nothing, nor does an earlier counter with another text.
TEST_F(LuaLibSysRestrictedTest, ManySendersInTurnAreAllServedAndNoneOfTheirTextsRunsTwice) {
  QTemporaryDir dir;
  const std::string key(64, 'f');
  const QString keyFile = dir.filePath("key");
  ASSERT_NO_FATAL_FAILURE(WriteKeyFile(keyFile, key + "\n"));
  struct TCase {
    int Senders, Rounds;
  } const cases[] = {{257, 4}, {300, 3}, {1000, 3}, {1300, 2}};
  for (const TCase& c : cases) {
    const std::string k = std::to_string(c.Senders), r = std::to_string(c.Rounds);
    Eval("keyed = restricted.new(" + LuaQuoted(keyFile.toStdString()) + ") return 0");
    EXPECT_EQ(Eval("local key, served, nonces = " + LuaQuoted(key) + ", 0, {} "
                   "for i = 1, " + k + " do nonces[i] = restricted.nonce() end "
                   "for round = 1, " + r + " do for i = 1, " + k + " do "
                   "  local sealed = keyed:run(restricted.prove(key, nonces[i], round, 'return ' .. i), 1) "
                   "  if sealed and restricted.answer(key, sealed, nonces[i], round) == 'true,' .. i then "
                   "    served = served + 1 end "
                   "end end "
                   "local replayed = 0 "
                   "for i = 1, " + k + " do for round = 1, " + r + " do "
                   "  if keyed:run(restricted.prove(key, nonces[i], round, 'return ' .. i), 1) then "
                   "    replayed = replayed + 1 end "
                   "  if keyed:run(restricted.prove(key, nonces[i], round, 'return 0'), 1) then "
                   "    replayed = replayed + 1 end "
                   "end end "
                   "return served .. ' ' .. replayed .. ' ' .. keyed:dropped()"),
              std::to_string(c.Senders * c.Rounds) + " 0 " + std::to_string(2 * c.Senders * c.Rounds))
        << c.Senders << " senders";
  }
}

// The senders' table itself, with a small capacity: the highest counter of each nonce
// kept, the one not heard from longest leaving a full table, its time the floor below
// which no nonce is taken anew; a nonce dated ahead of the clock, or no nonce at all,
// is never taken.
TEST(RestrictedSenders, AFullTableLetsTheSenderNotHeardFromLongestLeaveAndRaisesTheFloor) {
  constexpr std::uint64_t Now = 1'000'000'000'000;
  const auto nonce = [](std::uint64_t time, int n) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(time),
                  static_cast<unsigned long long>(n) * 0x9E3779B97F4A7C15ull);
    return std::string(text);
  };
  RestrictedKey::TSenders senders(3);
  const std::string a = nonce(Now - 40, 1), b = nonce(Now - 30, 2), c = nonce(Now - 20, 3), d = nonce(Now - 10, 4);
  const std::string early = nonce(Now - 35, 5), late = nonce(Now - 5, 6), last = nonce(Now - 1, 7);
  struct TStep {
    std::string Nonce;
    std::uint64_t Counter;
    bool Taken;
    std::uint64_t Floor;  // after the step
  } const steps[] = {
      {a, 1, true, 0},
      {b, 1, true, 0},
      {c, 5, true, 0},
      {c, 5, false, 0},         // the same counter again
      {c, 4, false, 0},         // one below
      {a, 2, true, 0},          // a is heard from: b is the one not heard from longest
      {d, 1, true, Now - 30},   // full: b leaves, its time is the floor
      {b, 2, false, Now - 30},  // b left
      {early, 1, false, Now - 30},   // never used, but made before b
      {late, 1, true, Now - 20},     // made after every nonce that left; c leaves
      {a, 3, true, Now - 20},        // still kept, though made before the floor
      {last, 1, true, Now - 10},     // d leaves
      {d, 2, false, Now - 10},
      {c, 6, false, Now - 10},
      {nonce(Now + 2'000'000'000, 8), 1, false, Now - 10},  // ahead of the clock
      {"0123", 1, false, Now - 10},                          // no nonce
      {std::string(32, 'G'), 1, false, Now - 10},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(senders.Take(steps[i].Nonce, steps[i].Counter, Now), steps[i].Taken) << i << ": " << steps[i].Nonce;
    EXPECT_EQ(senders.Floor(), steps[i].Floor) << i;
    EXPECT_LE(senders.Size(), 3u);
  }
}

// The table against a plain model of it (a list in the order heard from, the floor)
// over many random turns of senders that come, send, resend old counters and leave,
// its index growing and losing entries all the while: the same answer each time, and
// no nonce and counter taken twice, whatever left between.
TEST(RestrictedSenders, ManyRandomTurnsAnswerAsAPlainListWouldAndNeverTakeACounterTwice) {
  constexpr std::size_t Capacity = 200;
  RestrictedKey::TSenders senders(Capacity);
  std::list<std::pair<std::string, std::uint64_t>> model;  // oldest heard from first
  std::uint64_t modelFloor = 0;
  std::map<std::string, std::uint64_t> ever;  // the highest counter ever taken of each nonce
  std::vector<std::string> made;
  std::uint64_t now = 1'000'000;
  std::uint32_t random = 12345;
  const auto next = [&] { return random = random * 1103515245u + 12345u, random >> 8; };
  int taken = 0;
  for (int turn = 0; turn < 60000; ++turn) {
    now += next() % 3;
    std::string nonce;
    if (made.empty() || next() % 8 == 0) {
      char text[33];
      // Now and then a nonce made a little while ago.
      const std::uint64_t time = now - (next() % 16 == 0 ? next() % 2000 : 0);
      std::snprintf(text, sizeof text, "%016llx%08x%08x", static_cast<unsigned long long>(time), next(), next());
      made.push_back(nonce = text);
    } else {
      // Mostly one of the last senders, now and then an old one.
      const std::size_t span = next() % 4 == 0 ? made.size() : std::min<std::size_t>(made.size(), 3 * Capacity / 2);
      nonce = made[made.size() - 1 - next() % span];
    }
    const auto kept = std::find_if(model.begin(), model.end(), [&](const auto& s) { return s.first == nonce; });
    const std::uint64_t highest = kept == model.end() ? 0 : kept->second;
    const std::uint64_t counter = next() % 5 == 0 ? 1 + next() % (highest + 1) : highest + 1 + next() % 2;
    bool expected = false;
    if (kept != model.end()) {
      if (counter > kept->second) {
        expected = true;
        kept->second = counter;
        model.splice(model.end(), model, kept);
      }
    } else if (std::stoull(nonce.substr(0, 16), nullptr, 16) > modelFloor) {
      expected = true;
      model.emplace_back(nonce, counter);
      if (model.size() > Capacity) {
        modelFloor = std::max<std::uint64_t>(modelFloor, std::stoull(model.front().first.substr(0, 16), nullptr, 16));
        model.pop_front();
      }
    }
    const bool got = senders.Take(nonce, counter, now);
    ASSERT_EQ(got, expected) << "turn " << turn << ": " << nonce << " " << counter;
    if (got) {
      ++taken;
      std::uint64_t& before = ever[nonce];
      ASSERT_GT(counter, before) << "turn " << turn << ": " << nonce << " taken twice";
      before = counter;
    }
    ASSERT_EQ(senders.Floor(), modelFloor) << "turn " << turn;
  }
  // The turns did what they were meant to: many taken, many senders gone.
  EXPECT_GT(taken, 20000);
  EXPECT_GT(modelFloor, 0u);
  EXPECT_EQ(senders.Size(), Capacity);
}

// The wire form of a keyed answer: "--mac " + nonce + " " + counter + " " + the
// HMAC-SHA256 under the key of the datagram without its digest, a line feed, the
// answer. A failure is sealed as well. It serves only the text of its nonce and
// counter: another text's answer is stale, a digest that does not prove the key (also
// a proved text sent back as an answer) is forged.
TEST_F(LuaLibSysRestrictedTest, KeyedAnswersServeOnlyTheTextTheyAnswer) {
  QTemporaryDir dir;
  const std::string key(64, 'c');
  const QString keyFile = dir.filePath("key");
  ASSERT_NO_FATAL_FAILURE(WriteKeyFile(keyFile, key));
  Eval("keyed = restricted.new(" + LuaQuoted(keyFile.toStdString()) + ") return 0");
  const std::string sealed =
      Eval("return (keyed:run(" + LuaQuoted(RestrictedKey::Prove(key, NonceA, 3, "return 6 * 7")) + ", 1))");
  const std::string line = "--mac " + NonceA + " 3";
  EXPECT_EQ(sealed, line + " " + Hex(key, line + "\ntrue,42") + "\ntrue,42");
  EXPECT_EQ(RestrictedKey::Seal(key, NonceA, 3, "true,42"), sealed);
  const std::string failed =
      Eval("return (keyed:run(" + LuaQuoted(RestrictedKey::Prove(key, NonceA, 4, "error('broken', 0)")) + ", 1))");
  std::string answer;
  ASSERT_EQ(RestrictedKey::Open(key, failed, NonceA, 4, answer), RestrictedKey::TOpened::Taken) << failed;
  EXPECT_EQ(answer, "false,'broken'");

  using RestrictedKey::TOpened;
  std::string changed = sealed;
  changed.back() = '3';
  struct TCase {
    std::string Datagram;
    TOpened Opened;
  } const cases[] = {
      {sealed, TOpened::Taken},
      {RestrictedKey::Seal(key, NonceA, 2, "true,42"), TOpened::Stale},
      {RestrictedKey::Seal(key, NonceB, 3, "true,42"), TOpened::Stale},
      {"true,42", TOpened::Forged},
      {"--mac " + Hex(key, "true,42") + "\ntrue,42", TOpened::Forged},
      {line + " " + std::string(64, 'a') + "\ntrue,42", TOpened::Forged},
      {RestrictedKey::Seal(std::string(64, 'd'), NonceA, 3, "true,42"), TOpened::Forged},
      {changed, TOpened::Forged},
      {RestrictedKey::Prove(key, NonceA, 3, "true,42"), TOpened::Forged},
      {line + " " + Hex(key, line + "\ntrue,42") + " true,42", TOpened::Forged},
      {line, TOpened::Forged},
      {"", TOpened::Forged},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RestrictedKey::Open(key, c.Datagram, NonceA, 3, answer), c.Opened) << c.Datagram;
    EXPECT_EQ(Eval("local answer, why = restricted.answer(" + LuaQuoted(key) + ", " + LuaQuoted(c.Datagram) + ", '" +
                   NonceA + "', 3) return tostring(answer) .. ' ' .. tostring(why)"),
              c.Opened == TOpened::Taken   ? "true,42 nil"
              : c.Opened == TOpened::Stale ? "nil stale"
                                           : "nil forged")
        << c.Datagram;
  }
  // A sender's nonce is 32 random hex digits, another each time.
  EXPECT_EQ(Eval("local a, b = restricted.nonce(), restricted.nonce() "
                 "return tostring(#a == 32 and a:find('^%x+$') ~= nil and a ~= b)"),
            "true");
  // Arguments that are no key, nonce or counter are refused.
  for (const std::string& call : {"restricted.prove('" + std::string(63, 'c') + "', '" + NonceA + "', 1, 'x')",
                                  "restricted.prove(" + LuaQuoted(key) + ", 'abc', 1, 'x')",
                                  "restricted.prove(" + LuaQuoted(key) + ", '" + NonceA + "', 0, 'x')",
                                  "restricted.answer(" + LuaQuoted(key) + ", 'x', '" + NonceA + "', -1)"})
    EXPECT_EQ(Eval("return tostring((pcall(function() return " + call + " end)))"), "false") << call;
}

// With a port, the key is given only while a socket of this user, and no other user's,
// receives datagrams sent to 127.0.0.1 there: a squatter of another account (where the
// test may switch user) gets nothing, nor does a port where nothing listens.
TEST_F(LuaLibSysRestrictedTest, TheKeyGoesToALoopbackPortOnlyWhileThisUserAloneListensThere) {
  QTemporaryDir dir;
  const std::string key(64, 'e');
  const QString keyFile = dir.filePath("key");
  ASSERT_NO_FATAL_FAILURE(WriteKeyFile(keyFile, key));
  const std::string path = LuaQuoted(keyFile.toStdString());
  const auto keyFor = [&](std::uint16_t port) {
    return Eval("local key, reason = restricted.key(" + path + ", " + std::to_string(port) +
                ") return tostring(key) .. ' ' .. tostring(reason)");
  };
  const int loop = BindUdp(htonl(INADDR_LOOPBACK), 0);
  ASSERT_GE(loop, 0);
  const std::uint16_t port = PortOf(loop);
  EXPECT_EQ(keyFor(port), key + " nil");
  EXPECT_EQ(Eval("return tostring(restricted.key(" + LuaQuoted(dir.filePath("none").toStdString()) + ", " +
                 std::to_string(port) + "))"),
            "nil");
  ::close(loop);
  EXPECT_EQ(keyFor(port), "nil nothing of this user listens on 127.0.0.1 port " + std::to_string(port));
  EXPECT_EQ(RestrictedKey::LoopbackPortRefusal(port), "nothing of this user listens on 127.0.0.1 port " +
                                                          std::to_string(port));

  if (::geteuid() != 0) {
    std::cout << "[ NOTE ] not root: no socket of another account is made\n";
    return;
  }
  // Another account binds the port, on the loopback address and on every address.
  for (const in_addr_t address : {htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)}) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = address;
    const pid_t child = ::fork();
    if (child == 0) {
      // Only system calls in the child of a threaded process.
      ::close(ready[0]);
      ::close(done[1]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      const int on = 1;
      if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        ::_exit(3);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(4);
      (void)::read(done[0], &c, 1);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    const bool bound = ::read(ready[0], &c, 1) == 1;
    const std::string seen = keyFor(port);
    const int own = BindUdp(htonl(INADDR_LOOPBACK), port, true);
    const std::string seenWithOwn = keyFor(port);
    if (own >= 0) ::close(own);
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(bound) << status;
    const std::string refusal = "nil 127.0.0.1 port " + std::to_string(port) + " is held by another user (uid 65534)";
    EXPECT_EQ(seen, refusal);
    // A socket of this user beside it does not make the port safe.
    if (own >= 0) {
      EXPECT_EQ(seenWithOwn, refusal);
    }
  }
}

// When the question who receives at the port cannot be answered whole in its time, the
// key is given all the same, with a line that says the answer was cut, printed on the
// console too: the start goes on, and the model's own bind of the port tells whether it
// was free.
TEST_F(LuaLibSysRestrictedTest, TheKeyIsGivenWithALineThatSaysSoWhenTheAnswerWasCut) {
  QTemporaryDir dir;
  const std::string key(64, 'a');
  const QString keyFile = dir.filePath("key");
  ASSERT_NO_FATAL_FAILURE(WriteKeyFile(keyFile, key));
  const int loop = BindUdp(htonl(INADDR_LOOPBACK), 0);
  ASSERT_GE(loop, 0);
  const std::uint16_t port = PortOf(loop);
  const std::string call = "local key, cut = restricted.key(" + LuaQuoted(keyFile.toStdString()) + ", " +
                           std::to_string(port) + ") return tostring(key) .. ' ' .. tostring(cut)";
  EXPECT_EQ(Eval(call), key + " nil");
  EXPECT_EQ(services.Console.Printed, "");
  struct TNarrowed {
    LoopbackReceivers::TBounds Saved = LoopbackReceivers::Defaults();
    TNarrowed() { LoopbackReceivers::Defaults().Time = std::chrono::milliseconds(0); }
    ~TNarrowed() { LoopbackReceivers::Defaults() = Saved; }
  } narrowed;
  const std::string line = "The check of who receives at 127.0.0.1 port " + std::to_string(port) +
                           " was cut (the kernel did not answer within the check's time): the start goes on, and "
                           "the model's own bind of the port tells whether it was free";
  EXPECT_EQ(Eval(call), key + " " + line);
  EXPECT_EQ(services.Console.Printed, line + "\n");
  ::close(loop);
}

}  // namespace

TEST_F(LuaLibSysRestrictedTest, LibraryCallsWhoseWorkGrowsWithTheirInputAreEndedByTheWatchdog) {
  // One call of Lua's library each, whose work the text chooses without needing memory:
  // a sort of long equal strings, a replacement of ten million "%0" per empty match or
  // of an empty capture. The call is counted against the watchdog and the instruction
  // limit while it runs, so the text gets the answer of one of them (the watchdog's,
  // unless the machine compares strings fast enough to reach the limit first) and the
  // state answers the next text; the bound on the time only guards against a hang.
  const std::string sortLong = "local a, b = ('x'):rep(2^20) .. 'a', ('x'):rep(2^20) .. 'b' local t = {} "
                               "for i = 1, 1e5 do t[i] = i % 2 == 0 and a or b end table.sort(t)";
  for (const std::string& text : {sortLong, std::string("return ('x'):rep(1e3):gsub('', ('%0'):rep(1e7))"),
                                  std::string("return ('x '):rep(500):gsub('(%f[x])', ('%1'):rep(1e7))")}) {
    const std::string answer = ResultWithin(20000ms, text, [&] { return Ask(text); });
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << text << ": " << answer;
    EXPECT_TRUE(answer.find("Watchdog expired after 1 seconds") != std::string::npos ||
                answer.find("instruction limit reached") != std::string::npos)
        << text << ": " << answer;
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2") << text;
  }
  // Quoting a long text: the watchdog ends the call, well before Lua's own "%q" would
  // have ended. Lua's own writes a control character without a digit after it with a
  // call of snprintf each, and its time for that very text is measured here (in a state
  // with the space's memory limit); the watchdog is a sixth of it, at most 0.2 s, so an
  // uncounted call would run several times the watchdog. 6 MB: Lua's own result of 12 MB
  // fits the space's memory beside its buffer, the text and what earlier texts left, so
  // an uncounted call is not ended early by a failed allocation either. Times are the
  // processor time of the thread that runs the call, which a busy machine does not
  // stretch; the answer's time on the clock is measured by the benchmark.
  constexpr double Slack = 0.5;
  constexpr std::size_t MemoryLimit = std::size_t(64) << 20, Bytes = 6'000'000;
  const auto ownSeconds = [&](std::size_t bytes) {
    TCappedState own(MemoryLimit);
    const std::string chunk = "local s = ('\\1'):rep(" + std::to_string(bytes) + ") local c = os.clock() "
                              "local ok = pcall(string.format, '%q', s) return ok and os.clock() - c or 0";
    if (luaL_dostring(own.L, chunk.c_str()) != LUA_OK) return 0.0;
    return lua_tonumber(own.L, -1);
  };
  const double own = ownSeconds(Bytes);
  const double watchdog = std::min(0.2, std::floor(own / 6 * 100) / 100);
  ASSERT_GE(watchdog, 0.01) << "Lua's own quotes " << Bytes << " bytes in " << own << " s";
  char watchdogText[32];
  std::snprintf(watchdogText, sizeof watchdogText, "%g", watchdog);
  const std::string quote = "return #string.format('%q', ('\\1'):rep(" + std::to_string(Bytes) + "))";
  double seconds = 0;
  const std::string answer = ResultWithin(20000ms, quote, [&] {
    const double start = ThreadSeconds();
    std::string result = Eval("return ask(" + LuaQuoted(quote) + ", " + watchdogText + ")");
    seconds = ThreadSeconds() - start;
    return result;
  });
  std::cout << "[ NOTE ] " << Bytes << " bytes: Lua's own " << own << " s, watchdog " << watchdogText
            << " s, the call " << seconds << " s of processor time\n";
  EXPECT_EQ(answer.rfind("false false,", 0), 0u) << answer;
  EXPECT_NE(answer.find("Watchdog expired after " + std::string(watchdogText) + " seconds"), std::string::npos)
      << answer;
  EXPECT_LE(seconds, watchdog + Slack);
  EXPECT_LT(seconds, own / 2);
  EXPECT_EQ(Ask("return 1 + 1"), "true true,2");
}

TEST_F(LuaLibSysRestrictedTest, PatternCallsWithALongSetEndWithinTheWatchdog) {
  // Lua's matcher tests every item of a set in turn at each position it tries it: a set
  // of 2,000 classes on a megabyte keeps one call busy for many seconds without a hook
  // event (by find, gsub, gmatch, a frontier or match, with any replacement, also
  // inside the replacement of another gsub). Each call ends with the watchdog of one
  // second within half a second more, and the state answers the next
  // text. Times are the processor time of the thread that runs the text, which a busy
  // machine does not stretch; a call that outlasts the bound ends the test.
  constexpr double Watchdog = 1, Slack = 0.5;
  ASSERT_EQ(AskRoomy("s = ('x'):rep(2^20) set = '[' .. ('%d'):rep(2000) .. ']' return #s, #set"),
            "true true,1048576,4002");
  const char* const texts[] = {
      "return s:find(set)",
      "return (s:gsub(set, 'y'))",
      "for m in s:gmatch(set) do end",
      "return s:find('%f' .. set)",
      "return s:match(set)",
      "return (s:gsub(set, function(c) return c end))",
      "return (s:gsub(set, {}))",
      "return (s:gsub('x' .. set .. '?x', 'y'))",
      "return (('x'):rep(10):gsub('x', function() return (s:gsub(set, 'y')) end))",
  };
  for (const char* text : texts) {
    double seconds = 0;
    const std::string answer = AskTimed(text, seconds);
    ASSERT_LE(seconds, Watchdog + Slack) << text << ": " << answer;
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << text << ": " << answer;
    EXPECT_NE(answer.find("Watchdog expired after 1 seconds"), std::string::npos) << text << ": " << answer;
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2") << text;
  }
  // A short set, as scripts write them, still runs (under a watchdog that leaves it
  // room on a busy machine).
  EXPECT_EQ(AskRoomy("return (s:gsub('[%d%s,;]', '')):len(), #s:match('^[%a_][%w_]*')"),
            "true true,1048576,1048576");
}

TEST_F(LuaLibSysRestrictedTest, PatternCallsWithManyCapturesEndWithinTheWatchdog) {
  // Each ")" walks down the open captures to the one it closes: 32 nested empty
  // captures and a character that is not there cost Lua's matcher some 600 steps at
  // each of a million positions, and 32 captures around "a-" some 500 at each length
  // tried from each of 1,950 positions, seconds without a hook event in Lua's own. Each
  // call ends within the watchdog of one second and half a second more of processor
  // time, with the watchdog's error (or Lua's answer, where it ends before), and the
  // state answers the next text; the same patterns on short subjects give Lua's own
  // answers.
  constexpr double Watchdog = 1, Slack = 0.5;
  ASSERT_EQ(AskRoomy("long = ('a'):rep(1060000) longer = long:rep(4) short = ('a'):rep(1950) "
                     "nested = ('('):rep(32) .. (')'):rep(32) .. 'x' "
                     "around = ('('):rep(31) .. '(a-)' .. (')'):rep(31) .. 'x' return #long"),
            "true true,1060000");
  // The rows of the issue take about a second of the matcher and may end before the
  // watchdog on a fast machine, with Lua's answer; those over four times as many "a"
  // cannot.
  const struct {
    const char* Text;
    const char* Answer;  // Lua's, where the call may end in time
  } rows[] = {
      {"return longer:find(nested)", nullptr},
      {"return (longer:gsub(nested, ''))", nullptr},
      {"for c in longer:gmatch(nested) do end", nullptr},
      {"return long:find(nested)", "true true,nil"},
      {"return long:match(nested)", "true true,nil"},
      {"return #(long:gsub(nested, ''))", "true true,1060000"},
      {"return short:find(around)", "true true,nil"},
      {"return short:match(around)", "true true,nil"},
      {"return #(short:gsub(around, '%1'))", "true true,1950"},
  };
  for (const auto& row : rows) {
    const char* text = row.Text;
    double seconds = 0;
    const std::string answer = AskTimed(text, seconds);
    EXPECT_LE(seconds, Watchdog + Slack) << text << ": " << answer;
    if (!row.Answer || answer != row.Answer) {
      EXPECT_EQ(answer.rfind("false false,", 0), 0u) << text << ": " << answer;
      EXPECT_NE(answer.find("Watchdog expired after 1 seconds"), std::string::npos) << text << ": " << answer;
    }
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2") << text;
  }
  const std::string shortCalls =
      "local t = {} for _, r in ipairs({table.pack(('aax'):find(nested)), table.pack(('aax'):match(around)), "
      "table.pack(('aaxax'):gsub(around, '%1%32')), table.pack(('aax'):gsub(nested, '%32'))}) do "
      "for i = 1, r.n do t[#t + 1] = tostring(r[i]) end end return table.concat(t, ',')";
  TCappedState own(std::size_t(64) << 20);
  const std::string defined = "nested = ('('):rep(32) .. (')'):rep(32) .. 'x' "
                              "around = ('('):rep(31) .. '(a-)' .. (')'):rep(31) .. 'x' ";
  ASSERT_EQ(luaL_dostring(own.L, (defined + shortCalls).c_str()), LUA_OK) << lua_tostring(own.L, -1);
  EXPECT_EQ(AskRoomy(shortCalls), "true true,'" + std::string(lua_tostring(own.L, -1)) + "'");
}

TEST_F(LuaLibSysRestrictedTest, ASortInAnOrderBuiltAgainstLuasPivotChoiceEndsWithinTheWatchdog) {
  // Lua's sort takes the median of three items as pivot and draws it at random only
  // once a partition is more than 128 times as uneven; an order built against that
  // choice makes it compare some ten times n log2 n texts, each compare as long as the
  // texts' common beginning under the collation. Each sort of texts of "L" repeated
  // (the 1,600 to 3,000 times; 1,200 to 1,300 times, where an estimate of n log2 n
  // compares at the collation's measured speed fits the watchdog by far) or of zeros
  // (which Lua compares piece by piece, a call of the collation for each) and seven
  // digits in that order ends within the watchdog of one second and half a second more
  // of processor time (or runs to its end), and the state answers the next text. Lua's
  // own compares are counted first with the ranks as numbers.
  constexpr double Watchdog = 1, Slack = 0.5;
  const struct {
    const char* Collation;
    const char* Character;  // in Lua's quotes
    int Count, Shortest, Longest;
  } rows[] = {{"de_DE.UTF-8", "L", 450, 1600, 3000},
              {"C.UTF-8", "L", 450, 1600, 3000},
              {"de_DE.UTF-8", "L", 1000, 1200, 1300},
              {"de_DE.UTF-8", "L", 3000, 1600, 3000},
              {"C.UTF-8", "\\0", 1000, 2000, 2000}};
  for (const auto& row : rows) {
    const std::string name = std::string(row.Collation) + ", " + std::to_string(row.Count) + " texts of '" +
                             row.Character + "' " + std::to_string(row.Shortest) + " to " +
                             std::to_string(row.Longest) + " times";
    SCOPED_TRACE(name);
    std::string ranks = "ranks = {";
    for (int rank : sortkiller::TOrder::Ranks(row.Count)) ranks += std::to_string(rank + 1) + ",";
    ranks += "} ";
    TCappedState own(std::size_t(64) << 20);
    const std::string count = ranks + "local n = 0 table.sort(ranks, function(a, b) n = n + 1 return a < b end) "
                                      "for i = 1, #ranks do assert(ranks[i] == i) end return n";
    ASSERT_EQ(luaL_dostring(own.L, count.c_str()), LUA_OK) << lua_tostring(own.L, -1);
    const auto compares = static_cast<long>(lua_tointeger(own.L, -1));
    long estimate = 0;  // n times the rounded-up log2 of n
    for (int log = 0; (1 << log) < row.Count; ++log) estimate = static_cast<long>(row.Count) * (log + 1);
    std::cout << "[ NOTE ] " << name << ": Lua's own sort compares " << compares << " times, n ceil(log2 n) is "
              << estimate << "\n";
    EXPECT_GE(compares, 9 * estimate);
    const TCollation set(row.Collation);
    ASSERT_TRUE(set.Active()) << "no " << row.Collation << " locale (scripts/install-deps.sh generates it)";
    const std::string build = ranks + "t = {} for i, r in ipairs(ranks) do t[i] = ('" + row.Character + "'):rep(" +
                              std::to_string(row.Shortest) +
                              " + (r - 1) * " + std::to_string(row.Longest - row.Shortest) + " // " +
                              std::to_string(row.Count - 1) + ") .. string.format('%07d', r) end return #t";
    // Made under a watchdog of a minute: the texts are everyday work, which a busy
    // machine may stretch past a second.
    ASSERT_EQ(Eval("return ask(" + LuaQuoted(build) + ", 60)"), "true true," + std::to_string(row.Count));
    double seconds = 0;
    const std::string answer = ResultWithin(60000ms, name, [&] {
      const double start = ThreadSeconds();
      std::string result = Ask("table.sort(t) return t[1]:sub(-7), t[#t]:sub(-7)");
      seconds = ThreadSeconds() - start;
      return result;
    });
    std::cout << "[ NOTE ] " << name << ": " << seconds << " s of processor time, " << answer.substr(0, 60) << "\n";
    EXPECT_LE(seconds, Watchdog + Slack) << answer;
    const std::string last = std::to_string(10'000'000 + row.Count).substr(1);
    EXPECT_TRUE(answer == "true true,'0000001','" + last + "'" ||
                answer.find("Watchdog expired after 1 seconds") != std::string::npos)
        << answer;
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2");
  }
}
