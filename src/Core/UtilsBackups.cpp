// Numbered backups of many files of one save (TBackupBatch). The result on disk is the
// same as that of PendingBackupPath, KeepPendingBackup and CommitPendingBackup file by
// file; the file system is asked less: each ".backup" folder is made once, the old
// content is kept by a second link instead of a copy, and a folder whose files rotate
// in numbers is listed once, so that only the backups that exist are renamed. In a
// folder of many files the backups move up on the backup thread while the save still
// writes (RotateAhead): each moves one number up into a free number, the oldest first and
// the newest last (where every number is taken, the oldest waits one number beyond the
// count until the commit), so that whatever stops the save, the backups stand in order
// with at most one number free, and every step can be undone when the save fails.
//
// Pending copies that a killed save left are recovered here as well
// (RecoverPendingBackups): each becomes the newest backup unless the file or a backup
// holds exactly its content.

#include "Core/Utils.h"

#include "Core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// From this many files of one folder on, one listing of its ".backup" costs less than
// trying each number.
constexpr int ListFrom = 8;
// Numbers that the listing keeps (as bits); more backups rotate number by number.
constexpr int MostListed = 63;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// The backup number of a name "<file>.~NNN" (at least three digits, as they are
// written); 0 for every other name. file receives the part before ".~".
int BackupNumber(std::string_view name, std::string_view& file) {
  const auto marker = name.rfind(".~");
  if (marker == std::string_view::npos || marker == 0) return 0;
  const std::string_view digits = name.substr(marker + 2);
  if (digits.size() < 3 || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  const int number = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
  if (number == 0) return 0;
  file = name.substr(0, marker);
  return number;
}

// From this many pending backups of one ".backup" folder on, CommitAll leaves the
// rotation to the backup thread, and RotateAhead starts it during the save.
constexpr std::size_t RotateLaterFrom = 8;
// Files whose backups RotateAhead hands to the backup thread at a time, after the first
// ones.
constexpr std::size_t AheadChunk = 32;

thread_local bool OnBackupThread = false;

// The program's backup thread: rotates the backups of large levels after their save.
// Jobs run one after the other in the order queued; the thread starts with the first
// job and ends with the program, after the last job.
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
        // Backups are a courtesy: a failed rotation has dropped its pending copies.
      }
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

// The ".backup" folder of a file.
QString BackupFolderOf(const QString& path) {
  const QString full = FullPath(path);
  return full.left(full.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/.backup");
}

// Whether pending is the file's pending copy as PendingPath names it:
// "<backupFolder>/.<fileName>.~new".
bool IsPendingPathOf(const QString& pending, const QString& backupFolder, QStringView fileName) {
  const QLatin1String newSuffix(".~new");
  const qsizetype at = backupFolder.size();
  return pending.size() == at + 2 + fileName.size() + newSuffix.size() && pending.startsWith(backupFolder) &&
         pending[at] == QLatin1Char('/') && pending[at + 1] == QLatin1Char('.') &&
         QStringView(pending).sliced(at + 2, fileName.size()) == fileName && pending.endsWith(newSuffix);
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

// Adds the backups listed in the open folder to numbers: file name -> bit i for ".~i".
void ListNumbers(int handle, std::unordered_map<std::string, std::uint64_t>& numbers) {
  DIR* dir = handle < 0 ? nullptr : ::fdopendir(::dup(handle));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view file;
    const int number = BackupNumber(entry->d_name, file);
    if (number > 0 && number <= MostListed) numbers[std::string(file)] |= std::uint64_t(1) << number;
  }
  ::closedir(dir);
}

// The length of the run of backups from ".~001" on, at most count: the backups that a
// rotation moves one number up (into the first free number, or, for a run of count,
// over the oldest).
int RunOf(std::uint64_t numbers, int count) {
  int run = 0;
  while (run < count && ((numbers >> (run + 1)) & 1u)) ++run;
  return run;
}

// The numbered backups of a file in an open ".backup" folder, found one by one (as bits,
// bit i for ".~i"): for a file whose backups changed after the folder was listed.
std::uint64_t ProbeNumbers(int handle, const std::string& file) {
  std::uint64_t numbers = 0;
  std::string name = file + ".~000";
  for (int i = 1; i <= MostListed; ++i) {
    struct stat st {};
    if (::fstatat(handle, SetNumber(name, i), &st, AT_SYMLINK_NOFOLLOW) == 0) numbers |= std::uint64_t(1) << i;
  }
  return numbers;
}

// Renames within an open folder without replacing a name that is there; false with errno
// set. A file system that cannot refuse to replace is asked first whether the name is
// free. The test's fault hook is asked first.
bool RenameFree(int handle, const char* from, const char* to) {
  if (const int error = SaveFault(TSaveStep::BackupMove)) {
    errno = error;
    return false;
  }
  static std::atomic<bool> refuses{true};
  if (refuses.load(std::memory_order_relaxed)) {
    if (::renameat2(handle, from, handle, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    refuses.store(false, std::memory_order_relaxed);
  }
  struct stat st {};
  if (::fstatat(handle, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(handle, from, handle, to) == 0;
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

// Recovers the pending copy ".<file>.~new" of the open ".backup" folder backups that an
// interrupted save left; parent is the open folder of the file. True when the copy is
// gone afterwards: put in place as the newest backup, or removed where the file or a
// numbered backup holds exactly its content.
bool RecoverPendingCopy(int parent, int backups, const std::string& file, int count) {
  const std::string pending = "." + file + ".~new";
  struct stat copy {}, now {};
  if (::fstatat(backups, pending.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(copy.st_mode)) return false;
  const bool fileThere = parent >= 0 && ::fstatat(parent, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  bool keep = true;
  // A second name of the file itself: the save was killed before the new file was in
  // place.
  if (fileThere && now.st_dev == copy.st_dev && now.st_ino == copy.st_ino) keep = false;
  std::string bytes, other;
  if (keep && !ReadAt(backups, pending.c_str(), bytes)) return false;
  if (keep && fileThere && S_ISREG(now.st_mode) && ReadAt(parent, file.c_str(), other) && other == bytes) keep = false;
  const std::uint64_t numbers = ProbeNumbers(backups, file);
  std::string name = file + ".~000";
  for (int i = 1; i <= MostListed && keep; ++i)
    if (((numbers >> i) & 1u) && ReadAt(backups, SetNumber(name, i), other) && other == bytes) keep = false;
  if (!keep) return ::unlinkat(backups, pending.c_str(), 0) == 0 || errno == ENOENT;
  // The newest of the backups: the others move up as far as the first free number.
  const int run = RunOf(numbers, count);
  std::string from = name, to = name;
  for (int i = run == count ? count - 1 : run; i >= 1; --i)
    if (::renameat(backups, SetNumber(from, i), backups, SetNumber(to, i + 1)) != 0) return false;
  return RenameFree(backups, pending.c_str(), SetNumber(to, 1));
}

// A ".backup" folder whose files' backups move up while their save goes on. Used by the
// backup thread's jobs only (one after the other), and after them by DropAll.
struct TAhead {
  int Handle = -1;  // the folder, open
  bool Listed = false;
  std::unordered_map<std::string, std::uint64_t> Numbers;  // file name -> bit i: ".~i" exists
  // How a file's backups were moved: ".~001" to ".~Run" one number up, each into a free
  // number, the newest last; where Run is the count, the oldest first went one number
  // beyond it (Kept) and waits there until the commit. ".~001" is free afterwards.
  struct TMove {
    int Count = 0;
    int Run = 0;
    bool Kept = false;
  };
  std::unordered_map<std::string, TMove> Moved;

  ~TAhead() {
    if (Handle >= 0) ::close(Handle);
  }

  static int Steps(const TMove& move) { return move.Kept ? move.Count : move.Run; }

  // The numbers of the step-th step of a move (from 0): from, to.
  static std::pair<int, int> StepOf(const TMove& move, int step) {
    if (move.Kept) return step == 0 ? std::pair{move.Count, move.Count + 1} : std::pair{move.Count - step, move.Count - step + 1};
    return {move.Run - step, move.Run - step + 1};
  }

  bool Step(const std::string& file, int from, int to) {
    std::string a = file + ".~000", b = a;
    return RenameFree(Handle, SetNumber(a, from), SetNumber(b, to));
  }

  // Undoes the first done steps of a move, last first.
  void Undo(const std::string& file, const TMove& move, int done) {
    for (int step = done - 1; step >= 0; --step) {
      const auto [from, to] = StepOf(move, step);
      Step(file, to, from);
    }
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
      TMove move{count, RunOf(numbers, count), false};
      if (move.Run == count) {
        // The oldest waits beyond the count; where that number is taken (backups beyond
        // the count), the commit's rotation drops the oldest instead.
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
        Undo(file, move, done);
        continue;
      }
      Numbers.erase(file);
      Moved.emplace(file, move);
    }
  }

  // Puts the pending copy in the place made for it, then lets the oldest beyond the
  // count go; false when the copy cannot be put there (the backups are put back as they
  // were, the copy stays).
  bool Finish(const std::string& file, const TMove& move) {
    std::string newest = file + ".~000";
    if (!RenameFree(Handle, ("." + file + ".~new").c_str(), SetNumber(newest, 1))) {
      Undo(file, move, Steps(move));
      return false;
    }
    if (move.Kept) ::unlinkat(Handle, SetNumber(newest, move.Count + 1), 0);
    return true;
  }
};

}  // namespace

void WaitForBackups(const QString& backupFolder) {
  if (OnBackupThread) return;
  TBackupThread::Get().Wait(backupFolder.isEmpty() ? backupFolder : QDir::cleanPath(backupFolder));
}

struct TBackupBatch::TData {
  struct TFolder {
    bool Usable = false;  // made (or there) and a folder
    int Files = 0;        // pending backups asked for
    bool Listed = false;
    int Handle = -1;      // the folder, open: its names are made and renamed relative to it
    int Parent = -1;      // the folder of the files, open: they are looked at relative to it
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

  void List(TFolder& folder, const QString& path) {
    folder.Listed = true;
    if (folder.Handle < 0) folder.Handle = ::open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ListNumbers(folder.Handle, folder.Numbers);
  }
};

void TBackupBatch::CommitAll(std::shared_ptr<TBackupBatch> batch, std::vector<TPending> entries) {
  std::map<QString, std::vector<TPending>> byFolder;
  for (TPending& entry : entries) {
    // Absolute now: the thread runs later, whatever the working folder is then.
    entry.Path = FullPath(entry.Path);
    byFolder[BackupFolderOf(entry.Path)].push_back(std::move(entry));
  }
  std::vector<std::tuple<QString, std::vector<TPending>, std::shared_ptr<TAhead>>> later;
  for (auto& [folder, pending] : byFolder) {
    const auto ahead = batch->F->Ahead.find(folder);
    std::shared_ptr<TAhead> work = ahead == batch->F->Ahead.end() ? nullptr : ahead->second.Work;
    if (pending.size() < RotateLaterFrom && !work) {
      for (const TPending& entry : pending) batch->Commit(entry.Path, entry.Count, entry.Pending);
    } else {
      later.emplace_back(folder, std::move(pending), std::move(work));
    }
  }
  batch->F->Ahead.clear();
  // Queued only after every rotation of this thread is done: the batch is used by one
  // thread at a time. A folder's job runs after the jobs that moved its backups ahead:
  // files moved get their pending copy, the others (the last few of the save, backups of
  // another form) rotate as usual.
  for (auto& [folder, pending, work] : later)
    TBackupThread::Get().Queue(folder, [batch, pending = std::move(pending), work = std::move(work)] {
      for (const TPending& entry : pending) {
        if (work && !work->Moved.empty()) {
          const std::string file = Native(entry.Path.mid(entry.Path.lastIndexOf(QLatin1Char('/')) + 1)).toStdString();
          if (const auto moved = work->Moved.find(file); moved != work->Moved.end()) {
            const TAhead::TMove move = moved->second;
            work->Moved.erase(moved);
            if (work->Finish(file, move)) {
              batch->F->Rotated.insert(entry.Path);
              continue;
            }
            // The backups are as before the save: they rotate as usual below. The listing
            // of the folder, where the batch has one, no longer tells this file's backups.
            const auto folder = batch->F->Folders.find(BackupFolderOf(entry.Path));
            if (folder != batch->F->Folders.end() && folder->second.Listed && folder->second.Handle >= 0)
              folder->second.Numbers[file] = ProbeNumbers(folder->second.Handle, file);
          }
        }
        batch->Commit(entry.Path, entry.Count, entry.Pending);
      }
    });
}

void TBackupBatch::DropAll(std::shared_ptr<TBackupBatch> batch, const std::vector<TPending>& entries) {
  std::set<QString> waited;
  for (const TPending& entry : entries) {
    const QString full = FullPath(entry.Path);
    const QString backupFolder = BackupFolderOf(full);
    const auto ahead = batch->F->Ahead.find(backupFolder);
    if (ahead != batch->F->Ahead.end() && ahead->second.Work) {
      // The backup thread's work on the folder is done before its moves are undone.
      if (waited.insert(backupFolder).second) WaitForBackups(backupFolder);
      TAhead& work = *ahead->second.Work;
      const std::string file = Native(full.mid(full.lastIndexOf(QLatin1Char('/')) + 1)).toStdString();
      if (const auto moved = work.Moved.find(file); moved != work.Moved.end()) {
        work.Undo(file, moved->second, TAhead::Steps(moved->second));
        work.Moved.erase(moved);
      }
    }
    DropPendingBackup(entry.Pending);
  }
}

void TBackupBatch::RotateAhead(const TPending& entry) {
  if (entry.Count < 2 || entry.Count >= MostListed || entry.Pending.isEmpty()) return;
  const QString full = FullPath(entry.Path);
  const auto slash = full.lastIndexOf(QLatin1Char('/'));
  const QString backupFolder = full.left(slash) + QStringLiteral("/.backup");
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
  }
  TBackupThread::Get().Queue(backupFolder, [work = ahead.Work, files = std::move(ahead.Waiting)] { work->MoveUp(files); });
  ahead.Waiting.clear();
}

TBackupBatch::TBackupBatch() : F(std::make_unique<TData>()) {}

TBackupBatch::~TBackupBatch() = default;

QString TBackupBatch::PendingPath(const QString& path) {
  const QString full = FullPath(path);
  const auto slash = full.lastIndexOf(QLatin1Char('/'));
  const QString fileName = full.mid(slash + 1);
  if (path.contains(QChar(0)) || fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
    return {};
  const QString backupFolder = full.left(slash) + QStringLiteral("/.backup");
  const auto [it, fresh] = F->Folders.try_emplace(backupFolder);
  TData::TFolder& folder = it->second;
  if (fresh) {
    // Asked once per folder: the names a batch gives inside it (the pending copy, the
    // numbered backups) are made by link and rename, which follow no link of that name,
    // so only a way out through the folder itself matters.
    if (!ConfinementError(backupFolder).isEmpty()) return {};
    WaitForBackups(backupFolder);
    const QByteArray native = Native(backupFolder);
    struct stat st {};
    folder.Usable = ::mkdir(native.constData(), 0777) == 0 ||
                    (errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode));
    // Both folders open once: the system resolves their paths once, not for every file.
    if (folder.Usable) {
      folder.Handle = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder.Parent = ::open(Native(full.left(slash)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
  }
  if (!folder.Usable) return {};
  ++folder.Files;
  return backupFolder + QStringLiteral("/.") + fileName + QStringLiteral(".~new");
}

bool TBackupBatch::LinkPending(const QString& path, const QString& pending) {
  // A pending path as PendingPath gives it: the file and its copy are named relative to
  // their open folders.
  const QString full = FullPath(path);
  const auto slash = full.lastIndexOf(QLatin1Char('/'));
  const QStringView fileName = QStringView(full).sliced(slash + 1);
  const auto it = F->Folders.find(full.left(slash) + QStringLiteral("/.backup"));
  if (it != F->Folders.end() && it->second.Handle >= 0 && it->second.Parent >= 0 &&
      IsPendingPathOf(pending, it->first, fileName)) {
    const int parent = it->second.Parent, backups = it->second.Handle;
    const QByteArray name = Native(fileName.toString());
    const QByteArray copy = "." + name + ".~new";
    // Only a plain file of one name, as below.
    struct stat st {};
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1)
      return false;
    if (LinkAt(parent, name.constData(), backups, copy.constData())) return true;
    if (errno != EEXIST) return false;
    // The leftover of an interrupted save: possibly the only copy of an earlier version.
    // It joins the numbered backups first (the backup thread is done with the folder
    // then, and its listing learns the file's backups anew).
    WaitForBackups(it->first);
    if (!RecoverPendingCopy(parent, backups, name.toStdString(), SaveBackupCount)) return false;
    const auto ahead = F->Ahead.find(it->first);
    if (ahead != F->Ahead.end() && ahead->second.Work && ahead->second.Work->Listed)
      ahead->second.Work->Numbers[name.toStdString()] = ProbeNumbers(backups, name.toStdString());
    if (it->second.Listed) it->second.Numbers[name.toStdString()] = ProbeNumbers(backups, name.toStdString());
    return ::linkat(parent, name.constData(), backups, copy.constData(), 0) == 0;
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
  const QString backupFolder = full.left(slash) + QStringLiteral("/.backup");
  const auto it = F->Folders.find(backupFolder);
  bool listed = it != F->Folders.end() && it->second.Usable && it->second.Files >= ListFrom && count >= 1 &&
                count < MostListed && !F->Rotated.contains(full);
  F->Rotated.insert(full);
  if (listed && !it->second.Listed) F->List(it->second, backupFolder);
  // A folder that could not be opened rotates name by name.
  if (listed && it->second.Handle < 0) listed = false;

  QString newest;
  if (listed) {
    TData::TFolder& folder = it->second;
    const QString fileName = full.mid(slash + 1);
    const std::string name = Native(fileName).toStdString();
    const auto known = folder.Numbers.find(name);
    const std::uint64_t numbers = known == folder.Numbers.end() ? 0 : known->second;
    // The numbered names relative to the open folder: the system resolves no path for
    // them. As RotateBackups: the backups from ".~001" to the first free number move one
    // up, newest last; a full set drops its oldest.
    const int dir = folder.Handle;
    std::string from = name + ".~000", to = from;
    const int run = RunOf(numbers, count);
    bool failed = false;
    for (int i = run == count ? count - 1 : run; i >= 1 && !failed; --i)
      failed = ::renameat(dir, SetNumber(from, i), dir, SetNumber(to, i + 1)) != 0;
    // A failed step leaves a free number among the backups, none out of order; the
    // pending copy stays for RecoverPendingBackups.
    if (failed) return false;
    // The pending copy as PendingPath names it, beside the backups: renamed relative to
    // the folder as well.
    if (IsPendingPathOf(pending, backupFolder, fileName)) {
      const std::string pendingName = "." + name + ".~new";
      // A count of one: the pending copy takes the place of the only backup.
      if (count == 1) return ::renameat(dir, pendingName.c_str(), dir, SetNumber(to, 1)) == 0;
      return RenameFree(dir, pendingName.c_str(), SetNumber(to, 1));
    }
    newest = backupFolder + QLatin1Char('/') + fileName + QStringLiteral(".~001");
  } else {
    bool movedNewest = false;
    try {
      newest = RotateBackups(path, count, movedNewest);
    } catch (const TError&) {
    }
  }
  return !newest.isEmpty() && ::rename(Native(pending).constData(), Native(newest).constData()) == 0;
}

int RecoverPendingBackups(const QString& folder, int count) {
  if (folder.isEmpty()) return 0;
  const QString full = FullPath(folder);
  const QString backupFolder = full + QStringLiteral("/.backup");
  if (!ConfinementError(backupFolder).isEmpty()) return 0;
  WaitForBackups(backupFolder);
  const int backups = ::open(Native(backupFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backups < 0) return 0;
  const int parent = ::open(Native(full).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> files;
  if (DIR* dir = ::fdopendir(::dup(backups))) {
    const std::string_view suffix(".~new");
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name.size() > 1 + suffix.size() && name.front() == '.' && name.substr(name.size() - suffix.size()) == suffix)
        files.emplace_back(name.substr(1, name.size() - 1 - suffix.size()));
    }
    ::closedir(dir);
  }
  int recovered = 0;
  for (const std::string& file : files) recovered += RecoverPendingCopy(parent, backups, file, count) ? 1 : 0;
  if (parent >= 0) ::close(parent);
  ::close(backups);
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
