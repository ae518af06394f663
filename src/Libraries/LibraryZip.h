#pragma once
// TZipDirectory: the listing of a zip archive taken from its central directory, and the
// bytes of one entry on request. Only the end-of-central-directory record (with its
// Zip64 form) and the central directory itself are read, never the whole file, so a
// huge archive costs no more memory than its listing. Archives are files from other
// people: only regular files are opened, never waiting on a named pipe; the entry count,
// the size of the central directory and the size of an entry read are capped; every
// offset is checked against the file's size; an entry's bytes are checked against its
// CRC. Entries are stored or deflated; others fail with a clear message.
//
// An entry is read by opening the archive again, so that no descriptor stays open while
// the browser lives; an archive that changed in between fails its header or CRC check.
//
// Failures are TError exceptions. Any thread; one object is not shared between threads.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TZipEntry {
  std::string Name;  // as stored in the archive (UTF-8 or CP 437, see Utf8Name)
  bool Utf8 = false;  // general-purpose flag bit 11
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint32_t Crc = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t Size = 0;
  std::uint64_t LocalOffset = 0;
  std::uint16_t MadeBy = 0;  // "version made by": the high byte names the system
  std::uint32_t ExternalAttributes = 0;
  // A symbolic link as a Unix archiver stores it (its target is the entry's content).
  bool IsLink() const;
  // The name as UTF-8: flagged or valid UTF-8 names as they are, others read as CP 437.
  std::string Utf8Name() const;
};

class TZipDirectory {
public:
  // Most entries an archive may list, the largest central directory read, and the
  // largest entry (uncompressed) that Read hands out.
  static constexpr std::size_t MaxEntries = 100'000;
  static constexpr std::uint64_t MaxDirectoryBytes = std::uint64_t(32) << 20;
  static constexpr std::uint64_t MaxEntryBytes = std::uint64_t(16) << 20;

  // Reads the listing of the archive; TError for anything that is not a readable zip
  // archive within the caps.
  explicit TZipDirectory(const QString& path);

  const QString& Path() const { return FPath; }
  const std::vector<TZipEntry>& Entries() const { return FEntries; }
  std::size_t Count() const { return FEntries.size(); }

  // The uncompressed bytes of entry index; TError when they cannot be had.
  std::string Read(std::size_t index) const;

private:
  QString FPath;
  std::vector<TZipEntry> FEntries;
};
