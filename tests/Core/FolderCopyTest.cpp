// The hidden folders of Save as copies: what a path into one is said to be, and the
// leftovers of stopped copies that a later copy to the same name cannot remove.
#include "Core/Utils.h"
#include "common/TestSupport.h"

#include "common/FileRights.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An account of nobody's: what it owns, the tests (root, their override capabilities
// dropped) meet as any other account's.
constexpr uid_t OtherAccount = 65534;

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

  // The project "Demo" in Root that the fills' tests copy: a project file and an empty
  // sub-folder.
  QString Demo() {
    const QString source = Root + "/Demo";
    EXPECT_TRUE(QDir().mkpath(source + "/sub"));
    Put(source + "/Project.vela", "settings");
    return source;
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
// The removal fails for real: the leftover's folder (another account's), or the folder
// holding it, has mode 0555 and the thread meets the modes as any account does.
TEST_F(FolderCopy, ALeftoverThatCannotBeRemovedIsNamedWithTheEntryThatStayedAndWhy) {
  ASSERT_TRUE(QDir().mkpath(Root + "/Parent/Demo"));
  Put(Root + "/Parent/Demo/Project.vela", "return {}");
  struct {
    const char* Name;
    bool ParentReadOnly;  // else the leftover itself is read-only, and another account's
  } const cases[] = {{"another account's read-only leftover", false}, {"a read-only folder around it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString parent = Root + "/Parent";
    const QString left = parent + "/.Demo 1.vela-copy-" + Ended + "-0123456789ab";
    ASSERT_TRUE(QDir().mkpath(left + "/sub"));
    Put(left + "/Project.vela", "part");
    const QString locked = c.ParentReadOnly ? parent : left;
    ASSERT_EQ(chmod(Raw(locked).c_str(), 0555), 0);
    if (!c.ParentReadOnly)
      for (const QString& entry : {left, left + "/sub", left + "/Project.vela"})
        ASSERT_EQ(chown(Raw(entry).c_str(), OtherAccount, OtherAccount), 0);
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

namespace {

// What `find -ls` shows of every entry below the folder, the folder too, by path relative
// to it: kind and mode, owner, size, modification time and inode.
std::map<QString, std::string> Listing(const QString& folder) {
  std::map<QString, std::string> entries;
  QStringList paths{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  for (const QString& path : paths) {
    struct stat st {};
    if (lstat(Raw(path).c_str(), &st) != 0) {
      entries[QDir(folder).relativeFilePath(path)] = "gone";
      continue;
    }
    entries[QDir(folder).relativeFilePath(path)] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
  }
  return entries;
}

QByteArray Bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The names in the folder, hidden ones too.
QStringList NamesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Guards: the lock files of backup folders are no part of a copy. Another account's
// project that its owner saved holds a lock file closed to everyone else (0600) in each
// ".backup", and a renewal's ".lock-new" may wait beside it; a copy by an account that
// may only read the project (the tests' root with its override capabilities dropped)
// leaves them out and holds everything else, its folders 0755 or 0555 as the source's;
// the original's listing (modes, owner, sizes, times, inodes) is unchanged, and nothing
// is left beside the copy. Before, the copy failed at the first lock file.
TEST_F(FolderCopy, ALockFileOfAnotherAccountIsLeftOutAndTheRestIsCopied) {
  for (const mode_t folderMode : {mode_t(0755), mode_t(0555)}) {
    SCOPED_TRACE(folderMode == 0755 ? "folders 0755" : "folders 0555");
    const QString parent = Root + (folderMode == 0755 ? "/Open" : "/Closed");
    const QString source = parent + "/Theirs";
    ASSERT_TRUE(QDir().mkpath(source + "/.level/.backup"));
    ASSERT_TRUE(QDir().mkpath(source + "/.backup"));
    const QStringList files{"/Project.vela", "/.backup/Project.vela.~001", "/.level/Gain--g", "/.level/.backup/Gain--g.~001"};
    const QStringList locks{"/.backup/.lock", "/.level/.backup/.lock", "/.level/.backup/.lock-new"};
    for (const QString& file : files) Put(source + file, file.toUtf8());
    for (const QString& lock : locks) Put(source + lock, "");
    const QStringList folders{"/.level/.backup", "/.level", "/.backup", ""};
    for (const QString& file : files) ASSERT_EQ(chmod(Raw(source + file).c_str(), folderMode == 0755 ? 0644 : 0444), 0);
    for (const QString& lock : locks) ASSERT_EQ(chmod(Raw(source + lock).c_str(), 0600), 0);
    for (const QString& entry : files + locks + folders)
      ASSERT_EQ(chown(Raw(source + entry).c_str(), OtherAccount, OtherAccount), 0);
    for (const QString& folder : folders) ASSERT_EQ(chmod(Raw(source + folder).c_str(), folderMode), 0);
    const auto before = Listing(source);
    const QString target = parent + "/Mine";
    TCopyFailure failure;
    bool copied = false;
    {
      TOwnFileRightsOnly rights;
      const int fd = open(Raw(source + "/.backup/.lock").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) close(fd);
      ASSERT_LT(fd, 0) << "the lock file must be closed to the copy";
      copied = CopyFolderWhole(source, target, failure);
    }
    EXPECT_TRUE(copied) << failure.Entry.toStdString() << ": " << failure.Reason.toStdString();
    for (const QString& file : files) EXPECT_EQ(Bytes(target + file), file.toUtf8()) << file.toStdString();
    for (const QString& lock : locks) EXPECT_FALSE(QFileInfo::exists(target + lock)) << lock.toStdString();
    for (const QString& folder : folders) {
      struct stat st {};
      ASSERT_EQ(stat(Raw(target + folder).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, folderMode) << folder.toStdString();
      EXPECT_EQ(st.st_uid, getuid()) << "the copy is this account's";
    }
    EXPECT_EQ(Listing(source), before);
    EXPECT_EQ(NamesIn(parent), (QStringList{"Mine", "Theirs"}));
    for (const QString& folder : folders) chmod(Raw(target + folder).c_str(), 0755);
  }
}

// Guards: a copy of a read-only tree that fails half-way is removed whole by the account
// that made it, although its filled folders took the source's mode 0555 (before, their
// entries stayed in a hidden folder that no later copy could remove either); and a
// leftover of that kind, this account's, goes at the next copy to the name.
TEST_F(FolderCopy, AFailedCopyOfAReadOnlyTreeLeavesNothing) {
  const QString source = Root + "/ReadOnly";
  for (const char* folder : {"/a/x", "/b/y", "/c"}) ASSERT_TRUE(QDir().mkpath(source + folder));
  QStringList files;
  for (const char* folder : {"/a/x", "/b/y", "/c", ""})
    for (const char* name : {"/f1", "/f2"}) files << QString(folder) + name;
  for (const QString& file : files) Put(source + file, file.toUtf8());
  const QStringList folders{"/a/x", "/a", "/b/y", "/b", "/c", ""};
  for (const QString& file : files) ASSERT_EQ(chmod(Raw(source + file).c_str(), 0444), 0);
  for (const QString& folder : folders) ASSERT_EQ(chmod(Raw(source + folder).c_str(), 0555), 0);
  static std::atomic<int> calls{0};
  static std::atomic<int> failAt{0};
  // The copy of an entry fails once most of the tree is copied.
  const auto failing = [](TSaveStep step) { return step == TSaveStep::Copy && ++calls == failAt.load() ? ENOSPC : 0; };
  // The entries a whole copy visits.
  calls = 0;
  failAt = 0;
  SetSaveFault(failing);
  TCopyFailure failure;
  ASSERT_TRUE(CopyDirectory(source, Root + "/Count", failure));
  SetSaveFault(nullptr);
  const int entries = calls.load();
  ASSERT_GT(entries, 10);
  for (const QString& folder : folders) chmod(Raw(Root + "/Count" + folder).c_str(), 0755);
  ASSERT_TRUE(QDir(Root + "/Count").removeRecursively());
  for (const int at : {entries - 1, entries / 2}) {
    SCOPED_TRACE("failing at entry " + std::to_string(at) + " of " + std::to_string(entries));
    calls = 0;
    failAt = at;
    bool copied = true;
    SetSaveFault(failing);
    {
      TOwnFileRightsOnly rights;
      copied = CopyFolderWhole(source, Root + "/Copy", failure);
    }
    SetSaveFault(nullptr);
    EXPECT_FALSE(copied);
    EXPECT_EQ(failure.Error, ENOSPC);
    EXPECT_TRUE(failure.Left.isEmpty()) << failure.Left.toStdString() << " stays: " << failure.LeftReason.toStdString();
    EXPECT_EQ(NamesIn(Root), QStringList{"ReadOnly"});
  }
  // A leftover of the old kind: a copy stopped with its filled folders 0555.
  const QString left = Root + "/.Copy.vela-copy-" + Ended + "-0123456789ab";
  ASSERT_TRUE(QDir().mkpath(left + "/a/x"));
  Put(left + "/a/x/f1", "part");
  for (const char* folder : {"/a/x", "/a"}) ASSERT_EQ(chmod(Raw(left + folder).c_str(), 0555), 0);
  bool copied = false;
  {
    TOwnFileRightsOnly rights;
    copied = CopyFolderWhole(source, Root + "/Copy", failure);
  }
  EXPECT_TRUE(copied) << failure.Reason.toStdString();
  EXPECT_TRUE(failure.Kept.empty()) << failure.Kept.front().Reason.toStdString();
  EXPECT_EQ(NamesIn(Root), (QStringList{"Copy", "ReadOnly"}));
  for (const QString& folder : folders) {
    chmod(Raw(Root + "/Copy" + folder).c_str(), 0755);
    chmod(Raw(source + folder).c_str(), 0755);
  }
}

// Guards: the copy takes its name only once its fill (the save of the edits into it) is
// done: during the fill the name is free and the copy lies in its hidden folder, which is
// no project; a fill that stops or throws leaves nothing (the exception is handed on); a
// copy whose fill must be kept and that cannot take its name stays, named, held as made
// now by this process and marked whole (no hidden copy in its eyes), and a later copy to
// the name leaves it alone.
TEST_F(FolderCopy, TheCopyTakesItsNameOnlyOnceFilled) {
  const QString source = Demo();
  const QString target = Root + "/Demo 1";
  TCopyFailure failure;
  QString seen;
  bool targetDuringFill = true, projectDuringFill = true;
  const auto fillWith = [&](TCopyFill answer) {
    return [&, answer](const QString& hidden) {
      seen = hidden;
      targetDuringFill = QFileInfo::exists(target);
      projectDuringFill = FolderCopyWords(hidden).isEmpty();
      Put(hidden + "/sub/Edits", "edits");
      return answer;
    };
  };
  ASSERT_TRUE(CopyFolderWhole(source, target, failure, fillWith(TCopyFill::Go)));
  EXPECT_TRUE(failure.Filled);
  EXPECT_FALSE(targetDuringFill);
  EXPECT_FALSE(projectDuringFill) << "the hidden copy is said to be made now";
  EXPECT_EQ(QFileInfo(seen).path(), Root);
  EXPECT_TRUE(IsFolderCopyName(QFileInfo(seen).fileName()));
  EXPECT_EQ(Bytes(target + "/sub/Edits"), "edits");
  EXPECT_EQ(Bytes(target + "/Project.vela"), "settings");
  EXPECT_EQ(NamesIn(Root), (QStringList{"Demo", "Demo 1"}));
  ASSERT_TRUE(QDir(target).removeRecursively());

  EXPECT_FALSE(CopyFolderWhole(source, target, failure, fillWith(TCopyFill::Stop)));
  EXPECT_FALSE(failure.Filled);
  EXPECT_TRUE(failure.Left.isEmpty());
  EXPECT_EQ(NamesIn(Root), QStringList{"Demo"});

  EXPECT_THROW(CopyFolderWhole(source, target, failure,
                               [](const QString& hidden) -> TCopyFill {
                                 Put(hidden + "/half", "half");
                                 throw std::runtime_error("the fill failed");
                               }),
               std::runtime_error);
  EXPECT_EQ(NamesIn(Root), QStringList{"Demo"});

  // The name cannot be taken (the sync before it fails): a copy to be kept stays.
  SetSaveFault([](TSaveStep step) { return step == TSaveStep::Sync ? EIO : 0; });
  EXPECT_FALSE(CopyFolderWhole(source, target, failure, fillWith(TCopyFill::Keep)));
  SetSaveFault(nullptr);
  EXPECT_TRUE(failure.Filled);
  EXPECT_EQ(failure.Error, EIO);
  EXPECT_EQ(failure.Left, seen);
  EXPECT_EQ(Bytes(seen + "/sub/Edits"), "edits");
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_TRUE(failure.Marked);
  EXPECT_TRUE(FolderCopyWords(seen).isEmpty()) << "marked whole, it is a project: " << FolderCopyWords(seen).toStdString();
  // A later copy to the name leaves it alone.
  ASSERT_TRUE(CopyFolderWhole(source, target, failure));
  EXPECT_TRUE(failure.Kept.empty());
  EXPECT_EQ(Bytes(seen + "/sub/Edits"), "edits");
  EXPECT_EQ(NamesIn(Root), (QStringList{QFileInfo(seen).fileName(), "Demo", "Demo 1"}));

  // A copy to be dropped whose name cannot be taken goes.
  ASSERT_TRUE(QDir(target).removeRecursively());
  const QString kept = seen;
  SetSaveFault([](TSaveStep step) { return step == TSaveStep::Sync ? EIO : 0; });
  EXPECT_FALSE(CopyFolderWhole(source, target, failure, fillWith(TCopyFill::Go)));
  SetSaveFault(nullptr);
  EXPECT_TRUE(failure.Left.isEmpty());
  EXPECT_EQ(NamesIn(Root), (QStringList{QFileInfo(kept).fileName(), "Demo"}));
}

// Guards: where another program takes the name while the copy is filled, a copy whose
// fill must be kept takes the first free name that it is given beside it (a name taken
// meanwhile is passed over), whole and with the fill, and leaves no hidden folder, which
// would pass for a stopped copy's leftover once this process ends; the other program's
// folder stays as it made it. Without names to try, the copy stays hidden as before, and
// a copy to be dropped goes.
TEST_F(FolderCopy, ACopyToBeKeptWhoseNameIsTakenDuringTheFillTakesANameOfItsOwn) {
  const QString source = Demo();
  const QString target = Root + "/Demo 1";
  const struct {
    const char* Name;
    TCopyFill Answer;
    QStringList Names;  // the names given to try, in turn; none: no names given
    QString Placed;     // the name the copy takes; empty: none
  } cases[] = {
      {"kept, a free name", TCopyFill::Keep, {"Demo 2"}, "Demo 2"},
      {"kept, a name taken meanwhile, then a free one", TCopyFill::Keep, {"Taken", "Demo 3"}, "Demo 3"},
      {"kept, no names given", TCopyFill::Keep, {}, {}},
      {"kept, no name free", TCopyFill::Keep, {"Taken", ""}, {}},
      {"dropped", TCopyFill::Go, {"Demo 2"}, {}},
  };
  ASSERT_TRUE(QDir().mkpath(Root + "/Taken"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QString hidden;
    int asked = 0;
    const auto fill = [&](const QString& folder) {
      hidden = folder;
      Put(folder + "/sub/Edits", "edits");
      EXPECT_TRUE(QDir().mkdir(target));  // another program takes the name
      return c.Answer;
    };
    const auto otherName = [&](const QString& parent, const QString& name) {
      EXPECT_EQ(parent, Root);
      EXPECT_EQ(name, "Demo 1");
      return c.Names.value(asked++);
    };
    TCopyFailure failure;
    EXPECT_FALSE(CopyFolderWhole(source, target, failure, fill,
                                 c.Names.isEmpty() ? TFolderCopyOtherName() : TFolderCopyOtherName(otherName)));
    EXPECT_EQ(failure.Error, EEXIST);
    EXPECT_TRUE(QDir(target).isEmpty()) << "the other program's folder is as it made it";
    QStringList names{"Demo", "Demo 1", "Taken"};
    if (!c.Placed.isEmpty()) {
      EXPECT_EQ(failure.Placed, Root + "/" + c.Placed);
      EXPECT_TRUE(failure.Left.isEmpty());
      EXPECT_EQ(Bytes(failure.Placed + "/sub/Edits"), "edits");
      EXPECT_EQ(Bytes(failure.Placed + "/Project.vela"), "settings");
      EXPECT_TRUE(FolderCopyWords(failure.Placed).isEmpty());
      EXPECT_EQ(asked, c.Names.size());
      names << c.Placed;
    } else if (c.Answer == TCopyFill::Keep) {
      EXPECT_TRUE(failure.Placed.isEmpty());
      EXPECT_EQ(failure.Left, hidden);
      EXPECT_EQ(Bytes(hidden + "/sub/Edits"), "edits");
      names << QFileInfo(hidden).fileName();
    } else {
      EXPECT_TRUE(failure.Placed.isEmpty());
      EXPECT_TRUE(failure.Left.isEmpty());
      EXPECT_EQ(asked, 0) << "a copy to be dropped asks for no name";
    }
    names.sort();
    EXPECT_EQ(NamesIn(Root), names);
    // The next row starts afresh.
    for (const QString& name : NamesIn(Root))
      if (name != "Demo" && name != "Taken") ASSERT_TRUE(QDir(Root + "/" + name).removeRecursively());
  }
}

// Guards: a copy to be kept that stays hidden (here the sync before its rename fails) is
// marked whole: once its process has ended, it is no stopped copy's leftover (no words
// about one), a later copy to its name leaves it as it is, and a copy of it takes the
// project without the mark (so that a stopped copy of it is a leftover again). Before,
// the next copy to the name removed it, and the saved edits with it.
TEST_F(FolderCopy, AKeptCopyThatStaysHiddenOutlivesItsProcess) {
  const QString source = Demo();
  const QString target = Root + "/Demo 1";
  QString hidden;
  TCopyFailure failure;
  SetSaveFault([](TSaveStep step) { return step == TSaveStep::Sync ? EIO : 0; });
  EXPECT_FALSE(CopyFolderWhole(source, target, failure, [&](const QString& folder) {
    hidden = folder;
    Put(folder + "/sub/Edits", "edits");
    return TCopyFill::Keep;
  }));
  SetSaveFault(nullptr);
  ASSERT_EQ(failure.Left, hidden);
  EXPECT_TRUE(failure.Marked);
  // Its process ends: the same folder, named as one of an ended process.
  const QString name = QFileInfo(hidden).fileName();
  const QString ended = Root + "/" + name.left(name.lastIndexOf(".vela-copy-")) + ".vela-copy-" + Ended + "-" +
                        name.section('-', -1);
  ASSERT_TRUE(IsFolderCopyName(QFileInfo(ended).fileName()));
  ASSERT_EQ(rename(Raw(hidden).c_str(), Raw(ended).c_str()), 0);
  const QStringList inside = NamesIn(ended);

  EXPECT_TRUE(FolderCopyOnPath(ended).isEmpty());
  EXPECT_TRUE(FolderCopyWords(ended).isEmpty()) << FolderCopyWords(ended).toStdString();
  EXPECT_TRUE(FolderCopyWords(ended + "/Project.vela").isEmpty());
  ASSERT_TRUE(CopyFolderWhole(source, target, failure)) << failure.Reason.toStdString();
  EXPECT_TRUE(failure.Kept.empty());
  EXPECT_EQ(NamesIn(ended), inside);
  EXPECT_EQ(Bytes(ended + "/sub/Edits"), "edits");

  const QString again = Root + "/Again";
  ASSERT_TRUE(CopyFolderWhole(ended, again, failure)) << failure.Reason.toStdString();
  EXPECT_EQ(NamesIn(again), NamesIn(source)) << "the mark stays behind";
  EXPECT_EQ(Bytes(again + "/sub/Edits"), "edits");
  EXPECT_EQ(NamesIn(Root), (QStringList{QFileInfo(ended).fileName(), "Again", "Demo", "Demo 1"}));
}
