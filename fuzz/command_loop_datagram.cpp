// Datagrams reach the local target's command loop from any local account: only those
// that prove the key of the upload, with a counter above every one taken of their
// nonce (a nonce the loop keeps, or one made after every nonce that left its list),
// run, as Lua text in the restricted state under a short watchdog; every other one is
// dropped and counted, and no datagram runs twice. Whatever the bytes, the answer is
// nil or one bounded text, sealed under the key for the very text it answers, that
// begins with "true" or "false". The watchdog of one second is long enough that a text
// reaches the library calls whose work grows with their arguments (a long string.rep
// before a gsub, a sort of long strings, a pattern with a long set); a text whose run
// takes more than the watchdog and half a second of the thread's processor time is
// reported, whatever libFuzzer's -timeout (scripts/fuzz.sh).
//
// An input that begins with "--" is a datagram as it arrives (a proof line, a seal, a
// line of another form): the loop must run it only when it proves the corpus key. Any
// other input is a Lua text, which the target proves under the corpus key with a nonce
// of its own, as a sender of the key does: so every mutated text runs in the
// restricted state, and must be answered.
#include "FuzzSupport.h"

#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include <QDir>
#include <QFile>

#include <ctime>
#include <memory>
#include <string>

namespace {

TLua* Loop = nullptr;
// The watchdog of each text, and how much longer a text may run in processor time.
constexpr double Watchdog = 1, Slack = 0.5;

// The processor time that this thread has used, in seconds.
double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
// The key of the corpus: 64 times "c".
const std::string Key(64, 'c');

// The loop's answer to the datagram (nil: none) and how many datagrams it counted.
bool Serve(const std::string& datagram, std::string& answer, bool& answered, lua_Integer& dropped) {
  lua_State* L = Loop->State();
  const int top = lua_gettop(L);
  lua_getglobal(L, "serve");
  lua_pushlstring(L, datagram.data(), datagram.size());
  // A protected call: a failed check is a Lua error, reported here.
  const int status = lua_pcall(L, 1, 2, 0);
  TLua::ClearParked(L);
  if (status != LUA_OK) {
    lua_settop(L, top);
    return false;
  }
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -2, &length);
  answered = text != nullptr;
  answer = text ? std::string(text, length) : std::string();
  dropped = lua_tointeger(L, -1);
  lua_settop(L, top);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  const QString keyFile = QDir::temp().filePath(QStringLiteral("vela-fuzz-command-loop.key"));
  QFile file(keyFile);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::fromStdString(Key));
  file.close();
  Loop = new TLua(QStringLiteral("loop"), std::string(), TLua::MaskAll);
  Loop->AddLibrary(new TLuaLibSys, true);
  Loop->DoString("space = require('sys.restricted').new('" + keyFile.toStdString() + "')\n"
                 "function serve(datagram)\n"
                 "  local before = space:dropped()\n"
                 "  local answer = space:run(datagram, " + std::to_string(Watchdog) + ")\n"
                 "  return answer, space:dropped() - before\n"
                 "end\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool raw = input.rfind("--", 0) == 0;
  const std::string datagram = raw ? input : RestrictedKey::Prove(Key, RestrictedKey::Nonce(), 1, input);
  std::string answer, nonce, text;
  std::uint64_t counter = 0;
  bool answered = false;
  lua_Integer dropped = 0;
  const double start = ThreadSeconds();
  FUZZ_CHECK(Serve(datagram, answer, answered, dropped), "a datagram gets nil or one answer");
  FUZZ_CHECK(ThreadSeconds() - start <= Watchdog + Slack, "a text ends within its watchdog and half a second");
  FUZZ_CHECK(raw || answered, "a text proved with a fresh nonce runs");
  if (!answered) {
    FUZZ_CHECK(dropped == 1, "a datagram that runs nothing is counted");
    return 0;
  }
  FUZZ_CHECK(dropped == 0, "a datagram that runs is not counted");
  FUZZ_CHECK(answer.size() <= 65000 + 140, "the answer fits into a datagram");
  FUZZ_CHECK(RestrictedKey::ReadProof(Key, datagram, nonce, counter, text), "only a proved text runs");
  std::string opened;
  FUZZ_CHECK(RestrictedKey::Open(Key, answer, nonce, counter, opened) == RestrictedKey::TOpened::Taken,
             "the answer is sealed for the text it answers");
  FUZZ_CHECK(opened.rfind("true", 0) == 0 || opened.rfind("false", 0) == 0, "the answer begins with its success");
  std::string again;
  FUZZ_CHECK(Serve(datagram, again, answered, dropped) && !answered && dropped == 1, "no datagram runs twice");
  return 0;
}
