// The shared-variable pool on its region: record layout, conversions, patterns, the
// bounds of a damaged region, regions named by the full path, and two processes that
// exchange values through one file.
#include "Lua/LuaLibs/SV/SharedVariables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

// The fixture gives a test a temporary folder and a closed pool; the tests open pools there, set
// variables through a pool or its handles, and check the values read back or the raw bytes of the
// file. The last two tests form a pair: the parent creates two variables and starts this same
// program again with a filter and an environment variable, then the child writes numbers that the
// parent acknowledges one at a time. The variables must exist before the child starts, because the
// child only looks them up. Either side gives up once the other stays silent for the stall limit.
extern char** environ;

namespace {

class SharedVariablesTest : public ::testing::Test {
protected:
  QString Path(const QString& name = QStringLiteral("pool.sv")) const { return dir.filePath(name); }
  void OpenPool(int32_t size = 65536) { ASSERT_TRUE(pool.Open(Path(), size, false)); }
  std::string FileBytes() {
    // The file is read through a separate QFile, so the region is flushed first to bring its bytes
    // to the file.
    pool.Flush();
    QFile file(Path());
    file.open(QIODevice::ReadOnly);
    return file.readAll().toStdString();
  }
  // Declared before the pool, so the pool is destroyed first and the folder is removed only after
  // that.
  QTemporaryDir dir;
  TSharedVariables pool;
};

TEST_F(SharedVariablesTest, ANewPoolFileIsAllZeroAndEmpty) {
  OpenPool();
  EXPECT_TRUE(pool.GetNames().empty());
  EXPECT_EQ(pool.GetType("anything"), TSharedVariables::TypeNone);
  EXPECT_EQ(QFileInfo(Path()).size(), 65536);
  const std::string bytes = FileBytes();
  EXPECT_EQ(bytes, std::string(65536, '\0'));
}

TEST_F(SharedVariablesTest, AnIntRecordHasTheSharedLayout) {
  OpenPool();
  ASSERT_TRUE(pool.SetInt("x", 5, true));
  const std::string bytes = FileBytes();
  // One tag byte, four size bytes with the lowest first, the name with its zero, then the four
  // value bytes: 1 + 4 + 2 + 4 = 11, the size stored. The twelfth byte is the zero that follows
  // the last record.
  const unsigned char expected[] = {0xF3, 11, 0, 0, 0, 'x', 0, 5, 0, 0, 0, 0};
  EXPECT_EQ(bytes.substr(0, sizeof expected), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST_F(SharedVariablesTest, EachGroupSeesAChangeOnce) {
  OpenPool();
  pool.SetInt("x", 5, true);
  // Creating a variable counts as a change. Asking clears the flag of the asked group only, so
  // group 3 still sees the change after group 0 has taken it.
  EXPECT_TRUE(pool.IsModify("x", 0));
  EXPECT_FALSE(pool.IsModify("x", 0));
  EXPECT_TRUE(pool.IsModify("x", 3));
  EXPECT_FALSE(pool.IsModify("x", 4));  // no such group
  pool.SetInt("x", 5, false);  // unchanged: no flag
  EXPECT_FALSE(pool.IsModify("x", 1 - 1));
  pool.SetInt("x", 6, false);
  EXPECT_TRUE(pool.IsModify("x", 0));
}

TEST_F(SharedVariablesTest, AStringKeepsItsCapacity) {
  OpenPool();
  ASSERT_TRUE(pool.SetText("s", "abc", true, 10));
  const std::string bytes = FileBytes();
  // Tag 1, size 4, name with zero 2, capacity 10 and a closing zero 1 make 18. The capacity counts
  // characters without that zero, so ten characters fit below and twelve do not.
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 18);
  EXPECT_FALSE(pool.SetText("s", "123456789012", false, 0));
  EXPECT_EQ(pool.GetText("s", ""), "abc");
  EXPECT_TRUE(pool.SetText("s", "1234567890", false, 0));
  EXPECT_EQ(pool.GetText("s", ""), "1234567890");
}

TEST_F(SharedVariablesTest, ValuesAreConvertedToTheVariablesType) {
  OpenPool();
  pool.SetInt("i", 1, true);
  // Reals are cut toward zero: 2.9 gives 2, and -2.9 gives -2 where rounding down would give -3.
  EXPECT_TRUE(pool.SetReal("i", 2.9, false));
  EXPECT_EQ(pool.GetInt("i", 0), 2);
  EXPECT_TRUE(pool.SetReal("i", -2.9, false));
  EXPECT_EQ(pool.GetInt("i", 0), -2);
  pool.SetText("s", "abcd", true, 4);
  EXPECT_FALSE(pool.SetBool("s", false, false));  // "false" has five characters
  EXPECT_TRUE(pool.SetBool("s", true, false));
  EXPECT_EQ(pool.GetText("s", ""), "true");
  EXPECT_TRUE(pool.GetBool("s", false));
  pool.SetReal("r", 0, true);
  // A comma is accepted as the decimal sign on input, while the text read back uses a point.
  EXPECT_TRUE(pool.SetText("r", "1,5", false, 0));
  EXPECT_DOUBLE_EQ(pool.GetReal("r", 0), 1.5);
  EXPECT_EQ(pool.GetText("r", ""), "1.5");
  // Leading blanks are skipped and reading stops at the first character that is not part of the
  // number.
  EXPECT_TRUE(pool.SetText("i", "  -42xyz", false, 0));
  EXPECT_EQ(pool.GetInt("i", 0), -42);
  EXPECT_EQ(pool.GetText("i", ""), "-42");
  pool.SetBool("b", true, true);
  EXPECT_EQ(pool.GetText("b", ""), "true");
  EXPECT_EQ(pool.GetInt("b", 7), 1);
  EXPECT_EQ(pool.GetInt("missing", 7), 7);
  EXPECT_EQ(pool.GetText("missing", "d"), "d");
}

TEST_F(SharedVariablesTest, NamesArePatterns) {
  OpenPool();
  pool.SetInt("x1", 1, true);
  pool.SetInt("x2", 2, true);
  // A pattern that fits several variables gives the first in the order of the records, here x1. A
  // pattern must cover the whole name, so a plain x finds neither.
  EXPECT_EQ(pool.GetInt("x*", 0), 1);
  EXPECT_EQ(pool.GetType("x?"), TSharedVariables::TypeInt);
  EXPECT_EQ(pool.GetType("x"), TSharedVariables::TypeNone);
  EXPECT_EQ(pool.GetInt("*2", 0), 2);
  EXPECT_EQ(pool.GetNames(), (std::vector<std::string>{"x1", "x2"}));
  struct TCase {
    const char* Pattern;
    const char* Name;
    bool Match;
  };
  // The last case is a near miss with many stars over a long run of equal letters, costly for a
  // matcher that tries every way to split the name.
  const TCase cases[] = {{"*", "", true},     {"a*b", "ab", true},   {"a*b", "axxb", true}, {"a*b", "axxc", false},
                         {"?", "", false},    {"a?c", "abc", true},  {"A", "a", false},     {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}};
  for (const TCase& c : cases) EXPECT_EQ(TSharedVariables::Matches(c.Pattern, c.Name), c.Match) << c.Pattern << " " << c.Name;
}

TEST_F(SharedVariablesTest, AnAppendMustLeaveTheEndByte) {
  OpenPool(22);  // first record 11 bytes
  pool.SetInt("x", 1, true);
  // A second Int record of 11 bytes would end at 22: no byte left for the end byte.
  EXPECT_THROW(
      {
        try {
          pool.SetInt("y", 1, true);
        } catch (const TSharedVariables::TError& e) {
          EXPECT_EQ(e.Code, 1);
          EXPECT_STREQ(e.Message(), "Shared variable pool full");
          // Thrown on so that the surrounding EXPECT_THROW sees it; an error swallowed here would
          // count as no throw.
          throw;
        }
      },
      TSharedVariables::TError);
  // The region must be closed before it can be opened larger, since a region still in use keeps
  // its size. With 23 bytes the two records end at 22 and the end byte fits.
  pool.Close();
  ASSERT_TRUE(pool.Open(Path(), 23, false));
  EXPECT_TRUE(pool.SetInt("y", 1, true));  // exactly one byte remains
}

TEST_F(SharedVariablesTest, ADamagedRegionIsReportedNotFollowed) {
  // Crafted regions: sizes too small, too large, beyond the region, names without end.
  struct TCase {
    const char* Label;
    std::string Bytes;
  };
  // The lengths are given because the bytes contain zeros, which would otherwise end the string
  // early. In the case without a zero, size 7 covers only x and y of the name, so no zero lies
  // inside the record.
  const TCase cases[] = {
      {"size 3", std::string("\xF3\x03\x00\x00\x00x\x00", 7)},
      {"size 256", std::string("\xF3\x00\x01\x00\x00x\x00", 7)},
      {"negative size", std::string("\xF3\xFF\xFF\xFF\xFFx\x00", 7)},
      {"name without zero", std::string("\xF3\x07\x00\x00\x00xyzw", 9)},
      {"beyond the region", std::string("\xF3\xFF\x00\x00\x00x\x00", 7)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    pool.Close();
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    std::string region = c.Bytes;
    region.resize(64, '\0');
    file.write(region.data(), static_cast<qint64>(region.size()));
    file.close();
    ASSERT_TRUE(pool.Open(Path(), 64, false));
    EXPECT_THROW(pool.GetNames(), TSharedVariables::TError);
    EXPECT_THROW(pool.SetInt("new", 1, true), TSharedVariables::TError);
    // A type lookup answers a damaged region with TypeNone, while listing names and creating a
    // variable throw.
    EXPECT_EQ(pool.GetType("x"), TSharedVariables::TypeNone);
  }
}

TEST_F(SharedVariablesTest, HandlesReadAndWriteTheirVariable) {
  OpenPool();
  pool.SetInt("n", 3, true);
  pool.SetReal("r", 1.25, true);
  pool.SetText("s", "abc", true, 8);
  auto n = pool.GetHandle("n");
  auto r = pool.GetHandle("r");
  auto s = pool.GetHandle("s");
  auto missing = pool.GetHandle("missing");
  EXPECT_TRUE(n->IsValid());
  EXPECT_FALSE(missing->IsValid());
  // A handle does not create its variable: writing through one without a variable fails, and
  // reading gives the default.
  EXPECT_FALSE(missing->SetInt(1));
  EXPECT_EQ(missing->GetInt(9), 9);
  EXPECT_TRUE(n->SetInt(4));
  EXPECT_EQ(pool.GetInt("n", 0), 4);
  // The two paths format reals differently: the handle writes six decimals, the pool drops
  // trailing zeros.
  EXPECT_EQ(r->GetText(""), "1.250000");
  EXPECT_EQ(pool.GetText("r", ""), "1.25");
  EXPECT_TRUE(s->SetBool(true));
  EXPECT_EQ(pool.GetText("s", ""), "true");
  // A handle of a closed pool points at nothing.
  pool.Close();
  EXPECT_FALSE(n->IsValid());
  EXPECT_EQ(n->GetInt(-1), -1);
}

TEST_F(SharedVariablesTest, ModifyEventsWakeOneWaiterOnce) {
  OpenPool();
  pool.SetInt("n", 0, true);
  auto writer = pool.GetHandle("n");
  auto reader = pool.GetHandle("n");
  void* event = reader->OpenModifyEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(writer->OpenModifyEvent(), event);  // the same name, the same event
  // Wait gives 1 when the time runs out and 0 when the event fires. The SetInt that created n came
  // before the event was opened and left no signal.
  EXPECT_EQ(TSharedMemory::Wait(event, 5), 1);
  writer->SetInt(1);
  EXPECT_EQ(TSharedMemory::Wait(event, 1000), 0);
  EXPECT_EQ(TSharedMemory::Wait(event, 5), 1);  // auto-reset
  writer->SetInt(1);  // unchanged: no signal
  EXPECT_EQ(TSharedMemory::Wait(event, 5), 1);
  EXPECT_EQ(reader->EventName(), (QDir::toNativeSeparators(Path()) + "_n.modify").toLower().toStdString());
}

TEST_F(SharedVariablesTest, PoolsAreNamedByTheFullPath) {
  // Two projects with equally named pool files must not share a region.
  ASSERT_TRUE(QDir(dir.path()).mkpath("a"));
  ASSERT_TRUE(QDir(dir.path()).mkpath("b"));
  TSharedVariables a, b, a2;
  ASSERT_TRUE(a.Open(Path("a/pool.sv"), 4096, false));
  ASSERT_TRUE(b.Open(Path("b/pool.sv"), 4096, false));
  ASSERT_TRUE(a2.Open(Path("b/../a/pool.sv"), 4096, false));
  a.SetInt("x", 1, true);
  EXPECT_EQ(b.GetType("x"), TSharedVariables::TypeNone);
  EXPECT_EQ(a2.GetInt("x", 0), 1);  // the same file by another spelling: the same region
}

TEST_F(SharedVariablesTest, ContentsOutliveTheProcessesInTheFile) {
  OpenPool(4096);
  // A capacity of 0 at creation still leaves room for the text given.
  pool.SetText("s", "kept", true, 0);
  pool.Close();
  TSharedVariables again;
  ASSERT_TRUE(again.Open(Path(), 4096, false));
  EXPECT_EQ(again.GetText("s", ""), "kept");
  again.Clear();
  EXPECT_TRUE(again.GetNames().empty());
}

TEST_F(SharedVariablesTest, ASmallerRegionIsKeptForLaterOpeners) {
  OpenPool(4096);
  TSharedVariables second;
  // The first pool is still open, so the request for 65536 gets the existing 4096 bytes; code must
  // use GetSize rather than the size it asked for.
  ASSERT_TRUE(second.Open(Path(), 65536, false));
  EXPECT_EQ(second.GetSize(), 4096);
}

TEST(SharedVariablesOpen, RefusesWhatCannotBeAPool) {
  TSharedVariables pool;
  EXPECT_FALSE(pool.Open(QStringLiteral("/nonexistent-folder/x/pool.sv"), 4096, false));
  EXPECT_FALSE(pool.IsOpen());
  EXPECT_THROW(pool.Clear(), TSharedVariables::TError);
  // On a closed pool a set that may create throws, whereas one that may not just returns false, as
  // for a missing variable.
  EXPECT_THROW(pool.SetInt("x", 1, true), TSharedVariables::TError);
  EXPECT_FALSE(pool.SetInt("x", 1, false));
  QTemporaryDir dir;
  EXPECT_FALSE(pool.Open(dir.path(), 4096, false));  // a folder
  EXPECT_FALSE(pool.Open(dir.filePath("p"), 0, false));
}

// ----------------------------------------------------------------------------
// Two processes

// How long one side waits for the other's next value before it counts as a hang.
constexpr std::chrono::seconds StallLimit{60};

// The writer's side, run in a second process of this program by the test below.
TEST(SharedVariablesPeer, WritesValuesUntilEachIsAcknowledged) {
  const char* path = std::getenv("VELA_SV_PEER");
  if (!path) GTEST_SKIP() << "runs as the peer of TwoProcessesExchangeValuesWithoutLoss";
  TSharedVariables pool;
  ASSERT_TRUE(pool.Open(QString::fromUtf8(path), 4096, false));
  auto data = pool.GetHandle("data");
  auto ack = pool.GetHandle("ack");
  ASSERT_TRUE(data->IsValid() && ack->IsValid());
  // Each value waits for its answer; only an answer that stops coming for a minute
  // counts as a hang (on a busy machine the whole exchange takes long).
  for (int32_t i = 1; i <= 100000; ++i) {
    data->SetInt(i);
    const auto deadline = std::chrono::steady_clock::now() + StallLimit;
    // Only one value is under way at a time; writing the next before the answer could overwrite
    // one the reader has not seen.
    while (ack->GetInt(0) != i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no answer to " << i;
      std::this_thread::yield();
    }
  }
}

TEST(SharedVariablesProcesses, TwoProcessesExchangeValuesWithoutLoss) {
  QTemporaryDir dir;
  const QByteArray path = dir.filePath("exchange.sv").toUtf8();
  TSharedVariables pool;
  ASSERT_TRUE(pool.Open(QString::fromUtf8(path), 4096, true));
  // Both start at 0, the value the parent takes as nothing received yet, so the child's first
  // value, 1, is seen as new.
  pool.SetInt("data", 0, true);
  pool.SetInt("ack", 0, true);
  auto data = pool.GetHandle("data");
  auto ack = pool.GetHandle("ack");

  const std::string env = "VELA_SV_PEER=" + path.toStdString();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  // The list holds a pointer into env, which must therefore live until the spawn has returned.
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  // Keeps the child to the peer test. Without it the child would run this test too and start
  // further children.
  char filter[] = "--gtest_filter=SharedVariablesPeer.*";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);

  int32_t received = 0;
  int32_t lost = 0;
  auto deadline = std::chrono::steady_clock::now() + StallLimit;
  while (received < 100000 && std::chrono::steady_clock::now() < deadline) {
    const int32_t value = data->GetInt(0);
    if (value == received) {
      std::this_thread::yield();
      continue;
    }
    // Counts jumps, not missing values: after 41, a 44 adds one, and the exchange goes on from 44.
    if (value != received + 1) ++lost;
    received = value;
    ack->SetInt(value);
    deadline = std::chrono::steady_clock::now() + StallLimit;
  }
  int status = 0;
  // This wait ends even if the loop gave up, because a child left without an answer fails at its
  // own deadline and exits.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(received, 100000);
  EXPECT_EQ(lost, 0);
  // The exit code carries the child's own assertions over, since the parent cannot see them
  // otherwise.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
