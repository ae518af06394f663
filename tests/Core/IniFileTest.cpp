/*
 * Checks how TIniFile reads and changes ini files, mostly by comparing the exact bytes on disk.
 * Each test gets its own temporary folder: Put lays down a starting file where one is needed, a
 * TIniFile on the same path reads or changes it, and Get returns the bytes found afterwards, so
 * that spelling, blanks, comments and line ends are checked along with the values. Inner blocks
 * end a TIniFile before its file is checked or read again. Some tests make writing fail and check
 * that the old content stays while the change is kept in memory.
 */
#include "Core/IniFile.h"

#include "Core/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <cmath>

namespace {

class IniFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FPath = FDir.filePath("test.ini");
  }

  // The QFile closes at the end of the function, so the bytes are on disk before the test goes on.
  // Old content is cut off, which lets a test replace the file behind the back of an existing
  // TIniFile. A failed ASSERT in here ends only this helper, not the test.
  void Put(const QByteArray& bytes) {
    QFile file(FPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

  // The marker tells a missing file from an empty one; both would otherwise read as no bytes.
  QByteArray Get() const {
    QFile file(FPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  // Hidden files are listed too, so a leftover temporary file shows up even when its name starts
  // with a dot.
  QStringList FolderEntries() const {
    return QDir(FDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  // The folder and its content go when the fixture is destroyed, and each test has a fixture of
  // its own, so no file passes from one test to the next.
  QTemporaryDir FDir;
  QString FPath;
};

TEST_F(IniFileTest, SectionsAndKeysIgnoreCaseAndKeepTheirSpelling) {
  Put("[Tool]\nDiff=meld\n[Licence]\nLevel=3\n");
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("tool", "DIFF", "none"), "meld");
  EXPECT_EQ(ini.ReadInteger("LICENCE", "level", 0), 3);
  EXPECT_TRUE(ini.SectionExists("TOOL"));
  EXPECT_TRUE(ini.ValueExists("tool", "diff"));
  EXPECT_FALSE(ini.ValueExists("tool", "merge"));
  EXPECT_FALSE(ini.SectionExists("Tools"));

  // Names in another case find the old lines: the values change in place and the file keeps "Diff"
  // and "Level" as they were spelled.
  ini.WriteString("TOOL", "diff", "kdiff3");
  ini.WriteInteger("licence", "LEVEL", 9);
  EXPECT_EQ(Get(), "[Tool]\nDiff=kdiff3\n[Licence]\nLevel=9\n");
  EXPECT_EQ(ini.ReadSections(), QStringList({"Tool", "Licence"}));
  EXPECT_EQ(ini.ReadSection("tool"), QStringList({"Diff"}));
}

TEST_F(IniFileTest, NamesBeyondAsciiCompareWithoutCase) {
  // The literal is split before "e" because a hex escape takes in every hex digit that follows:
  // "\x9Fe" would be one oversized escape instead of a byte and a letter.
  Put("[\xC3\x84pfel]\nGr\xC3\xB6\xC3\x9F" "e=3\n[Nbsp\xC2\xA0]\nk=v\n");
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadInteger(QString::fromUtf8("äPFEL"), QString::fromUtf8("GRÖße"), 0), 3);
  // QString::trimmed would also take away the no-break space, and the section would then read as
  // "Nbsp".
  EXPECT_EQ(ini.ReadSections(), QStringList({QString::fromUtf8("Äpfel"), QString::fromUtf8("Nbsp\u00A0")}));
  EXPECT_EQ(ini.ReadString(QString::fromUtf8("Nbsp\u00A0"), "k", "-"), "v");
  EXPECT_EQ(ini.ReadString("Nbsp", "k", "-"), "-");  // only blanks and tabs are trimmed
}

TEST_F(IniFileTest, ValuesAreStoredRaw) {
  const QString values[] = {
      "a, b, c",                           // QSettings would make a list of it
      "C:\\Program Files\\Diff\\diff.exe", // backslashes stay single
      "x=1=2",                             // "=" inside the value
      "\"quoted\" and 'single'",           // quotes are not stripped
      "\"%1\" %2",                         // a command line
      "a;b # c",                           // no comment inside a value
      "\\\\server\\share",
      "Grüße, µ",                          // UTF-8
      "",
  };
  {
    TIniFile ini(FPath);
    for (int i = 0; i < int(std::size(values)); ++i) ini.WriteString("Raw", "K" + QString::number(i), values[i]);
  }
  QByteArray expected = "[Raw]\n";
  for (int i = 0; i < int(std::size(values)); ++i)
    expected += "K" + QByteArray::number(i) + "=" + values[i].toUtf8() + "\n";
  // The bytes show that nothing is escaped or quoted on the way out. The empty text, the ninth
  // value, becomes the line "K8=".
  EXPECT_EQ(Get(), expected);

  TIniFile reread(FPath);
  for (int i = 0; i < int(std::size(values)); ++i)
    EXPECT_EQ(reread.ReadString("Raw", "K" + QString::number(i), "<default>"), values[i]) << i;
}

TEST_F(IniFileTest, BlanksAroundNamesAndValuesAreNotPartOfThem) {
  Put("[ Spaced ]\n  Key  =  some value  \t\nEmpty=\n");
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("Spaced", "Key", "-"), "some value");
  // Names passed in are trimmed like the names in the file, so " spaced" finds "[ Spaced ]" and
  // "key " finds "  Key  ".
  EXPECT_EQ(ini.ReadString(" spaced", "key ", "-"), "some value");
  EXPECT_EQ(ini.ReadString("Spaced", "Empty", "-"), "");  // present and empty: not the default
  EXPECT_EQ(ini.ReadSectionValues("spaced"), QStringList({"Key=some value", "Empty="}));
}

TEST_F(IniFileTest, ChangesKeepTheOrderAndTheRestOfTheFile) {
  Put("; written by hand\n"
      "loose line\n"
      "\n"
      "[A]\n"
      "one=1\n"
      "; a comment\n"
      "two=2\n"
      "\n"
      "[B]\n"
      "x = 10\n"
      "\n"
      "\n"
      "[C]\n"
      "y=20");  // no line end at the end of the file
  TIniFile ini(FPath);
  ini.WriteString("b", "added", "new");  // after B's last line that is not blank
  ini.WriteString("B", "X", "11");       // in place, the key's spelling and "= " kept
  ini.WriteString("D", "z", "30");       // a new section at the end
  // The last line "y=20" first gets the line end it lacked, or the new header would run on behind
  // the value. Then an empty line sets the new section off.
  EXPECT_EQ(Get(),
            "; written by hand\n"
            "loose line\n"
            "\n"
            "[A]\n"
            "one=1\n"
            "; a comment\n"
            "two=2\n"
            "\n"
            "[B]\n"
            "x = 11\n"
            "added=new\n"
            "\n"
            "\n"
            "[C]\n"
            "y=20\n"
            "\n"
            "[D]\n"
            "z=30\n");
  EXPECT_EQ(ini.ReadSection("A"), QStringList({"one", "two"}));  // comments and loose lines are no keys
  EXPECT_EQ(ini.ReadSections(), QStringList({"A", "B", "C", "D"}));
}

TEST_F(IniFileTest, BytesThatAreNotUtf8AndTheByteOrderMarkSurviveAWrite) {
  // The bytes FF and FE never occur in UTF-8. Decoding the whole file and encoding it again would
  // turn them into replacement characters, so lines that do not change have to be kept as bytes.
  const QByteArray head = "\xEF\xBB\xBF[S]\nodd=\xFF\xFE raw\n";
  Put(head);
  TIniFile ini(FPath);
  ini.WriteString("S", "other", "1");
  EXPECT_EQ(Get(), head + "other=1\n");
  EXPECT_EQ(ini.ReadSections(), QStringList({"S"}));  // the mark is not part of the first line
}

TEST_F(IniFileTest, ReadsCrLfFilesAndWritesThemBackWithCrLf) {
  Put("[Run]\r\nStartupFile=Startup.lua\r\nPath = C:\\x \r\n");
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("run", "startupfile", ""), "Startup.lua");
  EXPECT_EQ(ini.ReadString("Run", "Path", ""), "C:\\x");
  ini.WriteInteger("Run", "Port", 5000);
  // The untouched line keeps the blank after "C:\x", although reading drops it. The new line takes
  // over the CRLF of the file.
  EXPECT_EQ(Get(), "[Run]\r\nStartupFile=Startup.lua\r\nPath = C:\\x \r\nPort=5000\r\n");
}

TEST_F(IniFileTest, LineEndsCanBeChosenForANewFile) {
  {
    TIniFile ini(FPath);
    // A new file has no line ends to follow, so the choice comes before the first write. Without
    // it lines end with a plain line feed, as plain.ini shows below.
    ini.SetCrLf(true);
    ini.WriteString("A", "k", "v");
    ini.WriteString("B", "k", "v");
  }
  EXPECT_EQ(Get(), "[A]\r\nk=v\r\n\r\n[B]\r\nk=v\r\n");
  TIniFile plain(FDir.filePath("plain.ini"));
  plain.WriteString("A", "k", "v");
  QFile file(plain.FileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "[A]\nk=v\n");
}

TEST_F(IniFileTest, DuplicateSectionsReadAsOneAndTheFirstKeyWins) {
  Put("[S]\na=1\na=2\n[Other]\nq=0\n[s]\nb=3\n");
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("S", "a", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "b", ""), "3");
  EXPECT_EQ(ini.ReadSection("S"), QStringList({"a", "b"}));
  EXPECT_EQ(ini.ReadSections(), QStringList({"S", "Other"}));
  ini.WriteString("S", "A", "9");
  EXPECT_EQ(ini.ReadString("S", "a", ""), "9");
  // Were only the first line removed, "a=2" behind it would come to light and the key would still
  // exist.
  ini.DeleteKey("s", "A");  // every line of the key goes
  EXPECT_FALSE(ini.ValueExists("S", "a"));
  ini.EraseSection("S");  // both headers with their lines
  EXPECT_EQ(Get(), "[Other]\nq=0\n");
}

TEST_F(IniFileTest, EmptySectionExistsWithoutKeys) {
  Put("[Empty]\n[Full]\nk=v\n");
  TIniFile ini(FPath);
  EXPECT_TRUE(ini.SectionExists("empty"));
  EXPECT_TRUE(ini.ReadSection("Empty").isEmpty());
  EXPECT_TRUE(ini.ReadSection("Absent").isEmpty());
  EXPECT_TRUE(ini.ReadSectionValues("Absent").isEmpty());
}

TEST_F(IniFileTest, AMissingFileReadsEmptyAndIsMadeOnlyByAWrite) {
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("S", "k", "default"), "default");
  EXPECT_TRUE(ini.ReadSections().isEmpty());
  // Neither call finds anything to remove, so UpdateFile has nothing to write and reports success
  // without making a file.
  ini.DeleteKey("S", "k");
  ini.EraseSection("S");
  EXPECT_TRUE(ini.UpdateFile());
  EXPECT_FALSE(QFile::exists(FPath));
  ini.WriteBool("S", "k", true);
  EXPECT_EQ(Get(), "[S]\nk=1\n");
}

TEST_F(IniFileTest, IntegersAreDecimalOrHexadecimal) {
  struct TCase {
    const char* Text;
    int Expected;
  };
  // The default -99 marks a refused text. Hexadecimal text may fill 32 bits, so 0XFFFFFFFF becomes
  // -1 and $80000000 becomes INT_MIN, while $100000000 needs 33 bits and is refused. Decimal text
  // must fit the signed range: 2147483648 is one more than INT_MAX.
  const TCase cases[] = {
      {"42", 42},           {"-7", -7},           {"+5", 5},
      {"$FF", 255},         {"0x10", 16},         {"0XFFFFFFFF", -1},
      {"$80000000", INT_MIN}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
      {"2147483648", -99},  {"$100000000", -99},  {"12abc", -99},
      {"1.5", -99},         {"", -99},            {"0x", -99},
      {"-", -99},           {"1 2", -99},         {" 12", 12},
  };
  Put("");
  TIniFile ini(FPath);
  // Without auto-update the writes of the loop stay in memory, and the reads must see them there.
  ini.SetAutoUpdate(false);
  for (const auto& c : cases) {
    ini.WriteString("N", "v", c.Text);
    EXPECT_EQ(ini.ReadInteger("N", "v", -99), c.Expected) << c.Text;
  }
  EXPECT_EQ(ini.ReadInteger("N", "missing", 17), 17);
}

TEST_F(IniFileTest, BooleansAreIntegers) {
  Put("[B]\none=1\nzero=0\ntwo=2\nword=true\n");
  TIniFile ini(FPath);
  EXPECT_TRUE(ini.ReadBool("B", "one", false));
  EXPECT_FALSE(ini.ReadBool("B", "zero", true));
  EXPECT_TRUE(ini.ReadBool("B", "two", false));
  EXPECT_FALSE(ini.ReadBool("B", "word", false));  // not a number: the default
  EXPECT_TRUE(ini.ReadBool("B", "word", true));
  EXPECT_TRUE(ini.ReadBool("B", "missing", true));
  ini.WriteBool("B", "one", false);
  ini.WriteBool("B", "zero", true);
  EXPECT_EQ(Get(), "[B]\none=0\nzero=1\ntwo=2\nword=true\n");
}

// Runs under a German locale too (see the test's CMake file): never a decimal comma.
TEST_F(IniFileTest, FloatsUseAPointAndReadBackExactly) {
  TIniFile ini(FPath);
  // 0.1 and 1/3 have no finite binary form and can need up to 17 digits to come back as the same
  // double. That is why the values are compared exactly and not with a tolerance.
  const double values[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e21, 0.0, 123456789.125};
  for (double v : values) {
    ini.WriteFloat("F", "v", v);
    EXPECT_FALSE(ini.ReadString("F", "v", "").contains(',')) << v;
    EXPECT_EQ(ini.ReadFloat("F", "v", -1), v);
  }
  ini.WriteFloat("F", "v", 0.5);
  EXPECT_EQ(Get(), "[F]\nv=0.5\n");

  struct TCase {
    const char* Text;
    double Expected;
  };
  // The default -1 marks a refused text. "1,5" is not cut down to 1, and "0x10", which ReadInteger
  // accepts, is no float.
  const TCase cases[] = {{"1.5e3", 1500}, {" +2.25 ", 2.25}, {"-0.5", -0.5}, {"1,5", -1},
                         {"abc", -1},     {"", -1},          {"1.5x", -1},   {"0x10", -1}};
  for (const auto& c : cases) {
    ini.WriteString("F", "t", c.Text);
    EXPECT_EQ(ini.ReadFloat("F", "t", -1), c.Expected) << c.Text;
  }
}

TEST_F(IniFileTest, NamesAndValuesThatWouldBreakTheFileAreRefused) {
  struct TCase {
    const char* Section;
    const char* Key;
    const char* Value;
  };
  // Written as they are, these would read back as something else: a line break starts a new line,
  // "k=" ends at its own "=", ";k" turns into a comment, "[k" looks like a header and "S]" closes
  // its header early.
  const TCase cases[] = {
      {"S", "k", "line\nbreak"}, {"S", "k", "cr\rhere"}, {"S", "k=", "v"},    {"S", "", "v"},
      {"S", "  ", "v"},          {"S", ";k", "v"},       {"S", "[k", "v"},    {"S", "k\nx", "v"},
      {"S]", "k", "v"},          {"S\n[T", "k", "v"},
  };
  Put("[S]\nk=old\n");
  TIniFile ini(FPath);
  for (const auto& c : cases) {
    EXPECT_THROW(ini.WriteString(c.Section, c.Key, c.Value), TError) << c.Section << "/" << c.Key;
  }
  EXPECT_EQ(Get(), "[S]\nk=old\n");
  try {
    ini.WriteString("S", "k", "a\nb");
    FAIL();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Line break in the value of ini key 'k'");
  }
}

TEST_F(IniFileTest, EachWriteIsOnDiskAtOnce) {
  TIniFile writer(FPath);
  TIniFile reader(FPath);
  // The missing file is read before the first write, so an empty state that the reader held on to
  // would show up in the next read.
  EXPECT_EQ(reader.ReadString("S", "k", "none"), "none");
  writer.WriteString("S", "k", "first");
  EXPECT_EQ(reader.ReadString("S", "k", "none"), "first");
  writer.WriteString("S", "k", "second, longer");
  EXPECT_EQ(reader.ReadString("S", "k", "none"), "second, longer");
  writer.EraseSection("S");
  EXPECT_FALSE(reader.SectionExists("S"));
}

TEST_F(IniFileTest, AnEditByHandIsSeenByTheNextRead) {
  TIniFile ini(FPath);
  ini.WriteString("S", "k", "mine");
  Put("[S]\nk=edited by hand\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "edited by hand");
  // The file now differs from what this object wrote last. The change has to be made to the edited
  // text, or it would bring "mine" back.
  ini.WriteString("S", "other", "1");  // a change keeps the edit
  EXPECT_EQ(Get(), "[S]\nk=edited by hand\nother=1\n");
}

TEST_F(IniFileTest, WithoutAutoUpdateChangesWaitForUpdateFileOrTheEnd) {
  {
    TIniFile ini(FPath);
    ini.SetAutoUpdate(false);
    ini.WriteString("S", "a", "1");
    EXPECT_FALSE(QFile::exists(FPath));
    EXPECT_EQ(ini.ReadString("S", "a", ""), "1");
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_EQ(Get(), "[S]\na=1\n");
    ini.WriteString("S", "b", "2");
    EXPECT_EQ(Get(), "[S]\na=1\n");
  }
  // The second change was never written by UpdateFile; the end of the object writes it.
  EXPECT_EQ(Get(), "[S]\na=1\nb=2\n");
}

// Changes made "later" wait in memory even with auto-update on, until UpdateFile, the
// next change that is written at once, or the end.
TEST_F(IniFileTest, LaterChangesWaitForTheNextWrite) {
  {
    TIniFile ini(FPath);
    ini.WriteString("S", "a", "1");
    ini.WriteStringLater("P", "x", "1");
    ini.WriteStringLater("S", "a", "2");
    EXPECT_EQ(Get(), "[S]\na=1\n");
    EXPECT_EQ(ini.ReadString("S", "a", ""), "2");
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_EQ(Get(), "[S]\na=2\n\n[P]\nx=1\n");
    ini.EraseSectionLater("P");
    EXPECT_FALSE(ini.SectionExists("P"));
    EXPECT_EQ(Get(), "[S]\na=2\n\n[P]\nx=1\n");
    ini.WriteString("S", "b", "3");
    // The direct write takes the waiting removal of "P" along. The empty line that had set "P" off
    // stands above its header, so it is not removed with the section.
    EXPECT_EQ(Get(), "[S]\na=2\nb=3\n\n");
    ini.WriteStringLater("S", "c", "4");
  }
  EXPECT_EQ(Get(), "[S]\na=2\nb=3\nc=4\n\n");
}

TEST_F(IniFileTest, AWriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  Put("[S]\nk=v\n");
  // 0640 is neither the usual mode of a new file, 0644, nor that of a temporary one, 0600, so a
  // replacement that did not copy the permissions would be noticed.
  ASSERT_EQ(::chmod(FPath.toLocal8Bit().constData(), 0640), 0);
  TIniFile ini(FPath);
  ini.WriteString("S", "k", "w");
  EXPECT_EQ(FolderEntries(), QStringList({"test.ini"}));
  struct stat st {};
  ASSERT_EQ(::stat(FPath.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its permissions
}

// A write that fails before the new file replaces the old one (here: the file size
// limit stops the temporary file half-way) leaves the old file as it was.
TEST_F(IniFileTest, AFailedWriteLeavesTheOldFileWhole) {
  // The old text has 340 bytes: 10 for the header and "k", 160 for key0 to key9 and 170 for key10
  // to key19. The limit below is thus 356 bytes, and the new text of 4337 bytes cannot fit.
  QByteArray old = "[S]\nk=old\n";
  for (int i = 0; i < 20; ++i) old += "key" + QByteArray::number(i) + "=some value\n";
  Put(old);
  TIniFile ini(FPath);
  ASSERT_EQ(ini.ReadString("S", "k", ""), "old");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the program. When it is ignored, the write that passes the limit
  // fails with an ordinary error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered; a process without special rights may raise it again up to the
  // hard limit.
  small.rlim_cur = old.size() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ini.WriteString("S", "k", QString(4000, 'x'));
  // The result is checked only after the limit is lifted, because the limit holds for the whole
  // process, including test output that goes to a file.
  const bool updated = ini.UpdateFile();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(updated);
  EXPECT_EQ(Get(), old);
  EXPECT_EQ(FolderEntries(), QStringList({"test.ini"}));  // no half-written temporary file left
  EXPECT_EQ(ini.ReadString("S", "k", "").size(), 4000);   // the change is kept ...
  EXPECT_TRUE(ini.UpdateFile());                          // ... and written when it can be
  TIniFile reread(FPath);
  EXPECT_EQ(reread.ReadString("S", "k", "").size(), 4000);
  // key19 is the last line of the file, so finding it shows that the second try wrote the text to
  // its end.
  EXPECT_EQ(reread.ReadString("S", "key19", ""), "some value");
}

// A settings file made read-only keeps its content, although its folder would let a
// new file take its place; the change lives on in memory.
TEST_F(IniFileTest, AReadOnlyFileIsNotReplaced) {
  Put("[S]\nk=old\n");
  const QByteArray path = QFile::encodeName(FPath);
  ASSERT_EQ(::chmod(path.constData(), 0444), 0);
  TIniFile ini(FPath);
  ini.WriteString("S", "k", "new");
  EXPECT_FALSE(ini.UpdateFile());
  EXPECT_EQ(Get(), "[S]\nk=old\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "new");
  EXPECT_EQ(FolderEntries(), QStringList({"test.ini"}));
  ASSERT_EQ(::chmod(path.constData(), 0644), 0);
  // No new change is made after the permissions return: the one kept in memory is still waiting
  // and is written now.
  EXPECT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Get(), "[S]\nk=new\n");
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNeverReplaced) {
  ASSERT_TRUE(QDir().mkdir(FPath));  // a folder where the file should be
  TIniFile ini(FPath);
  // The path exists but cannot be opened as a file. Reads fall back to the default as for a
  // missing file, while writing must fail, and it does so through the result of UpdateFile and not
  // by an exception.
  EXPECT_EQ(ini.ReadString("S", "k", "default"), "default");
  EXPECT_NO_THROW(ini.WriteString("S", "k", "v"));
  EXPECT_FALSE(ini.UpdateFile());
  EXPECT_TRUE(QFileInfo(FPath).isDir());
}

}  // namespace

// A byte-order mark at the start of a section or key name is dropped when the name is
// decoded; the blanks behind it are trimmed as well, so the name is found and a write
// changes that section instead of adding a second one.
TEST_F(IniFileTest, AByteOrderMarkInsideANameHidesNoBlanks) {
  Put("[\xEF\xBB\xBF  Main ]\n\xEF\xBB\xBF key = 1\n");
  {
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadSections(), QStringList{"Main"});
    EXPECT_EQ(ini.ReadSection("Main"), QStringList{"key"});
    EXPECT_EQ(ini.ReadInteger("main", "KEY", 0), 1);
    ini.WriteInteger("Main", "key", 2);
    ini.WriteInteger("Main", "other", 3);
  }
  // Only the value "1" has changed. The marks and blanks around the names are still there, and
  // "other" went into the same section.
  EXPECT_EQ(Get(), "[\xEF\xBB\xBF  Main ]\n\xEF\xBB\xBF key = 2\nother=3\n");
  TIniFile again(FPath);
  EXPECT_EQ(again.ReadSections(), QStringList{"Main"});
}
