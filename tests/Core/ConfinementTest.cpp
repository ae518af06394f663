// Writes confined to a folder: every writing file utility refuses a path inside a
// confined folder that leads out of it through a symbolic link, names it, and leaves
// the file outside as it was; paths outside every confined folder are written as before.
#include "Core/IniFile.h"
#include "Core/Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <unistd.h>

namespace {

QByteArray Get(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

void Link(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

class Confinement : public ::testing::Test {
protected:
  void SetUp() override {
    Inside = Temp.filePath("project");
    Outside = Temp.filePath("outside");
    QDir().mkpath(Inside + "/sub");
    QDir().mkpath(Outside + "/folder");
    Put(Outside + "/file.txt", "outside\n");
    Put(Outside + "/folder/x", "x\n");
    Put(Inside + "/own.txt", "own\n");
    Link(Outside + "/file.txt", Inside + "/file-link");
    Link(Outside + "/folder", Inside + "/folder-link");
    Link("own.txt", Inside + "/own-link");
  }

  QTemporaryDir Temp;
  QString Inside, Outside;
};

TEST_F(Confinement, EveryWriterRefusesALinkOutOfAConfinedFolder) {
  TWriteConfinement confinement(Inside);
  const struct {
    const char* Name;
    std::function<bool()> Write;
  } writers[] = {
      {"replacing file", [&] { return WriteTextFile(Inside + "/file-link", "new"); }},
      {"through a linked folder", [&] { return WriteTextFile(Inside + "/folder-link/x", "new"); }},
      {"new file in a linked folder", [&] { return WriteTextFile(Inside + "/folder-link/new", "new"); }},
      {"group", [&] {
         TReplacingGroup group;
         return group.Add(Inside + "/file-link", "new") && group.Commit();
       }},
      {"file copy", [&] { return CopyFileTo(Inside + "/own.txt", Inside + "/folder-link/x", false); }},
      {"folder copy", [&] { return CopyDirectory(Inside + "/sub", Inside + "/folder-link/copy"); }},
      {"new folder", [&] { return CreateDirectoryChecked(Inside + "/folder-link/made"); }},
      {"backup", [&] {
         Link(Outside + "/folder", Inside + "/sub/.backup");
         Put(Inside + "/sub/b.txt", "b\n");
         return BackupFile(Inside + "/sub/b.txt", 3);
       }},
      {"ini file", [&] {
         TIniFile ini(Inside + "/file-link");
         ini.WriteString("s", "k", "v");
         return ini.UpdateFile();
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.Name);
    EXPECT_FALSE(w.Write());
  }
  EXPECT_EQ(Get(Outside + "/file.txt"), "outside\n");
  EXPECT_EQ(QDir(Outside + "/folder").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"x"});
  EXPECT_EQ(Get(Outside + "/folder/x"), "x\n");

  int error = 0;
  EXPECT_FALSE(WriteTextFile(Inside + "/file-link", "new", error));
  EXPECT_EQ(error, ErrorOutsideFolder);
  EXPECT_EQ(FileErrorText(error), "the path leads out of the project folder through a symbolic link");
  const QString text = ConfinementError(Inside + "/file-link");
  EXPECT_TRUE(text.contains(Inside + "/file-link")) << text.toStdString();
  EXPECT_TRUE(text.contains(Outside + "/file.txt")) << text.toStdString();
}

TEST_F(Confinement, LinksInsideAndPathsOutsideEveryConfinedFolderAreWrittenAsBefore) {
  {
    TWriteConfinement confinement(Inside);
    EXPECT_TRUE(WriteTextFile(Inside + "/own-link", "changed\n"));
    EXPECT_TRUE(QFileInfo(Inside + "/own-link").isSymLink());
    EXPECT_EQ(Get(Inside + "/own.txt"), "changed\n");
    EXPECT_TRUE(WriteTextFile(Inside + "/new.txt", "new\n"));
    EXPECT_TRUE(WriteTextFile(Outside + "/file.txt", "written\n"));  // not confined
    EXPECT_EQ(ConfinementError(Inside + "/own-link"), "");
  }
  // Without the confinement the program's own files may be links anywhere.
  EXPECT_TRUE(WriteTextFile(Inside + "/file-link", "followed\n"));
  EXPECT_EQ(Get(Outside + "/file.txt"), "followed\n");
}

// A folder copy replaces links it finds in the target instead of writing through them.
TEST_F(Confinement, AFolderCopyReplacesLinksInItsTarget) {
  Put(Inside + "/source/folder-link/x", "copied\n");
  Put(Inside + "/source/file-link", "copied\n");
  ASSERT_TRUE(CopyDirectory(Inside + "/source", Inside));
  EXPECT_FALSE(QFileInfo(Inside + "/folder-link").isSymLink());
  EXPECT_FALSE(QFileInfo(Inside + "/file-link").isSymLink());
  EXPECT_EQ(Get(Inside + "/folder-link/x"), "copied\n");
  EXPECT_EQ(Get(Outside + "/folder/x"), "x\n");
  EXPECT_EQ(Get(Outside + "/file.txt"), "outside\n");
}

}  // namespace

// Paths below the folder are checked part by part; the folder itself may be reached
// through links (it is not resolved for a path without links below it), and a relative
// link deeper down that climbs out is refused all the same.
TEST_F(Confinement, AFolderReachedThroughALinkIsWrittenAndDeepRelativeLinksOutAreRefused) {
  const QString alias = Temp.filePath("alias");
  Link(Inside, alias);
  QDir().mkpath(Inside + "/sub/deeper");
  Link("../../../outside/file.txt", Inside + "/sub/deeper/climb");
  Link("../../own.txt", Inside + "/sub/deeper/own");
  TWriteConfinement confinement(alias);
  EXPECT_TRUE(WriteTextFile(alias + "/sub/deeper/new.txt", "new\n"));
  EXPECT_EQ(Get(Inside + "/sub/deeper/new.txt"), "new\n");
  EXPECT_TRUE(WriteTextFile(alias + "/sub/deeper/own", "through\n"));
  EXPECT_EQ(Get(Inside + "/own.txt"), "through\n");
  EXPECT_FALSE(WriteTextFile(alias + "/sub/deeper/climb", "out\n"));
  EXPECT_FALSE(WriteTextFile(alias + "/folder-link/new", "out\n"));
  EXPECT_FALSE(WriteTextFile(alias + "/missing/parts/x", "x"));  // no such folder: the write fails
  EXPECT_EQ(ConfinementError(alias + "/missing/parts/x"), "");
  EXPECT_EQ(Get(Outside + "/file.txt"), "outside\n");
  EXPECT_FALSE(QFileInfo::exists(Outside + "/folder/new"));
}
