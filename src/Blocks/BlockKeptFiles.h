#pragma once
// TBlockKeptFiles: gathers, for one save of many blocks, the block files that were kept
// because they changed outside this vela since their blocks read them (another program,
// or another vela saving the same project). Such a block drops its unsaved edits and is
// reloaded from the file (TBlock::StoreFile); each one also gets its console line. A block
// file deleted outside this vela since its block read it stays deleted the same way (its
// block keeps its state, unsaved). The user learns it once per save, from the scope's
// Report: one message that names the files (a bounded list of each) and says why their
// blocks' edits were not saved. The project file kept the same way, with the settings
// this vela changed dropped (TProject::Save), is told in the same message.
//
// While a scope is open on this thread, StoreFile notes each file it keeps (Note). A
// scope opened while another is open joins it: the outermost one reports. Use on one
// thread; scopes nest as scopes do.
//
// Two more scopes of this thread say how a store treats a block file:
// - TBlockStoresAsk: a user is there to answer (the save-all query they have just
//   answered, the main window's Save, a block window's Save or close). While one is open,
//   a store whose file changed outside asks whether to overwrite it (or, deleted outside,
//   whether to write it again), as it does where the block's window is open; where none
//   is open and the block has no window, the file is kept (or kept deleted) and noted as
//   above. Each of the two questions may be answered for the rest of the save ("Yes to
//   all", "No to all"): the outermost scope keeps that answer, and the question is not
//   asked again until it closes.
// - TBlockFilesLeftAlone: files the user chose not to save (entries left unticked in the
//   save-all query). While one is open, a store leaves a named block file exactly as it
//   is: it neither writes nor reads it, whatever save (the project's, a level's) asks for
//   it. Only the named files: the other files of their folders are stored as ever.

#include <QSet>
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
  // Notes a block file kept deleted the same way.
  static bool NoteDeleted(const QString& path);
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
  // Notes the file in that list of the outermost open scope; false when none is open.
  static bool NoteIn(QStringList TBlockKeptFiles::*list, const QString& path);

  QString FBase;
  QStringList FFiles;
  QStringList FDeleted;
  QString FProjectFile;
  TBlockKeptFiles* FOuter = nullptr;
  bool FReported = false;
};

class TBlockStoresAsk {
public:
  // The questions about a block file: changed outside (overwrite it?), deleted outside
  // (write it again?).
  enum class TQuestion { Changed, Deleted };
  TBlockStoresAsk();
  ~TBlockStoresAsk();
  TBlockStoresAsk(const TBlockStoresAsk&) = delete;
  TBlockStoresAsk& operator=(const TBlockStoresAsk&) = delete;

  // Whether one is open on this thread.
  static bool Open();
  // The answer given to the question for the rest of the save: 1 Yes, 0 No, -1 none yet
  // (or no scope open).
  static int AnswerToAll(TQuestion question);
  // Keeps that answer with the outermost open scope; nothing where none is open.
  static void SetAnswerToAll(TQuestion question, bool yes);

private:
  int FAnswers[2] = {-1, -1};
};

class TBlockFilesLeftAlone {
public:
  // paths: block files (as the blocks name them).
  explicit TBlockFilesLeftAlone(const QStringList& paths);
  ~TBlockFilesLeftAlone();
  TBlockFilesLeftAlone(const TBlockFilesLeftAlone&) = delete;
  TBlockFilesLeftAlone& operator=(const TBlockFilesLeftAlone&) = delete;

  // Whether an open scope names the block file.
  static bool Holds(const QString& path);

private:
  QSet<QString> FPaths;
  TBlockFilesLeftAlone* FOuter;
};
