// File and folder operations of the utilities, with Windows' semantics where stored data
// depends on them (wildcard masks, sorted listings, text-mode reading, renames that do
// not replace) and without its hazards: every write goes to a temporary file that then
// replaces the target, and folder deletion never follows symbolic links.

#include "Core/Error.h"
#include "Core/Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

fs::path FsPath(const QString& path) { return fs::path(Native(path).toStdString()); }

// The path without trailing separators ("/" stays), so that lstat sees a link itself.
QByteArray NativeNoTrailingSlash(const QString& path) {
  QByteArray native = Native(path);
  while (native.size() > 1 && native.endsWith('/')) native.chop(1);
  return native;
}

bool Exists(const QByteArray& path) {
  struct stat st;
  return lstat(path.constData(), &st) == 0;
}

// The folder and the file pattern of a mask "folder/pattern".
void SplitMask(const QString& mask, QString& folder, QString& pattern) {
  const auto slash = mask.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) {
    folder = QStringLiteral(".");
    pattern = mask;
  } else {
    folder = slash == 0 ? QStringLiteral("/") : mask.left(slash);
    pattern = mask.mid(slash + 1);
  }
}

QString JoinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

unsigned AttributesOf(const struct stat& st) {
  unsigned attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= faDirectory;
  else if (!S_ISREG(st.st_mode))
    attributes |= faSysFile;
  if (!(st.st_mode & S_IWUSR)) attributes |= faReadOnly;
  return attributes;
}

// Orders names as Windows lists them: letters compared as upper case; names that differ
// only in case in plain code order, so that the order is total.
bool NameLess(const QString& a, const QString& b) {
  const auto n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t ua = a[i].toUpper().unicode();
    const char16_t ub = b[i].toUpper().unicode();
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool SameLetter(QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); }

// Copies the contents, permissions and modification time of the open regular file
// `in` (with status st) to a new file that then replaces target.
bool CopyOpenFile(int in, const struct stat& st, const QString& target) {
  TReplacingFile out(target);
  if (!out.IsOpen()) return false;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!out.Write(buffer, static_cast<std::size_t>(n))) return false;
  }
  fchmod(out.Handle(), st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out.Handle(), times);
  return out.Commit();
}

// Renames without replacing an existing target.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  // A file system without that flag: test first (a small race that cannot be avoided there).
  if (Exists(to)) {
    errno = EEXIST;
    return -1;
  }
  return rename(from.constData(), to.constData());
}

// The first entry whose removal failed, and the system's error.
struct TRemoval {
  QByteArray Entry;
  int Error = 0;
};

// Deletes everything inside the open folder fd (at path), which it closes; the number of
// files (and links) deleted. Entries are examined without following links, and
// sub-folders are opened with O_NOFOLLOW, so a link swapped in meanwhile is not entered
// either. The first entry that stays is noted in failure (an entry gone meanwhile is no
// failure). giveWrite: each sub-folder that its owner may not write gets the owner's
// rights first, so that entries of this process's own read-only folders go too.
int EmptyFolder(int fd, const QByteArray& path, TRemoval& failure, bool giveWrite = false) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    if (!failure.Error) failure = {path, errno};
    close(fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int dirFd = dirfd(dir);
  int count = 0;
  const auto note = [&failure, &path](const std::string& name, int error) {
    if (!failure.Error && error != ENOENT) failure = {path + '/' + QByteArray::fromStdString(name), error};
  };
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note(name, errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (giveWrite && (st.st_mode & S_IRWXU) != S_IRWXU) fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
      const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0)
        count += EmptyFolder(sub, path + '/' + QByteArray::fromStdString(name), failure, giveWrite);
      else
        note(name, errno);
      if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) note(name, errno);
    } else if (unlinkat(dirFd, name.c_str(), 0) == 0) {
      ++count;
    } else {
      note(name, errno);
    }
  }
  closedir(dir);
  return count;
}

// Deletes the folder as DeleteDirectory does; the number of files deleted. Where the
// folder stays, failure names the first entry that stayed and why. giveWrite: the folder
// and each folder in it that the owner may not write get the owner's rights first (a
// copy of a read-only tree takes the source's modes; its own account removes it whole).
int RemoveFolder(const QByteArray& path, TRemoval& failure, bool giveWrite = false) {
  struct stat st;
  if (path.isEmpty() || lstat(path.constData(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) {
    if (unlink(path.constData()) != 0 && !failure.Error) failure = {path, errno};
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) return 0;
  if (giveWrite && (st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.constData(), (st.st_mode & 07777) | S_IRWXU);
  int count = 0;
  const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0)
    count = EmptyFolder(fd, path, failure, giveWrite);
  else if (!failure.Error)
    failure = {path, errno};
  if (rmdir(path.constData()) != 0 && errno != ENOENT && !failure.Error) failure = {path, errno};
  return count;
}

// The words for a removal's failure: "'<entry>' could not be removed: <reason>".
QString RemovalText(const TRemoval& failure) {
  return QStringLiteral("'%1' could not be removed: %2").arg(QFile::decodeName(failure.Entry), FileErrorText(failure.Error));
}

// What a tree copy met: the failure that ended it and the entry it failed at, and
// whether names vanished from the source between its listing and their copy (another
// program renamed or removed them).
struct TCopyState {
  std::error_code Error;
  fs::path Entry;    // the entry of the first failure
  std::string Kind;  // the kind of an entry that no copy takes ("a named pipe")
  bool Vanished = false;
  fs::path VanishedEntry;
};

// Whether the path no longer exists at all.
bool IsGone(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A failure with the source path: a source that is gone by now only vanished, which the
// copy goes on past; anything else ends it.
void Note(TCopyState& state, const fs::path& source, std::error_code ec) {
  if (IsGone(source)) {
    if (!state.Vanished) state.VanishedEntry = source;
    state.Vanished = true;
  } else if (!state.Error) {
    state.Error = ec;
    state.Entry = source;
  }
}

// The words for an entry that is neither a file, a folder nor a symbolic link.
const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    default:
      return "neither a file, a folder nor a symbolic link";
  }
}

// Whether the entry is a backup folder's lock file (".backup/.lock", or ".lock-new" that
// waits to replace it): it belongs to the folder it locks, names its last holder and may
// be closed to every other account, so no copy takes it; a copy's saves make their own.
bool IsLockFile(const fs::path& entry) {
  const fs::path name = entry.filename();
  return (name == ".lock" || name == ".lock-new") && entry.parent_path().filename() == ".backup";
}

// The file that marks the hidden folder of a copy (IsFolderCopyName) as whole and holding
// what its fill saved, written and synced where such a copy could not take a name: a
// marked folder is a project of its own, never a stopped copy's leftover, and the mark
// is no part of what a copy of it copies.
constexpr const char* WholeCopyMark = ".vela-copy-whole";

bool IsWholeCopyMark(const fs::path& entry) {
  return entry.filename() == WholeCopyMark && IsFolderCopyName(QFile::decodeName(entry.parent_path().filename().c_str()));
}

// Whether the hidden folder of a copy holds the mark of a whole copy.
bool IsMarkedWhole(const QString& hidden) {
  struct stat st;
  return lstat(Native(JoinPath(hidden, QLatin1String(WholeCopyMark))).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Marks the whole hidden copy copy (to target) as such, durably; false where it could not.
bool MarkWhole(const QByteArray& copy, const QString& target) {
  const QByteArray mark = copy + '/' + WholeCopyMark;
  const int fd = open(mark.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const QByteArray text = "A whole Save as copy to '" + target.toUtf8() + "' that could not take that name.\n";
  bool ok = write(fd, text.constData(), static_cast<std::size_t>(text.size())) == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) {
    const int folder = open(copy.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = folder >= 0 && fsync(folder) == 0;
    if (folder >= 0) close(folder);
  }
  if (!ok) unlink(mark.constData());
  return ok;
}

// Copies the content of the folder source into target (created when missing). Links are
// copied as links, files replace files of the same name. A name that vanished is left
// out and noted; the first other failure ends the copy. Pipes, sockets and devices are
// never opened (a pipe would wait for a writer): they end the copy. The lock files of
// backup folders and the mark of a whole hidden copy are left out (IsLockFile,
// IsWholeCopyMark).
void CopyTree(const fs::path& source, const fs::path& target, TCopyState& state) {
  std::error_code ec;
  if (!fs::is_directory(target, ec)) {
    ec.clear();
    fs::create_directory(target, source, ec);
    if (ec) return Note(state, source, ec);
  }
  // A folder that its owner may not write (a read-only project's) takes its mode once it
  // is filled: with that mode at once, nothing could be copied into it.
  struct TModeLater {
    const fs::path& Folder;
    mode_t Mode = 0;
    bool Changed = false;
    ~TModeLater() {
      if (Changed) ::chmod(Folder.c_str(), Mode);
    }
  } later{target};
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    later.Mode = st.st_mode & 07777;
    later.Changed = ::chmod(target.c_str(), later.Mode | S_IRWXU) == 0;
  }
  fs::directory_iterator it(source, ec);
  if (ec) return Note(state, source, ec);
  for (const fs::directory_iterator end; !state.Error && it != end; it.increment(ec)) {
    const fs::path from = it->path();
    if (IsLockFile(from) || IsWholeCopyMark(from)) continue;
    const fs::path to = target / from.filename();
    std::error_code step;
    // Asked again rather than taken from the listing: the name may stand for another
    // kind of entry by now.
    const auto status = fs::symlink_status(from, step);
    if (!fs::exists(status)) {
      Note(state, from, step ? step : std::make_error_code(std::errc::no_such_file_or_directory));
      continue;
    }
    if (const int error = SaveFault(TSaveStep::Copy)) {
      Note(state, from, std::error_code(error, std::generic_category()));
      continue;
    }
    if (fs::is_other(status)) {
      state.Kind = KindOf(status.type());
      Note(state, from, std::make_error_code(std::errc::operation_not_supported));
      continue;
    }
    // A link standing in the target is replaced, never written through: it could lead
    // anywhere.
    if (fs::is_symlink(fs::symlink_status(to, step))) fs::remove(to, step);
    step.clear();
    if (fs::is_directory(status)) {
      CopyTree(from, to, state);
      continue;
    }
    if (fs::is_symlink(status)) {
      // A link replaces a file of its name (a folder stays and the copy fails).
      const auto existing = fs::symlink_status(to, step);
      step.clear();
      if (fs::exists(existing) && !fs::is_directory(existing)) fs::remove(to, step);
      if (!step) fs::copy_symlink(from, to, step);
    } else {
      fs::copy(from, to, fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, step);
    }
    if (step) Note(state, from, step);
  }
  if (ec) Note(state, source, ec);
}

// Whether target holds every entry that is below source now: the same kind, files of the
// same size, links to the same place. missing receives the first entry it lacks.
bool HoldsAll(const fs::path& source, const fs::path& target, fs::path& missing) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) {
    missing = source;
    return IsGone(source);
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path from = it->path();
    if (IsLockFile(from) || IsWholeCopyMark(from)) continue;
    const fs::path to = target / from.filename();
    missing = from;
    struct stat a, b;
    if (lstat(from.c_str(), &a) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (lstat(to.c_str(), &b) != 0 || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return false;
    if (S_ISDIR(a.st_mode)) {
      if (!HoldsAll(from, to, missing)) return false;
    } else if (S_ISREG(a.st_mode)) {
      if (a.st_size != b.st_size) return false;
    } else if (S_ISLNK(a.st_mode)) {
      std::error_code e1, e2;
      if (fs::read_symlink(from, e1) != fs::read_symlink(to, e2) || e2) return false;
    }
  }
  missing = source;
  return !ec;
}

QString FromFsPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

// A whole copy of the folder tree source into target: the backups that the backup thread
// still moves are waited for first, and a pass that met a vanished name or left out an
// entry that the source holds afterwards is repeated (the listing of a folder whose names
// change may skip names without an error). False on a failure and when no pass came out
// complete; failure (where given) then says which entry and why.
bool CopyWhole(const fs::path& source, const fs::path& target, TCopyFailure* failure = nullptr) {
  WaitForBackups();
  constexpr int Passes = 5;
  fs::path missing;
  for (int pass = 0; pass < Passes; ++pass) {
    TCopyState state;
    CopyTree(source, target, state);
    if (state.Error) {
      if (failure) {
        failure->Entry = FromFsPath(state.Entry);
        failure->Error = state.Error.value();
        failure->Reason = state.Error.category() == std::generic_category() ||
                                  state.Error.category() == std::system_category()
                              ? FileErrorText(state.Error.value())
                              : QString::fromStdString(state.Error.message());
        if (!state.Kind.empty()) failure->Reason += QStringLiteral(" (%1)").arg(QString::fromStdString(state.Kind));
      }
      return false;
    }
    if (!state.Vanished && HoldsAll(source, target, missing)) return true;
    if (state.Vanished) missing = state.VanishedEntry;
  }
  if (failure) {
    failure->Entry = FromFsPath(missing);
    failure->Error = 0;
    failure->Reason = QStringLiteral("its names kept changing while it was copied (another program renamed or removed them)");
  }
  return false;
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // the empty element behind a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// The checks before a folder copy: source is a folder, target does not lie inside it
// (the copy would copy itself without end), and target may be written.
bool CanCopyFolder(const QString& source, const QString& target, TCopyFailure& failure) {
  const fs::path from = FsPath(source);
  std::error_code ec;
  if (!fs::is_directory(from, ec)) {
    failure.Entry = source;
    failure.Error = ec ? ec.value() : ENOTDIR;
    failure.Reason = FileErrorText(failure.Error);
    return false;
  }
  if (IsInside(FsPath(target), from)) {
    failure.Error = EINVAL;
    failure.Reason = QStringLiteral("the target lies inside the folder copied");
    return false;
  }
  if (const QString refusal = ConfinementError(target); !refusal.isEmpty()) {
    failure.Error = ErrorOutsideFolder;
    failure.Reason = refusal;
    return false;
  }
  return true;
}

// The hex digits of the random part of a hidden copy's name.
constexpr int CopyNameDigits = 12;

// The folder name, cut so that "." + name + suffix stays within the system's limit of a name.
QString CutToFit(const QString& name, const QString& suffix) {
  QString base = name;
  while (!base.isEmpty() && Native(QLatin1Char('.') + base + suffix).size() > NAME_MAX) base.chop(1);
  return base;
}

// A new hidden name for a copy to the folder name: ".<name>.vela-copy-<pid>-<hex>", the
// name cut so that the whole stays within the system's limit of a name.
QString CopyNameOf(const QString& name) {
  unsigned char bytes[CopyNameDigits / 2] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No random bytes (a very old kernel): the clock's nanoseconds differ enough between
    // two tries of one process.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
  }
  const QString suffix = QStringLiteral(".vela-copy-%1-%2")
                             .arg(getpid())
                             .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex()));
  return QLatin1Char('.') + CutToFit(name, suffix) + suffix;
}

// The hidden copies that copies of this process are making now.
std::mutex RunningCopiesMutex;
std::set<std::string> RunningCopies;

// Holds a hidden copy's name among the running copies while it lives.
class TRunningCopy {
public:
  explicit TRunningCopy(std::string name) : FName(std::move(name)) {
    const std::lock_guard<std::mutex> lock(RunningCopiesMutex);
    RunningCopies.insert(FName);
  }
  ~TRunningCopy() {
    if (FKept) return;
    const std::lock_guard<std::mutex> lock(RunningCopiesMutex);
    RunningCopies.erase(FName);
  }
  TRunningCopy(const TRunningCopy&) = delete;
  TRunningCopy& operator=(const TRunningCopy&) = delete;
  // The copy stays among the running ones until the process ends.
  void Keep() { FKept = true; }

private:
  std::string FName;
  bool FKept = false;
};

// The process named in a hidden copy's name (IsFolderCopyName), and the folder name the
// copy was made for, as the name holds it (cut where it was cut to fit).
pid_t CopyOwner(const QString& found) {
  const auto marker = found.lastIndexOf(QLatin1String(".vela-copy-"));
  return static_cast<pid_t>(found.mid(marker + 11).section(QLatin1Char('-'), 0, 0).toLongLong());
}
QString CopyTargetName(const QString& found) { return found.mid(1, found.lastIndexOf(QLatin1String(".vela-copy-")) - 1); }

// Whether a copy still makes the hidden folder at path (as the copy named it): its
// process runs (or may: one of another account), or it is this process and one of its
// copies makes it now.
bool IsCopyMadeNow(const QString& path, pid_t owner) {
  if (owner <= 0) return false;
  if (owner == getpid()) {
    const std::lock_guard<std::mutex> lock(RunningCopiesMutex);
    return RunningCopies.count(path.toStdString()) != 0;
  }
  return kill(owner, 0) == 0 || errno == EPERM;
}

// Removes the hidden copies to the folder name in parent that no copy makes any more:
// folders (never links) with the name of such a copy whose process has ended, or of
// this process where none of its copies is making it. Nothing else is touched. Those
// that stay are added to kept, with the first entry that could not be removed.
void RemoveLeftFolderCopies(const QString& parent, const QString& name, std::vector<TCopyFailure::TKept>& kept) {
  const QByteArray folder = Native(parent);
  DIR* dir = opendir(folder.constData());
  if (!dir) return;
  const int dirFd = dirfd(dir);
  std::vector<std::string> left;
  while (const dirent* entry = readdir(dir)) {
    const QString found = QFile::decodeName(entry->d_name);
    if (!IsFolderCopyName(found)) continue;
    const auto marker = found.lastIndexOf(QLatin1String(".vela-copy-"));
    // A copy to this name (cut to fit as it was).
    if (CopyTargetName(found) != CutToFit(name, found.mid(marker))) continue;
    if (IsCopyMadeNow(JoinPath(parent, found), CopyOwner(found)) || IsMarkedWhole(JoinPath(parent, found))) continue;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) left.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& entry : left) {
    const QString path = JoinPath(parent, QFile::decodeName(QByteArray::fromStdString(entry)));
    TRemoval failure;
    RemoveFolder(Native(path), failure, true);
    if (Exists(Native(path))) {
      if (!failure.Error) failure = {Native(path), EEXIST};  // made again meanwhile
      kept.push_back({path, RemovalText(failure)});
    }
  }
}

// Makes the entries of the folder durable (a rename into it, above all).
void SyncFolderOf(const QString& folder) {
  const int fd = open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool MatchesFileMask(const QString& name, const QString& mask) {
  // Matching with backtracking to the last "*": every earlier "*" matches as little as
  // possible, which never loses a match.
  qsizetype n = 0, m = 0, starM = -1, starN = 0;
  for (;;) {
    if (n == name.size()) {
      qsizetype rest = m;
      while (rest < mask.size() && (mask[rest] == QLatin1Char('*') || mask[rest] == QLatin1Char('.'))) ++rest;
      if (rest == mask.size()) return true;
    } else if (m < mask.size() && mask[m] == QLatin1Char('*')) {
      starM = ++m;
      starN = n;
      continue;
    } else if (m < mask.size() && (mask[m] == QLatin1Char('?') || SameLetter(mask[m], name[n]))) {
      ++m;
      ++n;
      continue;
    }
    if (starM < 0 || starN >= name.size()) return false;
    m = starM;
    n = ++starN;
  }
}

std::vector<TFolderEntry> FindFiles(const QString& mask, unsigned attributes) {
  QString folder, pattern;
  SplitMask(mask, folder, pattern);
  std::vector<TFolderEntry> entries;
  DIR* dir = opendir(Native(folder).constData());
  if (!dir) return entries;
  const int dirFd = dirfd(dir);
  constexpr unsigned excludable = faHidden | faSysFile | faVolumeID | faDirectory;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    const QString name = QFile::decodeName(entry->d_name);
    if (!MatchesFileMask(name, pattern)) continue;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    unsigned found = 0;
    if (S_ISLNK(st.st_mode)) {
      found |= faSymLink;
      struct stat target;
      if (fstatat(dirFd, entry->d_name, &target, 0) == 0)
        st = target;
      else
        st.st_mode = S_IFREG | (st.st_mode & 07777);  // dangling: a file
    }
    found |= AttributesOf(st);
    if (raw.front() == '.') found |= faHidden;
    if ((found & ~attributes & excludable) != 0) continue;
    entries.push_back({name, found});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return NameLess(a.Name, b.Name); });
  return entries;
}

std::string ReadTextFile(const QString& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  const int fd = open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  std::string text;
  // The size is that of the file when it is opened; devices and pipes give nothing.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
  }
  close(fd);
  return CRLFToLF(text);
}

std::string ReadRegularFile(const QString& path, std::size_t limit) {
  const int fd = open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  std::string bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.reserve(std::min(limit, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0))));
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
      const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return bytes;
}

bool CopyFileTo(const QString& source, const QString& target, bool failIfExists) {
  const int in = open(Native(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a pipe never blocks
  if (in < 0) return false;
  struct stat st;
  bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode) && !(failIfExists && Exists(Native(target)));
  if (ok) ok = CopyOpenFile(in, st, target);
  close(in);
  return ok;
}

bool MoveFileTo(const QString& source, const QString& target, bool failIfExists) {
  const QByteArray from = NativeNoTrailingSlash(source);
  const QByteArray to = NativeNoTrailingSlash(target);
  struct stat st;
  if (lstat(from.constData(), &st) != 0) return false;
  // A folder leaves only once the backups that the backup thread moves inside it are in place.
  if (S_ISDIR(st.st_mode)) WaitForBackups();
  const int moved = failIfExists ? RenameNoReplace(from, to) : rename(from.constData(), to.constData());
  if (moved == 0) return true;
  if (errno != EXDEV) return false;

  // Another file system: copy, then delete the source.
  if (S_ISDIR(st.st_mode)) {
    if (Exists(to)) return false;
    bool whole = false;
    try {
      whole = CopyWhole(FsPath(source), FsPath(target));
    } catch (...) {
    }
    // The source goes only when its copy is whole.
    if (!whole) {
      DeleteDirectory(target);
      return false;
    }
    DeleteDirectory(source);
    return !Exists(from);
  }
  if (S_ISLNK(st.st_mode)) {
    if (Exists(to) && (failIfExists || unlink(to.constData()) != 0)) return false;
    std::error_code ec;
    fs::copy_symlink(FsPath(source), FsPath(target), ec);
    return !ec && unlink(from.constData()) == 0;
  }
  return CopyFileTo(source, target, failIfExists) && unlink(from.constData()) == 0;
}

bool RenameFileTo(const QString& oldPath, const QString& newPath) {
  return RenameNoReplace(NativeNoTrailingSlash(oldPath), NativeNoTrailingSlash(newPath)) == 0;
}

bool DeleteFileAt(const QString& path) {
  const QByteArray native = Native(path);
  struct stat st;
  if (lstat(native.constData(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;  // read-only
  return unlink(native.constData()) == 0;
}

int DeleteFiles(const QString& mask, unsigned attributes) {
  QString folder, pattern;
  SplitMask(mask, folder, pattern);
  int count = 0;
  for (const TFolderEntry& entry : FindFiles(mask, attributes)) {
    if (!entry.IsDirectory() && DeleteFileAt(JoinPath(folder, entry.Name))) ++count;
  }
  return count;
}

int DeleteDirectory(const QString& folder) {
  TRemoval failure;
  return RemoveFolder(NativeNoTrailingSlash(folder), failure);
}

bool CreateDirectoryChecked(const QString& folder) {
  if (!ConfinementError(folder).isEmpty()) return false;
  const QByteArray path = Native(folder);
  if (mkdir(path.constData(), 0777) == 0) return true;
  std::error_code ec;
  fs::create_directories(FsPath(folder), ec);
  return !ec && fs::is_directory(FsPath(folder), ec);
}

bool CopyDirectory(const QString& source, const QString& target) {
  TCopyFailure failure;
  return CopyDirectory(source, target, failure);
}

bool CopyDirectory(const QString& source, const QString& target, TCopyFailure& failure) {
  failure = {};
  try {
    const fs::path from = FsPath(source);
    const fs::path to = FsPath(target);
    if (!CanCopyFolder(source, target, failure)) return false;
    return CopyWhole(from, to, &failure);
  } catch (const std::exception& e) {
    failure.Reason = QString::fromLocal8Bit(e.what());
    return false;
  }
}

bool IsFolderCopyName(const QString& name) {
  // "." name ".vela-copy-" pid "-" hex digits
  static const QRegularExpression pattern(QStringLiteral("^\\..*\\.vela-copy-([1-9][0-9]{0,9})-[0-9a-f]{%1}$").arg(CopyNameDigits));
  return pattern.match(name).hasMatch();
}

namespace {

// The first folder on the clean absolute path whose name is that of a hidden copy that
// is not marked whole.
QString CopyFolderOn(const QString& path) {
  qsizetype from = 1;  // after the leading "/"
  while (from < path.size()) {
    qsizetype slash = path.indexOf(QLatin1Char('/'), from);
    if (slash < 0) slash = path.size();
    // A whole copy that could not take its name (marked) is a project of its own.
    if (IsFolderCopyName(path.mid(from, slash - from)) && !IsMarkedWhole(path.left(slash))) return path.left(slash);
    from = slash + 1;
  }
  return {};
}

// The path with its symbolic links resolved as far as it exists (the rest as written).
QString ResolvedPath(const QString& clean) {
  QString existing = clean, rest;
  while (existing.size() > 1 && !QFileInfo::exists(existing)) {
    const auto slash = existing.lastIndexOf(QLatin1Char('/'));
    rest = existing.mid(slash) + rest;
    existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
  }
  const QString real = QFileInfo(existing).canonicalFilePath();
  return real.isEmpty() ? QString() : QDir::cleanPath(real + rest);
}

}  // namespace

QString FolderCopyOnPath(const QString& path) {
  if (path.isEmpty()) return {};
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (QString found = CopyFolderOn(clean); !found.isEmpty()) return found;
  return CopyFolderOn(ResolvedPath(clean));
}

QString FolderCopyWords(const QString& path) {
  const QString hidden = FolderCopyOnPath(path);
  if (hidden.isEmpty()) return {};
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const auto slash = hidden.lastIndexOf(QLatin1Char('/'));
  const QString name = hidden.mid(slash + 1);
  const QString target = JoinPath(slash <= 0 ? QStringLiteral("/") : hidden.left(slash), CopyTargetName(name));
  QString where;
  if (clean == hidden)
    where = QStringLiteral("it is ");
  else if (clean.startsWith(hidden + QLatin1Char('/')))
    where = QStringLiteral("it lies in '%1', ").arg(hidden);
  else
    where = QStringLiteral("it leads %1 '%2', ").arg(ResolvedPath(clean) == hidden ? QStringLiteral("to") : QStringLiteral("into"), hidden);
  struct stat st;
  if (lstat(Native(hidden).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return where + QStringLiteral("named as the hidden folder of a Save as copy to '%1', which is never opened as a project").arg(target);
  const pid_t owner = CopyOwner(name);
  if (IsCopyMadeNow(hidden, owner))
    return where + QStringLiteral("the hidden folder in which a Save as copy to '%1' is being made now by process %2, which "
                                  "may hold only a part of a project")
                       .arg(target)
                       .arg(owner);
  return where + QStringLiteral("the leftover of a Save as copy to '%1' that was stopped before it was whole, which may "
                                "hold only a part of a project; the next Save as to '%1' removes it")
                     .arg(target);
}

bool IsInsideFolder(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty()) return false;
  try {
    return IsInside(FsPath(QFileInfo(path).absoluteFilePath()), FsPath(QFileInfo(folder).absoluteFilePath()));
  } catch (...) {
    return false;
  }
}

bool CopyFolderWhole(const QString& source, const QString& target, TCopyFailure& failure, const TFolderCopyFill& fill,
                     const TFolderCopyOtherName& otherName) {
  failure = {};
  // What the fill threw, handed on once the copy is removed.
  std::exception_ptr thrown;
  bool result = false;
  try {
    if (!CanCopyFolder(source, target, failure)) return false;
    const QString full = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    const auto slash = full.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : full.left(slash);
    const QString name = full.mid(slash + 1);
    const QByteArray to = Native(full);
    RemoveLeftFolderCopies(parent, name, failure.Kept);
    const auto fail = [&failure](int error) {
      failure.Error = error;
      failure.Reason = FileErrorText(error);
      return false;
    };
    if (Exists(to)) return fail(EEXIST);
    // The hidden folder, made here so that a failure removes only a folder of its own.
    QString hidden;
    std::optional<TRunningCopy> running;
    for (int attempt = 0; hidden.isEmpty(); ++attempt) {
      const QString candidate = JoinPath(parent, CopyNameOf(name));
      running.emplace(candidate.toStdString());
      if (mkdir(Native(candidate).constData(), 0700) == 0) {
        hidden = candidate;
      } else if (errno != EEXIST || attempt >= 10) {
        return fail(errno);
      }
    }
    const QByteArray copy = Native(hidden);
    failure.Started = true;
    bool whole = false;
    try {
      whole = CopyWhole(FsPath(source), FsPath(hidden), &failure);
    } catch (const std::exception& e) {
      failure.Reason = QString::fromLocal8Bit(e.what());
    }
    TCopyFill filled = TCopyFill::Go;
    if (whole) {
      // The folder gets the source's permissions once it is filled.
      struct stat st;
      if (stat(Native(source).constData(), &st) == 0) chmod(copy.constData(), st.st_mode & 07777);
      if (fill) {
        try {
          filled = fill(hidden);
        } catch (...) {
          thrown = std::current_exception();
          filled = TCopyFill::Stop;
        }
        failure.Filled = filled != TCopyFill::Stop;
        whole = failure.Filled;
      }
    }
    if (whole) {
      // Every entry (the fill's too, and the backups it moves) reaches the disk before
      // the copy takes its name.
      WaitForBackups();
      const int fd = open(copy.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int error = fd < 0 ? errno : SaveFault(TSaveStep::Sync);
      if (!error && syncfs(fd) != 0) error = errno;
      if (fd >= 0) close(fd);
      if (!error && RenameNoReplace(copy, to) != 0) error = errno;
      if (error == EEXIST && filled == TCopyFill::Keep && otherName) {
        // Another program took the name during the fill. Hidden, the durable copy would
        // pass for a stopped one once this process ends: it takes a name of its own.
        for (int attempt = 0; attempt < 100 && failure.Placed.isEmpty(); ++attempt) {
          const QString other = otherName(parent, name);
          if (other.isEmpty() || other.contains(QLatin1Char('/')) || IsFolderCopyName(other)) break;
          const QString path = JoinPath(parent, other);
          if (RenameNoReplace(copy, Native(path)) == 0)
            failure.Placed = path;
          else if (errno != EEXIST)
            break;
        }
        if (!failure.Placed.isEmpty()) {
          SyncFolderOf(parent);
          return fail(EEXIST);
        }
      }
      if (error) {
        fail(error);
        whole = false;
        if (filled == TCopyFill::Keep) {
          // What the fill put there lives nowhere else: the copy stays, and no copy of
          // this process removes it while the process runs.
          running->Keep();
          failure.Left = hidden;
          failure.Marked = MarkWhole(copy, full);
          return false;
        }
      }
    }
    if (!whole) {
      TRemoval removal;
      if (const int error = SaveFault(TSaveStep::Remove); error == 0)
        RemoveFolder(copy, removal, true);
      else
        removal = {copy, error};
      if (Exists(copy)) {
        failure.Left = hidden;
        failure.LeftReason = RemovalText(removal.Error ? removal : TRemoval{copy, EEXIST});
      }
    } else {
      SyncFolderOf(parent);
      result = true;
    }
  } catch (const std::exception& e) {
    failure.Reason = QString::fromLocal8Bit(e.what());
  }
  if (thrown) std::rethrow_exception(thrown);
  return result;
}

bool ChangeDirectory(const QString& folder) { return chdir(Native(folder).constData()) == 0; }

bool IsDirectoryWritable(const QString& folder) {
  struct stat st;
  if (stat(Native(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const QByteArray probe = Native(JoinPath(folder, QStringLiteral("$$$.$$$")));
  // A named pipe of the probe's name fails at once instead of waiting for a reader.
  const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool closed = close(fd) == 0;
  return unlink(probe.constData()) == 0 && closed;
}
