#pragma once
// The main window's project commands: the save-all query, closing, opening, creating,
// saving and saving a project under a new folder. They decide the order of questions,
// saves, window closings and folder changes; the project itself, the window pools and
// the dialogs are reached through TProjectHost, which the main window implements.
//
// While a run is active, opening, creating and saving as are refused with a TError: the
// run thread works on the model that another project would replace.
//
// The save-all query lists the project (entry "vela project") when one is open and
// marked modified, every modified block window (entry class + "--" + name), and every
// other block that holds edits its file does not hold yet (applied by a window's Ok or
// Apply, a dialog or a script, the window gone or not modified; entry class + "--" +
// name too, or one entry for the blocks of a level where it holds several, its text naming
// them), sorted without regard to case, and asks which to save. Cancel saves nothing and
// changes no mark; after OK the ticked windows are saved, then the ticked blocks are
// stored (a level's as one group, whole or nothing), then the ticked project, and every
// listed mark is cleared (an unticked block is asked for again only after its next
// change). Exactly the files of the unticked entries (a level's: those of the blocks it
// names) stay as they are whatever the ticked ones save (a level's or the project's save
// included), and a file changed outside this vela is asked about (TBlockStoresAsk): the
// user is there. A save that fails, of a window, a block or the project (it shows why;
// a project save that could not write the settings counts so), stops what asked
// (quitting, closing, opening, creating, saving as, but see SaveProjectAs): the project
// stays open and modified, the window or block that failed and those after it keep their
// marks, and only the windows that were saved lose theirs. A mark set while no project
// is open is dropped.
//
// GUI thread only.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class TError;

class TProjectHost {
public:
  virtual ~TProjectHost() = default;

  // A modified block window and its entry text.
  struct TModifiedWindow {
    QString Text;
    QWidget* Window;
  };

  virtual bool IsProjectModified() = 0;
  virtual void SetProjectModified(bool modified) = 0;
  virtual QList<TModifiedWindow> ModifiedBlockWindows() = 0;
  // The window applies its edits to the block and stores the block; false when the
  // save failed (it has shown why, and the window stays modified).
  virtual bool SaveWindow(QWidget* window) = 0;
  virtual void SetWindowModified(QWidget* window, bool modified) = 0;
  // The block file of a block window's block (empty where it has none): left unticked,
  // it stays as it is.
  virtual QString WindowBlockFile(QWidget* window) { return (void)window, QString(); }
  // A block that holds edits its file does not hold yet and has no modified window (that
  // window's entry stands for it), with its entry text; File names it (its block file).
  // Where a level holds several such blocks, one entry stands for them all: File names
  // the level's folder, Files the block files of those blocks (and no other file of the
  // level), which stay as they are where the entry is left unticked; empty: File alone.
  struct TEditedBlock {
    QString Text;
    QString File;
    QStringList Files;
  };
  virtual QList<TEditedBlock> EditedBlocks() { return {}; }
  // Stores the block of that file (its own file, with the check for a change made outside
  // this vela), or those of a level's folder as one group, whole or nothing; false when
  // the store failed (it has shown why, in the words of ShowSaveFailure). A block that is
  // gone meanwhile has nothing to store.
  virtual bool StoreEditedBlock(const QString& file) { return !file.isNull(); }
  // The edits of the block (or of the level's blocks) stay unsaved: not listed again
  // before their next change.
  virtual void LeaveBlockUnsaved(const QString& file) { (void)file; }
  // The save-all dialog: false on Cancel, else one tick per entry.
  virtual bool AskSaveAll(const QStringList& entries, QList<bool>& ticked) = 0;
  // The new-project dialog (save as: newProject false, with the project folder); false
  // unless OK, else path holds the chosen project path.
  virtual bool AskProjectPath(bool newProject, const QString& suggestion, QString& path) = 0;
  // The project folder dialog (AskProjectFolder); false when cancelled.
  virtual bool AskProjectFolder(const QString& start, QString& folder) = 0;
  // The folder box's text and the directory history.
  virtual QString FolderBoxText() = 0;
  virtual void AddToDirectoryHistory(const QString& folder) = 0;

  // The window pools: false when a window refused to close.
  virtual bool CloseBlockWindows() = 0;
  // The title of the window that refused the last closing of a pool.
  virtual QString RefusedWindow() { return {}; }
  virtual bool CloseReportWindows() = 0;
  // Every block window saves; false as soon as one fails (it has shown why).
  virtual bool SaveBlockWindows() = 0;
  virtual void CloseOpenGLWindow() = 0;
  virtual void ResetNamePool() = 0;

  // The project: its folder (empty without one); opening, creating and saving report
  // their own errors as TError.
  virtual QString ProjectDirectory() = 0;
  virtual void OpenProjectFolder(const QString& folder) = 0;
  virtual void CreateProjectFolder(const QString& folder) = 0;
  // False when the save failed (it has shown why).
  virtual bool SaveProjectFile() = 0;
  // A save's failure, handed over instead of shown.
  using TSaveFailed = std::function<void(const TError&)>;
  // Every block window saves, then the project, as SaveBlockWindows and SaveProjectFile
  // do, but the failure of either goes to failed instead of being shown; false then. By
  // default through those two, which show their failures themselves.
  virtual bool SaveAll(const TSaveFailed& failed);
  // Shows the failure of a save as SaveFailureError words it.
  virtual void ShowSaveFailure(const TError& error);
  // The open project takes the folder, a copy of its own folder, as its folder without
  // reading it: its model, settings and block windows stay as they are, and the next
  // save writes them there.
  virtual void MoveProjectTo(const QString&) {}
  // Adds the start block "ShowSubSystem" with its window open and its pin panels
  // collapsed.
  virtual void AddStartBlock() = 0;
  virtual void ZipProject(const QString& folder) = 0;
  virtual int UserLevel() = 0;

  // The main window: current folder, tabbed GUI (when shown), repaint, log, cursor.
  virtual void SetDirectory(const QString& folder) = 0;
  virtual void RebuildTabbedGUI() = 0;
  virtual void Repaint() = 0;
  virtual void Log(int level, const QString& text) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  // A run of the project's model is active.
  virtual bool IsSimulationRunning() { return false; }
};

class TProjectCommands {
public:
  explicit TProjectCommands(TProjectHost& host) : FHost(host) {}

  // False when the user cancelled (nothing was saved then) or a window's or the
  // project's save failed. Block files that the save keeps because they changed outside
  // this vela are named in one message after it (TBlockKeptFiles), as for SaveProject.
  bool QuerySaveAll();
  // Save-all query, both pools closed, OpenGL window closed, name pool reset; false
  // when the query was cancelled, a save failed or a window refused to close.
  bool CloseProject();
  // False when the save-all query was cancelled or its save failed; errors of the
  // opening propagate. A folder that is no project is refused before anything is asked:
  // the hidden folder of a Save as copy (or a path into one) with what it is
  // (FolderCopyWords), any other with "Can't find 'Project.vela' in '<folder>'".
  bool OpenProject(const QString& folder);
  // The new-project dialog and the new project; errors are shown, and so is a window
  // that refused to close ("Can't create a new project: the window '<title>' stays
  // open"). A cancelled question ends it without a message.
  void NewProject(const QString& suggestion);
  // Asks for a project folder and opens it; it enters the directory history. Errors
  // are shown.
  void OpenProjectDialog();
  // Every block window saves, then the project; at user level 9 and above the project
  // folder is also zipped. A file changed outside this vela is asked about
  // (TBlockStoresAsk). False when a window's save or the project's failed (it has
  // shown why); a window that fails stops it before the project is saved.
  bool SaveProject();
  // Saves, copies the project folder to the chosen one and opens the copy; errors are
  // shown. The copy waits for the save's backups (CopyFolderWhole) and leaves the lock
  // files of the ".backup" folders out; a copy that fails or is not whole is removed and
  // reported, and the original stays the open project. The copy is this account's own:
  // its folders and files that kept read-only modes of the original get the owner's
  // write before it takes its name. A save that fails for want of rights or space
  // (SaveFailureWant) does not stop it: the project is copied as it is on disk, the
  // edits (project and block windows) are saved into the copy while it is still hidden,
  // and only then does it take the chosen name and open (a kill meanwhile leaves the
  // hidden copy, which is never opened, and nothing under the name); one warning says
  // why the original could not be saved and that it was left as it was (or which of its
  // files the failed save had changed). Where the edits cannot be saved into the copy
  // either, the copy is removed and the original stays open and modified. Where another
  // program took the chosen name meanwhile, the copy holding the edits takes a free name
  // beside it (as the project dialog makes one) and opens there, and the warning names
  // it; where it can take no name, it stays hidden as the open project, marked whole (it
  // opens as a project later too, and no Save as removes it), and a warning says so. At
  // user level 9 and above the copy that holds the edits is zipped.
  // Any other failed save stops it before the copy. Refused before the save: the project itself or a
  // folder inside it, a folder that exists ("Project directory '<path>' already
  // exists"), anything else of that name ("… a file of that name is in the way", or a
  // symbolic link or a special file), and the name of a Save as copy's hidden folder. A
  // leftover of an earlier stopped copy to the name that cannot be removed is named
  // with why, in the error or, where the copy succeeds, in a warning after it opened.
  void SaveProjectAs();

  static QString ProjectEntry() { return QStringLiteral("vela project"); }

private:
  // QuerySaveAll within its one report of kept block files.
  bool SaveAllAsked();
  // The save of SaveProject, with the failure handed to failed (SaveAll); whole: the
  // windows' files and the project's are put in place all or none.
  bool SaveProjectTelling(const TProjectHost::TSaveFailed& failed, bool whole);

  TProjectHost& FHost;
  // The last CloseProject stopped at a window that refused to close.
  bool FRefused = false;
};

// Why a save failed, where it failed for want of rights (EACCES, EPERM, EROFS) or of
// space (ENOSPC, EDQUOT): the save's errors carry the system's words for the error
// number ("Permission denied"), which are looked for in the error's text. Error: that
// error number; 0 (want None) for any other failure.
struct TSaveWant {
  enum TKind { None, Rights, Space };
  TKind Kind = None;
  int Error = 0;
};
TSaveWant SaveFailureWant(const TError& error);
// The failure of a save as the user sees it. One for want of rights becomes the warning
// "This account may not write the project '<folder>' (<reason>). Use Project > Save as
// to keep your edits in a copy.", one for want of space "The disk of the project
// '<folder>' is full (<reason>). Free some space and save again, or use Project > Save
// as to keep your edits in a copy on another disk.", each followed by the save's own
// words after a blank line and captioned "Save not done"; any other stays as it is.
TError SaveFailureError(const TError& error, const QString& projectFolder);

// The folder the project folder dialog starts in: the text of the folder box, or its
// parent when that text is itself a project folder (so that it can be picked).
QString ProjectDialogStartFolder(const QString& folderBoxText);

// The project folder dialog: picks a folder, starting at start; its OK button reads
// "Open" on a project folder and "Select" on others. Choosing a folder without
// "Project.vela" shows "This is not a vela project folder" and still gives the folder.
// False when cancelled.
bool AskProjectFolder(QWidget* owner, const QString& start, QString& folder);
