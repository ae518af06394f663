/*
 * Lets the user change status code values with sliders and sends the changes to one client of the
 * server. Moving a bar only updates the frame's own value and label and marks the frame as
 * changed. The dialog's timer collects these marks in Tick and sends at most one value per tick,
 * so fast dragging does not flood the connection. The frames hold plain pointers to the caller's
 * tags, and Tick writes through them, so the tags and the server must outlive the dialog.
 */
#include "Dialogs/DialogStatusCodeSliders.h"

#include "Targets/StatusCodeFormula.h"
#include "Targets/StatusCodeServer.h"

#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

// ----------------------------------------------------------------------------
// Slider frame

TFrameStatusCodeSlider::TFrameStatusCodeSlider(QWidget* owner, const TStatusCodeSettings& settings, const TStatusValue& value)
    : QFrame(owner), FValue(value), FSettings(settings) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  setFont(font);
  setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 4, 6, 4);
  FDescription = new QLabel;
  FDescription->setObjectName(QStringLiteral("LabelDescription"));
  FDescription->setTextFormat(Qt::RichText);
  FLabelValue = new QLabel;
  FLabelValue->setObjectName(QStringLiteral("LabelValue"));
  FLabelValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FLabelValue->setMinimumWidth(120);
  FMin = new QLabel;
  FMin->setObjectName(QStringLiteral("LabelMin"));
  FMax = new QLabel;
  FMax->setObjectName(QStringLiteral("LabelMax"));
  FMax->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FBar = new QSlider(Qt::Horizontal);
  FBar->setObjectName(QStringLiteral("TrackBar"));
  FBar->setMinimumWidth(260);
  grid->addWidget(FDescription, 0, 0, 1, 2);
  grid->addWidget(FLabelValue, 0, 2);
  grid->addWidget(FMin, 1, 0);
  grid->addWidget(FBar, 1, 1);
  grid->addWidget(FMax, 1, 2);

  const bool range = settings.RangeActive;
  if (value.Kind() == TStatusValue::KindInteger) {
    // The limits lose their fraction towards zero, so -2.7 to 2.7 becomes -2 to 2. Without an
    // active range the bar covers -100 to 100.
    const int low = range ? int(std::trunc(settings.RangeMin)) : -100;
    const int high = range ? int(std::trunc(settings.RangeMax)) : 100;
    FMin->setText(QString::number(low));
    FMax->setText(QString::number(high));
    // The range has to be set before the value: a new QSlider runs from 0 to 99 and would cut a
    // value of -5 to 0.
    FBar->setRange(low, high);
    FBar->setValue(value.AsInt());
  } else if (value.Kind() == TStatusValue::KindNumber) {
    const double low = range ? settings.RangeMin : -100.0;
    const double high = range ? settings.RangeMax : 100.0;
    FMin->setText(QString::number(low));
    FMax->setText(QString::number(high));
    // QSlider knows only integers, so numbers are held in hundredths. The default range becomes
    // -10000 to 10000, and 3.14159 is placed at 314, which BarChanged turns back into 3.14.
    FBar->setRange(int(std::trunc(low * 100)), int(std::trunc(high * 100)));
    FBar->setValue(int(std::trunc(value.AsFloat() * 100)));
  } else {
    // Other kinds, such as booleans and pairs, cannot be set with one bar; the frame just displays
    // them.
    FBar->setEnabled(false);
  }
  connect(FBar, &QSlider::valueChanged, this, &TFrameStatusCodeSlider::BarChanged);
  // The value was set before the signal was connected, so the label needs this first call. It also
  // marks the frame as changed, which makes Tick send each new slider's value once without any
  // movement.
  BarChanged();
  FDescription->setText(settings.Description);
}

// Reads the mark and clears it in one go, so several movements between two calls count as one
// change and only the latest value is sent.
bool TFrameStatusCodeSlider::TakeChanged() {
  const bool changed = FChanged;
  FChanged = false;
  return changed;
}

void TFrameStatusCodeSlider::BarChanged() {
  FChanged = true;
  // The inverse of the scaling in the constructor: a bar at 250 gives 2.5 for a number. For the
  // remaining kinds FValue stays as it was.
  if (FValue.Kind() == TStatusValue::KindInteger) FValue.SetInt(FBar->value());
  else if (FValue.Kind() == TStatusValue::KindNumber) FValue.SetFloat(FBar->value() * 0.01);
  if (!FSettings.Format.empty()) FLabelValue->setToolTip(QString::fromStdString(FSettings.Format));
  FLabelValue->setText(QString::fromStdString(EvaluateSliderFormat(FSettings.Format, FValue)));
}

// ----------------------------------------------------------------------------
// Dialog

TDialogStatusCodeSliders::TDialogStatusCodeSliders(QWidget* owner, int clientIndex, TStatusCodeServer& server)
    : QDialog(owner), FServer(server), FClientIndex(clientIndex) {
  setObjectName(QStringLiteral("DialogStatusCodeSliders"));
  setWindowTitle(QStringLiteral("Status Code Sliders"));
  auto* layout = new QVBoxLayout(this);
  FScroll = new QScrollArea;
  FScroll->setWidgetResizable(true);
  auto* inner = new QWidget;
  FBox = new QVBoxLayout(inner);
  FBox->setContentsMargins(2, 2, 2, 2);
  // The stretch stays the last item and pushes the frames to the top; AddSliders relies on its
  // being there.
  FBox->addStretch();
  FScroll->setWidget(inner);
  layout->addWidget(FScroll, 1);
  auto* buttons = new QDialogButtonBox;
  auto* close = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
  FTimer = new QTimer(this);
  // At 100 ms and one value per tick, at most about ten values a second go out, shared by all
  // sliders.
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, &TDialogStatusCodeSliders::Tick);
  FTimer->start();
  resize(480, 120);
}

void TDialogStatusCodeSliders::AddSliders(const std::vector<TStatusCodeTag*>& tags) {
  int height = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    auto* frame = new TFrameStatusCodeSlider(FScroll->widget(), tags[i]->Info, tags[i]->Value);
    frame->setObjectName(QStringLiteral("FrameStatusCodeSlider%1").arg(i));
    frame->Tag = tags[i];
    // count() - 1 is the position of the stretch, so the frames line up above it in the order of
    // the tags.
    FBox->insertWidget(FBox->count() - 1, frame);
    FSliders.push_back(frame);
    height += frame->sizeHint().height() + FBox->spacing();
  }
  // The dialog grows so that all frames show, up to most of a screen.
  resize(width(), std::min(120 + height, 800));
}

// Sends the first changed slider in list order and returns true, or returns false if none has
// changed. The later ones keep their marks, so three sliders changed together go out over three
// ticks.
bool TDialogStatusCodeSliders::Tick() {
  for (TFrameStatusCodeSlider* slider : FSliders) {
    if (!slider->TakeChanged()) continue;
    auto* tag = static_cast<TStatusCodeTag*>(slider->Tag);
    // The tag takes the new value first, and the message is then built from the tag, so both
    // agree.
    tag->Value = slider->GetValue();
    FServer.SendValue(TStatusCode(tag->Index, tag->Value), FClientIndex);
    return true;
  }
  return false;
}
