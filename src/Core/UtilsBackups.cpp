// Numbered backups of many files of one save (TBackupBatch). The result on disk is the
// same as that of PendingBackupPath, KeepPendingBackup and CommitPendingBackup file by
// file; the file system is asked less: each ".backup" folder is made once, the old
// content is kept by a second link instead of a copy, and a folder whose files rotate
// in numbers is listed once, so that only the backups that exist are renamed.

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
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
// rotation to the backup thread.
constexpr std::size_t RotateLaterFrom = 8;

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

}  // namespace

void WaitForBackups(const QString& backupFolder) {
  if (OnBackupThread) return;
  TBackupThread::Get().Wait(backupFolder.isEmpty() ? backupFolder : QDir::cleanPath(backupFolder));
}

void TBackupBatch::CommitAll(std::shared_ptr<TBackupBatch> batch, std::vector<TPending> entries) {
  std::map<QString, std::vector<TPending>> byFolder;
  for (TPending& entry : entries) {
    // Absolute now: the thread runs later, whatever the working folder is then.
    entry.Path = FullPath(entry.Path);
    byFolder[BackupFolderOf(entry.Path)].push_back(std::move(entry));
  }
  std::vector<std::pair<QString, std::vector<TPending>>> later;
  for (auto& [folder, pending] : byFolder) {
    if (pending.size() < RotateLaterFrom) {
      for (const TPending& entry : pending) batch->Commit(entry.Path, entry.Count, entry.Pending);
    } else {
      later.emplace_back(folder, std::move(pending));
    }
  }
  // Queued only after every rotation of this thread is done: the batch is used by one
  // thread at a time.
  for (auto& [folder, pending] : later)
    TBackupThread::Get().Queue(folder, [batch, pending = std::move(pending)] {
      for (const TPending& entry : pending) batch->Commit(entry.Path, entry.Count, entry.Pending);
    });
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

  ~TData() {
    for (auto& [path, folder] : Folders) {
      if (folder.Handle >= 0) ::close(folder.Handle);
      if (folder.Parent >= 0) ::close(folder.Parent);
    }
  }

  void List(TFolder& folder, const QString& path) {
    folder.Listed = true;
    if (folder.Handle < 0) folder.Handle = ::open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.Handle < 0) return;
    DIR* dir = ::fdopendir(::dup(folder.Handle));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view file;
      const int number = BackupNumber(entry->d_name, file);
      if (number > 0 && number <= MostListed) folder.Numbers[std::string(file)] |= std::uint64_t(1) << number;
    }
    ::closedir(dir);
  }
};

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
  const QLatin1String newSuffix(".~new");
  const qsizetype at = it == F->Folders.end() ? 0 : it->first.size();
  if (it != F->Folders.end() && it->second.Handle >= 0 && it->second.Parent >= 0 &&
      pending.size() == at + 2 + fileName.size() + newSuffix.size() && pending.startsWith(it->first) &&
      pending[at] == QLatin1Char('/') && pending[at + 1] == QLatin1Char('.') &&
      QStringView(pending).sliced(at + 2, fileName.size()) == fileName && pending.endsWith(newSuffix)) {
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
    // The numbered names relative to the open folder (the system resolves no path for
    // them), made without a detour through text formatting: a save makes ten per file.
    const int dir = folder.Handle;
    std::string from = name + ".~000", to = from;
    const auto numbered = [](std::string& text, int i) {
      char* digits = text.data() + text.size() - 3;
      digits[0] = char('0' + i / 100);
      digits[1] = char('0' + i / 10 % 10);
      digits[2] = char('0' + i % 10);
      return text.c_str();
    };
    const auto backup = [&](int i) {
      std::string text = Native(backupFolder + QLatin1Char('/') + fileName).toStdString() + ".~000";
      return QFile::decodeName(QByteArray::fromStdString(numbered(text, i)));
    };
    // As RotateBackups: the oldest goes, every other moves one number up; where a number
    // is missing, the backup above it stays where it was as well.
    bool failed = has(count) && ::unlinkat(dir, numbered(to, count), 0) != 0 && errno != ENOENT;
    bool upperExisted = false;
    for (int i = count - 1; i >= 1 && !failed; --i) {
      bool exists = false;
      if (has(i)) {
        exists = ::renameat(dir, numbered(from, i), dir, numbered(to, i + 1)) == 0;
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
      const QLatin1String newSuffix(".~new");
      const qsizetype at = backupFolder.size();
      if (pending.size() == at + 2 + fileName.size() + newSuffix.size() && pending.startsWith(backupFolder) &&
          pending[at] == QLatin1Char('/') && pending[at + 1] == QLatin1Char('.') &&
          QStringView(pending).sliced(at + 2, fileName.size()) == fileName && pending.endsWith(newSuffix)) {
        const std::string pendingName = "." + name + ".~new";
        if (::renameat(dir, pendingName.c_str(), dir, numbered(to, 1)) == 0) return true;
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
