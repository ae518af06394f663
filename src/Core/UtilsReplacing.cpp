// The replacing writer of every save: a new file written beside the target under a
// hidden temporary name, made durable, then renamed over the target; and its group
// form, which makes many new files durable with one sync pass.
//
// Temporary names: "." + the target's name + ".tmp-" + process id + "-" + number. The
// leading "." makes them hidden, so that no listing of the program takes one for a
// block file ("<Class>--<name>") or a project file ("Project.vela"). A process killed
// in the middle of a save leaves its temporary behind; the next save into that folder
// (the first of this process there, or any group save) removes the temporaries of
// processes that no longer run, and so does the opening of a level (RecoverPendingBackups).
// Only that exact form goes, and only beside a file of its target's name: a user's file
// that merely looks like a temporary ("data.tmp-2024-12-17", ".x.tmp-4000000-1" without
// a file "x") stays.

#include "Core/Utils.h"
#include "Core/UtilsReplacingSyncs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <functional>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps "." + name + the suffix within the 255 bytes of a file name.
constexpr std::size_t MaxBaseName = 200;

std::atomic<std::uint64_t> TemporaryNumber{0};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id and the target's name of a temporary name of this writer,
// ".<name>.tmp-<pid>-<n>" with both numbers as it writes them (decimal, no leading zero,
// the process id not 0); 0 for every other name. Where the target's name was longer than
// MaxBaseName, name holds its first MaxBaseName bytes.
pid_t TemporaryOwner(std::string_view temporary, std::string_view& name) {
  if (temporary.size() < 2 || temporary.front() != '.') return 0;
  const auto marker = temporary.rfind(".tmp-");
  if (marker == std::string_view::npos || marker < 2 || marker - 1 > MaxBaseName) return 0;
  std::string_view rest = temporary.substr(marker + 5);
  std::uint64_t numbers[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 19 || (digits > 1 && rest.front() == '0')) return 0;
    for (std::size_t d = 0; d < digits; ++d) numbers[i] = numbers[i] * 10 + std::uint64_t(rest[d] - '0');
    rest.remove_prefix(digits);
    if (i == 0) {
      if (rest.empty() || rest.front() != '-') return 0;
      rest.remove_prefix(1);
    }
  }
  if (!rest.empty() || numbers[0] == 0 || numbers[0] > 0x7FFFFFFF) return 0;
  name = temporary.substr(1, marker - 1);
  return pid_t(numbers[0]);
}

// This process's id for the temporary names, asked once (and again in a forked child).
pid_t OwnProcessId() {
  static std::atomic<pid_t> cached{0};
  static std::once_flag atFork;
  std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, [] { cached.store(0); }); });
  pid_t pid = cached.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    cached.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

bool IsRunning(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A single save sweeps a folder the first time this process saves into it: a listing
// of a large folder costs more than the save itself.
void SweepFolderOnce(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  RemoveLeftTemporaries(folder);
}

void SyncFolder(const std::string& folder) {
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::atomic<TSaveFault> SaveFaultHook{nullptr};

// The sync pass of a group: 0, or -1 with errno set.
int SyncPass(int folder) {
  if (const int error = SaveFault(TSaveStep::Sync)) {
    errno = error;
    return -1;
  }
  return ::syncfs(folder);
}

bool WriteAll(int fd, const void* data, std::size_t size, int& error) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The target (a symbolic link followed) and a new, exclusively created temporary beside
// it with the old file's permissions; the descriptor, or -1 with error set.
static int OpenReplacement(const QString& path, std::string& target, std::string& temporary, int& error) {
  temporary.clear();
  // A link inside a confined folder (a project) that leads out of it is not followed.
  if (!ConfinementError(path).isEmpty()) {
    error = ErrorOutsideFolder;
    return -1;
  }
  target = QFile::encodeName(path).toStdString();
  // One look at the name answers for a plain file (the usual case); a symbolic link is
  // followed to the file it leads to, where there is one.
  struct stat old {};
  bool hadFile = ::lstat(target.c_str(), &old) == 0;
  if (hadFile && S_ISLNK(old.st_mode)) {
    const QFileInfo info(path);
    if (info.exists()) target = QFile::encodeName(info.canonicalFilePath()).toStdString();
    hadFile = ::stat(target.c_str(), &old) == 0;
  }
  if (hadFile && !S_ISREG(old.st_mode)) {
    error = EISDIR;
    return -1;
  }
  const std::string folder = FolderOf(target);
  const std::string base = BaseOf(target).substr(0, MaxBaseName);
  const std::string prefix = (folder == "/" ? std::string("/") : folder + "/") + "." + base + ".tmp-" +
                             std::to_string(OwnProcessId()) + "-";
  // Made with the old file's permissions where the process's file mode mask lets them
  // through; changed afterwards only where it did not.
  const mode_t mode = hadFile ? (old.st_mode & 07777) : 0666;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = prefix + std::to_string(TemporaryNumber.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = errno;
    temporary.clear();
    return -1;
  }
  struct stat made {};
  if (hadFile && (::fstat(fd, &made) != 0 || (made.st_mode & 07777) != mode)) ::fchmod(fd, mode);
  return fd;
}

bool IsLeftTemporary(std::string_view temporary, const std::function<bool(std::string_view)>& fileThere) {
  std::string_view name;
  const pid_t owner = TemporaryOwner(temporary, name);
  return owner != 0 && owner != OwnProcessId() && !IsRunning(owner) && fileThere(name);
}

void RemoveLeftTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  // Every name of the folder: a temporary goes only beside a file of its target's name.
  std::unordered_set<std::string> names;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    std::string_view target;
    if (TemporaryOwner(name, target) != 0) candidates.emplace_back(name);
    names.emplace(name);
  }
  const auto fileThere = [&names](std::string_view target) {
    if (target.size() < MaxBaseName) return names.count(std::string(target)) > 0;
    // A long name: the temporary carries only its first MaxBaseName bytes.
    return std::any_of(names.begin(), names.end(), [target](const std::string& name) {
      return name.size() >= target.size() && std::string_view(name).starts_with(target);
    });
  };
  for (const std::string& name : candidates) {
    struct stat st {};
    if (IsLeftTemporary(name, fileThere) && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      ::unlinkat(dirFd, name.c_str(), 0);
  }
  ::closedir(dir);
}

void SetSaveFault(TSaveFault fault) { SaveFaultHook.store(fault); }

int SaveFault(TSaveStep step) {
  const TSaveFault fault = SaveFaultHook.load(std::memory_order_relaxed);
  return fault ? fault(step) : 0;
}

bool WriteTextFile(const QString& path, std::string_view text) {
  int error = 0;
  return WriteTextFile(path, text, error);
}

bool WriteTextFile(const QString& path, std::string_view text, int& error) {
  TReplacingFile file(path);
  const bool written = file.IsOpen() && file.Write(text.data(), text.size()) && file.Commit();
  error = written ? 0 : (file.Error() ? file.Error() : EIO);
  return written;
}

// The new file's writes are checked one by one and synced before the rename: a buffered
// writer (such as QSaveFile) can report a commit as done after its last flush fell short,
// e.g. on a full disk or under a file-size limit, and leave a cut-off file in place.
TReplacingFile::TReplacingFile(const QString& path) {
  FHandle = OpenReplacement(path, FTarget, FTemporary, FError);
  if (FHandle >= 0) {
    SweepFolderOnce(FolderOf(FTarget));
    FScratch = IsScratchPath(QFile::decodeName(QByteArray::fromStdString(FTarget)));
  }
}

TReplacingFile::~TReplacingFile() { Fail(0); }

bool TReplacingFile::Fail(int error) {
  if (!FError) FError = error;
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
  FTemporary.clear();
  return false;
}

bool TReplacingFile::Write(const void* data, std::size_t size) {
  if (FHandle < 0) return false;
  int error = 0;
  return WriteAll(FHandle, data, size, error) || Fail(error);
}

bool TReplacingFile::Commit() {
  if (FHandle < 0) return false;
  if (!FScratch && ::fsync(FHandle) != 0) return Fail(errno);
  const int closed = ::close(FHandle);
  FHandle = -1;
  if (closed != 0) return Fail(errno);
  if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) return Fail(errno);
  FTemporary.clear();
  // Make the rename itself durable; a failure here changes nothing that was written.
  if (!FScratch) SyncFolder(FolderOf(FTarget));
  return true;
}

// ---- TScratchFolder ----

namespace {

std::mutex ScratchMutex;
std::vector<std::string> ScratchFolders;  // absolute, cleaned, with a trailing "/"

std::string ScratchKey(const QString& path) {
  std::string key = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toStdString();
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

}  // namespace

TScratchFolder::TScratchFolder(const QString& folder) : FFolder(ScratchKey(folder)) {
  const std::lock_guard<std::mutex> lock(ScratchMutex);
  ScratchFolders.push_back(FFolder);
}

TScratchFolder::~TScratchFolder() {
  const std::lock_guard<std::mutex> lock(ScratchMutex);
  const auto it = std::find(ScratchFolders.begin(), ScratchFolders.end(), FFolder);
  if (it != ScratchFolders.end()) ScratchFolders.erase(it);
}

bool IsScratchPath(const QString& path) {
  {
    const std::lock_guard<std::mutex> lock(ScratchMutex);
    if (ScratchFolders.empty()) return false;
  }
  std::string key = ScratchKey(path);
  key.pop_back();  // the path itself is no folder of its own
  const std::lock_guard<std::mutex> lock(ScratchMutex);
  for (const std::string& folder : ScratchFolders)
    if (key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0) return true;
  return false;
}

// ---- TReplacingGroup ----

TReplacingGroup::TReplacingGroup() = default;

TReplacingGroup::~TReplacingGroup() { Discard(); }

void TReplacingGroup::Discard() {
  for (const TEntry& entry : FEntries) ::unlink(entry.Temporary.c_str());
  FEntries.clear();
}

bool TReplacingGroup::Add(const QString& path, std::string_view bytes) {
  std::string target, temporary;
  int error = 0;
  const int fd = OpenReplacement(path, target, temporary, error);
  if (fd < 0) {
    if (!FError) FError = error;
    return false;
  }
  error = SaveFault(TSaveStep::Write);
  bool written = error == 0 && WriteAll(fd, bytes.data(), bytes.size(), error);
  if (::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    if (!FError) FError = error;
    return false;
  }
  FEntries.push_back({std::move(target), std::move(temporary)});
  return true;
}

bool TReplacingGroup::Commit() {
  std::vector<TEntry> entries = std::move(FEntries);
  FEntries.clear();
  FReplaced = 0;
  FDurable = false;
  FLeft.clear();
  FLeftError = 0;
  if (entries.empty()) return FError == 0;
  // The folders of the group, and one open folder per file system for the sync pass.
  std::vector<std::string> folders;
  for (const TEntry& entry : entries) folders.push_back(FolderOf(entry.Target));
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::set<dev_t> synced;
  bool durable = true;
  for (const std::string& folder : folders) {
    RemoveLeftTemporaries(folder);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0) {
      if (!FError) FError = errno;
      durable = false;
    } else if (synced.insert(st.st_dev).second && SyncPass(dir) != 0) {
      // One pass writes every new file of that file system to the disk.
      if (!FError) FError = errno;
      durable = false;
    }
    if (dir >= 0) ::close(dir);
  }
  FDurable = durable;
  if (!durable) {
    // Nothing was replaced: every target keeps its old content. A temporary that cannot
    // be removed (the disk that failed the sync may fail that too) is named.
    for (const TEntry& entry : entries) {
      int error = SaveFault(TSaveStep::Remove);
      if (error == 0 && ::unlink(entry.Temporary.c_str()) != 0 && errno != ENOENT) error = errno;
      if (error == 0) continue;
      FLeft.push_back(QFile::decodeName(QByteArray::fromStdString(entry.Target)));
      if (!FLeftError) FLeftError = error;
    }
    return false;
  }
  // Each new file is renamed relative to its open folder: the system resolves the
  // folder's path once, not twice per file.
  std::map<std::string, int> handles;
  const auto renameEntry = [&handles](const TEntry& entry) {
    const std::string folder = FolderOf(entry.Target);
    auto [it, fresh] = handles.try_emplace(folder, -1);
    if (fresh) it->second = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (const int error = SaveFault(TSaveStep::Rename)) {
      errno = error;
      return -1;
    }
    if (it->second < 0 || FolderOf(entry.Temporary) != folder)
      return ::rename(entry.Temporary.c_str(), entry.Target.c_str());
    return ::renameat(it->second, BaseOf(entry.Temporary).c_str(), it->second, BaseOf(entry.Target).c_str());
  };
  // In the order added, up to the first failure: the files after it stay as they were.
  bool renamed = true;
  for (const TEntry& entry : entries) {
    if (renamed && renameEntry(entry) == 0) {
      ++FReplaced;
      continue;
    }
    if (renamed && !FError) FError = errno;
    ::unlink(entry.Temporary.c_str());
    renamed = false;
  }
  for (const auto& [folder, handle] : handles)
    if (handle >= 0) ::close(handle);
  if (!TFolderSyncsLater::Leave(folders))
    for (const std::string& folder : folders) SyncFolder(folder);
  return renamed && FError == 0;
}

// ---- TFolderSyncsLater ----

namespace {

thread_local TFolderSyncsLater* OpenFolderSyncs = nullptr;

}  // namespace

TFolderSyncsLater::TFolderSyncsLater() : FOuter(OpenFolderSyncs) {
  if (!FOuter) OpenFolderSyncs = this;
}

TFolderSyncsLater::~TFolderSyncsLater() {
  if (OpenFolderSyncs == this) OpenFolderSyncs = nullptr;
  Run();
}

void TFolderSyncsLater::Run() {
  std::vector<std::string> folders = std::move(FFolders);
  FFolders.clear();
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) SyncFolder(folder);
}

bool TFolderSyncsLater::Leave(const std::vector<std::string>& folders) {
  if (!OpenFolderSyncs) return false;
  OpenFolderSyncs->FFolders.insert(OpenFolderSyncs->FFolders.end(), folders.begin(), folders.end());
  return true;
}
