// The hidden folders of Save as copies: what a path into one is said to be, and the
// leftovers of stopped copies that a later copy to the same name cannot remove.
#include "Core/Utils.h"
#include "common/TestSupport.h"

#include "common/FileRights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Raw(const QString& path) { return QFile::encodeName(path).toStdString(); }

void Put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

class FolderCopy : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    Root = QDir::cleanPath(FDir.path());
    Ended = QString::number(EndedProcess());
  }
  // A hidden copy to name in Root whose process is pid, holding a project file and a
  // sub-folder with a file.
  QString Leftover(const QString& name, const QString& pid) {
    const QString folder = Root + "/." + name + ".vela-copy-" + pid + "-0123456789ab";
    EXPECT_TRUE(QDir().mkpath(folder + "/sub"));
    Put(folder + "/Project.vela", "return {}");
    Put(folder + "/sub/a", "a");
    return folder;
  }

  QTemporaryDir FDir;
  QString Root;
  QString Ended;
};

}  // namespace

// Every way a path can reach the hidden folder of a copy (the folder itself, a folder in
// it, a link to it or into it) names that folder and the copy's target, and tells a
// stopped copy's leftover from one a running process is making; other paths, also names
// that only look alike, are no such folder.
TEST_F(FolderCopy, APathIntoAHiddenCopyIsNamedForWhatItIs) {
  const QString left = Leftover("P-copy", Ended);
  const QString running = Leftover("Q", "1");  // process 1 runs as long as the system does
  ASSERT_TRUE(QDir().mkpath(Root + "/Plain/.P-copy.vela-copy-" + Ended));  // not the form of a copy's name
  ASSERT_EQ(symlink(Raw(left).c_str(), Raw(Root + "/Link").c_str()), 0);
  ASSERT_EQ(symlink(Raw(Root).c_str(), Raw(Root + "/Up").c_str()), 0);
  const QString stopped = "the leftover of a Save as copy to '" + Root +
                          "/P-copy' that was stopped before it was whole, which may hold only a part of a project; "
                          "the next Save as to '" + Root + "/P-copy' removes it";
  struct {
    QString Path;
    QString Found;  // FolderCopyOnPath
    QString Words;  // FolderCopyWords
  } const cases[] = {
      {left, left, "it is " + stopped},
      {left + "/", left, "it is " + stopped},
      {left + "/Project.vela", left, "it lies in '" + left + "', " + stopped},
      {left + "/sub", left, "it lies in '" + left + "', " + stopped},
      {left + "/sub/new", left, "it lies in '" + left + "', " + stopped},
      {Root + "/Link", left, "it leads to '" + left + "', " + stopped},
      {Root + "/Link/sub", left, "it leads into '" + left + "', " + stopped},
      // Named as written, where the written path holds the name already.
      {Root + "/Up/" + QFileInfo(left).fileName(), Root + "/Up/" + QFileInfo(left).fileName(),
       "it is " + QString(stopped).replace(Root + "/P-copy", Root + "/Up/P-copy")},
      {running, running,
       "it is the hidden folder in which a Save as copy to '" + Root +
           "/Q' is being made now by process 1, which may hold only a part of a project"},
      {Root + "/.R.vela-copy-" + Ended + "-0123456789ab", Root + "/.R.vela-copy-" + Ended + "-0123456789ab",
       "it is named as the hidden folder of a Save as copy to '" + Root + "/R', which is never opened as a project"},
      {Root + "/Plain", "", ""},
      {Root + "/Plain/.P-copy.vela-copy-" + Ended, "", ""},
      {Root + "/P-copy", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    EXPECT_EQ(FolderCopyOnPath(c.Path), c.Found);
    EXPECT_EQ(FolderCopyWords(c.Path), c.Words);
  }
}

// Guards: a Save as that cannot remove the leftover of a stopped copy to its name says so,
// naming the leftover, the entry that stayed and the system's reason, instead of leaving
// it silently; where the copy's own folder can be made, the copy still comes out whole.
// The removal fails for real: the leftover's folder, or the folder holding it, has mode
// 0555 and the thread meets the modes as any account does.
TEST_F(FolderCopy, ALeftoverThatCannotBeRemovedIsNamedWithTheEntryThatStayedAndWhy) {
  ASSERT_TRUE(QDir().mkpath(Root + "/Parent/Demo"));
  Put(Root + "/Parent/Demo/Project.vela", "return {}");
  struct {
    const char* Name;
    bool ParentReadOnly;  // else the leftover itself is read-only
  } const cases[] = {{"a read-only leftover", false}, {"a read-only folder around it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString parent = Root + "/Parent";
    const QString left = parent + "/.Demo 1.vela-copy-" + Ended + "-0123456789ab";
    ASSERT_TRUE(QDir().mkpath(left + "/sub"));
    Put(left + "/Project.vela", "part");
    const QString locked = c.ParentReadOnly ? parent : left;
    ASSERT_EQ(chmod(Raw(locked).c_str(), 0555), 0);
    TCopyFailure failure;
    bool copied = false;
    {
      const TOwnFileRightsOnly rights;
      copied = CopyFolderWhole(parent + "/Demo", parent + "/Demo 1", failure);
    }
    ASSERT_EQ(chmod(Raw(locked).c_str(), 0755), 0);
    EXPECT_TRUE(QFileInfo(left).isDir());
    ASSERT_EQ(failure.Kept.size(), 1u);
    EXPECT_EQ(failure.Kept[0].Folder, left);
    if (c.ParentReadOnly) {
      // Its entries went; the folder itself stays.
      EXPECT_EQ(failure.Kept[0].Reason, "'" + left + "' could not be removed: " + SystemText(EACCES));
      EXPECT_FALSE(copied);
      EXPECT_FALSE(failure.Started);
      EXPECT_EQ(failure.Error, EACCES);
      EXPECT_FALSE(QFileInfo::exists(parent + "/Demo 1"));
    } else {
      // The first entry it could not remove, whichever the listing gave first.
      const QString reason = failure.Kept[0].Reason;
      EXPECT_TRUE(reason == "'" + left + "/Project.vela' could not be removed: " + SystemText(EACCES) ||
                  reason == "'" + left + "/sub' could not be removed: " + SystemText(EACCES))
          << reason.toStdString();
      EXPECT_TRUE(copied) << failure.Reason.toStdString();
      EXPECT_TRUE(QFileInfo(parent + "/Demo 1/Project.vela").isFile());
      EXPECT_TRUE(QFileInfo(left + "/Project.vela").isFile());
      ASSERT_TRUE(QDir(parent + "/Demo 1").removeRecursively());
    }
    ASSERT_TRUE(QDir(left).removeRecursively());
  }
  // Once it can be removed, the next copy removes it and says nothing.
  const QString left = Leftover("Demo 1", Ended);
  ASSERT_TRUE(QDir().rename(left, Root + "/Parent/" + QFileInfo(left).fileName()));
  TCopyFailure failure;
  EXPECT_TRUE(CopyFolderWhole(Root + "/Parent/Demo", Root + "/Parent/Demo 1", failure));
  EXPECT_TRUE(failure.Kept.empty());
  EXPECT_FALSE(QFileInfo::exists(Root + "/Parent/" + QFileInfo(left).fileName()));
}

// Guards: a read-only folder tree (another account's project, a sample) is copied whole by
// an account that meets the modes, also where the tests run as root: each folder takes
// the source's mode only once it is filled, and every mode is the source's afterwards.
TEST_F(FolderCopy, AReadOnlyTreeIsCopiedWholeWithItsModes) {
  const QString source = Root + "/ReadOnly";
  ASSERT_TRUE(QDir().mkpath(source + "/.level/.backup"));
  Put(source + "/Project.vela", "settings");
  Put(source + "/.level/Gain--g", "gain");
  Put(source + "/.level/.backup/Gain--g.~001", "older gain");
  const QStringList folders{source + "/.level/.backup", source + "/.level", source};
  const QStringList files{source + "/Project.vela", source + "/.level/Gain--g", source + "/.level/.backup/Gain--g.~001"};
  for (const QString& file : files) ASSERT_EQ(::chmod(Raw(file).c_str(), 0444), 0);
  for (const QString& folder : folders) ASSERT_EQ(::chmod(Raw(folder).c_str(), 0555), 0);
  const QString target = Root + "/Copy";
  TCopyFailure failure;
  bool copied = false;
  {
    TOwnFileRightsOnly rights;
    copied = CopyFolderWhole(source, target, failure);
  }
  for (const QString& folder : folders) ::chmod(Raw(folder).c_str(), 0755);
  EXPECT_TRUE(copied) << failure.Entry.toStdString() << ": " << failure.Reason.toStdString();
  for (const QString& path : files + folders) {
    const QString copy = target + path.mid(source.size());
    struct stat st {};
    ASSERT_EQ(::stat(Raw(copy).c_str(), &st), 0) << copy.toStdString();
    EXPECT_EQ(st.st_mode & 07777, folders.contains(path) ? 0555u : 0444u) << copy.toStdString();
  }
  QFile gain(target + "/.level/.backup/Gain--g.~001");
  ASSERT_TRUE(gain.open(QIODevice::ReadOnly));
  EXPECT_EQ(gain.readAll(), "older gain");
  for (const QString& folder : folders) ::chmod(Raw(target + folder.mid(source.size())).c_str(), 0755);
}
