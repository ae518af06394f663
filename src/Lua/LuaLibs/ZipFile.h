#pragma once
// TZipFile: a zip archive read and written through libzip (entries deflated by zlib),
// for the zip script library. Names inside the archive pass through as UTF-8 bytes.
// libzip is loaded with the first archive opened (ZipApi.h); without it Open raises
// "Can't load libzip.so.4".
//
// Extraction treats the archive as outside input: an entry name that is empty, absolute
// ("/x", "\x", "C:x"), holds a ".." part or a zero byte is refused; the file is created
// only inside the target folder once symbolic links on the way are followed, and never
// through a link at its own place; an entry gives at most MaxEntryBytes bytes and one
// extraction of a whole archive at most MaxTotalBytes. Every failure is a TError and
// leaves no partly written file behind.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct zip;

class TZipFile {
public:
  enum class TMode { Closed, Read, Write, ReadWrite };
  static constexpr uint64_t MaxEntryBytes = 1ULL << 30;
  static constexpr uint64_t MaxTotalBytes = 4ULL << 30;

  TZipFile() = default;
  ~TZipFile();
  TZipFile(const TZipFile&) = delete;
  TZipFile& operator=(const TZipFile&) = delete;

  // An archive that is open is closed first (its changes written). Read: an existing archive; Write: a new, empty archive (an old file is replaced at
  // Close); ReadWrite: an existing archive, or a new one when the file is missing.
  void Open(const std::string& path, TMode mode);
  // Writes the changes (Write and ReadWrite) and closes; a TError when writing fails.
  void Close();
  // Closes without raising: changes that cannot be written are dropped.
  void Discard();
  bool IsOpen() const { return FArchive != nullptr; }

  std::vector<std::string> FileList() const;
  // Adds (or replaces) an entry with the bytes; nothing happens for an empty name or
  // empty data.
  void Add(std::string_view name, std::string_view data);
  // Adds (or replaces) an entry with the file's bytes, read when the archive is closed.
  void AddFile(std::string_view name, const std::string& path);
  std::string Extract(std::string_view name) const;
  void ExtractFile(std::string_view name, const std::string& folder) const;
  void ExtractAllFiles(const std::string& folder) const;

  // Whether an entry name may be extracted (see above).
  static bool IsSafeName(std::string_view name);

private:
  int64_t Index(std::string_view name) const;
  void Require(bool writable) const;
  uint64_t ExtractIndex(int64_t index, const std::string& folder, uint64_t budget) const;

  zip* FArchive = nullptr;
  TMode FMode = TMode::Closed;
  std::string FPath;
};
