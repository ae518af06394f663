// Viewing a project someone sent is safe: each crafted project of the hostile-open
// program test (tests/program/HostileProjects.sh makes them) is opened in the main
// window, with its level's sub-system window painting the diagram and every block's
// window opened, while a heartbeat on the GUI thread records its largest gap. The
// window must stay responsive (no gap over 2 s of the GUI thread's own time) and nothing
// may crash.
//
// Each case runs in a process of its own (this program again, filtered to the case's
// side below) under a time limit, so that a case that hangs or crashes the GUI thread
// fails alone.
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/FormBase.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Core/Usul.h"
#include "Shell/FormMain.h"
#include "SampleWindow.h"
#include "common/Sanitized.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The crafted projects. A case that still hangs or fails is switched off by its third
// field (with the reason in a comment) until the fault is mended.
struct TCase {
  const char* Name;  // the case of HostileProjects.sh
  const char* What;
  bool Opens;    // the project opens (else it is refused, and no window shows)
  bool Enabled;
};
const TCase Cases[] = {
    {"plain", "the sample as it is", true, true},
    {"link-desktop-ini", "desktop.ini a link out of the folder", true, true},
    {"link-icon", "the folder icon a link out of the folder", true, true},
    {"link-project-file", "the project file a link out of the folder", true, true},
    {"link-block-file", "the start block's file a link out of the folder", true, true},
    {"link-subsystem-folder", "the level's folder a link out of the folder", true, true},
    {"link-backups", "the backup folder a link out of the folder", true, true},
    {"fifo-block-file", "a block file that is a pipe", false, true},
    {"hostile-settings", "a step rate of 0/0", false, true},
    {"hostile-pins", "pin names and signals that look like code", true, true},
    {"os-execute", "a block script that starts a program", true, true},
    {"endless-loop", "a block script that never ends", true, true},
    {"sys-execute", "a block script that starts a program through sys", true, true},
    {"binary-chunk", "a block script that loads a damaged binary chunk", true, true},
    {"avatar-gc-loop", "an avatar whose finaliser never ends, run by collectgarbage", true, true},
    {"avatar-dofile", "an avatar that runs /etc/passwd as a script", true, true},
    {"avatar-pattern", "an avatar with a catastrophic string.find pattern", true, true},
    {"gui-8000-controls", "a block window whose script adds 8,000 controls", true, true},
    {"avatar-far-left", "an avatar at x = -2147483648 beside one at 320", true, true},
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.Name; }

// A generous bound of one case's process (start, open, windows, end).
constexpr auto CaseLimit = 90s;
// The largest gap of the GUI thread's heartbeat that still counts as responsive, in the
// thread's own time: the wall-clock time of the gap without the time the thread stood
// ready but waited for a processor (THeartbeat), so that it measures the program, not a
// busy machine. Sanitizer builds run every script and paint several times slower: the
// same bound is scaled there, so that it still tells a stop of the thread from a slow
// build.
constexpr qint64 MaxGapMs = Sanitized ? 2000 * 5 : 2000;

std::string TestName(const char* name) {
  std::string text = name;
  for (char& c : text)
    if (c == '-') c = '_';
  return text;
}

// ----------------------------------------------------------------------------
// One case's side, in its own process

// The time one thread stood ready to run but waited for a processor, in ns: the
// scheduler's run delay of the thread (/proc/self/task/<id>/schedstat, second field).
// Where the kernel keeps no such figure the thread's processor time stands in for the
// time it did not wait (TThreadTime::Own).
class TThreadTime {
public:
  // The calling thread's.
  TThreadTime()
      : FSchedStat(QStringLiteral("/proc/self/task/%1/schedstat").arg(::gettid()).toLocal8Bit()) {
    FHasSchedStat = RunDelayNs() >= 0;
    pthread_getcpuclockid(pthread_self(), &FCpuClock);
  }
  // The time of the thread's own since wall-clock time wallNs, whatever thread asks: the
  // wall-clock time less the time it waited for a processor, or its processor time.
  qint64 OwnNs(qint64 wallNs) const {
    if (FHasSchedStat) {
      const qint64 delay = RunDelayNs();
      if (delay >= 0) return wallNs - delay;
    }
    timespec cpu{};
    clock_gettime(FCpuClock, &cpu);
    return qint64(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
  }

private:
  qint64 RunDelayNs() const {
    const int file = ::open(FSchedStat.constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    char text[128] = {};
    const ssize_t got = ::read(file, text, sizeof text - 1);
    ::close(file);
    unsigned long long run = 0, delay = 0;
    if (got <= 0 || std::sscanf(text, "%llu %llu", &run, &delay) != 2) return -1;
    return qint64(delay);
  }
  QByteArray FSchedStat;
  bool FHasSchedStat = false;
  clockid_t FCpuClock{};
};

// The GUI thread's heartbeat: a timer beats every 20 ms; a watcher thread sees how long
// the last beat is past, so that a GUI thread that never comes back is noticed too. A gap
// is counted in the GUI thread's own time (TThreadTime), which a busy machine does not
// stretch: a script that keeps the thread busy, or a wait of the thread, still counts
// whole.
class THeartbeat {
public:
  THeartbeat() {
    FClock.start();
    Beat();
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Beat(); });
    FTimer.start(20);
    FWatcher = std::thread([this] {
      while (!FStop.load()) {
        const qint64 gap = Gap();
        if (gap > FLargest.load()) FLargest.store(gap);
        if (gap > 30000) {
          std::fprintf(stderr, "the GUI thread has not come back for 30 s of its own time\n");
          std::_Exit(3);
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~THeartbeat() {
    FStop.store(true);
    FWatcher.join();
  }
  // The largest gap in the GUI thread's own time, ms.
  qint64 Largest() const { return FLargest.load(); }
  // The largest gap in wall-clock time, ms (for the record).
  qint64 LargestWall() const { return FLargestWall.load(); }

private:
  // The gap since the last beat in the GUI thread's own time, ms.
  qint64 Gap() {
    std::lock_guard<std::mutex> lock(FMutex);
    const qint64 wall = FClock.nsecsElapsed();
    const qint64 wallGap = (wall - FLastWall) / 1000000;
    if (wallGap > FLargestWall.load()) FLargestWall.store(wallGap);
    return (FThread.OwnNs(wall) - FLastOwn) / 1000000;
  }
  void Beat() {
    const qint64 gap = Gap();
    if (gap > FLargest.load()) FLargest.store(gap);
    std::lock_guard<std::mutex> lock(FMutex);
    FLastWall = FClock.nsecsElapsed();
    FLastOwn = FThread.OwnNs(FLastWall);
  }
  QElapsedTimer FClock;
  QTimer FTimer;
  const TThreadTime FThread;  // the GUI thread's: made on it
  std::mutex FMutex;
  qint64 FLastWall = 0;
  qint64 FLastOwn = 0;
  std::atomic<qint64> FLargest{0};
  std::atomic<qint64> FLargestWall{0};
  std::atomic<bool> FStop{false};
  std::thread FWatcher;
};

class HostileLevelWindowCase : public TSampleWindowSuite {
protected:
  // Runs the main loop for the time, ticking it as the program's timer would.
  void Tick(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents();
      Window->TimerTimer();
      QThread::msleep(10);
    }
  }
};

TEST_F(HostileLevelWindowCase, OpensTheCrafted) {
  const char* name = std::getenv("VELA_HOSTILE_CASE");
  if (!name) GTEST_SKIP() << "runs as one case of HostileLevelWindows";
  PrepareSample(2);
  ASSERT_FALSE(HasFatalFailure());
  // The module of the default avatars, so that the other blocks draw as in the program.
  QFile::copy(TestDataPath("../../resources/Lua/avatarBase.lua"), Usul->ProgramFolder() + "/Resources/Lua/avatarBase.lua");
  const QString area = Folder.filePath("area");
  QProcess make;
  make.start("sh", {TestDataPath("../program/HostileProjects.sh"), TestDataPath("../../samples/FirstRun"), area,
                    QString::fromUtf8(name)});
  ASSERT_TRUE(make.waitForFinished(30000));
  ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
  Project = area + "/projects/" + QString::fromUtf8(name);

  THeartbeat heartbeat;
  CreateWindow();
  Tick(1500);
  // The level's window paints its diagram, avatars and all.
  TBlockPool* top = Window->Main()->GetProject().GetModel()->GetBlockPool();
  TBlock* start = top ? top->FindByName("ShowSubSystem") : nullptr;
  int windows = 0;
  if (start) {
    if (!start->GetForm()) start->ShowForm(false);
    if (TFormBase* form = start->GetForm()) {
      form->grab();
      ++windows;
      Tick(500);
    }
    // Every block window of the level.
    if (TBlockPool* level = start->GetNestedBlockPool()) {
      for (int i = 0; i < level->Count(); ++i) {
        TBlock* block = level->Get(i);
        if (!block) continue;
        block->ShowForm(false);
        if (TFormBase* form = block->GetForm()) {
          form->grab();
          ++windows;
        }
        Tick(300);
      }
    }
    if (TFormBase* form = start->GetForm()) form->grab();
  }
  Tick(1000);
  if (std::getenv("VELA_HOSTILE_OPENS")) {
    EXPECT_GE(windows, 6) << "the level's window and its five block windows";
  }
  EXPECT_LE(heartbeat.Largest(), MaxGapMs) << "the GUI thread stopped for " << heartbeat.Largest() << " ms";
  EXPECT_FALSE(QFileInfo::exists(area + "/outside/witness")) << "a script ran a program";
  std::printf("windows: %d, largest gap of the GUI thread: %lld ms of its own time (%lld ms wall-clock)\n", windows,
              static_cast<long long>(heartbeat.Largest()), static_cast<long long>(heartbeat.LargestWall()));
}

// ----------------------------------------------------------------------------
// The cases

class HostileLevelWindows : public ::testing::TestWithParam<TCase> {};

TEST_P(HostileLevelWindows, OpenInTheirWindowsAndTheGuiThreadKeepsBeating) {
  const TCase& c = GetParam();
  if (!c.Enabled) GTEST_SKIP() << c.Name << " is switched off until its fault is mended";
  const std::string env = std::string("VELA_HOSTILE_CASE=") + c.Name;
  std::string opens = "VELA_HOSTILE_OPENS=1";
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  if (c.Opens) envp.push_back(opens.data());
  envp.push_back(nullptr);
  char filter[] = "--gtest_filter=HostileLevelWindowCase.*";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter, nullptr};
  // The child starts in the program's folder: an earlier test of this program may have
  // left the working folder removed.
  const QByteArray folder = QCoreApplication::applicationDirPath().toLocal8Bit();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  const auto deadline = std::chrono::steady_clock::now() + CaseLimit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  if (done != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << c.Name << " (" << c.What << "): still not done after " << CaseLimit.count() << " s";
  }
  EXPECT_TRUE(WIFEXITED(status)) << c.Name << " (" << c.What << "): ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.Name << " (" << c.What << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Crafted, HostileLevelWindows, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TCase>& info) { return TestName(info.param.Name); });

}  // namespace
