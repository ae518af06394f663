// The central-directory reader of zip archives (see LibraryZip.h).

#include "Libraries/LibraryZip.h"

#include "Core/Error.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const char* const SourceName = "Libraries\\LibraryZip";

// Get32 reads little-endian, so each signature stands in the file as four bytes that begin with
// "PK": 0x06054b50 is stored as 50 4B 05 06.
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t End64Signature = 0x06064b50;
constexpr std::uint32_t Locator64Signature = 0x07064b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t LocalSignature = 0x04034b50;
// These sizes cover the fixed part of each record. Names, extra fields and comments follow it,
// with their lengths given inside the record.
constexpr std::size_t EndSize = 22;
constexpr std::size_t Locator64Size = 20;
constexpr std::size_t End64Size = 56;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t LocalSize = 30;
constexpr std::size_t MaxComment = 0xFFFF;

// Bytes are joined one at a time, so the pointer needs no alignment and the host's byte order does
// not matter: 34 12 gives 0x1234. None of the three checks bounds; the caller must have 2, 4 or 8
// bytes at p.
std::uint16_t Get16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) { return std::uint32_t(Get16(p)) | (std::uint32_t(Get16(p + 2)) << 16); }
std::uint64_t Get64(const unsigned char* p) { return std::uint64_t(Get32(p)) | (std::uint64_t(Get32(p + 4)) << 32); }

// A regular file opened for reading; a named pipe or a device is refused without a wait.
class TFile {
public:
  // Ends with an open regular file or throws; what is the start of the error text.
  TFile(const QString& path, const std::string& what) {
    // O_NONBLOCK lets the open of a pipe without a writer return at once, so the type check below
    // is reached. O_CLOEXEC keeps the descriptor out of programs started by the process.
    FHandle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FHandle < 0) throw TError(SourceName, __LINE__, what + ": " + std::strerror(errno));
    struct stat status {};
    // Asking the open descriptor rather than the path means that the file checked is the file
    // read. The destructor does not run when a constructor throws, so the descriptor is closed by
    // hand first.
    if (::fstat(FHandle, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(FHandle);
      throw TError(SourceName, __LINE__, what + ": not a regular file");
    }
    // The size is taken once, and the offset checks of the callers rest on it. A file that shrinks
    // afterwards makes ReadAt return false.
    FSize = std::uint64_t(std::max<off_t>(status.st_size, 0));
  }
  ~TFile() { ::close(FHandle); }
  // A copy would close the same descriptor twice.
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  std::uint64_t Size() const { return FSize; }
  // Exactly size bytes at offset, or false.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
    auto* out = static_cast<char*>(data);
    while (size > 0) {
      // pread leaves the file position alone, so reads may come in any order. It may deliver less
      // than asked, hence the loop; an interrupted call is repeated, and 0 (end of file) counts as
      // failure.
      const ssize_t n = ::pread(FHandle, out, size, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += std::uint64_t(n);
      size -= std::size_t(n);
    }
    return true;
  }

private:
  int FHandle = -1;
  std::uint64_t FSize = 0;
};

// Code page 437, the bytes 0x80 to 0xFF: what zip archives use for names not marked UTF-8.
const char16_t Cp437High[] =
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// 128 characters and the closing zero: the index byte - 0x80 in Utf8Name, 0 to 127, stays inside
// the table.
static_assert(sizeof Cp437High / sizeof(char16_t) == 129);

}  // namespace

std::string TZipEntry::Utf8Name() const {
  const QByteArray bytes = QByteArray::fromStdString(Name);
  QStringDecoder decoder(QStringDecoder::Utf8);
  // The decoder notes errors while its result is turned into the QString, so this must come before
  // hasError. A flagged name is returned even with errors; an unflagged one falls through to the
  // table, where a lone byte 0x81 becomes Cp437High[1], "ü".
  const QString utf8 = decoder.decode(bytes);
  if (Utf8 || !decoder.hasError()) return utf8.toStdString();
  QString text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x80 ? QChar(byte) : QChar(Cp437High[byte - 0x80]);
  }
  return text.toStdString();
}

bool TZipEntry::IsLink() const {
  // Unix (3) and macOS (19) keep the file mode in the high half of the attributes.
  const unsigned system = MadeBy >> 8;
  // The mask 0170000 keeps the file type and 0120000 is a symbolic link: attributes 0xA1FF0000
  // have the high half 0120777 in octal, which passes. For other systems the answer is false.
  return (system == 3 || system == 19) && ((ExternalAttributes >> 16) & 0170000) == 0120000;
}

// Finds the end record from the back of the file, swaps in the Zip64 values if needed, checks
// them, then loads the directory in one piece and walks it. A failure at any point throws, so no
// object with half a listing exists.
TZipDirectory::TZipDirectory(const QString& path) : FPath(path) {
  const std::string what = "Can't open zip archive '" + path.toStdString() + "'";
  auto fail = [&](int line, const char* reason) { throw TError(SourceName, line, what + ": " + reason); };
  const TFile file(path, what);
  const std::uint64_t size = file.Size();
  // Also keeps tailSize - EndSize below from wrapping around.
  if (size < EndSize) fail(__LINE__, "Not a zip archive");

  // The end record lies in the last 22 bytes plus at most a comment of 64 KiB.
  const std::size_t tailSize = std::size_t(std::min<std::uint64_t>(size, EndSize + MaxComment));
  const std::uint64_t tailStart = size - tailSize;
  std::vector<unsigned char> tail(tailSize);
  if (!file.ReadAt(tailStart, tail.data(), tailSize)) fail(__LINE__, "Read error");
  // Starts one past the last possible position because the loop counts down before it tests. With
  // a file of 22 bytes it is 1, and position 0 alone is tried.
  std::size_t at = tailSize - EndSize + 1;
  bool found = false;
  while (at-- > 0) {
    // The match nearest the end of the file wins. Its comment length must fit into the rest of the
    // tail, so matching bytes with a length that runs past the end are passed over; extra bytes
    // after the comment are accepted.
    if (Get32(&tail[at]) == EndSignature && at + EndSize + Get16(&tail[at + 20]) <= tailSize) {
      found = true;
      break;
    }
  }
  if (!found) fail(__LINE__, "Not a zip archive");
  const unsigned char* end = &tail[at];
  const std::uint64_t endOffset = tailStart + at;
  std::uint32_t disk = Get16(end + 4), directoryDisk = Get16(end + 6);
  std::uint64_t count = Get16(end + 10), diskCount = Get16(end + 8);
  std::uint64_t directorySize = Get32(end + 12), directoryOffset = Get32(end + 16);
  // The directory must end before the record that describes it; with Zip64 the limit moves forward
  // to the Zip64 record.
  std::uint64_t directoryLimit = endOffset;

  // A field of all ones says that the value did not fit. Without a locator the small values stand
  // as read, so 0xFFFF is then a plain count of 65535.
  if (count == 0xFFFF || diskCount == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
    // The Zip64 end record, named by the locator just before the end record.
    unsigned char locator[Locator64Size];
    if (endOffset >= Locator64Size && file.ReadAt(endOffset - Locator64Size, locator, Locator64Size) &&
        Get32(locator) == Locator64Signature) {
      const std::uint64_t end64Offset = Get64(locator + 8);
      unsigned char end64[End64Size];
      // The first test keeps the subtraction in the second from wrapping; the second demands 56
      // bytes between the record's start and the locator.
      if (end64Offset > endOffset - Locator64Size || endOffset - Locator64Size - end64Offset < End64Size ||
          !file.ReadAt(end64Offset, end64, End64Size) || Get32(end64) != End64Signature)
        fail(__LINE__, "Damaged Zip64 end record");
      disk = Get32(end64 + 16);
      directoryDisk = Get32(end64 + 20);
      diskCount = Get64(end64 + 24);
      count = Get64(end64 + 32);
      directorySize = Get64(end64 + 40);
      directoryOffset = Get64(end64 + 48);
      directoryLimit = end64Offset;
    }
  }
  if (disk != 0 || directoryDisk != 0 || diskCount != count) fail(__LINE__, "Split archives are not supported");
  // The caps come before the multiplication and the allocations below: 100000 entries times 46
  // bytes cannot overflow.
  if (count > MaxEntries) fail(__LINE__, "Too many entries");
  if (directorySize > MaxDirectoryBytes) fail(__LINE__, "Central directory too large");
  // Written as a subtraction because Zip64 offset and size are full 64-bit values whose sum could
  // wrap.
  if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset)
    fail(__LINE__, "Damaged central directory");
  // An entry takes at least 46 bytes, so the count cannot reserve more entries than the directory
  // has room for.
  if (count * CentralSize > directorySize) fail(__LINE__, "Damaged central directory");

  std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
  if (!directory.empty() && !file.ReadAt(directoryOffset, directory.data(), directory.size()))
    fail(__LINE__, "Read error");
  FEntries.reserve(std::size_t(count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // pos never passes the end, because the check of the variable lengths below covers the whole
    // step to the next header.
    if (directory.size() - pos < CentralSize) fail(__LINE__, "Damaged central directory");
    const unsigned char* header = &directory[pos];
    if (Get32(header) != CentralSignature) fail(__LINE__, "Damaged central directory");
    const std::size_t nameLength = Get16(header + 28), extraLength = Get16(header + 30),
                      commentLength = Get16(header + 32);
    if (directory.size() - pos - CentralSize < nameLength + extraLength + commentLength)
      fail(__LINE__, "Damaged central directory");
    TZipEntry entry;
    entry.Flags = Get16(header + 8);
    entry.Utf8 = (entry.Flags & 0x0800) != 0;
    entry.Method = Get16(header + 10);
    entry.Crc = Get32(header + 16);
    entry.CompressedSize = Get32(header + 20);
    entry.Size = Get32(header + 24);
    entry.LocalOffset = Get32(header + 42);
    entry.MadeBy = Get16(header + 4);
    entry.ExternalAttributes = Get32(header + 38);
    const std::uint32_t startDisk = Get16(header + 34);
    entry.Name.assign(reinterpret_cast<const char*>(header + CentralSize), nameLength);
    // Zip64: the fields that overflowed follow in the extra field 0x0001, in this order.
    const unsigned char* extra = header + CentralSize + nameLength;
    // The extra field is a chain of id, length and data. A piece that runs past the end stops the
    // walk without an error, and the values read so far stay.
    for (std::size_t e = 0; e + 4 <= extraLength;) {
      const std::uint16_t id = Get16(extra + e), length = Get16(extra + e + 2);
      if (e + 4 + length > extraLength) break;
      if (id == 0x0001) {
        const unsigned char* field = extra + e + 4;
        std::size_t left = length;
        // Takes the next 8 bytes. Values that did not overflow are absent from the field: if
        // LocalOffset alone is 0xFFFFFFFF, the first 8 bytes are the offset.
        auto take = [&](std::uint64_t& value) {
          if (left < 8) fail(__LINE__, "Damaged Zip64 field");
          value = Get64(field);
          field += 8;
          left -= 8;
        };
        if (entry.Size == 0xFFFFFFFF) take(entry.Size);
        if (entry.CompressedSize == 0xFFFFFFFF) take(entry.CompressedSize);
        if (entry.LocalOffset == 0xFFFFFFFF) take(entry.LocalOffset);
      }
      e += 4 + length;
    }
    if (startDisk != 0 && startDisk != 0xFFFF) fail(__LINE__, "Split archives are not supported");
    pos += CentralSize + nameLength + extraLength + commentLength;
    // Name, method, sizes and offset are listed as stored. Read checks all but the name when the
    // bytes are asked for.
    FEntries.push_back(std::move(entry));
  }
}

// Sizes, method and CRC come from the central directory; the local header serves to find where the
// data starts.
std::string TZipDirectory::Read(std::size_t index) const {
  if (index >= FEntries.size()) throw TError(SourceName, __LINE__, "No zip entry " + std::to_string(index));
  const TZipEntry& entry = FEntries[index];
  const std::string what = "Can't read zip entry '" + entry.Utf8Name() + "'";
  auto fail = [&](int line, const char* reason) { throw TError(SourceName, line, what + ": " + reason); };
  if (entry.Flags & 0x0001) fail(__LINE__, "Encrypted entries are not supported");
  if (entry.Method != 0 && entry.Method != 8) fail(__LINE__, "Unsupported compression method");
  // A block source is small; an entry claiming more is not read.
  if (entry.Size > MaxEntryBytes)
    throw TError(SourceName, __LINE__, "Zip entry '" + entry.Utf8Name() + "' is too large");
  // Deflate adds at most a few bytes per block to data it cannot shrink.
  const std::uint64_t compressedLimit = entry.Method == 0 ? entry.Size : entry.Size + (entry.Size >> 8) + 1024;
  // Checked before the buffers are allocated. 4096 bytes may take 4096 + 16 + 1024 = 5136 bytes
  // deflated, but exactly 4096 stored. The cap on Size also keeps both sizes within zlib's 32-bit
  // counters.
  if (entry.CompressedSize > compressedLimit || (entry.Method == 0 && entry.CompressedSize != entry.Size))
    fail(__LINE__, "Damaged entry sizes");

  const TFile file(FPath, what);
  unsigned char local[LocalSize];
  if (entry.LocalOffset > file.Size() || file.Size() - entry.LocalOffset < LocalSize ||
      !file.ReadAt(entry.LocalOffset, local, LocalSize) || Get32(local) != LocalSignature)
    fail(__LINE__, "Damaged local header");
  // The name and extra lengths are read from the local header, since its extra field may differ in
  // length from the central one.
  const std::uint64_t dataOffset = entry.LocalOffset + LocalSize + Get16(local + 26) + Get16(local + 28);
  if (dataOffset > file.Size() || file.Size() - dataOffset < entry.CompressedSize) fail(__LINE__, "Truncated entry");
  std::string packed(std::size_t(entry.CompressedSize), '\0');
  if (!packed.empty() && !file.ReadAt(dataOffset, packed.data(), packed.size())) fail(__LINE__, "Read error");

  std::string bytes;
  if (entry.Method == 0) {
    bytes = std::move(packed);
  } else {
    bytes.assign(std::size_t(entry.Size), '\0');
    z_stream stream{};
    // Negative window bits select raw deflate: zip entries carry no zlib header or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail(__LINE__, "Out of memory");
    stream.next_in = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_in = uInt(packed.size());
    // One byte of room more than promised: an entry that inflates to more is damaged.
    char spare = 0;
    // The room is the promised size, or the spare byte for an entry of size 0, which has no buffer
    // of its own. Data that needs more room does not reach Z_STREAM_END.
    stream.next_out = bytes.empty() ? reinterpret_cast<Bytef*>(&spare) : reinterpret_cast<Bytef*>(bytes.data());
    stream.avail_out = bytes.empty() ? 1 : uInt(bytes.size());
    const int status = inflate(&stream, Z_FINISH);
    const std::uint64_t produced = stream.total_out;
    // total_out is read before the stream is released, and the release comes before fail, which
    // throws and would leak zlib's state.
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced != entry.Size) fail(__LINE__, "Damaged compressed data");
  }
  // The CRC covers the uncompressed bytes, so stored and deflated entries share this check. The
  // inner call yields the start value.
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
  if (crc != entry.Crc) fail(__LINE__, "CRC error");
  return bytes;
}
