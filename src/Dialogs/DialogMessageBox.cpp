#include "Dialogs/DialogMessageBox.h"

#include "Base/BreakableText.h"
#include "Base/WindowPlacement.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/ServiceSlot.h"
#include "Core/Usul.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>
#include <QTextDocument>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const QString DisabledSection = QStringLiteral("DisabledDialogs");

}  // namespace

TDialogMessageBox::TDialogMessageBox(QWidget* owner, const QString& caption, unsigned flags, TIniFile& settings)
    : QDialog(owner), FFlags(flags), FSettings(settings), FCaption(caption), FImage(new QLabel(this)),
      FTimer(new QTimer(this)) {
  setWindowTitle(caption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(525, 186);
  setMinimumSize(400, 150);
  setFont(QFont(QStringLiteral("Tahoma")));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 16, 16);
  auto* top = new QHBoxLayout();
  top->setSpacing(16);
  FImage->setFixedSize(32, 32);
  FImage->setObjectName(QStringLiteral("Image"));
  top->addWidget(FImage, 0, Qt::AlignTop);
  FTextColumn = new QVBoxLayout();
  top->addLayout(FTextColumn, 1);
  column->addLayout(top, 1);
  FButtonRow = new QHBoxLayout();
  FButtonRow->setSpacing(8);
  FButtonRow->addStretch(1);
  column->addLayout(FButtonRow);

  ChooseIcon();
  AddButtons();

  FTimer->setObjectName(QStringLiteral("Timer"));
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, &TDialogMessageBox::TimerTimer);
  FTimer->start();
}

TDialogMessageBox::~TDialogMessageBox() {
  if (!FDontShowAgain || !FDontShowAgain->isChecked()) return;
  try {
    FSettings.WriteInteger(DisabledSection, DisabledKey(FCaption), 1);
  } catch (const TError& e) {
    DebugTraceText(QString::fromStdString(e.Text()));  // a destructor reports, it does not throw
  }
}

QString TDialogMessageBox::DisabledKey(const QString& caption) {
  QString key = caption;
  for (QChar& c : key)
    if (c == QLatin1Char('=') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char('_');
  key = key.trimmed();
  if (key.isEmpty()) return QStringLiteral("_");
  if (key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';'))) key[0] = QLatin1Char('_');
  return key;
}

void TDialogMessageBox::ChooseIcon() {
  QStyle::StandardPixmap pixmap;
  switch ((FFlags >> 4) & 0xF) {
    case 1: pixmap = QStyle::SP_MessageBoxCritical; FIconName = "error"; break;
    case 2: pixmap = QStyle::SP_MessageBoxQuestion; FIconName = "question"; break;
    case 3: pixmap = QStyle::SP_MessageBoxWarning; FIconName = "warning"; break;
    case 4: pixmap = QStyle::SP_MessageBoxInformation; FIconName = "information"; break;
    default: return;
  }
  FImage->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(32, 32));
}

void TDialogMessageBox::AddButtons() {
  switch (FFlags & 0xF) {
    case MB_OK:
      FPositive = AddButton(QStringLiteral("Ok"), MR_OK, true, false);
      break;
    case MB_OKCANCEL:
      FNegative = AddButton(QStringLiteral("Cancel"), MR_CANCEL, false, true);
      FPositive = AddButton(QStringLiteral("Ok"), MR_OK, true, false);
      break;
    case MB_ABORTRETRYIGNORE:
      AddButton(QStringLiteral("Ignore"), MR_IGNORE, false, false);
      FPositive = AddButton(QStringLiteral("Retry"), MR_RETRY, true, false);
      FNegative = AddButton(QStringLiteral("Abort"), MR_ABORT, false, true);
      break;
    case MB_YESNOCANCEL:
      AddButton(QStringLiteral("Cancel"), MR_CANCEL, false, true);
      FNegative = AddButton(QStringLiteral("No"), MR_NO, false, false);
      FPositive = AddButton(QStringLiteral("Yes"), MR_YES, true, false);
      break;
    case MB_YESNO:
      FNegative = AddButton(QStringLiteral("No"), MR_NO, false, true);
      FPositive = AddButton(QStringLiteral("Yes"), MR_YES, true, false);
      break;
    case MB_RETRYCANCEL:
      FNegative = AddButton(QStringLiteral("Cancel"), MR_CANCEL, false, true);
      FPositive = AddButton(QStringLiteral("Retry"), MR_RETRY, true, false);
      break;
    case MB_CANCELTRYCONTINUE:
      AddButton(QStringLiteral("Continue"), MR_OK, true, false);
      FPositive = AddButton(QStringLiteral("Retry"), MR_RETRY, false, false);
      FNegative = AddButton(QStringLiteral("Cancel"), MR_CANCEL, false, true);
      break;
    default:
      break;  // a box without buttons
  }
}

QPushButton* TDialogMessageBox::AddButton(const QString& caption, int result, bool isDefault, bool isCancel, int at) {
  auto* button = new QPushButton(caption, this);
  // Created right to left: each new button goes left of the ones before, unless placed.
  FButtonRow->insertWidget(at < 0 ? 1 : at, button);
  button->setDefault(isDefault);
  button->setAutoDefault(isDefault);
  if (isCancel) FCancel = button;
  connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  FCreated.append(button);
  return button;
}

void TDialogMessageBox::AddToAllButtons() {
  if ((FFlags & 0xF) != MB_YESNO || !FPositive || !FNegative) return;
  // Yes, Yes to all, No, No to all.
  AddButton(QStringLiteral("No to all"), MR_NOTOALL, false, false, FButtonRow->indexOf(FNegative) + 1);
  AddButton(QStringLiteral("Yes to all"), MR_YESTOALL, false, false, FButtonRow->indexOf(FPositive) + 1);
}

bool TDialogMessageBox::IsDisabled() {
  if (!(FFlags & MB_DONTSHOWAGAIN)) return false;
  if (FSettings.ReadInteger(DisabledSection, DisabledKey(FCaption), 0) != 0) return true;
  FDontShowAgain = new QCheckBox(QStringLiteral("Don't show again"), this);
  FDontShowAgain->setMinimumWidth(200);
  FButtonRow->insertWidget(0, FDontShowAgain);
  return false;
}

void TDialogMessageBox::SetText(const QString& text) {
  if (text.isEmpty()) return;
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // A long path or word may break, so that it sets no least width wider than a screen;
  // what is copied from it is the text itself (a copied path names the file).
  FText = new QLabel;
  BreakableText::SetLabelText(*FText, text, Qt::mightBeRichText(text));
  FText->setObjectName(QStringLiteral("Text"));
  FText->setWordWrap(true);
  FText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll->setWidget(FText);
  FTextColumn->addWidget(scroll);
  // The box grows to show its text whole (wider first, up to two thirds of the screen, so
  // that a long text stays a box rather than a column), within the screen's available
  // area less room for a frame; only a text taller than that scrolls. What lies beside
  // and below the text is what the layouts ask for around the scroll area. The height is
  // taken at the width left beside a scroll bar: the scroll area decides on its bar at
  // the width it has, which lacks the bar's until it has decided.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  auto* top = static_cast<QLayout*>(FTextColumn->parent());  // the row of the image and the text
  const QMargins margins = layout()->contentsMargins();
  const int besideText = margins.left() + margins.right() + top->sizeHint().width() - scroll->sizeHint().width() +
                         style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
  const int belowText = layout()->sizeHint().height() - top->sizeHint().height();
  const int widest = std::max(width(), area.width() * 2 / 3);
  const int highest = std::max(minimumHeight(), area.height() - 80);
  int boxWidth = width();
  const auto needed = [&] {
    return belowText + std::max(FImage->height(), FText->heightForWidth(boxWidth - besideText)) + 2;
  };
  while (boxWidth < widest && needed() > area.height() / 2) boxWidth = std::min(widest, boxWidth + 64);
  resize(boxWidth, std::clamp(needed(), height(), highest));
}

void TDialogMessageBox::TimerTimer() {
  const auto step = [this](unsigned flag, QPushButton* button) {
    if (!(FFlags & flag) || !button) return;
    QString caption = button->text();
    const qsizetype blank = caption.indexOf(QLatin1Char(' '));
    if (blank >= 0) caption.truncate(blank);
    button->setText(caption + QStringLiteral(" [") + QString::number(FCounter) + QLatin1Char(']'));
    if (FCounter < 0) button->click();
  };
  step(MB_TIMED_POSITIVE, FPositive);
  step(MB_TIMED_NEGATIVE, FNegative);
  --FCounter;
}

QList<QPushButton*> TDialogMessageBox::Buttons() const {
  QList<QPushButton*> shown;
  for (int i = 0; i < FButtonRow->count(); ++i)
    if (auto* button = qobject_cast<QPushButton*>(FButtonRow->itemAt(i)->widget())) shown.append(button);
  return shown;
}

QPushButton* TDialogMessageBox::Button(const QString& caption) const {
  // The caption itself first ("Yes" is not "Yes to all"), then with a countdown after it.
  for (QPushButton* button : FCreated)
    if (button->text() == caption) return button;
  for (QPushButton* button : FCreated)
    if (button->text().startsWith(caption + QStringLiteral(" ["))) return button;
  return nullptr;
}

void TDialogMessageBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Escape presses the cancel button; without one it does nothing.
    if (FCancel) FCancel->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TDialogMessageBox::reject() { done(MR_CANCEL); }

namespace {

// Shows the box (with "Yes to all" and "No to all" where forEach) and answers its result.
int ShowBox(const QString& text, const QString& caption, unsigned flags, bool forEach) {
  if (ModalAnswerer::IsBatch() && !ModalAnswerer::HasAnswerer()) {
    WriteToStandardError(caption.toStdString() + ": " + text.toStdString() + "\n");
    return MR_NONE;
  }
  // Over the window the user works in, owned by nobody but this function: a window that
  // goes away while the box is open (see DialogFront) never takes it along.
  auto box = std::make_unique<TDialogMessageBox>(nullptr, caption, flags, GetUsul().SettingsFile());
  StandOver(*box, DialogFront());
  if (box->IsDisabled()) return MR_NONE;
  if (forEach) box->AddToAllButtons();
  box->SetText(text);
  return ExecModal(*box);
}

}  // namespace

int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) {
  return ShowBox(text, caption, flags, false);
}

int ShowProgramMessageBox(const QString& text, unsigned flags) {
  return ShowMessageBox(text, GetUsul().ProgramName(), flags);
}

int AskForEach(const QString& text, const QString& caption) {
  return ShowBox(text, caption, MB_YESNO | MB_ICONQUESTION, true);
}
