// The lock of a ".backup" folder (TBackupLock): how its file is made, opened, taken,
// checked and let go, who holds it, and the save's wait for it.
//
// The lock is an open-file-description write lock (fcntl F_OFD_SETLK) on byte 0 of the
// folder's file ".lock"; no flock is taken (any account that can read a file can flock
// it). A holder also takes a record lock of its process on byte 1, which tells waiters
// its process id, and writes "<pid> <host>" into the file while it holds the lock, with
// a second line "waits for its user" while a question of its save is open.

#include "Core/FolderLock.h"

#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Utils.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* SourceName = "Core\\FolderLock";
// How long a save waits for another process's save of the same folder to end.
constexpr auto LockWait = std::chrono::seconds(60);

// The lock file inside a ".backup" folder: hidden, and of none of the forms of a backup
// (".~NNN"), a pending copy (".<name>.~new") or a temporary of the replacing writer, so
// that nothing takes it for a file's backup and nothing that sweeps removes it.
//
// The lock is the open-file-description write lock of fcntl on its first byte: local file
// systems and NFS honour it, and only a description open for writing can take it. flock is
// not used: any account that can read a file can flock it. The file is made at the first
// save (or where the recovery has work; a plain opening makes none) with the mode its
// folder's mode gives (FittedMode): read and write for the classes of accounts that may
// write the folder, nothing for the others, whatever the umask; so an account that may only
// read the project cannot open it at all, neither to hold the lock nor to hold a read lock,
// which would keep every writer out. A read lock found on it all the same (a file made
// otherwise, or opened before its mode was set) is no vela's: under a read lock of this
// process, so that no save holds it meanwhile, it is replaced by a new file that this
// process has locked before the new file takes the name (Renew: one save at a time does
// that, so that two saves that found it so never end as two holders of two files); so is
// a file that an account that may write the folder cannot open. Every holder checks, once
// it has the lock, that its file is still the one of that name.
//
// A holder also takes a record lock of its process on the second byte, which F_GETLK
// reports with the holder's process id (the open-file-description lock reports none), and
// writes "<pid> <host>" into the file while it holds the lock (empty again afterwards); a
// waiter names the holder only where both agree on this host (the text alone may be that
// of an earlier holder). While a question of the holder's save waits for its user
// (TSaveAsksUser), a second line "waits for its user" follows, so that a waiter can tell
// its own user why the wait lasts. The first line stays as it is meanwhile: a reader
// finds it whole whenever it reads, and a reader that knows only the first line reads
// it as before.
//
// Nothing is written into or through a lock file that is no regular file of one name (a
// symbolic link is not followed, a second name of another file is not written through),
// and such a name is not removed either: the save stops and says so.
constexpr const char* LockFileName = ".lock";
constexpr off_t LockByte = 0;
constexpr off_t HolderByte = 1;
// What a holder's words may be at most (the host's name is up to 255 bytes); longer ones
// name no holder.
constexpr std::size_t MostHolderText = 320;
// The second line of a holder whose save waits for its user to answer a question.
constexpr std::string_view AsksUserLine = "waits for its user\n";
// How many questions of this process's saves wait for their user now (TSaveAsksUser).
std::atomic<int> AskingUser{0};
// How long a save waits for another's; 0: LockWait (a test shortens it).
std::atomic<long long> LockWaitSet{0};

std::chrono::milliseconds SaveLockWait() {
  const long long set = LockWaitSet.load();
  return set > 0 ? std::chrono::milliseconds(set) : std::chrono::milliseconds(LockWait);
}

// How a try of the lock went. ReadLocked: held by read locks only (no vela's), this
// process holds one of them now.
enum class TLockTry { Taken, Busy, ReadLocked, Unavailable };

// Why a lock could not be had where the file system gives locks.
enum class TLockProblem { None, FolderNotWritable, NotPlain, Closed, Other };

// The system's lock call, with the test's fault hook asked first; 0, or -1 with errno set.
template <class TCall>
int LockCall(TSaveStep step, TCall call) {
  if (const int error = SaveFault(step)) {
    errno = error;
    return -1;
  }
  int result;
  do result = call();
  while (result != 0 && errno == EINTR);
  return result;
}

// A lock range of the one byte at, of the type given.
struct flock ByteRange(short type, off_t at) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = 1;
  return range;
}

int RecordLock(int fd, short type) {
  struct flock range = ByteRange(type, LockByte);
  return LockCall(TSaveStep::RecordLock, [&] { return ::fcntl(fd, F_OFD_SETLK, &range); });
}

// The holder's mark: a record lock of the process (type F_WRLCK or F_UNLCK).
void HolderMark(int fd, short type) {
  struct flock range = ByteRange(type, HolderByte);
  (void)::fcntl(fd, F_SETLK, &range);
}

// Tries the lock on a description open for writing (a read-only one gets only the read
// lock that tells read locks from a save's write lock).
TLockTry TryLock(int fd, bool writable, int& error) {
  error = 0;
  if (writable) {
    if (RecordLock(fd, F_WRLCK) == 0) return TLockTry::Taken;
    if (errno != EAGAIN && errno != EACCES) {
      error = errno;
      return TLockTry::Unavailable;
    }
  }
  // A save of another vela holds a write lock; read locks are no vela's.
  if (RecordLock(fd, F_RDLCK) == 0) return TLockTry::ReadLocked;
  if (errno == EAGAIN || errno == EACCES) return TLockTry::Busy;
  error = errno;
  return TLockTry::Unavailable;
}

// The mode of the lock file of a ".backup" folder with this status: read and write for
// the lock file's owner (who may write the folder: it made or holds the file) and for
// each other class that may write the folder; nothing for a class that may only read it.
mode_t FittedMode(const struct stat& folder) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if (folder.st_mode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
  if (folder.st_mode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
  return mode;
}

bool Fits(const struct stat& file, const struct stat& folder) {
  return (file.st_mode & 07777) == FittedMode(folder) && file.st_gid == folder.st_gid;
}

// Gives an open lock file the mode and group of its folder as far as this process may.
void Fit(int fd, const struct stat& folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || Fits(st, folder)) return;
  if (st.st_gid != folder.st_gid) (void)!::fchown(fd, uid_t(-1), folder.st_gid);
  (void)!::fchmod(fd, FittedMode(folder));
}

// Makes a lock file in an open ".backup" folder under name, whole with its mode before it
// has the name (an account that meets it half made would take it for one that keeps it
// out): a nameless file linked into place, or a temporary of the replacing writer's form
// renamed. With locked, the file is also write-locked before it has the name, and its
// open description is handed to the caller (fd); the name must be free then. 0, or an
// error number (EEXIST: the name is taken; without locked, that counts as made).
int MakeLockFile(int folder, const struct stat& folderStatus, const char* name = LockFileName, bool locked = false,
                 int* out = nullptr) {
  const auto finish = [&](int fd, int result) {
    if (result == 0 && locked && out) {
      *out = fd;
      return 0;
    }
    ::close(fd);
    return result == EEXIST && !locked ? 0 : result;
  };
  const auto lock = [&](int fd) { return !locked || RecordLock(fd, F_WRLCK) == 0; };
  int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    Fit(fd, folderStatus);
    if (!lock(fd)) return finish(fd, errno);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int result = ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    if (result != ENOENT) return finish(fd, result);  // ENOENT: no /proc, the named way below
    ::close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return errno;
  }
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      std::string(".") + LockFileName + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  fd = ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  Fit(fd, folderStatus);
  if (!lock(fd)) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return finish(fd, error);
  }
  const int result = ::linkat(folder, temporary.c_str(), folder, name, 0) == 0 ? 0 : errno;
  ::unlinkat(folder, temporary.c_str(), 0);
  return finish(fd, result);
}

// Whether fd is (still) the lock file of the open folder, a regular file of one name;
// open: the status of fd.
bool IsLockFile(int folder, int fd, struct stat& open) {
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::fstatat(folder, LockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino && S_ISREG(open.st_mode) && open.st_nlink == 1;
}

// The name under which a new lock file waits to replace ".lock". Whoever holds the write
// lock of the file of this name (made and locked before it has the name, or a leftover of
// a save that was killed, locked afterwards) is the one save that may replace ".lock",
// and only while ".lock" is still the file it found held by readers only: nothing else
// gives ".lock" to another file (a missing one is only made where no file has the name),
// so that file cannot change between that look and the rename, and no save that holds
// the lock ever loses its name. Hidden, and of none of the forms of a backup, a pending
// copy or a writer's temporary, as ".lock" itself.
constexpr const char* RenewalName = ".lock-new";

// How a renewal of the lock file went: Renewed (the new file has the name ".lock" and the
// caller holds its lock), Again (the lock file changed meanwhile, or a leftover renewal
// went: look at it anew), Busy (another save renews it now), Failed (error set),
// NotPlain (the renewal's name is a symbolic link, a folder or no regular file: as with
// ".lock", nothing is written through it and it is not removed; error tells which).
enum class TRenewal { Renewed, Again, Busy, Failed, NotPlain };

// Whether fd is the file that name has in the open folder.
bool IsNamed(int folder, const char* name, int fd) {
  struct stat named {}, open {};
  return ::fstat(fd, &open) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Replaces the lock file of an open ".backup" folder that no save holds (old: this
// process's description of it, which holds a lock of it, so that no save takes it
// meanwhile) by a new one, locked by this process before it has the name; fresh receives
// the new file's description. The test's fault hook is asked first (LockRenew).
TRenewal Renew(int folder, const struct stat& folderStatus, int old, int& fresh, int& error) {
  if ((error = SaveFault(TSaveStep::LockRenew)) != 0) return TRenewal::Failed;
  int fd = -1;
  error = MakeLockFile(folder, folderStatus, RenewalName, true, &fd);
  if (error != 0 && error != EEXIST) return TRenewal::Failed;
  if (error == EEXIST) {
    // Another save renews it, or one that was killed left its new file: that one goes
    // once this process holds it and it still has the name (only its holder removes it).
    error = 0;
    fd = ::openat(folder, RenewalName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return TRenewal::Again;
    if (fd < 0) {
      error = errno;
      if (error == ELOOP) return TRenewal::NotPlain;
      if (error == EISDIR) {
        error = EINVAL;
        return TRenewal::NotPlain;
      }
      return TRenewal::Failed;
    }
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      error = EINVAL;
      return TRenewal::NotPlain;
    }
    if (RecordLock(fd, F_WRLCK) != 0) {
      const int why = errno;
      ::close(fd);
      if (why == EAGAIN || why == EACCES) return TRenewal::Busy;
      error = why;
      return TRenewal::Failed;
    }
    if (IsNamed(folder, RenewalName, fd)) ::unlinkat(folder, RenewalName, 0);
    ::close(fd);
    return TRenewal::Again;
  }
  // The renewal is this process's: ".lock" is replaced only while it is the file found.
  struct stat open {};
  if (!IsLockFile(folder, old, open)) {
    ::unlinkat(folder, RenewalName, 0);
    ::close(fd);
    return TRenewal::Again;
  }
  if (::renameat(folder, RenewalName, folder, LockFileName) != 0) {
    error = errno;
    ::unlinkat(folder, RenewalName, 0);
    ::close(fd);
    return TRenewal::Failed;
  }
  fresh = fd;
  return TRenewal::Renewed;
}

// Opens the lock file of an open ".backup" folder, made where it is missing: for reading
// and writing, or for reading only where its mode keeps this account out of writing (to
// take it away; writable tells). Never through a link, never anything but a regular file
// of one name. -1 with problem and error set where it cannot be opened.
int OpenLockFile(int folder, const struct stat& folderStatus, bool& writable, TLockProblem& problem, int& error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st {};
    if (::fstatat(folder, LockFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) break;
      if (const int made = MakeLockFile(folder, folderStatus)) {
        errno = made;
        break;
      }
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      problem = TLockProblem::NotPlain;
      error = S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? EMLINK : EINVAL;
      return -1;
    }
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    writable = true;
    int fd = ::openat(folder, LockFileName, O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      writable = false;
      fd = ::openat(folder, LockFileName, O_RDONLY | flags);
      if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        problem = TLockProblem::Closed;
        error = errno;
        return -1;
      }
    }
    if (fd < 0 && errno == ENOENT) continue;  // taken away meanwhile
    if (fd < 0) break;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) return fd;
    ::close(fd);  // changed between the look and the opening: looked at again
  }
  problem = TLockProblem::Other;
  error = errno ? errno : EAGAIN;
  return -1;
}

std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

// Writes this process as the holder into the lock file it holds, with the second line
// while a question of its save waits for its user.
void WriteHolder(int fd) {
  std::string text = std::to_string(::getpid()) + " " + HostName() + "\n";
  if (AskingUser.load() > 0) text += AsksUserLine;
  if (::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size())) (void)!::ftruncate(fd, off_t(text.size()));
}

}  // namespace

QString LockHolderText(std::string_view text, long holding, bool* asksUser) {
  if (asksUser) *asksUser = false;
  // "<pid> <host>\n", this process's host, and the process the lock names.
  std::size_t digits = 0;
  while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || text[0] == '0' || digits == text.size() || text[digits] != ' ') return {};
  const std::string_view pid = text.substr(0, digits);
  std::string_view host = text.substr(digits + 1);
  const auto end = host.find('\n');
  if (end == std::string_view::npos) return {};
  host = host.substr(0, end);
  if (holding <= 0 || pid != std::to_string(holding) || host != HostName()) return {};
  // The second line, of a holder named: whether its save waits for its user.
  if (asksUser) *asksUser = text.substr(digits + 1 + end + 1).substr(0, AsksUserLine.size()) == AsksUserLine;
  return QStringLiteral("process ") + QLatin1String(pid.data(), qsizetype(pid.size()));
}

void SetSaveLockWait(std::chrono::milliseconds wait) { LockWaitSet.store(wait.count() > 0 ? wait.count() : 0); }

TSaveAsksUser::TSaveAsksUser() {
  if (AskingUser.fetch_add(1) == 0) TBackupLock::WriteHolders();
}

TSaveAsksUser::~TSaveAsksUser() {
  if (AskingUser.fetch_sub(1) == 1) TBackupLock::WriteHolders();
}

namespace {

// Who holds the lock file open as fd now, in words; empty where that is not known.
// asksUser: whether that holder's save waits for its user.
QString ReadHolder(int fd, bool& asksUser) {
  asksUser = false;
  struct flock range = ByteRange(F_WRLCK, HolderByte);
  if (::fcntl(fd, F_GETLK, &range) != 0 || range.l_type != F_WRLCK || range.l_pid <= 0) return {};
  char text[MostHolderText];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  return n > 0 ? LockHolderText(std::string_view(text, std::size_t(n)), range.l_pid, &asksUser) : QString();
}

// The words for why the lock of a ".backup" folder could not be had; name: the file of
// the problem (NotPlain: ".lock" or the renewal's ".lock-new").
QString ProblemText(TLockProblem problem, int error, const char* name = LockFileName) {
  switch (problem) {
    case TLockProblem::FolderNotWritable:
      return QStringLiteral("this account may not write the folder (%1)").arg(FileErrorText(error));
    case TLockProblem::NotPlain:
      return QStringLiteral("its lock file \"%1\" is %2, which vela neither writes through nor removes; remove it "
                            "once no vela saves there")
          .arg(QLatin1String(name),
               error == ELOOP    ? QStringLiteral("a symbolic link")
               : error == EMLINK ? QStringLiteral("a second name of another file (a hard link)")
                                 : QStringLiteral("no regular file"));
    case TLockProblem::Closed:
      return QStringLiteral("its lock file \"%1\" belongs to another account that keeps this one out (%2); the next "
                            "save of that account gives it the mode of the folder, or remove it once no vela saves "
                            "there")
          .arg(QLatin1String(LockFileName), FileErrorText(error));
    default:
      return QStringLiteral("its lock file \"%1\" cannot be made or opened (%2)")
          .arg(QLatin1String(LockFileName), FileErrorText(error));
  }
}

}  // namespace

TBackupLock::~TBackupLock() {
  {
    const std::lock_guard<std::mutex> lock(Mutex());
    const auto it = Held().find(FKey);
    if (it != Held().end() && it->second.expired()) Held().erase(it);
  }
  if (FHandle >= 0) {
    if (FLocked) {
      // Empty again (the holder's mark goes first, the lock with the description).
      (void)!::ftruncate(FHandle, 0);
      HolderMark(FHandle, F_UNLCK);
    }
    ::close(FHandle);
  }
}

std::shared_ptr<TBackupLock> TBackupLock::Take(int folder, TMode mode, const QString& filesFolder, TResult* out) {
  TResult dummy;
  TResult& result = out ? *out : dummy;
  result = TResult();
  struct stat st {};
  if (folder < 0 || ::fstat(folder, &st) != 0) return nullptr;
  const TKey key{st.st_dev, st.st_ino};
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(1);
  int handle = -1;
  bool writable = false, told = false;
  // The service hears of the end of a wait it was told of, however it ends.
  struct TEnd {
    bool& Told;
    ~TEnd() {
      if (Told) Services::SaveWait().WaitEnded();
    }
  } end{told};
  const auto unusable = [&](TLockProblem problem, int error, const char* name = LockFileName) {
    if (handle >= 0) ::close(handle);
    result.Outcome = TOutcome::Unusable;
    result.Why = ProblemText(problem, error, name);
    return nullptr;
  };
  for (int renewed = 0;;) {
    {
      const std::lock_guard<std::mutex> lock(Mutex());
      const auto it = Held().find(key);
      if (std::shared_ptr<TBackupLock> held = it == Held().end() ? nullptr : it->second.lock()) {
        if (handle >= 0) ::close(handle);
        if (mode == TMode::Skip) return nullptr;
        result.Outcome = TOutcome::Taken;
        return held;
      }
    }
    // Only an account that may write the folder meets its lock; a reader neither makes
    // nor opens the file.
    if (handle < 0 && ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
      return unusable(errno == EROFS ? TLockProblem::Other : TLockProblem::FolderNotWritable, errno);
    // A description of its own: the lock belongs to it, not to the caller's descriptor.
    TLockProblem problem = TLockProblem::None;
    int error = 0;
    if (handle < 0) handle = OpenLockFile(folder, st, writable, problem, error);
    if (handle < 0) return unusable(problem, error);
    const TLockTry tried = TryLock(handle, writable, error);
    if (tried == TLockTry::Unavailable && writable) {
      // No lock on this file system: a save goes on as before, a recovery leaves it.
      const std::lock_guard<std::mutex> lock(Mutex());
      std::shared_ptr<TBackupLock> taken(new TBackupLock(handle, key, false, error));
      Held()[key] = taken;
      result.Outcome = TOutcome::Taken;
      return taken;
    }
    if (tried == TLockTry::Unavailable) return unusable(TLockProblem::Closed, EACCES);
    // A file that someone took away or replaced meanwhile is no lock any more: looked at
    // anew. A few rounds at most: then someone keeps replacing it.
    struct stat file {};
    const bool current = tried != TLockTry::Busy && IsLockFile(folder, handle, file);
    if (tried != TLockTry::Busy && !current) {
      if (++renewed > 16) return unusable(TLockProblem::Other, EAGAIN);
      ::close(handle);
      handle = -1;
      continue;
    }
    // One that readers hold, or that keeps out an account that may write the folder (its
    // owner gives it the folder's mode and group instead), is replaced by a new one that
    // this process locks before it takes the name (Renew); meanwhile this process holds
    // a lock of the old one, so that no save holds that.
    bool busy = tried == TLockTry::Busy;
    bool renew = tried == TLockTry::ReadLocked;
    if (tried == TLockTry::Taken && !Fits(file, st)) {
      if (file.st_uid == ::geteuid() || ::geteuid() == 0)
        Fit(handle, st);
      else
        renew = true;
    }
    if (renew) {
      int fresh = -1;
      const TRenewal renewal = Renew(folder, st, handle, fresh, error);
      switch (renewal) {
        case TRenewal::Renewed:
          ::close(handle);
          handle = fresh;
          break;
        case TRenewal::Again:
          if (++renewed > 16) return unusable(TLockProblem::Other, EAGAIN);
          ::close(handle);
          handle = -1;
          continue;
        case TRenewal::Busy:
        case TRenewal::Failed:
        case TRenewal::NotPlain:
          // Held already, the old file serves as before where it cannot be replaced.
          if (tried == TLockTry::Taken) break;
          if (renewal == TRenewal::NotPlain) return unusable(TLockProblem::NotPlain, error, RenewalName);
          if (renewal == TRenewal::Failed) return unusable(TLockProblem::Other, error);
          busy = true;
          break;
      }
    }
    if (!busy) {
      // The words are written where a question's mark (WriteHolders) cannot pass them by.
      const std::lock_guard<std::mutex> lock(Mutex());
      HolderMark(handle, F_WRLCK);
      WriteHolder(handle);
      std::shared_ptr<TBackupLock> taken(new TBackupLock(handle, key, true, 0));
      Held()[key] = taken;
      result.Outcome = TOutcome::Taken;
      return taken;
    }
    // Busy: a save of another vela holds it.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (mode == TMode::Wait) result.Holder = ReadHolder(handle, result.HolderAsksUser);
    if (mode == TMode::Skip || waited >= SaveLockWait()) {
      ::close(handle);
      if (mode == TMode::Wait) result.Outcome = TOutcome::TimedOut;
      return nullptr;
    }
    told = true;
    if (!Services::SaveWait().Waiting(filesFolder, result.Holder, result.HolderAsksUser, waited)) {
      ::close(handle);
      result.Outcome = TOutcome::GivenUp;
      return nullptr;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

std::shared_ptr<TBackupLock> TBackupLock::TakeForSave(int folder, const QString& backupFolder, const QString& givenUp) {
  TResult result;
  const QString filesFolder = backupFolder.left(backupFolder.lastIndexOf(QLatin1Char('/')));
  std::shared_ptr<TBackupLock> lock = Take(folder, TMode::Wait, filesFolder, &result);
  if (lock) return lock;
  const QString who =
      result.Holder.isEmpty() ? QStringLiteral("nother vela") : QStringLiteral("nother vela (%1)").arg(result.Holder);
  if (result.Outcome == TOutcome::GivenUp) {
    TError error(SourceName, __LINE__,
                 QStringLiteral("You gave the save up while it waited: a%1 was saving into the folder '%2'%3.")
                         .arg(who, filesFolder,
                              result.HolderAsksUser ? QStringLiteral(", and its save waited for its user to answer a "
                                                                     "question in that vela")
                                                    : QString()) +
                     givenUp);
    error.SetKind(TError::TKind::Notice, "Save given up");
    throw error;
  }
  if (result.Outcome == TOutcome::Unusable) {
    TError error(SourceName, __LINE__,
                 QStringLiteral("The save cannot keep the backups in the folder '%1' apart from other saves: %2.")
                         .arg(backupFolder, result.Why) +
                     givenUp);
    error.SetKind(TError::TKind::Warning, "Save not done");
    throw error;
  }
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(SaveLockWait()).count();
  TError error(SourceName, __LINE__,
               (result.HolderAsksUser
                    ? QStringLiteral("A%1 has been saving into the folder '%2' for %3 s: its save waits for its user "
                                     "to answer a question in that vela. This save does not wait any longer. Save "
                                     "again once that save is done.")
                    : QStringLiteral("A%1 has been saving into the folder '%2' for %3 s, and this save does not wait "
                                     "any longer. Save again once that save is done."))
                       .arg(who, filesFolder, QString::number(seconds)) +
                   givenUp);
  error.SetKind(TError::TKind::Warning, "Save not done");
  throw error;
}

std::shared_ptr<TBackupLock> TBackupLock::TakeForCommit(int folder, const QString& backupFolder) {
  return TakeForSave(folder, backupFolder);
}

void TBackupLock::WriteHolders() {
  // The locks are let go (a last holder's destructor takes the mutex) only once it is free.
  std::vector<std::shared_ptr<TBackupLock>> held;
  const std::lock_guard<std::mutex> lock(Mutex());
  for (const auto& [key, weak] : Held())
    if (std::shared_ptr<TBackupLock> one = weak.lock()) held.push_back(std::move(one));
  for (const std::shared_ptr<TBackupLock>& one : held)
    if (one->FLocked && one->FHandle >= 0) WriteHolder(one->FHandle);
}
