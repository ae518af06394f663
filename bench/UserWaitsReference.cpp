// The references of bench/user_waits.py: the least work that does what the program
// does while a user waits, timed in the process ("ms <value>") unless said otherwise.
//   readcmp <folder>            every file below the folder (backups and hidden files
//                               left out) read into memory, then timed: each opened,
//                               read, closed and compared with its copy (memcmp)
//   writesync <folder> <round>  timed, a plain careful save in the order that keeps the
//                               versions safe: every new file written beside its old
//                               one; one sync of the file system; then for each file
//                               its ten numbered backups rotated (the oldest removed,
//                               the others moved one up from the top down, the old file
//                               linked as ".~001") and the new file renamed into place;
//                               the folders and their ".backup" folders synced
//   (each also prints "cpu <value>" and "sys <value>": the processor time of the timed
//   part, all and in the system)
//   widget                      a minimal widget program: shown, ends after its first
//                               paint (timed from outside as a whole process)
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // Backups and temporaries are no part of a save's files; hidden level folders are.
    if (name == ".backup") {
      it.disable_recursion_pending();
      continue;
    }
    if (!name.empty() && name[0] == '.' && !it->is_directory()) continue;
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  return files;
}

// open, read, close: the file's bytes (empty when it cannot be read).
std::string Read(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0) bytes.resize(std::size_t(st.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  bytes.resize(done);
  ::close(fd);
  return bytes;
}

bool Same(const std::string& bytes, const std::string& copy) {
  return bytes.size() == copy.size() && std::memcmp(bytes.data(), copy.data(), bytes.size()) == 0;
}

// Processor time of the process, user and system, in milliseconds.
double ProcessorMs(bool systemOnly = false) {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const double system = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
  return systemOnly ? system : system + usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
}

// The time waited, and the processor time spent in it, all and in the system (from the
// figures at the start).
void Report(const QElapsedTimer& clock, double cpu, double system) {
  std::printf("ms %.3f\n", clock.nsecsElapsed() / 1e6);
  std::printf("cpu %.3f\nsys %.3f\n", ProcessorMs() - cpu, ProcessorMs(true) - system);
}

int ReadCompare(const std::string& folder) {
  const std::vector<std::string> files = Files(folder);
  std::vector<std::string> copies;
  for (const std::string& file : files) copies.push_back(Read(file));
  const double cpu = ProcessorMs(), system = ProcessorMs(true);
  QElapsedTimer clock;
  clock.start();
  std::size_t same = 0;
  for (std::size_t i = 0; i < files.size(); ++i) same += Same(Read(files[i]), copies[i]);
  Report(clock, cpu, system);
  return same == files.size() ? 0 : 1;
}

// The numbered backups as the program names them: "<folder>/.backup/<name>.~NNN".
std::string Backup(const std::string& file, const char* suffix) {
  const auto slash = file.rfind('/');
  return file.substr(0, slash) + "/.backup/" + file.substr(slash + 1) + suffix;
}

// A plain, careful save: every new file written beside its old one; one sync of the file
// system; then each file's numbered backups rotated (the oldest removed, the others moved
// one number up from the top down so that none is written over, the old file linked as
// the newest), and the new file renamed into place; the folders synced.
int WriteSync(const std::string& folder, int round, int backups = 10) {
  const std::vector<std::string> files = Files(folder);
  std::vector<std::string> texts;
  for (const std::string& file : files) texts.push_back(Read(file) + "-- round " + std::to_string(round) + "\n");
  const double cpu = ProcessorMs(), system = ProcessorMs(true);
  QElapsedTimer clock;
  clock.start();
  std::vector<std::string> folders;
  const auto temporaryOf = [](const std::string& file) {
    const auto slash = file.rfind('/');
    return file.substr(0, slash) + "/." + file.substr(slash + 1) + ".tmp";
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string temporary = temporaryOf(files[i]);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, texts[i].data(), texts[i].size()) != ssize_t(texts[i].size()) || ::close(fd) != 0)
      return 1;
    const std::string parent = files[i].substr(0, files[i].rfind('/'));
    if (folders.empty() || folders.back() != parent) folders.push_back(parent);
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ::syncfs(dir);
  ::close(dir);
  for (const std::string& file : files) {
    const auto slash = file.rfind('/');
    ::mkdir((file.substr(0, slash) + "/.backup").c_str(), 0777);
    char from[16], to[16];
    std::snprintf(to, sizeof to, ".~%03d", backups);
    ::unlink(Backup(file, to).c_str());
    for (int k = backups - 1; k >= 1; --k) {
      std::snprintf(from, sizeof from, ".~%03d", k);
      std::snprintf(to, sizeof to, ".~%03d", k + 1);
      ::rename(Backup(file, from).c_str(), Backup(file, to).c_str());
    }
    if (::link(file.c_str(), Backup(file, ".~001").c_str()) != 0) return 1;
    if (::rename(temporaryOf(file).c_str(), file.c_str()) != 0) return 1;
  }
  for (const std::string& parent : folders) {
    for (const std::string& synced : {parent, parent + "/.backup"}) {
      const int handle = ::open(synced.c_str(), O_RDONLY | O_DIRECTORY);
      if (handle >= 0) ::fsync(handle);
      if (handle >= 0) ::close(handle);
    }
  }
  Report(clock, cpu, system);
  return 0;
}

class TFirstPaint : public QLabel {
public:
  using QLabel::QLabel;

protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "readcmp") return ReadCompare(args[1]);
  if (args.size() >= 3 && args[0] == "writesync") return WriteSync(args[1], std::atoi(args[2].c_str()));
  QApplication app(argc, argv);
  if (args.size() >= 1 && args[0] == "widget") {
    TFirstPaint window(QStringLiteral("reference"));
    window.resize(800, 600);
    window.show();
    return app.exec();
  }
  std::fprintf(stderr, "usage: bench_user_waits_reference readcmp|writesync|paint|widget ...\n");
  return 2;
}
