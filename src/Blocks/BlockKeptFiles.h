#pragma once
// TBlockKeptFiles: gathers, for one save of many blocks, the block files that were kept
// because they changed outside this vela since their blocks read them (another program,
// or another vela saving the same project). Such a block drops its unsaved edits and is
// reloaded from the file (TBlock::StoreFile); each one also gets its console line. The
// user learns it once per save, from the scope's Report: one message that names the
// files (a bounded list) and says why their blocks' edits were not saved. The project
// file kept the same way, with the settings this vela changed dropped (TProject::Save),
// is told in the same message.
//
// While a scope is open on this thread, StoreFile notes each file it keeps (Note). A
// scope opened while another is open joins it: the outermost one reports. Use on one
// thread; scopes nest as scopes do.

#include <QString>
#include <QStringList>

class TBlockKeptFiles {
public:
  // base: the folder the files are named relative to in the message (the project
  // folder); files outside it are named by their whole path.
  explicit TBlockKeptFiles(const QString& base = QString());
  ~TBlockKeptFiles();
  TBlockKeptFiles(const TBlockKeptFiles&) = delete;
  TBlockKeptFiles& operator=(const TBlockKeptFiles&) = delete;

  // Notes a kept block file with the outermost open scope; false when none is open.
  static bool Note(const QString& path);
  // Notes the project file kept with the settings changes of this vela dropped, with the
  // outermost open scope; false when none is open.
  static bool NoteProjectFile(const QString& path);
  // The files noted with this scope, in the order noted (empty for a joined scope).
  const QStringList& Files() const { return FFiles; }
  // The message for the files and the project file; empty when there are none.
  QString Text() const;
  // Shows the message once (a warning box), when a file was kept and this scope is the
  // outermost one; later calls show nothing.
  void Report();

private:
  QString Name(const QString& path) const;

  QString FBase;
  QStringList FFiles;
  QString FProjectFile;
  TBlockKeptFiles* FOuter = nullptr;
  bool FReported = false;
};
