#pragma once
// TUsul: the program's environment. It settles once where the program lives, its name,
// the per-user and the shared documents folders, whether the installation is portable,
// the settings file and the computer's name. Code reaches the one instance through
// GetUsul; nothing changes it after construction, so any thread may read it.
//
// Portable: when the program folder is writable the settings file lies beside the
// program ("<program name>.ini"), otherwise it lies in the per-user data folder.

#include <QString>

#include <memory>
#include <string>

class TIniFile;

class TUsul {
public:
  // The environment of the program whose executable is programFile. userDataFolder and
  // documentsFolder are the per-user data folder and the shared documents folder; an
  // empty one means that the system could not name it, and the program folder (or the
  // program folder's "Documents") is taken instead. Both folders are created with their
  // parents (failures are ignored). Nothing is reported: this constructor does not throw.
  // allowPortable false keeps the settings in the per-user data folder even when the
  // program folder is writable.
  TUsul(const QString& programFile, const QString& userDataFolder, const QString& documentsFolder,
        bool allowPortable = true);
  ~TUsul();
  TUsul(const TUsul&) = delete;
  TUsul& operator=(const TUsul&) = delete;

  // The running program's environment: the executable's own path, the application-data
  // folder of the user and the documents folder joined with "vela". With the test mode
  // of QStandardPaths on, the documents folder lies in the test data folder as well, and
  // the settings file always lies in the test's data folder, never beside the program.
  static std::unique_ptr<TUsul> FromSystem();

  // True when the program folder is writable (a probe file could be made in it).
  bool IsPortable() const { return FPortable; }
  // The settings file of the whole program.
  TIniFile& SettingsFile() const { return *FSettingsFile; }
  // The executable's folder, without a trailing separator.
  const QString& ProgramFolder() const { return FProgramFolder; }
  // The executable's file name without its extension.
  const QString& ProgramName() const { return FProgramName; }
  const QString& UserDataFolder() const { return FUserDataFolder; }
  const QString& DocumentsFolder() const { return FDocumentsFolder; }
  // The host name, or "Unknown" when it cannot be read.
  const std::string& ComputerName() const { return FComputerName; }

  // Folders beside the program, without a trailing separator.
  QString ResourcesPath() const;         // "Resources"
  QString ResourcesModulesPath() const;  // "Resources/Modules": Common, User, Local, Remote
  QString LibraryPath() const;           // "Library"
  QString SamplesPath() const;           // "Samples"

private:
  bool FPortable = false;
  std::unique_ptr<TIniFile> FSettingsFile;
  QString FProgramFolder;
  QString FProgramName;
  QString FUserDataFolder;
  QString FDocumentsFolder;
  std::string FComputerName;
};

// The program's environment: the instance set with SetUsul, else the running program's
// (the one set with SetProgramUsul, else built on first use; call it once after the
// application object exists and before other threads start). Never fails.
TUsul& GetUsul();

// Makes GetUsul return usul (tests and tools with folders of their own); null returns to
// the running program's environment. The caller keeps ownership.
void SetUsul(TUsul* usul);

// Makes usul the running program's environment in place of the one FromSystem settles,
// for a process whose executable's folder is shared with others (each test process gets
// a program folder of its own). Call it before the first GetUsul; null returns to
// FromSystem's. The caller keeps ownership.
void SetProgramUsul(TUsul* usul);

// The folders of GetUsul beside the program, without a trailing separator.
QString GetResourcesPath();
QString GetResourcesModulesPath();
QString GetLibraryPath();
QString GetSamplesPath();
