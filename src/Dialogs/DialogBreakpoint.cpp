// The breakpoint dialog: red with a yellow diagonal hatch, three buttons.
#include "Dialogs/DialogBreakpoint.h"

#include "Dialogs/DialogLuaThreadPoolListBrowser.h"
#include "Base/ModalAnswerer.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

TDialogBreakpoint::TDialogBreakpoint(QWidget* owner, const QString& place) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogBreakpoint"));
  setWindowTitle(QStringLiteral("Breakpoint"));
  auto* layout = new QGridLayout(this);
  FLabelPlace = new QLabel(place, this);
  FLabelPlace->setObjectName(QStringLiteral("LabelPlace"));
  FLabelPlace->setStyleSheet(QStringLiteral("QLabel { background: white; padding: 2px; }"));
  // An empty place, the default argument, hides the label, and a hidden widget takes no room in
  // the grid.
  FLabelPlace->setVisible(!place.isEmpty());
  FLabelPlace->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FButtonListBrowser = new QPushButton(QStringLiteral("List browser..."), this);
  FButtonListBrowser->setObjectName(QStringLiteral("ButtonListBrowser"));
  FButtonStop = new QPushButton(QStringLiteral("&Stop"), this);
  FButtonStop->setObjectName(QStringLiteral("ButtonStop"));
  FButtonContinue = new QPushButton(QStringLiteral("&Continue"), this);
  FButtonContinue->setObjectName(QStringLiteral("ButtonContinue"));
  FButtonContinue->setDefault(true);
  FButtonContinue->setAutoDefault(true);
  layout->addWidget(FLabelPlace, 0, 0, 1, 2);
  layout->addWidget(FButtonListBrowser, 1, 0, 1, 2);
  layout->addWidget(FButtonStop, 2, 0);
  layout->addWidget(FButtonContinue, 2, 1);
  connect(FButtonContinue, &QPushButton::clicked, this, &TDialogBreakpoint::ButtonContinueClick);
  connect(FButtonStop, &QPushButton::clicked, this, &TDialogBreakpoint::ButtonStopClick);
  connect(FButtonListBrowser, &QPushButton::clicked, this, &TDialogBreakpoint::ButtonListBrowserClick);
  setMinimumSize(183, 60);
  // Without an owner the position is left to the window system. With one, adjustSize has to come
  // first, since rect().center() depends on the final size: an owner at (100, 100) measuring
  // 400x300 has its centre at (299, 249), a 200x100 dialog has (99, 49), so the dialog moves to
  // (200, 200).
  if (owner) {
    adjustSize();
    move(owner->geometry().center() - rect().center());
  }
}

void TDialogBreakpoint::ButtonContinueClick() { done(Continue); }

// Escape and the close box give the same result through reject (0), which is not
// Continue either.
void TDialogBreakpoint::ButtonStopClick() { done(Stop); }

// Nothing here calls done, so the breakpoint still waits for Continue or Stop afterwards. The
// browser lives on the stack and is destroyed as soon as ExecModal returns.
void TDialogBreakpoint::ButtonListBrowserClick() {
  TDialogLuaThreadPoolListBrowser browser(this);
  ExecModal(browser);
}

void TDialogBreakpoint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The red has to go down first: a pattern brush paints just its diagonal lines and leaves the
  // gaps as they were. Child widgets paint after their parent, so the label and the buttons stay
  // on top of the hatch.
  painter.fillRect(rect(), Qt::red);
  painter.fillRect(rect(), QBrush(Qt::yellow, Qt::BDiagPattern));
}
