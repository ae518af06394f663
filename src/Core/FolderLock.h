#pragma once
// TBackupLock: the lock of a ".backup" folder, which a save holds from its first pending
// copy there until its backups are committed, and which the recovery of pending copies
// takes before it moves anything (see FolderLock.cpp for how it is made and held).
//
// The lock is an open-file-description write lock (fcntl F_OFD_SETLK) on byte 0 of the
// folder's file ".lock"; no flock is taken. Only a description open for writing can take
// it, and the file has the mode of its folder, so an account that may only read the
// project can neither hold it nor keep a save out with a read lock.
//
// For the backup functions of Core (UtilsBackups.cpp); the rest of the program reaches
// the lock through them.

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/types.h>

// The lock of a ".backup" folder. A process holds a folder's lock once: every holder in
// it shares that lock (the backup thread's queue and WaitForBackups order the process's
// own work), and it goes with the last holder. A process that ends, killed or not, lets
// it go. Where the file system gives no lock at all, a holder is given that is not
// Locked: a save goes on as before, but a recovery must not take what it finds for what a
// killed save left.
class TBackupLock {
public:
  // Wait: waits up to a minute while another process holds it (the save-wait service
  // told, and asked whether to go on); Skip: gives none while anyone holds it (this
  // process too).
  enum class TMode { Wait, Skip };
  // Null when not taken; why: Taken, Held (Skip), TimedOut, GivenUp, Unusable (the lock
  // cannot be had: Why says why).
  enum class TOutcome { Taken, Held, TimedOut, GivenUp, Unusable };
  struct TResult {
    TOutcome Outcome = TOutcome::Held;
    QString Holder;  // who held it, where known
    bool HolderAsksUser = false;  // its save waits for its user (where the holder is known)
    QString Why;     // Unusable: in words
  };
  // The lock of the open ".backup" folder; filesFolder names the folder of its files to
  // the save-wait service.
  static std::shared_ptr<TBackupLock> Take(int folder, TMode mode, const QString& filesFolder = QString(),
                                           TResult* result = nullptr);
  // The lock of a save's open ".backup" folder (backupFolder: its path), waited for;
  // raises TError when another process's save holds it beyond the wait, the user gave
  // the save up (givenUp: what the words of that add, where the caller says no more), or
  // the lock cannot be had. The first two are no fault of the program: they show in a box
  // of their own.
  static std::shared_ptr<TBackupLock> TakeForSave(int folder, const QString& backupFolder,
                                                  const QString& givenUp = QString());
  // The lock for a commit of a pending copy that holds none: the new file is in place.
  static std::shared_ptr<TBackupLock> TakeForCommit(int folder, const QString& backupFolder);

  ~TBackupLock();
  TBackupLock(const TBackupLock&) = delete;
  TBackupLock& operator=(const TBackupLock&) = delete;

  // Writes the holder's words anew into the lock file of every lock this process holds:
  // with or without the line that says that a question of its save waits for its user
  // (TSaveAsksUser).
  static void WriteHolders();

  // Whether the file system gave the lock (false: no lock could be had there at all).
  bool Locked() const { return FLocked; }
  // Why not, where not Locked: the system's error number.
  int Error() const { return FError; }

private:
  using TKey = std::pair<dev_t, ino_t>;
  TBackupLock(int handle, TKey key, bool locked, int error)
      : FHandle(handle), FKey(key), FLocked(locked), FError(error) {}
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<TKey, std::weak_ptr<TBackupLock>>& Held() {
    static std::map<TKey, std::weak_ptr<TBackupLock>> held;
    return held;
  }
  int FHandle;
  TKey FKey;
  bool FLocked;
  int FError;
};
