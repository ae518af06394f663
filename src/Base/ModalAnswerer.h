#pragma once
// The one place where every modal dialog of the program waits for its answer. A dialog
// is run with ExecModal instead of QDialog::exec, so that
// - tests answer it through an answerer they install (no widget test ever blocks), and
// - in batch use (the program was started to end when its run ends) no dialog waits:
//   it is closed at once as by its window frame.
//
// GUI thread only.

#include <functional>

class QDialog;

namespace ModalAnswerer {

// Called with the dialog, fully built, before it would be shown. The answerer may look
// at it, tick boxes and press buttons (QAbstractButton::click, QDialog::done). It returns
// true when it answered; false lets the dialog run modally as usual (a test that wants
// a dialog's own timer to close it).
using TAnswerer = std::function<bool(QDialog& dialog)>;

// Installs an answerer; an empty function removes it.
void SetAnswerer(TAnswerer answerer);
bool HasAnswerer();

// Batch use: set by the entry routine when nobody is there to answer.
void SetBatch(bool batch);
bool IsBatch();

// How many modal dialogs ExecModal has run so far: a window that sees the count change
// while it handled a mouse press knows that the release went to the dialog.
unsigned long long RunCount();

}  // namespace ModalAnswerer

// Runs a dialog modally and returns its result code. With an answerer that answers, the
// dialog's result is what the answerer left (a dialog it did not close is closed as by
// its window frame); in batch use the dialog is closed as by its window frame at once.
// A dialog that is a child of a window that goes away by itself (a block window, the
// progress window, the console) first moves to a window that stays and stands over its
// window (MoveToStayingOwner); where its window went away while it was open, the result
// is QDialog::Rejected, so that the code that asked, which may not touch its window any
// more, goes no further.
int ExecModal(QDialog& dialog);

// Installs an answerer for the lifetime of the object (tests).
class TScopedModalAnswerer {
public:
  explicit TScopedModalAnswerer(ModalAnswerer::TAnswerer answerer);
  ~TScopedModalAnswerer();
  TScopedModalAnswerer(const TScopedModalAnswerer&) = delete;
  TScopedModalAnswerer& operator=(const TScopedModalAnswerer&) = delete;
  // How many dialogs the answerer was asked about.
  int Calls() const { return FCalls; }

private:
  int FCalls = 0;
};
