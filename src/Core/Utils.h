#pragma once
// General utilities that every part of the program uses: number rules and the number
// text of the Lua-table files, text cutting, whole-file reading and writing, file and
// folder operations, numbered backups, and a few questions about the platform.
//
// Narrow text is std::string (UTF-8 bytes, may hold zero bytes); wide text is QString.
// Paths are wide text with "/" as separator. File functions report failure by their
// result and raise nothing unless noted. Every function may be called from any thread.
// Drawing helpers live in Core/UtilsDrawing.h.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>  // TFolderEntry holds a name
#include <QStringList>

class QPoint;

// ---------------------------------------------------------------------------------------
// Numbers

int Min(int a, int b);
int Max(int a, int b);
// The second when it is smaller (larger) than the first, else the first: the first wins
// on a tie and whenever a NaN is involved.
double MinFloat(double a, double b);
double MaxFloat(double a, double b);
// low when value < low, else high when value > high, else value (no check of low <= high).
int Clamp(int value, int low, int high);
double Clamp(double value, double low, double high);

// The quiet NaN 0x7FF8000000000000.
double NaN();
// A point with both coordinates 2147483647: "no point yet" (callers include <QPoint>).
QPoint NoPoint();

// (x * 1000 + 0.5) truncated toward zero, times 0.001 (1.2346 -> 1.235, -1.2346 -> -1.234).
// Outside the 32-bit range of x * 1000 the same rule is applied without overflow;
// infinities and NaN pass unchanged.
double RoundTo3Decimals(double x);

// x scaled by an SI prefix (G, M, k, none, m, µ, n), rounded to three decimals:
// 1500 -> "1.5k", 0.0025 -> "2.5m". Zero, negative and tiny values: the plain number.
QString FormatSI(double x);

// The number text shown to a person: the shortest general form with at most 15
// significant digits and "." as the decimal point whatever the locale; plain while the
// decimal exponent e (x = 0.d1d2... * 10^e) lies in -3..15, else scientific with "E"
// (1E15, 1.5E-7). +infinity is "math.huge", -infinity "-INF", NaN "NAN".
std::string FloatToText(double x);
// The number text of stored files and generated Lua: the text of FloatToText where it
// reads back as the same double, otherwise, in the same layout, the fewest digits that
// do (16 or 17). A finite value never reads back as infinity (DBL_MAX is
// "1.7976931348623157E308", not "1.79769313486232E308"). Values that are not finite
// as FloatToText.
std::string FloatToStoredText(double x);

// The first "," replaced by "."; later commas stay.
std::string CommaToPoint(std::string text);

// CommaToPoint, then the longest decimal number at the start of the text (leading white
// space skipped); 0 when there is none. Wide text is converted to UTF-8 first.
double TextToFloat(const std::string& text);
double TextToFloatW(const QString& text);

// True when the text is not empty and, after CommaToPoint, is one finite decimal number
// as a whole ("1,5", " 2", "1e3"; not "1 ", "inf", "nan", "0x10", "1e999").
bool IsNumberText(const std::string& text);

// The value of the leading decimal digits (0 when there are none), removed from the
// text. A value beyond the 32-bit range gives 2147483647.
int CutLeadingInteger(std::string& text);

// Default pin names: 0..9 -> a..j, then the letter for n mod 10 followed by n / 10
// (10 -> a1, 12 -> c1, 25 -> f2). Output pins use q..z the same way. Empty for n < 0.
std::string DefaultInputPinName(int n);
std::string DefaultOutputPinName(int n);

// One of 14 colours as 0x00BBGGRR by i mod 14 (remainder of truncating division):
// yellow, aqua, fuchsia, red, lime, blue, white, olive, teal, purple, maroon, green,
// navy, gray; a negative remainder gives fuchsia.
std::uint32_t ColorOfIndex(int i);

// ---------------------------------------------------------------------------------------
// Text

// Returns the part before the first occurrence of the separator and removes that part
// and the separator from the text; without an occurrence (or with an empty separator)
// returns the whole text and leaves it empty.
std::string SplitAtChar(std::string& text, char separator);
QString SplitAtWideChar(QString& text, QChar separator);
std::string SplitAtText(std::string& text, std::string_view separator);

// Appends separator (only when text is not empty) and then item.
void AppendWithSeparator(std::string& text, std::string_view item, std::string_view separator);
// Puts separator (only when text is not empty) and then item in front of text.
void PrependWithSeparator(std::string& text, std::string_view item, std::string_view separator);

// Class and name of a block file name "class--name": the part before the first "--"
// (the whole text when there is none) and the part after it (empty when there is none).
std::string TextBeforeDashes(const std::string& text);
std::string TextAfterDashes(const std::string& text);
// The text with "&", "<", ">" and '"' as HTML entities, so that it shows as written in
// HTML text and attribute values; AppendHtmlEscaped does it for one character.
std::string EscapeHtml(const std::string& text);
void AppendHtmlEscaped(std::string& out, char c);

// Every CR LF pair replaced by LF; lone CRs stay.
std::string CRLFToLF(std::string_view text);
// A CR put before every LF (text mode on disk); CRs in the text stay, so a CR LF pair
// becomes CR CR LF. CRLFToLF reads it back.
std::string LFToCRLF(std::string_view text);
// Every "/" replaced by "\".
QString SlashesToBackslashes(QString text);

// Writes the text unchanged to the debugger output (standard error).
void DebugOutput(std::string_view text);
void DebugOutput(const QString& text);

// ---------------------------------------------------------------------------------------
// Files and folders

// Attributes of folder entries, as the masks of FindFiles and DeleteFiles take them.
// On Linux: read-only = the owner may not write; hidden = the name begins with ".";
// system = neither a regular file nor a folder (devices, pipes, sockets).
inline constexpr unsigned faReadOnly = 0x01;
inline constexpr unsigned faHidden = 0x02;
inline constexpr unsigned faSysFile = 0x04;
inline constexpr unsigned faVolumeID = 0x08;
inline constexpr unsigned faDirectory = 0x10;
inline constexpr unsigned faArchive = 0x20;
inline constexpr unsigned faNormal = 0x80;
inline constexpr unsigned faSymLink = 0x400;
inline constexpr unsigned faAnyFile = 0x1FF;

struct TFolderEntry {
  QString Name;         // name without folder
  unsigned Attributes;  // fa... bits
  bool IsDirectory() const { return (Attributes & faDirectory) != 0; }
};

// True when a file name matches a wildcard mask under Windows' rules: "*" any run of
// characters, "?" one character, letters without regard to case, and mask characters
// "." and "*" left over at the end of the name match nothing (so "*.*" and "a.*" also
// match names without a dot).
bool MatchesFileMask(const QString& name, const QString& mask);

// The entries of the mask's folder (the part of mask before its last "/"; the current
// folder when there is none) whose names match the rest of mask, sorted by name
// (letters compared as upper case, then exactly) so that every order built on a listing
// is stable. "." and ".." are never listed. As with Windows' search attributes, entries
// that are hidden, system or folders are listed only when attributes has that bit;
// read-only and other entries always. Symbolic links are listed with the attributes of
// their target and faSymLink; a dangling one as a file.
std::vector<TFolderEntry> FindFiles(const QString& mask, unsigned attributes);

// The whole file read in text mode: each CR LF arrives as LF. Empty when the file cannot
// be opened or is not a regular file.
std::string ReadTextFile(const QString& path);
// The first limit bytes of a regular file, unchanged (a symbolic link is followed to
// its file). Empty for anything else: a named pipe or a device is never opened for a
// wait, as the project file reader refuses them too.
std::string ReadRegularFile(const QString& path, std::size_t limit);
// Writes the bytes of text unchanged as the whole file through TReplacingFile, so a
// failure leaves the old file as it was; false on any failure (open, write, sync,
// rename).
bool WriteTextFile(const QString& path, std::string_view text);
// The same with the reason of a failure: the system's error number, or
// ErrorOutsideFolder (FileErrorText turns either into words).
bool WriteTextFile(const QString& path, std::string_view text, int& error);

// Writes confined to a folder. While a TWriteConfinement for a folder lives, every write
// of the file utilities to a path inside that folder (the replacing writer and its group
// form, file and folder copies, backups, new folders) must end inside the folder once
// symbolic links are followed: a link (the file itself or a folder on the way) that
// leads out of it makes the write fail with ErrorOutsideFolder, so that a project
// someone sent cannot make a save write to a file elsewhere. A link inside the folder
// that points inside it is followed as before. Paths outside every confined folder (the
// program's own settings, temporary files) are written as before. The project
// confines its folder while it is open; confinements may nest and overlap.
class TWriteConfinement {
public:
  explicit TWriteConfinement(const QString& folder);
  ~TWriteConfinement();
  TWriteConfinement(const TWriteConfinement&) = delete;
  TWriteConfinement& operator=(const TWriteConfinement&) = delete;
  const QString& Folder() const { return FFolder; }

private:
  QString FFolder;
};
// While one lives on this thread, the confinement test remembers the folders on the
// way to a path that it found plain (no symbolic link), so that the many files of one
// save do not each ask the file system about every folder above them. Open one around
// work that writes many files and makes no links itself; scopes nest.
class TConfinementScope {
public:
  TConfinementScope();
  ~TConfinementScope();
  TConfinementScope(const TConfinementScope&) = delete;
  TConfinementScope& operator=(const TConfinementScope&) = delete;
};
// The error number of a write refused by a confinement (no system error has it).
inline constexpr int ErrorOutsideFolder = 0x10000;
// Empty when a write to path is allowed; else the text of the refusal, naming the path
// and the folder it would leave.
QString ConfinementError(const QString& path);
// The words for an error number of the file utilities: the system's text, or the
// refusal of a confinement.
QString FileErrorText(int error);

// Files that need no durability. While a TScratchFolder for a folder lives, the
// replacing writer still writes each file below it beside the old one and renames it
// into place (a reader never sees half a file), but it skips its syncs of the file and
// of the folder: the content is rebuilt from the project whenever it is needed again
// (the run folder at every start), so a crash loses nothing. Scopes may nest.
class TScratchFolder {
public:
  explicit TScratchFolder(const QString& folder);
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

private:
  std::string FFolder;
};
// True when path lies below a folder of a living TScratchFolder.
bool IsScratchPath(const QString& path);

// A file written anew beside the old one and put in its place only when every byte has
// reached the disk: until Commit succeeds the old file stays as it was, and the new one
// is removed when the object goes. A symbolic link is followed (its target is
// replaced); the new file keeps the old one's permissions. Every saving path of the
// program writes through it (or through TReplacingGroup).
//
// The new file is a hidden temporary beside the target, ".<name>.tmp-<pid>-<n>", which
// no listing of the program takes for a block or project file. A save that is killed
// leaves it behind; the first save of a later process into that folder, and the opening
// of a level (RecoverPendingBackups), remove the temporaries of processes that no longer
// run: only names of exactly that form, and only beside a file "<name>".
class TReplacingFile {
public:
  explicit TReplacingFile(const QString& path);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  bool IsOpen() const { return FHandle >= 0; }
  // The descriptor of the new file (for permissions and times), -1 when not open.
  int Handle() const { return FHandle; }
  // Writes all bytes; false (and the file is given up) on any failure.
  bool Write(const void* data, std::size_t size);
  // Syncs, closes and renames the new file over the old one, then syncs the folder
  // (no syncs below a scratch folder).
  bool Commit();
  // The system's error number of the first failure, 0 while there is none.
  int Error() const { return FError; }

private:
  bool Fail(int error);
  std::string FTarget;
  std::string FTemporary;
  int FHandle = -1;
  int FError = 0;
  bool FScratch = false;
};

// The group form of TReplacingFile, for saving many files at once: Add writes each new
// file to its temporary; Commit makes them all durable in one sync pass (syncfs, once
// per file system), renames each over its target and syncs each folder once. A single
// replacing file pays a sync of its own and of its folder instead. Until its rename a
// target keeps its old content, so a kill at any moment leaves every file whole, old
// or new. The temporaries of a group that is destroyed without Commit are removed.
// Adding the same path twice replaces it with the later text.
class TReplacingGroup {
public:
  TReplacingGroup();
  ~TReplacingGroup();
  TReplacingGroup(const TReplacingGroup&) = delete;
  TReplacingGroup& operator=(const TReplacingGroup&) = delete;

  // Writes bytes as the new content of path; false on failure (the file then takes no
  // part, the others stay in the group).
  bool Add(const QString& path, std::string_view bytes);
  // Replaces every added file, in the order added. False when a file could not be
  // replaced: the files after it are not replaced either (so a file added after the copy
  // of another's old content is never in place without that copy); when the sync pass
  // fails, no target is replaced at all. The group is empty afterwards.
  bool Commit();
  // How many of the files of the last Commit are in place: the first ones added.
  std::size_t Replaced() const { return FReplaced; }
  // Whether the sync pass of the last Commit made the new files durable.
  bool Durable() const { return FDurable; }
  // The files whose temporaries a Commit whose sync pass failed could not remove (they
  // stay beside their files until a later process's save sweeps them), and the system's
  // error number of the first such removal.
  const QStringList& Left() const { return FLeft; }
  int LeftError() const { return FLeftError; }
  // Removes the temporaries of every added file; no target changes.
  void Discard();
  std::size_t Count() const { return FEntries.size(); }
  // The system's error number of the first failure, 0 while there is none.
  int Error() const { return FError; }

private:
  struct TEntry {
    std::string Target;
    std::string Temporary;
  };
  std::vector<TEntry> FEntries;
  int FError = 0;
  std::size_t FReplaced = 0;
  bool FDurable = false;
  QStringList FLeft;
  int FLeftError = 0;
};

// The steps of a save at which a test makes the system's call fail (SetSaveFault): the
// write of a new file, the sync pass, the rename of a new file into place, the link that
// keeps a file's old content, the moves of the numbered backups, and the lock of a
// ".backup" folder (the open-file-description lock of fcntl, RecordLock; Flock is no
// longer asked: the lock takes no flock), and the replacement of a lock file that only
// readers hold (LockRenew, asked once that replacement is decided, before it starts).
// Folder copies ask it too: before each entry they copy, and before they remove a copy
// that did not come out whole.
enum class TSaveStep { Write, Sync, Rename, Link, BackupMove, Copy, Remove, Flock, RecordLock, LockRenew };
// A test's hook, asked before each such call (on any thread): the error number to fail
// with, or 0 to go on. The program sets none.
using TSaveFault = int (*)(TSaveStep step);
void SetSaveFault(TSaveFault fault);
// The hook's answer, 0 without a hook.
int SaveFault(TSaveStep step);

// Copies a file (contents, permissions, modification time); the target is replaced as a
// whole, never left half written. With failIfExists an existing target makes it fail.
bool CopyFileTo(const QString& source, const QString& target, bool failIfExists);
// Moves a file or folder; across file systems it is copied and the source deleted (only
// once the copy is whole, as CopyDirectory makes it). A folder waits for the backups that
// the backup thread still moves (WaitForBackups). When failIfExists is false an existing
// file target is replaced.
bool MoveFileTo(const QString& source, const QString& target, bool failIfExists);
// Renames a file or folder; fails when the new name exists already.
bool RenameFileTo(const QString& oldPath, const QString& newPath);
// Deletes a file or a symbolic link; a read-only file and folders are not deleted.
bool DeleteFileAt(const QString& path);
// Deletes every file of the mask's folder that FindFiles lists for mask and attributes;
// the number of files deleted.
int DeleteFiles(const QString& mask, unsigned attributes);
// Deletes the folder with everything in it (read-only files too); the number of files
// deleted, links counted as files. Symbolic links are deleted as links and never
// followed, so nothing outside the folder is touched; when folder itself is a link, only
// the link goes.
int DeleteDirectory(const QString& folder);
// Creates the folder; when that fails, with all missing parents. True when the folder
// exists afterwards.
bool CreateDirectoryChecked(const QString& folder);
// Copies the folder tree of source into target (created when missing; files there are
// replaced). Symbolic links are copied as links. It first waits for the backups that the
// backup thread still moves (WaitForBackups), so that a project or level folder is copied
// as its save left it. A name that vanishes between the listing and its copy (another
// program renamed it) does not end the copy: a pass that met one, or after which the
// source holds an entry that the copy lacks, is repeated, a few times at most. False on
// any other failure, when no pass came out whole, and when target lies inside source.
// The lock files of ".backup" folders (".lock", ".lock-new") are no part of what is
// copied: they belong to the folder they lock, and a copy's saves make their own.
bool CopyDirectory(const QString& source, const QString& target);
// What a folder copy that failed met: the first entry it could not copy and why, and
// where a copy that could not be removed stays.
struct TCopyFailure {
  // The first entry of the source that could not be copied; empty where the copy failed
  // as a whole (the target exists, the copy could not be made durable or put in place).
  QString Entry;
  int Error = 0;   // the system's error number; 0 where there is none (a source that kept changing)
  QString Reason;  // the words for it: the system's text, with the kind of an entry that no copy takes
  QString Left;    // the incomplete copy that could not be removed; empty where it was (or none was made)
  QString LeftReason;  // why Left stays: "'<entry>' could not be removed: <reason>"
  bool Started = false;  // whether a copy was begun (its folder made); else nothing was written
  bool Filled = false;   // whether the copy was whole and its fill (CopyFolderWhole) went on
  // Where a whole copy whose fill said Keep took a name of its own because another entry
  // took target's name meanwhile (CopyFolderWhole); empty where it did not.
  QString Placed;
  // Whether the copy of a fill that said Keep, where it stays as Left, is marked whole:
  // it is then a project of its own (FolderCopyOnPath), which no later copy removes.
  bool Marked = false;
  // A hidden copy that an earlier copy to the same target left and that could not be
  // removed: the folder, and "'<entry>' could not be removed: <reason>" for the first
  // entry that stayed. Filled also where the copy itself succeeds.
  struct TKept {
    QString Folder;
    QString Reason;
  };
  std::vector<TKept> Kept;
};
// CopyDirectory, saying what failed.
bool CopyDirectory(const QString& source, const QString& target, TCopyFailure& failure);
// What a fill of CopyFolderWhole makes of the whole copy: Stop: it may not take its name
// (it is removed); Go: it takes its name, or is removed where it cannot; Keep: it takes
// its name, and where it cannot, it stays where it is (it holds what lives nowhere else).
enum class TCopyFill { Stop, Go, Keep };
// A fill: works in the hidden folder of a whole copy (its path given) before the copy
// takes its name, e.g. saves into it. An exception it throws stops the copy (removed)
// and is handed on by CopyFolderWhole.
using TFolderCopyFill = std::function<TCopyFill(const QString& hidden)>;
// The name (without folder) of an entry of the folder parent to try for a copy that
// cannot take the name it was made for, because that is taken: one that the folder does
// not hold yet; empty where there is none.
using TFolderCopyOtherName = std::function<QString(const QString& parent, const QString& name)>;
// Copies the folder tree of source as the new folder target, which then holds a whole
// copy or does not exist, also where the process is killed or the power fails on the
// way: the copy is made in a hidden folder beside target, ".<name>.vela-copy-<pid>-<hex>"
// (IsFolderCopyName), filled (fill, where given), made durable (one sync pass, after the
// backups that the backup thread moves there) and only then renamed to target, never
// replacing an entry of that name; the folder holding target is synced before it
// returns. A kill during the fill leaves the hidden copy only. As CopyDirectory, it
// first waits for the backups, repeats a pass that a changing source made incomplete
// and leaves the lock files of ".backup" folders out. A hidden copy of target that an
// earlier call left (its process has ended, or no copy of this process makes it any
// more) is removed first, its folders given the owner's write where they are this
// account's; one that cannot be removed stays and is named in failure.Kept, also where
// the copy then succeeds. Folders of any other name, and links, are never touched. False
// with the failure where the copy is not in place: the hidden copy is then removed (its
// folders given the owner's write first), or, where that fails, named in failure.Left
// with failure.LeftReason. A copy whose fill said Keep and that cannot take its name
// holds what lives nowhere else: where target was taken meanwhile and otherName is
// given, the durable copy tries the names otherName gives beside target instead (never
// replacing an entry), and the one it takes is failure.Placed (false, with the Error
// EEXIST); where it takes none, it stays as failure.Left (LeftReason empty), held as made
// now by this process until it ends, and marked whole (failure.Marked, where the mark
// could be written and synced): a project of its own, which no later copy removes.
// failure.Filled says whether the fill went on; where it said Stop, failure has no Error
// nor Reason of its own.
bool CopyFolderWhole(const QString& source, const QString& target, TCopyFailure& failure,
                     const TFolderCopyFill& fill = {}, const TFolderCopyOtherName& otherName = {});
// Whether name (without folder) is that of a hidden folder in which CopyFolderWhole makes
// a copy: such a folder is no project, whatever it holds, unless it is marked whole
// (FolderCopyOnPath).
bool IsFolderCopyName(const QString& name);
// The hidden folder of a folder copy (IsFolderCopyName) that path is or lies in, as
// written (made absolute and clean) or else as its symbolic links resolve; empty where
// there is none, and where it is marked as a whole copy that could not take its name
// (CopyFolderWhole), which is a project of its own. Any other such folder holds a part
// of a project at most, and the next copy to its target removes it: no project is opened
// or made there.
QString FolderCopyOnPath(const QString& path);
// What path is when it is, lies in or leads into the hidden folder of a folder copy
// (FolderCopyOnPath), in words for a message after "Can't open '<path>' as a project: ":
// the folder (named), the folder the Save as copy was for, and whether it is the
// leftover of a copy stopped before it was whole (its process has ended, or no copy of
// this process makes it any more: the next Save as to that folder removes it) or a copy
// that a running process is making now. Empty where the path is no such folder.
QString FolderCopyWords(const QString& path);
// True when path is folder or lies below it, the symbolic links of the existing part
// of each followed (a path that reaches folder through a link lies inside it).
bool IsInsideFolder(const QString& path, const QString& folder);
// Sets the process's current folder.
bool ChangeDirectory(const QString& folder);
// True when the folder exists and a probe file "$$$.$$$" can be created in it, closed
// and deleted.
bool IsDirectoryWritable(const QString& folder);

// Numbered backups before a file is rewritten: the folder ".backup" beside the file keeps
// the last count versions as name + ".~001" (the newest) to name + ".~010" (for count
// 10). The backups are rotated by renaming. False on any failure and when the file does
// not exist yet. Raises TError when path is no file path at all (empty, holds a zero
// character, or ends with a separator).
bool BackupFile(const QString& path, int count);
// A save's backup in two steps, so that a save that fails loses no backup: the file's
// content is kept under a hidden name in its ".backup" folder (its pending copy) before
// the new file replaces it, and the numbered backups are rotated only once the new file
// is in place; then the backups beyond the count newest go (a backup beyond the count
// is what a stopped rotation left). PendingBackupPath: that hidden name (the folder is
// made); empty on failure.
QString PendingBackupPath(const QString& path);
// Copies the file as it is to its pending backup and holds the lock of its ".backup"
// folder until CommitPendingBackup or DropPendingBackup (see TBackupBatch). The pending
// path; empty when the file does not exist or its folder takes no backups (it cannot be
// made, or leads out of a confined folder). Raises TError where the file's present
// content cannot be kept, so that the caller does not replace the file: the copy cannot
// be written, a pending copy that an interrupted save left cannot join the numbered
// backups first (it stays), or another process's save holds the folder too long.
QString KeepPendingBackup(const QString& path);
// Takes the lock of the ".backup" folder of path's folder (the folder made where it is
// missing), waiting as KeepPendingBackup does, and holds it until the handle goes; the
// file-by-file functions of this process share it meanwhile. A caller that compares a
// file with what it knows before it replaces the file holds it first, so that no other
// process's save puts that file in place in between. Null where the folder takes no
// backups. Raises TError as KeepPendingBackup where another process's save holds it too
// long, the user gave the save up, or the lock cannot be had.
std::shared_ptr<void> HoldBackupFolder(const QString& path);
// After the new file is in place: rotates the backups of path and makes the pending
// copy the newest (".~001"). False on failure: the pending copy then stays, the only
// copy of the version before the save, until RecoverPendingBackups puts it in place,
// and the user is told so (see TakeBackupFailures).
bool CommitPendingBackup(const QString& path, int count, const QString& pending);
// After a failed save: removes the pending copy (nothing for an empty path).
void DropPendingBackup(const QString& pending);
// The count of numbered backups that every block file and project file keeps.
inline constexpr int SaveBackupCount = 10;
// A save that was killed may leave a file's old content as its pending copy only (the new
// file in place, the copy not yet the newest backup). This puts each pending copy of the
// folder's ".backup" among the numbered backups as the newest (".~001"; the others move
// up as far as the first free number), or removes it where it holds the file's present
// content or a numbered backup holds exactly it already. A copy that cannot be recovered
// stays. A number that a stopped move left free is closed (the backups above it move
// down, in order), so that every file's backups stand at ".~001" on; then every file's
// backups beyond its count newest go, and so do the temporaries that killed saves left
// in the folder and in its ".backup" (only the writer's own form, beside a file of that
// name). A folder that a running save holds (of this process or another) is left alone:
// its pending copies are that save's. So is a folder whose file system gives no lock at
// all (nothing tells a running save there from a killed one): where it holds pending
// copies, the user is told that they stay and nothing is lost (TakeBackupFailures). So is
// a folder whose lock this process cannot take (it may not write there, the lock file is a
// link): where there is work, the user is told why it stays. A folder without work is only
// looked at: nothing is written into it, no lock file made. The number of copies recovered
// or removed.
int RecoverPendingBackups(const QString& folder, int count = SaveBackupCount);
// The same on the backup thread, for a folder just opened: the next use of its backups
// waits for it (WaitForBackups).
void RecoverPendingBackupsLater(const QString& folder);
// The words for the holder that a ".backup" folder's lock file names ("<pid> <host>"
// and a line feed), where that is the process the lock itself reports as its holder now
// (holding; 0 or less where it reports none) on this host: "process 4711"; empty for
// any other text (a text of an earlier holder, of another host, or of no holder at all).
// asksUser receives whether the holder named says, on the next line ("waits for its
// user" and a line feed), that a question of its save waits for its user; false where
// no holder is named.
QString LockHolderText(std::string_view text, long holding, bool* asksUser = nullptr);
// While one lives (on any thread), the lock file of every ".backup" folder this process
// holds, and of each one it takes meanwhile, says that this process's save waits for
// its user to answer a question: another vela that waits for such a lock tells its own
// user so (LockHolderText). A save opens one around each question it asks.
class TSaveAsksUser {
public:
  TSaveAsksUser();
  ~TSaveAsksUser();
  TSaveAsksUser(const TSaveAsksUser&) = delete;
  TSaveAsksUser& operator=(const TSaveAsksUser&) = delete;
};
// How long a save waits for another process's save of the same folder before it stops
// (a minute; 0 or less: a minute again). For tests.
void SetSaveLockWait(std::chrono::milliseconds wait);

// Waits until the backups that CommitAll left to the backup thread have rotated: those of
// that ".backup" folder, or all with an empty path. The backup functions wait by
// themselves before they touch a folder; so does a confinement when it ends.
void WaitForBackups(const QString& backupFolder = QString());
// The reports of backup work that failed where its save could not tell (a commit on the
// backup thread after the save returned, or CommitPendingBackup), oldest first: which
// files' previous versions stay as pending copies and where. Taking them empties the
// list. The program shows each through the error display as soon as its main thread's
// event loop runs (so this is for tests and for an end without that loop).
QStringList TakeBackupFailures();
// The files of a message, one a line (indented): the first twelve by name, the rest
// counted.
QString NamesText(const QStringList& files);
// Shows the reports TakeBackupFailures holds through the error display, all in one; the
// program calls it at its end, after WaitForBackups, when its event loop has stopped.
void ShowBackupFailures();

// The backups of many files of one save, as PendingBackupPath, KeepPendingBackup and
// CommitPendingBackup make them one by one, with the same result: each ".backup" folder
// is made once per batch, the old content is kept by a second link to the old file
// where the file system allows (a copy otherwise), and where many files of one folder
// rotate, the ".backup" folder is listed once so that only backups that exist are
// renamed.
//
// A save holds the lock of each ".backup" folder it keeps copies in, from its first
// pending copy there until they are committed (on the backup thread where it rotates
// them): the recovery of another process (or of this one) leaves that folder alone, and
// another save of it waits until the lock is free (at most a minute; then it fails; the
// save-wait service shows the wait and may give the save up). The lock is an
// open-file-description write lock (fcntl) of the file ".lock" in the folder, which local
// file systems and NFS honour and which only a description open for writing can take; the
// file gets the mode of its folder (no access for accounts that may only read it), so an
// account that may only read a project cannot delay its saves. A process that ends,
// killed or not, lets its locks go; a file system without such locks lets every save
// through, and its recovery leaves the folder alone. A lock that cannot be had (the
// account may not write the folder, the lock file is a link) stops the save, and says so.
class TBackupBatch {
public:
  TBackupBatch();
  ~TBackupBatch();
  TBackupBatch(const TBackupBatch&) = delete;
  TBackupBatch& operator=(const TBackupBatch&) = delete;

  // A pending backup waiting for Commit (the path as given to PendingPath).
  struct TPending {
    QString Path;
    int Count = 0;
    QString Pending;
  };

  // The pending path of the file's backup (the folder is made, its lock taken); empty
  // where the folder takes no backups. Raises TError where another process's save holds
  // the folder beyond the wait.
  QString PendingPath(const QString& path);
  // Takes the lock of the ".backup" folder of path's folder now, as PendingPath does for
  // the first file there (the folder made, the lock waited for), and holds it with the
  // batch's other locks; nothing where the batch holds it already or the folder takes no
  // backups. A caller that compares a file with what it knows before it queues the file
  // holds it first, so that no other process's save puts that file in place between the
  // comparison and the replacement. True where the lock was taken just now (a look at the
  // file before may be out of date). Raises TError as PendingPath.
  bool HoldFolder(const QString& path);
  // Keeps the file's current content under its pending path without copying it (a hard
  // link: the replacing writer never changes an old file in place); false when the file
  // system refuses, and the caller copies instead. A pending copy that an interrupted
  // save left joins the numbered backups first; where it cannot, raises TError (as
  // KeepPendingBackup) and the leftover stays.
  bool LinkPending(const QString& path, const QString& pending);
  // As CommitPendingBackup.
  bool Commit(const QString& path, int count, const QString& pending);
  // Once the file's pending copy is linked (LinkPending) or queued: where its folder has
  // many pending backups in this batch, the backup thread starts moving the file's
  // numbered backups up while the save goes on, so that once the new files are in place
  // only the pending copy is left to put at ".~001" (CommitAll). They move newest last,
  // each into a free number, so that a crash at any moment leaves them in order with one
  // number free; where every number up to the count is taken, the oldest waits one number
  // beyond it until the commit. A failed save puts them back (DropAll).
  void RotateAhead(const TPending& entry);

  // Commits the pending backups of one save once every new file is in place. A ".backup"
  // folder with few of them rotates at once; one with many (a large level: ten renames
  // per file) rotates on the program's backup thread, so that the save does not wait
  // for it. Every later use of that folder's backups waits for it first (WaitForBackups).
  // Backups moved up ahead of the commit (RotateAhead) only get their pending copy. A
  // previous version that cannot become its file's newest backup stays its pending copy,
  // and the user is told (TakeBackupFailures). The batch's locks go with its work.
  static void CommitAll(std::shared_ptr<TBackupBatch> batch, std::vector<TPending> entries);
  // After a failed save, for the files of entries (none of them put in place): removes
  // their pending copies and puts their backups that were moved ahead back where they
  // were, once the backup thread is done with them; their backups are then as before the
  // save. Empty when all went so; else the words (each line after a line feed) for what
  // could not be undone and where the versions are. The other files of the batch may be
  // committed afterwards (CommitAll).
  static QString DropAll(std::shared_ptr<TBackupBatch> batch, const std::vector<TPending>& entries);

private:
  struct TData;
  std::unique_ptr<TData> F;
};

// ---------------------------------------------------------------------------------------
// Platform

// Makes a write beyond the process's file-size limit fail with an error that the
// save reports, instead of ending the program by the signal SIGXFSZ. Called first
// thing by the program's and the tests' entry routines.
void IgnoreFileSizeSignal();
// Whether the program runs under a Windows emulation: never on Linux.
bool IsWine();
// How many more threads could run beside this one without waiting for a processor: the
// processors this process may use minus their share of the machine's run queue (the
// load average of the last minute, this thread included). Helpers that only move work
// off this thread pay only then; on a busy machine they make it wait for them.
int SpareProcessors();
// The processors this process may run on (at least 1).
int UsableProcessors();
// The same from its figures: usable processors of online ones, at that load average.
int SpareProcessorsOf(int usable, int online, double load);
// The file version of an executable. For the running program's own file it is the
// version compiled into the program; every other file has none: all four are 0.
void GetFileVersion(const QString& executable, int& major, int& minor, int& release, int& build);
