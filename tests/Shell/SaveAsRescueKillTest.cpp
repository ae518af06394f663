// Save as by an account that may only read another account's project, whose edits go
// into the copy, killed during the save of those edits (save_kill_child, SIGKILL at a
// chosen write of that save): the chosen name never holds a project without the edits;
// what a kill leaves is a hidden copy that is refused as a project, and the next Save as
// removes it and keeps the edits. The original stays as it was throughout.
#include "Base/DirectoryHistory.h"
#include "Core/Utils.h"
#include "common/FolderListing.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int Blocks = 20;
// An account of nobody's: the project's owner.
constexpr uid_t OtherAccount = 65534;

struct TChildRun {
  bool Killed = false;
  int Exit = -1;
  QStringList Lines;
  QString Text() const { return Lines.join('\n'); }
  int Calls(const QString& step) const {
    for (const QString& line : Lines)
      if (line.startsWith(QLatin1String("calls ")))
        for (const QString& part : line.split(' '))
          if (part.startsWith(step + '=')) return part.section('=', 1).toInt();
    return 0;
  }
};

TChildRun RunChild(const QStringList& args) {
  TChildRun run;
  QProcess child;
  child.setProgram(QStringLiteral(VELA_SAVE_KILL_CHILD));
  child.setArguments(args);
  child.start();
  // Bounded against a hang only.
  if (!child.waitForStarted(60000) || !child.waitForFinished(300000)) {
    child.kill();
    child.waitForFinished(60000);
    ADD_FAILURE() << "the child process did not end";
  }
  run.Killed = child.exitStatus() == QProcess::CrashExit;
  run.Exit = run.Killed ? -1 : child.exitCode();
  run.Lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  for (const QString& line : QString::fromUtf8(child.readAllStandardError()).split('\n', Qt::SkipEmptyParts))
    if (!line.contains(QLatin1String("propagateSizeHints"))) run.Lines << "stderr: " + line;
  return run;
}

// What `find -ls` shows of every entry below the folder, the folder too: kind and mode,
// owner, size, modification time and inode.
std::map<QString, QString> Listing(const QString& folder) {
  std::map<QString, QString> entries;
  for (const QString& path : EntriesBelow(folder)) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    entries[QDir(folder).relativeFilePath(path)] = StatFields(st);
  }
  return entries;
}

// The block files below the folder whose bytes hold the text.
int FilesHolding(const QString& folder, const QByteArray& text) {
  int count = 0;
  for (const QString& path : EntriesBelow(folder)) {
    if (path.contains(QLatin1String("/.backup/")) || !QFileInfo(path).isFile()) continue;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) ++count;
  }
  return count;
}

class SaveAsRescueKill : public ::testing::TestWithParam<mode_t> {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Home = Dir.filePath("home");
    Parent = QDir::cleanPath(Dir.filePath("in"));
    Project = Parent + "/Project";
    Target = Parent + "/Project 1";
    ASSERT_TRUE(QDir().mkpath(Parent));
    // The owner's project, saved once by the owner: its ".backup" folders hold lock files.
    const TChildRun grow = RunChild({"grow", Home, Project, QString::number(Blocks)});
    ASSERT_EQ(grow.Exit, 0) << grow.Text().toStdString();
    int locks = 0;
    for (const QString& path : EntriesBelow(Project)) {
      const QByteArray raw = QFile::encodeName(path);
      const bool lock = path.endsWith(QLatin1String("/.backup/.lock"));
      locks += lock ? 1 : 0;
      ASSERT_EQ(::chown(raw.constData(), OtherAccount, OtherAccount), 0);
      ASSERT_EQ(::chmod(raw.constData(), QFileInfo(path).isDir() ? GetParam() : lock ? 0600 : 0644), 0);
    }
    ASSERT_GE(locks, 1);
    Before = Listing(Project);
  }

  // Save as from the main window by an account that may only read the project, after an
  // edit of every block of the level; the faults as save_kill_child takes them.
  TChildRun SaveAs(const QStringList& faults = {}) {
    return RunChild(QStringList{"saveas", Home, Project, "reader", "edit"} + faults);
  }
  QStringList Beside() const {
    return QDir(Parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }

  QTemporaryDir Dir;
  QString Home, Parent, Project, Target;
  std::map<QString, QString> Before;
};

}  // namespace

// Guards: a kill at the first or the last write of the save of the edits into the copy
// leaves nothing under the chosen name, only a hidden copy that is refused as a project
// (with what it is); the next Save as removes it, and its copy holds the edits; the
// original's listing never changes. Before, the copy took the name before the edits went
// into it, so a kill left a whole project without them under the chosen name.
TEST_P(SaveAsRescueKill, AKillDuringTheSaveIntoTheCopyLeavesNothingUnderTheChosenName) {
  // A whole rescue first: the writes of the save into the copy.
  const TChildRun whole = SaveAs();
  ASSERT_EQ(whole.Exit, 0) << whole.Text().toStdString();
  ASSERT_TRUE(whole.Lines.contains("saved as " + Target)) << whole.Text().toStdString();
  EXPECT_GE(FilesHolding(Target, "edited"), Blocks - 2) << "the copy holds the edits";
  const int writes = whole.Calls("write");
  ASSERT_GE(writes, 2) << whole.Text().toStdString();
  EXPECT_EQ(Listing(Project), Before);
  for (const QString& path : EntriesBelow(Target)) ::chmod(QFile::encodeName(path).constData(), 0755);
  ASSERT_TRUE(QDir(Target).removeRecursively());

  for (const int at : {1, writes}) {
    SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(writes));
    const TChildRun killed = SaveAs({"kill", "write", QString::number(at)});
    ASSERT_TRUE(killed.Killed) << killed.Text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Target)) << "the chosen name holds a project without the edits";
    const QStringList beside = Beside();
    ASSERT_EQ(beside.size(), 2) << beside.join(", ").toStdString();
    EXPECT_EQ(beside[1], "Project");
    const QString hidden = Parent + "/" + beside[0];
    EXPECT_TRUE(IsFolderCopyName(beside[0])) << beside[0].toStdString();
    EXPECT_FALSE(IsProjectFolder(hidden));
    EXPECT_TRUE(FolderCopyWords(hidden).contains(QLatin1String("stopped before it was whole")))
        << FolderCopyWords(hidden).toStdString();
    EXPECT_EQ(Listing(Project), Before);

    const TChildRun again = SaveAs();
    ASSERT_EQ(again.Exit, 0) << again.Text().toStdString();
    EXPECT_TRUE(again.Lines.contains("saved as " + Target)) << again.Text().toStdString();
    EXPECT_EQ(Beside(), (QStringList{"Project", "Project 1"})) << "the leftover is removed";
    EXPECT_GE(FilesHolding(Target, "edited"), Blocks - 2) << "the copy holds the edits";
    EXPECT_EQ(Listing(Project), Before);
    if (HasFailure()) return;
    ASSERT_TRUE(QDir(Target).removeRecursively());
  }
}

// Guards: where another program takes the chosen name while the copy with the edits is
// made, the copy, whole and durable, takes a name of its own beside it instead of staying
// hidden, is the open project, and the warning says where it is; once that vela has
// ended, the program opens it ("-Project") with the edits, and a Save as to the chosen
// name, free again, leaves it in place. Before, it stayed in a hidden folder that, once
// the vela had ended, was refused as a stopped copy's leftover and removed by the next
// Save as to that name, and the edits with it.
TEST_P(SaveAsRescueKill, ACopyWhoseNameIsTakenDuringTheCopyKeepsTheEditsUnderANameOfItsOwn) {
  const QString own = Parent + "/Project 2";
  const TChildRun taken = SaveAs({"make", "copy", "1", Target});
  ASSERT_EQ(taken.Exit, 0) << taken.Text().toStdString();
  EXPECT_FALSE(taken.Lines.contains("no fault")) << taken.Text().toStdString();
  EXPECT_TRUE(taken.Lines.contains("saved as " + own)) << taken.Text().toStdString();
  EXPECT_TRUE(taken.Text().contains("but another program took the name '" + Target +
                                    "' while the copy was made, so the copy with your edits took the name '" + own +
                                    "' instead; '" + own + "' is now the open project."))
      << taken.Text().toStdString();
  EXPECT_EQ(Beside(), (QStringList{"Project", "Project 1", "Project 2"})) << "no hidden copy is left";
  EXPECT_TRUE(QDir(Target).isEmpty()) << "the other program's folder is as it made it";
  EXPECT_GE(FilesHolding(own, "edited"), Blocks - 2) << "the copy holds the edits";
  EXPECT_TRUE(IsProjectFolder(own));
  EXPECT_EQ(Listing(Project), Before);
  if (HasFailure()) return;

  // The vela has ended: the next one opens the copy with the edits, and its Save as
  // copies them on.
  const QString next = Parent + "/Project 3";
  const TChildRun opened = RunChild({"saveas", Home, own});
  ASSERT_EQ(opened.Exit, 0) << opened.Text().toStdString();
  EXPECT_TRUE(opened.Lines.contains("saved as " + next)) << opened.Text().toStdString();
  EXPECT_GE(FilesHolding(next, "edited"), Blocks - 2) << "the copy opened with the edits";
  ASSERT_TRUE(QDir(next).removeRecursively());

  // A Save as to the chosen name, free again, leaves the copy with the edits in place.
  ASSERT_TRUE(QDir(Target).removeRecursively());
  const TChildRun again = SaveAs();
  ASSERT_EQ(again.Exit, 0) << again.Text().toStdString();
  EXPECT_TRUE(again.Lines.contains("saved as " + Target)) << again.Text().toStdString();
  EXPECT_EQ(Beside(), (QStringList{"Project", "Project 1", "Project 2"}));
  EXPECT_GE(FilesHolding(own, "edited"), Blocks - 2) << "the copy with the edits stays";
  EXPECT_EQ(Listing(Project), Before);
}

// Guards: where the copy with the edits can take no name (here the sync pass before its
// rename fails), it stays in its hidden folder marked whole: once that vela has ended,
// the program opens that folder ("-Project") with the edits, and a Save as to the chosen
// name leaves it in place. Before, it was refused as a stopped copy's leftover and the
// next Save as to that name removed it, and the edits with it.
TEST_P(SaveAsRescueKill, ACopyWithTheEditsThatStaysHiddenOpensAfterItsVelaEnded) {
  // A whole rescue first: the syncs of the save into the copy and of the copy.
  const TChildRun whole = SaveAs();
  ASSERT_EQ(whole.Exit, 0) << whole.Text().toStdString();
  const int syncs = whole.Calls("sync");
  ASSERT_GE(syncs, 1) << whole.Text().toStdString();
  ASSERT_TRUE(QDir(Target).removeRecursively());

  // The last sync, the copy's own before its rename, fails.
  const TChildRun stayed = SaveAs({"fail", "sync", QString::number(syncs), QString::number(EIO)});
  ASSERT_EQ(stayed.Exit, 0) << stayed.Text().toStdString();
  QStringList beside = Beside();
  ASSERT_EQ(beside.size(), 2) << beside.join(", ").toStdString();
  ASSERT_TRUE(IsFolderCopyName(beside[0])) << beside[0].toStdString();
  QString hidden = Parent + "/" + beside[0];
  EXPECT_TRUE(stayed.Lines.contains("saved as " + hidden)) << stayed.Text().toStdString();
  EXPECT_TRUE(stayed.Text().contains("It stays in the hidden folder '" + hidden +
                                     "', which is the open project for now; it opens as a project under that name "
                                     "later too, and no Save as removes it."))
      << stayed.Text().toStdString();
  // Its vela has ended. Its name's random part is made one that the Save as dialog does
  // not count on from, so that the dialog suggests a name of another form below.
  const QString named = Parent + "/" + beside[0].left(beside[0].lastIndexOf('-')) + "-0123456789ab";
  ASSERT_EQ(::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(named).constData()), 0);
  hidden = named;
  EXPECT_TRUE(IsProjectFolder(hidden));
  EXPECT_TRUE(FolderCopyWords(hidden).isEmpty()) << FolderCopyWords(hidden).toStdString();
  EXPECT_GE(FilesHolding(hidden, "edited"), Blocks - 2);

  // The next vela opens it with the edits, and its Save as copies them on.
  const QString next = hidden + " 1";
  const TChildRun opened = RunChild({"saveas", Home, hidden});
  ASSERT_EQ(opened.Exit, 0) << opened.Text().toStdString();
  EXPECT_TRUE(opened.Lines.contains("saved as " + next)) << opened.Text().toStdString();
  EXPECT_GE(FilesHolding(next, "edited"), Blocks - 2) << "the hidden copy opened with the edits";
  ASSERT_TRUE(QDir(next).removeRecursively());

  // A Save as to the chosen name leaves it in place.
  const TChildRun again = SaveAs();
  ASSERT_EQ(again.Exit, 0) << again.Text().toStdString();
  EXPECT_TRUE(again.Lines.contains("saved as " + Target)) << again.Text().toStdString();
  EXPECT_EQ(Beside(), (QStringList{QFileInfo(hidden).fileName(), "Project", "Project 1"}));
  EXPECT_GE(FilesHolding(hidden, "edited"), Blocks - 2) << "the copy with the edits stays";
  EXPECT_EQ(Listing(Project), Before);
}

INSTANTIATE_TEST_SUITE_P(Folders, SaveAsRescueKill, ::testing::Values(mode_t(0755), mode_t(0555)),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return info.param == 0755 ? std::string("Open") : std::string("ReadOnly");
                         });
