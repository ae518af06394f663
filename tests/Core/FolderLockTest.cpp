// The lock of a ".backup" folder between processes and accounts: one lock that every
// account that may write the folder meets, that an account that may only read the project
// cannot hold, that names its holder only when the holder is known, that is never written
// through a link, and that a plain opening does not make.
//
// Other accounts are played by child processes that change their user and groups (the
// tests run as root; elsewhere they skip and say why). A child runs the program's own
// save functions as that account and answers by its exit code.
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Accounts of no one on this machine: numbers, not names.
constexpr gid_t Project = 64100;  // the group that may write the project
constexpr uid_t Alice = 64101, Bob = 64102, Reader = 64103;

struct TAccount {
  uid_t Uid;
  gid_t Gid;
  std::vector<gid_t> Groups;
  mode_t Umask;
};
const TAccount AliceAccount{Alice, Alice, {Alice, Project}, 077};
const TAccount BobAccount{Bob, Bob, {Bob, Project}, 077};
const TAccount ReaderAccount{Reader, Reader, {Reader}, 022};

void Put(const QString& path, const std::string& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(text.data(), qint64(text.size()));
}

std::string Get(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<none>";
  return file.readAll().toStdString();
}

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

struct stat StatOf(const QString& path) {
  struct stat st {};
  ::lstat(Native(path).constData(), &st);
  return st;
}

// A pipe between this process and a child: one byte each way says "done".
struct TPipe {
  int Fd[2] = {-1, -1};
  TPipe() { EXPECT_EQ(::pipe2(Fd, O_CLOEXEC), 0); }
  ~TPipe() {
    for (int fd : Fd)
      if (fd >= 0) ::close(fd);
  }
  void Send(char word = 'x') { EXPECT_EQ(::write(Fd[1], &word, 1), 1); }
  bool Receive() { return Heard() != 0; }
  // The next byte sent; 0 where the other end closed.
  char Heard() {
    char c = 0;
    return ::read(Fd[0], &c, 1) == 1 ? c : 0;
  }
};

// A child process; Work runs in it (as account, where given) and its result is the exit
// code. 90: the child could not become the account.
class TChild {
public:
  TChild(const TAccount* account, const std::function<int()>& work) {
    std::fflush(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      if (account &&
          (::setgroups(account->Groups.size(), account->Groups.data()) != 0 || ::setgid(account->Gid) != 0 ||
           ::setuid(account->Uid) != 0))
        ::_exit(90);
      if (account) ::umask(account->Umask);
      int code = 91;
      try {
        code = work();
      } catch (...) {
        code = 92;
      }
      ::_exit(code);
    }
  }
  ~TChild() {
    if (FPid > 0) Wait();
  }
  pid_t Pid() const { return FPid; }
  int Wait() {
    if (FPid <= 0) return FCode;
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = 0;
    FCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return FCode;
  }

private:
  pid_t FPid = -1;
  int FCode = -1;
};

// The save-wait service of a child or of this process: records the holder it is told of,
// and gives the save up at once (so a save that would wait ends with that error).
class TGiveUp final : public TSaveWaitService {
public:
  TGiveUp() { Services::SetSaveWait(this); }
  ~TGiveUp() override { Services::SetSaveWait(nullptr); }
  bool Waiting(const QString&, const QString& holder, bool asksUser, std::chrono::milliseconds) override {
    ++Calls;
    Holder = holder;
    AsksUser = asksUser;
    return GoOn;
  }
  int Calls = 0;
  QString Holder;
  bool AsksUser = false;
  // Waits on instead of giving up (until the save's wait ends).
  bool GoOn = false;
};

// One save of a file as the program makes it file by file. The error's text, empty
// where it was saved.
QString Save(const QString& path, const std::string& text, TError* thrown = nullptr) {
  try {
    const QString pending = KeepPendingBackup(path);
    if (!WriteTextFile(path, text)) return QStringLiteral("not written");
    CommitPendingBackup(path, 10, pending);
  } catch (const TError& error) {
    if (thrown) *thrown = error;
    return QString::fromStdString(error.Message());
  }
  return {};
}

// Exit codes of the children.
enum : int { Saved = 0, Waited = 10, Refused = 11, Failed = 12 };

// One save as a child answers it: Saved, Waited (it met a lock held by another save and
// gave up), Refused (no lock could be had: a warning), Failed.
int SaveAnswer(const QString& path, const std::string& text) {
  TGiveUp wait;
  TError error(nullptr, 0, "");
  const QString message = Save(path, text, &error);
  if (message.isEmpty()) return wait.Calls == 0 ? Saved : Failed;
  if (wait.Calls > 0 && error.Kind() == TError::TKind::Notice) return Waited;
  if (error.Kind() == TError::TKind::Warning) return Refused;
  std::fprintf(stderr, "save failed: %s\n", message.toLocal8Bit().constData());
  return Failed;
}

// A project folder shared by Alice and Bob (group Project may write it, everyone may
// read it), with a file f in it.
class FolderLock : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root; these tests run as root by the README's command";
    ASSERT_TRUE(Dir.isValid());
    ASSERT_EQ(::chmod(Native(Dir.path()).constData(), 0755), 0);
    Folder = Dir.filePath("project");
    ASSERT_TRUE(QDir().mkpath(Folder));
    ASSERT_EQ(::chown(Native(Folder).constData(), Alice, Project), 0);
    ASSERT_EQ(::chmod(Native(Folder).constData(), 0775), 0);
    for (const char* name : {"f", "g"}) {
      Put(Folder + "/" + name, std::string(name) + " 1");
      ASSERT_EQ(::chown(Native(Folder + "/" + name).constData(), Alice, Project), 0);
      ASSERT_EQ(::chmod(Native(Folder + "/" + name).constData(), 0664), 0);
    }
  }

  // Holds the folder's lock in a child as a save of the account holds it, until Release.
  void HoldAs(const TAccount* account) {
    Holder = std::make_unique<TChild>(account, [this] {
      ::close(Go.Fd[1]);
      const QString pending = KeepPendingBackup(Folder + "/f");
      if (pending.isEmpty()) return 1;
      Ready.Send();
      Go.Receive();
      CommitPendingBackup(Folder + "/f", 10, pending);
      return 0;
    });
    ASSERT_TRUE(Ready.Receive());
  }
  int Release() {
    Go.Send();
    return Holder->Wait();
  }

  QTemporaryDir Dir;
  QString Folder;
  TPipe Ready, Go;
  std::unique_ptr<TChild> Holder;
};

}  // namespace

// A lock file made by an account with the umask 077 gets the mode and group of its folder
// (and so does the ".backup" folder it makes), so that another account of the project's
// group meets the same lock: its save waits for the first one's, and goes through after.
TEST_F(FolderLock, AnotherWriterMeetsTheLockThatAUmask077AccountMade) {
  ASSERT_EQ(::chmod(Native(Folder).constData(), 02770), 0);
  TChild first(&AliceAccount, [this] { return SaveAnswer(Folder + "/f", "f 2"); });
  ASSERT_EQ(first.Wait(), Saved);
  const struct stat backup = StatOf(Folder + "/.backup"), lock = StatOf(Folder + "/.backup/.lock");
  EXPECT_EQ(backup.st_mode & 07777, 02770u);
  EXPECT_EQ(backup.st_gid, Project);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_mode & 07777, 0660u) << "read and write for the owner and the group, nothing for others";
  EXPECT_EQ(lock.st_gid, Project);
  EXPECT_EQ(lock.st_size, 0) << "the holder's words go with the lock";

  // Alice holds it: Bob's save meets it (and gives up here); then it goes through.
  HoldAs(&AliceAccount);
  TChild waiting(&BobAccount, [this] { return SaveAnswer(Folder + "/g", "g 2"); });
  EXPECT_EQ(waiting.Wait(), Waited);
  EXPECT_EQ(Get(Folder + "/g"), "g 1");
  EXPECT_EQ(Release(), 0);
  TChild second(&BobAccount, [this] { return SaveAnswer(Folder + "/g", "g 2"); });
  EXPECT_EQ(second.Wait(), Saved);
  EXPECT_EQ(Get(Folder + "/g"), "g 2");
  EXPECT_EQ(Get(Folder + "/.backup/g.~001"), "g 1");
  EXPECT_EQ(Get(Folder + "/.backup/f.~001"), "f 2");
  EXPECT_EQ(Get(Folder + "/.backup/f.~002"), "f 1");
  EXPECT_EQ(StatOf(Folder + "/.backup/.lock").st_ino, lock.st_ino) << "one lock file all along";
}

// A lock file of the old kind, which an account's umask closed to the others (0600), is
// neither passed by nor replaced by another writer, who cannot tell whether it is held:
// that save stops and says why, and nothing changes. The owner's next save gives it the
// folder's mode; from then on both meet it.
TEST_F(FolderLock, AClosedLockFileOfAnotherAccountStopsTheSaveUntilItsOwnerSaves) {
  ASSERT_EQ(::chmod(Native(Folder).constData(), 02770), 0);
  ASSERT_EQ(::mkdir(Native(Folder + "/.backup").constData(), 0700), 0);
  ASSERT_EQ(::chown(Native(Folder + "/.backup").constData(), Alice, Project), 0);
  ASSERT_EQ(::chmod(Native(Folder + "/.backup").constData(), 02770), 0);
  Put(Folder + "/.backup/.lock", "");
  ASSERT_EQ(::chown(Native(Folder + "/.backup/.lock").constData(), Alice, Alice), 0);
  ASSERT_EQ(::chmod(Native(Folder + "/.backup/.lock").constData(), 0600), 0);

  TChild refused(&BobAccount, [this] {
    TError error(nullptr, 0, "");
    const QString message = Save(Folder + "/g", "g 2", &error);
    if (error.Kind() == TError::TKind::Warning && message.contains(QLatin1String("belongs to another account")))
      return Refused;
    std::fprintf(stderr, "save: %s\n", message.toLocal8Bit().constData());
    return Failed;
  });
  EXPECT_EQ(refused.Wait(), Refused);
  EXPECT_EQ(Get(Folder + "/g"), "g 1");
  EXPECT_FALSE(QFile::exists(Folder + "/.backup/g.~001"));

  TChild owner(&AliceAccount, [this] { return SaveAnswer(Folder + "/f", "f 2"); });
  EXPECT_EQ(owner.Wait(), Saved);
  EXPECT_EQ(StatOf(Folder + "/.backup/.lock").st_mode & 07777, 0660u);
  EXPECT_EQ(StatOf(Folder + "/.backup/.lock").st_gid, Project);
  TChild again(&BobAccount, [this] { return SaveAnswer(Folder + "/g", "g 2"); });
  EXPECT_EQ(again.Wait(), Saved);
}

// An account that may only read the project holds whatever it can: flock of the
// ".backup" folder and of its lock file, read locks (of its process and of its open
// description) on a lock file of the old kind that it can open. None of it delays a
// save: the writer's save goes through at once, and a lock file held by read locks is
// made anew, closed to the reader.
TEST_F(FolderLock, AReaderCannotDelayASave) {
  struct TCase {
    const char* Name;
    bool OldLockFile;  // a lock file readable by everyone, as made before
  };
  for (const TCase& c : {TCase{"lock file as made now", false}, TCase{"old lock file, readable by all", true}}) {
    SCOPED_TRACE(c.Name);
    QDir(Folder + "/.backup").removeRecursively();
    TChild made(&AliceAccount, [this] { return SaveAnswer(Folder + "/f", "f 2"); });
    ASSERT_EQ(made.Wait(), Saved);
    if (c.OldLockFile) ASSERT_EQ(::chmod(Native(Folder + "/.backup/.lock").constData(), 0644), 0);

    TPipe ready, go;
    TChild reader(&ReaderAccount, [&] {
      ::close(go.Fd[1]);
      int held = 0;
      const int folder = ::open(Native(Folder + "/.backup").constData(), O_RDONLY | O_DIRECTORY);
      if (folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0) ++held;
      const int file = ::open(Native(Folder + "/.backup/.lock").constData(), O_RDONLY);
      if (file >= 0) {
        if (::flock(file, LOCK_EX | LOCK_NB) == 0) ++held;
        struct flock range {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        if (::fcntl(file, F_OFD_SETLK, &range) == 0) ++held;
        const int again = ::open(Native(Folder + "/.backup/.lock").constData(), O_RDONLY);
        if (::fcntl(again, F_SETLK, &range) == 0) ++held;
      }
      ready.Send();
      go.Receive();
      return held;  // what it held all along
    });
    ASSERT_TRUE(ready.Receive());
    const ino_t before = StatOf(Folder + "/.backup/.lock").st_ino;
    TChild writer(&AliceAccount, [this] { return SaveAnswer(Folder + "/f", "f 3"); });
    EXPECT_EQ(writer.Wait(), Saved) << "the save neither waited nor failed";
    EXPECT_EQ(Get(Folder + "/f"), "f 3");
    go.Send();
    // The reader could flock the folder, and with a lock file of the old kind hold four.
    EXPECT_EQ(reader.Wait(), c.OldLockFile ? 4 : 1);
    const struct stat after = StatOf(Folder + "/.backup/.lock");
    EXPECT_EQ(after.st_mode & 07777, 0660u) << "closed to those who only read";
    EXPECT_EQ(after.st_ino != before, c.OldLockFile) << "made anew only where readers held it";
  }
}

// The wait names the holder only where the lock itself reports that process now on this
// host; the words that the lock file holds alone (an earlier holder's, another host's, a
// holder of an older kind without the mark) name no one, and the message says "another
// vela".
TEST_F(FolderLock, AHolderIsNamedOnlyWhenItHoldsTheLockNow) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  struct TCase {
    const char* Name;
    bool Mark;         // the holder's record lock on the second byte
    const char* Text;  // the file's words; "<self>" for the holder's own process id
    bool Named;
  };
  const TCase cases[] = {
      {"a save of this program", true, "<self> <host>\n", true},
      {"words of an earlier holder", true, "4711 <host>\n", false},
      {"words of another host", true, "<self> build-07.lab\n", false},
      {"no mark, as an older program holds it", false, "<self> <host>\n", false},
      {"no words yet", true, "", false},
  };
  TChild made(nullptr, [this] { return SaveAnswer(Folder + "/f", "f 2"); });
  ASSERT_EQ(made.Wait(), Saved);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPipe ready, go;
    TChild holder(nullptr, [&] {
      ::close(go.Fd[1]);
      const int fd = ::open(Native(Folder + "/.backup/.lock").constData(), O_RDWR);
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_len = 1;
      if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &range) != 0) return 1;
      range.l_start = 1;
      if (c.Mark && ::fcntl(fd, F_SETLK, &range) != 0) return 2;
      std::string text = c.Text;
      if (const auto at = text.find("<self>"); at != std::string::npos) text.replace(at, 6, std::to_string(::getpid()));
      if (const auto at = text.find("<host>"); at != std::string::npos) text.replace(at, 6, host);
      if (::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()) || ::ftruncate(fd, off_t(text.size())) != 0)
        return 3;
      ready.Send();
      go.Receive();
      return 0;
    });
    ASSERT_TRUE(ready.Receive());
    TGiveUp wait;
    TError error(nullptr, 0, "");
    const QString message = Save(Folder + "/g", "g 2", &error);
    go.Send();
    const pid_t pid = holder.Pid();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(wait.Calls, 1);
    EXPECT_EQ(wait.Holder, c.Named ? QStringLiteral("process %1").arg(pid) : QString());
    EXPECT_TRUE(message.contains(c.Named ? QStringLiteral("another vela (process %1)").arg(pid)
                                         : QStringLiteral("another vela was saving")))
        << message.toStdString();
    EXPECT_EQ(error.Kind(), TError::TKind::Notice);
    EXPECT_EQ(Get(Folder + "/g"), "g 1");
  }
}

// A save that waits for another vela's save whose question waits for its user (a
// TSaveAsksUser open there, from before the lock was taken or from while it is held)
// learns it from the lock file and says so: to the save-wait service, in the words of a
// save given up and in those of a save that stopped waiting. Once the question is
// answered (the lock still held) the words are those of any save again.
TEST_F(FolderLock, AWaitSaysWhereTheHoldersSaveWaitsForItsUser) {
  const QString askingWords = QStringLiteral("its save waited for its user to answer a question in that vela");
  const QString stoppedWords = QStringLiteral("its save waits for its user to answer a question in that vela");
  for (const bool askedFirst : {true, false}) {
    SCOPED_TRACE(askedFirst ? "asked before the lock was taken" : "asked while the lock is held");
    TPipe ready, go;
    TChild holder(nullptr, [&] {
      ::close(go.Fd[1]);
      std::optional<TSaveAsksUser> asking;
      if (askedFirst) asking.emplace();
      const QString pending = KeepPendingBackup(Folder + "/f");
      if (pending.isEmpty()) return 1;
      if (!askedFirst) asking.emplace();
      ready.Send();
      if (!go.Receive()) return 2;
      asking.reset();  // answered
      ready.Send();
      if (!go.Receive()) return 3;
      CommitPendingBackup(Folder + "/f", 10, pending);
      return 0;
    });
    ASSERT_TRUE(ready.Receive());
    const QString named = QStringLiteral("process %1").arg(holder.Pid());
    for (const bool asking : {true, false}) {
      SCOPED_TRACE(asking ? "the question open" : "the question answered");
      if (!asking) {
        go.Send();
        ASSERT_TRUE(ready.Receive());
      }
      {
        TGiveUp wait;
        const QString message = Save(Folder + "/g", "g 2");
        EXPECT_EQ(wait.Holder, named);
        EXPECT_EQ(wait.AsksUser, asking);
        EXPECT_TRUE(message.startsWith("You gave the save up while it waited: another vela (" + named + ")"))
            << message.toStdString();
        EXPECT_EQ(message.contains(askingWords), asking) << message.toStdString();
      }
      {
        TGiveUp wait;
        wait.GoOn = true;
        SetSaveLockWait(std::chrono::milliseconds(200));
        const QString message = Save(Folder + "/g", "g 2");
        SetSaveLockWait(std::chrono::milliseconds(0));
        EXPECT_EQ(wait.AsksUser, asking);
        EXPECT_TRUE(message.startsWith("Another vela (" + named + ") has been saving into the folder '" + Folder + "'"))
            << message.toStdString();
        EXPECT_EQ(message.contains(stoppedWords), asking) << message.toStdString();
        EXPECT_TRUE(message.contains("Save again once that save is done")) << message.toStdString();
      }
      EXPECT_EQ(Get(Folder + "/g"), "g 1");
    }
    go.Send();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(StatOf(Folder + "/.backup/.lock").st_size, 0) << "the holder's words go with the lock";
  }
}

// A lock file that is a link (a second name of a file elsewhere, a symbolic link, one
// that leads nowhere) or no regular file is neither written through nor removed: the save
// stops and says so, the other file keeps its bytes and mode, and the recovery of an
// opening moves nothing and says why. Root, which may write anything, is held to it too.
TEST_F(FolderLock, NothingIsWrittenThroughALinkedLockFile) {
  const QString outside = Dir.filePath("outside");
  const std::string bytes(880, 'o');
  struct TCase {
    const char* Name;
    std::function<int(const char*)> Make;
    const char* Words;
  };
  const QByteArray target = Native(outside);
  const TCase cases[] = {
      {"hard link", [&](const char* at) { return ::link(target.constData(), at); }, "hard link"},
      {"symbolic link", [&](const char* at) { return ::symlink(target.constData(), at); }, "symbolic link"},
      {"dangling symbolic link", [&](const char* at) { return ::symlink((target + "-none").constData(), at); },
       "symbolic link"},
      {"folder", [](const char* at) { return ::mkdir(at, 0777); }, "no regular file"},
      {"named pipe", [](const char* at) { return ::mkfifo(at, 0666); }, "no regular file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QDir(Folder + "/.backup").removeRecursively();
    QFile::remove(outside);
    QFile::remove(outside + "-none");
    Put(outside, bytes);
    ASSERT_EQ(::chmod(target.constData(), 0640), 0);
    ASSERT_EQ(::mkdir(Native(Folder + "/.backup").constData(), 0775), 0);
    const QByteArray lock = Native(Folder + "/.backup/.lock");
    ASSERT_EQ(c.Make(lock.constData()), 0);
    Put(Folder + "/.backup/.f.~new", "f 0");  // what a killed save left: work for the recovery

    TError error(nullptr, 0, "");
    const QString message = Save(Folder + "/g", "g 2", &error);
    EXPECT_EQ(error.Kind(), TError::TKind::Warning);
    EXPECT_TRUE(message.contains(QLatin1String(c.Words))) << message.toStdString();
    EXPECT_EQ(Get(Folder + "/g"), "g 1");
    TakeBackupFailures();
    EXPECT_EQ(RecoverPendingBackups(Folder), 0);
    const QStringList reports = TakeBackupFailures();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QLatin1String("moves and removes nothing"))) << reports[0].toStdString();
    EXPECT_EQ(Get(Folder + "/.backup/.f.~new"), "f 0");

    EXPECT_EQ(Get(outside), bytes);
    EXPECT_EQ(StatOf(outside).st_mode & 07777, 0640u);
    struct stat st {};
    EXPECT_EQ(::lstat(lock.constData(), &st), 0) << "the name stays";
    EXPECT_FALSE(QFile::exists(outside + "-none")) << "nothing made where a link leads";
  }
}

// A plain opening (its recovery) writes nothing into a project whose backups are in order:
// no lock file, not even as root into a ".backup" folder that is read-only. Where there
// is work, an account that may only read leaves it and says why; a writer does it, and
// only then is the lock file made.
TEST_F(FolderLock, AnOpeningWritesNothingWhereThereIsNoWork) {
  TChild saved(&AliceAccount, [this] { return SaveAnswer(Folder + "/f", "f 2"); });
  ASSERT_EQ(saved.Wait(), Saved);
  ASSERT_EQ(::unlink(Native(Folder + "/.backup/.lock").constData()), 0);
  const auto listing = [this] { return QDir(Folder + "/.backup").entryList(QDir::AllEntries | QDir::Hidden | QDir::System); };
  const QStringList before = listing();
  for (const mode_t mode : {mode_t(02775), mode_t(0555)}) {
    ASSERT_EQ(::chmod(Native(Folder + "/.backup").constData(), mode), 0);
    TakeBackupFailures();
    EXPECT_EQ(RecoverPendingBackups(Folder), 0);
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(TakeBackupFailures().isEmpty());
  }
  ASSERT_EQ(::chmod(Native(Folder + "/.backup").constData(), 02775), 0);

  // Work: a pending copy that a killed save left.
  Put(Folder + "/.backup/.g.~new", "g 0");
  TChild reader(&ReaderAccount, [this] {
    TakeBackupFailures();
    const int recovered = RecoverPendingBackups(Folder);
    const QStringList reports = TakeBackupFailures();
    return recovered == 0 && reports.size() == 1 && reports[0].contains(QLatin1String("may not write the folder")) &&
                   reports[0].contains(QLatin1String("nothing is lost"))
               ? 0
               : 1;
  });
  EXPECT_EQ(reader.Wait(), 0);
  EXPECT_EQ(Get(Folder + "/.backup/.g.~new"), "g 0");
  EXPECT_FALSE(QFile::exists(Folder + "/.backup/.lock"));

  TChild writer(&BobAccount, [this] { return RecoverPendingBackups(Folder) == 1 ? 0 : 1; });
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(Get(Folder + "/.backup/g.~001"), "g 0");
  EXPECT_EQ(StatOf(Folder + "/.backup/.lock").st_mode & 07777, 0660u);
}

namespace {

// A save of a child that stops where it sets out to replace a lock file that only readers
// hold: it says so on At and goes on once it hears from On.
int RenewalAt = -1, RenewalOn = -1;
int PauseAtRenewal(TSaveStep step) {
  if (step != TSaveStep::LockRenew || RenewalAt < 0) return 0;
  char word = 'r';
  if (::write(RenewalAt, &word, 1) != 1 || ::read(RenewalOn, &word, 1) != 1) return EIO;
  RenewalAt = -1;  // once
  return 0;
}

// The save-wait service of a child: says 'w' on a pipe at the first wait, and waits on.
class TSayWaiting final : public TSaveWaitService {
public:
  explicit TSayWaiting(int fd) : FFd(fd) { Services::SetSaveWait(this); }
  ~TSayWaiting() override { Services::SetSaveWait(nullptr); }
  bool Waiting(const QString&, const QString&, bool, std::chrono::milliseconds) override {
    char word = 'w';
    if (!FSaid) FSaid = ::write(FFd, &word, 1) == 1;
    return true;
  }

private:
  int FFd;
  bool FSaid = false;
};

// Makes the lock file one of the old kind that a reader holds (readable by all, open
// with a read lock), so that the next save sets out to renew it; reader is that reader's
// descriptor, for the test to close.
void HoldByAReader(const QString& lockFile, int& reader) {
  ASSERT_EQ(::chmod(Native(lockFile).constData(), 0644), 0);
  reader = ::open(Native(lockFile).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock range {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &range), 0);
}

}  // namespace

// Two saves find the lock file held by readers only (one of the old kind, readable by
// all, that a reader holds open with a read lock), and each sets out to replace it. The
// second is stopped right there until the first has replaced it and holds the new one;
// then it must wait for the first, not take the name away from it and hold a lock file of
// its own beside it. Run as one account: which accounts play no part in the order.
TEST(FolderLockRenewal, TwoSavesThatFindOnlyReadersNeverEndAsTwoHolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path(), file = folder + "/f", lockFile = folder + "/.backup/.lock";
  Put(file, "f 1");
  ASSERT_EQ(Save(file, "f 2"), QString());  // makes the lock file
  int reader = -1;
  ASSERT_NO_FATAL_FAILURE(HoldByAReader(lockFile, reader));
  const ino_t old = StatOf(lockFile).st_ino;

  // The second save: stopped where it sets out to replace the file; then says 'w' where
  // it waits and 't' once it holds the lock.
  TPipe atRenewal, goOn, second;
  TChild late(nullptr, [&] {
    RenewalAt = atRenewal.Fd[1];
    RenewalOn = goOn.Fd[0];
    SetSaveFault(PauseAtRenewal);
    TSayWaiting wait(second.Fd[1]);
    const QString pending = KeepPendingBackup(file);
    second.Send('t');
    if (!WriteTextFile(file, "f late")) return 1;
    CommitPendingBackup(file, 10, pending);
    return 0;
  });
  ASSERT_EQ(atRenewal.Heard(), 'r');

  // The first save replaces the lock file and holds the new one.
  TPipe held, release;
  TChild first(nullptr, [&] {
    const QString pending = KeepPendingBackup(file);
    held.Send();
    release.Receive();
    if (!WriteTextFile(file, "f first")) return 1;
    CommitPendingBackup(file, 10, pending);
    return 0;
  });
  ASSERT_TRUE(held.Receive());
  const ino_t renewed = StatOf(lockFile).st_ino;
  EXPECT_NE(renewed, old) << "the first save made the lock file anew";

  goOn.Send();
  EXPECT_EQ(second.Heard(), 'w') << "the second save held a lock while the first held the new lock file";
  EXPECT_EQ(StatOf(lockFile).st_ino, renewed) << "the name was taken away from the holder";
  release.Send();
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Heard(), 't');
  EXPECT_EQ(late.Wait(), 0);
  EXPECT_EQ(Get(file), "f late");
  EXPECT_EQ(Get(folder + "/.backup/f.~001"), "f first");
  EXPECT_FALSE(QFile::exists(folder + "/.backup/.lock-new"));
  ::close(reader);
}

// A save killed in the middle of a renewal leaves its new file under the renewal's name;
// the next save that finds the lock file held by readers only takes that leftover over
// (it is no save's: nobody holds its lock) and replaces the lock file all the same.
TEST(FolderLockRenewal, ALeftoverOfAKilledRenewalIsTakenOver) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path(), file = folder + "/f", lockFile = folder + "/.backup/.lock";
  Put(file, "f 1");
  ASSERT_EQ(Save(file, "f 2"), QString());
  Put(folder + "/.backup/.lock-new", "");
  int reader = -1;
  ASSERT_NO_FATAL_FAILURE(HoldByAReader(lockFile, reader));
  const ino_t old = StatOf(lockFile).st_ino;

  TChild save(nullptr, [&] { return SaveAnswer(file, "f 3"); });
  EXPECT_EQ(save.Wait(), Saved);
  EXPECT_EQ(Get(file), "f 3");
  EXPECT_NE(StatOf(lockFile).st_ino, old);
  EXPECT_EQ(StatOf(lockFile).st_mode & 07777, 0600u) << "the mode its folder gives";
  EXPECT_FALSE(QFile::exists(folder + "/.backup/.lock-new"));
  ::close(reader);
}

// A renewal's name that is a symbolic link (to a file, or leading nowhere), a folder or
// a named pipe is no leftover of a killed save: as with ".lock", nothing is written
// through it and it is not removed, and the save stops with a warning that names
// ".lock-new" (not ".lock", which is a plain file here) and says what it is.
TEST(FolderLockRenewal, ARenewalNameThatIsNoPlainFileIsNamedAndLeftAsItIs) {
  struct TCase {
    const char* Name;
    std::function<int(const QByteArray& at, const QByteArray& outside)> Make;
    const char* Words;
  };
  const TCase cases[] = {
      {"symbolic link", [](const QByteArray& at, const QByteArray& outside) { return ::symlink(outside, at); },
       "is a symbolic link"},
      {"dangling symbolic link",
       [](const QByteArray& at, const QByteArray& outside) { return ::symlink(outside + "-none", at); },
       "is a symbolic link"},
      {"folder", [](const QByteArray& at, const QByteArray&) { return ::mkdir(at, 0777); }, "is no regular file"},
      {"named pipe", [](const QByteArray& at, const QByteArray&) { return ::mkfifo(at, 0666); }, "is no regular file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path(), file = folder + "/f", lockFile = folder + "/.backup/.lock";
    const QString outside = dir.filePath("outside"), renewal = folder + "/.backup/.lock-new";
    const std::string bytes(880, 'o');
    Put(outside, bytes);
    Put(file, "f 1");
    ASSERT_EQ(Save(file, "f 2"), QString());  // makes the lock file
    int reader = -1;
    ASSERT_NO_FATAL_FAILURE(HoldByAReader(lockFile, reader));
    ASSERT_EQ(c.Make(Native(renewal), Native(outside)), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(Native(renewal).constData(), &before), 0);

    TError error(nullptr, 0, "");
    const QString message = Save(file, "f 3", &error);
    ::close(reader);
    EXPECT_EQ(error.Kind(), TError::TKind::Warning);
    EXPECT_TRUE(message.contains(QStringLiteral("its lock file \".lock-new\" ") + c.Words)) << message.toStdString();
    EXPECT_FALSE(message.contains(QLatin1String("\".lock\""))) << message.toStdString();
    EXPECT_EQ(Get(file), "f 2");
    EXPECT_EQ(Get(outside), bytes);
    EXPECT_FALSE(QFile::exists(outside + "-none")) << "nothing made where a link leads";
    struct stat after {};
    ASSERT_EQ(::lstat(Native(renewal).constData(), &after), 0) << "the name stays";
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}
