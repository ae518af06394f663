#include "Core/Error.h"
#include "common/TestSupport.h"
#include "Core/Utils.h"

#include "Version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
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

bool IsLink(const QString& path) {
  struct stat st;
  return lstat(Raw(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ino_t Inode(const QString& path) {
  struct stat st;
  return lstat(Raw(path).c_str(), &st) == 0 ? st.st_ino : 0;
}

unsigned Mode(const QString& path) {
  struct stat st;
  return lstat(Raw(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QStringList Names(const std::vector<TFolderEntry>& entries) {
  QStringList names;
  for (const auto& e : entries) names << e.Name;
  return names;
}

// Limits the size of files this process may write, so that writes fail part way.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t bytes) {
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld;
  void (*FOldHandler)(int);
};

class Files : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }
  QString At(const QString& relative) const { return FTemp.path() + "/" + relative; }
  QString Dir() const { return FTemp.path(); }

  QTemporaryDir FTemp;
};

}  // namespace

TEST(FileMasks, WindowsWildcardRules) {
  struct {
    const char* Name;
    const char* Mask;
    bool Expected;
  } const cases[] = {
      {"Gain--g1", "*--*.*", true},
      {"Gain--g1.lua", "*--*.*", true},
      {"--", "*--*.*", true},
      {"plain", "*--*.*", false},
      {"a-b", "*--*.*", false},
      {"abc", "*.*", true},  // "*.*" also matches names without a dot
      {"a.b", "*.*", true},
      {".backup", "*.*", true},
      {"abc", "*", true},
      {"ABC.TXT", "*.txt", true},  // letters without regard to case
      {"abc.txt.bak", "*.txt", false},
      {"a.b.txt", "*.txt", true},
      {"a", "a.*", true},
      {"a.lua", "a.*", true},
      {"ab", "a.*", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"\u00c4rger.txt", "\u00e4*.TXT", true},
      {"abab", "*ab", true},
      {"aXbXc", "a*b*c", true},
      {"abcd", "a*b*c", false},
      {"x", "", false},
      {"a.b", "a", false},
      {"Project.vela", "*.vela", true},
      {"Project.vela.~001", "*.vela", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesFileMask(QString::fromUtf8(c.Name), QString::fromUtf8(c.Mask)), c.Expected)
        << c.Name << " with " << c.Mask;
}

TEST_F(Files, ListingsAreSortedByName) {
  // Created in an order that is neither sorted nor reversed, so readdir's order shows.
  const QStringList created = {"m", "b", "Z", "a_", "aB", "A", "c.txt", "y", "a", "k--x", "d", "x9", "x10"};
  for (const auto& name : created) Put(At(name), "");
  ASSERT_TRUE(QDir().mkdir(At("sub")));
  Put(At(".hidden"), "");

  // Letters compare as upper case ("_" after the letters), names equal but for case in
  // code order.
  const QStringList all = {".hidden", "A", "a", "aB", "a_", "b", "c.txt", "d", "k--x",
                           "m",       "sub", "x10", "x9", "y", "Z"};
  EXPECT_EQ(Names(FindFiles(At("*"), faAnyFile)), all);
  EXPECT_EQ(Names(FindFiles(At("*.*"), faAnyFile)), all);

  QStringList plain = all;
  plain.removeAll(".hidden");
  plain.removeAll("sub");
  EXPECT_EQ(Names(FindFiles(At("*"), 0)), plain);
  EXPECT_EQ(Names(FindFiles(At("*"), faReadOnly | faArchive)), plain);

  QStringList withFolders = all;
  withFolders.removeAll(".hidden");
  EXPECT_EQ(Names(FindFiles(At("*"), faDirectory)), withFolders);

  EXPECT_EQ(Names(FindFiles(At("*--*.*"), faAnyFile)), QStringList{"k--x"});
  EXPECT_EQ(Names(FindFiles(At("A*"), 0)), (QStringList{"A", "a", "aB", "a_"}));
  EXPECT_TRUE(FindFiles(At("missing/*"), faAnyFile).empty());

  const auto entries = FindFiles(At("s*"), faAnyFile);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].IsDirectory());
}

TEST_F(Files, ListingsMarkLinksAndReadOnlyFiles) {
  Put(At("target.txt"), "x");
  ASSERT_EQ(symlink("target.txt", Raw(At("link.txt")).c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Raw(At("dangling.txt")).c_str()), 0);
  ASSERT_EQ(symlink(".", Raw(At("folderlink")).c_str()), 0);
  Put(At("ro.txt"), "");
  chmod(Raw(At("ro.txt")).c_str(), 0444);

  const auto entries = FindFiles(At("*"), faAnyFile);
  ASSERT_EQ(Names(entries), (QStringList{"dangling.txt", "folderlink", "link.txt", "ro.txt", "target.txt"}));
  EXPECT_EQ(entries[0].Attributes & (faSymLink | faDirectory), faSymLink);
  EXPECT_EQ(entries[1].Attributes & (faSymLink | faDirectory), faSymLink | faDirectory);
  EXPECT_EQ(entries[2].Attributes & (faSymLink | faDirectory), faSymLink);
  EXPECT_NE(entries[3].Attributes & faReadOnly, 0u);
  EXPECT_EQ(entries[4].Attributes, 0u);
  // A link to a folder is a folder for the search attributes.
  EXPECT_EQ(Names(FindFiles(At("*"), 0)), (QStringList{"dangling.txt", "link.txt", "ro.txt", "target.txt"}));
}

TEST_F(Files, ReadTextFileInTextMode) {
  Put(At("t.txt"), std::string("a\r\nb\rc\n\r\n\0z\r\n", 13));
  EXPECT_EQ(ReadTextFile(At("t.txt")), std::string("a\nb\rc\n\n\0z\n", 10));
  Put(At("empty.txt"), "");
  EXPECT_EQ(ReadTextFile(At("empty.txt")), "");
  EXPECT_EQ(ReadTextFile(At("missing.txt")), "");
  EXPECT_EQ(ReadTextFile(Dir()), "");
  EXPECT_EQ(ReadTextFile(QString()), "");
}

TEST_F(Files, NamedPipesGiveNothingAndNeverWait) {
  // Nobody writes to or reads from these pipes: opening them must not wait for a peer.
  ASSERT_EQ(mkfifo(Raw(At("pipe")).c_str(), 0644), 0);
  EXPECT_EQ(ReadTextFile(At("pipe")), "");
  EXPECT_FALSE(CopyFileTo(At("pipe"), At("copy"), false));
  EXPECT_FALSE(Exists(At("copy")));

  ASSERT_TRUE(QDir().mkdir(At("probe")));
  ASSERT_EQ(mkfifo(Raw(At("probe/$$$.$$$")).c_str(), 0644), 0);
  EXPECT_FALSE(IsDirectoryWritable(At("probe")));
}

TEST_F(Files, WriteTextFileWritesBytesUnchanged) {
  const std::string text("line 1\r\nline 2\n\0end", 19);
  ASSERT_TRUE(WriteTextFile(At("w.txt"), text));
  EXPECT_EQ(Get(At("w.txt")), text);
  ASSERT_TRUE(WriteTextFile(At("w.txt"), "short"));
  EXPECT_EQ(Get(At("w.txt")), "short");
  ASSERT_TRUE(WriteTextFile(At("w.txt"), ""));
  EXPECT_EQ(Get(At("w.txt")), "");
  EXPECT_EQ(ReadTextFile(At("w.txt")), "");
  // Nothing but the file is left in the folder.
  EXPECT_EQ(Names(FindFiles(At("*"), faAnyFile)), QStringList{"w.txt"});
}

TEST_F(Files, WriteTextFileKeepsPermissionsAndLinks) {
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_TRUE(WriteTextFile(At("new.txt"), "x"));
  EXPECT_EQ(Mode(At("new.txt")), 0666u & ~mask);

  Put(At("private.txt"), "old");
  chmod(Raw(At("private.txt")).c_str(), 0600);
  ASSERT_TRUE(WriteTextFile(At("private.txt"), "new"));
  EXPECT_EQ(Mode(At("private.txt")), 0600u);

  ASSERT_EQ(symlink("private.txt", Raw(At("link.txt")).c_str()), 0);
  ASSERT_TRUE(WriteTextFile(At("link.txt"), "through the link"));
  EXPECT_TRUE(IsLink(At("link.txt")));
  EXPECT_EQ(Get(At("private.txt")), "through the link");
}

TEST_F(Files, WriteTextFileReportsFailuresAndKeepsTheOldFile) {
  EXPECT_FALSE(WriteTextFile(At("missing/w.txt"), "x"));
  EXPECT_FALSE(Exists(At("missing")));
  EXPECT_FALSE(WriteTextFile(Dir(), "x"));

  Put(At("keep.txt"), "old contents");
  {
    TFileSizeLimit limit(100);  // the write fails part way
    EXPECT_FALSE(WriteTextFile(At("keep.txt"), std::string(100000, 'x')));
  }
  EXPECT_EQ(Get(At("keep.txt")), "old contents");
  EXPECT_EQ(Names(FindFiles(At("*"), faAnyFile)), QStringList{"keep.txt"});

  // A text small enough for one buffered write: only its last flush falls short.
  {
    TFileSizeLimit limit(100);
    EXPECT_FALSE(WriteTextFile(At("keep.txt"), std::string(4000, 'y')));
  }
  EXPECT_EQ(Get(At("keep.txt")), "old contents");
  EXPECT_EQ(Names(FindFiles(At("*"), faAnyFile)), QStringList{"keep.txt"});
}

TEST_F(Files, AReplacingFileThatIsNotCommittedLeavesNothing) {
  Put(At("keep.txt"), "old contents");
  {
    TReplacingFile file(At("keep.txt"));
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("new", 3));
  }
  EXPECT_EQ(Get(At("keep.txt")), "old contents");
  EXPECT_EQ(Names(FindFiles(At("*"), faAnyFile)), QStringList{"keep.txt"});
}

TEST_F(Files, CopyFileTo) {
  Put(At("a.txt"), "a\r\nb");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, Raw(At("a.txt")).c_str(), times, 0);
  chmod(Raw(At("a.txt")).c_str(), 0640);

  ASSERT_TRUE(CopyFileTo(At("a.txt"), At("b.txt"), true));
  EXPECT_EQ(Get(At("b.txt")), "a\r\nb");
  EXPECT_EQ(Mode(At("b.txt")), 0640u);
  EXPECT_EQ(QFileInfo(At("b.txt")).lastModified(), QFileInfo(At("a.txt")).lastModified());

  Put(At("c.txt"), "other");
  EXPECT_FALSE(CopyFileTo(At("a.txt"), At("c.txt"), true));
  EXPECT_EQ(Get(At("c.txt")), "other");
  EXPECT_TRUE(CopyFileTo(At("a.txt"), At("c.txt"), false));
  EXPECT_EQ(Get(At("c.txt")), "a\r\nb");

  EXPECT_FALSE(CopyFileTo(At("missing.txt"), At("d.txt"), false));
  EXPECT_FALSE(Exists(At("d.txt")));
  EXPECT_FALSE(CopyFileTo(Dir(), At("d.txt"), false));
  EXPECT_FALSE(CopyFileTo(At("a.txt"), At("missing/d.txt"), false));
}

TEST_F(Files, MoveAndRename) {
  Put(At("a.txt"), "a");
  Put(At("b.txt"), "b");
  EXPECT_FALSE(MoveFileTo(At("a.txt"), At("b.txt"), true));
  EXPECT_EQ(Get(At("a.txt")), "a");
  EXPECT_EQ(Get(At("b.txt")), "b");
  EXPECT_TRUE(MoveFileTo(At("a.txt"), At("b.txt"), false));
  EXPECT_FALSE(Exists(At("a.txt")));
  EXPECT_EQ(Get(At("b.txt")), "a");
  EXPECT_FALSE(MoveFileTo(At("a.txt"), At("c.txt"), false));

  ASSERT_TRUE(QDir().mkpath(At("folder/inner")));
  Put(At("folder/inner/f"), "f");
  EXPECT_TRUE(MoveFileTo(At("folder"), At("moved"), true));
  EXPECT_EQ(Get(At("moved/inner/f")), "f");

  // A rename never replaces an existing file.
  Put(At("x"), "x");
  EXPECT_FALSE(RenameFileTo(At("x"), At("b.txt")));
  EXPECT_EQ(Get(At("x")), "x");
  EXPECT_EQ(Get(At("b.txt")), "a");
  EXPECT_TRUE(RenameFileTo(At("x"), At("y")));
  EXPECT_EQ(Get(At("y")), "x");
  EXPECT_FALSE(Exists(At("x")));
  EXPECT_TRUE(RenameFileTo(At("moved"), At("renamed")));
  EXPECT_EQ(Get(At("renamed/inner/f")), "f");
  EXPECT_FALSE(RenameFileTo(At("missing"), At("z")));
}

TEST_F(Files, MoveAcrossFileSystemsCopiesAndDeletes) {
  struct stat here, shm;
  if (stat(Raw(Dir()).c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "not on this machine: no second file system at hand";
  QTemporaryDir other(QStringLiteral("/dev/shm/vela-test-XXXXXX"));
  ASSERT_TRUE(other.isValid());

  Put(At("f.txt"), "file");
  Put(other.path() + "/f.txt", "old");
  EXPECT_FALSE(MoveFileTo(At("f.txt"), other.path() + "/f.txt", true));
  EXPECT_TRUE(MoveFileTo(At("f.txt"), other.path() + "/f.txt", false));
  EXPECT_FALSE(Exists(At("f.txt")));
  EXPECT_EQ(Get(other.path() + "/f.txt"), "file");

  ASSERT_TRUE(QDir().mkpath(At("tree/sub")));
  Put(At("tree/sub/g"), "g");
  ASSERT_EQ(symlink("sub/g", Raw(At("tree/link")).c_str()), 0);
  EXPECT_TRUE(MoveFileTo(At("tree"), other.path() + "/tree", false));
  EXPECT_FALSE(Exists(At("tree")));
  EXPECT_EQ(Get(other.path() + "/tree/sub/g"), "g");
  EXPECT_TRUE(IsLink(other.path() + "/tree/link"));
}

TEST_F(Files, DeleteFileAtAndDeleteFiles) {
  Put(At("a.tmp"), "");
  EXPECT_TRUE(DeleteFileAt(At("a.tmp")));
  EXPECT_FALSE(Exists(At("a.tmp")));
  EXPECT_FALSE(DeleteFileAt(At("a.tmp")));
  EXPECT_FALSE(DeleteFileAt(Dir()));

  Put(At("ro.tmp"), "");
  chmod(Raw(At("ro.tmp")).c_str(), 0444);
  EXPECT_FALSE(DeleteFileAt(At("ro.tmp")));  // read-only files stay
  EXPECT_TRUE(Exists(At("ro.tmp")));
  chmod(Raw(At("ro.tmp")).c_str(), 0644);

  Put(At("target"), "t");
  ASSERT_EQ(symlink("target", Raw(At("link")).c_str()), 0);
  EXPECT_TRUE(DeleteFileAt(At("link")));
  EXPECT_TRUE(Exists(At("target")));

  for (const char* name : {"1.tmp", "2.TMP", "3.txt", ".4.tmp"}) Put(At(name), "");
  ASSERT_TRUE(QDir().mkdir(At("d.tmp")));
  EXPECT_EQ(DeleteFiles(At("*.tmp"), 0), 3);  // ro.tmp, 1.tmp, 2.TMP; hidden and folders stay
  EXPECT_EQ(Names(FindFiles(At("*"), faAnyFile)), (QStringList{".4.tmp", "3.txt", "d.tmp", "target"}));
  EXPECT_EQ(DeleteFiles(At("*.tmp"), faAnyFile), 1);
  EXPECT_TRUE(Exists(At("d.tmp")));
  EXPECT_EQ(DeleteFiles(At("missing/*"), faAnyFile), 0);
}

TEST_F(Files, DeleteDirectoryDeletesTheTree) {
  ASSERT_TRUE(QDir().mkpath(At("run/a/b")));
  ASSERT_TRUE(QDir().mkpath(At("run/empty")));
  Put(At("run/1"), "");
  Put(At("run/a/2"), "");
  Put(At("run/a/b/3"), "");
  Put(At("run/.Settings.cfg"), "");
  Put(At("run/a/ro"), "");
  chmod(Raw(At("run/a/ro")).c_str(), 0444);
  EXPECT_EQ(DeleteDirectory(At("run")), 5);
  EXPECT_FALSE(Exists(At("run")));
  EXPECT_EQ(DeleteDirectory(At("run")), 0);
  EXPECT_EQ(DeleteDirectory(QString()), 0);
}

TEST_F(Files, DeleteDirectoryNeverFollowsLinks) {
  // Outside the folder to empty: a folder with a file, and a single file.
  ASSERT_TRUE(QDir().mkpath(At("outside/deep")));
  Put(At("outside/keep"), "keep");
  Put(At("outside/deep/keep"), "keep");
  Put(At("precious"), "precious");

  ASSERT_TRUE(QDir().mkpath(At("run/sub")));
  Put(At("run/own"), "");
  ASSERT_EQ(symlink(Raw(At("outside")).c_str(), Raw(At("run/folderlink")).c_str()), 0);
  ASSERT_EQ(symlink(Raw(At("outside")).c_str(), Raw(At("run/sub/folderlink")).c_str()), 0);
  ASSERT_EQ(symlink(Raw(At("precious")).c_str(), Raw(At("run/filelink")).c_str()), 0);

  EXPECT_EQ(DeleteDirectory(At("run")), 4);  // the file and the three links
  EXPECT_FALSE(Exists(At("run")));
  EXPECT_EQ(Get(At("outside/keep")), "keep");
  EXPECT_EQ(Get(At("outside/deep/keep")), "keep");
  EXPECT_EQ(Get(At("precious")), "precious");

  // The folder itself is a link: only the link goes.
  ASSERT_EQ(symlink(Raw(At("outside")).c_str(), Raw(At("runlink")).c_str()), 0);
  EXPECT_EQ(DeleteDirectory(At("runlink")), 0);
  EXPECT_FALSE(Exists(At("runlink")));
  EXPECT_EQ(DeleteDirectory(At("runlink/")), 0);
  EXPECT_EQ(Get(At("outside/deep/keep")), "keep");
  ASSERT_EQ(symlink(Raw(At("outside")).c_str(), Raw(At("runlink")).c_str()), 0);
  EXPECT_EQ(DeleteDirectory(At("runlink/")), 0);
  EXPECT_EQ(Get(At("outside/deep/keep")), "keep");
}

TEST_F(Files, CreateChangeAndProbeFolders) {
  EXPECT_TRUE(CreateDirectoryChecked(At("one")));
  EXPECT_TRUE(CreateDirectoryChecked(At("one")));  // exists already
  EXPECT_TRUE(CreateDirectoryChecked(At("a/b/c")));
  EXPECT_TRUE(QFileInfo(At("a/b/c")).isDir());
  Put(At("file"), "");
  EXPECT_FALSE(CreateDirectoryChecked(At("file")));
  EXPECT_FALSE(CreateDirectoryChecked(At("file/sub")));

  EXPECT_TRUE(IsDirectoryWritable(At("one")));
  EXPECT_FALSE(Exists(At("one/$$$.$$$")));
  EXPECT_FALSE(IsDirectoryWritable(At("missing")));
  EXPECT_FALSE(IsDirectoryWritable(At("file")));
  if (geteuid() != 0) {
    chmod(Raw(At("one")).c_str(), 0555);
    EXPECT_FALSE(IsDirectoryWritable(At("one")));
    chmod(Raw(At("one")).c_str(), 0755);
  }

  const QString before = QDir::currentPath();
  EXPECT_TRUE(ChangeDirectory(At("a/b")));
  EXPECT_EQ(QDir::currentPath(), QDir(At("a/b")).canonicalPath());
  EXPECT_FALSE(ChangeDirectory(At("missing")));
  EXPECT_EQ(QDir::currentPath(), QDir(At("a/b")).canonicalPath());
  EXPECT_TRUE(ChangeDirectory(before));
}

TEST_F(Files, CopyDirectoryCopiesTheTree) {
  ASSERT_TRUE(QDir().mkpath(At("src/sub/deeper")));
  Put(At("src/a"), "a");
  Put(At("src/sub/b"), "b");
  Put(At("src/sub/deeper/c"), "c");
  ASSERT_EQ(symlink("sub/b", Raw(At("src/link")).c_str()), 0);

  EXPECT_TRUE(CopyDirectory(At("src"), At("dst")));
  EXPECT_EQ(Get(At("dst/a")), "a");
  EXPECT_EQ(Get(At("dst/sub/deeper/c")), "c");
  EXPECT_TRUE(IsLink(At("dst/link")));
  EXPECT_EQ(Get(At("dst/link")), "b");

  // Into an existing tree: files are replaced, others stay.
  Put(At("src/a"), "new a");
  Put(At("dst/extra"), "x");
  EXPECT_TRUE(CopyDirectory(At("src"), At("dst")));
  EXPECT_EQ(Get(At("dst/a")), "new a");
  EXPECT_EQ(Get(At("dst/extra")), "x");

  EXPECT_FALSE(CopyDirectory(At("missing"), At("dst2")));
  EXPECT_FALSE(CopyDirectory(At("src/a"), At("dst2")));
  EXPECT_FALSE(CopyDirectory(At("src"), At("src/sub/copy")));  // into itself
  EXPECT_FALSE(Exists(At("src/sub/copy")));
  EXPECT_FALSE(CopyDirectory(At("src"), At("src")));
}

// Names that another program renames while the copy runs end neither the copy nor make
// it come out short: once the renames are over, every file the source holds is in the
// copy with its bytes. A trial counts where the renames began after the copy and were
// over before it returned, or where the copy failed.
TEST_F(Files, CopyDirectoryGoesOnPastNamesRenamedDuringTheCopyAndComesOutWhole) {
  constexpr int Files = 3000, Renamed = 300;
  const std::string filler(200, 'x');
  int counted = 0;
  for (int trial = 0; trial < 5 && counted == 0; ++trial) {
    SCOPED_TRACE(trial);
    const QString src = At(QStringLiteral("src%1/").arg(trial)), dst = At(QStringLiteral("dst%1/").arg(trial));
    ASSERT_TRUE(QDir().mkpath(src + "sub"));
    for (int i = 0; i < Files; ++i)
      Put(src + QStringLiteral("%1/f%2").arg(i % 2 ? "sub" : ".").arg(i, 4, 10, QLatin1Char('0')),
          std::to_string(i) + filler);
    std::atomic<bool> copying{true}, duringCopy{false}, done{false};
    std::atomic<int> renamed{0};
    std::thread renamer([&] {
      // Starts once the copy has begun: its folder is there.
      while (copying && !Exists(dst)) std::this_thread::yield();
      duringCopy = copying.load();
      for (int i = 0; i < Renamed; ++i) {
        const int file = Files - 1 - i;
        const QString folder = file % 2 ? src + "sub/" : src;
        const QString name = QStringLiteral("%1").arg(file, 4, 10, QLatin1Char('0'));
        if (std::rename(Raw(folder + "f" + name).c_str(), Raw(folder + "g" + name).c_str()) == 0) ++renamed;
      }
      done = true;
    });
    const bool copied = CopyDirectory(src, dst);
    const bool renamedInTime = done;
    copying = false;
    renamer.join();
    // A copy that ended before the renames were over can't hold them; one that failed
    // failed all the same.
    if (!duringCopy || (copied && !renamedInTime)) continue;
    ++counted;
    EXPECT_EQ(renamed.load(), Renamed);
    ASSERT_TRUE(copied);
    int missing = 0;
    for (const QString& sub : {QString(), QStringLiteral("sub/")})
      for (const QString& name : QDir(src + sub).entryList(QDir::Files))
        if (Get(dst + sub + name) != Get(src + sub + name) && ++missing <= 10)
          ADD_FAILURE() << (sub + name).toStdString() << " is not in the copy as in the source";
    EXPECT_EQ(missing, 0);
  }
  EXPECT_EQ(counted, 1) << "no trial renamed while the copy ran";
}

// An entry that no copy takes (a pipe) makes the copy fail, and a move across file
// systems then keeps its source.
TEST_F(Files, CopyDirectoryFailsOnAnEntryItCannotCopy) {
  ASSERT_TRUE(QDir().mkpath(At("src/sub")));
  Put(At("src/a"), "a");
  ASSERT_EQ(mkfifo(Raw(At("src/sub/pipe")).c_str(), 0600), 0);
  EXPECT_FALSE(CopyDirectory(At("src"), At("dst")));
  EXPECT_EQ(Get(At("src/a")), "a");
}

// The folder copy of Save as: the new name holds the whole copy or nothing; a copy that
// fails names the first entry it could not copy and the system's reason, and is removed,
// or, where that fails, says where it stays.
namespace {

std::atomic<int> FailingStep{-1};
std::atomic<int> FailingAt{0};
std::atomic<int> FailingError{0};
std::atomic<int> StepCalls{0};

// Fails the FailingAt-th call of FailingStep (and every later one) with FailingError.
int FailAt(TSaveStep step) {
  if (int(step) != FailingStep.load()) return 0;
  return ++StepCalls >= FailingAt.load() ? FailingError.load() : 0;
}

class TFailingStep {
public:
  TFailingStep(TSaveStep step, int at, int error) {
    FailingStep = int(step);
    FailingAt = at;
    FailingError = error;
    StepCalls = 0;
    SetSaveFault(FailAt);
  }
  ~TFailingStep() {
    SetSaveFault(nullptr);
    FailingStep = -1;
  }
};

// The hidden copies in the folder.
QStringList HiddenCopies(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
      .filter(".vela-copy-");
}

}  // namespace

TEST_F(Files, CopyFolderWholeCopiesTheTreeUnderItsNewNameOnly) {
  ASSERT_TRUE(QDir().mkpath(At("src/sub/.backup")));
  Put(At("src/Project.vela"), "p");
  Put(At("src/sub/.backup/b.~001"), "b1");
  ASSERT_EQ(symlink("sub/.backup/b.~001", Raw(At("src/link")).c_str()), 0);
  ASSERT_EQ(chmod(Raw(At("src")).c_str(), 0750), 0);
  TCopyFailure failure;
  ASSERT_TRUE(CopyFolderWhole(At("src"), At("dst"), failure)) << failure.Reason.toStdString();
  EXPECT_EQ(Get(At("dst/Project.vela")), "p");
  EXPECT_EQ(Get(At("dst/sub/.backup/b.~001")), "b1");
  EXPECT_TRUE(IsLink(At("dst/link")));
  EXPECT_EQ(Mode(At("dst")), 0750u);
  EXPECT_TRUE(HiddenCopies(Dir()).isEmpty());
  // Never over an existing folder, nor into the folder copied.
  Put(At("dst/mine"), "m");
  EXPECT_FALSE(CopyFolderWhole(At("src"), At("dst"), failure));
  EXPECT_EQ(failure.Error, EEXIST);
  EXPECT_EQ(Get(At("dst/mine")), "m");
  EXPECT_FALSE(CopyFolderWhole(At("src"), At("src/sub/copy"), failure));
  EXPECT_FALSE(Exists(At("src/sub/copy")));
  EXPECT_TRUE(HiddenCopies(Dir()).isEmpty());
  EXPECT_TRUE(HiddenCopies(At("src/sub")).isEmpty());
}

// Each way a copy fails: what it names, and what it leaves.
TEST_F(Files, CopyFolderWholeNamesTheEntryAndTheReasonOfAFailureAndRemovesTheCopy) {
  ASSERT_TRUE(QDir().mkpath(At("src/a")));
  Put(At("src/Project.vela"), "p");
  Put(At("src/a/one"), "1");
  Put(At("src/a/two"), "2");
  struct {
    const char* Name;
    bool Pipe;                   // a pipe "src/a/pipe" in the source
    TSaveStep Step;              // the step that fails
    int At, Error;               // its call, and the error (0: none fails)
    bool Entry;                  // the failure names an entry of the source
    int Reason;                  // the error whose system text the reason gives
    bool Left;                   // the copy stays (its removal fails)
  } const cases[] = {
      {"a pipe", true, TSaveStep::Copy, 0, 0, true, ENOTSUP, false},
      {"a full disk", false, TSaveStep::Copy, 3, ENOSPC, true, ENOSPC, false},
      {"a sync pass that fails", false, TSaveStep::Sync, 1, EIO, false, EIO, false},
      {"a pipe, and the removal fails", true, TSaveStep::Remove, 1, EIO, true, ENOTSUP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    unlink(Raw(At("src/a/pipe")).c_str());
    if (c.Pipe) {
      ASSERT_EQ(mkfifo(Raw(At("src/a/pipe")).c_str(), 0600), 0);
    }
    TCopyFailure failure;
    bool copied = false;
    {
      const TFailingStep failing(c.Step, c.At, c.Error);
      copied = CopyFolderWhole(At("src"), At("dst"), failure);
    }
    EXPECT_FALSE(copied);
    EXPECT_FALSE(Exists(At("dst")));
    if (c.Entry) {
      // The first entry that could not be copied, by its path in the source.
      ASSERT_TRUE(failure.Entry.startsWith(At("src/"))) << failure.Entry.toStdString();
      EXPECT_TRUE(Exists(failure.Entry));
      if (c.Pipe) {
        EXPECT_EQ(failure.Entry, At("src/a/pipe"));
      }
    } else {
      EXPECT_TRUE(failure.Entry.isEmpty()) << failure.Entry.toStdString();
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(c.Reason)) +
                           (c.Pipe ? QStringLiteral(" (a named pipe)") : QString());
    EXPECT_EQ(failure.Reason, reason);
    EXPECT_EQ(failure.Error, c.Reason);
    const QStringList hidden = HiddenCopies(Dir());
    if (c.Left) {
      ASSERT_EQ(hidden, QStringList{QFileInfo(failure.Left).fileName()});
      EXPECT_EQ(QFileInfo(failure.Left).absolutePath(), QFileInfo(At("dst")).absolutePath());
      EXPECT_TRUE(IsFolderCopyName(hidden[0]));
    } else {
      EXPECT_TRUE(failure.Left.isEmpty()) << failure.Left.toStdString();
      EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
    }
  }
  // The next copy to the name removes the copy that stayed (no copy makes it any more).
  unlink(Raw(At("src/a/pipe")).c_str());
  ASSERT_EQ(HiddenCopies(Dir()).size(), 1);
  TCopyFailure failure;
  EXPECT_TRUE(CopyFolderWhole(At("src"), At("dst"), failure)) << failure.Reason.toStdString();
  EXPECT_EQ(Get(At("dst/a/two")), "2");
  EXPECT_TRUE(HiddenCopies(Dir()).isEmpty());
}

// A copy to a name that a killed copy left a hidden folder for removes that folder first,
// and nothing else: not a copy of a process that still runs, not one to another name, not
// a link or a file of such a name, not a folder of the user's that only looks alike.
TEST_F(Files, CopyFolderWholeRemovesOnlyTheHiddenCopiesThatEndedCopiesToItsNameLeft) {
  ASSERT_TRUE(QDir().mkpath(At("src")));
  Put(At("src/Project.vela"), "p");
  const QString ended = QString::number(EndedProcess());
  const QString gone = ".dst.vela-copy-" + ended + "-0123456789ab";
  ASSERT_TRUE(QDir().mkpath(At(gone + "/sub")));
  Put(At(gone + "/Project.vela"), "part");
  const QStringList kept = {".dst.vela-copy-1-0123456789ab",                         // a running process
                            ".other.vela-copy-" + ended + "-0123456789ab",           // another name
                            ".dst.vela-copy-" + ended + "-0123456789abc",            // not its form
                            ".dst.vela-copy-" + ended,                               // not its form
                            "dst.vela-copy-" + ended + "-0123456789ab"};             // not hidden
  for (const QString& name : kept) {
    ASSERT_TRUE(QDir().mkpath(At(name)));
    Put(At(name + "/Project.vela"), "mine");
  }
  const QString link = ".dst.vela-copy-" + ended + "-ba9876543210";
  ASSERT_EQ(symlink(Raw(At("src")).c_str(), Raw(At(link)).c_str()), 0);
  EXPECT_TRUE(IsFolderCopyName(gone));
  TCopyFailure failure;
  ASSERT_TRUE(CopyFolderWhole(At("src"), At("dst"), failure)) << failure.Reason.toStdString();
  EXPECT_FALSE(Exists(At(gone)));
  for (const QString& name : kept) EXPECT_EQ(Get(At(name + "/Project.vela")), "mine") << name.toStdString();
  EXPECT_TRUE(IsLink(At(link)));
  EXPECT_EQ(Get(At("src/Project.vela")), "p");
}

TEST(FolderCopies, NamesAndInsideTheFolder) {
  struct {
    const char* Name;
    bool Copy;
  } const names[] = {
      {".Demo 1.vela-copy-4711-0123456789ab", true}, {"..vela-copy-4711-0123456789ab", true},
      {"Demo 1.vela-copy-4711-0123456789ab", false}, {".Demo.vela-copy-0-0123456789ab", false},
      {".Demo.vela-copy-4711-0123456789AB", false},  {".Demo.vela-copy-4711-0123456789", false},
      {".Demo.vela-copy-4711", false},               {"Demo", false},
  };
  for (const auto& n : names) EXPECT_EQ(IsFolderCopyName(QString::fromUtf8(n.Name)), n.Copy) << n.Name;

  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("P/sub")));
  ASSERT_EQ(symlink(Raw(dir.filePath("P")).c_str(), Raw(dir.filePath("link")).c_str()), 0);
  EXPECT_TRUE(IsInsideFolder(dir.filePath("P"), dir.filePath("P")));
  EXPECT_TRUE(IsInsideFolder(dir.filePath("P/new/copy"), dir.filePath("P")));
  EXPECT_TRUE(IsInsideFolder(dir.filePath("link/copy"), dir.filePath("P")));  // through a link
  EXPECT_TRUE(IsInsideFolder(dir.filePath("P/sub"), dir.filePath("link")));
  EXPECT_FALSE(IsInsideFolder(dir.filePath("P 1"), dir.filePath("P")));
  EXPECT_FALSE(IsInsideFolder(dir.filePath("Q/copy"), dir.filePath("P")));
}

TEST_F(Files, BackupFileRotatesOverTwelveSaves) {
  const QString file = At("Gain--gain1");
  const QString backups = At(".backup/");
  for (int save = 1; save <= 12; ++save) {
    // Before each save the file holds the text of the previous save.
    EXPECT_EQ(BackupFile(file, 10), save > 1) << "save " << save;
    ASSERT_TRUE(WriteTextFile(file, "version " + std::to_string(save)));

    const int kept = std::min(save - 1, 10);
    for (int i = 1; i <= kept; ++i) {
      const QString backup = backups + QString::asprintf("Gain--gain1.~%03d", i);
      EXPECT_EQ(Get(backup), "version " + std::to_string(save - i)) << "save " << save << " backup " << i;
    }
    EXPECT_EQ(FindFiles(backups + "*", faAnyFile).size(), static_cast<size_t>(kept)) << "save " << save;
  }
  QStringList expected;
  for (int i = 1; i <= 10; ++i) expected << QString::asprintf("Gain--gain1.~%03d", i);
  EXPECT_EQ(Names(FindFiles(backups + "*", faAnyFile)), expected);
  EXPECT_EQ(Get(backups + "Gain--gain1.~001"), "version 11");
  EXPECT_EQ(Get(backups + "Gain--gain1.~010"), "version 2");
}

TEST_F(Files, BackupFileRenamesInsteadOfCopying) {
  const QString file = At("Project.vela");
  Put(file, "1");
  ASSERT_TRUE(BackupFile(file, 10));
  Put(file, "2");
  const ino_t newest = Inode(At(".backup/Project.vela.~001"));
  ASSERT_TRUE(BackupFile(file, 10));
  EXPECT_EQ(Inode(At(".backup/Project.vela.~002")), newest);
  EXPECT_EQ(Get(At(".backup/Project.vela.~002")), "1");
  EXPECT_EQ(Get(At(".backup/Project.vela.~001")), "2");
}

TEST_F(Files, BackupFileWithGapsAndWithoutFileAsCopyingUpInTurn) {
  // Backups 1 and 3 exist: copying each one up in turn keeps 3 where it was as well.
  const QString b = At(".backup/f.~%1");
  ASSERT_TRUE(QDir().mkdir(At(".backup")));
  Put(b.arg("001"), "x");
  Put(b.arg("003"), "z");
  Put(At("f"), "file");
  EXPECT_TRUE(BackupFile(At("f"), 10));
  EXPECT_EQ(Get(b.arg("001")), "file");
  EXPECT_EQ(Get(b.arg("002")), "x");
  EXPECT_EQ(Get(b.arg("003")), "z");
  EXPECT_EQ(Get(b.arg("004")), "z");
  EXPECT_FALSE(Exists(b.arg("005")));

  // Without the file every backup moves up and the newest stays the newest.
  ASSERT_TRUE(DeleteFileAt(At("f")));
  EXPECT_FALSE(BackupFile(At("f"), 10));
  EXPECT_EQ(Get(b.arg("001")), "file");
  EXPECT_EQ(Get(b.arg("002")), "file");
  EXPECT_EQ(Get(b.arg("003")), "x");
  EXPECT_EQ(Get(b.arg("004")), "z");
  EXPECT_EQ(Get(b.arg("005")), "z");

  // A count of 3 drops everything from the third on.
  Put(At("f"), "again");
  EXPECT_TRUE(BackupFile(At("f"), 3));
  EXPECT_EQ(Get(b.arg("001")), "again");
  EXPECT_EQ(Get(b.arg("002")), "file");
  EXPECT_EQ(Get(b.arg("003")), "file");
}

TEST_F(Files, BackupFileOfARelativePath) {
  const QString before = QDir::currentPath();
  ASSERT_TRUE(ChangeDirectory(Dir()));
  Put(At("rel.txt"), "r");
  EXPECT_TRUE(BackupFile(QStringLiteral("rel.txt"), 10));
  EXPECT_TRUE(BackupFile(QStringLiteral("./sub/../rel.txt"), 10));
  ASSERT_TRUE(ChangeDirectory(before));
  EXPECT_EQ(Get(At(".backup/rel.txt.~001")), "r");
  EXPECT_EQ(Get(At(".backup/rel.txt.~002")), "r");
}

TEST_F(Files, BackupFileReportsFailures) {
  // The backup folder cannot be made: a file has its name.
  ASSERT_TRUE(QDir().mkdir(At("a")));
  Put(At("a/.backup"), "");
  Put(At("a/f"), "f");
  EXPECT_FALSE(BackupFile(At("a/f"), 10));

  // The copy fails part way: no success, and the newest backup stays intact.
  Put(At("big"), "first");
  ASSERT_TRUE(BackupFile(At("big"), 10));
  Put(At("big"), std::string(100000, 'x'));
  {
    TFileSizeLimit limit(100);
    EXPECT_FALSE(BackupFile(At("big"), 10));
  }
  EXPECT_EQ(Get(At(".backup/big.~001")), "first");
  EXPECT_EQ(Get(At(".backup/big.~002")), "first");
  EXPECT_EQ(Names(FindFiles(At(".backup/*"), faAnyFile)), (QStringList{"big.~001", "big.~002"}));
}

TEST(BackupFilePath, NoFilePathAtAllRaises) {
  for (const QString& path : {QString(), QStringLiteral("folder/"), QStringLiteral("a/.."), QStringLiteral(".")}) {
    EXPECT_THROW(BackupFile(path, 10), TError) << path.toStdString();
  }
  EXPECT_THROW(BackupFile(QStringLiteral("a") + QChar(0) + "b", 10), TError);
}

TEST(Platform, NoWineAndTheProgramsOwnVersion) {
  EXPECT_FALSE(IsWine());
  int major = -1, minor = -1, release = -1, build = -1;
  GetFileVersion(QCoreApplication::applicationFilePath(), major, minor, release, build);
  EXPECT_EQ(major, VELA_VERSION_MAJOR);
  EXPECT_EQ(minor, VELA_VERSION_MINOR);
  EXPECT_EQ(release, VELA_VERSION_RELEASE);
  EXPECT_EQ(build, VELA_VERSION_BUILD);
  EXPECT_EQ(QString::asprintf("%d.%d.%d.%d", major, minor, release, build), QStringLiteral(VELA_VERSION_TEXT));

  for (const QString& other : {QStringLiteral("/bin/sh"), QStringLiteral("/nowhere/vela"), QString()}) {
    major = minor = release = build = -1;
    GetFileVersion(other, major, minor, release, build);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(release, 0);
    EXPECT_EQ(build, 0);
  }
}

// Spare processors: the processors this process may use minus their share of the
// machine's run queue, this thread counted; never below none.
TEST(Platform, SpareProcessorsAreTheUsableOnesLessTheirShareOfTheLoad) {
  struct TCase {
    int Usable, Online;
    double Load;
    int Spare;
  } const cases[] = {
      {8, 8, 0.0, 7},   // a quiet machine: all but this thread
      {8, 8, 3.5, 4},   // a busy one leaves fewer
      {8, 8, 12.0, 0},  // an overloaded one none
      {2, 8, 0.5, 1},   // held to two of eight: a light load leaves the other
      {2, 8, 3.9, 1},   // a share of 0.975 of the queue still leaves one
      {2, 8, 8.0, 0},   // a full machine's share fills both
      {1, 8, 0.0, 0},   // a single processor has no spare one
      {4, 2, 1.0, 3},   // more usable than reported online counts as all online
      {0, 0, 0.0, 0},   // no answer at all: one processor
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SpareProcessorsOf(c.Usable, c.Online, c.Load), c.Spare) << c.Usable << "/" << c.Online << " at " << c.Load;
  EXPECT_GE(SpareProcessors(), 0);
}
