// The program's side of the "receivers" row of bench/user_waits.py: one receiver as a
// user watches a target with it, its window open, on a loopback port.
//   bench_receivers status   the status-code listener and server, the peer's status-code
//                            window open (made by the first datagram)
//   bench_receivers can      the CAN monitor window on board 0, started
//   bench_receivers syslog   the syslog receiver with the console and IP-pool handlers,
//                            the console on a shown main-window console frame
// It prints "port <n>" once it listens, then reads commands on standard input:
//   mark     (after the warm-up datagram) waits until it was taken and the window is
//            open, then zeroes the counters and the processor time; prints "marked"
//   report   prints "handled <datagrams that reached the window> dropped <counted by
//            the receiver> cpu_us <processor time since mark>" and ends
// Run on the offscreen platform.
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Dialogs/DialogStatusCode.h"
#include "Frames/FrameConsole.h"
#include "Hardware/CANMonitor.h"
#include "Hardware/FrameCANMonitor.h"
#include "Targets/IPPool.h"
#include "Targets/StatusCodeListener.h"
#include "Targets/StatusCodeServer.h"
#include "Targets/Syslog51514.h"
#include "Targets/SyslogConsole.h"
#include "Targets/UdpReceiver.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int64_t CpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// The console service as the main window registers it, on the GUI thread; it counts the
// lines that reach the console.
class TCountingConsole final : public TConsoleService {
public:
  explicit TCountingConsole(TFrameConsole& console) : FConsole(console) {}
  void Print(std::string_view text) override { FConsole.Print(text); }
  void AddLine(int level, const QString& text) override {
    if (level == 5) ++Lines;
    FConsole.AddLine(level, text);
  }
  void AddLines(int level, const QStringList& lines, int padTo) override {
    if (level == 5) Lines += uint64_t(lines.size());
    FConsole.AddLines(level, lines, padTo);
  }
  void AddLatin1Lines(int level, const std::string_view* lines, std::size_t count, int padTo) override {
    if (level == 5) Lines += uint64_t(count);
    FConsole.AddLatin1Lines(level, lines, count, padTo);
  }
  void Clear() override { FConsole.Clear(); }
  uint64_t Lines = 0;

private:
  TFrameConsole& FConsole;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const std::string kind = argc > 1 ? argv[1] : "";
  QTemporaryDir folder;

  // What each kind has: how many datagrams reached the window, what the receiver counted
  // as dropped, and whether the window is open.
  std::function<uint64_t()> handled;
  std::function<uint64_t()> dropped;
  std::function<bool()> ready;
  uint16_t port = 0;

  std::unique_ptr<TStatusCodeServer> server;
  std::unique_ptr<TStatusCodeListener> listener;
  std::unique_ptr<TFrameCANMonitor> monitor;
  std::unique_ptr<TFrameConsole> console;
  std::unique_ptr<TCountingConsole> service;
  std::unique_ptr<TIniFile> ini;
  std::unique_ptr<TIPPool> pool;
  std::unique_ptr<TSyslog51514HandlerIPPool> poolHandler;
  std::unique_ptr<TSyslog51514HandlerConsole> consoleHandler;
  QTimer opener;

  if (kind == "status") {
    server = std::make_unique<TStatusCodeServer>();
    server->SetWindowFactory(StatusCodeWindowFactory(nullptr, folder.path()));
    listener = std::make_unique<TStatusCodeListener>(*server);
    if (!listener->Listen(QStringLiteral("127.0.0.1"), 0)) return 2;
    port = listener->Port();
    // The peer's window opens once it is known, as the user opens it from the menu.
    QObject::connect(&opener, &QTimer::timeout, [&] {
      if (server->ClientCount() > 0 && !server->WindowOf(0)) server->ShowClientByIndex(0);
    });
    opener.start(5);
    handled = [&] { return listener->Receiver().Handled(); };
    dropped = [&] { return listener->Receiver().Dropped(); };
    ready = [&] { return server->WindowOf(0) != nullptr; };
  } else if (kind == "can") {
    TCANMonitor::SetBinding(QStringLiteral("127.0.0.1"), 0);
    monitor = std::make_unique<TFrameCANMonitor>();
    monitor->resize(1200, 800);
    monitor->show();
    monitor->OpenBoard(0);
    monitor->ButtonStartClick();
    port = monitor->Monitor().BoundPort();
    // One frame per datagram: the frames the monitor took are the datagrams.
    handled = [&] { return uint64_t(monitor->Monitor().Received()); };
    dropped = [&] { return monitor->Monitor().LostDatagrams(); };
    ready = [] { return true; };
  } else if (kind == "syslog") {
    console = std::make_unique<TFrameConsole>();
    console->Init();
    console->resize(1200, 400);
    console->show();
    service = std::make_unique<TCountingConsole>(*console);
    Services::SetConsole(service.get());
    ini = std::make_unique<TIniFile>(folder.path() + QStringLiteral("/vela.ini"));
    pool = std::make_unique<TIPPool>(*ini);
    poolHandler = std::make_unique<TSyslog51514HandlerIPPool>(pool.get());
    consoleHandler = std::make_unique<TSyslog51514HandlerConsole>(TSyslog51514HandlerConsole::TSink(), pool.get());
    TSyslog51514::SetBinding(QStringLiteral("127.0.0.1"), 0);
    TSyslog51514* receiver = TSyslog51514::Instance();
    if (!receiver) return 2;
    receiver->AddHandler(poolHandler.get());
    receiver->AddHandler(consoleHandler.get());
    port = receiver->Port();
    handled = [&] { return service->Lines; };
    dropped = [] { return TSyslog51514::Instance()->Dropped(); };
    ready = [] { return true; };
  } else {
    std::fprintf(stderr, "usage: bench_receivers status|can|syslog\n");
    return 1;
  }
  std::printf("port %u\n", unsigned(port));
  std::fflush(stdout);

  uint64_t handledAtMark = 0, droppedAtMark = 0;
  int64_t cpuAtMark = CpuMicroseconds();
  std::string input;
  QSocketNotifier commands(0, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) {
      app.exit(0);
      return;
    }
    input.append(buffer, size_t(n));
    for (size_t end; (end = input.find('\n')) != std::string::npos;) {
      const std::string command = input.substr(0, end);
      input.erase(0, end + 1);
      if (command == "mark") {
        while (handled() == 0 || !ready()) app.processEvents(QEventLoop::AllEvents, 10);
        for (int i = 0; i < 20; ++i) app.processEvents(QEventLoop::AllEvents, 5);
        handledAtMark = handled();
        droppedAtMark = dropped();
        cpuAtMark = CpuMicroseconds();
        std::printf("marked\n");
        std::fflush(stdout);
      } else if (command == "report") {
        std::printf("handled %llu dropped %llu cpu_us %lld\n", (unsigned long long)(handled() - handledAtMark),
                    (unsigned long long)(dropped() - droppedAtMark), (long long)(CpuMicroseconds() - cpuAtMark));
        std::fflush(stdout);
        app.exit(0);
      }
    }
  });
  const int rc = app.exec();
  TSyslog51514::Release();
  Services::SetConsole(nullptr);
  return rc;
}
