// The one place where modal dialogs wait: answered by tests, never waiting in batch use.
#include "Base/ModalAnswerer.h"

#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Checks the ways ExecModal ends a dialog: an answerer closes it with a result, returns true with
// it still open and gets Rejected, or returns false and lets it run on. Batch mode gives Rejected
// with no answerer at all.
TEST(ModalAnswerer, AnAnswererGivesTheResult) {
  QDialog dialog;
  TScopedModalAnswerer answerer([](QDialog& d) {
    d.done(42);
    return true;
  });
  EXPECT_EQ(ExecModal(dialog), 42);
  EXPECT_EQ(answerer.Calls(), 1);
}

TEST(ModalAnswerer, AnAnswerThatLeavesTheDialogOpenClosesItAsByTheFrame) {
  QDialog dialog;
  TScopedModalAnswerer answerer([](QDialog&) { return true; });
  EXPECT_EQ(ExecModal(dialog), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(ModalAnswerer, AnAnswererMayLetTheDialogRun) {
  QDialog dialog;
  TScopedModalAnswerer answerer([](QDialog& d) {
    QTimer::singleShot(10, &d, [&d] { d.done(7); });  // the dialog's own timer answers
    return false;
  });
  EXPECT_EQ(ExecModal(dialog), 7);
}

TEST(ModalAnswerer, BatchUseNeverWaits) {
  ModalAnswerer::SetBatch(true);
  QDialog dialog;
  EXPECT_EQ(ExecModal(dialog), QDialog::Rejected);
  // The flag is static and outlives this test, so left on it would also apply to later tests.
  ModalAnswerer::SetBatch(false);
  EXPECT_FALSE(ModalAnswerer::IsBatch());
  EXPECT_FALSE(ModalAnswerer::HasAnswerer());
}

}  // namespace
