/*
 * Checks TFile, a wrapper around a C stdio stream, against real files in a temporary folder. The
 * fixture's raw helpers use QFile without text translation, so a test can send bytes through TFile
 * and inspect the disk, or prepare the disk and read through TFile. Binary modes must keep bytes,
 * while text modes write "\n" as "\r\n" and turn the pair back when reading. The remaining tests
 * follow the stream's life: failed opens, reopening, closing and child processes. Where a test
 * writes and then looks at the disk, an inner block ends first so that the destructor flushes.
 */
#include "Core/File.h"

#include "Core/Execute.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

class FileTest : public ::testing::Test {
protected:
  QString Path(const QString& name) const { return Folder.filePath(name); }

  std::string ReadRaw(const QString& name) const {
    QFile file(Path(name));
    // The marker keeps an unopenable file from comparing equal to an empty one.
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll().toStdString();
  }

  void WriteRaw(const QString& name, const std::string& bytes) const {
    QFile file(Path(name));
    // A failed ASSERT_TRUE returns from this helper only; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
  }

  // The whole file through the stream: size from the end position, then one read.
  static std::string ReadAll(TFile& file) {
    std::FILE* f = file.Handle();
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::string text(std::size_t(size), '\0');
    // Cut to what fread delivered, so an end position beyond the translated text leaves no zero
    // bytes behind.
    text.resize(std::fread(text.data(), 1, text.size(), f));
    return text;
  }

  // gtest builds a new fixture for each test, so file names may repeat between tests.
  QTemporaryDir Folder;
};

}  // namespace

TEST_F(FileTest, MissingFileIsNotOpen) {
  TFile file(Path("missing.txt"), "rb");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.F, nullptr);
  EXPECT_EQ(file.FileName(), Path("missing.txt"));
  file.Close();  // nothing to close, twice
  file.Close();
}

TEST_F(FileTest, FolderIsNotOpen) {
  ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("sub")));
  // On Linux a plain fopen of a folder for reading succeeds and only later reads fail, so the read
  // modes are the telling ones here.
  for (const char* mode : {"rb", "rt", "r", "r+b", "ab"}) {
    TFile file(Path("sub"), mode);
    EXPECT_FALSE(file.IsOpen()) << mode;
  }
}

TEST_F(FileTest, BinaryModesKeepBytes) {
  // The explicit length carries the data past the embedded zero; 10 is the literal's nine
  // characters plus its terminating zero.
  const std::string bytes("a\r\nb\nc\r\0d", 10);
  {
    TFile file(Path("bin"), "wb");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.Handle()), bytes.size());
  }  // the destructor closes and flushes
  EXPECT_EQ(ReadRaw("bin"), bytes);

  TFile file(Path("bin"), "rb");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(ReadAll(file), bytes);
}

TEST_F(FileTest, TextModeWritesCarriageReturnLineFeed) {
  {
    TFile file(Path("t.lua"), "wt");
    ASSERT_TRUE(file.IsOpen());
    std::fputs("return {\n  a = 1,\n}\n", file.Handle());
  }
  EXPECT_EQ(ReadRaw("t.lua"), "return {\r\n  a = 1,\r\n}\r\n");

  // Append in text mode translates as well.
  {
    TFile file(Path("t.lua"), "at");
    ASSERT_TRUE(file.IsOpen());
    std::fputs("x\n", file.Handle());
  }
  // The pairs already on disk stay single pairs; only the appended line feed gains a carriage
  // return.
  EXPECT_EQ(ReadRaw("t.lua"), "return {\r\n  a = 1,\r\n}\r\nx\r\n");
}

TEST_F(FileTest, TextModeReadsPairsAsLineFeeds) {
  // Only a carriage return directly before a line feed is dropped. In "\r\r\n\n\r" the first
  // stays, the second merges with its line feed, and the last has nothing after it, which gives
  // "\r\n\n\r".
  const struct {
    std::string Disk;
    std::string Read;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb", "a\nb"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"\r\r\n\n\r", "\r\n\n\r"},
      {"", ""},
  };
  for (const auto& c : cases) {
    WriteRaw("r.txt", c.Disk);
    TFile file(Path("r.txt"), "rt");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(ReadAll(file), c.Read) << c.Disk;
  }
}

// A carriage return at the end of one read and its line feed at the start of the next.
TEST_F(FileTest, TextModePairAcrossBufferEdges) {
  // The carriage return lands at index at: 4095 makes it the last byte of a 4096-byte block with
  // its line feed opening the next, and 4096 moves the whole pair into the second block.
  for (std::size_t at : {std::size_t(4095), std::size_t(4096), std::size_t(8191), std::size_t(8192), std::size_t(65535)}) {
    std::string disk(at, 'x');
    disk += "\r\nend\r";
    disk += std::string(10000, 'y');
    WriteRaw("edge.txt", disk);

    std::string expected(at, 'x');
    expected += "\nend\r";
    expected += std::string(10000, 'y');

    TFile file(Path("edge.txt"), "rt");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(ReadAll(file), expected) << at;

    // Character by character as well.
    std::fseek(file.Handle(), 0, SEEK_SET);
    std::string byChar;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(file.Handle())) != EOF;) byChar += char(c);
    EXPECT_EQ(byChar, expected) << at;
  }
}

TEST_F(FileTest, CloseReportsFailedWrites) {
  if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "not on this machine: no /dev/full";
  for (const char* mode : {"wb", "wt"}) {
    TFile file(QStringLiteral("/dev/full"), mode);
    ASSERT_TRUE(file.IsOpen()) << mode;
    // The five bytes fit in the stream's buffer, so the device's refusal shows only when Close
    // flushes them.
    std::fputs("lost\n", file.Handle());
    EXPECT_FALSE(file.Close()) << mode;
    EXPECT_FALSE(file.IsOpen());
    // The failed Close has already let go of the stream, so a second one finds nothing to close
    // and succeeds.
    EXPECT_TRUE(file.Close());
  }
}

TEST_F(FileTest, OpenClosesThePreviousStreamAndKeepsTheName) {
  WriteRaw("one", "1");
  WriteRaw("two", "22");
  TFile file(Path("one"), "rb");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.Open(Path("two"), "rb"));
  EXPECT_EQ(file.FileName(), Path("two"));
  EXPECT_EQ(ReadAll(file), "22");

  // A failed Open still gives up the previous stream and takes the new name.
  EXPECT_FALSE(file.Open(Path("three"), "rb"));
  EXPECT_EQ(file.FileName(), Path("three"));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, CallerMayCloseTheStreamItself) {
  TFile file(Path("own"), "wb");
  ASSERT_TRUE(file.IsOpen());
  std::fclose(file.F);
  // F must be cleared after an outside fclose, or the destructor would close the same stream
  // again.
  file.F = nullptr;
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, WideFileNames) {
  const QString name = QString::fromUtf8("Blöcke µ – 日本.txt");
  {
    TFile file(Path(name), "wb");
    ASSERT_TRUE(file.IsOpen());
    std::fputs("ok", file.Handle());
  }
  EXPECT_TRUE(QFile::exists(Path(name)));
  EXPECT_EQ(ReadRaw(name), "ok");
}

TEST_F(FileTest, NotInheritedByChildProcesses) {
  for (const char* mode : {"wb", "wt"}) {
    TFile file(Path("held.txt"), mode);
    ASSERT_TRUE(file.IsOpen());
    QStringList out;
    // ls lists its own descriptors as links to their targets, so an inherited handle would show up
    // as held.txt. The file has to stay open while ls runs.
    ASSERT_TRUE(ExecuteCommand(QStringLiteral("ls"), {QStringLiteral("-l"), QStringLiteral("/proc/self/fd/")}, &out,
                               nullptr, false));
    EXPECT_FALSE(out.join('\n').contains(QStringLiteral("held.txt"))) << mode << '\n' << out.join('\n').toStdString();
  }
}

TEST(FileDeathTest, HandleOfClosedFileStops) {
  EXPECT_DEATH(
      {
        TFile file;
        file.Handle();
      },
      "Assertion failed: F, file File, line [0-9]+");
}
