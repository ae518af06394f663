// The Lua-table writer: exact layout, key and value forms, and the file on disk.
#include "Core/Error.h"
#include "Core/Memory.h"
#include "Core/UUID.h"
#include "Core/Saver.h"
#include "Core/LuaText.h"
#include "Core/SharedText.h"
#include "Core/Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TUUID SampleUUID() { return TUUID("12345678-9abc-def0-1234-56789abcdef0"); }

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The text a fresh writer gives for one keyed string entry inside t.
std::string OneString(std::string_view value) {
  TSaver saver;
  saver.Open("t");
  saver.WriteString("v", value);
  saver.Close();
  const std::string text = saver.Text();
  const std::string head = "\nt = {\n  v = ";
  const std::string tail = ",\n}\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  return text.substr(head.size(), text.size() - head.size() - tail.size());
}

}  // namespace

TEST(Saver, WorkedExamples) {
  TSaver history;
  history.Open("history");
  history.WriteItem("one");
  history.WriteItem("it's");
  history.Close();
  EXPECT_EQ(history.Text(), "\nhistory = {\n  'one',\n  \"it's\",\n}\n");

  TSaver avatars;
  avatars.Open("avatars");
  avatars.OpenUUID(SampleUUID());
  avatars.WriteInteger("x", 10);
  avatars.WriteInteger("y", 20);
  avatars.Close();
  avatars.Close();
  EXPECT_EQ(avatars.Text(),
            "\navatars = {\n  ['12345678-9abc-def0-1234-56789abcdef0'] = {\n    x = 10,\n    y = 20,\n  },\n}\n");
}

TEST(Saver, LayoutOfTablesAndComments) {
  TSaver fresh;
  EXPECT_EQ(fresh.Text(), "");

  TSaver saver;
  saver.Comment("Project file");
  saver.Open("a");
  saver.Open("b");
  saver.OpenIndex(3);
  saver.WriteBoolean("on", true);
  saver.Comment("deep");
  saver.WriteIndexed(7, "x");
  saver.Close();
  saver.Close();
  saver.Close();
  saver.Open("c");
  saver.Close();
  EXPECT_EQ(saver.Depth(), 0);
  EXPECT_EQ(saver.Text(),
            "\n-- Project file"
            "\na = {"
            "\n  b = {"
            "\n    [3] = {"
            "\n      on = true,"
            "\n-- deep"
            "\n      [7] = 'x',"
            "\n    },"
            "\n  },"
            "\n}\n"
            "\nc = {"
            "\n}\n");
}

TEST(Saver, CommentLineBreaksStayComments) {
  TSaver saver;
  saver.Comment("first\nx = os.exit()\r\nlast");
  EXPECT_EQ(saver.Text(), "\n-- first\n-- x = os.exit()\n-- last");
}

// A global table needs a plain Lua name: "_ENV" would rebind the chunk's environment,
// and names with a zero byte or of a reserved word could never be found by name.
TEST(Saver, GlobalTableNamesMustBePlainLuaNames) {
  const std::string refused[] = {"_ENV", "end", "12", "", "my key", std::string("a\0b", 3), "a.b"};
  for (const std::string& name : refused) {
    TSaver saver;
    EXPECT_THROW(saver.Open(name), TError) << name;
    EXPECT_EQ(saver.Depth(), 0);
    EXPECT_EQ(saver.Text(), "");
  }
  // Inside a table every text is a key like any other.
  TSaver saver;
  saver.Open("_ENVx");
  saver.Open("_ENV");
  saver.Close();
  saver.Close();
  EXPECT_EQ(saver.Text(), "\n_ENVx = {\n  _ENV = {\n  },\n}\n");
}

// Nesting that the reader cannot compile is refused while writing.
TEST(Saver, NestingBeyondTheReadersLimitIsRefused) {
  TSaver saver;
  saver.Open("t");
  while (saver.Depth() < TSaver::MaxDepth) saver.OpenIndex(1);
  EXPECT_THROW(saver.OpenIndex(1), TError);
  EXPECT_THROW(saver.Open("a"), TError);
  EXPECT_THROW(saver.OpenUUID(SampleUUID()), TError);
  EXPECT_EQ(saver.Depth(), TSaver::MaxDepth);
}

TEST(Saver, KeyForms) {
  const struct {
    const char* Key;
    const char* Written;
  } cases[] = {
      {"x", "x"},
      {"_1", "_1"},
      {"end", "['end']"},
      {"goto", "['goto']"},
      {"", "['']"},
      {"12", "[12]"},
      {"-4", "[-4]"},
      {"2.5", "[2.5]"},
      {"007", "['007']"},       // [007] would read back as the key 7
      {"1.5e3", "['1.5e3']"},   // would read back as 1500
      {"1e999", "['1e999']"},   // no Lua numeral for infinity
      {"my key", "['my key']"},
      {"it's", "[\"it's\"]"},
      {"a\\b", "['a\\\\b']"},
      {"a\nb", "['a\\nb']"},
      {"'\"]]", "[ [=['\"]]]=] ]"},
  };
  for (const auto& c : cases) {
    TSaver saver;
    saver.WriteInteger(c.Key, 1);
    EXPECT_EQ(saver.Text(), "\n" + std::string(c.Written) + " = 1,") << c.Key;
  }
}

TEST(Saver, ReservedWordsAsKeysAreQuoted) {
  for (const char* word : {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if",
                           "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"}) {
    TSaver saver;
    saver.WriteInteger(word, 1);
    EXPECT_EQ(saver.Text(), "\n['" + std::string(word) + "'] = 1,") << word;
    // Words that only start like one are plain names.
    for (const std::string& near : {std::string(word) + "s", std::string(word).substr(1), "_" + std::string(word)}) {
      if (near.empty() || IsLuaKeyword(near) || !(std::isalpha(static_cast<unsigned char>(near[0])) || near[0] == '_'))
        continue;
      TSaver other;
      other.WriteInteger(near, 1);
      EXPECT_EQ(other.Text(), "\n" + near + " = 1,") << near;
    }
  }
}

TEST(Saver, StringValues) {
  EXPECT_EQ(OneString("7"), "7");
  EXPECT_EQ(OneString("2.5"), "2.5");
  EXPECT_EQ(OneString("-3"), "-3");
  EXPECT_EQ(OneString("0.1"), "0.1");
  // Texts that would not read back as they are stay strings.
  EXPECT_EQ(OneString("007"), "'007'");
  EXPECT_EQ(OneString("1e3"), "'1e3'");
  EXPECT_EQ(OneString("1,5"), "'1,5'");
  EXPECT_EQ(OneString("2.50"), "'2.50'");
  EXPECT_EQ(OneString("inf"), "'inf'");
  EXPECT_EQ(OneString("nan"), "'nan'");
  EXPECT_EQ(OneString(" 5"), "' 5'");
  EXPECT_EQ(OneString(""), "''");
  EXPECT_EQ(OneString("12abc"), "'12abc'");
  EXPECT_EQ(OneString("it's"), "\"it's\"");
  EXPECT_EQ(OneString("tab\there"), "'tab\\there'");
  EXPECT_EQ(OneString("'\"]]"), "[=['\"]]]=]");
  // Long brackets that neither close early nor lose a byte.
  EXPECT_EQ(OneString("'\"]"), "[=['\"]]=]");
  EXPECT_EQ(OneString("'\"\r"), "'\\'\"\\r'");
  EXPECT_EQ(OneString("\n'\""), "[[\n\n'\"]]");
  EXPECT_EQ(OneString(std::string("a\0b", 3)), "'a\\x00b'");

  TSaver wide;
  wide.WriteString("w", QString::fromUtf8("Größe"));
  EXPECT_EQ(wide.Text(), "\nw = 'Größe',");
}

TEST(Saver, NumberValues) {
  const struct {
    double Value;
    const char* Written;
  } cases[] = {
      {0.1, "0.1"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {0.00001, "1E-5"},
      {0.0001, "0.0001"},
      {1.0 / 3.0, "0.3333333333333333"},  // 15 digits read back as another double
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},  // 15 digits read back as infinity
      {-std::numeric_limits<double>::max(), "-1.7976931348623157E308"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0, "0"},
      {std::numeric_limits<double>::infinity(), "1/0"},
      {-std::numeric_limits<double>::infinity(), "-1/0"},
      {std::numeric_limits<double>::quiet_NaN(), "0/0"},
  };
  for (const auto& c : cases) {
    TSaver saver;
    saver.WriteNumber("n", c.Value);
    EXPECT_EQ(saver.Text(), "\nn = " + std::string(c.Written) + ",") << c.Written;
  }
  TSaver integers;
  integers.WriteInteger("a", -17);
  integers.WriteInteger("b", 9007199254740993LL);
  integers.WriteBoolean("c", false);
  integers.WriteInteger("d", std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(integers.Text(), "\na = -17,\nb = 9007199254740993,\nc = false,\nd = 0x8000000000000000,");
}

TEST(Saver, UUIDsAndMaps) {
  class TRegainMap : public TGenericUUID {
  public:
    std::string ToText(const TUUID& uuid) override { return "regainUUID('" + UUIDToString(uuid) + "')"; }
  };
  TGenericUUID plain;
  TRegainMap regain;
  TSaver saver;
  saver.WriteUUID("a", SampleUUID());
  saver.WriteUUID("b", SampleUUID(), &plain);
  saver.WriteUUID("c", SampleUUID(), &regain);
  saver.OpenUUID(SampleUUID(), &regain);
  saver.Close();
  EXPECT_EQ(saver.Text(),
            "\na = '12345678-9abc-def0-1234-56789abcdef0',"
            "\nb = '12345678-9abc-def0-1234-56789abcdef0',"
            "\nc = regainUUID('12345678-9abc-def0-1234-56789abcdef0'),"
            "\n[regainUUID('12345678-9abc-def0-1234-56789abcdef0')] = {"
            "\n}\n");
}

TEST(Saver, MD5DigestText) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, "abc", 3);
  MD5Final(context);
  TSaver saver;
  saver.WriteMD5("md5", context);
  EXPECT_EQ(saver.Text(), "\nmd5 = '98500190B04FD23C7D3F96D6727FE128',");
}

TEST(Saver, LongStrings) {
  TSaver saver;
  saver.WriteLongString("code", "x = 1\ny = 2");
  saver.WriteLongString("tab", "a\tb");
  saver.WriteLongString("close", "x]]");
  saver.WriteLongString("early", "x]");
  EXPECT_EQ(saver.Text(),
            "\ncode = [[\nx = 1\ny = 2]],"
            "\ntab = 'a\\tb',"
            "\nclose = [=[\nx]]]=],"
            "\nearly = [=[\nx]]=],");
}

TEST(Saver, StringListAsItems) {
  TSaver saver;
  saver.Open("list");
  saver.WriteStrings(QStringList{"a", QString::fromUtf8("ü"), "7"});
  saver.Close();
  EXPECT_EQ(saver.Text(), "\nlist = {\n  'a',\n  'ü',\n  '7',\n}\n");
}

// A writer with CR LF line ends gives exactly the bytes of an LF writer's text turned
// into CR LF: every kind of entry, with line breaks where a value or key may hold them.
TEST(Saver, CRLFWriterGivesTheBytesOfTheFile) {
  class TLinedMap : public TGenericUUID {
  public:
    std::string ToText(const TUUID& uuid) override { return "regainUUID(\n'" + UUIDToString(uuid) + "')"; }
  };
  const TSharedText source = TSharedText::Intern("-- shared\nx = 1\r\ny = ']]'\n");
  const TSharedText other = TSharedText::Intern("\nlocal a = [[\n]]\n");
  const auto fill = [&](TSaver& saver) {
    TLinedMap lined;
    saver.Comment("one\ntwo\r\nthree\rfour");
    saver.Open("block");
    saver.WriteString("plain", "text");
    saver.WriteString("lines", "a\nb");
    saver.WriteString("both quotes and a line", "'\"\n]]");
    saver.WriteString("with return", "'\"\r\n");
    saver.WriteString("number", "2.5");
    saver.WriteString("negative", "-7");
    saver.WriteString("not a number", "-x");
    saver.WriteString("wide", QString::fromUtf8("Größe\nzwei"));
    saver.WriteInteger("a\nb", 1);
    saver.WriteInteger("'\"\n", -2);
    saver.WriteInteger("end", std::numeric_limits<std::int64_t>::min());
    saver.WriteInteger("12", std::numeric_limits<std::int64_t>::max());
    saver.WriteNumber("n", 0.1);
    saver.WriteNumber("inf", std::numeric_limits<double>::infinity());
    saver.WriteBoolean("b", true);
    saver.WriteUUID("uuid", SampleUUID());
    saver.WriteUUID("mapped", SampleUUID(), &lined);
    saver.OpenUUID(SampleUUID());
    saver.OpenUUID(SampleUUID(), &lined);
    saver.OpenIndex(-3);
    saver.WriteIndexed(1, "x\ny");
    saver.WriteIndexed(2, "'\"\n");
    saver.Close();
    saver.Close();
    saver.Close();
    saver.Open("list");
    saver.WriteItem("a\n'\"");
    saver.WriteStrings(QStringList{"x", "y\nz"});
    saver.Close();
    saver.WriteLongString("code", "x = 1\ny = 2\n");
    saver.WriteLongString("returns", "x = 1\r\ny = 2");
    saver.WriteLongString("empty", "");
    // Shared texts, each asked for twice (the second time from the kept quoted form).
    for (int round = 0; round < 2; ++round) {
      saver.WriteLongString("source", source);
      saver.WriteLongString("other", other);
    }
    saver.Close();
    saver.Comment("");
  };
  // Both orders: the kept quoted form of a shared text is made by either kind first.
  for (const bool crlfFirst : {false, true}) {
    TSaver lf, crlf(TLineEnds::CRLF);
    if (crlfFirst) fill(crlf);
    fill(lf);
    if (!crlfFirst) fill(crlf);
    EXPECT_NE(lf.Text().find('\n'), std::string::npos);
    EXPECT_EQ(crlf.Text(), LFToCRLF(lf.Text())) << "CR LF writer first: " << crlfFirst;
    const std::string taken = crlf.TakeText();
    EXPECT_EQ(taken, LFToCRLF(lf.Text()));
    EXPECT_TRUE(crlf.Text().empty());
  }
}

class SaverFile : public ::testing::Test {
protected:
  QTemporaryDir Folder;
  std::string PathOf(const char* name) { return Folder.filePath(name).toStdString(); }
};

TEST_F(SaverFile, WritesCRLFOnDestruction) {
  const std::string path = PathOf("Project.vela");
  {
    TSaver saver(path);
    saver.Open("t");
    saver.WriteLongString("s", "a\nb");
    saver.Close();
  }
  EXPECT_EQ(ReadBytes(QString::fromStdString(path)), QByteArray("\r\nt = {\r\n  s = [[\r\na\r\nb]],\r\n}\r\n"));
  // Only the file itself remains: the temporary file was renamed over it.
  EXPECT_EQ(QDir(Folder.path()).entryList(QDir::Files), QStringList{"Project.vela"});
}

TEST_F(SaverFile, EmptyTextGivesEmptyFileAndCommitWritesOnce) {
  const std::string path = PathOf("empty.lua");
  {
    TSaver saver(path);
    saver.Commit();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
    QFile::remove(QString::fromStdString(path));
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));  // committed writers do not write again
  { TSaver saver(path); }
  EXPECT_EQ(QFileInfo(QString::fromStdString(path)).size(), 0);
}

TEST_F(SaverFile, FailureRaisesAndKeepsNothing) {
  const std::string path = PathOf("missing/folder/file.lua");
  try {
    TSaver saver(path);
    saver.Open("t");
    saver.Close();
    saver.Commit();
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(e.Message().find("Can't write file '" + path + "'"), std::string::npos) << e.Message();
  }
  // The destructor raises too when nothing else is on its way.
  EXPECT_THROW({ TSaver saver(path); }, TError);
}

TEST_F(SaverFile, InterruptedSaveKeepsTheOldFile) {
  const std::string path = PathOf("block.lua");
  {
    TSaver saver(path);
    saver.Open("old");
    saver.Close();
  }
  const QByteArray before = ReadBytes(QString::fromStdString(path));
  try {
    TSaver saver(path);
    saver.Open("new");
    throw std::runtime_error("save failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadBytes(QString::fromStdString(path)), before);
}

TEST_F(SaverFile, UnwritablePlaceRaises) {
  // A "folder" that is a plain file cannot hold the file, whatever rights the test has.
  const QString plain = Folder.filePath("plain");
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_THROW({ TSaver saver((plain + "/f.lua").toStdString()); }, TError);
}

// Beyond the process's file-size limit a save fails with an error that it reports, and
// the old file stays whole: the program ignores SIGXFSZ from its start (as the test
// program does), which would otherwise end the process in the middle of the write.
TEST_F(SaverFile, ASaveBeyondTheFileSizeLimitFailsAndKeepsTheOldFile) {
  const std::string path = PathOf("Gain--big");
  {
    TSaver saver(path);
    saver.Open("old");
    saver.WriteString("text", std::string(1000, 'o'));
    saver.Close();
  }
  const QByteArray before = ReadBytes(QString::fromStdString(path));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Runs in the child only: the limit ends there with the process.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = 1;
    try {
      TSaver saver(path);
      saver.Open("new");
      saver.WriteString("text", std::string(100000, 'n'));
      saver.Close();
      saver.Commit();
    } catch (const TError& e) {
      result = e.Message().rfind("Can't write file '" + path + "': ", 0) == 0 ? 0 : 2;
    }
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(ReadBytes(QString::fromStdString(path)), before);
  EXPECT_EQ(QDir(Folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Gain--big"}));
}

// The group form: each writer's Commit writes its temporary, the group's Commit
// replaces all files at once; until then the old files stay.
TEST_F(SaverFile, WritersOfOneGroupReplaceTheirFilesTogether) {
  const std::string first = PathOf("Gain--a");
  const std::string second = PathOf("Gain--b");
  {
    TSaver saver(first);
    saver.Open("old");
    saver.Close();
  }
  const QByteArray before = ReadBytes(QString::fromStdString(first));
  TReplacingGroup group;
  for (const std::string& path : {first, second}) {
    TSaver saver(path, group);
    saver.Open("level");
    saver.WriteString("path", path);
    saver.Close();
  }
  EXPECT_EQ(group.Count(), 2u);
  EXPECT_EQ(ReadBytes(QString::fromStdString(first)), before);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(second)));
  ASSERT_TRUE(group.Commit());
  for (const std::string& path : {first, second})
    EXPECT_EQ(ReadBytes(QString::fromStdString(path)), "\r\nlevel = {\r\n  path = '" + QByteArray::fromStdString(path) + "',\r\n}\r\n");

  // A writer of a group that cannot take the file raises, as the single form does.
  const QString plain = Folder.filePath("plain");
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_THROW({ TSaver saver((plain + "/f.lua").toStdString(), group); }, TError);
}
