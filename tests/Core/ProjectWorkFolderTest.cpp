// Where a project's run and upload work: in the project where this account may write
// there, in the user's cache (private to the user) where it may only read. The tests run
// as root: the thread meets the file modes as any account does (TOwnFileRightsOnly).
#include "Core/Error.h"
#include "Core/ProjectWorkFolder.h"
#include "common/FileRights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString Cache() { return QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")); }

unsigned Mode(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class ProjectWorkFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(QDir::isAbsolutePath(Cache())) << "each test process has a cache folder of its own";
    Project = Temp.filePath("project");
    ASSERT_TRUE(QDir().mkpath(Project));
  }
  void TearDown() override {
    QFile::setPermissions(Project, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(Cache() + "/vela").removeRecursively();
  }

  QTemporaryDir Temp;
  QString Project;
};

TEST_F(ProjectWorkFolderTest, AProjectThisAccountMayWriteWorksInItsOwnFolders) {
  const TOwnFileRightsOnly rights;
  for (const TWorkFolder which : {TWorkFolder::Run, TWorkFolder::Remote}) {
    const QString own = Project + "/" + WorkFolderName(which);
    EXPECT_FALSE(IsPrivateWorkFolder(Project, which));
    EXPECT_EQ(ProjectWorkFolder(Project, which), own);
    EXPECT_EQ(PrepareProjectWorkFolder(Project, which), own);
  }
  EXPECT_EQ(WorkFolderName(TWorkFolder::Run), ".run");
  EXPECT_EQ(WorkFolderName(TWorkFolder::Remote), ".remote");
  EXPECT_FALSE(QFileInfo::exists(Cache() + "/vela")) << "nothing made in the cache";
  EXPECT_TRUE(QDir(Project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << "naming and preparing write nothing into the project";
  EXPECT_TRUE(ProjectWorkFolder(QString(), TWorkFolder::Run).isEmpty());
  // A folder that is not there keeps its own names (nothing runs from it).
  EXPECT_EQ(ProjectWorkFolder(Project + "/missing", TWorkFolder::Remote), Project + "/missing/.remote");
}

// The cases where the folder lies in the cache: a read-only project (the installed
// samples, another account's project), and a writable project whose work folder
// another account made.
TEST_F(ProjectWorkFolderTest, AProjectThisAccountMayOnlyReadWorksInTheUsersCacheAlone) {
  struct TCase {
    const char* Name;
    bool ReadOnlyProject;
    bool ReadOnlyRunFolder;  // ".run" exists and this account may not write it
    bool RunPrivate, RemotePrivate;
  };
  const TCase cases[] = {
      {"a read-only project", true, false, true, true},
      {"a read-only project with an old .run", true, true, true, true},
      {"a writable project whose .run another account made", false, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QDir(Project).removeRecursively();
    QDir(Cache() + "/vela").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Project));
    if (c.ReadOnlyRunFolder) {
      ASSERT_TRUE(QDir().mkpath(Project + "/.run"));
      ASSERT_EQ(::chmod(QFile::encodeName(Project + "/.run").constData(), 0555), 0);
    }
    if (c.ReadOnlyProject) ASSERT_EQ(::chmod(QFile::encodeName(Project).constData(), 0555), 0);
    {
      const TOwnFileRightsOnly rights;
      EXPECT_FALSE(MayWriteFolder(Project) && c.ReadOnlyProject) << "the thread meets the modes";
      const QString base = PrivateWorkBase(Project);
      ASSERT_TRUE(base.startsWith(Cache() + "/vela/runs/")) << base.toStdString();
      EXPECT_EQ(QFileInfo(base).fileName().size(), 32);
      for (const auto& [which, isPrivate] :
           {std::pair{TWorkFolder::Run, c.RunPrivate}, std::pair{TWorkFolder::Remote, c.RemotePrivate}}) {
        const QString expected =
            isPrivate ? base + "/" + WorkFolderName(which) : Project + "/" + WorkFolderName(which);
        EXPECT_EQ(IsPrivateWorkFolder(Project, which), isPrivate);
        EXPECT_EQ(ProjectWorkFolder(Project, which), expected);
        EXPECT_EQ(PrepareProjectWorkFolder(Project, which), expected);
      }
      // The folders above the work folders are the user's alone; the work folder is
      // made by its writer.
      for (const QString& folder : {Cache() + "/vela", Cache() + "/vela/runs", base})
        EXPECT_EQ(Mode(folder), 0700u) << folder.toStdString();
      EXPECT_TRUE(QDir().mkdir(base + "/.run")) << "the run may build its folder there";
    }
    ASSERT_EQ(::chmod(QFile::encodeName(Project).constData(), 0755), 0);
    if (c.ReadOnlyRunFolder) ASSERT_EQ(::chmod(QFile::encodeName(Project + "/.run").constData(), 0755), 0);
  }
}

TEST_F(ProjectWorkFolderTest, EachProjectHasItsOwnCacheFoldersAndFindsThemAgain) {
  const QString other = Temp.filePath("other");
  ASSERT_TRUE(QDir().mkpath(other));
  EXPECT_EQ(PrivateWorkBase(Project), PrivateWorkBase(Project + "/"));
  EXPECT_EQ(PrivateWorkBase(Project), PrivateWorkBase(Project + "/../project"));
  EXPECT_NE(PrivateWorkBase(Project), PrivateWorkBase(other));
}

// The cache folders must be the user's own real folders: a link put in their place, or
// a folder the user opened to others, is refused or closed again.
TEST_F(ProjectWorkFolderTest, ALinkInPlaceOfACacheFolderIsRefusedAndAnOpenOneIsClosed) {
  ASSERT_EQ(::chmod(QFile::encodeName(Project).constData(), 0555), 0);
  const QString base = PrivateWorkBase(Project);
  const QString elsewhere = Temp.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(base).path()));
  ASSERT_TRUE(QFile::link(elsewhere, base));
  {
    const TOwnFileRightsOnly rights;
    try {
      PrepareProjectWorkFolder(Project, TWorkFolder::Run);
      ADD_FAILURE() << "a link was taken for the cache folder";
    } catch (const TError& e) {
      EXPECT_NE(e.Message().find("not a folder of this account's own"), std::string::npos) << e.Message();
    }
  }
  ASSERT_TRUE(QFile::remove(base));
  ASSERT_TRUE(QDir().mkdir(base));
  ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0777), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(Cache() + "/vela").constData(), 0755), 0);
  {
    const TOwnFileRightsOnly rights;
    EXPECT_EQ(PrepareProjectWorkFolder(Project, TWorkFolder::Remote), base + "/.remote");
  }
  EXPECT_EQ(Mode(base), 0700u);
  EXPECT_EQ(Mode(Cache() + "/vela"), 0700u);
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

}  // namespace
