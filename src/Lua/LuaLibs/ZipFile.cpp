/*
 * Reads, changes and unpacks zip archives through the libzip function table that ZipApi() returns.
 * Open leaves a libzip handle and its mode in the object, and the other operations work on that
 * handle until Close or Discard lets it go. Added entries are only registered with libzip, which
 * writes the archive when the handle is closed. Unpacking to disk goes through ExtractIndex, which
 * checks the name, makes the folders and copies the data within a byte budget. Failures are raised
 * through Fail, after the libzip or file handles held at that point are released.
 */
#include "Lua/LuaLibs/ZipFile.h"

#include "Core/Error.h"
#include "Lua/LuaLibs/ZipApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr const char* Source = "Lua\\LuaLibs\\ZipFile";

[[noreturn]] void Fail(int line, const std::string& text) { throw TError(Source, line, text); }

// Returns a std::string of its own, so the message outlives the handle: Close builds it first and
// discards the archive afterwards.
std::string ArchiveError(zip* archive) { return archive ? ZipApi().zip_strerror(archive) : "no archive"; }

// The target folder's real path, created when missing.
fs::path RealFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // canonical sets the error code anew, so a folder that could not be made shows up here as a path
  // that cannot be resolved.
  const fs::path real = fs::canonical(folder, error);
  if (error) Fail(__LINE__, "Can't create folder '" + folder + "'");
  return real;
}

// Compares whole path parts, not characters: "/a/b" holds "/a/b/c" but not "/a/bc". Both paths
// must be resolved already, since links and ".." are not followed here.
bool Inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *f != *p) return false;
  return true;
}

}  // namespace

// An archive still open is written here if that works; a failure stays silent, so callers who need
// to know must call Close themselves.
TZipFile::~TZipFile() { Discard(); }

bool TZipFile::IsSafeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  // Walks the parts between slashes of either kind. "a/../b" is refused at its second part, while
  // "a..b" is one part and passes. With a trailing slash the last part is empty, which is allowed.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void TZipFile::Open(const std::string& path, TMode mode) {
  Close();  // what an open archive holds is written first, not dropped
  int flags = 0;
  switch (mode) {
    case TMode::Read: flags = ZIP_RDONLY; break;
    case TMode::Write: flags = ZIP_CREATE | ZIP_TRUNCATE; break;
    case TMode::ReadWrite: flags = ZIP_CREATE; break;
    case TMode::Closed: Fail(__LINE__, "Unknown open mode");
  }
  // There is no archive to ask when zip_open fails, so the reason comes back in this code and is
  // turned into text through a temporary zip_error_t.
  int code = 0;
  zip* archive = ZipApi().zip_open(path.c_str(), flags, &code);
  if (!archive) {
    zip_error_t error;
    ZipApi().zip_error_init_with_code(&error, code);
    const std::string text = ZipApi().zip_error_strerror(&error);
    ZipApi().zip_error_fini(&error);
    Fail(__LINE__, "'" + path + "': " + text);
  }
  // The fields are set only after success, so a failed Open leaves the object closed.
  FArchive = archive;
  FMode = mode;
  FPath = path;
}

void TZipFile::Close() {
  if (!FArchive) return;
  zip* archive = FArchive;
  // The object counts as closed before zip_close runs, so when Fail throws below, the destructor
  // does not touch the handle again.
  FArchive = nullptr;
  FMode = TMode::Closed;
  if (ZipApi().zip_close(archive) != 0) {
    const std::string text = ArchiveError(archive);
    // A failed zip_close leaves the handle allocated, so it has to be discarded.
    ZipApi().zip_discard(archive);
    Fail(__LINE__, "Can't write zip file '" + FPath + "': " + text);
  }
}

// Does not report a failed write, which lets the destructor use it.
void TZipFile::Discard() {
  if (!FArchive) return;
  if (ZipApi().zip_close(FArchive) != 0) ZipApi().zip_discard(FArchive);
  FArchive = nullptr;
  FMode = TMode::Closed;
}

void TZipFile::Require(bool writable) const {
  if (!FArchive) Fail(__LINE__, "Zip file is not open");
  if (writable && FMode == TMode::Read) Fail(__LINE__, "Zip file is open for reading only");
}

std::vector<std::string> TZipFile::FileList() const {
  Require(false);
  std::vector<std::string> names;
  const zip_int64_t count = ZipApi().zip_get_num_entries(FArchive, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = ZipApi().zip_get_name(FArchive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) names.emplace_back(name);
  return names;
}

void TZipFile::Add(std::string_view name, std::string_view data) {
  // Comes before Require, so an empty name or empty data is ignored even when no archive is open.
  if (name.empty() || data.empty()) return;
  Require(true);
  // libzip reads the buffer when the archive is closed, long after the caller's data may be gone.
  // It releases the copy with free, so the memory must come from malloc.
  void* copy = std::malloc(data.size());
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, data.data(), data.size());
  zip_source_t* source = ZipApi().zip_source_buffer(FArchive, copy, data.size(), 1);  // frees the copy
  if (!source) {
    std::free(copy);
    Fail(__LINE__, ArchiveError(FArchive));
  }
  // A string_view need not end in a zero byte, which the C call needs.
  const std::string entry(name);
  const zip_int64_t index = ZipApi().zip_file_add(FArchive, entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive owns the source only once zip_file_add succeeds; until then it must be freed
    // here, and the copied data goes with it.
    ZipApi().zip_source_free(source);
    Fail(__LINE__, "Can't add '" + entry + "': " + ArchiveError(FArchive));
  }
  ZipApi().zip_set_file_compression(FArchive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
}

void TZipFile::AddFile(std::string_view name, const std::string& path) {
  Require(true);
  const std::string entry(name);
  struct stat st {};
  // Folders, pipes and devices are turned away now, rather than failing or blocking when the
  // archive is closed. An empty regular file is accepted, unlike empty data in Add.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail(__LINE__, "Can't open file '" + path + "'");
  // Start 0 and length -1 take the file to its end. The file must stay in place until the archive
  // is closed.
  zip_source_t* source = ZipApi().zip_source_file(FArchive, path.c_str(), 0, -1);
  if (!source) Fail(__LINE__, "Can't open file '" + path + "': " + ArchiveError(FArchive));
  const zip_int64_t index = ZipApi().zip_file_add(FArchive, entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    ZipApi().zip_source_free(source);
    Fail(__LINE__, "Can't add '" + entry + "': " + ArchiveError(FArchive));
  }
  ZipApi().zip_set_file_compression(FArchive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
}

// Checks for an open archive itself, so Extract and ExtractFile need no Require of their own. The
// result is not negative; a missing name raises.
int64_t TZipFile::Index(std::string_view name) const {
  Require(false);
  const std::string entry(name);
  const zip_int64_t index = ZipApi().zip_name_locate(FArchive, entry.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) Fail(__LINE__, "Entry '" + entry + "' not found in zip file");
  return index;
}

std::string TZipFile::Extract(std::string_view name) const {
  const int64_t index = Index(name);
  zip_file_t* file = ZipApi().zip_fopen_index(FArchive, static_cast<zip_uint64_t>(index), 0);
  if (!file) Fail(__LINE__, "Can't read '" + std::string(name) + "': " + ArchiveError(FArchive));
  std::string data;
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = ZipApi().zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      const std::string text = ZipApi().zip_file_strerror(file);
      ZipApi().zip_fclose(file);
      Fail(__LINE__, "Can't read '" + std::string(name) + "': " + text);
    }
    if (n == 0) break;
    // Counts the bytes really unpacked, before they are appended: exactly MaxEntryBytes is
    // accepted, one byte more is refused.
    if (data.size() + static_cast<uint64_t>(n) > MaxEntryBytes) {
      ZipApi().zip_fclose(file);
      Fail(__LINE__, "Entry '" + std::string(name) + "' is too large");
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ZipApi().zip_fclose(file);
  return data;
}

// Unpacks one entry and returns the bytes written. It does not call Require, so the caller must
// have checked that the archive is open.
uint64_t TZipFile::ExtractIndex(int64_t index, const std::string& folder, uint64_t budget) const {
  const char* raw = ZipApi().zip_get_name(FArchive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
  const std::string name = raw ? raw : "";
  if (!IsSafeName(name)) Fail(__LINE__, "Refused to extract '" + name + "': the name leads outside the folder");
  // A backslash is an ordinary character in a Unix path, so "a\b.txt" becomes "a/b.txt", matching
  // how IsSafeName splits names.
  std::string relative = name;
  for (char& c : relative)
    if (c == '\\') c = '/';
  const fs::path root = RealFolder(folder);
  const fs::path target = (root / fs::path(relative)).lexically_normal();
  // back() needs a non-empty string, which IsSafeName has ensured.
  const bool isFolder = relative.back() == '/';
  const fs::path parent = isFolder ? target : target.parent_path();
  std::error_code error;
  // Folders are made one by one, each checked after symbolic links are followed.
  fs::path made = root;
  for (const fs::path& part : parent.lexically_relative(root)) {
    // A file at the top of the archive has the root as its parent, whose relative path is ".", so
    // no folder is made.
    if (part == ".") continue;
    made /= part;
    // The result is not looked at because the folder may exist already; the canonical call below
    // resets the error and fails if nothing is there.
    fs::create_directory(made, error);
    const fs::path real = fs::canonical(made, error);
    if (error || !Inside(root, real) || !fs::is_directory(real))
      Fail(__LINE__, "Refused to extract '" + name + "': the folder leads outside the target folder");
  }
  if (isFolder) return 0;
  zip_file_t* file = ZipApi().zip_fopen_index(FArchive, static_cast<zip_uint64_t>(index), 0);
  if (!file) Fail(__LINE__, "Can't read '" + name + "': " + ArchiveError(FArchive));
  // O_NOFOLLOW makes the open fail if the target itself is a symbolic link; the loop above has
  // checked only the folders leading to it.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    ZipApi().zip_fclose(file);
    Fail(__LINE__, "Can't create file '" + target.string() + "': " + std::strerror(errno));
  }
  uint64_t written = 0;
  // Errors from here on are collected instead of raised, so that one place below closes both
  // handles and removes the file.
  std::string failure;
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = ZipApi().zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      failure = "Can't read '" + name + "': " + ZipApi().zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    // Checked before the write, so bytes past the limit do not reach the disk.
    if (written > MaxEntryBytes || written > budget) {
      failure = "Refused to extract '" + name + "': it is too large";
      break;
    }
    const char* p = buffer;
    zip_int64_t left = n;
    while (left > 0) {
      // write may take only part: 40000 of 65536 bytes leaves 25536 for the next round. A call
      // interrupted by a signal is repeated.
      const ssize_t w = ::write(fd, p, static_cast<size_t>(left));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = "Can't write file '" + target.string() + "': " + std::strerror(errno);
        break;
      }
      p += w;
      left -= w;
    }
    // The break above leaves only the write loop; this one ends the reading too.
    if (!failure.empty()) break;
  }
  ZipApi().zip_fclose(file);
  // close can report a write error that came late, but an earlier failure keeps its own message.
  if (::close(fd) != 0 && failure.empty()) failure = "Can't write file '" + target.string() + "'";
  if (!failure.empty()) {
    ::unlink(target.c_str());
    Fail(__LINE__, failure);
  }
  return written;
}

void TZipFile::ExtractFile(std::string_view name, const std::string& folder) const {
  // MaxEntryBytes is the smaller limit, so it is the one that applies to a single entry.
  ExtractIndex(Index(name), folder, MaxTotalBytes);
}

void TZipFile::ExtractAllFiles(const std::string& folder) const {
  Require(false);
  const zip_int64_t count = ZipApi().zip_get_num_entries(FArchive, 0);
  // Every name is checked before anything is written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = ZipApi().zip_get_name(FArchive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw || !IsSafeName(raw))
      Fail(__LINE__, std::string("Refused to extract '") + (raw ? raw : "") + "': the name leads outside the folder");
  }
  uint64_t budget = MaxTotalBytes;
  // ExtractIndex returns at most the budget it was given or throws, so the subtraction cannot wrap
  // below zero. After a 1 GiB entry, 3 GiB of the 4 remain. If a later entry fails, those already
  // unpacked stay on disk.
  for (zip_int64_t i = 0; i < count; ++i) budget -= ExtractIndex(i, folder, budget);
}
