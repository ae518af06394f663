// Project folders: creating, opening, saving and closing with their error texts, the
// backups of "Project.vela", the token "project" and the folder marks; the core object
// with its token store, user level and file icons; the project archive read back.
#include "Blocks/BlockPool.h"
#include "Core/IniFile.h"
#include "Core/Loader.h"
#include "Core/Utils.h"
#include "Core/Tokens.h"
#include "Core/Utils.h"
#include "Model/Licence.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Model/ZipProject.h"

#include "TestKinds.h"
#include "common/FileRights.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class ProjectFolder : public ::testing::Test {
protected:
  QString Path(const QString& name) const { return Temp.path() + u'/' + name; }
  TProject& Project() { return Main.GetProject(); }
  std::string Token() { return Main.GetTokens().Get("project"); }
  // A project "p" with one block, saved.
  QString MakeSavedProject() {
    const QString folder = Path(QStringLiteral("p"));
    Project().CreateDirectory(folder);
    Project().GetModel()->AddBlock(Project().GetModel()->GetBlockPool(), "LuaEditor", false, "k1");
    Project().GetSettings().StepRateS = 0.05;
    Project().Save();
    return folder;
  }

  QTemporaryDir Temp;
  TScopedServices Services;
  TScopedTestKinds Kinds;
  TMain Main;
};

TEST_F(ProjectFolder, ACreatedProjectIsSavedClosedAndOpenedAgainWithItsBlocksSettingsAndToken) {
  const QString folder = MakeSavedProject();
  EXPECT_EQ(Project().GetDirectory(), folder);
  EXPECT_TRUE(Project().HasProjectFile());
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/LuaEditor--k1")));
  const QByteArray ini = ReadBytes(folder + QStringLiteral("/desktop.ini"));
  EXPECT_TRUE(ini.contains("[.ShellClassInfo]\r\n")) << ini.constData();
  EXPECT_TRUE(ini.contains("IconFile=.ProjectFolder.ico")) << ini.constData();
  EXPECT_TRUE(ini.contains("InfoTip=vela project directory")) << ini.constData();

  Project().Close();
  EXPECT_TRUE(Project().GetDirectory().isEmpty());
  EXPECT_EQ(Token(), "");
  EXPECT_EQ(Project().GetModel()->GetBlockPool()->Count(), 0);
  EXPECT_EQ(Project().CreateSaver(QStringLiteral("x")), nullptr);

  Project().Open(folder);
  EXPECT_EQ(Project().GetDirectory(), folder);
  EXPECT_EQ(Token(), folder.toStdString());
  ASSERT_EQ(Project().GetModel()->GetBlockPool()->Count(), 1);
  EXPECT_EQ(Project().GetModel()->GetBlockPool()->Get(0)->GetName(), "k1");
  EXPECT_DOUBLE_EQ(Project().GetSettings().StepRateS, 0.05);
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
  EXPECT_TRUE(TMain::IsProjectDirectory(folder + u'/'));
}

TEST_F(ProjectFolder, FailedOpensAndCreatesShowTheirTextAndLeaveNoProjectOpen) {
  const QString saved = MakeSavedProject();
  QDir().mkpath(Path(QStringLiteral("plain")));
  const QString copy = Path(QStringLiteral(".Saved.vela-copy-1-0123456789ab"));
  ASSERT_TRUE(CopyDirectory(saved, copy));
  ASSERT_TRUE(QFileInfo(copy + QStringLiteral("/Project.vela")).isFile());
  struct TCase {
    const char* What;
    QString Folder;
    bool Create;
    std::string Text;
  } cases[] = {
      {"missing folder", Path(QStringLiteral("none")), false,
       "Project directory '" + Path(QStringLiteral("none")).toStdString() + "' not exists"},
      {"folder without project file", Path(QStringLiteral("plain")), false, "Can't find 'Project.vela'"},
      {"create over an existing folder", Path(QStringLiteral("plain")), true,
       "Project directory '" + Path(QStringLiteral("plain")).toStdString() + "' already exists"},
      // A whole copy of the project under the name a Save as copy works in: it opens as
      // nothing, and no project is made in such a folder.
      {"the hidden folder of a Save as copy", copy, false,
       "Can't open '" + copy.toStdString() + "' as a project: " + FolderCopyWords(copy).toStdString()},
      {"create in the hidden folder of a Save as copy", copy + QStringLiteral("/New"), true,
       "Can't creat project directory '" + copy.toStdString() + "/New': " + FolderCopyWords(copy + "/New").toStdString()},
      {"create under the name of a Save as copy's folder", Path(QStringLiteral(".N.vela-copy-1-0123456789ab")), true,
       "Can't creat project directory '" + Path(QStringLiteral(".N.vela-copy-1-0123456789ab")).toStdString() +
           "': it is named as the hidden folder of a Save as copy"},
  };
  for (const TCase& c : cases) {
    Project().Open(saved);
    ASSERT_FALSE(Project().GetDirectory().isEmpty());
    Services.ErrorDisplay.Errors.clear();
    if (c.Create)
      Project().CreateDirectory(c.Folder);
    else
      Project().Open(c.Folder);
    EXPECT_TRUE(Project().GetDirectory().isEmpty()) << c.What;
    EXPECT_EQ(Project().GetModel()->GetBlockPool()->Count(), 0) << c.What;
    ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u) << c.What;
    EXPECT_THAT(Services.ErrorDisplay.Errors[0], HasSubstr(c.Text)) << c.What;
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/New"))) << c.What;
    if (!c.Create) {
      EXPECT_EQ(Token(), "") << c.What;
    }
  }
}

TEST_F(ProjectFolder, AProjectFileThatDoesNotReadShowsTheLuaErrorOnceAndOpensNothing) {
  const QString folder = MakeSavedProject();
  Project().Close();
  WriteBytes(folder + QStringLiteral("/Project.vela"), "simulationsettings = {\r\n  stepRateS = \r\n");
  Services.ErrorDisplay.Errors.clear();
  Project().Open(folder);
  EXPECT_TRUE(Project().GetDirectory().isEmpty());
  EXPECT_EQ(Project().GetModel()->GetBlockPool()->Count(), 0);
  EXPECT_EQ(Services.ErrorDisplay.LuaTextErrors.size(), 1u);
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
}

TEST_F(ProjectFolder, SavingTwiceKeepsThePreviousProjectFileAsTheFirstBackup) {
  const QString folder = MakeSavedProject();
  const QByteArray first = ReadBytes(folder + QStringLiteral("/Project.vela"));
  Project().GetSettings().EndTimeS = 42;
  Project().Save();
  const QByteArray second = ReadBytes(folder + QStringLiteral("/Project.vela"));
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001")), first);
}

int DiskFull(TSaveStep) { return ENOSPC; }

// Protects: a save that finds every file holding its text already, the project file too
// (whatever marks say), touches none of them: no file is replaced, none of their backups
// moves, and a disk that takes no writes fails nothing; the backups' lock file is neither
// taken nor written, and the project file's time is renewed in place (its inode and bytes
// stay). A real change is still written.
TEST_F(ProjectFolder, SavingWithNothingChangedTouchesNoFile) {
  const QString folder = MakeSavedProject();
  Project().GetSettings().EndTimeS = 42;
  Project().Save();  // every file now has a backup
  const std::string projectFile = (folder + QStringLiteral("/Project.vela")).toStdString();
  const auto snapshot = [&] {
    auto looks = FileLooks(folder);
    if (auto look = looks.find(projectFile); look != looks.end()) look->second.Modified = look->second.Changed = 0;
    return looks;
  };
  const auto before = snapshot();
  ASSERT_TRUE(before.count((folder + QStringLiteral("/.backup/Project.vela.~001")).toStdString()));
  ASSERT_TRUE(before.count((folder + QStringLiteral("/Project.vela")).toStdString()));
  struct TFaultScope {
    ~TFaultScope() { SetSaveFault(nullptr); }
  } const faultScope;
  for (const bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "disk full" : "disk fine");
    SetSaveFault(diskFull ? DiskFull : nullptr);
    EXPECT_TRUE(Project().Save());
    WaitForBackups();
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
  }
  // A changed setting on that disk fails and says so; on a good disk it is written with the
  // version before as the newest backup.
  Project().GetSettings().EndTimeS = 43;
  EXPECT_FALSE(Project().Save());
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_THAT(Services.ErrorDisplay.Errors[0], HasSubstr("The disk is full"));
  SetSaveFault(nullptr);
  const QByteArray previous = ReadBytes(folder + QStringLiteral("/Project.vela"));
  EXPECT_TRUE(Project().Save());
  WaitForBackups();
  EXPECT_NE(ReadBytes(folder + QStringLiteral("/Project.vela")), previous);
  EXPECT_EQ(ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001")), previous);
}

// Guards: the recent projects tell a project's age by the time of its project file, which
// a save that leaves the file as it is (its text unchanged) renews in place: no write, no
// backup, the same file. A project file this account may not touch keeps its time, and
// the save still succeeds.
TEST_F(ProjectFolder, EverySaveRenewsTheTimeOfTheProjectFileInPlace) {
  const QString folder = MakeSavedProject();
  Project().GetSettings().EndTimeS = 42;
  ASSERT_TRUE(Project().Save());  // the project file now has a backup
  WaitForBackups();
  const QString file = folder + QStringLiteral("/Project.vela");
  const QByteArray raw = QFile::encodeName(file);
  const QByteArray bytes = ReadBytes(file), backup = ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001"));
  // Only root can give the file to another account.
  for (const bool ownFile : ::geteuid() == 0 ? std::vector<bool>{true, false} : std::vector<bool>{true}) {
    SCOPED_TRACE(ownFile ? "own file" : "another account's read-only file");
    // Forty days old.
    struct timespec old[2] = {{::time(nullptr) - 40 * 86400, 0}, {::time(nullptr) - 40 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, raw.constData(), old, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(raw.constData(), &before), 0);
    if (!ownFile) ASSERT_EQ(::chown(raw.constData(), 65534, 65534), 0);
    if (!ownFile) ASSERT_EQ(::chmod(raw.constData(), 0444), 0);
    bool saved = false;
    {
      TOwnFileRightsOnly rights;
      saved = Project().Save();
    }
    WaitForBackups();
    EXPECT_TRUE(saved);
    EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
    struct stat after {};
    ASSERT_EQ(::stat(raw.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (ownFile)
      EXPECT_GT(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 39 * 86400);
    else
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(ReadBytes(file), bytes);
    EXPECT_EQ(ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001")), backup);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.backup/Project.vela.~002")));
  }
  ::chown(raw.constData(), ::getuid(), ::getgid());
}

namespace {

// The settings a project file holds.
double EndTimeOfFile(const QString& path) {
  TProject::TSimulationSettings settings;
  TLoader loader(path.toStdString());
  settings.Read(loader);
  return settings.EndTimeS;
}

}  // namespace

// Guards: "Project.vela" that another vela saved after this one read or wrote it is never
// overwritten unasked. Where this vela changed no setting since (or changed one and back),
// its save keeps the other file and takes its settings without a word; where it did, the
// user is asked (Yes overwrites, the other version the newest backup; No keeps the file
// and reloads the settings), and where nobody answers, the file is kept, the settings are
// reloaded and the message of kept files says so. A file that holds exactly this vela's
// text is no change. Either way the next save knows the file and goes through unasked.
TEST_F(ProjectFolder, AProjectFileAnotherVelaSavedIsNeverOverwrittenUnasked) {
  constexpr double Theirs = 10;  // the other vela's end time
  constexpr double Unchanged = 1;
  struct TCase {
    const char* Name;
    bool Opened;        // this vela opened the project (else it created and saved it)
    double OwnEndTimeS; // this vela's end time at its save
    bool ChangedBack;   // it set another end time first, then this one
    int Answer;         // to any question: 6 Yes, 7 No, 0 where nobody answers
    bool Asked;
    bool Overwritten;
    bool Told;          // in the message of kept files
  };
  const TCase cases[] = {
      {"changed nothing", true, Unchanged, false, 6, false, false, false},
      {"changed nothing, created here", false, Unchanged, false, 6, false, false, false},
      {"changed a setting and back", true, Unchanged, true, 6, false, false, false},
      {"changed a setting, Yes", true, 7, false, 6, true, true, false},
      {"changed a setting, created here, Yes", false, 7, false, 6, true, true, false},
      {"changed a setting, No", true, 7, false, 7, true, false, false},
      {"changed a setting, nobody answers", true, 7, false, 0, true, false, true},
      {"changed a setting, created here, nobody answers", false, 7, false, 0, true, false, true},
      {"changed the setting as the other vela did", true, Theirs, false, 6, false, false, false},
  };
  int counter = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString folder = Path(QStringLiteral("p%1").arg(++counter));
    const QString file = folder + QStringLiteral("/Project.vela");
    Project().CreateDirectory(folder);
    Project().GetModel()->AddBlock(Project().GetModel()->GetBlockPool(), "LuaEditor", false, "k1");
    Project().GetSettings().StepRateS = 0.05;
    ASSERT_TRUE(Project().Save());
    if (c.Opened) {
      Project().Close();
      Project().Open(folder);
      ASSERT_EQ(Project().GetDirectory(), folder);
    }
    ASSERT_DOUBLE_EQ(Project().GetSettings().EndTimeS, Unchanged);
    {
      // The other vela opens the project, sets its end time and saves.
      TProject other;
      other.Open(folder);
      ASSERT_EQ(other.GetDirectory(), folder);
      other.GetSettings().EndTimeS = Theirs;
      ASSERT_TRUE(other.Save());
    }
    const QByteArray theirs = ReadBytes(file);
    ASSERT_DOUBLE_EQ(EndTimeOfFile(file), Theirs);
    const QByteArray before = ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001"));

    if (c.ChangedBack) Project().GetSettings().EndTimeS = 5;
    Project().GetSettings().EndTimeS = c.OwnEndTimeS;
    Services.MessageBox.Answer = c.Answer;
    Services.MessageBox.Texts.clear();
    Services.Console.Lines.clear();
    EXPECT_TRUE(Project().Save());
    WaitForBackups();

    const QString question = QStringLiteral(
                                 "Project file '%1' was changed outside vela. Overwrite it with the project's settings "
                                 "in vela?\nNo keeps the file and reloads the settings from it.")
                                 .arg(file);
    const auto shown = [&](const QString& text) {
      return int(std::count_if(Services.MessageBox.Texts.begin(), Services.MessageBox.Texts.end(),
                               [&](const QString& t) { return t.contains(text); }));
    };
    EXPECT_EQ(shown(question), c.Asked ? 1 : 0);
    EXPECT_EQ(shown(QStringLiteral("The changes of the project's settings were not saved: the project file "
                                   "'Project.vela' was changed outside this vela")),
              c.Told ? 1 : 0);
    EXPECT_EQ(Services.MessageBox.Texts.size(), std::size_t(c.Asked + c.Told));
    EXPECT_EQ(Services.Console.Lines.size(), std::size_t(c.Asked && !c.Overwritten)) << "the kept file's line";
    EXPECT_DOUBLE_EQ(Project().GetSettings().StepRateS, 0.05);
    if (c.Overwritten) {
      EXPECT_DOUBLE_EQ(EndTimeOfFile(file), c.OwnEndTimeS);
      EXPECT_DOUBLE_EQ(Project().GetSettings().EndTimeS, c.OwnEndTimeS);
      EXPECT_EQ(ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001")), theirs)
          << "the other vela's version is the newest backup";
    } else {
      EXPECT_EQ(ReadBytes(file), theirs) << "the other vela's file is kept";
      EXPECT_DOUBLE_EQ(Project().GetSettings().EndTimeS, Theirs) << "and its settings hold here";
      EXPECT_EQ(ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001")), before) << "no backup pushed";
    }

    // From then on this vela knows the file: its next change is saved unasked.
    Services.MessageBox.Texts.clear();
    Project().GetSettings().EndTimeS = 8;
    EXPECT_TRUE(Project().Save());
    EXPECT_TRUE(Services.MessageBox.Texts.empty());
    EXPECT_DOUBLE_EQ(EndTimeOfFile(file), 8);
    Project().Close();
  }
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
}

// Guards: a save trusts a project file that looks as it did when this vela read it, and
// reads it otherwise: another vela's edit in place that keeps the size and puts the old
// modification time back is still found (the change time cannot be put back), and this
// vela's changed setting does not overwrite it unasked.
TEST_F(ProjectFolder, AProjectFileEditedInPlaceWithItsSizeAndTimeKeptIsStillFoundChanged) {
  const QString folder = MakeSavedProject();
  const QString file = folder + QStringLiteral("/Project.vela");
  // Written an hour ago: the look this vela takes on opening is one it trusts.
  const timespec hourAgo{time(nullptr) - 3600, 0};
  const timespec times[2] = {hourAgo, hourAgo};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
  Project().Close();
  Project().Open(folder);
  ASSERT_EQ(Project().GetDirectory(), folder);

  QByteArray theirs = ReadBytes(file);
  ASSERT_TRUE(theirs.contains("endTimeS = 1,"));
  theirs.replace("endTimeS = 1,", "endTimeS = 9,");
  {
    QFile edit(file);
    ASSERT_TRUE(edit.open(QIODevice::ReadWrite));  // in place: same inode, same size
    ASSERT_EQ(edit.write(theirs), theirs.size());
  }
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);

  Project().GetSettings().EndTimeS = 7;
  Services.MessageBox.Answer = 0;  // nobody answers
  EXPECT_TRUE(Project().Save());
  EXPECT_EQ(ReadBytes(file), theirs);
  EXPECT_DOUBLE_EQ(Project().GetSettings().EndTimeS, 9);
}

// Guards: a project file another vela left that does not read as one (here a step rate
// of 0) is neither overwritten unasked nor taken: this vela's settings stay as they were,
// the reason is shown, and the file stays until the user says Yes to overwriting it.
TEST_F(ProjectFolder, AProjectFileChangedOutsideThatDoesNotReadKeepsTheSettingsAndIsOverwrittenOnlyOnYes) {
  const QString folder = MakeSavedProject();
  const QString file = folder + QStringLiteral("/Project.vela");
  const QByteArray broken("simulationsettings = { stepRateS = 0 }\r\n");
  for (const int answer : {0, 7, 6}) {
    SCOPED_TRACE(answer);
    WriteBytes(file, broken);
    Services.MessageBox.Answer = answer;
    Services.MessageBox.Texts.clear();
    Services.Console.Lines.clear();
    Services.ErrorDisplay.Errors.clear();
    EXPECT_EQ(Project().Save(), answer == 6) << "the settings are written on Yes only";
    EXPECT_DOUBLE_EQ(Project().GetSettings().StepRateS, 0.05) << "this vela's settings stay";
    ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
    EXPECT_THAT(Services.ErrorDisplay.Errors[0], HasSubstr("Invalid step rate 0"));
    ASSERT_FALSE(Services.MessageBox.Texts.empty());
    EXPECT_TRUE(Services.MessageBox.Texts[0].contains("was changed outside vela. Overwrite it"));
    if (answer == 6) {
      EXPECT_NE(ReadBytes(file), broken);
      EXPECT_EQ(ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001")), broken);
    } else {
      EXPECT_EQ(ReadBytes(file), broken) << "kept";
      ASSERT_EQ(Services.Console.Lines.size(), 1u);
      EXPECT_TRUE(Services.Console.Lines[0].second.contains("does not read as a project file"));
    }
  }
  // Overwritten, the file is this vela's again.
  Services.MessageBox.Texts.clear();
  Project().GetSettings().EndTimeS = 3;
  EXPECT_TRUE(Project().Save());
  EXPECT_TRUE(Services.MessageBox.Texts.empty());
  EXPECT_DOUBLE_EQ(EndTimeOfFile(file), 3);
}

// Guards: a project file that another program replaced by something that holds no
// settings (an empty file, another table, another value under the table's name, a table
// without a setting or with its digest alone, text that does not run, a folder) is a file
// that does not read: this vela keeps its own settings (the start script among them),
// says why once naming the file, and asks at each save whether to overwrite it; where
// nobody answers, or on No, the file stays as the other program left it, a console line
// says so and the save says that it did not save the settings (false). The defaults of a
// new project are never taken for the file's settings nor written over it. A folder is
// never overwritten nor asked about: each save says that the settings were not saved.
// Edits of the blocks are saved either way. Two saves each, as a user saves twice.
TEST_F(ProjectFolder, AProjectFileReplacedByOneWithoutSettingsIsAFileThatDoesNotRead) {
  struct TForm {
    const char* Name;
    const char* Bytes;  // null: a folder
    const char* Said;   // the words of why, shown once a save
  };
  const TForm forms[] = {
      {"0 bytes", "", "holds no project settings"},
      {"no table", "x = 1\r\n", "holds no project settings"},
      {"another value under the table's name", "simulationsettings = 5\r\n", "holds no project settings"},
      {"a table without a setting", "simulationsettings = {}\r\n", "holds no project settings"},
      {"a table with its digest alone", "simulationsettings = {\r\n  md5 = 'FF6FCA9B64B8CC7AB067EA5A1A404771',\r\n}\r\n",
       "holds no project settings"},
      {"unparsable", "simulationsettings = {\r\n  stepRateS = \r\n", nullptr},  // the reader's Lua window
      {"a folder", nullptr, "is no file (a folder)"},
  };
  enum TChange { Nothing, Blocks, Setting };
  const char* changeNames[] = {"changed nothing", "changed blocks", "changed a setting"};
  const char* const start = "print('the start script')";
  int counter = 0;
  for (const TForm& form : forms)
    for (const TChange change : {Nothing, Blocks, Setting})
      for (const int answer : {0, 7, 6}) {
        SCOPED_TRACE(std::string(form.Name) + ", " + changeNames[change] + ", answer " + std::to_string(answer));
        const QString folder = Path(QStringLiteral("q%1").arg(++counter));
        const QString file = folder + QStringLiteral("/Project.vela");
        Project().CreateDirectory(folder);
        Project().GetModel()->AddBlock(Project().GetModel()->GetBlockPool(), "LuaEditor", false, "k1");
        Project().GetSettings().StepRateS = 0.05;
        Project().GetSettings().StartScriptSource = start;
        ASSERT_TRUE(Project().Save());
        Project().Close();
        Project().Open(folder);
        ASSERT_EQ(Project().GetDirectory(), folder);
        ASSERT_EQ(Project().GetSettings().StartScriptSource, start);

        // Another program replaces the project file.
        ASSERT_TRUE(QFile::remove(file));
        if (form.Bytes)
          WriteBytes(file, QByteArray(form.Bytes));
        else
          ASSERT_TRUE(QDir().mkdir(file));
        const QByteArray theirs = form.Bytes ? ReadBytes(file) : QByteArray();

        auto* block = dynamic_cast<TTestBlock*>(Project().GetModel()->GetBlockPool()->FindByName("k1"));
        ASSERT_NE(block, nullptr);
        if (change == Blocks) {
          block->Source = "edited here";
          block->Touch();
        }
        const double endTime = change == Setting ? 7 : 1;
        Project().GetSettings().EndTimeS = endTime;

        Services.MessageBox.Answer = answer;
        const bool overwrites = answer == 6 && form.Bytes;
        for (int save = 1; save <= 2; ++save) {
          SCOPED_TRACE(save == 1 ? "first save" : "second save");
          Services.MessageBox.Texts.clear();
          Services.Console.Lines.clear();
          Services.ErrorDisplay.Errors.clear();
          Services.ErrorDisplay.LuaTextErrors.clear();
          EXPECT_EQ(Project().Save(), overwrites) << "the settings are written only where the file is overwritten";
          WaitForBackups();
          // Overwritten at the first save, the file is this vela's: the second one goes
          // through unasked.
          const bool again = save == 2 && overwrites;
          const auto shown = [&](const QString& text) {
            return int(std::count_if(Services.MessageBox.Texts.begin(), Services.MessageBox.Texts.end(),
                                     [&](const QString& t) { return t.contains(text); }));
          };
          const QString question =
              QStringLiteral("Project file '%1' was changed outside vela. Overwrite it with the project's settings in "
                             "vela?\nIt does not read as a project file: No keeps it")
                  .arg(file);
          EXPECT_EQ(shown(question), again || !form.Bytes ? 0 : 1);
          if (form.Said) {
            EXPECT_EQ(shown(QStringLiteral("Project file '%1' ").arg(file) + form.Said), again ? 0 : 1);
            EXPECT_TRUE(Services.ErrorDisplay.LuaTextErrors.empty());
          } else {
            EXPECT_EQ(Services.ErrorDisplay.LuaTextErrors.size(), again ? 0u : 1u);
          }
          EXPECT_EQ(Services.MessageBox.Texts.size(), again ? 0u : form.Bytes ? 1u + (form.Said != nullptr) : 1u);
          EXPECT_TRUE(Services.ErrorDisplay.Errors.empty()) << Services.ErrorDisplay.Errors.front();
          EXPECT_EQ(Services.Console.Lines.size(), again || overwrites ? 0u : 1u) << "the kept file's line";

          // This vela's settings stay, whatever the file holds.
          EXPECT_EQ(Project().GetSettings().StartScriptSource, start);
          EXPECT_DOUBLE_EQ(Project().GetSettings().StepRateS, 0.05);
          EXPECT_DOUBLE_EQ(Project().GetSettings().EndTimeS, endTime);
          if (overwrites) {
            TProject::TSimulationSettings written;
            TLoader loader(file.toStdString());
            written.Read(loader);
            EXPECT_EQ(written.StartScriptSource, start);
            EXPECT_DOUBLE_EQ(written.EndTimeS, endTime);
            EXPECT_EQ(ReadBytes(folder + QStringLiteral("/.backup/Project.vela.~001")), theirs)
                << "the other program's file is the newest backup";
          } else if (form.Bytes) {
            EXPECT_EQ(ReadBytes(file), theirs) << "kept as the other program left it";
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.backup/Project.vela.~001")));
          } else {
            EXPECT_TRUE(QFileInfo(file).isDir()) << "the folder stays";
          }
          // The blocks' edits are saved either way.
          const QByteArray blockFile = ReadBytes(folder + QStringLiteral("/LuaEditor--k1"));
          EXPECT_EQ(blockFile.contains("edited here"), change == Blocks) << blockFile.constData();
        }
        Project().Close();
      }
}

TEST_F(ProjectFolder, TheProjectOwnsARunnableModelWhosePoolKnowsTheProject) {
  ASSERT_NE(Project().GetRunnableModel(), nullptr);
  EXPECT_EQ(static_cast<TModel*>(Project().GetRunnableModel()), Project().GetModel());
  EXPECT_EQ(Project().GetModel()->GetProject(), &Project());
  EXPECT_EQ(Project().GetModel()->GetBlockPool()->GetProject(), &Project());
  // Runs read the project's own timing and flags, not those of a new project.
  EXPECT_EQ(&Project().GetModel()->GetSimulationSettings(), &Project().GetSettings());
}

TEST_F(ProjectFolder, ShowBlockFindsATopLevelBlockByClassAndName) {
  MakeSavedProject();
  TBlock* block = Project().GetModel()->GetBlockPool()->Get(0);
  EXPECT_EQ(Project().ShowBlock("LuaEditor--k1"), block);
  EXPECT_EQ(Project().ShowBlock("TableShow--k1"), nullptr);
  EXPECT_EQ(Project().ShowBlock("k1"), nullptr);
  EXPECT_EQ(Project().ShowBlock("LuaEditor--k2"), nullptr);
}

TEST(Main, OwnsTheProgramTokenStoreForItsLifetime) {
  {
    TMain main;
    EXPECT_EQ(ProgramTokens(), &main.GetTokens());
    EXPECT_FALSE(main.IsProjectModified());
    main.SetProjectModified(true);
    EXPECT_TRUE(main.IsProjectModified());
  }
  EXPECT_EQ(ProgramTokens(), nullptr);
}

TEST(Main, TheUserLevelIsStoredAndPublishedAsToken) {
  QTemporaryDir temp;
  TIniFile settings(temp.path() + QStringLiteral("/vela.ini"));
  {
    TLicence licence(settings);
    EXPECT_EQ(licence.GetLevel(), 0);
    licence.SetLevel(3);
  }
  TIniFile again(temp.path() + QStringLiteral("/vela.ini"));
  TLicence licence(again);
  EXPECT_EQ(licence.GetLevel(), 3);
  TMain main;
  main.PublishLicence(licence);
  EXPECT_EQ(main.GetTokens().Get(".licence.level"), "3");
}

TEST(Main, FileIconsFollowTheProjectFileTheBlockFilesAndTheCachedSystemIcons) {
  TMain main;
  int asked = 0;
  const TMain::TIconLookup lookup = [&asked](const QString& extension) {
    ++asked;
    return extension.compare(QStringLiteral(".bad"), Qt::CaseInsensitive) == 0 ? -1 : 10 + asked;
  };
  struct TCase {
    const char* Path;
    int Index;
  } cases[] = {
      {"/x/Project.vela", TMain::ProjectFileImage},
      {"/x/Gain--k1", TMain::BlockFileImage},
      {"/x/Gain--k1.lua", 11},
      {"/x/a--b", -1},
      {"/x/other.LUA", 11},  // the cached index of ".lua"
      {"/x/project.VELA", 12},
      {"/x/noextension", -1},
  };
  for (const TCase& c : cases) EXPECT_EQ(main.GetFileIconIndex(lookup, QString::fromLatin1(c.Path)), c.Index) << c.Path;
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(main.GetExtensionIconIndex(lookup, QStringLiteral(".bad")), -1);
  EXPECT_EQ(main.GetExtensionIconIndex(lookup, QStringLiteral(".bad")), -1);
  EXPECT_EQ(asked, 4);  // a refused extension is asked again
}

// ---------------------------------------------------------------------------------------
// The project archive

std::vector<std::string> Entries(const QString& archive, zip_flags_t flags = 0) {
  std::vector<std::string> names;
  int error = 0;
  zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
  if (!zip) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.emplace_back(zip_get_name(zip, i, flags));
  zip_close(zip);
  std::sort(names.begin(), names.end());
  return names;
}

std::string EntryText(const QString& archive, const char* name) {
  int error = 0;
  zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
  if (!zip) return "<no archive>";
  zip_stat_t stat;
  std::string text;
  if (zip_stat(zip, name, 0, &stat) == 0) {
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    zip_file_t* file = zip_fopen(zip, name, 0);
    text.resize(stat.size);
    if (file) {
      zip_fread(file, text.data(), stat.size);
      zip_fclose(file);
    }
  }
  zip_close(zip);
  return text;
}

TEST(ZipProject, TheArchiveHoldsEveryFileExceptBackupsAndRunFoldersUnderSlashNames) {
  QTemporaryDir temp;
  const QString folder = temp.path() + QStringLiteral("/pump");
  for (const char* file : {"Project.vela", "Gain--k1", ".ProjectFolder.ico", "desktop.ini", ".deleted/x",
                           ".snapshoot/20260101000000 Gain--k1", "data/sub/\xC3\xA4.csv", ".run/startup.lua",
                           ".remote/a.lua", ".backup/Project.vela.~001", "data/.run/deep.lua"})
    WriteBytes(folder + u'/' + QString::fromUtf8(file), QByteArray("content of ") + file);
  QDir().mkpath(folder + QStringLiteral("/empty"));

  EXPECT_EQ(ZipProject(folder + u'/'), folder + QStringLiteral(".zip"));
  const std::vector<std::string> expected = {".ProjectFolder.ico",
                                             ".deleted/x",
                                             ".snapshoot/20260101000000 Gain--k1",
                                             "Gain--k1",
                                             "Project.vela",
                                             "data/sub/\xC3\xA4.csv",
                                             "desktop.ini"};
  // Strict decoding reads names without the UTF-8 flag as code page 437.
  EXPECT_EQ(Entries(folder + QStringLiteral(".zip"), ZIP_FL_ENC_STRICT), expected);
  EXPECT_EQ(EntryText(folder + QStringLiteral(".zip"), "data/sub/\xC3\xA4.csv"), "content of data/sub/\xC3\xA4.csv");

  // A second archive replaces the first and leaves no temporary behind.
  QFile::remove(folder + QStringLiteral("/Gain--k1"));
  ZipProject(folder);
  const std::vector<std::string> names = Entries(folder + QStringLiteral(".zip"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Gain--k1"), 0);
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pump.zip")});
}

TEST(ZipProject, AMissingFolderRaisesAndLeavesThePreviousArchive) {
  QTemporaryDir temp;
  const QString folder = temp.path() + QStringLiteral("/gone");
  WriteBytes(folder + QStringLiteral(".zip"), "old");
  EXPECT_THROW(ZipProject(folder), TError);
  EXPECT_EQ(ReadBytes(folder + QStringLiteral(".zip")), QByteArray("old"));
}

}  // namespace
