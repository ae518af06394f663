#include "Core/Usul.h"

#include "Core/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class UsulTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FRoot.isValid());
    FProgramFolder = FRoot.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(FProgramFolder));
    FUserData = FRoot.filePath("home/share/vela");
    FDocuments = FRoot.filePath("home/Documents/vela");
  }

  QTemporaryDir FRoot;
  QString FProgramFolder;
  QString FUserData;
  QString FDocuments;
};

TEST_F(UsulTest, AWritableProgramFolderIsPortableWithTheSettingsBesideTheProgram) {
  TUsul usul(FProgramFolder + "/vela", FUserData, FDocuments);
  EXPECT_TRUE(usul.IsPortable());
  EXPECT_EQ(usul.ProgramFolder(), FProgramFolder);
  EXPECT_EQ(usul.ProgramName(), "vela");
  EXPECT_EQ(usul.SettingsFile().FileName(), FProgramFolder + "/vela.ini");
  EXPECT_TRUE(Entries(FProgramFolder).isEmpty());  // the probe file is gone, no ini made yet
  EXPECT_TRUE(QFileInfo(FUserData).isDir());
  EXPECT_TRUE(QFileInfo(FDocuments).isDir());

  usul.SettingsFile().WriteInteger("Licence", "Level", 2);
  EXPECT_EQ(Entries(FProgramFolder), QStringList({"vela.ini"}));
  EXPECT_TRUE(Entries(FUserData).isEmpty());
}

TEST_F(UsulTest, ALeftoverProbeFromACrashedRunIsRemovedAndDoesNotHideWriteAccess) {
  QFile leftover(FProgramFolder + "/.vela.tmp");
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.close();
  TUsul usul(FProgramFolder + "/vela", FUserData, FDocuments);
  EXPECT_TRUE(usul.IsPortable());
  EXPECT_TRUE(Entries(FProgramFolder).isEmpty());
}

// What is wrong with the environment of a program in a folder where no file can be made:
// it must not be portable, and the settings file must lie in the per-user folder.
std::string NotPortableFaults(const QString& folder, const QString& userData, const QString& documents) {
  std::string faults;
  TUsul usul(folder + "/vela", userData, documents);
  if (usul.IsPortable()) faults += "portable; ";
  if (usul.SettingsFile().FileName() != userData + "/vela.ini")
    faults += "settings file " + usul.SettingsFile().FileName().toStdString() + "; ";
  if (!QFileInfo(userData).isDir()) faults += "no per-user folder; ";
  usul.SettingsFile().WriteString("Tool", "Diff", "meld %1 %2");
  if (!QFile::exists(userData + "/vela.ini")) faults += "settings not written; ";
  if (QFile::exists(folder + "/.vela.tmp")) faults += "probe left; ";
  return faults;
}

// Program folders in which no file can be made.
class UsulReadOnlyTest : public UsulTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UsulReadOnlyTest, TheSettingsFileLiesInThePerUserFolder) {
  QString folder = GetParam();
  if (folder == "missing") folder = FRoot.filePath("not/there");
  if (folder != "read-only") {
    EXPECT_EQ(NotPortableFaults(folder, FUserData, FDocuments), "");
    return;
  }
  folder = FProgramFolder;
  const QByteArray path = QFile::encodeName(folder);
  ASSERT_EQ(::chmod(path.constData(), 0555), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(NotPortableFaults(folder, FUserData, FDocuments), "");
    ::chmod(path.constData(), 0755);
    return;
  }
  // Permissions do not bind root: check as an ordinary user in a child process, with a
  // home folder that user may write in.
  const QString home = FRoot.filePath("home");
  ASSERT_TRUE(QDir().mkpath(home));
  ASSERT_EQ(::chmod(QFile::encodeName(FRoot.path()).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
    const std::string faults = NotPortableFaults(folder, FUserData, FDocuments);
    std::fprintf(stderr, "%s", faults.c_str());
    std::_Exit(faults.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ::chmod(path.constData(), 0755);
}

// "/proc" refuses new files even to root.
INSTANTIATE_TEST_SUITE_P(Folders, UsulReadOnlyTest, ::testing::Values("read-only", "missing", "/proc"),
                         [](const auto& info) { return std::string(info.index == 0 ? "ReadOnly" : info.index == 1 ? "Missing" : "Proc"); });

TEST_F(UsulTest, OnlyPointSegmentsAreRemovedFromTheProgramFolder) {
  struct TCase {
    const char* File;
    const char* Folder;
    const char* Name;
  };
  const TCase cases[] = {
      {"/a/./b/vela", "/a/b", "vela"},
      {"/a/.b/c/vela", "/a/.b/c", "vela"},  // a hidden folder keeps its point
      {"/a//b/./vela.bin", "/a/b", "vela"},
      {"/opt/vela.2/my.prog.exe", "/opt/vela.2", "my.prog"},
  };
  for (const auto& c : cases) {
    TUsul usul(FRoot.path() + c.File, FUserData, FDocuments);
    EXPECT_EQ(usul.ProgramFolder(), FRoot.path() + c.Folder) << c.File;
    EXPECT_EQ(usul.ProgramName(), c.Name) << c.File;
    EXPECT_EQ(usul.SettingsFile().FileName(), FUserData + "/" + c.Name + ".ini") << c.File;
  }
}

TEST_F(UsulTest, FoldersTheSystemCannotNameFallBackToTheProgramFolder) {
  TUsul usul(FProgramFolder + "/vela", QString(), QString());
  EXPECT_EQ(usul.UserDataFolder(), FProgramFolder);
  EXPECT_EQ(usul.DocumentsFolder(), FProgramFolder + "/Documents");
  EXPECT_TRUE(QFileInfo(FProgramFolder + "/Documents").isDir());
}

TEST_F(UsulTest, FoldersBesideTheProgram) {
  TUsul usul(FProgramFolder + "/vela", FUserData, FDocuments);
  EXPECT_EQ(usul.ResourcesPath(), FProgramFolder + "/Resources");
  EXPECT_EQ(usul.ResourcesModulesPath(), FProgramFolder + "/Resources/Modules");
  EXPECT_EQ(usul.LibraryPath(), FProgramFolder + "/Library");
  EXPECT_EQ(usul.SamplesPath(), FProgramFolder + "/Samples");
  TUsul atRoot("/vela", FUserData, FDocuments);
  EXPECT_EQ(atRoot.ResourcesPath(), "/Resources");
}

TEST_F(UsulTest, ComputerNameIsTheHostName) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  TUsul usul(FProgramFolder + "/vela", FUserData, FDocuments);
  EXPECT_EQ(usul.ComputerName(), name);
}

TEST_F(UsulTest, GetUsulGivesTheInstalledEnvironmentOrTheProgramsOwn) {
  TUsul usul(FProgramFolder + "/vela", FUserData, FDocuments);
  SetUsul(&usul);
  EXPECT_EQ(&GetUsul(), &usul);
  EXPECT_EQ(GetResourcesPath(), FProgramFolder + "/Resources");
  EXPECT_EQ(GetResourcesModulesPath(), FProgramFolder + "/Resources/Modules");
  EXPECT_EQ(GetLibraryPath(), FProgramFolder + "/Library");
  EXPECT_EQ(GetSamplesPath(), FProgramFolder + "/Samples");
  SetUsul(nullptr);

  // The running program's environment as the system gives it; test mode keeps its folders
  // out of the user's.
  const QString testData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const auto system = TUsul::FromSystem();
  EXPECT_EQ(system->ProgramFolder(), QCoreApplication::applicationDirPath());
  EXPECT_EQ(system->UserDataFolder(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  EXPECT_EQ(system->DocumentsFolder(), testData + "/Documents/vela");
  EXPECT_TRUE(QFileInfo(system->UserDataFolder()).isDir());
  EXPECT_TRUE(QFileInfo(system->DocumentsFolder()).isDir());
  // Guards: a test's settings and recent list never lie beside a program, even in a
  // writable (portable) program folder.
  EXPECT_FALSE(system->IsPortable());
  EXPECT_EQ(QFileInfo(system->SettingsFile().FileName()).absolutePath(), system->UserDataFolder());

  // The test process's own environment, set with SetProgramUsul: the same folders, but a
  // program folder of the process's own in place of the one every test process shares.
  const TUsul& own = GetUsul();
  EXPECT_EQ(&GetUsul(), &own);
  EXPECT_NE(own.ProgramFolder(), QCoreApplication::applicationDirPath());
  EXPECT_EQ(own.ProgramName(), system->ProgramName());
  EXPECT_TRUE(QFileInfo(own.ProgramFolder()).isDir());
  EXPECT_EQ(own.UserDataFolder(), system->UserDataFolder());
  EXPECT_EQ(own.DocumentsFolder(), system->DocumentsFolder());
  EXPECT_FALSE(own.IsPortable());
  EXPECT_EQ(own.SettingsFile().FileName(), system->SettingsFile().FileName());

  // Without it the system's environment comes back.
  const TUsul* saved = &own;
  SetProgramUsul(nullptr);
  EXPECT_EQ(GetUsul().ProgramFolder(), QCoreApplication::applicationDirPath());
  SetProgramUsul(const_cast<TUsul*>(saved));
  EXPECT_EQ(&GetUsul(), saved);
}

}  // namespace
