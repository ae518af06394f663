#include "Shell/ProjectCommands.h"

#include "Blocks/BlockKeptFiles.h"
#include "Blocks/BlockStoreGroup.h"
#include "Core/Error.h"
#include "Core/ProjectWorkFolder.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Base/DirectoryHistory.h"
#include "Base/ModalAnswerer.h"
#include "Dialogs/DialogNewProject.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr const char* SourceName = "Shell\\ProjectCommands";

QString Clean(const QString& folder) { return folder.isEmpty() ? folder : QDir::cleanPath(folder); }

// The message box flags of a warning with an OK button.
constexpr unsigned WarningOk = 48;

// What the leftovers of earlier stopped Save as copies to path that could not be removed
// are, each on a line of its own after a blank line; empty when there are none.
QString KeptLeftoversText(const TCopyFailure& failure, const QString& path) {
  if (failure.Kept.empty()) return {};
  QString text = QStringLiteral("\n\n%1 of an earlier Save as to '%2' that was stopped before it was whole could not be "
                                "removed; %3 hidden, is never opened as a project, and the next Save as to '%2' tries "
                                "again to remove %4:")
                     .arg(failure.Kept.size() == 1 ? QStringLiteral("The leftover") : QStringLiteral("The leftovers"), path,
                          failure.Kept.size() == 1 ? QStringLiteral("it stays") : QStringLiteral("each stays"),
                          failure.Kept.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
  for (const TCopyFailure::TKept& kept : failure.Kept)
    text += QStringLiteral("\n'%1': %2").arg(kept.Folder, kept.Reason);
  return text;
}

// The cursor shows work until the scope ends, also when an error leaves it.
class TBusyCursor {
public:
  explicit TBusyCursor(TProjectHost& host) : FHost(host) { FHost.SetBusyCursor(true); }
  ~TBusyCursor() { FHost.SetBusyCursor(false); }

private:
  TProjectHost& FHost;
};

// What the files below a folder look like, by path relative to it: inode, size and
// modification time, which a file put in place by a save or rewritten changes. The lock
// file of a ".backup" folder is left out: a save that takes the lock names itself in it.
using TFolderLooks = std::map<QString, std::tuple<ino_t, qint64, qint64>>;

TFolderLooks FolderLooks(const QString& folder) {
  TFolderLooks looks;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QStringLiteral("/.backup/.lock"))) continue;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    looks[QDir(folder).relativeFilePath(path)] = {st.st_ino, qint64(st.st_size),
                                                   qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return looks;
}

// The copy of a project is this account's own: where the original was read-only (another
// account's project, a sample), the copy's folders and files would be too and could take
// no save. Each folder and regular file gets the owner's write; links are left as they are.
void GiveOwnerWrite(const QString& folder) {
  const auto give = [](const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return;
    if (!(st.st_mode & S_IWUSR)) ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
  };
  give(folder);
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) give(it.next());
}

// The texts of the failures of a save, each on lines of its own.
QString FailuresText(const std::vector<TError>& failures) {
  QStringList texts;
  for (const TError& failure : failures) texts << QString::fromStdString(failure.Message());
  return texts.join(QStringLiteral("\n\n"));
}

// The first failure for want of rights or space.
TSaveWant WantOf(const std::vector<TError>& failures) {
  for (const TError& failure : failures)
    if (const TSaveWant want = SaveFailureWant(failure); want.Kind != TSaveWant::None) return want;
  return {};
}

// The model must not be replaced under a running run thread.
void RefuseWhileRunning(TProjectHost& host) {
  if (host.IsSimulationRunning())
    throw TError(SourceName, __LINE__, "A simulation is running: stop it before another project is opened");
}

}  // namespace

TSaveWant SaveFailureWant(const TError& error) {
  const QString text = QString::fromStdString(error.Message());
  for (const int rights : {EACCES, EPERM, EROFS})
    if (text.contains(FileErrorText(rights))) return {TSaveWant::Rights, rights};
  for (const int space : {ENOSPC, EDQUOT})
    if (text.contains(FileErrorText(space))) return {TSaveWant::Space, space};
  return {};
}

TError SaveFailureError(const TError& error, const QString& projectFolder) {
  const TSaveWant want = SaveFailureWant(error);
  if (want.Kind == TSaveWant::None) return error;
  const QString head =
      want.Kind == TSaveWant::Rights
          ? QStringLiteral("This account may not write the project '%1' (%2). Use Project > Save as to keep your edits "
                           "in a copy.")
          : QStringLiteral("The disk of the project '%1' is full (%2). Free some space and save again, or use "
                           "Project > Save as to keep your edits in a copy on another disk.");
  TError worded(SourceName, __LINE__,
                head.arg(projectFolder, FileErrorText(want.Error)) + QStringLiteral("\n\n") +
                    QString::fromStdString(error.Message()));
  worded.SetKind(TError::TKind::Warning, "Save not done");
  return worded;
}

bool TProjectHost::SaveAll(const TSaveFailed&) { return SaveBlockWindows() && SaveProjectFile(); }

void TProjectHost::ShowSaveFailure(const TError& error) { TError::Show(SaveFailureError(error, ProjectDirectory())); }

bool TProjectCommands::QuerySaveAll() {
  // The windows' saves and the project's are one save: block files kept because another
  // vela changed them are named in one message after it.
  TBlockKeptFiles kept(FHost.ProjectDirectory());
  const bool saved = SaveAllAsked();
  kept.Report();
  return saved;
}

bool TProjectCommands::SaveAllAsked() {
  struct TEntry {
    QString Text;
    QWidget* Window;  // null for the project and for a block
    QString Block;    // the block file of a block with edits its file does not hold yet
    QStringList Files;  // the block files the block's entry stands for
  };
  QList<TEntry> entries;
  if (FHost.IsProjectModified()) {
    // A mark without an open project belongs to nothing that could be saved.
    if (FHost.ProjectDirectory().isEmpty())
      FHost.SetProjectModified(false);
    else
      entries.append({ProjectEntry(), nullptr, {}, {}});
  }
  for (const TProjectHost::TModifiedWindow& w : FHost.ModifiedBlockWindows())
    entries.append({w.Text, w.Window, {}, {}});
  // Edits applied to a block (a window's Ok, a dialog) are in no window: the block's
  // own entry offers them.
  for (const TProjectHost::TEditedBlock& b : FHost.EditedBlocks())
    entries.append({b.Text, nullptr, b.File, b.Files.isEmpty() ? QStringList{b.File} : b.Files});
  if (entries.isEmpty()) return true;
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return QString::compare(a.Text, b.Text, Qt::CaseInsensitive) < 0;
  });

  QStringList texts;
  for (const TEntry& e : entries) texts.append(e.Text);
  QList<bool> ticked;
  if (!FHost.AskSaveAll(texts, ticked)) return false;

  // What the user left unticked stays as it is on disk, whatever the ticked saves store
  // (a window's level, the project's blocks); and the user, there, answers for files
  // changed outside. Exactly the files of the unticked entries: those of a level's entry
  // are its blocks' files, never its folder, which holds the files of ticked windows too.
  QStringList untouched;
  for (int i = 0; i < entries.size(); ++i) {
    if (ticked.value(i, false)) continue;
    untouched.append(entries[i].Files);
    if (entries[i].Window) untouched.append(FHost.WindowBlockFile(entries[i].Window));
  }
  const TBlockFilesLeftAlone alone(untouched);
  const TBlockStoresAsk asks;

  // The windows first: they store their blocks, which the project's save then writes. A
  // window whose save fails (it has shown why) stops it all, as a failed project save
  // does: its edits are only in the window, which stays open and modified.
  bool saved = true;
  for (int i = 0; i < entries.size(); ++i) {
    if (!entries[i].Window || !ticked.value(i, false)) continue;
    if (!FHost.SaveWindow(entries[i].Window)) {
      FHost.Repaint();
      return false;
    }
    FHost.SetWindowModified(entries[i].Window, false);
  }
  // Then the blocks that hold applied edits; a store that fails stops it all as well.
  for (int i = 0; i < entries.size(); ++i) {
    if (entries[i].Block.isEmpty() || !ticked.value(i, false)) continue;
    if (!FHost.StoreEditedBlock(entries[i].Block)) {
      FHost.Repaint();
      return false;
    }
  }
  for (int i = 0; i < entries.size(); ++i)
    if (!entries[i].Window && entries[i].Block.isEmpty() && ticked.value(i, false)) saved = FHost.SaveProjectFile();
  FHost.Repaint();
  // A failed save (it has shown why) stops whatever asked: the changes are still only in
  // memory, so the project stays modified and the windows not saved keep their marks.
  if (!saved) return false;
  for (int i = 0; i < entries.size(); ++i) {
    if (entries[i].Window) FHost.SetWindowModified(entries[i].Window, false);
    if (!entries[i].Block.isEmpty() && !ticked.value(i, false)) FHost.LeaveBlockUnsaved(entries[i].Block);
  }
  FHost.SetProjectModified(false);
  return true;
}

bool TProjectCommands::CloseProject() {
  FRefused = false;
  if (!QuerySaveAll()) return false;
  FRefused = true;
  if (!FHost.CloseBlockWindows()) return false;
  if (!FHost.CloseReportWindows()) return false;
  FRefused = false;
  FHost.CloseOpenGLWindow();
  FHost.ResetNamePool();
  return true;
}

bool TProjectCommands::OpenProject(const QString& folder) {
  RefuseWhileRunning(FHost);
  // Checked before anything is asked or closed: a folder that is no project leaves the
  // open project as it is. The hidden folder of a Save as copy is said for what it is:
  // it may look like a project, but holds a part of one at most.
  if (const QString words = FolderCopyWords(folder); !words.isEmpty())
    throw TError(SourceName, __LINE__, QStringLiteral("Can't open '%1' as a project: %2").arg(folder, words));
  if (!IsProjectFolder(folder))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't find 'Project.vela' in '%1'").arg(folder));
  if (!QuerySaveAll()) return false;
  FHost.CloseBlockWindows();
  FHost.CloseReportWindows();
  FHost.CloseOpenGLWindow();
  FHost.OpenProjectFolder(folder);
  FHost.SetDirectory(folder);
  FHost.RebuildTabbedGUI();
  FHost.Repaint();
  return true;
}

void TProjectCommands::NewProject(const QString& suggestion) {
  try {
    RefuseWhileRunning(FHost);
    QString path;
    // Without a suggestion the new project goes into the user's documents, never into
    // the folder of the open project (which may be a sample beside the program).
    const QString start = suggestion.isEmpty() ? GetUsul().DocumentsFolder() : suggestion;
    if (!FHost.AskProjectPath(true, start, path)) return;
    if (!CloseProject()) {
      // The user's own cancel needs no word; a window that stays open does.
      if (FRefused)
        throw TError(SourceName, __LINE__,
                     QStringLiteral("Can't create a new project: the window '%1' stays open").arg(FHost.RefusedWindow()));
      return;
    }
    FHost.CreateProjectFolder(path);
    // The project reports a folder it could not make itself; nothing more to do then.
    if (Clean(FHost.ProjectDirectory()) != Clean(path)) return;
    FHost.SaveProjectFile();
    FHost.Log(1, QStringLiteral("Create new project '%1'").arg(path));
    FHost.SetDirectory(path);
    FHost.AddStartBlock();
    FHost.SetProjectModified(false);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

void TProjectCommands::OpenProjectDialog() {
  try {
    RefuseWhileRunning(FHost);
    QString folder;
    if (!FHost.AskProjectFolder(ProjectDialogStartFolder(FHost.FolderBoxText()), folder)) return;
    if (OpenProject(folder)) FHost.AddToDirectoryHistory(folder);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

bool TProjectCommands::SaveProject() {
  // A project whose save failed, or one of whose windows failed to save, stays modified
  // (closing it still asks) and is not packed. The windows' saves and the project's are
  // one save: block files kept because another vela changed them are named in one
  // message after it.
  bool saved = false;
  {
    TBlockKeptFiles kept(FHost.ProjectDirectory());
    const TBlockStoresAsk asks;
    saved = FHost.SaveBlockWindows() && FHost.SaveProjectFile();
    FHost.Repaint();
    kept.Report();
  }
  if (!saved) return false;
  FHost.SetProjectModified(false);
  if (FHost.UserLevel() >= 9) FHost.ZipProject(FHost.ProjectDirectory());
  return true;
}

bool TProjectCommands::SaveProjectTelling(const TProjectHost::TSaveFailed& failed, bool whole) {
  bool saved = false;
  {
    TBlockKeptFiles kept(FHost.ProjectDirectory());
    {
      // Whole: the windows' block files and the project's files are one group, so that
      // where any of them fails none is put in place, and no block takes a file that is
      // not there for its own.
      std::optional<TBlockStoreGroup> group;
      if (whole) group.emplace();
      saved = FHost.SaveAll(failed);
      if (saved && group) {
        try {
          group->Commit();
        } catch (const TError& error) {
          failed(error);
          saved = false;
        }
      }
    }
    FHost.Repaint();
    kept.Report();
  }
  if (!saved) return false;
  FHost.SetProjectModified(false);
  return true;
}

void TProjectCommands::SaveProjectAs() {
  try {
    RefuseWhileRunning(FHost);
    const QString old = FHost.ProjectDirectory();
    if (old.isEmpty()) throw TError(SourceName, __LINE__, "No project is open");
    QString path;
    // A copy goes where this account may write: beside the project, else (an installed
    // sample, another account's project) into the user's projects folder, as New, else
    // its home. Where it may write none of them, the console says why.
    QString why;
    const QString beside = QFileInfo(old).absolutePath();
    const QString folder = WritableFolderFor(beside, why);
    if (folder.isEmpty())
      FHost.Log(2, QStringLiteral("No folder to propose for the copy of '%1' that this account may write: %2").arg(old, why));
    const QString proposal =
        folder.isEmpty() || folder == QDir::cleanPath(beside) ? old : QDir(folder).filePath(QFileInfo(old).fileName());
    if (!FHost.AskProjectPath(false, proposal, path)) return;
    // A copy into the project itself would never end, and a copy over another folder
    // would mix two projects' files. The paths are compared as the system resolves them,
    // so that a target reached through a symbolic link into the project is refused too.
    const QString from = Clean(QDir(old).absolutePath());
    const QString to = Clean(QDir(path).absolutePath());
    if (to == from || to.startsWith(from + QLatin1Char('/')) || IsInsideFolder(to, from))
      throw TError(SourceName, __LINE__, QStringLiteral("Can't save project '%1' into itself").arg(old));
    // A copy there could never be opened, and the next Save as would remove it.
    if (const QString words = FolderCopyWords(to); !words.isEmpty())
      throw TError(SourceName, __LINE__, QStringLiteral("Can't save project '%1' as '%2': %3").arg(old, path, words));
    if (const QFileInfo target(to); target.isSymLink() || target.exists()) {
      if (target.isDir() && !target.isSymLink())
        throw TError(SourceName, __LINE__, QStringLiteral("Project directory '%1' already exists").arg(path));
      const QString kind = target.isSymLink() ? QStringLiteral("a symbolic link")
                           : target.isFile()  ? QStringLiteral("a file")
                                              : QStringLiteral("a special file (a pipe, socket or device)");
      throw TError(SourceName, __LINE__,
                   QStringLiteral("Can't save project '%1' as '%2': %3 of that name is in the way").arg(old, path, kind));
    }
    // The project is saved in place first, so that the original holds the edits as well.
    // Where that fails for want of rights or space, the copy is made of the project as it
    // is on disk and the edits are saved into it; the original's files are looked at
    // before, so that the message can say whether the failed save left them as they were.
    WaitForBackups();
    const TFolderLooks before = FolderLooks(old);
    std::vector<TError> failures;
    bool rescue = false;
    if (!SaveProjectTelling([&failures](const TError& error) { failures.push_back(error); }, false)) {
      const TSaveWant want = WantOf(failures);
      if (want.Kind == TSaveWant::None) {
        // Copying the files as they were would drop the changes.
        for (const TError& failure : failures) FHost.ShowSaveFailure(failure);
        return;
      }
      rescue = true;
    }
    // Where the edits are only in memory, every error after this says so.
    const QString unsaved =
        rescue ? QStringLiteral("\n\nYour edits are not saved: the save in '%1' failed too:\n%2").arg(old, FailuresText(failures))
               : QString();
    if (!rescue && FHost.UserLevel() >= 9) FHost.ZipProject(old);
    TBusyCursor busy(FHost);
    // The copy waits for the save's backups and is made under a hidden name, which takes
    // the new name only once it is whole and, in a rescue, holds the edits: the new name
    // never holds a part of a project nor a project without the edits (a kill meanwhile
    // leaves the hidden copy, which is never opened), and the original stays the open
    // project when the copy fails.
    enum class TFilled { NotYet, Failed, Saved } filled = TFilled::NotYet;
    bool unchanged = true;
    std::vector<TError> copyFailures;
    const auto fill = [&](const QString& hidden) {
      // The copy is this account's own, before anything is saved there.
      GiveOwnerWrite(hidden);
      if (!rescue) return TCopyFill::Go;
      unchanged = FolderLooks(old) == before;
      // The edits go into the copy, whole or not at all: a copy without them would pass
      // for the saved project, so it is removed again where they cannot be saved there.
      filled = TFilled::Failed;
      FHost.MoveProjectTo(hidden);
      // Whatever ends the save into the copy other than its success, the project is the
      // original again.
      struct TBack {
        TProjectHost& Host;
        const QString& Folder;
        bool Armed = true;
        ~TBack() {
          if (Armed) Host.MoveProjectTo(Folder);
        }
      } back{FHost, old};
      if (!SaveProjectTelling([&copyFailures](const TError& error) { copyFailures.push_back(error); }, true))
        return TCopyFill::Stop;
      back.Armed = false;
      filled = TFilled::Saved;
      // The project's files are in the copy alone now: where it cannot take its name,
      // it stays.
      return TCopyFill::Keep;
    };
    TCopyFailure failure;
    // Where another program takes the chosen name while the copy with the edits is made,
    // the copy takes a free name beside it, as the project dialog makes one.
    if (!CopyFolderWhole(old, to, failure, fill, UniqueFolderName) && failure.Placed.isEmpty()) {
      if (filled == TFilled::Saved) {
        // The edits are saved in the hidden copy, which stays the open project: the
        // blocks know its files for theirs.
        // Marked as a whole copy, it opens as a project under its hidden name later too.
        const QString later = failure.Marked
                                  ? QStringLiteral("; it opens as a project under that name later too, and no Save as "
                                                   "removes it. Use Project > Save as to give it a name.")
                                  : QStringLiteral("; use Project > Save as to give it a name (once this vela ends, the "
                                                   "next Save as to '%1' removes it).")
                                        .arg(path);
        Services::MessageBox().ShowMessageBox(
            QStringLiteral("Save as saved the edits of project '%1' into a copy, but the copy could not take the "
                           "name '%2': %3. It stays in the hidden folder '%4', which is the open project for now%5%6")
                .arg(old, path, failure.Reason, failure.Left, later, KeptLeftoversText(failure, path)),
            QStringLiteral("Save as"), WarningOk);
        return;
      }
      if (filled == TFilled::Failed) {
        const QString fate =
            failure.Left.isEmpty()
                ? QStringLiteral("the copy was removed")
                : QStringLiteral("the copy without your edits stays in the hidden folder '%1', which is never opened "
                                 "as a project, as it could not be removed (%2); the next Save as to '%3' tries again "
                                 "to remove it")
                      .arg(failure.Left, failure.LeftReason, path);
        throw TError(SourceName, __LINE__,
                     QStringLiteral("Can't save the edits of project '%1' into its copy '%2':\n%3\n\n%4; '%1' stays "
                                    "open.%5%6")
                         .arg(old, path, FailuresText(copyFailures), fate, KeptLeftoversText(failure, path), unsaved));
      }
      if (!failure.Started && failure.Entry.isEmpty())
        throw TError(SourceName, __LINE__,
                     QStringLiteral("Can't create project directory '%1': %2%3%4")
                         .arg(path, failure.Reason, KeptLeftoversText(failure, path), unsaved));
      // The first entry that could not be copied and why, and what became of the copy.
      const bool entry = !failure.Entry.isEmpty();
      const QString what = entry ? QStringLiteral("'%1' could not be copied: %2").arg(failure.Entry, failure.Reason)
                                 : QStringLiteral("the copy could not be put in place: %1").arg(failure.Reason);
      // A copy that cannot be removed now may not be removable later either: the next
      // Save as tries, and says so where it cannot.
      const QString left =
          !failure.Left.isEmpty()
              ? QStringLiteral("%1 stays in the hidden folder '%2', which is never opened as a project, as it could "
                               "not be removed (%3); the next Save as to '%4' tries again to remove it")
                    .arg(entry ? QStringLiteral("the incomplete copy") : QStringLiteral("the copy"), failure.Left,
                         failure.LeftReason, path)
          : entry ? QStringLiteral("the copy is incomplete and was removed")
                  : QStringLiteral("the copy was removed");
      throw TError(SourceName, __LINE__,
                   QStringLiteral("Can't copy project '%1' to '%2': %3; %4; '%1' stays open%5%6")
                       .arg(old, path, what, left, KeptLeftoversText(failure, path), unsaved));
    }
    // The copy holds the project under its name now (or the name of its own that it took
    // where the chosen one was taken): the open project follows it there.
    const QString chosen = path;
    if (!failure.Placed.isEmpty()) path = failure.Placed;
    if (rescue) FHost.MoveProjectTo(path);
    FHost.CloseBlockWindows();
    FHost.CloseReportWindows();
    FHost.OpenProjectFolder(path);
    FHost.SetDirectory(path);
    FHost.RebuildTabbedGUI();
    if (rescue) {
      const TSaveWant want = WantOf(failures);
      const QString why = want.Kind == TSaveWant::Rights
                              ? QStringLiteral("this account may not write it (%1)").arg(FileErrorText(want.Error))
                              : QStringLiteral("its disk is full (%1)").arg(FileErrorText(want.Error));
      const QString original =
          unchanged ? QStringLiteral("'%1' was left as it was.").arg(old)
                    : QStringLiteral("Files of '%1' were changed before its save failed, as said below.").arg(old);
      const QString copied =
          failure.Placed.isEmpty()
              ? QStringLiteral("Save as copied it to '%1' and saved your edits there").arg(path)
              : QStringLiteral("Save as copied it and saved your edits in the copy, but another program took the "
                               "name '%1' while the copy was made, so the copy with your edits took the name '%2' "
                               "instead")
                    .arg(chosen, path);
      Services::MessageBox().ShowMessageBox(
          QStringLiteral("The project '%1' could not be saved: %2. %3; '%4' is now the open project. %5\n\nWhy the "
                         "save in '%1' failed:\n%6%7")
              .arg(old, why, copied, path, original, FailuresText(failures), KeptLeftoversText(failure, chosen)),
          QStringLiteral("Save as"), WarningOk);
    } else if (!failure.Kept.empty()) {
      Services::MessageBox().ShowMessageBox(QStringLiteral("The project was saved as '%1'.%2").arg(path, KeptLeftoversText(failure, chosen)),
                                            QStringLiteral("Save as"), WarningOk);
    }
    if (rescue && FHost.UserLevel() >= 9) FHost.ZipProject(path);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

QString ProjectDialogStartFolder(const QString& folderBoxText) {
  if (!folderBoxText.isEmpty() && IsProjectFolder(folderBoxText)) return QFileInfo(Clean(folderBoxText)).absolutePath();
  return folderBoxText;
}

bool AskProjectFolder(QWidget* owner, const QString& start, QString& folder) {
  QFileDialog dialog(owner, QStringLiteral("Select Project Directory"), start);
  dialog.setObjectName(QStringLiteral("SelectProjectDirectory"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("vela Project Folder"));
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
  auto relabel = [&dialog](const QString& path) {
    dialog.setLabelText(QFileDialog::Accept, IsProjectFolder(path) ? QStringLiteral("Open") : QStringLiteral("Select"));
  };
  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, relabel);
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, relabel);
  relabel(start);
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  folder = dialog.selectedFiles().first();
  // The hidden folder of a Save as copy is no plain folder: opening it says what it is.
  if (!IsProjectFolder(folder) && FolderCopyOnPath(folder).isEmpty())
    Services::MessageBox().ShowMessageBox(QStringLiteral("This is not a vela project folder"), GetUsul().ProgramName(), 0);
  return true;
}
