// The replacing writer: hidden temporaries, removal of those that dead processes left,
// and the group form (many files, one sync pass), also when it is killed half-way.
#include "Core/Utils.h"
#include "Core/UtilsReplacingSyncs.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Raw(const QString& path) { return QFile::encodeName(path).toStdString(); }

void Put(const QString& path, const std::string& bytes) {
  std::ofstream out(Raw(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Get(const QString& path) {
  std::ifstream in(Raw(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const QString& path) {
  struct stat st;
  return lstat(Raw(path).c_str(), &st) == 0;
}

// A process id that no process has any more.
pid_t DeadProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

class ReplacingFiles : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }
  QString At(const QString& name) const { return FTemp.path() + "/" + name; }
  QStringList AllEntries() const {
    return QDir(FTemp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
  }
  QTemporaryDir FTemp;
};

}  // namespace

// While a save runs, its temporary is a hidden file: no listing takes it for a block
// file ("<Class>--<name>") or the project file.
TEST_F(ReplacingFiles, TemporariesAreHiddenFromListings) {
  Put(At("Gain--g1"), "old");
  for (const QString& name : {QString("Gain--g1"), QString("Project.vela")}) {
    TReplacingFile file(At(name));
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("new", 3));
    const auto visible = FindFiles(At("*"), faAnyFile & ~faHidden);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].Name, "Gain--g1");
    const QStringList all = AllEntries();
    ASSERT_EQ(all.size(), 2);
    EXPECT_TRUE(all[0].startsWith("." + name + ".tmp-" + QString::number(getpid()) + "-")) << all[0].toStdString();
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Get(At(name)), "new");
  }
  EXPECT_EQ(AllEntries(), QStringList({"Gain--g1", "Project.vela"}));
}

// A save that was killed leaves its temporary; a later save into the folder removes
// those of processes that no longer run: only the exact hidden form the writer makes
// (".<name>.tmp-<pid>-<n>"), and only beside a file "<name>". A user's files that merely
// look like temporaries stay.
TEST_F(ReplacingFiles, StaleTemporariesOfDeadProcessesAreRemoved) {
  const QString dead = QString::number(DeadProcess());
  const QString self = QString::number(getpid());
  const QString longName = QString(250, 'n');  // the temporary carries its first 200 bytes
  const QStringList files = {"Gain--g1", "Project.vela", longName, "x"};
  const QStringList stale = {".Gain--g1.tmp-" + dead + "-0", ".Project.vela.tmp-" + dead + "-17",
                             "." + longName.left(200) + ".tmp-" + dead + "-3", ".x.tmp-" + dead + "-0"};
  const QStringList kept = {
      ".Gain--g1.tmp-1-0",              // a running process (init)
      ".Gain--g1.tmp-" + self + "-999",  // this process's own
      ".nofile.tmp-" + dead + "-1",      // no file "nofile" beside it
      ".x.tmp-4000000-1.tmp-" + dead + "-1",  // nor a file ".x.tmp-4000000-1"
      "Gain--g1.tmp-" + dead + "-0-93824992",  // a visible name: never the writer's
      "data.tmp-2024-12-17", "notes.tmp-1-2-3", "x.tmp-" + dead + "-1",
      ".hidden", ".Gain--g1.tmp-", ".x.tmp-" + dead, ".x.tmp-" + dead + "-1-2", ".x.tmp-" + dead + "-1x",
      ".x.tmp-0" + dead + "-1", ".x.tmp-" + dead + "-01", ".x.tmp-" + dead + "--1", ".x.tmp--" + dead + "-1",
      ".." + longName.left(201) + ".tmp-" + dead + "-1"};
  const auto plant = [&] {
    for (const QString& name : files + stale + kept) Put(At(name), "left over");
  };
  const auto expectSwept = [&] {
    QStringList expected = files + kept;
    expected.sort();
    QStringList all = AllEntries();
    all.sort();
    EXPECT_EQ(all, expected);
  };

  // The first single save of this process into the folder sweeps it.
  plant();
  ASSERT_TRUE(WriteTextFile(At("Gain--g1"), "new"));
  expectSwept();

  // A group save sweeps the folders of the group every time.
  plant();
  TReplacingGroup group;
  ASSERT_TRUE(group.Add(At("Project.vela"), "project"));
  ASSERT_TRUE(group.Commit());
  expectSwept();

  // The same test, name by name.
  const auto there = [&files](std::string_view name) { return files.contains(QString::fromUtf8(name.data(), qsizetype(name.size()))); };
  for (const QString& name : stale) EXPECT_TRUE(IsLeftTemporary(name.toStdString(), [](std::string_view) { return true; })) << name.toStdString();
  for (const QString& name : kept) EXPECT_FALSE(IsLeftTemporary(name.toStdString(), there)) << name.toStdString();
}

TEST_F(ReplacingFiles, AGroupReplacesEveryFile) {
  Put(At("a"), "old a");
  Put(At("private"), "old");
  ASSERT_EQ(chmod(Raw(At("private")).c_str(), 0600), 0);
  Put(At("target"), "old target");
  ASSERT_EQ(symlink("target", Raw(At("link")).c_str()), 0);
  ASSERT_TRUE(QDir().mkpath(At("sub")));

  TReplacingGroup group;
  ASSERT_TRUE(group.Add(At("a"), "new a"));
  ASSERT_TRUE(group.Add(At("b"), std::string(100000, 'b')));
  ASSERT_TRUE(group.Add(At("private"), "new"));
  ASSERT_TRUE(group.Add(At("link"), "through the link"));
  ASSERT_TRUE(group.Add(At("sub/c"), ""));
  ASSERT_TRUE(group.Add(At("a"), "newer a"));  // the later text wins
  EXPECT_EQ(group.Count(), 6u);
  EXPECT_EQ(Get(At("a")), "old a");  // nothing replaced before Commit
  ASSERT_TRUE(group.Commit());
  EXPECT_EQ(group.Count(), 0u);
  EXPECT_EQ(group.Error(), 0);

  EXPECT_EQ(Get(At("a")), "newer a");
  EXPECT_EQ(Get(At("b")), std::string(100000, 'b'));
  EXPECT_EQ(Get(At("private")), "new");
  struct stat st {};
  ASSERT_EQ(stat(Raw(At("private")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Get(At("target")), "through the link");
  ASSERT_EQ(lstat(Raw(At("link")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(Exists(At("sub/c")));
  EXPECT_EQ(AllEntries(), QStringList({"a", "b", "link", "private", "sub", "target"}));
  EXPECT_EQ(QDir(At("sub")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"c"}));
}

TEST_F(ReplacingFiles, AGroupThatIsNotCommittedChangesNothing) {
  Put(At("a"), "old a");
  ASSERT_TRUE(QDir().mkpath(At("folder")));
  {
    TReplacingGroup group;
    ASSERT_TRUE(group.Add(At("a"), "new a"));
    ASSERT_TRUE(group.Add(At("b"), "new b"));
    // A folder, or a place that cannot be written, takes no part; the rest stays.
    EXPECT_FALSE(group.Add(At("folder"), "x"));
    EXPECT_FALSE(group.Add(At("missing/c"), "x"));
    EXPECT_NE(group.Error(), 0);
    EXPECT_EQ(group.Count(), 2u);
  }
  EXPECT_EQ(Get(At("a")), "old a");
  EXPECT_EQ(AllEntries(), QStringList({"a", "folder"}));

  TReplacingGroup group;
  ASSERT_TRUE(group.Add(At("a"), "new a"));
  group.Discard();
  EXPECT_TRUE(group.Commit());
  EXPECT_EQ(Get(At("a")), "old a");
  EXPECT_EQ(AllEntries(), QStringList({"a", "folder"}));
}

// A group save killed at any moment leaves every file whole: its old or its new text.
TEST_F(ReplacingFiles, AGroupKilledAtAnyMomentLeavesEveryFileWhole) {
  const int count = 100;
  const auto oldText = [](int i) { return "old " + std::to_string(i) + std::string(3000, 'o'); };
  const auto newText = [](int i) { return "new " + std::to_string(i) + std::string(2000 + i, 'n'); };
  for (const int delay : {0, 1, 2, 4, 8, 16, 32}) {
    for (int i = 0; i < count; ++i) Put(At("Block--" + QString::number(i)), oldText(i));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        TReplacingGroup group;
        for (int i = 0; i < count; ++i) group.Add(At("Block--" + QString::number(i)), newText(i));
        group.Commit();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));  // killed at another moment of its writing
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (int i = 0; i < count; ++i) {
      const std::string text = Get(At("Block--" + QString::number(i)));
      if (text != newText(i)) {
        ASSERT_EQ(text, oldText(i)) << "delay " << delay << " file " << i;
      }
    }
    // A visible listing holds the blocks only, whatever the kill left behind.
    EXPECT_EQ(FindFiles(At("*"), faAnyFile & ~faHidden).size(), std::size_t(count)) << delay;
  }
}

// A scratch folder (the run folder) takes files without syncs, but still whole and in
// place; paths beside it, and paths after the scope ends, are synced as before.
TEST_F(ReplacingFiles, AScratchFolderCoversOnlyItsOwnFilesWhileItLives) {
  ASSERT_TRUE(QDir(FTemp.path()).mkpath(".run/sub"));
  {
    const TScratchFolder scratch(At(".run"));
    const struct {
      QString Path;
      bool Scratch;
    } cases[] = {
        {At(".run/startup.lua"), true},     {At(".run/sub/module.lua"), true}, {At(".run/../.run/x.lua"), true},
        {At(".run"), false},                {At(".runner/x.lua"), false},      {At("Project.vela"), false},
        {At(".run/../Project.vela"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsScratchPath(c.Path), c.Scratch) << c.Path.toStdString();
    Put(At(".run/startup.lua"), "old");
    EXPECT_TRUE(WriteTextFile(At(".run/startup.lua"), "new text\n"));
    EXPECT_EQ(Get(At(".run/startup.lua")), "new text\n");
    EXPECT_EQ(QDir(At(".run")).entryList(QDir::Files | QDir::Hidden), QStringList{"startup.lua"});
  }
  EXPECT_FALSE(IsScratchPath(At(".run/startup.lua")));
}

// A replaced file keeps the permissions of the old one, whatever the process's file mode
// mask lets through when the new file is made; a new file gets the usual ones. The same
// for the single writer and the group, through a link too.
TEST_F(ReplacingFiles, ReplacedFilesKeepTheirPermissionsUnderAnyMask) {
  const struct {
    mode_t Mask;
    mode_t Old;  // 0: no old file
  } cases[] = {
      {022, 0644}, {022, 0600}, {022, 0755}, {022, 0666}, {022, 0400}, {077, 0644},
      {077, 0777}, {000, 0640}, {027, 0604}, {022, 0},    {077, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const bool grouped : {false, true}) {
      for (const bool linked : {false, true}) {
        SCOPED_TRACE(testing::Message() << "mask " << std::oct << c.Mask << " old " << c.Old << " group " << grouped
                                        << " link " << linked);
        const QString name = QStringLiteral("f%1").arg(n++);
        const QString file = At(name);
        if (c.Old != 0) {
          Put(file, "old");
          ASSERT_EQ(chmod(Raw(file).c_str(), c.Old), 0);
        }
        QString path = file;
        if (linked) {
          path = At(name + ".link");
          ASSERT_EQ(symlink(Raw(name).c_str(), Raw(path).c_str()), 0);
        }
        const mode_t before = umask(c.Mask);
        bool written = false;
        if (grouped) {
          TReplacingGroup group;
          written = group.Add(path, "new") && group.Commit();
        } else {
          written = WriteTextFile(path, "new");
        }
        umask(before);
        ASSERT_TRUE(written);
        struct stat st {};
        // A link to a missing file is replaced by the new file itself.
        const QString made = linked && c.Old == 0 ? path : file;
        ASSERT_EQ(lstat(Raw(made).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.Old != 0 ? c.Old : (0666 & ~c.Mask));
        if (c.Old != 0) {
          ASSERT_EQ(chmod(Raw(file).c_str(), 0600), 0);
        }
        EXPECT_EQ(Get(made), "new");
      }
    }
  }
  // Nothing of the writers is left beside the files.
  for (const QString& entry : AllEntries()) EXPECT_FALSE(entry.startsWith('.')) << entry.toStdString();
}

// While a TFolderSyncsLater is open, a group's commit puts every file in place and leaves
// the syncs of its folders to the scope; inner scopes leave them to the outermost one,
// and none is open on another thread.
TEST_F(ReplacingFiles, FolderSyncsLeftToTheOpenScope) {
  EXPECT_FALSE(TFolderSyncsLater::Leave({Raw(FTemp.path())}));
  ASSERT_TRUE(QDir().mkpath(At("sub")));
  Put(At("a"), "old a");
  {
    TFolderSyncsLater outer;
    {
      TFolderSyncsLater inner;
      TReplacingGroup group;
      ASSERT_TRUE(group.Add(At("a"), "new a"));
      ASSERT_TRUE(group.Add(At("sub/b"), "new b"));
      ASSERT_TRUE(group.Commit());
      EXPECT_EQ(Get(At("a")), "new a");
      EXPECT_EQ(Get(At("sub/b")), "new b");
      inner.Run();
    }
    bool elsewhere = true;
    std::thread([&elsewhere, this] { elsewhere = TFolderSyncsLater::Leave({Raw(FTemp.path())}); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(TFolderSyncsLater::Leave({Raw(FTemp.path()), Raw(At("missing"))}));
    outer.Run();
    outer.Run();  // nothing left: a second run does nothing
  }
  EXPECT_FALSE(TFolderSyncsLater::Leave({Raw(FTemp.path())}));
  EXPECT_EQ(AllEntries(), QStringList({"a", "sub"}));
}
