// A save whose project file waits for another vela's save of the same folder: the file
// is compared with what this vela knows again once the lock of the folder's ".backup" is
// held, so that a "Project.vela" the other vela put in place during the wait is kept (its
// settings taken) or asked about, never replaced unasked.
//
// The other vela is a child process: it holds the folder's lock with its version of
// "Project.vela" queued and puts it in place only when this process's save waits for that
// lock (the wait tells the save-wait service, which lets the child go on and waits for it
// to end).
#include "Blocks/BlockStoreGroup.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Model/Main.h"
#include "Model/Project.h"

#include "TestKinds.h"
#include "common/OtherVela.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

double EndTimeOfText(const std::string& bytes) {
  TProject::TSimulationSettings settings;
  TLoader loader(bytes, TLoader::TFromText{});
  settings.Read(loader);
  return settings.EndTimeS;
}

}  // namespace

// The other vela holds the folder's lock from before this save looks at "Project.vela"
// until it has put its version (end time 10 s) in place; this save waits for the lock.
// Where this vela changed no setting (its text differs from the file only in its line
// ends), the other file is kept and its settings taken without a word; where it changed
// one, the user is asked: No keeps the file and reloads the settings from it, Yes
// overwrites it with the other version the newest backup.
TEST(ProjectLock, AProjectFileAnotherVelaPutInPlaceWhileTheSaveWaitedIsKeptOrAskedAbout) {
  constexpr double Theirs = 10, Unchanged = 1, Own = 7;
  struct TCase {
    const char* Name;
    bool ChangedSetting;
    int Answer;  // to any question: 6 Yes, 7 No
    bool Asked;
    bool Overwritten;
  };
  const TCase cases[] = {
      {"changed no setting", false, 6, false, false},
      {"changed a setting, No", true, 7, true, false},
      {"changed a setting, Yes", true, 6, true, true},
  };
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  TScopedServices services;
  TScopedTestKinds kinds;
  TMain main;
  TProject& project = main.GetProject();
  int counter = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString folder = temp.path() + QStringLiteral("/p%1").arg(++counter);
    const QString file = folder + QStringLiteral("/Project.vela");
    project.CreateDirectory(folder);
    project.GetSettings().StepRateS = 0.05;
    ASSERT_TRUE(project.Save());
    project.Close();
    if (!c.ChangedSetting) {
      // The same settings with other line ends: this vela's save has a text to write
      // although it changed no setting, so it goes on to the lock.
      std::string lf = ReadFile(file);
      for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
      WriteFile(file, lf);
    }
    project.Open(folder);
    ASSERT_EQ(project.GetDirectory(), folder);
    ASSERT_DOUBLE_EQ(project.GetSettings().EndTimeS, Unchanged);

    // The other vela's version: the same project with its end time.
    std::string theirs;
    {
      TProject::TSimulationSettings settings;
      TLoader loader(file.toStdString());
      settings.Read(loader);
      settings.EndTimeS = Theirs;
      TSaver text(TLineEnds::CRLF);
      settings.Write(text);
      theirs = text.Text();
    }

    // The other vela: holds the lock with its version queued, puts it in place when
    // told, and ends.
    TPipe holding, goOn;
    // The child has no backup thread: this one's work (of the saves and the opening
    // above) is done before the fork, so that the child's own waits for it end.
    WaitForBackups();
    std::fflush(nullptr);
    const pid_t other = ::fork();
    if (other == 0) {
      int code = 1;
      try {
        TBlockStoreGroup group;
        group.HoldFolderOf(file);
        group.Add(file, theirs, TProject::BackupCount, true);
        holding.Send();
        goOn.Receive();
        group.Commit();
        WaitForBackups();
        code = 0;
      } catch (...) {
      }
      ::_exit(code);
    }
    ASSERT_GT(other, 0);
    ASSERT_TRUE(holding.Receive());
    const std::string before = ReadFile(file);
    ASSERT_DOUBLE_EQ(EndTimeOfText(before), Unchanged) << "nothing is in place before the other commits";

    int status = -1;
    TWaitOnce wait([&] {
      goOn.Send();
      ::waitpid(other, &status, 0);
    });
    if (c.ChangedSetting) project.GetSettings().EndTimeS = Own;
    services.MessageBox.Answer = c.Answer;
    services.MessageBox.Texts.clear();
    services.Console.Lines.clear();
    EXPECT_TRUE(project.Save());
    WaitForBackups();
    ASSERT_GT(wait.Calls, 0) << "the save did not wait for the other vela";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(services.MessageBox.Texts.size(), std::size_t(c.Asked)) << "asked where this vela changed a setting";
    for (const QString& text : services.MessageBox.Texts)
      EXPECT_TRUE(text.contains("was changed outside vela. Overwrite it")) << text.toStdString();
    EXPECT_EQ(services.Console.Lines.size(), std::size_t(c.Asked && !c.Overwritten)) << "the kept file's line";
    EXPECT_DOUBLE_EQ(project.GetSettings().StepRateS, 0.05);
    const std::string stored = ReadFile(file);
    if (c.Overwritten) {
      EXPECT_DOUBLE_EQ(EndTimeOfText(stored), Own);
      EXPECT_EQ(ReadFile(folder + QStringLiteral("/.backup/Project.vela.~001")), theirs)
          << "the other vela's version is the newest backup";
    } else {
      EXPECT_EQ(stored, theirs) << "the other vela's file is kept";
      EXPECT_DOUBLE_EQ(project.GetSettings().EndTimeS, Theirs) << "and its settings hold here";
    }
    project.Close();
  }
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
}
