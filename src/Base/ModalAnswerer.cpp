#include "Base/ModalAnswerer.h"

#include "Base/WindowPlacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>

namespace {

ModalAnswerer::TAnswerer& Answerer() {
  static ModalAnswerer::TAnswerer answerer;
  return answerer;
}

bool Batch = false;
unsigned long long Runs = 0;

// Closes the dialog as its window frame's close button would: the dialog's own close
// handling decides the result (a QDialog rejects unless it overrides that).
int CloseAsByFrame(QDialog& dialog, bool& finished) {
  if (!finished) {
    QCloseEvent event;
    QCoreApplication::sendEvent(&dialog, &event);
    if (!finished) dialog.reject();
  }
  return dialog.result();
}

}  // namespace

namespace ModalAnswerer {

void SetAnswerer(TAnswerer answerer) { Answerer() = std::move(answerer); }
bool HasAnswerer() { return bool(Answerer()); }
void SetBatch(bool batch) { Batch = batch; }
bool IsBatch() { return Batch; }
unsigned long long RunCount() { return Runs; }

}  // namespace ModalAnswerer

int ExecModal(QDialog& dialog) {
  // The window that asked: where it lies in a window that goes away by itself, the dialog
  // moves to a window that stays, and once the asking window is gone, the question has no
  // answer (the code that asked may not touch its window any more).
  const QPointer<QWidget> asker = dialog.parentWidget();
  const bool moved = MoveToStayingOwner(dialog);
  const auto answer = [&asker, moved](int result) { return moved && !asker ? int(QDialog::Rejected) : result; };
  PlaceOnFirstShow(dialog, PlacementOwner(dialog));
  ++Runs;
  if (!ModalAnswerer::HasAnswerer() && !ModalAnswerer::IsBatch()) return answer(dialog.exec());
  bool finished = false;
  const auto connection = QObject::connect(&dialog, &QDialog::finished, [&finished](int) { finished = true; });
  dialog.setResult(0);
  bool answered = false;
  if (ModalAnswerer::HasAnswerer()) {
    const ModalAnswerer::TAnswerer answerer = Answerer();  // may replace itself
    answered = answerer(dialog);
  }
  int result;
  if (answered || ModalAnswerer::IsBatch()) {
    result = CloseAsByFrame(dialog, finished);
  } else {
    result = finished ? dialog.result() : dialog.exec();
  }
  QObject::disconnect(connection);
  return answer(result);
}

TScopedModalAnswerer::TScopedModalAnswerer(ModalAnswerer::TAnswerer answerer) {
  ModalAnswerer::SetAnswerer([this, answerer = std::move(answerer)](QDialog& dialog) {
    ++FCalls;
    return answerer(dialog);
  });
}

TScopedModalAnswerer::~TScopedModalAnswerer() { ModalAnswerer::SetAnswerer({}); }
