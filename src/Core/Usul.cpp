#include "Core/Usul.h"

#include "Core/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include <atomic>

namespace {

// folder + "/" + name, for a folder without a trailing separator (or the root "/").
QString Join(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Whether a new file can be made in the folder. The probe "." + program name + ".tmp" is
// deleted first (a leftover of a run that crashed), made as a new file and deleted again.
bool CanWriteFolder(const QString& folder, const QString& programName) {
  const QString probe = Join(folder, QLatin1Char('.') + programName + QStringLiteral(".tmp"));
  QFile::remove(probe);
  QFile file(probe);
  if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) return false;
  file.close();
  file.remove();
  return true;
}

std::string ReadComputerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "Unknown";
  return name;
}

std::atomic<TUsul*> Installed{nullptr};
std::atomic<TUsul*> ProgramOwn{nullptr};

}  // namespace

TUsul::TUsul(const QString& programFile, const QString& userDataFolder, const QString& documentsFolder,
             bool allowPortable) {
  const QFileInfo program(programFile);
  // Only "." segments and doubled separators go; a folder such as "/a/.b" stays as it is.
  FProgramFolder = QDir::cleanPath(program.absolutePath());
  FProgramName = program.completeBaseName();

  FUserDataFolder = userDataFolder.isEmpty() ? FProgramFolder : QDir::cleanPath(userDataFolder);
  QDir().mkpath(FUserDataFolder);

  FDocumentsFolder =
      documentsFolder.isEmpty() ? Join(FProgramFolder, QStringLiteral("Documents")) : QDir::cleanPath(documentsFolder);
  QDir().mkpath(FDocumentsFolder);

  FPortable = allowPortable && CanWriteFolder(FProgramFolder, FProgramName);

  const QString iniName = FProgramName + QStringLiteral(".ini");
  FSettingsFile = std::make_unique<TIniFile>(Join(FPortable ? FProgramFolder : FUserDataFolder, iniName));

  FComputerName = ReadComputerName();
}

TUsul::~TUsul() = default;

std::unique_ptr<TUsul> TUsul::FromSystem() {
  QString programFile;
  if (QCoreApplication::instance()) programFile = QCoreApplication::applicationFilePath();
  if (programFile.isEmpty()) programFile = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  const QString programName = QFileInfo(programFile).completeBaseName();

  // The application-data folder ends in the application's name, which Qt takes from the
  // executable; without an application object it is the bare data folder.
  QString userData;
  if (QCoreApplication::instance() && !QCoreApplication::applicationName().isEmpty())
    userData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  else if (const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); !data.isEmpty())
    userData = Join(data, programName);

  // Test mode redirects the data folders but not the documents folder: keep tests out
  // of the user's documents.
  const QString documentsBase =
      QStandardPaths::isTestModeEnabled()
          ? Join(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), QStringLiteral("Documents"))
          : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString documents = documentsBase.isEmpty() ? QString() : Join(documentsBase, QStringLiteral("vela"));

  // A test never writes a settings file or recent list beside a program.
  return std::make_unique<TUsul>(programFile, userData, documents, !QStandardPaths::isTestModeEnabled());
}

QString TUsul::ResourcesPath() const { return Join(FProgramFolder, QStringLiteral("Resources")); }
QString TUsul::ResourcesModulesPath() const { return Join(ResourcesPath(), QStringLiteral("Modules")); }
QString TUsul::LibraryPath() const { return Join(FProgramFolder, QStringLiteral("Library")); }
QString TUsul::SamplesPath() const { return Join(FProgramFolder, QStringLiteral("Samples")); }

TUsul& GetUsul() {
  if (TUsul* usul = Installed.load(std::memory_order_acquire)) return *usul;
  if (TUsul* usul = ProgramOwn.load(std::memory_order_acquire)) return *usul;
  static const std::unique_ptr<TUsul> Program = TUsul::FromSystem();
  return *Program;
}

void SetUsul(TUsul* usul) { Installed.store(usul, std::memory_order_release); }
void SetProgramUsul(TUsul* usul) { ProgramOwn.store(usul, std::memory_order_release); }

QString GetResourcesPath() { return GetUsul().ResourcesPath(); }
QString GetResourcesModulesPath() { return GetUsul().ResourcesModulesPath(); }
QString GetLibraryPath() { return GetUsul().LibraryPath(); }
QString GetSamplesPath() { return GetUsul().SamplesPath(); }
