// Numbered backups: BackupFile, the save's backups in two steps file by file
// (PendingBackupPath, KeepPendingBackup, CommitPendingBackup) and for many files of one
// save (TBackupBatch), the recovery of what an interrupted save left
// (RecoverPendingBackups), and the backup thread.
//
// Each backup step lives in one place here: the ".backup" folder is made by
// MakeBackupFolder, a pending copy's name comes from PendingName, and the move-up of
// ".~001" … that makes room for the newest backup is MoveUp (PutNewest puts a copy there
// and lets the backups beyond the count go).
//
// TBackupBatch gives the same result on disk as the file-by-file functions; the file
// system is asked less: each ".backup" folder is made once, the old content is kept by a
// second link instead of a copy, and a folder whose files rotate in numbers is listed
// once, so that only the backups that exist are renamed. In a folder of many files the
// backups move up on the backup thread while the save still writes (RotateAhead): each
// moves one number up into a free number, the oldest first and the newest last (where
// every number is taken, the oldest waits one number beyond the count until the commit),
// so that whatever stops the save, the backups stand in order with at most one number
// free, and every step can be undone when the save fails.
//
// A save holds the lock of each ".backup" folder it uses (TBackupLock, FolderLock.cpp:
// an open-file-description write lock on the first byte of the folder's ".lock", which
// NFS honours too) from its first pending copy there until the backup thread has
// committed them; the recovery of pending copies takes it too and skips a folder that a
// running save holds, so that it never takes another process's running save for an
// interrupted one; where no lock can be had at all, it moves and removes nothing. Two
// saves of one folder go one after the other; a save that waits tells the save-wait
// service, which may give it up.
// The recovery also closes the numbers that a stopped move left free (CloseGaps).

#include "Core/Utils.h"

#include "Core/Error.h"
#include "Core/FolderLock.h"
#include "Core/Services.h"
#include "Core/UtilsReplacingSyncs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* SourceName = "Core\\Utils";

// From this many files of one folder on, one listing of its ".backup" costs less than
// trying each number.
constexpr int ListFrom = 8;
// Numbers that the listing keeps (as bits); more backups rotate number by number.
constexpr int MostListed = 63;
// Files named one by one in a report; the rest are counted.
constexpr int NamedFiles = 12;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// ---- Names ----

// A file's pending copy: its old content, hidden in its ".backup" folder until it
// becomes the newest backup.
constexpr std::string_view PendingPrefix = ".";
constexpr std::string_view PendingSuffix = ".~new";

std::string PendingName(std::string_view file) {
  std::string name;
  name.reserve(PendingPrefix.size() + file.size() + PendingSuffix.size());
  return name.append(PendingPrefix).append(file).append(PendingSuffix);
}

// The file whose pending copy a name is; false for every other name.
bool FileOfPending(std::string_view name, std::string_view& file) {
  if (name.size() <= PendingPrefix.size() + PendingSuffix.size() || !name.starts_with(PendingPrefix) ||
      !name.ends_with(PendingSuffix))
    return false;
  file = name.substr(PendingPrefix.size(), name.size() - PendingPrefix.size() - PendingSuffix.size());
  return true;
}

QString PendingPathIn(const QString& backupFolder, QStringView fileName) {
  QString path = backupFolder;
  path.reserve(backupFolder.size() + 1 + qsizetype(PendingPrefix.size() + PendingSuffix.size()) + fileName.size());
  path += QLatin1Char('/');
  path += QLatin1String(PendingPrefix);
  path += fileName;
  path += QLatin1String(PendingSuffix);
  return path;
}

// Whether pending is the file's pending copy as PendingPathIn names it (without making
// that name: a save asks this for every file).
bool IsPendingPathOf(const QString& pending, const QString& backupFolder, QStringView fileName) {
  const QLatin1String prefix(PendingPrefix), suffix(PendingSuffix);
  const qsizetype at = backupFolder.size() + 1 + prefix.size();
  return pending.size() == at + fileName.size() + suffix.size() && pending.startsWith(backupFolder) &&
         pending[backupFolder.size()] == QLatin1Char('/') &&
         QStringView(pending).sliced(backupFolder.size() + 1, prefix.size()) == prefix &&
         QStringView(pending).sliced(at, fileName.size()) == fileName && pending.endsWith(suffix);
}

// The backup number of a name "<file>.~NNN" (three digits, as they are written); 0 for
// every other name. file receives the part before ".~".
int BackupNumber(std::string_view name, std::string_view& file) {
  const auto marker = name.rfind(".~");
  if (marker == std::string_view::npos || marker == 0) return 0;
  const std::string_view digits = name.substr(marker + 2);
  if (digits.size() != 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const int number = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
  if (number == 0) return 0;
  file = name.substr(0, marker);
  return number;
}

// Writes the number i into a numbered name "<file>.~NNN" in place (its last three
// characters), without a detour through text formatting: a save makes ten per file.
const char* SetNumber(std::string& name, int i) {
  char* digits = name.data() + name.size() - 3;
  digits[0] = char('0' + i / 100);
  digits[1] = char('0' + i / 10 % 10);
  digits[2] = char('0' + i % 10);
  return name.c_str();
}

std::string NumberedName(std::string_view file) { return std::string(file) + ".~000"; }

// ---- Folders ----

// Whether a path is absolute and clean: no empty, "." or ".." part, no "/" at the end.
bool IsCleanAbsolute(QStringView path) {
  if (path.size() < 2 || path.front() != QLatin1Char('/') || path.back() == QLatin1Char('/')) return false;
  qsizetype start = 1;
  for (qsizetype i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != QLatin1Char('/')) continue;
    const QStringView part = path.sliced(start, i - start);
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    start = i + 1;
  }
  return true;
}

// The absolute, clean form of a path (QDir::cleanPath of QFileInfo::absoluteFilePath),
// without their work for a path that has that form already, as a save's paths have.
QString FullPath(const QString& path) {
  return IsCleanAbsolute(path) ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A file's path in its parts: false for no file path at all (an empty name, ".", "..",
// as given or once cleaned, a zero character). full: absolute and clean; slash: the
// position of its last "/".
bool SplitFilePath(const QString& path, QString& full, qsizetype& slash) {
  // The name as given as well: "folder/" or "a/.." names no file, whatever it leads to.
  const QStringView given = QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (path.contains(QChar(0)) || given.isEmpty() || given == QLatin1String(".") || given == QLatin1String(".."))
    return false;
  full = FullPath(path);
  slash = full.lastIndexOf(QLatin1Char('/'));
  const QStringView fileName = QStringView(full).sliced(slash + 1);
  return !fileName.isEmpty() && fileName != QLatin1String(".") && fileName != QLatin1String("..");
}

QString BackupFolderOf(const QString& full, qsizetype slash) { return full.left(slash) + QStringLiteral("/.backup"); }

// Makes a ".backup" folder ready for a file's backups, once the backup thread is done
// with it: made (one level; an existing folder is fine). False where it cannot be made,
// is no folder, or leads out of a confined folder (the names inside it are made by link
// and rename, which follow no link of that name, so only the folder itself matters). A
// folder made here gets the mode and group of the folder of the files, whatever the
// umask: the accounts that may write the project may keep its backups (and meet its lock).
bool MakeBackupFolder(const QString& backupFolder) {
  if (!ConfinementError(backupFolder).isEmpty()) return false;
  WaitForBackups(backupFolder);
  const QByteArray native = Native(backupFolder);
  struct stat st {};
  if (::mkdir(native.constData(), 0700) == 0) {
    struct stat parent {};
    const int made = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made >= 0 && ::stat(Native(backupFolder.left(backupFolder.lastIndexOf(QLatin1Char('/')))).constData(), &parent) == 0) {
      if (::fstat(made, &st) == 0 && st.st_gid != parent.st_gid) (void)!::fchown(made, uid_t(-1), parent.st_gid);
      (void)!::fchmod(made, parent.st_mode & 03777);
    }
    if (made >= 0) ::close(made);
    return true;
  }
  return errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenFolder(const QString& folder) {
  return ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Calls each(name) for every name of an open folder, read through a descriptor of its
// own (a duplicate would share the position of another listing). False where the folder
// cannot be listed.
template <class TEach>
bool ForEachName(int handle, TEach each) {
  const int fd = handle < 0 ? -1 : ::openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) each(std::string_view(entry->d_name));
  ::closedir(dir);
  return true;
}

// Adds the backups listed in the open folder to numbers: file name -> bit i for ".~i".
void ListNumbers(int handle, std::unordered_map<std::string, std::uint64_t>& numbers) {
  ForEachName(handle, [&numbers](std::string_view name) {
    std::string_view file;
    const int number = BackupNumber(name, file);
    if (number > 0 && number <= MostListed) numbers[std::string(file)] |= std::uint64_t(1) << number;
  });
}

// The length of the run of backups from ".~001" on, at most count.
int RunOf(std::uint64_t numbers, int count) {
  int run = 0;
  while (run < count && run < MostListed && ((numbers >> (run + 1)) & 1u)) ++run;
  return run;
}

bool Exists(int handle, const char* name) {
  struct stat st {};
  return ::fstatat(handle, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The numbered backups of a file in an open ".backup" folder, found one by one (as bits,
// bit i for ".~i"): for a file whose backups changed after the folder was listed.
std::uint64_t ProbeNumbers(int handle, const std::string& file) {
  std::uint64_t numbers = 0;
  std::string name = NumberedName(file);
  for (int i = 1; i <= MostListed; ++i)
    if (Exists(handle, SetNumber(name, i))) numbers |= std::uint64_t(1) << i;
  return numbers;
}

// The run of backups from ".~001" on, at most count, found one by one.
int ProbeRun(int handle, const std::string& file, int count) {
  std::string name = NumberedName(file);
  int run = 0;
  while (run < count && run < 999 && Exists(handle, SetNumber(name, run + 1))) ++run;
  return run;
}

// ---- Steps ----

// Renames between open folders; without replace never over a name that is there (a file
// system that cannot refuse to replace is asked first whether the name is free; each
// call finds that out for itself, so that one such file system changes nothing for the
// others). The test's fault hook is asked first. False with errno set.
bool RenameAt(int fromFolder, const char* from, int toFolder, const char* to, bool replace = false) {
  if (const int error = SaveFault(TSaveStep::BackupMove)) {
    errno = error;
    return false;
  }
  if (replace) return ::renameat(fromFolder, from, toFolder, to) == 0;
  if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (Exists(toFolder, to)) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(fromFolder, from, toFolder, to) == 0;
}

// linkat without following links; the test's fault hook is asked first. False with
// errno set.
bool LinkAt(int fromFolder, const char* from, int toFolder, const char* to) {
  if (const int error = SaveFault(TSaveStep::Link)) {
    errno = error;
    return false;
  }
  return ::linkat(fromFolder, from, toFolder, to, 0) == 0;
}

// The move-up of a file's numbered backups in its open ".backup" folder: ".~001" to
// ".~<run>" (the run from ".~001" on, at most count) each one number up, the oldest
// first and the newest last, so that wherever this stops they stand in order with one
// number free; ".~001" is free afterwards. A run of count loses its oldest (the move to
// ".~<count>" replaces it): only done once the file's new content is in place, when that
// version is no longer among the count to keep.
bool MoveUp(int handle, const std::string& file, int run, int count) {
  std::string from = NumberedName(file), to = from;
  for (int i = run == count ? count - 1 : run; i >= 1; --i)
    if (!RenameAt(handle, SetNumber(from, i), handle, SetNumber(to, i + 1), run == count && i == count - 1))
      return false;
  return true;
}

// Lets the backups of a file beyond its count newest go (numbers: those there, as bits):
// the oldest that a stopped move left beyond the count. False when one cannot go.
bool DropBeyond(int handle, const std::string& file, std::uint64_t numbers, int count) {
  if (std::popcount(numbers) <= count) return true;
  std::string name = NumberedName(file);
  bool done = true;
  int kept = 0;
  for (int i = 1; i <= MostListed; ++i) {
    if (!((numbers >> i) & 1u) || ++kept <= count) continue;
    if (::unlinkat(handle, SetNumber(name, i), 0) != 0 && errno != ENOENT) done = false;
  }
  return done;
}

// Closes the gaps that stopped moves left in a file's numbered backups (numbers: those
// there, as bits): each moves down into the lowest free number, the newest first, so
// that they end at ".~001" on in the same order, and stand in order at every moment. The
// numbers as they stand afterwards (a move that fails leaves the rest where they are).
std::uint64_t CloseGaps(int handle, const std::string& file, std::uint64_t numbers) {
  std::string from = NumberedName(file), to = from;
  int next = 1;
  for (int i = 1; i <= MostListed; ++i) {
    if (!((numbers >> i) & 1u)) continue;
    if (i != next) {
      if (!RenameAt(handle, SetNumber(from, i), handle, SetNumber(to, next))) break;
      numbers = (numbers & ~(std::uint64_t(1) << i)) | (std::uint64_t(1) << next);
    }
    ++next;
  }
  return numbers;
}

// Puts a file's copy of its previous version (copyName in the open folder copyFolder)
// in place as its newest backup, once its new content is in place: the backups move up
// (MoveUp), the copy becomes ".~001", and the backups beyond the count newest go.
// numbers: the backups there, as bits; known: whether they are all known (listed or
// probed), or only the run from ".~001" on, which run gives (the others are probed
// afterwards: a save of a single file). False with errno set when the copy could not be
// put in place: the backups then stand in order with one number free, and the copy
// stays.
bool PutNewest(int handle, const std::string& file, int copyFolder, const char* copyName, int run,
               std::uint64_t numbers, bool known, int count) {
  if (!MoveUp(handle, file, run, count)) return false;
  std::string newest = NumberedName(file);
  // A count of one: the copy takes the place of the only backup.
  if (!RenameAt(copyFolder, copyName, handle, SetNumber(newest, 1), count == 1 && run == 1)) return false;
  if (count >= MostListed) return true;
  if (known) {
    const std::uint64_t moved = ((std::uint64_t(1) << run) - 1) << 1;  // bits 1..run
    numbers = (numbers & ~moved) | (run == count ? moved : moved << 1) | 2u;
  } else {
    numbers = ProbeNumbers(handle, file);
  }
  DropBeyond(handle, file, numbers, count);
  return true;
}

// ---- Reports ----

std::mutex ReportMutex;
// A kept report, and whether it tells of work left as it was, where nothing is lost
// (shown as a warning, not as an error).
struct TReport {
  QString Text;
  bool LeftAlone = false;
};
std::vector<TReport> Reports;

// Keeps the report of backup work that failed (or that was left as it was: leftAlone)
// and has the main thread show it through the error display as soon as its event loop
// runs: the save that made the work has returned already (its backups rotate on the
// backup thread).
void Report(const QString& text, bool leftAlone = false) {
  {
    const std::lock_guard<std::mutex> lock(ReportMutex);
    Reports.push_back({text, leftAlone});
  }
  if (QCoreApplication* application = QCoreApplication::instance())
    QMetaObject::invokeMethod(application, [] { ShowBackupFailures(); }, Qt::QueuedConnection);
}

// Reports the files whose previous version did not become the newest backup at the
// commit of a save (the first error number given): it stays their pending copy.
void ReportNotJoined(const QStringList& files, int error) {
  if (files.isEmpty()) return;
  Report(QStringLiteral("The backups of the last save could not all be rotated: %1\n"
                        "The files were saved. The previous version of %2 of them stays as a hidden copy \"%3\" in the "
                        "folder \".backup\" beside it, which the next opening of the project puts among the numbered "
                        "backups:")
             .arg(FileErrorText(error))
             .arg(files.size())
             .arg(QString::fromStdString(PendingName("<name>"))) +
         NamesText(files));
}

// ---- Recovery ----

// Reads a whole regular file of an open folder; false when it cannot be read.
bool ReadAt(int handle, const char* name, std::string& bytes) {
  const int fd = ::openat(handle, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes.clear();
  if (ok) bytes.resize(std::size_t(st.st_size));
  std::size_t done = 0;
  while (ok) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  bytes.resize(done);
  ::close(fd);
  return ok;
}

// Recovers the pending copy of file in the open ".backup" folder backups that an
// interrupted save left; parent is the open folder of the file. True when the copy is
// gone afterwards: put in place as the newest backup (PutNewest), or removed where the
// file or a numbered backup holds exactly its content.
bool RecoverPendingCopy(int parent, int backups, const std::string& file, int count) {
  const std::string pending = PendingName(file);
  struct stat copy {}, now {};
  if (::fstatat(backups, pending.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(copy.st_mode)) {
    errno = EISDIR;
    return false;
  }
  const bool fileThere = parent >= 0 && ::fstatat(parent, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  bool keep = true;
  // A second name of the file itself: the save was killed before the new file was in
  // place.
  if (fileThere && now.st_dev == copy.st_dev && now.st_ino == copy.st_ino) keep = false;
  std::string bytes, other;
  if (keep && !ReadAt(backups, pending.c_str(), bytes)) return false;
  if (keep && fileThere && S_ISREG(now.st_mode) && ReadAt(parent, file.c_str(), other) && other == bytes) keep = false;
  const std::uint64_t numbers = ProbeNumbers(backups, file);
  std::string name = NumberedName(file);
  for (int i = 1; i <= MostListed && keep; ++i)
    if (((numbers >> i) & 1u) && ReadAt(backups, SetNumber(name, i), other) && other == bytes) keep = false;
  if (!keep) return ::unlinkat(backups, pending.c_str(), 0) == 0 || errno == ENOENT;
  return PutNewest(backups, file, backups, pending.c_str(), RunOf(numbers, count), numbers, true, count);
}

// Before a file's present content becomes its pending copy: a pending copy of that name
// that an interrupted save left may be the only copy of an earlier version, so it joins
// the numbered backups first. Where it cannot, the save must not go on (the file's
// present content would get no backup): raises TError, the leftover stays.
void JoinLeftover(int parent, int backups, const QString& path, const std::string& file, int count) {
  if (RecoverPendingCopy(parent, backups, file, count)) return;
  const int error = errno;
  throw TError(SourceName, __LINE__,
               QStringLiteral("Can't keep the previous version of '%1': the folder \".backup\" beside it holds an "
                              "earlier one as \"%2\", which could not join the numbered backups: %3")
                   .arg(path, QFile::decodeName(QByteArray::fromStdString(PendingName(file))), FileErrorText(error)));
}

// ---- The backup thread ----

// From this many pending backups of one ".backup" folder on, CommitAll leaves the
// rotation to the backup thread, and RotateAhead starts it during the save.
constexpr std::size_t RotateLaterFrom = 8;
// Files whose backups RotateAhead hands to the backup thread at a time, after the first
// ones.
constexpr std::size_t AheadChunk = 32;

thread_local bool OnBackupThread = false;

// The program's backup thread: rotates the backups of large levels after their save.
// Jobs run one after the other in the order queued; the thread starts with the first
// job and ends with the program, after the last job. A job is gone (what it holds, the
// lock of its folder among them, let go) before its folder counts as done.
class TBackupThread {
public:
  static TBackupThread& Get() {
    static TBackupThread thread;
    return thread;
  }

  ~TBackupThread() {
    {
      const std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWork.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void Queue(const QString& folder, std::function<void()> job) {
    {
      const std::lock_guard<std::mutex> lock(FMutex);
      FBusy.insert(folder);
      FJobs.push_back({folder, std::move(job)});
      if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FWork.notify_one();
  }

  void Wait(const QString& folder) {
    std::unique_lock<std::mutex> lock(FMutex);
    FDone.wait(lock, [&] { return folder.isEmpty() ? FBusy.empty() : !FBusy.count(folder); });
  }

private:
  struct TJob {
    QString Folder;
    std::function<void()> Work;
  };

  void Run() {
    OnBackupThread = true;
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWork.wait(lock, [this] { return FStop || !FJobs.empty(); });
      if (FJobs.empty()) return;  // stopping, nothing left
      TJob job = std::move(FJobs.front());
      FJobs.pop_front();
      lock.unlock();
      try {
        job.Work();
      } catch (...) {
        // A job reports what it could not do itself; nothing else may end the thread.
      }
      job.Work = nullptr;
      lock.lock();
      FBusy.erase(FBusy.find(job.Folder));
      FDone.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWork;
  std::condition_variable FDone;
  std::deque<TJob> FJobs;
  std::multiset<QString> FBusy;  // the ".backup" folders of queued and running jobs
  bool FStop = false;
  std::thread FThread;
};

// A ".backup" folder whose files' backups move up while their save goes on. Used by the
// backup thread's jobs only (one after the other), and after them by DropAll.
struct TAhead {
  int Handle = -1;  // the folder, open
  std::shared_ptr<TBackupLock> Lock;  // the save's lock of the folder, held while moves wait for their commit
  bool Listed = false;
  std::unordered_map<std::string, std::uint64_t> Numbers;  // file name -> bit i: ".~i" exists
  // How a file's backups were moved: ".~001" to ".~Run" one number up, each into a free
  // number, the newest last; where Run is the count, the oldest first went one number
  // beyond it (Kept) and waits there until the commit. ".~001" is free afterwards.
  struct TMove {
    int Count = 0;
    int Run = 0;
    bool Kept = false;
    std::uint64_t Before = 0;  // the numbers before the move
  };
  std::unordered_map<std::string, TMove> Moved;
  // Files whose move failed and could not be undone either: their backups stand in order
  // with one number free (with the error number of the failure).
  std::map<std::string, int> Unrestored;

  ~TAhead() {
    if (Handle >= 0) ::close(Handle);
  }

  static int Steps(const TMove& move) { return move.Kept ? move.Count : move.Run; }

  // The numbers of the step-th step of a move (from 0): from, to.
  static std::pair<int, int> StepOf(const TMove& move, int step) {
    if (move.Kept)
      return step == 0 ? std::pair{move.Count, move.Count + 1} : std::pair{move.Count - step, move.Count - step + 1};
    return {move.Run - step, move.Run - step + 1};
  }

  bool Step(const std::string& file, int from, int to) {
    std::string a = NumberedName(file), b = a;
    return RenameAt(Handle, SetNumber(a, from), Handle, SetNumber(b, to));
  }

  // Undoes the first done steps of a move, last first, up to a step that fails (false,
  // errno set): the backups then stand in order with one number free.
  bool Undo(const std::string& file, const TMove& move, int done) {
    for (int step = done - 1; step >= 0; --step) {
      const auto [from, to] = StepOf(move, step);
      if (!Step(file, to, from)) return false;
    }
    return true;
  }

  // Moves the backups of each file up, so that ".~001" is free for the pending copy.
  void MoveUp(const std::vector<std::pair<std::string, int>>& files) {
    if (!Listed) ListNumbers(Handle, Numbers);
    Listed = true;
    if (Handle < 0) return;
    for (const auto& [file, count] : files) {
      if (Moved.count(file) || count < 2 || count >= MostListed) continue;
      const auto known = Numbers.find(file);
      const std::uint64_t numbers = known == Numbers.end() ? 0 : known->second;
      TMove move{count, RunOf(numbers, count), false, numbers};
      if (move.Run == count) {
        // The oldest waits beyond the count; where that number is taken (a backup beyond
        // the count), the commit's rotation lets the oldest go instead.
        if ((numbers >> (count + 1)) & 1u) continue;
        move.Kept = true;
      }
      int done = 0;
      while (done < Steps(move)) {
        const auto [from, to] = StepOf(move, done);
        if (!Step(file, from, to)) break;
        ++done;
      }
      if (done < Steps(move)) {
        // Undone as far as it goes; the commit rotates the file's backups as they stand.
        if (!Undo(file, move, done)) Unrestored.emplace(file, errno);
        continue;
      }
      Numbers.erase(file);
      Moved.emplace(file, move);
    }
  }

  // Puts the pending copy in the place made for it, then lets the backups beyond the
  // count go; false when the copy cannot be put there (the backups are put back as far
  // as they go, the copy stays).
  bool Finish(const std::string& file, const TMove& move) {
    std::string newest = NumberedName(file);
    if (!RenameAt(Handle, PendingName(file).c_str(), Handle, SetNumber(newest, 1))) {
      const int error = errno;
      Undo(file, move, Steps(move));
      errno = error;
      return false;
    }
    const std::uint64_t moved = ((std::uint64_t(1) << move.Run) - 1) << 1;  // bits 1..Run
    std::uint64_t after = (move.Before & ~moved) | (moved << 1) | 2u;
    if (move.Kept) after |= std::uint64_t(1) << (move.Count + 1);
    DropBeyond(Handle, file, after, move.Count);
    return true;
  }
};

// The pending copies that file-by-file saves keep, with the lock of their folder, until
// CommitPendingBackup or DropPendingBackup.
std::mutex KeptMutex;
std::map<QString, std::shared_ptr<TBackupLock>> KeptLocks;

std::shared_ptr<TBackupLock> ReleaseKept(const QString& pending) {
  const std::lock_guard<std::mutex> lock(KeptMutex);
  const auto it = KeptLocks.find(pending);
  if (it == KeptLocks.end()) return nullptr;
  std::shared_ptr<TBackupLock> held = std::move(it->second);
  KeptLocks.erase(it);
  return held;
}

// The commit of a pending copy found by its name, the backups probed one by one; the
// caller holds the lock of the folder (or none is needed). False with errno set.
bool CommitByName(const QString& path, int count, const QString& pending,
                  std::shared_ptr<TBackupLock> (*lockFor)(int, const QString&) = nullptr) {
  QString full;
  qsizetype slash = 0;
  if (!SplitFilePath(path, full, slash)) {
    errno = EINVAL;
    return false;
  }
  const QString backupFolder = BackupFolderOf(full, slash);
  const int handle = MakeBackupFolder(backupFolder) ? OpenFolder(backupFolder) : -1;
  if (handle < 0) return false;
  bool done = false;
  try {
    const std::shared_ptr<TBackupLock> lock = lockFor ? lockFor(handle, backupFolder) : nullptr;
    const std::string file = Native(full.mid(slash + 1)).toStdString();
    const int run = ProbeRun(handle, file, count);
    const std::uint64_t numbers = run >= MostListed ? 0 : ((std::uint64_t(1) << run) - 1) << 1;
    done = PutNewest(handle, file, AT_FDCWD, Native(pending).constData(), run, numbers, false, count);
  } catch (const TError&) {
    errno = EWOULDBLOCK;
  }
  const int error = errno;
  ::close(handle);
  errno = error;
  return done;
}

}  // namespace

QStringList TakeBackupFailures() {
  QStringList texts;
  const std::lock_guard<std::mutex> lock(ReportMutex);
  for (TReport& report : std::exchange(Reports, {})) texts << std::move(report.Text);
  return texts;
}

QString NamesText(const QStringList& files) {
  QString text;
  for (int i = 0; i < files.size() && i < NamedFiles; ++i) text += QStringLiteral("\n  ") + files[i];
  if (files.size() > NamedFiles) text += QStringLiteral("\n  ... and %1 more").arg(files.size() - NamedFiles);
  return text;
}

void ShowBackupFailures() {
  QStringList failed, left;
  {
    const std::lock_guard<std::mutex> lock(ReportMutex);
    for (TReport& report : std::exchange(Reports, {})) (report.LeftAlone ? left : failed) << std::move(report.Text);
  }
  if (!failed.isEmpty()) TError::Show(TError(SourceName, __LINE__, failed.join(QStringLiteral("\n\n"))));
  if (!left.isEmpty()) {
    TError words(SourceName, __LINE__, left.join(QStringLiteral("\n\n")));
    TError::Show(words.SetKind(TError::TKind::Warning, "Backups left as they are"));
  }
}

void WaitForBackups(const QString& backupFolder) {
  if (OnBackupThread) return;
  TBackupThread::Get().Wait(backupFolder.isEmpty() ? backupFolder : QDir::cleanPath(backupFolder));
}

// ---- TBackupBatch ----

struct TBackupBatch::TData {
  struct TFolder {
    bool Usable = false;  // made (or there) and a folder
    int Files = 0;        // pending backups asked for
    bool Listed = false;
    int Handle = -1;      // the folder, open: its names are made and renamed relative to it
    int Parent = -1;      // the folder of the files, open: they are looked at relative to it
    std::shared_ptr<TBackupLock> Lock;  // held from the first pending copy to CommitAll
    std::unordered_map<std::string, std::uint64_t> Numbers;  // file name -> bit i: ".~i" exists
  };
  std::map<QString, TFolder> Folders;  // by ".backup" folder path
  QSet<QString> Rotated;               // files rotated in this batch already
  // The folders whose backups RotateAhead moves up during the save.
  struct TAheadFolder {
    std::size_t Entries = 0;
    std::vector<std::pair<std::string, int>> Waiting;  // file name, count: not handed over yet
    std::shared_ptr<TAhead> Work;                      // from the first hand-over on
  };
  std::map<QString, TAheadFolder> Ahead;

  ~TData() {
    for (auto& [path, folder] : Folders) {
      if (folder.Handle >= 0) ::close(folder.Handle);
      if (folder.Parent >= 0) ::close(folder.Parent);
    }
  }

  // The folder of a ".backup" path (full: a file's clean absolute path, slash: its last
  // "/"), made, opened and locked the first time (fresh tells); raises TError where its
  // lock cannot be had, and the folder is then not kept.
  TFolder& Open(const QString& backupFolder, const QString& full, qsizetype slash, bool* fresh = nullptr);

  void List(TFolder& folder) {
    folder.Listed = true;
    ListNumbers(folder.Handle, folder.Numbers);
  }

  // Commits the pending backups of one folder; the files whose previous version could
  // not become their newest backup go to notJoined (error: the first error number).
  // work: the folder's moves made ahead, where there are.
  void CommitFolder(const std::vector<TPending>& pending, TAhead* work, QStringList& notJoined, int& error,
                    TBackupBatch& batch) {
    for (const TPending& entry : pending) {
      if (work && !work->Moved.empty()) {
        const std::string file = Native(entry.Path.mid(entry.Path.lastIndexOf(QLatin1Char('/')) + 1)).toStdString();
        if (const auto moved = work->Moved.find(file); moved != work->Moved.end()) {
          const TAhead::TMove move = moved->second;
          work->Moved.erase(moved);
          if (work->Finish(file, move)) {
            Rotated.insert(entry.Path);
            continue;
          }
          // The backups are as before the save (or in order with one number free): they
          // rotate as usual below. The listing of the folder, where the batch has one, no
          // longer tells this file's backups.
          const auto folder = Folders.find(BackupFolderOf(entry.Path, entry.Path.lastIndexOf(QLatin1Char('/'))));
          if (folder != Folders.end() && folder->second.Listed && folder->second.Handle >= 0)
            folder->second.Numbers[file] = ProbeNumbers(folder->second.Handle, file);
        }
      }
      if (!batch.Commit(entry.Path, entry.Count, entry.Pending) && QFileInfo::exists(entry.Pending)) {
        if (!error) error = errno ? errno : EIO;
        notJoined << entry.Path;
      }
    }
  }
};

void TBackupBatch::CommitAll(std::shared_ptr<TBackupBatch> batch, std::vector<TPending> entries) {
  std::map<QString, std::vector<TPending>> byFolder;
  for (TPending& entry : entries) {
    // Absolute now: the thread runs later, whatever the working folder is then.
    entry.Path = FullPath(entry.Path);
    byFolder[BackupFolderOf(entry.Path, entry.Path.lastIndexOf(QLatin1Char('/')))].push_back(std::move(entry));
  }
  std::vector<std::tuple<QString, std::vector<TPending>, std::shared_ptr<TAhead>>> later;
  QStringList notJoined;
  int error = 0;
  for (auto& [folder, pending] : byFolder) {
    const auto ahead = batch->F->Ahead.find(folder);
    std::shared_ptr<TAhead> work = ahead == batch->F->Ahead.end() ? nullptr : ahead->second.Work;
    if (pending.size() < RotateLaterFrom && !work)
      batch->F->CommitFolder(pending, nullptr, notJoined, error, *batch);
    else
      later.emplace_back(folder, std::move(pending), std::move(work));
  }
  ReportNotJoined(notJoined, error);
  batch->F->Ahead.clear();
  // Queued only after every rotation of this thread is done: the batch is used by one
  // thread at a time. A folder's job runs after the jobs that moved its backups ahead:
  // files moved get their pending copy, the others (the last few of the save, backups of
  // another form) rotate as usual. Each job holds the lock of its folder; the batch lets
  // its own go here.
  for (auto& [folder, pending, work] : later) {
    const auto it = batch->F->Folders.find(folder);
    std::shared_ptr<TBackupLock> lock = it == batch->F->Folders.end() ? nullptr : it->second.Lock;
    TBackupThread::Get().Queue(folder, [batch, lock, pending = std::move(pending), work = std::move(work)] {
      QStringList notJoined;
      int error = 0;
      batch->F->CommitFolder(pending, work.get(), notJoined, error, *batch);
      ReportNotJoined(notJoined, error);
    });
  }
  for (auto& [path, folder] : batch->F->Folders) folder.Lock.reset();
}

QString TBackupBatch::DropAll(std::shared_ptr<TBackupBatch> batch, const std::vector<TPending>& entries) {
  std::set<QString> waited;
  QStringList notBack, copiesLeft;
  int error = 0;
  for (const TPending& entry : entries) {
    const QString full = FullPath(entry.Path);
    const QString backupFolder = BackupFolderOf(full, full.lastIndexOf(QLatin1Char('/')));
    const auto ahead = batch->F->Ahead.find(backupFolder);
    if (ahead != batch->F->Ahead.end() && ahead->second.Work) {
      // The backup thread's work on the folder is done before its moves are undone.
      if (waited.insert(backupFolder).second) WaitForBackups(backupFolder);
      TAhead& work = *ahead->second.Work;
      const std::string file = Native(full.mid(full.lastIndexOf(QLatin1Char('/')) + 1)).toStdString();
      if (const auto moved = work.Moved.find(file); moved != work.Moved.end()) {
        if (!work.Undo(file, moved->second, TAhead::Steps(moved->second))) {
          if (!error) error = errno;
          notBack << full;
        }
        work.Moved.erase(moved);
      } else if (const auto failed = work.Unrestored.find(file); failed != work.Unrestored.end()) {
        if (!error) error = failed->second;
        notBack << full;
        work.Unrestored.erase(failed);
      }
    }
    if (!entry.Pending.isEmpty() && ::unlink(Native(entry.Pending).constData()) != 0 && errno != ENOENT) {
      if (!error) error = errno;
      copiesLeft << full;
    }
  }
  QString text;
  if (!notBack.isEmpty())
    text += QStringLiteral("\nThe backups of %1 file(s) could not all be moved back (%2): the earlier versions of each "
                           "stand in order in the folder \".backup\" beside it, one number up from a number left "
                           "free, which the next save fills:")
                .arg(notBack.size())
                .arg(FileErrorText(error)) +
            NamesText(notBack);
  if (!copiesLeft.isEmpty())
    text += QStringLiteral("\nA copy of the present content of %1 file(s) stays in the folder \".backup\" beside it as "
                           "\"%2\" (%3); the next opening of the project removes it:")
                .arg(copiesLeft.size())
                .arg(QString::fromStdString(PendingName("<name>")), FileErrorText(error)) +
            NamesText(copiesLeft);
  return text;
}

void TBackupBatch::RotateAhead(const TPending& entry) {
  if (entry.Count < 2 || entry.Count >= MostListed || entry.Pending.isEmpty()) return;
  const QString full = FullPath(entry.Path);
  const auto slash = full.lastIndexOf(QLatin1Char('/'));
  const QString backupFolder = BackupFolderOf(full, slash);
  const auto folder = F->Folders.find(backupFolder);
  if (folder == F->Folders.end() || !folder->second.Usable || folder->second.Handle < 0) return;
  // Only a pending copy as PendingPath names it: the one that the commit puts in place.
  const QStringView fileName = QStringView(full).sliced(slash + 1);
  if (!IsPendingPathOf(entry.Pending, backupFolder, fileName)) return;
  TData::TAheadFolder& ahead = F->Ahead[backupFolder];
  ahead.Waiting.emplace_back(Native(fileName.toString()).toStdString(), entry.Count);
  ++ahead.Entries;
  // A folder of few files rotates at the commit; for one of many, the backup thread
  // starts with the first few and goes on in chunks.
  if (ahead.Entries < RotateLaterFrom || ahead.Waiting.size() < (ahead.Work ? AheadChunk : RotateLaterFrom)) return;
  if (!ahead.Work) {
    ahead.Work = std::make_shared<TAhead>();
    // A descriptor of its own (not a duplicate, which would share the position of a
    // listing with the batch's): opened through the batch's, no path resolved again.
    ahead.Work->Handle = ::openat(folder->second.Handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ahead.Work->Lock = folder->second.Lock;
  }
  TBackupThread::Get().Queue(backupFolder,
                             [work = ahead.Work, files = std::move(ahead.Waiting)] { work->MoveUp(files); });
  ahead.Waiting.clear();
}

TBackupBatch::TBackupBatch() : F(std::make_unique<TData>()) {}

TBackupBatch::~TBackupBatch() = default;

TBackupBatch::TData::TFolder& TBackupBatch::TData::Open(const QString& backupFolder, const QString& full,
                                                        qsizetype slash, bool* fresh) {
  const auto [it, made] = Folders.try_emplace(backupFolder);
  if (fresh) *fresh = made;
  TFolder& folder = it->second;
  if (!made) return folder;
  // Made and asked about once per folder; both folders open once, so that the system
  // resolves their paths once, not for every file.
  if (MakeBackupFolder(backupFolder)) folder.Handle = OpenFolder(backupFolder);
  folder.Usable = folder.Handle >= 0;
  if (folder.Usable) {
    folder.Parent = OpenFolder(full.left(slash));
    try {
      folder.Lock = TBackupLock::TakeForSave(folder.Handle, backupFolder);
    } catch (const TError&) {
      Folders.erase(it);
      throw;
    }
  }
  return folder;
}

bool TBackupBatch::HoldFolder(const QString& path) {
  QString full;
  qsizetype slash = 0;
  if (!SplitFilePath(path, full, slash)) return false;
  bool fresh = false;
  const TData::TFolder& folder = F->Open(BackupFolderOf(full, slash), full, slash, &fresh);
  return fresh && folder.Lock != nullptr;
}

QString TBackupBatch::PendingPath(const QString& path) {
  QString full;
  qsizetype slash = 0;
  if (!SplitFilePath(path, full, slash)) return {};
  const QString backupFolder = BackupFolderOf(full, slash);
  TData::TFolder& folder = F->Open(backupFolder, full, slash);
  if (!folder.Usable) return {};
  ++folder.Files;
  return PendingPathIn(backupFolder, QStringView(full).sliced(slash + 1));
}

bool TBackupBatch::LinkPending(const QString& path, const QString& pending) {
  // A pending path as PendingPath gives it: the file and its copy are named relative to
  // their open folders.
  const QString full = FullPath(path);
  const auto slash = full.lastIndexOf(QLatin1Char('/'));
  const QStringView fileName = QStringView(full).sliced(slash + 1);
  const auto it = F->Folders.find(BackupFolderOf(full, slash));
  if (it != F->Folders.end() && it->second.Handle >= 0 && it->second.Parent >= 0 &&
      IsPendingPathOf(pending, it->first, fileName)) {
    const int parent = it->second.Parent, backups = it->second.Handle;
    const std::string name = Native(fileName.toString()).toStdString();
    const std::string copy = PendingName(name);
    // The leftover of an interrupted save: possibly the only copy of an earlier version.
    // It joins the numbered backups first (the backup thread is done with the folder
    // then, and its listings learn the file's backups anew).
    const auto joinLeftover = [&] {
      WaitForBackups(it->first);
      JoinLeftover(parent, backups, path, name, SaveBackupCount);
      const auto ahead = F->Ahead.find(it->first);
      if (ahead != F->Ahead.end() && ahead->second.Work && ahead->second.Work->Listed)
        ahead->second.Work->Numbers[name] = ProbeNumbers(backups, name);
      if (it->second.Listed) it->second.Numbers[name] = ProbeNumbers(backups, name);
    };
    // Only a plain file of one name, as below; a second name may be a leftover copy.
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_nlink != 1 && Exists(backups, copy.c_str())) {
      joinLeftover();
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    }
    if (st.st_nlink != 1) return false;
    if (LinkAt(parent, name.c_str(), backups, copy.c_str())) return true;
    if (errno != EEXIST) return false;
    joinLeftover();
    return LinkAt(parent, name.c_str(), backups, copy.c_str());
  }
  const QByteArray from = Native(path);
  const QByteArray to = Native(pending);
  // Only a plain file of one name: a link could lead anywhere, and a file with further
  // names could be changed in place through one of them.
  struct stat st {};
  if (::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (LinkAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData())) return true;
  if (errno != EEXIST) return false;
  ::unlink(to.constData());  // a caller's own name, not a save's pending copy
  return LinkAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData());
}

bool TBackupBatch::Commit(const QString& path, int count, const QString& pending) {
  if (pending.isEmpty()) return false;
  // Without its pending copy (it could not be made, or went) a file's backups stay as
  // they are: a rotation would only push out the oldest for nothing.
  struct stat copy {};
  if (::lstat(Native(pending).constData(), &copy) != 0) return false;
  const QString full = FullPath(path);
  const auto slash = full.lastIndexOf(QLatin1Char('/'));
  const QString backupFolder = BackupFolderOf(full, slash);
  const auto it = F->Folders.find(backupFolder);
  bool listed = it != F->Folders.end() && it->second.Usable && it->second.Files >= ListFrom && count >= 1 &&
                count < MostListed && !F->Rotated.contains(full);
  F->Rotated.insert(full);
  if (listed && !it->second.Listed) F->List(it->second);
  // A folder that could not be opened rotates name by name.
  if (listed && it->second.Handle < 0) listed = false;
  if (!listed) return CommitByName(path, count, pending);

  TData::TFolder& folder = it->second;
  const QStringView fileName = QStringView(full).sliced(slash + 1);
  const std::string name = Native(fileName.toString()).toStdString();
  const auto known = folder.Numbers.find(name);
  const std::uint64_t numbers = known == folder.Numbers.end() ? 0 : known->second;
  // The pending copy as PendingPath names it, beside the backups: renamed relative to
  // the folder as well.
  const bool beside = IsPendingPathOf(pending, backupFolder, fileName);
  const std::string copyName = beside ? PendingName(name) : Native(pending).toStdString();
  return PutNewest(folder.Handle, name, beside ? folder.Handle : AT_FDCWD, copyName.c_str(), RunOf(numbers, count),
                   numbers, true, count);
}

// ---- File by file ----

QString PendingBackupPath(const QString& path) {
  QString full;
  qsizetype slash = 0;
  if (!SplitFilePath(path, full, slash)) return {};
  const QString backupFolder = BackupFolderOf(full, slash);
  if (!MakeBackupFolder(backupFolder)) return {};
  return PendingPathIn(backupFolder, QStringView(full).sliced(slash + 1));
}

QString KeepPendingBackup(const QString& path) {
  if (!QFileInfo(path).isFile()) return {};
  QString full;
  qsizetype slash = 0;
  if (!SplitFilePath(path, full, slash)) return {};
  const QString pending = PendingBackupPath(path);
  if (pending.isEmpty()) return {};
  const QString backupFolder = BackupFolderOf(full, slash);
  const int backups = OpenFolder(backupFolder);
  if (backups < 0) return {};
  const int parent = OpenFolder(full.left(slash));
  std::shared_ptr<TBackupLock> lock;
  try {
    // Given up, the caller does not replace the file.
    lock = TBackupLock::TakeForSave(backups, backupFolder,
                       QStringLiteral("\nNothing was saved: '%1' keeps its previous content and backups.").arg(path));
    // The leftover of an interrupted save joins the numbered backups first, as in a
    // batch (TBackupBatch::LinkPending).
    const std::string file = Native(full.mid(slash + 1)).toStdString();
    if (Exists(backups, PendingName(file).c_str())) JoinLeftover(parent, backups, path, file, SaveBackupCount);
  } catch (const TError&) {
    ::close(backups);
    if (parent >= 0) ::close(parent);
    throw;
  }
  ::close(backups);
  if (parent >= 0) ::close(parent);
  if (!CopyFileTo(path, pending, false)) {
    const int error = errno;
    ::unlink(Native(pending).constData());
    throw TError(SourceName, __LINE__,
                 QStringLiteral("Can't keep the previous version of '%1' in the folder \".backup\" beside it: %2")
                     .arg(path, FileErrorText(error ? error : EIO)));
  }
  const std::lock_guard<std::mutex> guard(KeptMutex);
  KeptLocks[pending] = std::move(lock);
  return pending;
}

std::shared_ptr<void> HoldBackupFolder(const QString& path) {
  QString full;
  qsizetype slash = 0;
  if (!SplitFilePath(path, full, slash)) return nullptr;
  const QString backupFolder = BackupFolderOf(full, slash);
  if (!MakeBackupFolder(backupFolder)) return nullptr;
  const int backups = OpenFolder(backupFolder);
  if (backups < 0) return nullptr;
  std::shared_ptr<TBackupLock> lock;
  try {
    lock = TBackupLock::TakeForSave(
        backups, backupFolder,
        QStringLiteral("\nNothing was saved: '%1' keeps its previous content and backups.").arg(path));
  } catch (const TError&) {
    ::close(backups);
    throw;
  }
  ::close(backups);
  return lock;
}

bool CommitPendingBackup(const QString& path, int count, const QString& pending) {
  if (pending.isEmpty()) return false;
  const std::shared_ptr<TBackupLock> kept = ReleaseKept(pending);
  struct stat st {};
  if (::lstat(Native(pending).constData(), &st) != 0) return false;
  // The lock that KeepPendingBackup took, or one for this commit.
  if (CommitByName(path, count, pending, kept ? nullptr : TBackupLock::TakeForCommit)) return true;
  // The copy stays, the only copy of the version before the save, for
  // RecoverPendingBackups; the user learns of it.
  ReportNotJoined({FullPath(path)}, errno ? errno : EIO);
  return false;
}

void DropPendingBackup(const QString& pending) {
  if (pending.isEmpty()) return;
  const std::shared_ptr<TBackupLock> kept = ReleaseKept(pending);
  ::unlink(Native(pending).constData());
}

// BackupFile's rotation: as copying each backup one number up in turn, from the oldest
// on (a missing backup just leaves the one above it where it was as well), done by
// renames. movedNewest: whether a newest backup existed and is ".~002" now.
static QString RotateAsCopiesUp(const QString& path, int count, bool& movedNewest) {
  movedNewest = false;
  QString full;
  qsizetype slash = 0;
  if (!SplitFilePath(path, full, slash))
    throw TError(SourceName, __LINE__, QStringLiteral("Invalid file path '%1'").arg(path));
  const QString backupFolder = BackupFolderOf(full, slash);
  if (!MakeBackupFolder(backupFolder)) return {};
  const QString fileName = full.mid(slash + 1);
  const auto backup = [&](int i) {
    return backupFolder + QLatin1Char('/') + fileName + QString::asprintf(".~%03d", i);
  };

  // The oldest goes.
  if (::unlink(Native(backup(count)).constData()) != 0 && errno != ENOENT) return {};

  // Every backup moves one number up. Where a number is missing, the backup above it stays
  // where it was as well (so the result is that of copying each one up in turn); that
  // rare case costs one copy.
  bool upperExisted = false;  // whether backup i + 1 existed before this save
  for (int i = count - 1; i >= 1; --i) {
    const QByteArray from = Native(backup(i));
    // Renamed at once; a missing backup shows as ENOENT (one call instead of two).
    const bool exists = ::rename(from.constData(), Native(backup(i + 1)).constData()) == 0;
    if (!exists && errno != ENOENT) return {};
    if (!exists && upperExisted && i + 1 < count) {
      if (!CopyFileTo(backup(i + 2), backup(i + 1), false)) return {};
    }
    upperExisted = exists;
  }

  movedNewest = upperExisted && count > 1;
  return backup(1);
}

bool BackupFile(const QString& path, int count) {
  bool movedNewest = false;
  const QString newest = RotateAsCopiesUp(path, count, movedNewest);
  if (newest.isEmpty()) return false;
  // The file as it is now becomes the newest backup. When it cannot be copied (it does not
  // exist yet, say), the newest backup stays the newest.
  if (CopyFileTo(FullPath(path), newest, false)) return true;
  if (movedNewest) CopyFileTo(newest.left(newest.size() - 3) + QStringLiteral("002"), newest, false);
  return false;
}

// ---- Recovery ----

// Whether the recovery has work in a project folder and its open ".backup": a pending
// copy, backups that do not stand at ".~001" on or lie beyond the count, a temporary of a
// process that is gone (every name that may be one: the recovery asks exactly). Looked at
// without the lock, which only work needs.
static bool HasRecoveryWork(int parent, int backups, int count) {
  bool work = false;
  std::unordered_map<std::string, std::uint64_t> numbers;
  const auto mayBeLeft = [](std::string_view name) { return IsLeftTemporary(name, [](std::string_view) { return true; }); };
  ForEachName(backups, [&](std::string_view name) {
    std::string_view file;
    if (work) return;
    if (FileOfPending(name, file))
      work = true;
    else if (const int number = BackupNumber(name, file); number > 0 && number <= MostListed)
      numbers[std::string(file)] |= std::uint64_t(1) << number;
    else if (mayBeLeft(name))
      work = true;
  });
  for (const auto& [file, bits] : numbers) {
    const int n = std::popcount(bits);
    if (bits != ((std::uint64_t(1) << n) - 1) << 1 || (count < MostListed && n > count)) work = true;
  }
  if (!work && parent >= 0)
    ForEachName(parent, [&](std::string_view name) { work = work || mayBeLeft(name); });
  return work;
}

int RecoverPendingBackups(const QString& folder, int count) {
  if (folder.isEmpty()) return 0;
  const QString full = FullPath(folder);
  const QString backupFolder = full + QStringLiteral("/.backup");
  if (!ConfinementError(backupFolder).isEmpty()) return 0;
  WaitForBackups(backupFolder);
  const int backups = OpenFolder(backupFolder);
  if (backups < 0) return 0;
  const int parent = OpenFolder(full);
  const auto closeBoth = [&] {
    if (parent >= 0) ::close(parent);
    ::close(backups);
  };
  // A folder with nothing to put in order is only looked at: no lock file is made.
  if (!HasRecoveryWork(parent, backups, count)) {
    closeBoth();
    return 0;
  }
  // A folder that a running save holds (of any process) is that save's: its pending
  // copies are no leftovers. One whose lock this process cannot take keeps what it holds.
  TBackupLock::TResult taken;
  const std::shared_ptr<TBackupLock> lock = TBackupLock::Take(backups, TBackupLock::TMode::Skip, QString(), &taken);
  if (!lock) {
    if (taken.Outcome == TBackupLock::TOutcome::Unusable)
      Report(QStringLiteral("The folder '%1' holds what an interrupted save left there (a hidden copy of an earlier "
                            "version, or backups out of order), but this vela cannot take the folder's lock: %2. So "
                            "it moves and removes nothing there; nothing is lost. The next opening by an account "
                            "that may write the folder puts it in order.")
                 .arg(backupFolder, taken.Why),
             true);
    closeBoth();
    return 0;
  }
  std::vector<std::string> files, temporaries;
  std::unordered_map<std::string, std::uint64_t> numbers;
  std::unordered_set<std::string> names;
  ForEachName(backups, [&](std::string_view name) {
    names.emplace(name);
    std::string_view file;
    if (FileOfPending(name, file)) {
      files.emplace_back(file);
    } else if (const int number = BackupNumber(name, file); number > 0 && number <= MostListed) {
      numbers[std::string(file)] |= std::uint64_t(1) << number;
    } else {
      temporaries.emplace_back(name);
    }
  });
  if (!lock->Locked()) {
    // No lock on this file system: a save of another vela may be running here, and
    // nothing tells its pending copies and the backups it moved from what a killed save
    // left. They all stay as they are.
    if (!files.empty()) {
      QStringList paths;
      for (const std::string& file : files) paths << full + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(file));
      paths.sort();
      Report(QStringLiteral("The folder '%1' cannot be locked on its file system (%2), so a save of another vela into "
                            "it cannot be told from a save that was interrupted. The previous versions of %3 file(s) "
                            "stay as they are as hidden copies \"%4\" there; nothing is lost. The next opening of the "
                            "project where the folder can be locked puts them among the numbered backups:")
                 .arg(backupFolder, FileErrorText(lock->Error() ? lock->Error() : ENOLCK))
                 .arg(paths.size())
                 .arg(QString::fromStdString(PendingName("<name>"))) +
                 NamesText(paths),
             true);
    }
    closeBoth();
    return 0;
  }
  int recovered = 0;
  for (const std::string& file : files) {
    if (RecoverPendingCopy(parent, backups, file, count)) ++recovered;
    numbers[file] = ProbeNumbers(backups, file);  // as they stand now
  }
  // A stopped move leaves a number free (".~001" after the moves ahead of a save): the
  // backups move down into it, so that ".~001" is the previous version again. Then what
  // a stopped move left beyond the count goes.
  for (auto& [file, bits] : numbers) bits = CloseGaps(backups, file, bits);
  if (count < MostListed)
    for (const auto& [file, bits] : numbers) DropBeyond(backups, file, bits, count);
  // The temporaries of a save that was killed go, here and beside the files: here those
  // of a file's pending copy or of another name of the folder.
  const auto fileThere = [&](std::string_view target) {
    std::string_view file;
    if (names.count(std::string(target))) return true;
    return FileOfPending(target, file) && parent >= 0 && Exists(parent, std::string(file).c_str());
  };
  for (const std::string& name : temporaries)
    if (IsLeftTemporary(name, fileThere)) {
      struct stat st {};
      if (::fstatat(backups, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(backups, name.c_str(), 0);
    }
  RemoveLeftTemporaries(Native(full).toStdString());
  closeBoth();
  return recovered;
}

void RecoverPendingBackupsLater(const QString& folder) {
  if (folder.isEmpty()) return;  // a level that has no folder yet
  const QString full = FullPath(folder);
  const QString backupFolder = full + QStringLiteral("/.backup");
  struct stat st {};
  if (::stat(Native(backupFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!ConfinementError(backupFolder).isEmpty()) return;
  TBackupThread::Get().Queue(backupFolder, [full] { RecoverPendingBackups(full); });
}
