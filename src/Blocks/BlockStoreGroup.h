#pragma once
// TBlockStoreGroup: stores the files of many blocks (a whole level) with one pass that
// makes them durable, instead of one sync per file.
//
// While a group is open on this thread, a block that stores its file hands the new
// text to the group (Add): its present content is queued under a hidden name in the
// ".backup" folder. The numbered backups of a large level move up on the backup thread
// while the group fills (TBackupBatch::RotateAhead), so that the save hardly waits for
// them; only once Commit has put the new files in place does the queued copy become the
// newest backup (".~001"), and a group that fails or is dropped puts the moved backups
// back as they were. A file that holds the new text already is left alone, so saving a
// level again does not fill the backups with copies of one version. Nothing is put in
// place before Commit, which makes every queued file durable together and then puts
// each in place, so a crash leaves every file whole, old or new. The rest of the
// backups' work for a large level happens after Commit returns, on the backup thread
// (TBackupBatch::CommitAll). A group opened while another is open joins it: the
// outermost group commits everything.
//
// A save that fails puts nothing in place where it fails before the files are durable
// (a write, the sync pass); where a file cannot be put in place, the files queued after
// it stay as they were too, and every file put in place gets its previous version as
// its newest backup. The error raised then says what failed (a full disk by that name)
// and which files were not saved, and, where backups moved ahead could not be put back,
// where those versions stand. The save waits while another process saves into the same
// level (the levels' ".backup" folders are locked, see TBackupBatch); a block compares
// its file with what it knows while that lock is held (HoldFolderOf).
//
// Use on one thread; groups nest as scopes do.

#include <memory>
#include <string>

#include <QString>

class TError;

class TBlockStoreGroup {
public:
  TBlockStoreGroup();
  // Without Commit, nothing of this group is put in place and the backups stay as
  // they were.
  ~TBlockStoreGroup();
  TBlockStoreGroup(const TBlockStoreGroup&) = delete;
  TBlockStoreGroup& operator=(const TBlockStoreGroup&) = delete;

  // The outermost open group of this thread, or null.
  static TBlockStoreGroup* Current();

  // Queues the new content of a block file; its backups as described above (count
  // numbered backups). differs: the caller knows that the file is there and holds other
  // bytes, so it is not read to compare. Raises TError when the content cannot be queued.
  void Add(const QString& path, const std::string& bytes, int backups = 10, bool differs = false);
  // Holds the lock of the ".backup" folder of path's folder from now on for the rest of
  // the group (waiting while another vela saves there, as Add would for the folder's
  // first file); nothing where the group holds it already. A caller that compares a file
  // with what it knows before it replaces the file holds it first, so that another vela's
  // save cannot put that file in place between the comparison and the replacement. True
  // where the lock was taken just now: a look at the file before may be out of date.
  // Raises TError as Add does where the lock cannot be had.
  bool HoldFolderOf(const QString& path);
  // Makes every queued file durable and puts it in place, then rotates the backups; a
  // joined group commits nothing itself. Raises TError as described above when a file
  // could not be put in place.
  void Commit();
  // After a failure while the files were queued (what: its words): puts nothing in place,
  // puts the backups back as they were, and raises the TError that says so and which
  // files were not saved. A joined group hands this to the outermost one.
  [[noreturn]] void Abandon(const std::string& what);
  // The same after the failure error, whose kind and caption the raised TError keeps (a
  // save given up stays a notice, one that could not start a warning).
  [[noreturn]] void Abandon(const TError& error);
  // Whether this group joined another (which commits).
  bool Joined() const { return FOuter != nullptr; }
  // Files queued and not yet committed.
  int Count() const;
  // A flag that turns true once the outermost group has put every file queued so far in
  // place (its Commit returned); it stays false where the group fails or is dropped. A
  // block that handed its text to the group learns from it, later, that its file held
  // that text (whatever another writer put there since).
  std::shared_ptr<const bool> PlacedFlag() const;

private:
  struct TData;
  std::unique_ptr<TData> FData;
  TBlockStoreGroup* FOuter = nullptr;
};
