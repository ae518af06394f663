/*
 * Passes the injector's progress calls on to the generator window for as long as that window
 * exists. Calls that add a row store the widget through Keep and hand back a number; later calls
 * turn the number into the widget through Row and do nothing when it gives null. Both the window
 * and the rows are held by QPointer, so deleting either is noticed at the next call.
 */
#include "Shell/GeneratorInjectorProgress.h"

#include "Shell/FormGenerator.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

TGeneratorInjectorProgress::TGeneratorInjectorProgress(TFormGenerator& window) : FWindow(&window) {}
TGeneratorInjectorProgress::~TGeneratorInjectorProgress() = default;

void TGeneratorInjectorProgress::AddLabel(const QString& html) {
  if (FWindow) FWindow->AddLabel(html);
}
void TGeneratorInjectorProgress::SetState(unsigned char state) {
  if (FWindow) FWindow->SetState(state);
}
// Reads false once the window is gone, so closing it does not by itself count as a stop request.
bool TGeneratorInjectorProgress::IsStopRequested() { return FWindow && FWindow->IsStopRequested(); }

// Zero means no row: numbering starts at 1, so a 0 passed back later finds nothing in Row. Numbers
// are not reused, and a stale handle cannot reach a newer row.
int TGeneratorInjectorProgress::Keep(QWidget* row) {
  if (!row) return 0;
  const int handle = FNext++;
  FRows[handle] = row;
  return handle;
}

// Null for an unknown handle, a deleted row or a closed window, so callers that get a row may use
// FWindow without a check of their own.
QWidget* TGeneratorInjectorProgress::Row(int handle) const {
  const auto found = FRows.find(handle);
  return FWindow && found != FRows.end() ? found->second.data() : nullptr;
}

int TGeneratorInjectorProgress::AddLabelRow(const QString& html, int fontSize) {
  return FWindow ? Keep(FWindow->AddLabel(html, fontSize)) : 0;
}
void TGeneratorInjectorProgress::SetLabel(int label, const QString& html) {
  if (QWidget* row = Row(label)) FWindow->SetLabel(row, html);
}
void TGeneratorInjectorProgress::AppendLabel(int label, const QString& html) {
  if (QWidget* row = Row(label)) FWindow->AppendLabel(row, html);
}
int TGeneratorInjectorProgress::AddFileList(const QString& html) {
  return FWindow ? Keep(FWindow->AddFileList(html)) : 0;
}
void TGeneratorInjectorProgress::AddFile(int fileList, const QString& path, const QString& comment) {
  if (QWidget* row = Row(fileList)) FWindow->AddFile(row, path, comment);
}
int TGeneratorInjectorProgress::AddProgressBar(const QString& html, int maximum, bool infinite) {
  return FWindow ? Keep(FWindow->AddProgressBar(html, maximum, infinite)) : 0;
}
void TGeneratorInjectorProgress::SetProgressBar(int bar, int position) {
  if (QWidget* row = Row(bar)) FWindow->SetProgress(row, position);
}
void TGeneratorInjectorProgress::SetProgressBar(int bar, int position, int maximum) {
  if (QWidget* row = Row(bar)) FWindow->SetProgressMax(row, position, maximum);
}
void TGeneratorInjectorProgress::AddLog(const QString& line) {
  if (FWindow) FWindow->AddLog(line);
}
