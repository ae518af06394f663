// Where a project's run and upload work: in the project where this account may write
// there, in the user's cache (private to the user) where it may only read. The tests run
// as root: the thread meets the file modes as any account does (TOwnFileRightsOnly).
#include "Core/Error.h"
#include "Core/ProjectWorkFolder.h"
#include "common/FileRights.h"
#include "common/Mounts.h"
#include "common/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The cache folders must be the user's own real folders: a link or a file put in their
// place is refused with words that say what is there and what to do; a folder the user
// opened to others is closed again.
TEST_F(ProjectWorkFolderTest, ALinkInPlaceOfACacheFolderIsRefusedAndNamedAndAnOpenOneIsClosed) {
  ASSERT_EQ(::chmod(QFile::encodeName(Project).constData(), 0555), 0);
  const QString base = PrivateWorkBase(Project);
  const QString elsewhere = Temp.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const QString refused = QStringLiteral("Refused to run the project '%1' in '%2' of this account's cache: ");
  const QString link = QStringLiteral(
      "it is a symbolic link (to '%1'), not a folder of this account's own. Remove the link: the next start makes the "
      "folder anew.");
  struct TCase {
    QString Place;  // where the link or file lies
    bool File;      // a file instead of a link to a folder elsewhere
  } const cases[] = {{base, false}, {Cache() + "/vela/runs", false}, {Cache() + "/vela", false}, {Cache() + "/vela", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Place.toStdString() + (c.File ? " file" : " link"));
    // A link goes as a link, before the folder's removal could follow it.
    QFile::remove(Cache() + "/vela");
    QDir(Cache() + "/vela").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(c.Place).path()));
    if (c.File) {
      QFile file(c.Place);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else {
      ASSERT_TRUE(QFile::link(elsewhere, c.Place));
    }
    const TOwnFileRightsOnly rights;
    try {
      PrepareProjectWorkFolder(Project, TWorkFolder::Run);
      ADD_FAILURE() << "a link or file was taken for the cache folder";
    } catch (const TError& e) {
      EXPECT_EQ(QString::fromStdString(e.Message()),
                refused.arg(Project, c.Place) +
                    (c.File ? QStringLiteral("it is a file, not a folder of this account's own.") : link.arg(elsewhere)));
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
  }
  QFile::remove(Cache() + "/vela");
  ASSERT_TRUE(QDir().mkpath(base));
  ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0777), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(Cache() + "/vela").constData(), 0755), 0);
  {
    const TOwnFileRightsOnly rights;
    EXPECT_EQ(PrepareProjectWorkFolder(Project, TWorkFolder::Remote), base + "/.remote");
  }
  EXPECT_EQ(Mode(base), 0700u);
  EXPECT_EQ(Mode(Cache() + "/vela"), 0700u);
}

// The cache itself (XDG_CACHE_HOME) is followed where it is a link to a folder; a link
// that leads nowhere, a file in its place or a folder above it this account may not
// write cannot take the cache, and the start says which and what to do.
TEST_F(ProjectWorkFolderTest, ACacheThatCannotBeMadeIsNamedWithWhatStandsInItsWay) {
  ASSERT_EQ(::chmod(QFile::encodeName(Project).constData(), 0555), 0);
  const QString locked = Temp.filePath("locked");
  ASSERT_TRUE(QDir().mkpath(locked));
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
  const QString nowhere = Temp.filePath("nowhere");
  ASSERT_TRUE(QFile::link(nowhere, Temp.filePath("dangling")));
  QFile file(Temp.filePath("file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QDir().mkpath(Temp.filePath("real")));
  ASSERT_TRUE(QFile::link(Temp.filePath("real"), Temp.filePath("linked")));
  const QString cannot = QStringLiteral("Can't make the cache folder '%1' for the run of the project '%2', which this "
                                        "account may only read: %3.\nSet XDG_CACHE_HOME to a folder of this account's "
                                        "own, or use Project > Save as to run a copy.");
  struct TCase {
    QString Cache;
    QString Reason;  // empty: the cache is taken
  } const cases[] = {
      {Temp.filePath("dangling"),
       QStringLiteral("'%1' is a symbolic link to '%2', which is no folder").arg(Temp.filePath("dangling"), nowhere)},
      {Temp.filePath("file") + "/cache", QStringLiteral("'%1' is a file, not a folder").arg(Temp.filePath("file"))},
      {locked + "/cache", QString::fromLocal8Bit(std::strerror(EACCES))},
      {Temp.filePath("linked"), QString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cache.toStdString());
    TScopedEnvironment environment;
    environment.Set("XDG_CACHE_HOME", QFile::encodeName(c.Cache));
    const TOwnFileRightsOnly rights;
    try {
      const QString folder = PrepareProjectWorkFolder(Project, TWorkFolder::Run);
      EXPECT_TRUE(c.Reason.isEmpty()) << folder.toStdString();
      EXPECT_TRUE(folder.startsWith(c.Cache + "/vela/runs/")) << folder.toStdString();
      EXPECT_EQ(Mode(Temp.filePath("real") + "/vela"), 0700u);
    } catch (const TError& e) {
      EXPECT_EQ(QString::fromStdString(e.Message()), cannot.arg(c.Cache, Project, c.Reason));
    }
  }
  EXPECT_FALSE(QFileInfo::exists(nowhere)) << "nothing is made where a link leads";
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
}

// An account whose home is not there (a service account's "/nonexistent", a HOME that
// names a folder that is gone) and that sets no XDG_CACHE_HOME has no cache: a project
// it may only read is refused with the words that point to Save as, and nothing is made
// in the home's place.
TEST_F(ProjectWorkFolderTest, AReadOnlyProjectOfAnAccountWithoutItsHomeIsRefusedWithSaveAsAsTheWay) {
  const QString locked = Temp.filePath("locked");
  ASSERT_TRUE(QDir().mkpath(locked));
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
  const QString words = QStringLiteral("The project '%1' is read-only to this account, and there is no cache folder to "
                                       "run it in: XDG_CACHE_HOME is not set, and %2 the home folder '%3', which does "
                                       "not exist. Use Project > Save as to run a copy.");
  ASSERT_EQ(::chmod(QFile::encodeName(Project).constData(), 0555), 0);
  for (const QString& home : {Temp.filePath("gone/home"), locked + "/home"}) {
    SCOPED_TRACE(home.toStdString());
    TScopedEnvironment environment;
    environment.Unset("XDG_CACHE_HOME");
    environment.Set("HOME", QFile::encodeName(home));
    const TOwnFileRightsOnly rights;
    EXPECT_TRUE(PrivateWorkBase(Project).isEmpty());
    EXPECT_FALSE(IsPrivateWorkFolder(Project, TWorkFolder::Run));
    for (const TWorkFolder which : {TWorkFolder::Run, TWorkFolder::Remote}) {
      try {
        PrepareProjectWorkFolder(Project, which);
        ADD_FAILURE() << "a cache was made in a home that is not there";
      } catch (const TError& e) {
        EXPECT_EQ(QString::fromStdString(e.Message()), words.arg(Project, QStringLiteral("HOME names"), home));
      }
    }
    EXPECT_FALSE(QFileInfo::exists(home));
  }
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0);

  // Without HOME: the home of the account's entry. The account nobody (uid 65534) names
  // "/nonexistent"; one thread takes its effective user id (Linux keeps the ids per
  // thread), the others stay root.
  if (::geteuid() != 0) GTEST_SKIP() << "not on this machine: taking another account's id needs root";
  const passwd* nobody = ::getpwuid(65534);
  if (!nobody || !nobody->pw_dir || QFileInfo::exists(QString::fromLocal8Bit(nobody->pw_dir)))
    GTEST_SKIP() << "not on this machine: no account 65534 whose home is not there";
  const QString missingHome = QString::fromLocal8Bit(nobody->pw_dir);
  // A project that account may read, in a folder it may enter.
  QTemporaryDir shared;
  ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0755), 0);
  const QString project = shared.filePath("project");
  ASSERT_TRUE(QDir().mkpath(project));
  ASSERT_EQ(::chmod(QFile::encodeName(project).constData(), 0555), 0);
  TScopedEnvironment environment;
  environment.Unset("XDG_CACHE_HOME");
  environment.Unset("HOME");
  std::string message, failure;
  std::thread([&] {
    if (::syscall(SYS_setresuid, -1, 65534, -1) != 0) {
      failure = std::strerror(errno);
      return;
    }
    try {
      PrepareProjectWorkFolder(project, TWorkFolder::Run);
    } catch (const TError& e) {
      message = e.Message();
    }
    if (::syscall(SYS_setresuid, -1, 0, -1) != 0) failure = std::strerror(errno);
  }).join();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(QString::fromStdString(message),
            words.arg(project, QStringLiteral("HOME is not set, and the account's entry names"), missingHome));
  ASSERT_EQ(::chmod(QFile::encodeName(project).constData(), 0755), 0);
}

// A cache without room: the folder that cannot be made names the cache as full, and
// what to do. A tmpfs of one inode (its root) takes no folder, as a full disk takes none.
TEST_F(ProjectWorkFolderTest, AFullCacheIsNamedAsFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "not on this machine: mounting needs root";
  const QString cache = Temp.filePath("full");
  ASSERT_TRUE(QDir().mkpath(cache));
  TMounts mounts;
  if (!mounts.Tmpfs(cache, "size=64k,nr_inodes=1")) {
    if (errno == EPERM) GTEST_SKIP() << "not on this machine: root may not mount here";
    FAIL() << std::strerror(errno);
  }
  ASSERT_EQ(::chmod(QFile::encodeName(Project).constData(), 0555), 0);
  TScopedEnvironment environment;
  environment.Set("XDG_CACHE_HOME", QFile::encodeName(cache));
  const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
  const TOwnFileRightsOnly rights;
  try {
    PrepareProjectWorkFolder(Project, TWorkFolder::Run);
    ADD_FAILURE() << "a folder was made in a full cache";
  } catch (const TError& e) {
    EXPECT_EQ(QString::fromStdString(e.Message()),
              QStringLiteral("Can't make the folder '%1/vela' for the run of the project '%2', which this account may "
                             "not write: %3.\nThe cache '%1' is full (%3): make room there, or set XDG_CACHE_HOME to a "
                             "folder with room, or use Project > Save as to run a copy.")
                  .arg(cache, Project, full));
  }
}

}  // namespace
