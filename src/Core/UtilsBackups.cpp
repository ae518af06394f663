// Numbered backups of many files of one save (TBackupBatch). The result on disk is the
// same as that of PendingBackupPath, KeepPendingBackup and CommitPendingBackup file by
// file; the file system is asked less: each ".backup" folder is made once, the old
// content is kept by a second link instead of a copy, and a folder whose files rotate
// in numbers is listed once, so that only the backups that exist are renamed. In a
// folder of many files the backups move up on the backup thread while the save still
// writes (RotateAhead): where every number is taken, two names swap in one step, so the
// oldest backup waits at ".~001" until the pending copy replaces it, and every step can
// be undone when the save fails.

#include "Core/Utils.h"

#include "Core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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

// A ".backup" folder whose files' backups move up while their save goes on. Used by the
// backup thread's jobs only (one after the other), and after them by DropAll.
struct TAhead {
  int Handle = -1;  // the folder, open
  bool Listed = false;
  bool Exchanges = true;  // whether the file system swaps two names in one step
  std::unordered_map<std::string, std::uint64_t> Numbers;  // file name -> bit i: ".~i" exists
  // How a file's backups were moved: Shifted of them one number up into a free one
  // (".~001" is free then), or, where every number up to Count was taken, swapped
  // upwards so that the oldest waits at ".~001" to be replaced by the pending copy.
  struct TMove {
    int Count = 0;
    int Shifted = 0;
    bool Swapped = false;
  };
  std::unordered_map<std::string, TMove> Moved;

  ~TAhead() {
    if (Handle >= 0) ::close(Handle);
  }

  bool Step(const std::string& file, int from, int to, unsigned flags) {
    std::string a = file + ".~000", b = a;
    return ::renameat2(Handle, SetNumber(a, from), Handle, SetNumber(b, to), flags) == 0;
  }

  // Undoes the first done steps of a move, last first.
  void Undo(const std::string& file, const TMove& move, int done) {
    if (move.Swapped) {
      for (int i = move.Count - done; i <= move.Count - 1; ++i) Step(file, i, i + 1, RENAME_EXCHANGE);
    } else {
      for (int i = move.Shifted - done + 1; i <= move.Shifted; ++i) Step(file, i + 1, i, RENAME_NOREPLACE);
    }
  }

  int Steps(const TMove& move) const { return move.Swapped ? move.Count - 1 : move.Shifted; }

  // Moves the backups of each file up, where they have the plain form of a folder saved
  // by this program: ".~001" to ".~m" there and none above up to the file's count.
  // Every other form rotates at the commit, as without this step.
  void MoveUp(const std::vector<std::pair<std::string, int>>& files) {
    if (!Listed) ListNumbers(Handle, Numbers);
    Listed = true;
    if (Handle < 0) return;
    for (const auto& [file, count] : files) {
      if (Moved.count(file) || count < 2 || count >= MostListed) continue;
      const auto known = Numbers.find(file);
      const std::uint64_t numbers = known == Numbers.end() ? 0 : known->second;
      int run = 0;
      while (run < count && ((numbers >> (run + 1)) & 1u)) ++run;
      bool plain = run > 0;
      for (int i = run + 1; i <= count && plain; ++i) plain = !((numbers >> i) & 1u);
      if (!plain) continue;
      TMove move{count, run, run == count};
      if (move.Swapped && !Exchanges) continue;
      int done = 0;
      bool failed = false;
      if (move.Swapped) {
        for (int i = count - 1; i >= 1 && !failed; --i) {
          failed = !Step(file, i, i + 1, RENAME_EXCHANGE);
          if (failed && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) Exchanges = false;
          done += failed ? 0 : 1;
        }
      } else {
        for (int i = run; i >= 1 && !failed; --i) {
          failed = !Step(file, i, i + 1, RENAME_NOREPLACE);
          done += failed ? 0 : 1;
        }
      }
      if (failed) {
        Undo(file, move, done);
        continue;
      }
      Numbers.erase(file);
      Moved.emplace(file, move);
    }
  }

  // Puts the pending copy in the place made for it; false (the backups put back as they
  // were) when it cannot be.
  bool Finish(const std::string& file, const TMove& move) {
    std::string newest = file + ".~000";
    if (::renameat(Handle, ("." + file + ".~new").c_str(), Handle, SetNumber(newest, 1)) == 0) return true;
    Undo(file, move, Steps(move));
    return false;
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
            batch->F->Rotated.insert(entry.Path);
            if (!work->Finish(file, move)) DropPendingBackup(entry.Pending);
            continue;
          }
        }
        batch->Commit(entry.Path, entry.Count, entry.Pending);
      }
    });
}

void TBackupBatch::DropAll(std::shared_ptr<TBackupBatch> batch, const std::vector<TPending>& entries) {
  for (const TPending& entry : entries) DropPendingBackup(entry.Pending);
  for (auto& [folder, ahead] : batch->F->Ahead) {
    if (!ahead.Work) continue;
    WaitForBackups(folder);
    for (const auto& [file, move] : ahead.Work->Moved) ahead.Work->Undo(file, move, ahead.Work->Steps(move));
    ahead.Work->Moved.clear();
  }
  batch->F->Ahead.clear();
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
    if (::linkat(parent, name.constData(), backups, copy.constData(), 0) == 0) return true;
    if (errno != EEXIST) return false;
    ::unlinkat(backups, copy.constData(), 0);  // the leftover of an interrupted save
    return ::linkat(parent, name.constData(), backups, copy.constData(), 0) == 0;
  }
  const QByteArray from = Native(path);
  const QByteArray to = Native(pending);
  // Only a plain file of one name: a link could lead anywhere, and a file with further
  // names could be changed in place through one of them.
  struct stat st {};
  if (::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (::link(from.constData(), to.constData()) == 0) return true;
  if (errno != EEXIST) return false;
  ::unlink(to.constData());  // the leftover of an interrupted save
  return ::link(from.constData(), to.constData()) == 0;
}

bool TBackupBatch::Commit(const QString& path, int count, const QString& pending) {
  if (pending.isEmpty()) return false;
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

  bool movedNewest = false;
  QString newest;
  if (listed) {
    TData::TFolder& folder = it->second;
    const QString fileName = full.mid(slash + 1);
    const std::string name = Native(fileName).toStdString();
    const auto known = folder.Numbers.find(name);
    const std::uint64_t numbers = known == folder.Numbers.end() ? 0 : known->second;
    const auto has = [numbers](int i) { return (numbers >> i) & 1u; };
    // The numbered names relative to the open folder: the system resolves no path for
    // them.
    const int dir = folder.Handle;
    std::string from = name + ".~000", to = from;
    const auto backup = [&](int i) {
      std::string text = Native(backupFolder + QLatin1Char('/') + fileName).toStdString() + ".~000";
      return QFile::decodeName(QByteArray::fromStdString(SetNumber(text, i)));
    };
    // As RotateBackups: the oldest goes, every other moves one number up; where a number
    // is missing, the backup above it stays where it was as well.
    bool failed = has(count) && ::unlinkat(dir, SetNumber(to, count), 0) != 0 && errno != ENOENT;
    bool upperExisted = false;
    for (int i = count - 1; i >= 1 && !failed; --i) {
      bool exists = false;
      if (has(i)) {
        exists = ::renameat(dir, SetNumber(from, i), dir, SetNumber(to, i + 1)) == 0;
        if (!exists && errno != ENOENT) failed = true;
      }
      if (!failed && !exists && upperExisted && i + 1 < count && !CopyFileTo(backup(i + 2), backup(i + 1), false))
        failed = true;
      upperExisted = exists;
    }
    if (!failed) {
      movedNewest = upperExisted && count > 1;
      // The pending copy as PendingPath names it, beside the backups: renamed relative to
      // the folder as well.
      if (IsPendingPathOf(pending, backupFolder, fileName)) {
        const std::string pendingName = "." + name + ".~new";
        if (::renameat(dir, pendingName.c_str(), dir, SetNumber(to, 1)) == 0) return true;
        newest = backup(1);
        DropPendingBackup(pending);
        if (movedNewest) CopyFileTo(backup(2), newest, false);
        return false;
      }
      newest = backup(1);
    }
  } else {
    try {
      newest = RotateBackups(path, count, movedNewest);
    } catch (const TError&) {
    }
  }
  if (newest.isEmpty() || ::rename(Native(pending).constData(), Native(newest).constData()) != 0) {
    DropPendingBackup(pending);
    if (movedNewest) CopyFileTo(newest.left(newest.size() - 3) + QStringLiteral("002"), newest, false);
    return false;
  }
  return true;
}
