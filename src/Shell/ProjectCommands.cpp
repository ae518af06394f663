#include "Shell/ProjectCommands.h"

#include "Blocks/BlockKeptFiles.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Base/DirectoryHistory.h"
#include "Base/ModalAnswerer.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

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

// The model must not be replaced under a running run thread.
void RefuseWhileRunning(TProjectHost& host) {
  if (host.IsSimulationRunning())
    throw TError(SourceName, __LINE__, "A simulation is running: stop it before another project is opened");
}

}  // namespace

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
  };
  QList<TEntry> entries;
  if (FHost.IsProjectModified()) {
    // A mark without an open project belongs to nothing that could be saved.
    if (FHost.ProjectDirectory().isEmpty())
      FHost.SetProjectModified(false);
    else
      entries.append({ProjectEntry(), nullptr, {}});
  }
  for (const TProjectHost::TModifiedWindow& w : FHost.ModifiedBlockWindows()) entries.append({w.Text, w.Window, {}});
  // Edits applied to a block (a window's Ok, a dialog) are in no window: the block's
  // own entry offers them.
  for (const TProjectHost::TEditedBlock& b : FHost.EditedBlocks()) entries.append({b.Text, nullptr, b.File});
  if (entries.isEmpty()) return true;
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return QString::compare(a.Text, b.Text, Qt::CaseInsensitive) < 0;
  });

  QStringList texts;
  for (const TEntry& e : entries) texts.append(e.Text);
  QList<bool> ticked;
  if (!FHost.AskSaveAll(texts, ticked)) return false;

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
    saved = FHost.SaveBlockWindows() && FHost.SaveProjectFile();
    FHost.Repaint();
    kept.Report();
  }
  if (!saved) return false;
  FHost.SetProjectModified(false);
  if (FHost.UserLevel() >= 9) FHost.ZipProject(FHost.ProjectDirectory());
  return true;
}

void TProjectCommands::SaveProjectAs() {
  try {
    RefuseWhileRunning(FHost);
    const QString old = FHost.ProjectDirectory();
    if (old.isEmpty()) throw TError(SourceName, __LINE__, "No project is open");
    QString path;
    if (!FHost.AskProjectPath(false, old, path)) return;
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
    // A failed save has shown why; copying the files as they were would drop the changes.
    if (!SaveProject()) return;
    TBusyCursor busy(FHost);
    // The copy waits for the save's backups and is made under a hidden name, which takes
    // the new name only once it is whole: the new name never holds a part of a project,
    // and the original stays the open project when the copy fails.
    TCopyFailure failure;
    if (!CopyFolderWhole(old, to, failure)) {
      if (!failure.Started && failure.Entry.isEmpty())
        throw TError(SourceName, __LINE__,
                     QStringLiteral("Can't create project directory '%1': %2%3")
                         .arg(path, failure.Reason, KeptLeftoversText(failure, path)));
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
                   QStringLiteral("Can't copy project '%1' to '%2': %3; %4; '%1' stays open%5")
                       .arg(old, path, what, left, KeptLeftoversText(failure, path)));
    }
    FHost.CloseBlockWindows();
    FHost.CloseReportWindows();
    FHost.OpenProjectFolder(path);
    FHost.SetDirectory(path);
    FHost.RebuildTabbedGUI();
    if (!failure.Kept.empty())
      Services::MessageBox().ShowMessageBox(QStringLiteral("The project was saved as '%1'.%2").arg(path, KeptLeftoversText(failure, path)),
                                            QStringLiteral("Save as"), WarningOk);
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
