#pragma once
// Block libraries shipped as zip archives, and the time stamps of block files.
//
// A library archive's first entry is its top folder "Vela2-<name>-master/", which holds
// LICENSE, README.md and the folder of the library (the name with every "-" turned into
// a blank) with the block files. TLibraryArchive reads such an archive through the
// central-directory reader (TZipDirectory), lists its blocks with their contents and
// compares each with the copy installed in the Library folder by the time stamps of
// their leading "-- dd.mm.yyyy hh:mm:ss" comment lines.
//
// The archive is somebody else's file: an archive with an entry that climbs out of its
// folder ("..", an absolute name, a "\" in the name) or that is a symbolic link is
// refused as a whole, and so is one with more entries or more block bytes than the caps
// below. InstallLibraryBlocks writes the chosen blocks into the library's folder below
// the Library folder and nowhere else: everything is written into a hidden temporary
// folder beside it first and then moved into place; a failure on the way leaves every
// file of the library as it was. Installing writes files only: no block script runs,
// and no shared object is loaded.
//
// Failures are TError exceptions. GUI thread or any one thread.

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The time stamp of a block file: the last valid "-- " line of its leading comment
// lines; invalid (none) when it has no such line.
struct TVersion {
  QDateTime Stamp;
  bool Has() const { return Stamp.isValid(); }
  static TVersion Read(const std::string& text);
};

// What the installer shows for a block: archive and installed time stamps, its state
// text and colour index (0 black, 1 green, 3 red, 5 navy), and whether it is ticked.
struct TLibraryArchiveBlock {
  QString Name;  // below the library's folder, "/" between further parts
  std::string Source;
  TVersion Archive;
  TVersion Installed;
  bool IsInstalled = false;
  QString State;
  int Image = 0;
  bool Ticked = false;
};

class TLibraryArchive {
public:
  // The most entries an archive may hold and the most bytes its blocks may hold
  // together: an archive beyond them is refused before anything is inflated.
  static constexpr std::size_t MaxEntries = 10'000;
  static constexpr std::uint64_t MaxBlockBytes = std::uint64_t(64) << 20;

  // Reads the archive and compares its blocks with the Library folder's copies.
  // Layout errors carry the line "This is not a valid vela block library zip archive".
  TLibraryArchive(const QString& path, const QString& libraryFolder);

  const QString& Path() const { return FPath; }
  const QString& TopFolder() const { return FTopFolder; }
  const QString& LibraryName() const { return FLibraryName; }
  const QString& LibraryFolderName() const { return FFolderName; }
  // The folder the blocks go to: the library folder name below the Library folder.
  QString TargetFolder() const { return FLibraryFolder + QLatin1Char('/') + FFolderName; }
  const std::string& License() const { return FLicense; }
  const std::string& ReadMe() const { return FReadMe; }
  const std::vector<TLibraryArchiveBlock>& Blocks() const { return FBlocks; }

private:
  QString FPath;
  QString FLibraryFolder;
  QString FTopFolder;
  QString FLibraryName;
  QString FFolderName;
  std::string FLicense;
  std::string FReadMe;
  std::vector<TLibraryArchiveBlock> FBlocks;
};

// One block to install: its name below the target folder and its bytes.
struct TInstallFile {
  QString Name;
  std::string Bytes;
};

// Writes the blocks into folderName below libraryFolder (the folder is made; further
// "/" parts of a name need their folder to exist), replacing existing files, all or
// none. Refuses names and folders that would lead outside the Library folder.
void InstallLibraryBlocks(const QString& libraryFolder, const QString& folderName,
                          const std::vector<TInstallFile>& files);

// The file comparison tool of the settings ([Tool] Diff, "%1" and "%2" for the two
// files): writes text into a new temporary file and starts the tool on it (%1) and the
// file (%2), each path in double quotes. The tool is started as a program with its
// arguments, never through a shell. TError when file does not exist, when no tool is
// set or when it cannot be found or started.
void StartDiffTool(const std::string& text, const QString& file);
// The settings text shown when no comparison tool is set.
extern const char* const NoDiffToolText;
