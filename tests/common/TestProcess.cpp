#include "common/TestProcess.h"

#include "Core/Usul.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* FolderVariable = "VELA_TEST_PROCESS_FOLDER";

bool IsDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "cannot make the test folder %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
  }
  ::chmod(path.c_str(), 0700);
}

}  // namespace

TTestProcess::TTestProcess(int argc, char** argv) {
  const char* inherited = std::getenv(FolderVariable);
  if (inherited && *inherited && IsDeathTestChild(argc, argv) && QFileInfo(QString::fromLocal8Bit(inherited)).isDir()) {
    FFolder = QString::fromLocal8Bit(inherited);
    return;
  }
  // A test program that a test process starts again (a peer, a case in a process of its
  // own) makes its folder inside its parent's, which goes with the parent even when the
  // child is killed.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/vela-test-XXXXXX";
  if (inherited && *inherited && QFileInfo(QString::fromLocal8Bit(inherited)).isDir())
    base = std::string(inherited) + "/child-XXXXXX";
  if (!::mkdtemp(base.data())) {
    std::fprintf(stderr, "cannot make the test folder %s: %s\n", base.c_str(), std::strerror(errno));
    std::exit(2);
  }
  FOwned = true;
  FFolder = QString::fromLocal8Bit(base.c_str());
  const struct {
    const char* Variable;
    const char* Name;
  } folders[] = {
      {"HOME", "home"},       {"XDG_DATA_HOME", "data"},   {"XDG_CONFIG_HOME", "config"},
      {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& folder : folders) {
    const std::string path = base + "/" + folder.Name;
    MakeFolder(path);
    ::setenv(folder.Variable, path.c_str(), 1);
  }
  MakeFolder(base + "/program");
  ::setenv(FolderVariable, base.c_str(), 1);
}

void TTestProcess::Start() {
  QStandardPaths::setTestModeEnabled(true);
  // The environment FromSystem would settle, with the executable in the private folder.
  const QString programFile =
      FFolder + "/program/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const QString documents =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Documents/vela");
  FUsul = std::make_unique<TUsul>(programFile, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                  documents, false);
  SetProgramUsul(FUsul.get());
}

TTestProcess::~TTestProcess() {
  SetProgramUsul(nullptr);
  FUsul.reset();  // writes its pending settings while the folder is still there
  if (FOwned) QDir(FFolder).removeRecursively();
}
