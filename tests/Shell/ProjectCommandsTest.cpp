// The project commands: the save-all query and the order of questions, saves, window
// closings and folder changes of close, open, new, save and save as.
#include "Shell/ProjectCommands.h"

#include "Blocks/BlockKeptFiles.h"

#include "Core/Error.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Base/ModalAnswerer.h"
#include "common/FileRights.h"
#include "common/ScopedEnvironment.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QDialogButtonBox>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The folder as the calls name it: the hidden folder of a Save as copy as "hidden <its
// target>" (its name holds a random part), any other as it is.
QString Named(const QString& folder) {
  const QString hidden = QDir::cleanPath(folder);
  const QString name = QFileInfo(hidden).fileName();
  if (!IsFolderCopyName(name)) return folder;
  return "hidden " + QFileInfo(hidden).path() + "/" + name.mid(1, name.lastIndexOf(".vela-copy-") - 1);
}

class TFakeProjectHost : public TProjectHost {
public:
  bool IsProjectModified() override { return ProjectModified; }
  void SetProjectModified(bool modified) override {
    ProjectModified = modified;
    Calls.append(QStringLiteral("ProjectModified %1").arg(modified));
  }
  QList<TModifiedWindow> ModifiedBlockWindows() override {
    QList<TModifiedWindow> list;
    for (QWidget* w : Windows)
      if (w->isWindowModified()) list.append({w->objectName(), w});
    return list;
  }
  // What a save sees: whether a file changed outside would be asked about, and which of
  // the block files it would leave alone.
  void Sees(const QString& save) {
    QStringList alone;
    for (const QString& file : Files)
      if (TBlockFilesLeftAlone::Holds(file)) alone << file;
    Seen.append(QStringLiteral("%1: %2 [%3]").arg(save, TBlockStoresAsk::Open() ? "asks" : "keeps", alone.join(' ')));
  }
  QString WindowBlockFile(QWidget* window) override { return "/f/" + window->objectName(); }
  bool SaveWindow(QWidget* window) override {
    Sees(window->objectName());
    Calls.append("SaveWindow " + window->objectName());
    return window->objectName() != FailingWindow;
  }
  void SetWindowModified(QWidget* window, bool modified) override { window->setWindowModified(modified); }
  QList<TEditedBlock> EditedBlocks() override {
    QList<TEditedBlock> list;
    for (const QString& b : Edited) list.append({b, "/f/" + b});
    for (auto level = LevelEntries.cbegin(); level != LevelEntries.cend(); ++level) {
      const QRegularExpression inFolder("^" + QRegularExpression::escape(level.value()) + "/[^/]+$");
      list.append({level.key(), level.value(), LevelBlocks.filter(inFolder)});
    }
    return list;
  }
  bool StoreEditedBlock(const QString& file) override {
    Sees(file);
    Calls.append("StoreBlock " + file);
    if (file == "/f/" + FailingBlock) return false;
    Edited.removeAll(file.mid(3));
    LeaveLevel(file);
    return true;
  }
  void LeaveBlockUnsaved(const QString& file) override {
    Calls.append("LeaveUnsaved " + file);
    Edited.removeAll(file.mid(3));
    LeaveLevel(file);
  }
  void LeaveLevel(const QString& folder) {
    for (auto level = LevelEntries.begin(); level != LevelEntries.end(); ++level)
      if (level.value() == folder) {
        LevelEntries.erase(level);
        return;
      }
  }
  bool AskSaveAll(const QStringList& entries, QList<bool>& ticked) override {
    Asked.append(entries);
    if (!AnswerOk) return false;
    ticked.clear();
    for (const QString& e : entries) ticked.append(!Unticked.contains(e));
    return true;
  }
  bool AskProjectPath(bool newProject, const QString& suggestion, QString& path) override {
    Calls.append(QStringLiteral("Ask %1 %2").arg(newProject).arg(suggestion));
    path = ChosenPath;
    return !ChosenPath.isEmpty();
  }
  bool AskProjectFolder(const QString& start, QString& folder) override {
    Calls.append("AskFolder " + start);
    folder = ChosenFolder;
    return !ChosenFolder.isEmpty();
  }
  QString FolderBoxText() override { return BoxText; }
  void AddToDirectoryHistory(const QString& folder) override { Calls.append("History " + folder); }
  bool CloseBlockWindows() override {
    Calls.append("CloseBlockWindows");
    return !BlockWindowRefuses;
  }
  QString RefusedWindow() override { return BlockWindowRefuses ? QStringLiteral("ShowSubSystem--top") : QString(); }
  bool CloseReportWindows() override {
    Calls.append("CloseReportWindows");
    return true;
  }
  bool SaveBlockWindows() override {
    Sees("windows");
    Calls.append("SaveBlockWindows");
    return FailingWindow.isEmpty();
  }
  void CloseOpenGLWindow() override { Calls.append("CloseOpenGL"); }
  void ResetNamePool() override { Calls.append("ResetNamePool"); }
  QString ProjectDirectory() override { return Directory; }
  void OpenProjectFolder(const QString& folder) override {
    Calls.append("Open " + folder);
    if (OpenFails) throw TError("Model\\Project", 1, "Can't find 'Project.vela'");
    Directory = folder;
  }
  void CreateProjectFolder(const QString& folder) override {
    Calls.append("Create " + folder);
    if (!CreateFails) Directory = folder;
  }
  bool SaveProjectFile() override {
    Sees("project");
    Calls.append("SaveProjectFile");
    return !SaveFails;
  }
  // With SavesWrite, the save writes the file "Edits" into the project's folder, as the
  // real save writes the edits: where the folder takes no write (its modes, or Faults for
  // it), the failure is handed over in the words of the store group. WriteBeforeFault: a
  // fault of Faults comes after the file was written (a save that failed half-way).
  bool SaveAll(const TSaveFailed& failed) override {
    if (!SavesWrite) return TProjectHost::SaveAll(failed);
    Calls.append("SaveAll " + Named(Directory));
    // A save into a copy's hidden folder while the copy's name is taken already.
    if (Named(Directory) != Directory && QFileInfo::exists(Named(Directory).mid(7))) Calls.append("Target exists");
    const QString edits = Directory + "/Edits";
    const int fault = Faults.value(Named(Directory), 0);
    const auto fail = [&](int error) {
      failed(TError("Blocks\\BlockStoreGroup", 1,
                    QStringLiteral("Can't write block file '%1': %2").arg(edits, FileErrorText(error))));
      return false;
    };
    if (fault && !WriteBeforeFault) return fail(fault);
    const int fd = ::open(QFile::encodeName(edits).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    const bool written = ::write(fd, "edits", 5) == 5;
    ::close(fd);
    if (!written) return fail(EIO);
    return fault ? fail(fault) : true;
  }
  void MoveProjectTo(const QString& folder) override {
    Calls.append("Move " + Named(folder));
    Directory = folder;
  }
  void AddStartBlock() override { Calls.append("AddStartBlock"); }
  void ZipProject(const QString& folder) override { Calls.append("Zip " + folder); }
  int UserLevel() override { return Level; }
  void SetDirectory(const QString& folder) override { Calls.append("SetDirectory " + folder); }
  void RebuildTabbedGUI() override { Calls.append("RebuildTabbedGUI"); }
  void Repaint() override { Calls.append("Repaint"); }
  void Log(int level, const QString& text) override { Calls.append(QStringLiteral("Log %1 %2").arg(level).arg(text)); }
  void SetBusyCursor(bool busy) override { Calls.append(QStringLiteral("Busy %1").arg(busy)); }
  bool IsSimulationRunning() override { return Running; }

  bool ProjectModified = false;
  QList<QWidget*> Windows;
  // The blocks that hold edits their files do not hold yet (file "/f/" + entry).
  QStringList Edited;
  // Entries of levels, with their folders (stored and left unsaved as a block is), and
  // the block files that hold edits, which an entry stands for where they lie in its
  // folder.
  QMap<QString, QString> LevelEntries;
  QStringList LevelBlocks;
  // The block whose store fails (it has shown why); empty: none.
  QString FailingBlock;
  bool AnswerOk = true;
  QStringList Unticked;
  QList<QStringList> Asked;
  QString ChosenPath;
  QString ChosenFolder;
  QString BoxText;
  bool BlockWindowRefuses = false;
  bool OpenFails = false;
  bool SaveFails = false;
  // The window whose save fails (it has shown why); empty: none.
  QString FailingWindow;
  bool CreateFails = false;
  QString Directory = QStringLiteral("/w/Open");  // a project is open
  int Level = 3;
  bool Running = false;
  bool SavesWrite = false;
  QMap<QString, int> Faults;  // by project folder (Named)
  bool WriteBeforeFault = false;
  QStringList Calls;
  // The block files Sees looks at, and what each save saw.
  QStringList Files;
  QStringList Seen;
};

class ProjectCommands : public ::testing::Test {
protected:
  QWidget* Window(const QString& name, bool modified) {
    auto* w = new QWidget(&FParent);
    w->setObjectName(name);
    w->setWindowModified(modified);
    Host.Windows.append(w);
    return w;
  }

  // A folder with a "Project.vela" in a temporary folder.
  QString Project(const QString& name) {
    const QString folder = QDir::cleanPath(FTemp.filePath(name));
    QDir().mkpath(folder);
    QFile file(folder + "/Project.vela");
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return folder;
  }

  QTemporaryDir FTemp;
  QWidget FParent;
  TScopedServices Services;
  TFakeProjectHost Host;
  TProjectCommands Commands{Host};
};

TEST_F(ProjectCommands, NothingModifiedAsksNothing) {
  Window("Lua--a", false);
  EXPECT_TRUE(Commands.QuerySaveAll());
  EXPECT_TRUE(Host.Asked.isEmpty());
  EXPECT_TRUE(Host.Calls.isEmpty());
}

TEST_F(ProjectCommands, SaveAllSavesTheTickedAndClearsEveryMark) {
  Host.ProjectModified = true;
  QWidget* chart = Window("chart--c", true);
  QWidget* lua = Window("Lua--x", true);
  Window("Lua--clean", false);
  Host.Unticked = {"Lua--x"};
  EXPECT_TRUE(Commands.QuerySaveAll());
  ASSERT_EQ(Host.Asked.size(), 1);
  EXPECT_EQ(Host.Asked[0], (QStringList{"chart--c", "Lua--x", "vela project"}));  // sorted without case
  EXPECT_EQ(Host.Calls, (QStringList{"SaveWindow chart--c", "SaveProjectFile", "Repaint", "ProjectModified 0"}));
  EXPECT_FALSE(chart->isWindowModified());
  EXPECT_FALSE(lua->isWindowModified());  // unticked, still no longer marked
  EXPECT_FALSE(Host.ProjectModified);
}

TEST_F(ProjectCommands, UntickedProjectIsNotWrittenButLosesItsMark) {
  Host.ProjectModified = true;
  Host.Unticked = {"vela project"};
  EXPECT_TRUE(Commands.QuerySaveAll());
  EXPECT_FALSE(Host.Calls.contains("SaveProjectFile"));
  EXPECT_FALSE(Host.ProjectModified);
}

TEST_F(ProjectCommands, CancelSavesNothingAndKeepsTheMarks) {
  Host.ProjectModified = true;
  QWidget* lua = Window("Lua--x", true);
  Host.AnswerOk = false;
  EXPECT_FALSE(Commands.QuerySaveAll());
  EXPECT_TRUE(Host.Calls.isEmpty());
  EXPECT_TRUE(Host.ProjectModified);
  EXPECT_TRUE(lua->isWindowModified());

  // Opening after a cancelled query changes nothing.
  EXPECT_FALSE(Commands.OpenProject(Project("p")));
  EXPECT_FALSE(Commands.CloseProject());
  EXPECT_TRUE(Host.Calls.isEmpty());
}

TEST_F(ProjectCommands, CloseStopsAtAWindowThatRefuses) {
  EXPECT_TRUE(Commands.CloseProject());
  EXPECT_EQ(Host.Calls, (QStringList{"CloseBlockWindows", "CloseReportWindows", "CloseOpenGL", "ResetNamePool"}));
  Host.Calls.clear();
  Host.BlockWindowRefuses = true;
  EXPECT_FALSE(Commands.CloseProject());
  EXPECT_EQ(Host.Calls, QStringList{"CloseBlockWindows"});
}

TEST_F(ProjectCommands, OpenGoesOnPastRefusingWindowsAndPassesErrorsOn) {
  Host.BlockWindowRefuses = true;
  const QString p = Project("p");
  EXPECT_TRUE(Commands.OpenProject(p));
  EXPECT_EQ(Host.Calls, (QStringList{"CloseBlockWindows", "CloseReportWindows", "CloseOpenGL", "Open " + p,
                                     "SetDirectory " + p, "RebuildTabbedGUI", "Repaint"}));
  Host.OpenFails = true;
  EXPECT_THROW(Commands.OpenProject(Project("q")), TError);
}

// Guards: a folder that is no project never costs the open project its windows or its
// model, and asks nothing.
TEST_F(ProjectCommands, OpeningAFolderWithoutProjectFileLeavesTheOpenProjectAlone) {
  Host.Directory = Project("open");
  Host.ProjectModified = true;
  Window("Lua--x", true);
  const QString plain = QDir::cleanPath(FTemp.filePath("plain"));
  QDir().mkpath(plain);
  for (const QString& folder : {plain, QDir::cleanPath(FTemp.filePath("missing")), QString()}) {
    SCOPED_TRACE(folder.toStdString());
    try {
      Commands.OpenProject(folder);
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_NE(e.Text().find("Can't find 'Project.vela'"), std::string::npos) << e.Text();
    }
    EXPECT_TRUE(Host.Asked.isEmpty());
    EXPECT_TRUE(Host.Calls.isEmpty()) << Host.Calls.join(", ").toStdString();
    EXPECT_EQ(Host.Directory, QDir::cleanPath(FTemp.filePath("open")));
  }
}

TEST_F(ProjectCommands, NewProjectCreatesSavesAndAddsTheStartBlock) {
  Host.ChosenPath = "/w/New project";
  Host.ProjectModified = false;
  Commands.NewProject("");
  // Without a suggestion the dialog starts in the user's documents.
  EXPECT_EQ(Host.Calls, (QStringList{"Ask 1 " + GetUsul().DocumentsFolder(), "CloseBlockWindows", "CloseReportWindows", "CloseOpenGL",
                                     "ResetNamePool", "Create /w/New project", "SaveProjectFile",
                                     "Log 1 Create new project '/w/New project'", "SetDirectory /w/New project",
                                     "AddStartBlock", "ProjectModified 0"}));

  // Cancelled dialog, refusing window, folder the project could not make: stops there.
  struct TCase {
    const char* Name;
    QString Path;
    bool Refuses;
    bool CreateFails;
    const char* LastCall;
  };
  const TCase cases[] = {
      {"cancelled", QString(), false, false, "Ask 1 s"},
      {"refused", "/w/B", true, false, "CloseBlockWindows"},
      {"not created", "/w/C", false, true, "Create /w/C"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Calls.clear();
    Host.ChosenPath = c.Path;
    Host.BlockWindowRefuses = c.Refuses;
    Host.CreateFails = c.CreateFails;
    Commands.NewProject("s");
    EXPECT_EQ(Host.Calls.last(), QString::fromLatin1(c.LastCall));
  }
}

// Guards: a new project that a window keeps from closing the old one says so; a
// cancelled question stays silent.
TEST_F(ProjectCommands, NewProjectSaysWhichWindowKeepsTheOldProjectOpen) {
  Host.ChosenPath = "/w/B";
  Host.BlockWindowRefuses = true;
  Commands.NewProject("s");
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Can't create a new project: the window 'ShowSubSystem--top' stays open"),
            std::string::npos)
      << Services.ErrorDisplay.Errors[0];
  EXPECT_FALSE(Host.Calls.contains("Create /w/B"));

  Services.ErrorDisplay.Errors.clear();
  Host.BlockWindowRefuses = false;
  Host.ProjectModified = true;
  Host.AnswerOk = false;
  Commands.NewProject("s");
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
  EXPECT_FALSE(Host.Calls.contains("Create /w/B"));
}

TEST_F(ProjectCommands, SaveZipsFromUserLevelNine) {
  Host.Directory = "/w/P";
  Commands.SaveProject();
  EXPECT_EQ(Host.Calls, (QStringList{"SaveBlockWindows", "SaveProjectFile", "Repaint", "ProjectModified 0"}));
  Host.Calls.clear();
  Host.Level = 9;
  Commands.SaveProject();
  EXPECT_EQ(Host.Calls.last(), QStringLiteral("Zip /w/P"));
}

// A save that failed (it showed why) leaves the project modified, so that closing it
// still asks, and packs nothing.
TEST_F(ProjectCommands, AFailedSaveLeavesTheProjectModified) {
  Host.Directory = "/w/P";
  Host.Level = 9;
  Host.SaveFails = true;
  Commands.SaveProject();
  EXPECT_EQ(Host.Calls, (QStringList{"SaveBlockWindows", "SaveProjectFile", "Repaint"}));
}

// A save that fails inside the save-all query (it has shown why), the project's or a
// block window's, stops what asked: the program does not quit, the project is neither
// closed nor replaced, and Save as copies nothing. The project stays modified; the window
// that was saved loses its mark, the unticked one and the one that failed keep theirs
// (they are still open with their edits). A window that fails stops the query before the
// project is written.
TEST_F(ProjectCommands, AFailedSaveInTheSaveAllQueryStopsWhatAsked) {
  QTemporaryDir dir;
  const QString old = dir.filePath("Demo");
  QDir().mkpath(old);
  QFile file(old + "/Project.vela");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString other = Project("other");
  struct TCase {
    const char* Name;
    std::function<bool(TProjectCommands&)> Run;  // what the command answered, where it answers
  };
  const TCase cases[] = {
      {"quit", [](TProjectCommands& c) { return c.QuerySaveAll(); }},
      {"close", [](TProjectCommands& c) { return c.CloseProject(); }},
      {"open", [&](TProjectCommands& c) { return c.OpenProject(other); }},
      {"open dialog", [](TProjectCommands& c) { return c.OpenProjectDialog(), false; }},
      {"new", [](TProjectCommands& c) { return c.NewProject("s"), false; }},
      {"save as", [](TProjectCommands& c) { return c.SaveProjectAs(), false; }},
      {"save", [](TProjectCommands& c) { return c.SaveProject(); }},
  };
  for (const bool windowFails : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (windowFails ? ", a window fails" : ", the project fails"));
      Host.Calls.clear();
      Host.Directory = old;
      Host.ProjectModified = true;
      Host.SaveFails = !windowFails;
      Host.ChosenPath = dir.filePath(QStringLiteral("Copy %1").arg(c.Name));
      Host.ChosenFolder = other;
      QWidget* saved = Window(QStringLiteral("Lua--saved %1").arg(c.Name), true);
      QWidget* failing = windowFails ? Window(QStringLiteral("Lua--t failing %1").arg(c.Name), true) : nullptr;
      QWidget* unticked = Window(QStringLiteral("Lua--unticked %1").arg(c.Name), true);
      Host.FailingWindow = failing ? failing->objectName() : QString();
      Host.Unticked = {unticked->objectName()};
      EXPECT_FALSE(c.Run(Commands));
      EXPECT_EQ(Host.Calls.contains("SaveProjectFile"), !windowFails) << Host.Calls.join(", ").toStdString();
      EXPECT_TRUE(Host.ProjectModified);
      EXPECT_EQ(Host.Directory, old);
      for (const QString& call : Host.Calls)
        EXPECT_FALSE(call.startsWith("Close") || call.startsWith("Open") || call.startsWith("Create") ||
                     call.startsWith("History") || call.startsWith("ProjectModified") || call.startsWith("Zip"))
            << call.toStdString();
      EXPECT_FALSE(QFileInfo::exists(Host.ChosenPath)) << "nothing was copied";
      EXPECT_TRUE(Services.ErrorDisplay.Errors.empty()) << "the save has shown why; nothing more to say";
      const bool query = QString(c.Name) != "save as" && QString(c.Name) != "save";
      if (query) {
        EXPECT_FALSE(saved->isWindowModified());
        EXPECT_TRUE(unticked->isWindowModified());
      }
      if (failing) {
        EXPECT_TRUE(failing->isWindowModified());
      }
      for (QWidget* w : {saved, failing, unticked})
        if (w) w->setWindowModified(false);
    }
  }
  // Once the save succeeds, the same query lets the quit go on.
  Host.SaveFails = false;
  Host.FailingWindow.clear();
  Host.ProjectModified = true;
  EXPECT_TRUE(Commands.QuerySaveAll());
  EXPECT_FALSE(Host.ProjectModified);
}

// Guards: a block that holds edits its file does not hold yet (applied by a window's Ok,
// a dialog) is an entry of its own; the ticked ones are stored after the windows and
// before the project, the unticked ones are left unsaved (not listed again before their
// next change). Cancel stores nothing and leaves every block as it was. A store that
// fails stops whatever asked before the project is written, nothing is closed, and the
// blocks not yet stored are asked for again.
TEST_F(ProjectCommands, BlocksWithAppliedEditsAreOfferedAndStoredBeforeTheProject) {
  Host.ProjectModified = true;
  Window("Lua--w", true);
  Host.Edited = {"Sine--source", "Gain--gain"};
  Host.Unticked = {"Sine--source"};
  Host.AnswerOk = false;
  EXPECT_FALSE(Commands.QuerySaveAll());
  EXPECT_TRUE(Host.Calls.isEmpty());
  EXPECT_EQ(Host.Edited, (QStringList{"Sine--source", "Gain--gain"}));

  Host.AnswerOk = true;
  EXPECT_TRUE(Commands.QuerySaveAll());
  ASSERT_EQ(Host.Asked.size(), 2);
  EXPECT_EQ(Host.Asked[1], (QStringList{"Gain--gain", "Lua--w", "Sine--source", "vela project"}));
  EXPECT_EQ(Host.Calls, (QStringList{"SaveWindow Lua--w", "StoreBlock /f/Gain--gain", "SaveProjectFile", "Repaint",
                                     "LeaveUnsaved /f/Sine--source", "ProjectModified 0"}));
  EXPECT_TRUE(Host.Edited.isEmpty());
  Host.Calls.clear();
  EXPECT_TRUE(Commands.QuerySaveAll()) << "nothing is asked twice";
  EXPECT_EQ(Host.Asked.size(), 2);
  EXPECT_TRUE(Host.Calls.isEmpty());

  const QString other = Project("other");
  struct TCase {
    const char* Name;
    std::function<void()> Run;
  };
  const TCase cases[] = {
      {"quit", [&] { EXPECT_FALSE(Commands.QuerySaveAll()); }},
      {"close", [&] { EXPECT_FALSE(Commands.CloseProject()); }},
      {"open", [&] { EXPECT_FALSE(Commands.OpenProject(other)); }},
      {"new", [&] { Commands.NewProject("s"); }},
  };
  Host.Unticked.clear();
  Host.ChosenPath = FTemp.filePath("New");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Calls.clear();
    Host.ProjectModified = true;
    Host.Edited = {"Gain--a", "Gain--b", "Gain--c"};
    Host.FailingBlock = "Gain--b";
    c.Run();
    EXPECT_EQ(Host.Calls.filter("Block ").join(", "), "StoreBlock /f/Gain--a, StoreBlock /f/Gain--b");
    for (const QString& call : Host.Calls)
      EXPECT_FALSE(call.startsWith("SaveProjectFile") || call.startsWith("Close") || call.startsWith("Open") ||
                   call.startsWith("Create") || call.startsWith("ProjectModified") || call.startsWith("Leave"))
          << call.toStdString();
    EXPECT_TRUE(Host.ProjectModified);
    EXPECT_EQ(Host.Edited, (QStringList{"Gain--b", "Gain--c"}));
  }
}

// Guards: exactly the files of the entries left unticked (a block, a level's blocks, a
// window's block) stay as they are whatever the ticked entries save: every save after the
// answer leaves them alone, and asks about a file changed outside, as the user is there;
// Save asks too. An unticked level leaves the blocks it stands for, not the files of
// ticked windows in its folder. A cancelled query saves nothing, and outside a save
// nothing is left alone.
TEST_F(ProjectCommands, UntickedEntriesAreLeftAloneByEverySaveAndTheUserIsAsked) {
  Host.Files = {"/f/Gain--gain", "/f/Lua--w", "/f/Sub--s", "/f/Sine--source", "/f/Integrator--i", "/other/Gain--b"};
  struct TCase {
    const char* Name;
    QStringList Unticked;
    QStringList Seen;
  };
  const TCase cases[] = {
      {"everything ticked",
       {},
       {"Lua--w: asks []", "Sub--s: asks []", "/f/Gain--gain: asks []", "/f: asks []", "project: asks []"}},
      {"the block, the level and a window unticked",
       {"Gain--gain", "Top level: 2 blocks", "Lua--w"},
       {"Sub--s: asks [/f/Gain--gain /f/Lua--w /f/Sine--source /f/Integrator--i]",
        "project: asks [/f/Gain--gain /f/Lua--w /f/Sine--source /f/Integrator--i]"}},
      {"the level unticked",
       {"Top level: 2 blocks"},
       {"Lua--w: asks [/f/Sine--source /f/Integrator--i]", "Sub--s: asks [/f/Sine--source /f/Integrator--i]",
        "/f/Gain--gain: asks [/f/Sine--source /f/Integrator--i]", "project: asks [/f/Sine--source /f/Integrator--i]"}},
      {"only the project ticked",
       {"Gain--gain", "Top level: 2 blocks", "Lua--w", "Sub--s"},
       {"project: asks [/f/Gain--gain /f/Lua--w /f/Sub--s /f/Sine--source /f/Integrator--i]"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Windows.clear();
    Window("Lua--w", true);
    Window("Sub--s", true);
    Host.ProjectModified = true;
    Host.Edited = {"Gain--gain"};
    Host.LevelEntries = {{"Top level: 2 blocks", "/f"}};
    Host.LevelBlocks = {"/f/Sine--source", "/f/Integrator--i", "/other/Gain--b"};
    Host.Unticked = c.Unticked;
    Host.Seen.clear();
    EXPECT_TRUE(Commands.QuerySaveAll());
    EXPECT_EQ(Host.Seen, c.Seen);
    EXPECT_FALSE(TBlockStoresAsk::Open());
    EXPECT_FALSE(TBlockFilesLeftAlone::Holds("/f/Gain--gain"));
  }
  Host.Seen.clear();
  EXPECT_TRUE(Commands.SaveProject());
  EXPECT_EQ(Host.Seen, (QStringList{"windows: asks []", "project: asks []"}));
}

// A mark set while no project was open names nothing: no query lists it, and it is gone
// before the next project opens, which starts unmodified.
TEST_F(ProjectCommands, AMarkWithoutAnOpenProjectIsNeverAskedFor) {
  Host.Directory.clear();
  Host.ProjectModified = true;
  EXPECT_TRUE(Commands.QuerySaveAll());
  EXPECT_TRUE(Host.Asked.isEmpty());
  EXPECT_FALSE(Host.ProjectModified);

  Host.ProjectModified = true;
  const QString p = Project("p");
  EXPECT_TRUE(Commands.OpenProject(p));
  EXPECT_TRUE(Host.Asked.isEmpty());
  EXPECT_FALSE(Host.Calls.contains("SaveProjectFile"));
  EXPECT_EQ(Host.Directory, p);
  EXPECT_FALSE(Host.ProjectModified);

  // A modified window is still asked for.
  Host.Directory.clear();
  Window("Lua--x", true);
  EXPECT_TRUE(Commands.QuerySaveAll());
  ASSERT_EQ(Host.Asked.size(), 1);
  EXPECT_EQ(Host.Asked[0], QStringList{"Lua--x"});
}

// The faults of the Save as copy: which step fails, from which call on, with what error.
std::atomic<int> FaultStep{-1}, FaultAt{0}, FaultError{0}, FaultCalls{0};

int FailingCopyStep(TSaveStep step) {
  if (int(step) != FaultStep.load()) return 0;
  return ++FaultCalls >= FaultAt.load() ? FaultError.load() : 0;
}

// A Save as that cannot make a whole copy says so and why, naming the first entry it
// could not copy and the system's reason, and what became of the copy: removed, or where
// it stays when it cannot be removed. A target that reaches into the project through a
// symbolic link is the project itself, refused before anything is copied. The original
// stays the open project, and the new name never holds a part of it.
TEST_F(ProjectCommands, SaveAsSaysWhatAFailedCopyMetAndWhatBecameOfIt) {
  struct {
    const char* Name;
    bool Pipe;         // a pipe in the project folder
    bool ThroughLink;  // the target lies in the project, reached through a link beside it
    TSaveStep Step;    // the copy's step that fails (from call At on, with Error)
    int At, Error;
    // What the message says, in this order (%1 the project, %2 the target, %3 the pipe, %4
    // the system's text for Error, %5 that for a pipe).
    QStringList Says;
    bool Copies;       // the command came as far as copying
  } const cases[] = {
      {"a target inside the project through a link", false, true, TSaveStep::Copy, 0, 0,
       {"Can't save project '%1' into itself"}, false},
      {"a pipe", true, false, TSaveStep::Copy, 0, 0,
       {"Can't copy project '%1' to '%2': '%3' could not be copied: %5 (a named pipe); "
        "the copy is incomplete and was removed; '%1' stays open"},
       true},
      {"a full disk", false, false, TSaveStep::Copy, 2, ENOSPC,
       {"Can't copy project '%1' to '%2': '%1/", "' could not be copied: %4; the copy is "
        "incomplete and was removed; '%1' stays open"},
       true},
      {"a pipe, and its removal fails", true, false, TSaveStep::Remove, 1, EIO,
       {"Can't copy project '%1' to '%2': '%3' could not be copied: %5 (a named pipe); "
        "the incomplete copy stays in the hidden folder '",
        ".vela-copy-", "', which is never opened as a project, as it could not be removed ('", ".vela-copy-",
        "' could not be removed: %4); the next Save as to '%2' tries again to remove it; '%1' stays open"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString old = dir.filePath("Demo");
    QDir().mkpath(old + "/.backup");
    QDir().mkpath(old + "/sub");
    for (const QString& name : {"Project.vela", "sub/a", "sub/b"}) {
      QFile file(old + "/" + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString pipe = old + "/sub/pipe";
    if (c.Pipe) ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_EQ(::symlink("Demo/sub", QFile::encodeName(dir.filePath("Link")).constData()), 0);
    Host.Calls.clear();
    Services.ErrorDisplay.Errors.clear();
    Host.Directory = old;
    Host.ChosenPath = c.ThroughLink ? dir.filePath("Link/Copy") : dir.filePath("Demo 1");
    FaultStep = int(c.Step);
    FaultAt = c.At;
    FaultError = c.Error;
    FaultCalls = 0;
    SetSaveFault(FailingCopyStep);
    Commands.SaveProjectAs();
    SetSaveFault(nullptr);
    ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
    const QString error = QString::fromStdString(Services.ErrorDisplay.Errors[0]);
    qsizetype at = 0;
    for (const QString& part : c.Says) {
      const QString text = QString(part)
                               .replace("%1", old)
                               .replace("%2", Host.ChosenPath)
                               .replace("%3", pipe)
                               .replace("%4", QString::fromLocal8Bit(std::strerror(c.Error)))
                               .replace("%5", QString::fromLocal8Bit(std::strerror(ENOTSUP)));
      at = error.indexOf(text, at);
      EXPECT_GE(at, 0) << part.toStdString() << "\nis not in\n" << error.toStdString();
    }
    EXPECT_EQ(Host.Directory, old);
    EXPECT_FALSE(QFileInfo::exists(Host.ChosenPath));
    EXPECT_FALSE(QFileInfo::exists(old + "/sub/Copy"));
    EXPECT_EQ(Host.Calls.contains("SaveProjectFile"), c.Copies);
    for (const QString& call : Host.Calls)
      EXPECT_FALSE(call.startsWith("Close") || call.startsWith("Open") || call.startsWith("SetDirectory"))
          << call.toStdString();
    if (c.Copies) {
      EXPECT_EQ(Host.Calls.last(), "Busy 0");
    }
  }
}

TEST_F(ProjectCommands, SaveAsCopiesTheFolderAndOpensTheCopy) {
  QTemporaryDir dir;
  const QString old = dir.filePath("Demo");
  QDir().mkpath(old + "/.hidden");
  QFile file(old + "/Project.vela");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Host.Directory = old;
  Host.ChosenPath = dir.filePath("Demo 1");
  Commands.SaveProjectAs();
  EXPECT_TRUE(QFile::exists(Host.ChosenPath + "/Project.vela"));
  EXPECT_EQ(Host.Calls,
            (QStringList{"Ask 0 " + old, "SaveBlockWindows", "SaveProjectFile", "Repaint", "ProjectModified 0",
                         "Busy 1", "CloseBlockWindows", "CloseReportWindows", "Open " + Host.ChosenPath,
                         "SetDirectory " + Host.ChosenPath, "RebuildTabbedGUI", "Busy 0"}));
}

// Save as into the project's own folder or over another folder must not copy.
TEST_F(ProjectCommands, SaveAsRefusesItsOwnFolderAndExistingFolders) {
  QTemporaryDir dir;
  const QString old = dir.filePath("Demo");
  QDir().mkpath(old + "/sub");
  QDir().mkpath(dir.filePath("Other"));
  for (const QString& target : {old, old + "/sub/Copy", dir.filePath("Other")}) {
    SCOPED_TRACE(target.toStdString());
    Host.Calls.clear();
    Services.ErrorDisplay.Errors.clear();
    Host.Directory = old;
    Host.ChosenPath = target;
    Commands.SaveProjectAs();
    EXPECT_EQ(Host.Calls, QStringList{"Ask 0 " + old});
    EXPECT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  }
  EXPECT_FALSE(QFile::exists(old + "/sub/Copy"));
}

// Save as out of a project in a folder this account may not write (the installed samples)
// proposes a folder it may write: the user's documents folder, made where it is missing,
// else the home folder. Where it may write none of them (an account whose home is not
// there), the console says why, and the dialog starts at the project for the user to
// choose.
TEST_F(ProjectCommands, SaveAsOutOfAReadOnlyFolderProposesAFolderItCanMakeOrSaysWhyNone) {
  QTemporaryDir dir;
  const QString installed = QDir::cleanPath(dir.filePath("installed"));
  const QString old = installed + "/Demo";
  ASSERT_TRUE(QDir().mkpath(old));
  ASSERT_EQ(::chmod(QFile::encodeName(installed).constData(), 0555), 0);
  const QString documents = GetUsul().DocumentsFolder();
  const QString home = QDir::cleanPath(dir.filePath("home"));
  ASSERT_TRUE(QDir().mkpath(home));
  struct TCase {
    const char* What;
    bool DocumentsBlocked;  // a file in the documents folder's place; else it is missing
    bool HomeThere;
    QStringList Calls;
  } const cases[] = {
      {"the documents folder missing", false, true, {"Ask 0 " + documents + "/Demo"}},
      {"a file in the documents folder's place", true, true, {"Ask 0 " + home + "/Demo"}},
      {"a file in the documents folder's place and no home", true, false,
       {QStringLiteral("Log 2 No folder to propose for the copy of '%1' that this account may write: the folder '%2' "
                       "may not be written by this account, the documents folder '%3' is no folder, the home folder "
                       "'%4' does not exist")
            .arg(old, installed, documents, home + "/gone"),
        "Ask 0 " + old}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Host.Calls.clear();
    Host.Directory = old;
    QDir(documents).removeRecursively();
    if (c.DocumentsBlocked) {
      QFile file(documents);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    TScopedEnvironment environment;
    environment.Set("HOME", QFile::encodeName(c.HomeThere ? home : home + "/gone"));
    {
      TOwnFileRightsOnly rights;
      Commands.SaveProjectAs();
    }
    EXPECT_EQ(Host.Calls, c.Calls);
    EXPECT_EQ(QFileInfo(documents).isDir(), !c.DocumentsBlocked) << "the proposed folder is made";
    QFile::remove(documents);
  }
  ASSERT_TRUE(QDir().mkpath(documents));
  ASSERT_EQ(::chmod(QFile::encodeName(installed).constData(), 0755), 0);
}

// A run thread works on the model: nothing may replace it while the run is active, and
// Save as without a project has nothing to copy.
TEST_F(ProjectCommands, CommandsThatReplaceTheModelRefuseWhileARunIsActive) {
  Host.Directory = "/w/P";
  Host.ChosenPath = "/w/Q";
  Host.ChosenFolder = "/w/Q";
  Host.Running = true;
  EXPECT_THROW(Commands.OpenProject("/w/Q"), TError);
  Commands.NewProject("");
  Commands.OpenProjectDialog();
  Commands.SaveProjectAs();
  EXPECT_TRUE(Host.Calls.isEmpty()) << Host.Calls.join(", ").toStdString();
  EXPECT_EQ(Services.ErrorDisplay.Errors.size(), 3u);
  EXPECT_EQ(Host.Directory, "/w/P");

  // Saving writes files only and stays possible.
  Commands.SaveProject();
  EXPECT_TRUE(Host.Calls.contains("SaveProjectFile"));

  Host.Running = false;
  Host.Calls.clear();
  Host.Directory.clear();
  Commands.SaveProjectAs();
  EXPECT_TRUE(Host.Calls.isEmpty()) << Host.Calls.join(", ").toStdString();
  EXPECT_EQ(Services.ErrorDisplay.Errors.size(), 4u);
}

TEST_F(ProjectCommands, OpenDialogOpensTheChosenFolderAndEntersTheHistory) {
  QTemporaryDir dir;
  const QString project = dir.filePath("P");
  QDir().mkpath(project);
  QFile file(project + "/Project.vela");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A project folder in the box starts the dialog in its parent.
  EXPECT_EQ(ProjectDialogStartFolder(project), QDir::cleanPath(dir.path()));
  EXPECT_EQ(ProjectDialogStartFolder(dir.path()), dir.path());

  Host.BoxText = project;
  Host.ChosenFolder = project;
  Commands.OpenProjectDialog();
  EXPECT_EQ(Host.Calls.first(), "AskFolder " + QDir::cleanPath(dir.path()));
  EXPECT_TRUE(Host.Calls.contains("Open " + project));
  EXPECT_EQ(Host.Calls.last(), "History " + project);

  // A failing opening is shown and enters no history.
  Host.Calls.clear();
  Host.OpenFails = true;
  Commands.OpenProjectDialog();
  EXPECT_FALSE(Host.Calls.last().startsWith("History"));
  EXPECT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  Host.Calls.clear();
  Host.ChosenFolder.clear();  // cancelled
  Commands.OpenProjectDialog();
  EXPECT_EQ(Host.Calls.size(), 1);
}

TEST_F(ProjectCommands, FolderDialogNamesProjectFoldersAndWarnsAboutOthers) {
  QTemporaryDir dir;
  const QString project = dir.filePath("P");
  const QString plain = dir.filePath("Plain");
  QDir().mkpath(project);
  QDir().mkpath(plain);
  QFile file(project + "/Project.vela");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  // The hidden folder of a stopped Save as copy: no project, but opening it says what it
  // is, so the dialog adds no word of its own.
  const QString left = dir.filePath(".P.vela-copy-4711-0123456789ab");
  QDir().mkpath(left);
  QFile leftFile(left + "/Project.vela");
  ASSERT_TRUE(leftFile.open(QIODevice::WriteOnly));
  leftFile.close();

  for (const QString& chosen : {project, plain, left}) {
    SCOPED_TRACE(chosen.toStdString());
    Services.MessageBox.Texts.clear();
    QString acceptText;
    TScopedModalAnswerer answerer([&](QDialog& d) {
      auto& files = static_cast<QFileDialog&>(d);
      EXPECT_EQ(files.windowTitle(), QStringLiteral("Select Project Directory"));
      acceptText = files.labelText(QFileDialog::Accept);
      files.setDirectory(chosen);
      QMetaObject::invokeMethod(&files, "accept", Qt::DirectConnection);
      return true;
    });
    QString folder;
    EXPECT_TRUE(AskProjectFolder(nullptr, chosen, folder));
    EXPECT_EQ(QDir::cleanPath(folder), QDir::cleanPath(chosen));
    EXPECT_EQ(acceptText, chosen == project ? QStringLiteral("Open") : QStringLiteral("Select"));
    EXPECT_EQ(Services.MessageBox.Texts.size(), chosen == plain ? 1u : 0u);
  }
  TScopedModalAnswerer cancel([](QDialog& d) {
    d.reject();
    return true;
  });
  QString folder;
  EXPECT_FALSE(AskProjectFolder(nullptr, dir.path(), folder));
}

// Guards: the hidden folder of a stopped Save as copy, or a folder in it, is refused with
// what it is before anything is asked, saved or closed: it holds a part of a project at
// most, and the next Save as to its name removes it.
TEST_F(ProjectCommands, OpeningTheHiddenFolderOfACopyIsRefusedBeforeAnythingIsAsked) {
  const QString left = Project(".P.vela-copy-" + QString::number(EndedProcess()) + "-0123456789ab");
  const QString inner = Project(QFileInfo(left).fileName() + "/Nested");
  Host.ProjectModified = true;
  Window("Lua--x", true);
  for (const QString& folder : {left, inner, left + "/Project.vela"}) {
    SCOPED_TRACE(folder.toStdString());
    Host.Calls.clear();
    try {
      Commands.OpenProject(folder);
      ADD_FAILURE() << "opened";
    } catch (const TError& e) {
      EXPECT_EQ(QString::fromStdString(e.Message()), "Can't open '" + folder + "' as a project: " + FolderCopyWords(folder));
      EXPECT_TRUE(QString::fromStdString(e.Message()).contains("the leftover of a Save as copy to '" +
                                                               QDir::cleanPath(FTemp.filePath("P")) + "'"));
    }
    EXPECT_TRUE(Host.Calls.isEmpty()) << Host.Calls.join(", ").toStdString();
    EXPECT_TRUE(Host.Asked.isEmpty());
  }
  // The Open command shows it, and enters no history.
  Host.ChosenFolder = left;
  Commands.OpenProjectDialog();
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("as a project: it is the leftover of a Save as copy"), std::string::npos)
      << Services.ErrorDisplay.Errors[0];
  EXPECT_TRUE(Services.MessageBox.Texts.empty());
  EXPECT_EQ(Host.Calls.filter("History").size(), 0);
}

// Guards: a Save as target that is no folder says what is in the way (a regular file got
// "Project directory … already exists"); the name of a copy's hidden folder is refused as
// one. Nothing is saved or copied, and what is in the way stays as it was.
TEST_F(ProjectCommands, SaveAsOntoSomethingOtherThanAFreeNameSaysWhatIsInTheWay) {
  QTemporaryDir dir;
  const QString old = dir.filePath("Demo");
  QDir().mkpath(old);
  const QString ended = QString::number(EndedProcess());
  const QString left = dir.filePath(".Demo 1.vela-copy-" + ended + "-0123456789ab");
  QDir().mkpath(left);
  struct {
    const char* Name;
    std::function<void(const QString&)> Make;  // makes what is in the way at the path
    QString Path;
    QString Says;  // %1 the project, %2 the path
  } const cases[] = {
      {"a file", [](const QString& p) { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("mine"); },
       dir.filePath("Notes"), "Can't save project '%1' as '%2': a file of that name is in the way"},
      {"a symbolic link to a folder",
       [&](const QString& p) { ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(p).constData()), 0); },
       dir.filePath("Link"), "Can't save project '%1' as '%2': a symbolic link of that name is in the way"},
      {"a dangling symbolic link",
       [](const QString& p) { ASSERT_EQ(::symlink("nowhere", QFile::encodeName(p).constData()), 0); },
       dir.filePath("Dangling"), "Can't save project '%1' as '%2': a symbolic link of that name is in the way"},
      {"a named pipe", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
       dir.filePath("Pipe"),
       "Can't save project '%1' as '%2': a special file (a pipe, socket or device) of that name is in the way"},
      {"a folder", [](const QString& p) { QDir().mkpath(p); }, dir.filePath("Other"),
       "Project directory '%2' already exists"},
      {"the name of a copy's hidden folder", nullptr, dir.filePath(".X.vela-copy-" + ended + "-0123456789ab"),
       "Can't save project '%1' as '%2': it is named as the hidden folder of a Save as copy to '" +
           QDir::cleanPath(dir.filePath("X")) + "', which is never opened as a project"},
      {"a folder in a leftover", nullptr, left + "/New",
       "Can't save project '%1' as '%2': it lies in '" + QDir::cleanPath(left) +
           "', the leftover of a Save as copy to '" + QDir::cleanPath(dir.filePath("Demo 1")) +
           "' that was stopped before it was whole, which may hold only a part of a project; the next Save as to '" +
           QDir::cleanPath(dir.filePath("Demo 1")) + "' removes it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Make) c.Make(c.Path);
    const QFileInfo before(c.Path);
    Host.Calls.clear();
    Services.ErrorDisplay.Errors.clear();
    Host.Directory = old;
    Host.ChosenPath = c.Path;
    Commands.SaveProjectAs();
    EXPECT_EQ(Host.Calls, QStringList{"Ask 0 " + old});
    ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
    EXPECT_EQ(QString::fromStdString(Services.ErrorDisplay.Errors[0]).section('\n', 1),
              QString(c.Says).replace("%1", old).replace("%2", c.Path));
    const QFileInfo after(c.Path);
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.exists(), before.exists());
    EXPECT_EQ(after.size(), before.size());
  }
  EXPECT_TRUE(QDir(left).isEmpty());
}

// Guards: a Save as that cannot remove the leftover of an earlier stopped copy to its name
// says so, naming the leftover, the entry that stayed and why, instead of promising that
// it goes: after a copy that succeeds, in a warning once the copy is open; after one that
// fails, in its error. The removal fails for real: the leftover (another account's) or
// the folder holding it has mode 0555, and the thread meets the modes as any account
// does. This account's own read-only leftover (what a copy of a read-only project left)
// gets the owner's write and goes without a word.
TEST_F(ProjectCommands, SaveAsThatCannotRemoveALeftoverSaysSo) {
  struct {
    const char* Name;
    bool ParentReadOnly;  // else the leftover itself is read-only
    bool Own;             // the leftover is this account's
  } const cases[] = {{"another account's read-only leftover", false, false},
                     {"a read-only folder around it", true, true},
                     {"this account's read-only leftover", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString parent = QDir::cleanPath(dir.filePath("in"));
    const QString old = parent + "/Demo";
    QDir().mkpath(old);
    QFile file(old + "/Project.vela");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = parent + "/Demo 1";
    const QString left = parent + "/.Demo 1.vela-copy-" + QString::number(EndedProcess()) + "-0123456789ab";
    QDir().mkpath(left);
    QFile part(left + "/Project.vela");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.close();
    const QString locked = c.ParentReadOnly ? parent : left;
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    if (!c.Own)
      for (const QString& entry : {left, left + "/Project.vela"})
        ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), 65534, 65534), 0);
    Host.Calls.clear();
    Services.ErrorDisplay.Errors.clear();
    Services.MessageBox.Texts.clear();
    Host.Directory = old;
    Host.ChosenPath = path;
    {
      const TOwnFileRightsOnly rights;
      Commands.SaveProjectAs();
    }
    if (c.Own && !c.ParentReadOnly) {
      EXPECT_FALSE(QFileInfo::exists(left));
      EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
      EXPECT_TRUE(Services.MessageBox.Texts.empty());
      EXPECT_EQ(Host.Directory, path);
      EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                (QStringList{"Demo", "Demo 1"}));
      continue;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
    EXPECT_TRUE(QFileInfo(left).isDir());
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const QString kept = QStringLiteral(
                             "The leftover of an earlier Save as to '%1' that was stopped before it was whole could not "
                             "be removed; it stays hidden, is never opened as a project, and the next Save as to '%1' "
                             "tries again to remove it:\n'%2': '%3' could not be removed: %4")
                             .arg(path, left, c.ParentReadOnly ? left : left + "/Project.vela", denied);
    if (c.ParentReadOnly) {
      EXPECT_TRUE(Services.MessageBox.Texts.empty());
      ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
      EXPECT_EQ(QString::fromStdString(Services.ErrorDisplay.Errors[0]).section('\n', 1),
                QStringLiteral("Can't create project directory '%1': %2\n\n").arg(path, denied) + kept);
      EXPECT_EQ(Host.Directory, old);
      EXPECT_FALSE(QFileInfo::exists(path));
    } else {
      EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
      ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
      EXPECT_EQ(Services.MessageBox.Texts[0], "The project was saved as '" + path + "'.\n\n" + kept);
      EXPECT_EQ(Host.Directory, path);
      EXPECT_TRUE(QFileInfo(path + "/Project.vela").isFile());
      EXPECT_EQ(Host.Calls.filter("Open ").size(), 1);
    }
  }
}

}  // namespace

namespace {

// Every file below the folder (hidden ones too) with its bytes, by path relative to it.
std::map<QString, QByteArray> Contents(const QString& folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    files[QDir(folder).relativeFilePath(path)] = file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>";
  }
  return files;
}

QByteArray Bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A project folder with its project file, a level with a block file, and a backup.
QString SavedProject(const QString& folder) {
  for (const QString& sub : {QStringLiteral("/.backup"), QStringLiteral("/.ShowSubSystem--Top")}) QDir().mkpath(folder + sub);
  for (const auto& [name, bytes] : {std::pair{"/Project.vela", "settings"}, std::pair{"/ShowSubSystem--Top", "top"},
                                    std::pair{"/.ShowSubSystem--Top/Gain--g", "gain"},
                                    std::pair{"/.backup/Project.vela.~001", "older settings"}}) {
    QFile file(folder + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == qint64(std::strlen(bytes)));
  }
  return folder;
}

// Guards: Save as out of a project whose save in place fails for want of rights or space
// keeps the edits: the project is copied as it is on disk, the edits are saved into the
// copy, which becomes the open project, and one warning says why the original could not
// be saved and that it was left as it was; the original is byte for byte as before.
TEST_F(ProjectCommands, SaveAsKeepsTheEditsInTheCopyWhereTheProjectCannotBeSaved) {
  const struct {
    int Fault;
    const char* Why;
  } cases[] = {
      {EACCES, "this account may not write it"}, {EPERM, "this account may not write it"},
      {EROFS, "this account may not write it"},  {ENOSPC, "its disk is full"},
      {EDQUOT, "its disk is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.Fault));
    QTemporaryDir dir;
    const QString old = SavedProject(QDir::cleanPath(dir.filePath("Demo")));
    const auto before = Contents(old);
    Host.Calls.clear();
    Services.MessageBox.Texts.clear();
    Host.Directory = old;
    Host.ProjectModified = true;
    Host.ChosenPath = QDir::cleanPath(dir.filePath("Demo 1"));
    Host.SavesWrite = true;
    Host.Faults = {{old, c.Fault}};
    Commands.SaveProjectAs();

    const QString copy = Host.ChosenPath;
    EXPECT_EQ(Contents(old), before);
    EXPECT_EQ(Bytes(copy + "/Edits"), "edits");
    for (const auto& [name, bytes] : before) EXPECT_EQ(Bytes(copy + "/" + name), bytes) << name.toStdString();
    EXPECT_EQ(Host.Directory, copy);
    EXPECT_FALSE(Host.ProjectModified);
    // The edits are saved into the hidden copy before it takes the new name.
    EXPECT_EQ(Host.Calls, (QStringList{"Ask 0 " + old, "SaveAll " + old, "Repaint", "Busy 1", "Move hidden " + copy,
                                       "SaveAll hidden " + copy, "Repaint", "ProjectModified 0", "Move " + copy,
                                       "CloseBlockWindows", "CloseReportWindows", "Open " + copy,
                                       "SetDirectory " + copy, "RebuildTabbedGUI", "Busy 0"}));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
                (QStringList{"Demo", "Demo 1"}))
        << "nothing beside the copy";
    EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
    ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
    const QString text = Services.MessageBox.Texts[0];
    EXPECT_TRUE(text.startsWith(QStringLiteral("The project '%1' could not be saved: %2 (%3). Save as copied it to '%4' "
                                               "and saved your edits there; '%4' is now the open project. '%1' was "
                                               "left as it was.")
                                    .arg(old, c.Why, FileErrorText(c.Fault), copy)))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Can't write block file '" + old + "/Edits': " + FileErrorText(c.Fault))) << text.toStdString();
  }
}

// Guards: the copy of a project that this account may only read is its own: the save of
// the edits into it works although every folder and file of the original is read-only,
// also where the tests run as root (the modes hold for the test's thread).
TEST_F(ProjectCommands, SaveAsOutOfAReadOnlyProjectSavesTheEditsIntoAWritableCopy) {
  QTemporaryDir dir;
  const QString old = SavedProject(QDir::cleanPath(dir.filePath("Demo")));
  const auto before = Contents(old);
  QStringList entries{old};
  QDirIterator it(old, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) entries << it.next();
  const auto setModes = [&](bool readOnly) {
    for (const QString& path : entries)
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? (readOnly ? 0555 : 0755)
                                                                                    : (readOnly ? 0444 : 0644)),
                0);
  };
  setModes(true);
  Host.Directory = old;
  Host.ProjectModified = true;
  Host.ChosenPath = QDir::cleanPath(dir.filePath("Demo 1"));
  Host.SavesWrite = true;
  {
    TOwnFileRightsOnly rights;
    Commands.SaveProjectAs();
  }
  setModes(false);
  const QString copy = Host.ChosenPath;
  for (const std::string& error : Services.ErrorDisplay.Errors) ADD_FAILURE() << error;
  EXPECT_EQ(Contents(old), before);
  EXPECT_EQ(Bytes(copy + "/Edits"), "edits");
  EXPECT_EQ(Host.Directory, copy);
  for (const QString& entry : {QString(), QStringLiteral("/Project.vela"), QStringLiteral("/.ShowSubSystem--Top"),
                               QStringLiteral("/.ShowSubSystem--Top/Gain--g")}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy + entry).constData(), &st), 0) << entry.toStdString();
    EXPECT_TRUE(st.st_mode & S_IWUSR) << entry.toStdString();
  }
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
  ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
  EXPECT_TRUE(Services.MessageBox.Texts[0].contains(
      QStringLiteral("could not be saved: this account may not write it (%1)").arg(FileErrorText(EACCES))))
      << Services.MessageBox.Texts[0].toStdString();
  EXPECT_TRUE(Services.MessageBox.Texts[0].contains(QStringLiteral("'%1' was left as it was.").arg(old)));
}

// Guards: where Save as cannot keep the edits, nothing pretends it did. A save in place
// that fails for another reason stops it before the copy, as before; where the edits
// cannot be saved into the copy either, the copy (which lacks them) is removed and the
// original stays open and modified; a save in place that changed files before it failed
// is not said to have left the original as it was.
TEST_F(ProjectCommands, SaveAsThatCannotKeepTheEditsInTheCopySaysSoAndLeavesNoCopy) {
  QTemporaryDir dir;
  const QString old = SavedProject(QDir::cleanPath(dir.filePath("Demo")));
  const QString copy = QDir::cleanPath(dir.filePath("Demo 1"));
  const auto start = [&](QMap<QString, int> faults) {
    Host.Calls.clear();
    Services.ErrorDisplay.Errors.clear();
    Services.MessageBox.Texts.clear();
    Host.Directory = old;
    Host.ProjectModified = true;
    Host.ChosenPath = copy;
    Host.SavesWrite = true;
    Host.Faults = faults;
    Commands.SaveProjectAs();
  };

  start({{old, EIO}});
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_EQ(Host.Calls, (QStringList{"Ask 0 " + old, "SaveAll " + old, "Repaint"}));
  EXPECT_TRUE(Host.ProjectModified);
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find(FileErrorText(EIO).toStdString()), std::string::npos);
  EXPECT_TRUE(Services.MessageBox.Texts.empty());

  start({{old, EACCES}, {"hidden " + copy, ENOSPC}});
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Demo"});
  EXPECT_EQ(Host.Directory, old);
  EXPECT_TRUE(Host.ProjectModified);
  EXPECT_EQ(Host.Calls, (QStringList{"Ask 0 " + old, "SaveAll " + old, "Repaint", "Busy 1", "Move hidden " + copy,
                                     "SaveAll hidden " + copy, "Repaint", "Move " + old, "Busy 0"}));
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  const std::string error = Services.ErrorDisplay.Errors[0];
  for (const QString& part :
       {QStringLiteral("Can't save the edits of project '%1' into its copy '%2':").arg(old, copy),
        // The save went into the copy's hidden folder.
        QStringLiteral("'%1/.Demo 1.vela-copy-").arg(QDir::cleanPath(dir.path())),
        QStringLiteral("/Edits': %1").arg(FileErrorText(ENOSPC)),
        QStringLiteral("the copy was removed; '%1' stays open.").arg(old),
        QStringLiteral("Your edits are not saved: the save in '%1' failed too:").arg(old),
        QStringLiteral("'%1/Edits': %2").arg(old, FileErrorText(EACCES))})
    EXPECT_NE(error.find(part.toStdString()), std::string::npos) << part.toStdString() << "\n" << error;
  EXPECT_TRUE(Services.MessageBox.Texts.empty());

  Host.WriteBeforeFault = true;
  start({{old, ENOSPC}});
  EXPECT_EQ(Bytes(copy + "/Edits"), "edits");
  EXPECT_EQ(Host.Directory, copy);
  ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
  const QString text = Services.MessageBox.Texts[0];
  EXPECT_FALSE(text.contains("left as it was")) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Files of '%1' were changed before its save failed").arg(old)))
      << text.toStdString();
}

// Guards: where the copy that holds the saved edits cannot take the chosen name (here the
// sync before its rename fails), the edits are not dropped with it: the hidden copy
// stays and is the open project (its files are what the blocks know), nothing is under
// the chosen name, the original is as it was, and one warning says where the edits are
// and that the copy opens as a project under its hidden name later too.
TEST_F(ProjectCommands, SaveAsWhoseCopyWithTheEditsCannotTakeItsNameKeepsItOpen) {
  QTemporaryDir dir;
  const QString old = SavedProject(QDir::cleanPath(dir.filePath("Demo")));
  const auto before = Contents(old);
  const QString copy = QDir::cleanPath(dir.filePath("Demo 1"));
  Host.Directory = old;
  Host.ProjectModified = true;
  Host.ChosenPath = copy;
  Host.SavesWrite = true;
  Host.Faults = {{old, EACCES}};
  SetSaveFault([](TSaveStep step) { return step == TSaveStep::Sync ? EIO : 0; });
  Commands.SaveProjectAs();
  SetSaveFault(nullptr);
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_EQ(Contents(old), before);
  EXPECT_EQ(Named(Host.Directory), "hidden " + copy);
  EXPECT_EQ(Bytes(Host.Directory + "/Edits"), "edits");
  EXPECT_FALSE(Host.ProjectModified);
  EXPECT_EQ(Host.Calls, (QStringList{"Ask 0 " + old, "SaveAll " + old, "Repaint", "Busy 1", "Move hidden " + copy,
                                     "SaveAll hidden " + copy, "Repaint", "ProjectModified 0", "Busy 0"}));
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
  ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
  EXPECT_TRUE(Services.MessageBox.Texts[0].startsWith(
      QStringLiteral("Save as saved the edits of project '%1' into a copy, but the copy could not take the name "
                     "'%2': %3. It stays in the hidden folder '%4', which is the open project for now")
          .arg(old, copy, FileErrorText(EIO), Host.Directory)))
      << Services.MessageBox.Texts[0].toStdString();
  EXPECT_TRUE(Services.MessageBox.Texts[0].contains(
      "; it opens as a project under that name later too, and no Save as removes it. Use Project > Save as to give it "
      "a name."))
      << Services.MessageBox.Texts[0].toStdString();
  EXPECT_TRUE(FolderCopyWords(Host.Directory).isEmpty()) << "marked whole, it is a project of its own";
  // A later Save as to that name leaves it alone: it is the open project.
  Host.Calls.clear();
  Host.Faults.clear();
  Commands.SaveProjectAs();
  EXPECT_TRUE(QFileInfo(copy + "/Edits").isFile());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

// Guards: a save that fails for want of rights says that this account may not write the
// project and that Save as keeps the edits, one for want of space that the disk is full,
// each as a warning without the failing place and with the save's own words below; any
// other failure stays as it is.
TEST(SaveFailureWords, RightsAndSpaceBecomeWarningsThatPointToSaveAs) {
  const QString folder = QStringLiteral("/w/P");
  const struct {
    QString Message;
    TError::TKind Kind;
    QString Head;  // empty: the error stays as it is
  } cases[] = {
      {"Can't write block file '/w/P/Lua--a': " + FileErrorText(EACCES), TError::TKind::Error,
       "This account may not write the project '/w/P' (" + FileErrorText(EACCES) +
           "). Use Project > Save as to keep your edits in a copy."},
      {"The save cannot keep the backups in the folder '/w/P/.backup' apart from other saves: this account may not "
       "write the folder (" + FileErrorText(EACCES) + ").",
       TError::TKind::Warning,
       "This account may not write the project '/w/P' (" + FileErrorText(EACCES) +
           "). Use Project > Save as to keep your edits in a copy."},
      {"Can't write file '/w/P/Project.vela': " + FileErrorText(EROFS), TError::TKind::Error,
       "This account may not write the project '/w/P' (" + FileErrorText(EROFS) + ")."},
      {"Can't write block file '/w/P/Lua--a': " + FileErrorText(ENOSPC) + "\nThe disk is full: free some space, then save again.",
       TError::TKind::Error,
       "The disk of the project '/w/P' is full (" + FileErrorText(ENOSPC) +
           "). Free some space and save again, or use Project > Save as to keep your edits in a copy on another disk."},
      {"Can't write block file '/w/P/Lua--a': " + FileErrorText(EIO), TError::TKind::Error, QString()},
      {"You gave the save up while it waited.", TError::TKind::Notice, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message.toStdString());
    TError error("Blocks\\BlockStoreGroup", 7, c.Message);
    if (c.Kind != TError::TKind::Error) error.SetKind(c.Kind, "Save given up");
    const TError worded = SaveFailureError(error, folder);
    if (c.Head.isEmpty()) {
      EXPECT_EQ(SaveFailureWant(error).Kind, TSaveWant::None);
      EXPECT_EQ(worded.Message(), error.Message());
      EXPECT_EQ(worded.Kind(), error.Kind());
      continue;
    }
    EXPECT_EQ(worded.Kind(), TError::TKind::Warning);
    EXPECT_EQ(worded.Caption(), "Save not done");
    const QString text = QString::fromStdString(worded.Message());
    EXPECT_TRUE(text.startsWith(c.Head)) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n\n" + c.Message)) << text.toStdString();
  }
}

}  // namespace
