// The XY slider, the surface, the HTML controls, the address box and the code editor.

#include "Frames/GUI/GUIControlsMore.h"

#include "Base/MiniHtml.h"
#include "Lua/LuaLibs/LuaLibSurface.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

// ---------------------------------------------------------------------------------------
// TXYSlider

namespace {
// trunc(a / b * c) without dividing by zero: an empty range or no travel gives 0.
int Scale(double a, double b, double c) {
  // With b at zero the division would give infinity or NaN, so an empty range is answered before
  // it.
  if (b == 0) return 0;
  const double v = std::trunc(a / b * c);
  if (!std::isfinite(v)) return 0;
  // Converting a double outside the int range is undefined, so the result is limited before the
  // cast.
  return int(std::clamp(v, -2147483648.0, 2147483647.0));
}
}  // namespace

TXYSlider::TXYSlider(QWidget* parent) : QFrame(parent), FKnob(new QPushButton(this)) {
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Sunken);
  setAutoFillBackground(true);
  QPalette p = palette();
  // Auto-fill paints with the Window role, so that role takes the Base colour.
  p.setColor(QPalette::Window, p.color(QPalette::Base));
  setPalette(p);
  FKnob->resize(FKnobSize, FKnobSize);
  FKnob->hide();
  FKnob->installEventFilter(this);
  resize(185, 41);
}

void TXYSlider::SetKnobSize(int v) {
  FKnobSize = v;
  // A negative size stays in FKnobSize as given, but the button itself gets 0.
  FKnob->resize(std::max(0, v), std::max(0, v));
  UpdateKnob();
}

// The pixel place decides: both positions are recomputed from it, truncated towards zero before
// the minimum is added. With a width of 185, a knob of 20 and the range -100 to 100, the travel is
// 165, so pixel 33 gives 33 / 165 * 200 - 100 = -60 and pixel 165 gives 100.
void TXYSlider::SetKnobPosition(int x, int y) {
  const int travelX = width() - FKnob->width(), travelY = height() - FKnob->height();
  // Low bound first, as the class library's clamp does it: no travel puts the knob at 0.
  x = std::max(0, std::min(x, travelX));
  y = std::max(0, std::min(y, travelY));
  // A visible knob already on this pixel ends the call, so Changed is not repeated and a position
  // just set keeps its exact value instead of being rounded to the pixel.
  if (FKnob->isVisible() && FKnob->pos() == QPoint(x, y)) return;
  FKnob->move(x, y);
  // Without travel the knob stands for the lower end of its range.
  FPositionX = Scale(x, travelX, double(FMaxX) - FMinX) + FMinX;
  FPositionY = Scale(y, travelY, double(FMaxY) - FMinY) + FMinY;
  FKnob->show();
  emit Changed();
}

void TXYSlider::UpdateKnob() {
  // Widening to double before subtracting keeps a range such as the full int span from
  // overflowing.
  const int x = Scale(double(FPositionX) - FMinX, double(FMaxX) - FMinX, width() - FKnob->width());
  const int y = Scale(double(FPositionY) - FMinY, double(FMaxY) - FMinY, height() - FKnob->height());
  SetKnobPosition(x, y);
}

// The travel depends on the panel size, so the knob is placed anew from the positions.
void TXYSlider::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateKnob();
}

void TXYSlider::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::black);
  // The lines mark the value 0 on each axis. For -100 to 100 and a width of 185 this is
  // trunc(92.5) = 92, the middle of a 20 pixel knob standing at 82. If 0 is outside the range, the
  // line falls outside the panel.
  const int x0 = Scale(-double(FMinX), double(FMaxX) - FMinX, width());
  const int y0 = Scale(-double(FMinY), double(FMaxY) - FMinY, height());
  painter.drawLine(x0, 2, x0, height() - 2);
  painter.drawLine(2, y0, width() - 2, y0);
}

bool TXYSlider::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FKnob) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      FDragging = true;
      // Global coordinates are needed because the knob moves under the mouse, which would shift
      // local ones.
      FDragStart = mouse->globalPosition().toPoint();
      FKnobStart = FKnob->pos();
      // Consuming the press keeps the button from handling it as a click of its own.
      return true;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      if (!FDragging) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint travel = mouse->globalPosition().toPoint() - FDragStart;
      const bool release = event->type() == QEvent::MouseButtonRelease;
      // The offset is taken from the start of the drag, not from the last event, so clamping at an
      // edge adds up no error. The release also moves the knob before the drag ends.
      SetKnobPosition(FKnobStart.x() + travel.x(), FKnobStart.y() + travel.y());
      if (release) FDragging = false;
      return true;
    }
    default: break;
  }
  return QFrame::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// TSurface

TSurface::TSurface(QWidget* parent) : QWidget(parent) { resize(105, 105); }

// Defined here because the unique_ptr needs the complete TLuaLibSurface to delete it, and the
// header only declares that class.
TSurface::~TSurface() = default;

int TSurface::PushLuaObject(lua_State* L) {
  if (!FLibrary) FLibrary = std::make_unique<TLuaLibSurface>();
  // Handed over at every push, so a folder changed after the library was made still reaches the
  // next surface.
  FLibrary->SetProjectDirectory(FProjectDirectory);
  FLibrary->PushSurface(L, width(), height());
  return 1;
}

void TSurface::SetProjectDirectory(const QString& folder) { FProjectDirectory = folder; }

void TSurface::paintEvent(QPaintEvent*) {
  if (!FLibrary) return;
  QPainter painter(this);
  FLibrary->Paint(painter);
}

// ---------------------------------------------------------------------------------------
// HTML controls

THTMLabel::THTMLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  resize(75, 13);
}

void THTMLabel::SetHtml(const QString& html) {
  // The source is kept because Caption returns it, not the converted rich text.
  FHtml = html;
  setText(MiniHtmlToRichText(html));
}

THTMLButton::THTMLButton(QWidget* parent) : QPushButton(parent), FLabel(new QLabel(this)) {
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setAlignment(Qt::AlignCenter);
  // The label covers the whole button, so mouse events must pass through it for clicks to work.
  FLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(75, 25);
}

void THTMLButton::SetHtml(const QString& html) {
  FHtml = html;
  FLabel->setText(MiniHtmlToRichText(html));
}

void THTMLButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  FLabel->setGeometry(rect());
}

THTMLCheck::THTMLCheck(QWidget* parent, bool radio)
    : QWidget(parent), FBox(radio ? static_cast<QAbstractButton*>(new QRadioButton(this)) : new QCheckBox(this)),
      FLabel(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(FBox);
  layout->addWidget(FLabel, 1);
  FLabel->setTextFormat(Qt::RichText);
  // Each box is the only button under its own parent, so nothing here unchecks neighbouring radio
  // controls.
  if (radio) FBox->setAutoExclusive(false);
  // Qt sends clicked for user clicks but not for setChecked, so SetChecked does not raise Clicked.
  connect(FBox, &QAbstractButton::clicked, this, &THTMLCheck::Clicked);
  resize(120, 20);
}

void THTMLCheck::SetHtml(const QString& html) {
  FHtml = html;
  FLabel->setText(MiniHtmlToRichText(html));
  // The control only grows: from a width of 120, a hint of 150 widens it to 150, and a later hint
  // of 60 leaves it there.
  resize(std::max(width(), layout()->sizeHint().width()), std::max(height(), layout()->sizeHint().height()));
}

bool THTMLCheck::Checked() const { return FBox->isChecked(); }

void THTMLCheck::SetChecked(bool on) { FBox->setChecked(on); }

// ---------------------------------------------------------------------------------------
// TAdvTreeComboBox, TGUICodeEditor

TAdvTreeComboBox::TAdvTreeComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Text confirmed with Enter is not added to the list.
  setInsertPolicy(QComboBox::NoInsert);
  resize(145, 21);
}

TGUICodeEditor::TGUICodeEditor(QWidget* parent, const QString& language)
    : TFrameAdvMemo(parent, language == QLatin1String("JavaScript") ? SyntaxJavaScript : SyntaxLua, false),
      FLanguage(language) {
  resize(320, 240);
}
