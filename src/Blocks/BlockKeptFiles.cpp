/*
 * Three kinds of scope object, each found through a thread-local pointer, carry state through a
 * save without being passed as parameters. TBlockKeptFiles and TBlockStoresAsk keep their data in
 * the outermost scope, where the static functions reach it from the same thread.
 * TBlockFilesLeftAlone instead links its scopes from the innermost outwards, and a look-up walks
 * that chain. The pointers are plain addresses that constructors set and destructors reset, so
 * scopes must close in the reverse order of opening.
 */
#include "Blocks/BlockKeptFiles.h"

#include "Core/Services.h"
#include "Core/Utils.h"

#include <QDir>

namespace {

thread_local TBlockKeptFiles* Outermost = nullptr;

// The message box's OK button with the warning icon.
constexpr unsigned WarningOk = 48;

}  // namespace

TBlockKeptFiles::TBlockKeptFiles(const QString& base) : FBase(base.isEmpty() ? base : QDir::cleanPath(base)) {
  // A joined scope never becomes Outermost: its own lists stay empty, names are cut against the
  // outer scope's base, and a non-null FOuter keeps its Report silent.
  if (Outermost)
    FOuter = Outermost;
  else
    Outermost = this;
}

TBlockKeptFiles::~TBlockKeptFiles() {
  if (Outermost == this) Outermost = nullptr;
}

// The path named within the base folder where it lies in it.
QString TBlockKeptFiles::Name(const QString& path) const {
  const QString clean = QDir::cleanPath(path);
  // The slash belongs to the test so that a sibling folder with the same beginning does not match:
  // with base /p/a, /p/a/x becomes x, while /p/ab/x stays whole.
  if (!FBase.isEmpty() && clean.startsWith(FBase + QLatin1Char('/'))) return clean.mid(FBase.size() + 1);
  return clean;
}

bool TBlockKeptFiles::NoteIn(QStringList TBlockKeptFiles::*list, const QString& path) {
  if (!Outermost) return false;
  const QString name = Outermost->Name(path);
  QStringList& names = Outermost->*list;
  if (!names.contains(name)) names.append(name);
  return true;
}

bool TBlockKeptFiles::Note(const QString& path) { return NoteIn(&TBlockKeptFiles::FFiles, path); }

bool TBlockKeptFiles::NoteDeleted(const QString& path) { return NoteIn(&TBlockKeptFiles::FDeleted, path); }

bool TBlockKeptFiles::NoteProjectFile(const QString& path) {
  if (!Outermost) return false;
  Outermost->FProjectFile = Outermost->Name(path);
  return true;
}

QString TBlockKeptFiles::Text() const {
  QString text;
  if (!FProjectFile.isEmpty())
    text = QStringLiteral("The changes of the project's settings were not saved: the project file '%1' was changed "
                          "outside this vela (by another program, or by another vela saving the same project) since "
                          "this vela read it. The file was kept as it is, and the settings were reloaded from it.")
               .arg(FProjectFile);
  // A paragraph for each list of block files: words about them, then their names.
  const auto add = [&text](const QStringList& names, const QString& words) {
    if (names.isEmpty()) return;
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    // The names are appended after arg has run, so a percent sign in a file name is not taken for
    // a place marker.
    text += words.arg(names.size()) + NamesText(names);
  };
  add(FFiles, QStringLiteral("The edits of %1 block(s) were not saved: their block files were changed outside this "
                             "vela (by another program, or by another vela saving the same project) since this vela "
                             "read them. The files were kept as they are, and the blocks were reloaded from them:"));
  add(FDeleted, QStringLiteral("The edits of %1 block(s) were not saved: their block files were deleted outside this "
                               "vela (by another program, or by another vela saving the same project) since this "
                               "vela read them. The files were not written again, and the blocks keep their state in "
                               "this vela, unsaved:"));
  return text;
}

void TBlockKeptFiles::Report() {
  if (FOuter || FReported) return;
  const QString text = Text();
  // Leaves FReported false, so a call made before anything was kept does not use up the one
  // message.
  if (text.isEmpty()) return;
  // Set before the box opens, so a call made while it is still showing returns at once.
  FReported = true;
  Services::MessageBox().ShowMessageBox(text, QStringLiteral("vela"), WarningOk);
}

namespace {

// The outermost open TBlockStoresAsk of this thread: it keeps the answers for the rest of
// the save.
thread_local TBlockStoresAsk* OutermostAsk = nullptr;

}  // namespace

TBlockStoresAsk::TBlockStoresAsk() {
  if (!OutermostAsk) OutermostAsk = this;
}

TBlockStoresAsk::~TBlockStoresAsk() {
  if (OutermostAsk == this) OutermostAsk = nullptr;
}

bool TBlockStoresAsk::Open() { return OutermostAsk != nullptr; }

int TBlockStoresAsk::AnswerToAll(TQuestion question) {
  // The enumerator is the index: Changed is 0 and Deleted is 1, so a further question needs a
  // further slot in FAnswers, starting at -1.
  return OutermostAsk ? OutermostAsk->FAnswers[int(question)] : -1;
}

void TBlockStoresAsk::SetAnswerToAll(TQuestion question, bool yes) {
  if (OutermostAsk) OutermostAsk->FAnswers[int(question)] = yes ? 1 : 0;
}

namespace {

thread_local TBlockFilesLeftAlone* InnermostLeftAlone = nullptr;

}  // namespace

TBlockFilesLeftAlone::TBlockFilesLeftAlone(const QStringList& paths) : FOuter(InnermostLeftAlone) {
  for (const QString& path : paths)
    if (!path.isEmpty()) FPaths.insert(QDir::cleanPath(path));
  InnermostLeftAlone = this;
}

TBlockFilesLeftAlone::~TBlockFilesLeftAlone() { InnermostLeftAlone = FOuter; }

bool TBlockFilesLeftAlone::Holds(const QString& path) {
  if (!InnermostLeftAlone || path.isEmpty()) return false;
  const QString clean = QDir::cleanPath(path);
  // Inner scopes add to the outer ones rather than replace them, so a path named by an outer scope
  // is still held inside a nested one.
  for (const TBlockFilesLeftAlone* scope = InnermostLeftAlone; scope; scope = scope->FOuter)
    if (scope->FPaths.contains(clean)) return true;
  return false;
}
