#pragma once
// The folders of one test process. ctest starts every test in a process of its own and
// many side by side: each process gets a temporary folder of its own with its home, its
// XDG data, config, cache, state and runtime folders and its program folder, so that no
// test reads or writes what a test beside it uses (settings, recent lists, documents,
// files beside the program), whatever order the tests run in. The folder goes when the
// process ends.
//
// A process that was killed (ctest's time-out) cannot remove its folder: each folder holds
// a marker naming its owner (process id, start time, boot and pid namespace), and each
// test process removes, before it makes its own, the folders whose owners are proven gone
// in its own pid namespace. A container may share /tmp with its own process ids: a
// folder of another namespace stays. No removal crosses a mount point.
//
// A death test's child (the test program started again by GoogleTest) keeps its parent's
// folders: it finds them in VELA_TEST_PROCESS_FOLDER and leaves them in place. Any other
// test program a test starts makes its folder inside its parent's.

#include <QString>

#include <memory>
#include <string>

class TUsul;

class TTestProcess {
public:
  // Before the application object: makes the folder and points HOME and the XDG_*_HOME
  // folders and XDG_RUNTIME_DIR (mode 0700) into it. argv is the untouched command line.
  TTestProcess(int argc, char** argv);
  // Removes the program environment and the folder (unless it is a death test's parent's).
  ~TTestProcess();
  TTestProcess(const TTestProcess&) = delete;
  TTestProcess& operator=(const TTestProcess&) = delete;

  // After the application object: QStandardPaths' test mode (its folders lie below the
  // process's home) and the running program's environment with the program folder
  // "program" of the process's folder in place of the test program's own folder, which
  // every test of the program shares.
  void Start();

  // The process's folder.
  const QString& Folder() const { return FFolder; }

  // Removes the folders "vela-test-*" in base that belong to this user and whose marker
  // names a process of this boot and this pid namespace that is gone; a folder whose owner
  // still runs, whose owner cannot be told (another namespace or boot, no readable marker)
  // or that holds a mount point stays. Symbolic links are never followed: a link found
  // inside goes as a link; a directory on another mount is never entered. Gives the
  // number of folders removed.
  static int RemoveLeftFolders(const std::string& base);
  // Removes the folder at path and what it holds as RemoveLeftFolders does, without
  // following a link or entering a directory on another mount: such a directory stays
  // whole, with the folders around it. Whether all of it went.
  static bool RemoveFolder(const std::string& path);
  // The marker's text for the process with this id in this pid namespace ("<pid> <start>
  // <boot> <namespace>", the namespace as the inode of /proc/self/ns/pid), empty if the
  // process or the namespace cannot be told.
  static std::string OwnerMark(long pid);

private:
  QString FFolder;
  bool FOwned = false;
  std::unique_ptr<TUsul> FUsul;
};
