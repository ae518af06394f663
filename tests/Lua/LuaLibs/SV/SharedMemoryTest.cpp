// The shared-memory object under a pool: whose it may be, and what another process
// writing into its header can do to a run (a Lua error, never an abort).
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/SV/LuaLibSV.h"
#include "Lua/LuaLibs/SV/SharedVariables.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <random>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts this test program again, running only the tests of filter, with the extra
// environment entries; the child's id, 0 when it could not be started.
pid_t SpawnPeer(const char* filter, const std::vector<std::string>& extra) {
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string& entry : extra) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string filterArgument = std::string("--gtest_filter=") + filter;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filterArgument.data(), nullptr};
  // The child starts in the root folder: the working folder may have been removed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : 0;
}

// The child's exit code, -1 when it did not end by itself within the time.
int WaitFor(pid_t child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

bool ObjectExists(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The name of the object that a pool on path uses (made and removed again).
std::string ObjectNameOf(const QString& path) {
  TSharedVariables probe;
  if (!probe.Open(path, 4096, false)) return {};
  return probe.ObjectName();
}

// ----------------------------------------------------------------------------
// Peers, run in a second process of this program by the tests below

// Writes random bytes over the whole header of the object named in VELA_SV_GARBAGE,
// again and again, until it is killed or 30 seconds have passed; the file named in
// VELA_SV_GARBAGE_READY is made after the first write.
TEST(SharedMemoryPeer, WritesGarbageIntoTheHeader) {
  const char* name = std::getenv("VELA_SV_GARBAGE");
  const char* ready = std::getenv("VELA_SV_GARBAGE_READY");
  if (!name || !ready) GTEST_SKIP() << "runs as the peer of ARunEndsWithAnErrorWhenAPeerWritesOverTheHeader";
  const int fd = shm_open(name, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  void* header = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(header, MAP_FAILED);
  std::mt19937_64 random(12345);
  auto* words = static_cast<uint64_t*>(header);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool told = false;
  while (std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < 4096 / sizeof(uint64_t); ++i) __atomic_store_n(&words[i], random(), __ATOMIC_RELAXED);
    if (!told) {
      QFile file(QString::fromUtf8(ready));
      told = file.open(QIODevice::WriteOnly);
    }
    std::this_thread::sleep_for(100us);
  }
}

// f(), tried again while the lock is busy (the other process may hold it for a while on
// a loaded machine: the lock waits only a few milliseconds).
template <class F>
auto Retrying(F f) {
  for (int attempt = 0;; ++attempt) {
    try {
      return f();
    } catch (const TSharedVariables::TError& e) {
      if (e.Code != 3 || attempt >= 10000) throw;
      std::this_thread::sleep_for(1ms);
    }
  }
}

// Sets a text and a real (both written under the lock) in the pool at VELA_SV_ROUND,
// then waits until the other side answers with "done", and closes.
TEST(SharedMemoryPeer, SetsValuesUnderTheLockAndWaitsForTheAnswer) {
  const char* path = std::getenv("VELA_SV_ROUND");
  if (!path) GTEST_SKIP() << "runs as the peer of ValuesWrittenUnderTheLockCrossTwoProcesses";
  TSharedVariables pool;
  ASSERT_TRUE(pool.Open(QString::fromUtf8(path), 4096, false));
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(Retrying([&] { return pool.SetReal("real", i + 0.5, true); }));
    ASSERT_TRUE(Retrying([&] { return pool.SetText("text", "value " + std::to_string(i), true, 32); }));
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (pool.GetInt("done", 0) != 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(1ms);
  }
}

// ----------------------------------------------------------------------------
// Tests

class SharedMemoryRunTest : public ::testing::Test {
protected:
  SharedMemoryRunTest() : lua("SV test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibSys, true);
    lua.AddLibrary(new TLuaLibSV, true);
    Eval("sv = require('sv'); sys = require('sys')\n"
         "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end return (tostring(e):gsub('^%[sys.stopOnError == true%]\\n', '')) end\n"
         "return 0");
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  std::string Quoted(const QString& path) const { return "'" + path.toStdString() + "'"; }
  QTemporaryDir dir;
  TScopedServices services;
  TLua lua;
};

// Guards against a peer's garbage in the header ending the program with an assertion
// of the C library (the lock lived in the header).
TEST_F(SharedMemoryRunTest, ARunEndsWithAnErrorWhenAPeerWritesOverTheHeader) {
  const QString path = dir.filePath("pool.sv");
  const QString ready = dir.filePath("ready");
  EXPECT_EQ(Eval("pool = sv.new(); pool:open(" + Quoted(path) + ", 4096)\n"
                 "pool:set('r', 0.5, true); pool:set('s', 'text', true, 16); pool:set('i', 1, true)\n"
                 "h = pool:getHandle('r'); return tostring(pool:isOpen())"),
            "true");
  TSharedVariables own;
  ASSERT_TRUE(own.Open(path, 4096, false));
  const pid_t peer = SpawnPeer("SharedMemoryPeer.WritesGarbageIntoTheHeader",
                               {"VELA_SV_GARBAGE=" + own.ObjectName(), "VELA_SV_GARBAGE_READY=" + ready.toStdString()});
  ASSERT_NE(peer, 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!QFile::exists(ready) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(QFile::exists(ready)) << "the peer never wrote";

  // Every kind of access, each in a bounded loop while the peer keeps writing.
  const char* accesses[] = {
      "pool:set('r', i + 0.5)", "pool:set('s', 'v' .. i)", "pool:set('i', i)", "pool:get('r')",
      "pool:getNames()",        "h:set(i + 0.25)",         "h:get()",          "pool:set('new' .. i, i, true)",
      "pool:clear()",
  };
  for (const char* access : accesses) {
    EXPECT_EQ(Eval(std::string("return err(function() for i = 1, 100000 do ") + access + " end end)"),
              "Structure of pool is currupted")
        << access;
  }
  EXPECT_THROW(own.GetInt("i", 0), TSharedVariables::TError);
  EXPECT_EQ(WaitFor(peer, 0s), -1);  // still writing: killed now
  Eval("pool:close(); return 0");
  own.Close();

  // The damaged object was removed: the next pool is made afresh from the file.
  TSharedVariables next;
  ASSERT_TRUE(next.Open(path, 4096, false));
  EXPECT_EQ(next.GetReal("r", 0), 0.5);
  EXPECT_EQ(next.GetText("s", ""), "text");
}

// Guards against using an object that another user made in advance, or that others may
// read or write: its maker would read the run's variables.
TEST_F(SharedMemoryRunTest, AnObjectOfAnotherUserOrOpenToOthersIsRefused) {
  struct TCase {
    const char* Name;
    mode_t Mode;
    uid_t Owner;  // 0: this user
    bool Header;  // a header of a sound object, but with a wrong magic
    const char* Error;
  };
  const TCase cases[] = {
      {"open to all", 0666, 0, false, "is open to other users (mode 0666)"},
      {"readable by the group", 0640, 0, false, "is open to other users (mode 0640)"},
      {"another user's", 0600, 54321, false, "belongs to another user"},
      {"a damaged header", 0600, 0, true, "is damaged"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath(QStringLiteral("pool-%1.sv").arg(c.Mode * 100000 + c.Owner));
    const std::string name = ObjectNameOf(path);
    ASSERT_FALSE(name.empty());
    ASSERT_FALSE(ObjectExists(name));
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, c.Mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, c.Mode), 0);
    ASSERT_EQ(ftruncate(fd, 8192), 0);
    if (c.Header) {
      const uint64_t magic = 0x0123456789abcdefULL;
      ASSERT_EQ(pwrite(fd, &magic, sizeof magic, 0), static_cast<ssize_t>(sizeof magic));
    }
    if (c.Owner != 0 && fchown(fd, c.Owner, c.Owner) != 0) {
      close(fd);
      shm_unlink(name.c_str());
      std::printf("skipped (only root can give an object away): %s\n", c.Name);
      continue;
    }
    TSharedVariables pool;
    EXPECT_FALSE(pool.Open(path, 4096, false));
    EXPECT_FALSE(pool.IsOpen());
    EXPECT_NE(pool.ErrorText().find(c.Error), std::string::npos) << pool.ErrorText();
    // A script is told why.
    const std::string error = Eval("local p = sv.new(); return err(p.open, p, " + Quoted(path) + ")");
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    // Nothing of the run went into the object.
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 8192);
    std::vector<char> bytes(8192);
    ASSERT_EQ(pread(fd, bytes.data(), bytes.size(), 0), 8192);
    EXPECT_EQ(std::count(bytes.begin() + 8, bytes.end(), 0), 8192 - 8);
    close(fd);
    shm_unlink(name.c_str());
  }
}

TEST(SharedMemoryObject, IsMadeForThisUserAloneWhateverTheUmask) {
  QTemporaryDir dir;
  const mode_t old = umask(0);
  TSharedVariables pool;
  const bool opened = pool.Open(dir.filePath("pool.sv"), 4096, false);
  umask(old);
  ASSERT_TRUE(opened);
  const int fd = shm_open(pool.ObjectName().c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(SharedMemoryObject, OpenersRacingToMakeItShareOne) {
  QTemporaryDir dir;
  const QString path = dir.filePath("race.sv");
  constexpr int Count = 8;
  std::vector<std::unique_ptr<TSharedVariables>> pools;
  for (int i = 0; i < Count; ++i) pools.push_back(std::make_unique<TSharedVariables>());
  std::atomic<int> waiting{Count};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < Count; ++i)
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      if (!pools[i]->Open(path, 4096, false)) return;
      ++opened;
      Retrying([&] { return pools[i]->SetInt("t" + std::to_string(i), i, true); });
    });
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(opened.load(), Count);
  const std::string name = pools[0]->ObjectName();
  for (int i = 0; i < Count; ++i) EXPECT_EQ(pools[i]->GetNames().size(), static_cast<size_t>(Count)) << i;
  pools.clear();
  EXPECT_FALSE(ObjectExists(name)) << "the last view removes the object";
}

TEST(SharedMemoryObject, ValuesWrittenUnderTheLockCrossTwoProcesses) {
  QTemporaryDir dir;
  const QString path = dir.filePath("round.sv");
  std::string name;
  {
    TSharedVariables pool;
    ASSERT_TRUE(pool.Open(path, 4096, true));
    name = pool.ObjectName();
    const pid_t peer = SpawnPeer("SharedMemoryPeer.SetsValuesUnderTheLockAndWaitsForTheAnswer",
                                 {"VELA_SV_ROUND=" + path.toStdString()});
    ASSERT_NE(peer, 0);
    // Meanwhile this side writes a variable of its own under the same lock.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    double mine = 0;
    while (Retrying([&] { return pool.GetText("text", ""); }) != "value 1000" &&
           std::chrono::steady_clock::now() < deadline) {
      mine += 1;
      Retrying([&] { return pool.SetReal("mine", mine, true); });
      std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(pool.GetText("text", ""), "value 1000");
    EXPECT_EQ(pool.GetReal("real", 0), 1000.5);
    EXPECT_TRUE(pool.SetInt("done", 1, true));
    EXPECT_EQ(WaitFor(peer, 60s), 0);
    EXPECT_EQ(pool.GetReal("mine", 0), mine);
  }
  // The last view removed the object; the values stay in the file.
  EXPECT_FALSE(ObjectExists(name));
  TSharedVariables again;
  ASSERT_TRUE(again.Open(path, 4096, false));
  EXPECT_EQ(again.GetText("text", ""), "value 1000");
}

}  // namespace
