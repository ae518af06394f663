/*
 * Builds a monitor window around one frame and ties the frame's work to the window's life. Both
 * public ways of creating it end in the private constructor, which makes the frame before
 * FormCreate opens its source. Closing the window closes the frame first and then lets Qt delete
 * the dialog.
 */
#include "Hardware/DialogCANMonitor.h"

#include "Hardware/FrameCANMonitor.h"

#include <QCloseEvent>
#include <QVBoxLayout>

TDialogCANMonitor::TDialogCANMonitor(QWidget* owner, int board, const std::string& token)
    : QDialog(owner), FBoard(board), FToken(token) {
  setObjectName(QStringLiteral("DialogCANMonitor"));
  setWindowTitle(QStringLiteral("CAN Monitor"));
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FFrame = new TFrameCANMonitor(this);
  layout->addWidget(FFrame);
  resize(1100, 640);
  FormCreate();
}

TDialogCANMonitor::TDialogCANMonitor(QWidget* owner, const std::string& token) : TDialogCANMonitor(owner, 0, token) {}

TDialogCANMonitor* TDialogCANMonitor::CreateNew(QWidget* owner, int board) {
  return new TDialogCANMonitor(owner, board, std::string());
}

void TDialogCANMonitor::FormCreate() {
  // A token wins over the board number; an empty token opens the board, which is 0 for the token
  // constructor.
  if (!FToken.empty()) FFrame->OpenToken(FToken);
  else FFrame->OpenBoard(FBoard);
}

void TDialogCANMonitor::closeEvent(QCloseEvent* event) {
  FFrame->Close();
  event->accept();
}

TDialogCANMonitor* ShowCANMonitorBoard(QWidget* owner, int board) {
  // A negative board makes no window, so callers must expect null.
  if (board < 0) return nullptr;
  auto* window = TDialogCANMonitor::CreateNew(owner, board);
  window->show();
  return window;
}
