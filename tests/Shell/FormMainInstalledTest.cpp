// The main window as a user of an installed vela meets it: a program folder the user may
// not write (the settings in the user's data folder), and projects the user may only
// read (the installed samples, another account's project). The tests run as root: the
// GUI thread meets the file modes as any account does (TOwnFileRightsOnly), and the
// threads it starts (the run's) inherit that.
#include "Base/DirectoryHistory.h"
#include "Base/ModalAnswerer.h"
#include "Core/IniFile.h"
#include "Core/ProjectWorkFolder.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogNewProject.h"
#include "Frames/FrameConsole.h"
#include "MainWindowStart.h"
#include "SampleWindow.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"
#include "Targets/InjectorProcess.h"
#include "TestProgram.h"
#include "WindowStack.h"
#include "common/ControlImage.h"
#include "common/FileRights.h"
#include "common/FolderListing.h"
#include "common/Mounts.h"
#include "common/ScopedEnvironment.h"
#include "common/TestSupport.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

class FormMainInstalled : public TTestProgramSuite {
protected:
  // The program's environment as installed: the settings in the user's folder.
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    Temp = new QTemporaryDir;
    Usul = MakeTestProgram(*Temp, false).release();
    SetUsul(Usul);
  }

  void SetUp() override {
    ASSERT_FALSE(Usul->IsPortable());
    Usul->SettingsFile().WriteInteger("Licence", "Level", 2);
    Answerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
      Dialogs << DialogTexts(dialog);
      if (OnDialog) OnDialog(dialog);
      dialog.reject();
      return true;
    });
    ProgramFolder = Usul->ProgramFolder();
  }
  void TearDown() override {
    if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
    Window.reset();
    SetFolderWritable(ProgramFolder, true);
    for (const QString& project : Projects) SetFolderWritable(project, true);
  }

  // A copy of the sample, made read-only when asked; its listing as it is then.
  QString Sample(const QString& name, bool readOnly, const char* sample = "FirstRun") {
    const QString project = Folder.filePath(name);
    EXPECT_TRUE(CopyDirectory(TestDataPath("../../samples/") + QString::fromLatin1(sample), project));
    Projects << project;
    if (readOnly) SetFolderWritable(project, false);
    return project;
  }

  QString Console() const { return ConsoleText(*Window); }
  bool TickUntil(const std::function<bool()>& done) { return TickWindowUntil(*Window, done); }
  int CountDialogs(const QString& text) const {
    int count = 0;
    for (const QString& shown : Dialogs)
      if (shown.contains(text)) ++count;
    return count;
  }

  QTemporaryDir Folder;
  QString ProgramFolder;
  QStringList Projects;
  QStringList Dialogs;
  std::function<void(QDialog&)> OnDialog;
  std::unique_ptr<TScopedModalAnswerer> Answerer;
  std::unique_ptr<TFormMain> Window;
};

// Guards: a program folder the user may not write is the installed case. The window
// says no word of system issues, opens the project opened last (or the one of
// -Project) and offers Start and Settings, as from the build tree.
TEST_F(FormMainInstalled, FromAProgramFolderTheUserMayNotWriteTheRecentProjectOpensWithoutAnIssue) {
  const QString project = Sample("Mine", false);
  GetDirectoryHistory().Add(project);
  SetFolderWritable(ProgramFolder, false);
  const TOwnFileRightsOnly rights;
  ASSERT_FALSE(MayWriteFolder(ProgramFolder)) << "the program folder is not read-only to the test";
  for (const QStringList& arguments : {QStringList{}, QStringList{"-Project", project}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    Dialogs.clear();
    Window = StartMainWindow(arguments);
    Window->TimerTimer();
    Window->TimerTimer();
    EXPECT_TRUE(Window->EnvironmentOk()) << Console().toStdString();
    EXPECT_FALSE(Console().contains("No write access")) << Console().toStdString();
    EXPECT_EQ(CountDialogs("system issues"), 0) << Dialogs.join('\n').toStdString();
    EXPECT_EQ(CountDialogs("Error"), 0) << Dialogs.join('\n').toStdString();
    EXPECT_EQ(Window->MainModel().ProjectDirectory(), project);
    EXPECT_TRUE(Console().contains("Open project '" + project + "'")) << Console().toStdString();
    for (const char* button : {"ButtonSimulationStart", "ButtonSimulationSettings"})
      EXPECT_TRUE(Window->RunButton(button)->isEnabled()) << button;
    Window.reset();
  }
  EXPECT_EQ(QDir(ProgramFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"Library", "Resources"}))
      << "nothing probed or written beside the program";
}

// Guards: -Project of a project the user may only read opens it, the folder box names
// it, and it becomes the newest recent project (no other, earlier project takes its
// place), and the open writes nothing into it.
TEST_F(FormMainInstalled, AReadOnlyProjectOfTheCommandLineIsTheFolderAndTheNewestRecentProject) {
  const QString earlier = Sample("Earlier", false);
  GetDirectoryHistory().Add(earlier);
  const QString project = Sample("ReadOnly", true);
  const QStringList before = FolderListing(project);
  SetFolderWritable(ProgramFolder, false);
  const TOwnFileRightsOnly rights;
  Window = StartMainWindow({"-Project", project});
  Window->TimerTimer();
  EXPECT_EQ(Window->MainModel().ProjectDirectory(), project);
  EXPECT_EQ(Window->ComboBoxDirectory()->currentText(), project);
  EXPECT_EQ(GetDirectoryHistory().Latest(), project);
  EXPECT_EQ(GetDirectoryHistory().Entries().value(1), earlier);
  EXPECT_EQ(QDir::currentPath(), project);
  EXPECT_EQ(FolderListing(project), before);
}

// Guards: Save as from a sample in a folder the user may not write (the installed
// samples) proposes the user's projects folder, as New does; from a project in a folder
// the user may write, the folder beside it as before. Cancelled: nothing is copied.
TEST_F(FormMainInstalled, SaveAsFromAReadOnlySamplesFolderProposesTheUsersProjectsFolder) {
  const QString samples = Folder.filePath("Samples");
  ASSERT_TRUE(QDir().mkpath(samples));
  ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), samples + "/FirstRun"));
  Projects << samples;
  SetFolderWritable(samples, false);
  const QString mine = Sample("Mine", false);
  const TOwnFileRightsOnly rights;
  struct TCase {
    QString Project, Directory, Name;
  };
  for (const TCase& c : {TCase{samples + "/FirstRun", Usul->DocumentsFolder(), "FirstRun"},
                         TCase{mine, Folder.path(), "Mine 1"}}) {
    SCOPED_TRACE(c.Project.toStdString());
    QStringList proposed;
    OnDialog = [&](QDialog& dialog) {
      if (auto* ask = qobject_cast<TDialogNewProject*>(&dialog))
        proposed << ask->EditDirectory()->text() << ask->EditName()->text();
    };
    Window = StartMainWindow({"-Project", c.Project});
    ASSERT_EQ(Window->MainModel().ProjectDirectory(), c.Project);
    Window->SaveProjectAs();
    EXPECT_EQ(proposed, (QStringList{QDir::cleanPath(c.Directory), c.Name}))
        << Dialogs.join('\n').toStdString();
    Window.reset();
  }
}

// Guards: F9 on a project the user may only read runs it to its end, in the user's
// cache, and writes nothing into the project.
TEST_F(FormMainInstalled, AReadOnlyProjectRunsToItsEndAndNothingIsWrittenIntoIt) {
  const QString project = Sample("ReadOnly", true);
  const QStringList before = FolderListing(project);
  const TOwnFileRightsOnly rights;
  Window = StartMainWindow({"-Project", project});
  Window->TimerTimer();
  QPushButton* start = Window->RunButton("ButtonSimulationStart");
  ASSERT_TRUE(start->isEnabled());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    start->click();
    ASSERT_TRUE(TickUntil([&] {
      return Console().count("Model has stopped") == run && Console().count("y at the end = ") == run;
    })) << Console().toStdString();
    if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
    ASSERT_TRUE(TickUntil([&] { return start->isEnabled(); }));
  }
  EXPECT_FALSE(Console().contains("Can't")) << Console().toStdString();
  EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('\n').toStdString();
  EXPECT_EQ(FolderListing(project), before);
  const QString run = PrivateWorkBase(project) + "/.run";
  EXPECT_TRUE(QFileInfo(run + "/startup.lua").isFile()) << run.toStdString();
  EXPECT_EQ(Window->MainModel().ProjectDirectory(), project);
}

// A start of a project the user may only read whose run cannot lie in the user's cache
// says what is wrong there and what to do, in its error window and the console, and
// writes nothing into the project: a full cache (a tmpfs filled up: "No space left on
// device" where the run program is written) is named as full; a link in place of one of
// the cache's folders is named as a link; an account whose home is not there and that
// sets no XDG_CACHE_HOME gets the words that point to Save as.
TEST_F(FormMainInstalled, AStartThatFailsInTheCacheSaysWhatIsWrongAndWhatToDo) {
  const QString project = Sample("ReadOnly", true);
  const QStringList before = FolderListing(project);
  const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
  const QString elsewhere = Folder.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  TMounts mounts;
  struct TCase {
    const char* What;
    QString Cache;  // XDG_CACHE_HOME; empty: unset, and HOME names a folder that is gone
    QStringList Words;
  };
  std::vector<TCase> cases;
  const QString linked = Folder.filePath("linked");
  ASSERT_TRUE(QDir().mkpath(linked));
  ASSERT_TRUE(QFile::link(elsewhere, linked + "/vela"));
  cases.push_back({"a link in the cache", linked,
                   {QStringLiteral("Refused to run the project '%1' in '%2/vela' of this account's cache: it is a "
                                   "symbolic link (to '%3'), not a folder of this account's own. Remove the link: the "
                                   "next start makes the folder anew.")
                        .arg(project, linked, elsewhere)}});
  cases.push_back({"no home", QString(),
                   {QStringLiteral("The project '%1' is read-only to this account, and there is no cache folder to run "
                                   "it in: XDG_CACHE_HOME is not set, and HOME names the home folder '%2', which does not "
                                   "exist. Use Project > Save as to run a copy.")
                        .arg(project, Folder.filePath("gone"))}});
  // A full disk, made for real where root may mount a tmpfs.
  const QString small = Folder.filePath("full");
  ASSERT_TRUE(QDir().mkpath(small));
  const bool mounted = ::geteuid() == 0 && mounts.Tmpfs(small, "size=64k");
  const int mountError = mounted ? 0 : errno;
  if (mounted) {
    QFile filler(small + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    cases.push_back({"a full cache", small,
                     {QStringLiteral("%1/vela/runs/").arg(small), full,
                      QStringLiteral("The project '%1' is read-only to this account, so that its run folder lies in "
                                     "this account's cache '%2'. The cache '%2' is full (%3): make room there, or set "
                                     "XDG_CACHE_HOME to a folder with room, or use Project > Save as to run a copy.")
                          .arg(project, small, full)}});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TScopedEnvironment environment;
    if (c.Cache.isEmpty()) {
      environment.Unset("XDG_CACHE_HOME");
      environment.Set("HOME", QFile::encodeName(Folder.filePath("gone")));
    } else {
      environment.Set("XDG_CACHE_HOME", QFile::encodeName(c.Cache));
    }
    Dialogs.clear();
    {
      const TOwnFileRightsOnly rights;
      Window = StartMainWindow({"-Project", project});
      Window->TimerTimer();
      QPushButton* start = Window->RunButton("ButtonSimulationStart");
      ASSERT_TRUE(start->isEnabled());
      start->click();
      ASSERT_TRUE(TickUntil([&] { return !Dialogs.isEmpty(); })) << Console().toStdString();
      if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
    }
    for (const QString& words : c.Words) {
      EXPECT_EQ(CountDialogs(words), 1) << words.toStdString() << "\n" << Dialogs.join('\n').toStdString();
      EXPECT_TRUE(Console().contains(words)) << words.toStdString() << "\n" << Console().toStdString();
    }
    EXPECT_FALSE(Console().contains("Model has stopped")) << Console().toStdString();
    EXPECT_EQ(FolderListing(project), before);
    Window.reset();
  }
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(Folder.filePath("gone")));
  if (::geteuid() == 0 && !mounted && mountError != EPERM) ADD_FAILURE() << "no tmpfs: " << std::strerror(mountError);
  if (!mounted) GTEST_SKIP() << "not on this machine: the full cache needs a tmpfs, which only root may mount";
}

// The samples' texts say how to start a sample of an installed vela (cmake --install
// places the samples in <prefix>/lib/vela/Samples) and where the run, the upload and its
// key lie for a project the user may only read: in the user's cache, below
// "vela/runs/<hash>", in the folders the program takes from ProjectWorkFolder.
TEST(SampleTexts, SayHowToStartAnInstalledSampleAndWhereItsUploadAndKeyLie) {
  const auto read = [](const char* path) {
    QFile file(TestDataPath(QString::fromLatin1(path)));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  const QString remote = WorkFolderName(TWorkFolder::Remote), run = WorkFolderName(TWorkFolder::Run);
  for (const char* path : {"../../samples/README.txt", "../../resources/Wiki/vela/Samples",
                           "../../resources/Wiki/vela/Deploying_to_a_target", "../../resources/Wiki/vela/Tracer"}) {
    SCOPED_TRACE(path);
    const QString text = read(path);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains("lib/vela/Samples")) << "where an installed vela keeps the samples";
    EXPECT_TRUE(text.contains("vela -Project /usr/local/lib/vela/Samples/") ||
                text.contains("<prefix>/lib/vela/Samples/FirstRun"))
        << "how to start one";
    EXPECT_TRUE(text.contains("vela/runs/<hash>")) << "where a read-only project's folders lie";
    EXPECT_TRUE(text.contains(remote));
    // The tracer's page reads the upload and has no key to tell of.
    if (!QString::fromLatin1(path).endsWith("Tracer"))
      EXPECT_TRUE(text.contains(QString::fromLatin1(LocalTargetKeyName))) << "where the key lies";
    if (QString::fromLatin1(path).contains("Samples")) EXPECT_TRUE(text.contains(run));
  }
}

// Guards: after a start that failed, the progress window ("Generator") with its Close
// button stands in front of the main window, also once the failure's error box is gone
// (the answer to the box raises the main window, as a window manager raises a dialog's
// owner with it). The control image is the screen afterwards.
TEST_F(FormMainInstalled, UnderXAfterAFailedStartTheGeneratorStandsAboveTheMainWindow) {
  if (!CanReadStacking()) GTEST_SKIP() << "runs in the entry FormGeneratorFailedStart_screenshot (under Xvfb)";
  const QString project = Sample("Failing", false);
  // A start script that fails: the start ends before the run.
  QFile file(project + "/Project.vela");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  ASSERT_TRUE(text.contains("  startScriptSource = '',"));
  text.replace("  startScriptSource = '',", "  startScriptSource = \"error('the start fails on purpose')\",");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  Window = StartMainWindow({"-Project", project});
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  bool raised = false;
  OnDialog = [&](QDialog&) {
    Window->raise();
    Window->activateWindow();
    if (TFormGenerator* progress = TFormGenerator::Current()) raised = bool(StandsAbove(*Window, *progress));
  };
  QPushButton* start = Window->RunButton("ButtonSimulationStart");
  ASSERT_TRUE(start->isEnabled());
  start->click();
  QPointer<TFormGenerator> progress = TFormGenerator::Current();
  ASSERT_FALSE(progress.isNull()) << "the failed start left no progress window";
  ASSERT_EQ(Dialogs.size(), 1) << Dialogs.join('\n').toStdString();
  EXPECT_TRUE(Console().contains("the start fails on purpose")) << Console().toStdString();
  ASSERT_TRUE(raised) << "the error box did not put the main window in front";
  EXPECT_TRUE(StandsAbove(*progress, *Window)) << "the progress window is back in front";
  EXPECT_TRUE(progress->Button()->isEnabled());
  EXPECT_EQ(progress->Button()->text(), "&Close");
  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
  progress->Button()->click();
  EXPECT_TRUE(TickUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return progress.isNull() && start->isEnabled();
  })) << "Close ends it and Start is back";
}

}  // namespace
