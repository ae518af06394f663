// The central-directory reader of library archives: listings and entries of sound
// archives (stored, deflated, Zip64, a huge sparse one), and clear errors for damaged
// directories, entries it cannot or may not read, and files that are no archive.
#include "Libraries/LibraryZip.h"

#include "Core/Error.h"
#include "LibraryTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Zip stores numbers low byte first whatever the machine's own order, so the value is split by
// hand: 0x0800 becomes the bytes 00 08. It overwrites in place and does not grow the string, so at
// + 1 must lie inside it.
void Put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = char(value & 0xFF);
  bytes[at + 1] = char((value >> 8) & 0xFF);
}
// The low half goes first to keep the whole number little-endian: 0x04034b50 becomes 50 4B 03 04,
// which is "PK" followed by 3 and 4.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}
// Put16 needs bytes that already exist, so two zero bytes are appended first and then overwritten.
void Add16(std::string& bytes, std::uint32_t value) {
  bytes.append(2, '\0');
  Put16(bytes, bytes.size() - 2, value);
}
void Add32(std::string& bytes, std::uint32_t value) {
  bytes.append(4, '\0');
  Put32(bytes, bytes.size() - 4, value);
}
void Add64(std::string& bytes, std::uint64_t value) {
  Add32(bytes, std::uint32_t(value));
  Add32(bytes, std::uint32_t(value >> 32));
}

// A zip archive of stored entries, laid out as if it began at offset base of its file;
// with zip64 its end record only points to a Zip64 end record. Where the central
// directory starts is kept, for tests that damage it.
struct TCraftedZip {
  std::string Bytes;
  // An index into Bytes, not an offset in the file: base is left out, so a test can add a header
  // field's position to it and patch Bytes directly.
  std::size_t Directory = 0;
};

// Writes a local header and the data for each entry, then the central headers, the optional Zip64
// records and the end record. For {"Gain", "-- gain"} the local part takes 30 + 4 + 7 = 41 bytes,
// so Directory is 41; the central header takes 46 + 4 = 50, the end record begins at 91 and the
// whole has 113 bytes.
TCraftedZip Craft(const std::vector<std::pair<std::string, std::string>>& entries, std::uint64_t base = 0,
                  bool zip64 = false) {
  TCraftedZip zip;
  std::string& bytes = zip.Bytes;
  std::vector<std::uint64_t> offsets;
  for (const auto& [name, data] : entries) {
    // Taken before the local header is appended, so it is where that header begins, counted from
    // the start of the file including base.
    offsets.push_back(base + bytes.size());
    const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    Add32(bytes, 0x04034b50);
    Add16(bytes, 20);
    Add16(bytes, 0x0800);
    // Method 0 means stored, which is why the compressed and uncompressed sizes below are the same
    // number.
    Add16(bytes, 0);
    Add32(bytes, 0);
    Add32(bytes, crc);
    Add32(bytes, std::uint32_t(data.size()));
    Add32(bytes, std::uint32_t(data.size()));
    Add16(bytes, std::uint32_t(name.size()));
    Add16(bytes, 0);
    bytes += name;
    bytes += data;
  }
  zip.Directory = bytes.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data] = entries[i];
    const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    Add32(bytes, 0x02014b50);
    Add16(bytes, 20);
    Add16(bytes, 20);
    Add16(bytes, 0x0800);
    Add16(bytes, 0);
    Add32(bytes, 0);
    Add32(bytes, crc);
    Add32(bytes, std::uint32_t(data.size()));
    Add32(bytes, std::uint32_t(data.size()));
    Add16(bytes, std::uint32_t(name.size()));
    Add16(bytes, 0);
    Add16(bytes, 0);
    Add16(bytes, 0);
    Add16(bytes, 0);
    Add32(bytes, 0);
    // The offset field has 32 bits even with zip64, as no extra field is written; base plus the
    // position must stay below 4 GiB.
    Add32(bytes, std::uint32_t(offsets[i]));
    bytes += name;
  }
  // Measured before the Zip64 records and the end record are appended, otherwise they would count
  // as part of the directory.
  const std::uint64_t directorySize = bytes.size() - zip.Directory;
  const std::uint64_t directoryOffset = base + zip.Directory;
  if (zip64) {
    // The locator further down must give the file offset of the Zip64 end record, so the position
    // is kept before its signature is added.
    const std::uint64_t end64 = base + bytes.size();
    Add32(bytes, 0x06064b50);
    // The record's size leaves out its own signature and this size field: 56 bytes in all, less 4
    // and 8, gives 44.
    Add64(bytes, 44);
    Add16(bytes, 45);
    Add16(bytes, 45);
    Add32(bytes, 0);
    Add32(bytes, 0);
    Add64(bytes, entries.size());
    Add64(bytes, entries.size());
    Add64(bytes, directorySize);
    Add64(bytes, directoryOffset);
    Add32(bytes, 0x07064b50);
    Add32(bytes, 0);
    Add64(bytes, end64);
    Add32(bytes, 1);
  }
  Add32(bytes, 0x06054b50);
  Add16(bytes, 0);
  Add16(bytes, 0);
  // All ones in a count, size or offset tells a reader that the real value stands in the Zip64 end
  // record.
  Add16(bytes, zip64 ? 0xFFFF : std::uint32_t(entries.size()));
  Add16(bytes, zip64 ? 0xFFFF : std::uint32_t(entries.size()));
  Add32(bytes, zip64 ? 0xFFFFFFFF : std::uint32_t(directorySize));
  Add32(bytes, zip64 ? 0xFFFFFFFF : std::uint32_t(directoryOffset));
  Add16(bytes, 0);
  return zip;
}

// The file name is fixed, so a second call with the same library replaces the first archive.
QString WriteZip(TTestLibrary& library, const std::string& bytes) {
  const QString path = library.Path() + "/Crafted.zip";
  library.Add("Crafted.zip", QByteArray::fromStdString(bytes));
  return path;
}

// Turns a throw into a value that can be compared: the message of a TError, or an empty string
// when the action ends normally. Other exceptions pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

TEST(ZipDirectory, ListsStoredAndDeflatedEntriesAndReadsThem) {
  TTestLibrary library;
  // libzip deflates what it can shrink: the long text is deflated, "x" is stored.
  const std::string text(5000, 'a');
  ASSERT_TRUE(WriteTestZip(library.Path() + "/Blocks.zip", {{"Gain", text}, {"Math/Sin", "x"}, {"Empty", ""}}));
  const TZipDirectory zip(library.Path() + "/Blocks.zip");
  ASSERT_EQ(zip.Count(), 3u);
  EXPECT_EQ(zip.Entries()[0].Name, "Gain");
  // Method 8 is deflate; without this check the text could have been stored and the inflating path
  // would go untested.
  EXPECT_EQ(zip.Entries()[0].Method, 8);
  EXPECT_EQ(zip.Entries()[1].Utf8Name(), "Math/Sin");
  EXPECT_EQ(zip.Read(0), text);
  EXPECT_EQ(zip.Read(1), "x");
  EXPECT_EQ(zip.Read(2), "");
  // Valid indexes are 0 to 2, so 3 is the first one past the end and must raise a TError.
  EXPECT_NE(ErrorOf([&] { zip.Read(3); }), "");
}

TEST(ZipDirectory, NamesNotMarkedUtf8AreReadAsCodePage437) {
  TTestLibrary library;
  // The byte 0x84 is "ä" in code page 437 and cannot stand alone in UTF-8, so the first name can't
  // be taken for UTF-8. The second name is "Grüß" in valid UTF-8.
  TCraftedZip zip = Craft({{"G\x84in", "x"}, {"Gr\xC3\xBC\xC3\x9F", "y"}});
  // Clear the UTF-8 flag of both central headers.
  Put16(zip.Bytes, zip.Directory + 8, 0);
  // The second central header follows the first one's 46 fixed bytes and its 4-byte name; the
  // flags lie 8 bytes into a header.
  Put16(zip.Bytes, zip.Directory + 46 + 4 + 8, 0);
  const TZipDirectory directory(WriteZip(library, zip.Bytes));
  ASSERT_EQ(directory.Count(), 2u);
  EXPECT_EQ(directory.Entries()[0].Utf8Name(), "G\xC3\xA4in");
  // Valid UTF-8 stays UTF-8 even without the flag.
  EXPECT_EQ(directory.Entries()[1].Utf8Name(), "Gr\xC3\xBC\xC3\x9F");
}

TEST(ZipDirectory, ReadsTheZip64EndRecord) {
  TTestLibrary library;
  const TZipDirectory zip(WriteZip(library, Craft({{"A", "1"}, {"B", "22"}}, 0, true).Bytes));
  ASSERT_EQ(zip.Count(), 2u);
  EXPECT_EQ(zip.Read(1), "22");
}

// A huge archive costs no more than its listing: a 3 GB sparse file whose entry and
// directory lie at its end lists and reads without the file being read whole.
TEST(ZipDirectory, AHugeArchiveIsListedFromItsEnd) {
  TTestLibrary library;
  // 3,221,225,472 still fits the format's 32-bit offsets but not a signed 32-bit number. The cast
  // comes before the shift because an int could not hold the result.
  const std::uint64_t base = std::uint64_t(3) << 30;
  const QString path = library.Path() + "/Huge.zip";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.resize(qint64(base)));
  ASSERT_TRUE(file.seek(qint64(base)));
  // Craft gets the same base as the seek above, so the offsets it writes match where the bytes
  // land in the file.
  const std::string bytes = Craft({{"Gain", "-- gain"}}, base).Bytes;
  ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
  // Closing writes out what QFile still buffers; the reader opens the file anew by its path and
  // needs the end record there.
  file.close();
  const TZipDirectory zip(path);
  ASSERT_EQ(zip.Count(), 1u);
  EXPECT_EQ(zip.Read(0), "-- gain");
}

TEST(ZipDirectory, DamagedOrOversizedDirectoriesFailWithTheirReason) {
  const std::string sound = Craft({{"Gain", "-- gain"}}).Bytes;
  // The end record is written without a comment, so it is exactly the last 22 bytes. In it the
  // disk number lies at 4, the two entry counts at 8 and 10 and the directory offset at 16.
  const std::size_t end = sound.size() - 22;
  struct TCase {
    const char* What;
    std::function<std::string()> Bytes;
    const char* Reason;
  } cases[] = {
      {"text", [] { return std::string("PK no archive at all, just text"); }, "Not a zip archive"},
      {"tiny", [] { return std::string("PK"); }, "Not a zip archive"},
      {"more entries than the directory holds",
       [&] {
         std::string b = sound;
         // Both counts are changed alike, so they agree with each other and only the directory's
         // 50 bytes, room for one entry, contradict them.
         Put16(b, end + 8, 5);
         Put16(b, end + 10, 5);
         return b;
       },
       "Damaged central directory"},
      {"directory beyond the end record",
       [&] {
         std::string b = sound;
         Put32(b, end + 16, 0x7FFFFFFF);
         return b;
       },
       "Damaged central directory"},
      {"damaged header signature",
       [&] {
         std::string b = sound;
         b[Craft({{"Gain", "-- gain"}}).Directory] = 'X';
         return b;
       },
       "Damaged central directory"},
      {"name longer than the directory",
       [&] {
         std::string b = sound;
         // The name length lies 28 bytes into the central header; 65,535 reaches far past the 4
         // bytes of "Gain".
         Put16(b, Craft({{"Gain", "-- gain"}}).Directory + 28, 0xFFFF);
         return b;
       },
       "Damaged central directory"},
      {"split archive",
       [&] {
         std::string b = sound;
         Put16(b, end + 4, 1);
         return b;
       },
       "Split archives are not supported"},
      {"too many entries",
       [] {
         // The directory for "A" is 46 + 1 = 47 bytes long, so the Zip64 end record begins at
         // Directory + 47. Its counts lie at 24 and 32 and the directory size at 40; Put32 sets
         // their low halves and the high halves stay zero.
         TCraftedZip zip = Craft({{"A", "1"}}, 0, true);
         // The Zip64 end record's counts: 200,000 entries.
         Put32(zip.Bytes, zip.Directory + 47 + 24, 200000);
         Put32(zip.Bytes, zip.Directory + 47 + 32, 200000);
         return zip.Bytes;
       },
       "Too many entries"},
      {"directory too large",
       [] {
         TCraftedZip zip = Craft({{"A", "1"}}, 0, true);
         Put32(zip.Bytes, zip.Directory + 47 + 40, 0x7FFFFFFF);
         return zip.Bytes;
       },
       "Central directory too large"},
  };
  for (const TCase& c : cases) {
    TTestLibrary library;
    const QString path = WriteZip(library, c.Bytes());
    EXPECT_EQ(ErrorOf([&] { TZipDirectory zip(path); }),
              "Can't open zip archive '" + path.toStdString() + "': " + c.Reason)
        << c.What;
  }
}

TEST(ZipDirectory, EntriesThatCannotOrMayNotBeReadFailWithTheirReason) {
  const TCraftedZip sound = Craft({{"Gain", "-- gain"}});
  // Fields of the single central header, counted from here: flags at 8, method at 10, CRC at 16,
  // compressed size at 20, uncompressed size at 24 and local header offset at 42.
  const std::size_t header = sound.Directory;
  struct TCase {
    const char* What;
    std::function<void(std::string&)> Damage;
    const char* Message;
  } cases[] = {
      {"wrong CRC", [&](std::string& b) { Put32(b, header + 16, 1234); }, "Can't read zip entry 'Gain': CRC error"},
      {"unknown method", [&](std::string& b) { Put16(b, header + 10, 12); },
       "Can't read zip entry 'Gain': Unsupported compression method"},
      {"encrypted", [&](std::string& b) { Put16(b, header + 8, 0x0801); },
       "Can't read zip entry 'Gain': Encrypted entries are not supported"},
      {"claims a gigabyte",
       [&](std::string& b) {
         // Both sizes are raised together, so they still agree as stored data must and the size
         // limit is what refuses the entry.
         Put32(b, header + 20, 1u << 30);
         Put32(b, header + 24, 1u << 30);
       },
       "Zip entry 'Gain' is too large"},
      {"sizes that do not fit stored data", [&](std::string& b) { Put32(b, header + 20, 3); },
       "Can't read zip entry 'Gain': Damaged entry sizes"},
      {"local header elsewhere", [&](std::string& b) { Put32(b, header + 42, 5); },
       "Can't read zip entry 'Gain': Damaged local header"},
  };
  for (const TCase& c : cases) {
    TTestLibrary library;
    // A fresh copy for each case, so that one case's damage does not carry over to the next.
    std::string bytes = sound.Bytes;
    c.Damage(bytes);
    // Built outside ErrorOf on purpose: these archives must still list, and only reading the entry
    // may fail.
    const TZipDirectory zip(WriteZip(library, bytes));
    EXPECT_EQ(ErrorOf([&] { zip.Read(0); }), c.Message) << c.What;
  }
}

// A named pipe called "*.zip" is refused at once, never waited on.
TEST(ZipDirectory, ANamedPipeIsNoArchiveAndNeverWaitedOn) {
  TTestLibrary library;
  const QString path = library.Path() + "/Pipe.zip";
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  // Opening a pipe for reading blocks until a writer comes, so the reader runs on its own thread,
  // where a wait can be noticed instead of stopping the whole test run.
  auto result = std::async(std::launch::async, [&] { return ErrorOf([&] { TZipDirectory zip(path); }); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the reader waits on the pipe";
    // Let the waiting reader go.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK the open fails at once if no reader is there. Otherwise opening and closing
    // the write end wakes the reader with an end of file, so that result.get() below can return.
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(result.get(), "Can't open zip archive '" + path.toStdString() + "': not a regular file");
}

}  // namespace
