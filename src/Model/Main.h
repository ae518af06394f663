#pragma once
// TMain: the application's core object. It owns the one token store (registered as the
// program's store for as long as it lives), the one project and the state of the
// A-Frame page server, and answers two small questions of the project's file list:
// which icon a file gets and whether a folder is a project folder.
//
// The main window makes the one instance in its constructor and frees it in its
// destructor; every other part reaches the project and the tokens through it.
// Construction order: the token store, the project, the icon cache, the A-Frame
// server; destruction runs the other way, so the project closes while the tokens it
// sets still exist.
//
// TMain has no lock: its owned objects are made in the constructor and never replaced,
// so other threads may read the pointers; the token store guards itself. The icon cache
// and the modified flag belong to the GUI thread.

#include <functional>
#include <memory>

#include <QHash>
#include <QString>

class TAFrame;
class TLicence;
class TProject;
class TTokens;

class TMain {
public:
  TMain();
  ~TMain();
  TMain(const TMain&) = delete;
  TMain& operator=(const TMain&) = delete;

  TProject& GetProject() const { return *FProject; }
  TTokens& GetTokens() const { return *FTokens; }
  TAFrame& GetAFrame() const { return *FAFrame; }

  // The project's settings were changed and not saved yet; false at the start.
  void SetProjectModified(bool modified) { FProjectModified = modified; }
  bool IsProjectModified() const { return FProjectModified; }

  // True when a file "Project.vela" exists in the folder (a trailing "/" allowed).
  static bool IsProjectDirectory(const QString& folder);

  // Publishes the user level as the token ".licence.level" (decimal text). The main
  // window calls it once, when it has made its TLicence.
  void PublishLicence(const TLicence& licence);

  // The shell's look-up of a file type's small system icon: adds the icon of the
  // extension (with its dot) to the caller's image list and returns its index, or -1
  // when the system has none. All callers use the same image list.
  using TIconLookup = std::function<int(const QString& extension)>;

  // -1 for an empty extension; a cached index; otherwise the look-up, whose index is
  // cached (a -1 is not). Extensions are compared without regard to case.
  int GetExtensionIconIndex(const TIconLookup& lookup, const QString& extension);
  // The icon of a file of the project list: 1 for the extension ".vela" (exact case),
  // 3 for a block file (5 or more characters, holds "--", no extension), else the
  // extension's icon.
  int GetFileIconIndex(const TIconLookup& lookup, const QString& path);

  static constexpr int ProjectFileImage = 1;
  static constexpr int BlockFileImage = 3;

private:
  bool FProjectModified = false;
  std::unique_ptr<TTokens> FTokens;
  std::unique_ptr<TProject> FProject;
  QHash<QString, int> FIconCache;  // lower-cased extension -> image index
  std::unique_ptr<TAFrame> FAFrame;
};
