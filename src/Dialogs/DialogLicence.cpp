// The licence notice.
#include "Dialogs/DialogLicence.h"

#include "Core/Error.h"
#include "Dialogs/DialogAbout.h"
#include "Dialogs/DialogMessageBox.h"
#include "Dialogs/DialogStackTrace.h"
#include "Model/Licence.h"
#include "Base/ModalAnswerer.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const char Source[] = "Dialogs\\DialogLicence";
}

TDialogLicence::TDialogLicence(QWidget* owner, int seconds, TLicence& licence) : QDialog(owner), FLicence(licence) {
  setObjectName(QStringLiteral("DialogLicence"));
  setWindowTitle(QStringLiteral("vela Licence"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 6);
  auto* body = new QHBoxLayout;
  body->setSpacing(0);

  FPanelSide = new QWidget(this);
  FPanelSide->setObjectName(QStringLiteral("PanelSide"));
  // Plain widgets and labels have no clicked signal, so the panel, the picture and the text all
  // send their mouse events through eventFilter.
  FPanelSide->installEventFilter(this);
  auto* side = new QVBoxLayout(FPanelSide);
  FImage = new QLabel(FPanelSide);
  FImage->setObjectName(QStringLiteral("Image"));
  FImage->setPixmap(ProgramPicture(QSize(180, 186)));
  FImage->setAlignment(Qt::AlignCenter);
  FImage->installEventFilter(this);
  side->addWidget(FImage);
  side->addStretch(1);
  body->addWidget(FPanelSide);

  // The scroll box with its white paint box and the text on it.
  FScrollBox = new QScrollArea(this);
  FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  FScrollBox->setWidgetResizable(true);
  FScrollBox->setFrameShape(QFrame::NoFrame);
  auto* paintBox = new QWidget;
  paintBox->setObjectName(QStringLiteral("PaintBox"));
  QPalette white = paintBox->palette();
  // Background and text colour are set together, so the notice stays readable when the desktop
  // uses a dark palette.
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  paintBox->setPalette(white);
  paintBox->setAutoFillBackground(true);
  auto* paintLayout = new QVBoxLayout(paintBox);
  FLabel = new QLabel(paintBox);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setWordWrap(true);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FLabel->setText(
      QStringLiteral("<b>vela</b> is free software: you can redistribute it and/or modify it under the terms of the "
                     "GNU General Public License as published by the Free Software Foundation, either version 3 "
                     "of the License, or (at your option) any later version (GPL-3.0-or-later).<br><br>"
                     "vela is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without "
                     "even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the "
                     "<a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">GNU General Public License</a> for "
                     "more details.<br><br>User level: ") +
      TLicence::LevelName(FLicence.GetLevel()).toHtmlEscaped());
  FLabel->installEventFilter(this);
  connect(FLabel, &QLabel::linkActivated, this, &TDialogLicence::HTMLabelAnchorClick);
  // Qt emits linkHovered with the address when the mouse enters a link and with an empty string
  // when it leaves. FHoveredLink is thus empty while the mouse is off the links, which eventFilter
  // relies on.
  connect(FLabel, &QLabel::linkHovered, this, [this](const QString& link) { FHoveredLink = link; });
  paintLayout->addWidget(FLabel, 1);
  // The scroll area takes ownership of paintBox, which was created without a parent.
  FScrollBox->setWidget(paintBox);
  body->addWidget(FScrollBox, 1);
  layout->addLayout(body, 1);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(6, 0, 6, 0);
  bar->addStretch(1);
  FButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  FButtonClose->setAutoDefault(false);
  connect(FButtonClose, &QPushButton::clicked, this, &TDialogLicence::ButtonCloseClick);
  bar->addWidget(FButtonClose);
  layout->addLayout(bar);
  resize(820, 338);
  // A positive count keeps Close disabled for that time, 5 giving 5000 ms; zero or less leaves it
  // enabled from the start. The button is the timer's context object, so the callback is dropped
  // if the dialog is destroyed earlier.
  if (seconds > 0) {
    FButtonClose->setEnabled(false);
    QTimer::singleShot(seconds * 1000, FButtonClose, [this] { FButtonClose->setEnabled(true); });
  }
}

void TDialogLicence::HTMLabelAnchorClick(const QString& anchor) {
  if (!QDesktopServices::openUrl(QUrl(anchor))) {
    TError error(Source, __LINE__, "The desktop could not open the link");
    error.AddLine(QStringLiteral("Try to open '") + anchor + QLatin1Char('\''));
    TError::Show(error);
  }
}

// Escape and the mouse clicks caught by eventFilter call this directly, and a disabled button does
// not block them. Without the test they would cut the waiting time short.
void TDialogLicence::ButtonCloseClick() {
  // Closing waits as long as the button does.
  if (FButtonClose->isEnabled()) accept();
}

void TDialogLicence::keyPressEvent(QKeyEvent* event) {
  // Escape presses the cancel button, which closes with OK.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // The base class would answer Escape with reject, which skips the wait and gives the other
    // result. The event is accepted even while closing is refused, so the key goes no further.
    ButtonCloseClick();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TDialogLicence::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FImage && event->type() == QEvent::MouseButtonDblClick) {
    ImageDblClick();
    return true;
  }
  // A release on plain text or on the side panel closes the dialog, once the wait is over. A
  // release on a link does not, because the label has to turn it into linkActivated; returning
  // false lets the label see the event.
  if (event->type() == QEvent::MouseButtonRelease &&
      ((watched == FLabel && FHoveredLink.isEmpty()) || watched == FPanelSide)) {
    ButtonCloseClick();
    return false;
  }
  return QDialog::eventFilter(watched, event);
}

// Base 0 lets the prefix choose the number system: "0x1F" and "31" both give 31, while "010" is
// octal and gives 8. Blanks around the number are dropped. Empty text, other characters or a value
// beyond 64 bits give nullopt, which keeps a failure apart from the valid address 0.
std::optional<std::uintptr_t> TDialogLicence::ParseAddress(const QString& text) {
  bool ok = false;
  const qulonglong value = text.trimmed().toULongLong(&ok, 0);
  if (!ok) return std::nullopt;
  return std::uintptr_t(value);
}

// Builds the file name without its directory, then the procedure: a found entry with file
// "/src/a.cpp" and procedure "Run" gives "a.cpp: Run". Text that is no number throws a TError, so
// a caller needs a handler, as ImageDblClick has.
QString TDialogLicence::SourcePositionText(const QString& addressText) {
  const std::optional<std::uintptr_t> address = ParseAddress(addressText);
  if (!address)
    throw TError(Source, __LINE__, QStringLiteral("'") + addressText + QStringLiteral("' is not a valid integer value"));
  const TDialogStackTrace::TEntry entry = TDialogStackTrace::Lookup(*address);
  // The unit: the source file where the debug information has lines, else the program
  // or shared object that holds the address.
  const QString unit = QFileInfo(entry.Found ? entry.File : entry.Module).fileName();
  return unit + QStringLiteral(": ") + entry.Procedure;
}

void TDialogLicence::ImageDblClick() {
  QInputDialog box(this);
  box.setWindowTitle(QStringLiteral("Find source position"));
  box.setLabelText(QStringLiteral("Address"));
  box.setTextValue(QStringLiteral("0x00000000"));
  // Cancelling the input ends here, before anything is parsed or looked up.
  if (ExecModal(box) != QDialog::Accepted) return;
  try {
    ShowMessageBox(SourcePositionText(box.textValue()), QStringLiteral("Find source position"), 0);
  } catch (const TError& e) {
    // A mistyped address arrives here as a TError. It is shown at once, since this call comes from
    // eventFilter and must not throw into Qt.
    TError::Show(e);
  }
}
