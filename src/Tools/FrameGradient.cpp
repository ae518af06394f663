/*
 * Draws and edits the stops of one gradient in three boxes that share the same vertical mapping,
 * PositionToY and its inverse YToPosition. The boxes hold no state and pass paint and mouse events
 * to the frame, which keeps the gradient, the selected stop and the last deleted stop. A press
 * selects, moves drag the selection, and the release ends the drag; a double click builds on the
 * selection and the height that its first press left behind. Edits that add, remove or move a stop
 * sort the list again, since painting works on neighbouring pairs.
 */
#include "Tools/FrameGradient.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>

#include <algorithm>
#include <cmath>

namespace {

// The packed colour has red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xFF8000
// gives red 255, green 128, blue 0.
QColor ItemQColor(const TGradient::TItem& item) {
  const std::uint32_t c = TGradient::ItemColor(item);
  return QColor(int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF));
}

// One of the three paint boxes; paints and handles the mouse through the frame.
class TGradientBox : public QWidget {
public:
  enum TKind { Scale, Bar, Stops };
  TGradientBox(TFrameGradient& frame, TKind kind) : FFrame(frame), FKind(kind) {
    // Without tracking, Qt sends move events only while a button is down, and the cursor could not
    // change when the mouse passes over a stop.
    if (kind == Stops) setMouseTracking(true);
    if (kind == Bar) setFixedWidth(29);
    if (kind == Stops) setFixedWidth(25);
    if (kind == Scale) setMinimumWidth(40);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (FKind == Scale) FFrame.PaintScale(p);
    else if (FKind == Bar) FFrame.PaintBar(p);
    else FFrame.PaintStops(p);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Only the left button selects. A right click leaves the selection alone, so the context menu
    // acts on the stop that was chosen before.
    if (FKind == Stops && e->button() == Qt::LeftButton) FFrame.StopMouseDown(int(e->position().x()), int(e->position().y()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (FKind == Stops) FFrame.StopMouseMove(int(e->position().x()), int(e->position().y()));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (FKind == Stops) FFrame.StopMouseUp();
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (FKind == Stops) FFrame.StopDoubleClick();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (FKind == Stops) FFrame.Menu()->exec(e->globalPos());
  }

private:
  TFrameGradient& FFrame;
  TKind FKind;
};

}  // namespace

TFrameGradient::TFrameGradient(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  FScale = new TGradientBox(*this, TGradientBox::Scale);
  FBar = new TGradientBox(*this, TGradientBox::Bar);
  FStops = new TGradientBox(*this, TGradientBox::Stops);
  splitter->addWidget(FScale);
  splitter->addWidget(FBar);
  splitter->addWidget(FStops);
  splitter->setStretchFactor(0, 1);
  layout->addWidget(splitter);
  setMinimumWidth(120);

  FMenu = new QMenu(this);
  QAction* remove = FMenu->addAction(QStringLiteral("Delete..."), this, [this] { DeleteSelected(); });
  QAction* undo = FMenu->addAction(QStringLiteral("Undo delete"), this, [this] { UndoDelete(); });
  FMenu->addSeparator();
  QMenu* presets = FMenu->addMenu(QStringLiteral("Presets"));
  presets->addAction(QStringLiteral("Default"), this, [this] { ApplyPreset(TGradient::TPreset::Default); });
  presets->addAction(QStringLiteral("Heat"), this, [this] { ApplyPreset(TGradient::TPreset::Heat); });
  presets->addAction(QStringLiteral("Geo"), this, [this] { ApplyPreset(TGradient::TPreset::Geo); });
  presets->addAction(QStringLiteral("Gray"), this, [this] { ApplyPreset(TGradient::TPreset::Gray); });
  FMenu->addAction(QStringLiteral("Copy to clipboard"), this,
                   [this] { QGuiApplication::clipboard()->setText(FGradient.ClipboardText()); });
  // The two entries are enabled anew each time the menu opens, because selection and undo state
  // change between openings.
  connect(FMenu, &QMenu::aboutToShow, this, [this, remove, undo] {
    remove->setEnabled(FSelected != nullptr);
    undo->setEnabled(FDeleted != nullptr);
  });

  // The default chooser uses Qt's dialog and ignores the custom colour lines. A cancelled dialog
  // gives an invalid colour; then the caller's colour stays as it was.
  ChooseColor = [this](QColor& color, const QStringList&) {
    const QColor chosen = QColorDialog::getColor(color, this);
    if (!chosen.isValid()) return false;
    color = chosen;
    return true;
  };
}

TFrameGradient::~TFrameGradient() = default;

void TFrameGradient::SetRange(double maximum, double minimum) {
  // Stops are stored as positions from 0 to 1, not as values, so a new range changes the scale's
  // labels but neither the bar nor the stops.
  if (FGradient.SetRange(maximum, minimum)) FScale->update();
}

// Position 0 lies 8 pixels above the bottom and position 1 lies 8 pixels below the top, which
// leaves room for half a swatch at both ends. With H = 216, position 0 gives 208, 0.5 gives 108
// and 1 gives 8.
int TFrameGradient::PositionToY(double position) const {
  const int H = FBar->height();
  return int(std::trunc(H - 8 - (H - 16) * position));
}

double TFrameGradient::YToPosition(int y) const {
  const int H = FBar->height();
  // At 16 pixels or less there is no room between the margins, and the division below would be by
  // zero or by a negative height.
  if (H <= 16) return 0;
  // Clamping keeps a stop on the bar when the mouse is dragged beyond it. With H = 216, y = 108
  // gives 1 - 100 / 200 = 0.5, and y = -30 gives 1.
  return std::clamp(1 - double(y - 8) / (H - 16), 0.0, 1.0);
}

void TFrameGradient::Repaint() {
  FScale->update();
  FBar->update();
  FStops->update();
}

void TFrameGradient::PaintScale(QPainter& p) {
  const int w = FScale->width();
  p.setPen(Qt::black);
  auto mark = [&](double position, const QString& text, bool bold) {
    const int y = PositionToY(position);
    p.drawLine(w - 8, y, w, y);
    QFont f = p.font();
    f.setBold(bold);
    p.setFont(f);
    p.drawText(QRect(0, y - 10, w - 10, 20), Qt::AlignRight | Qt::AlignVCenter, text);
  };
  const double min = FGradient.Minimum, max = FGradient.Maximum;
  mark(0, QString::asprintf("%g", min), false);
  mark(1, QString::asprintf("%g", max), false);
  // Zero gets its own bold mark only when it lies strictly inside the range, so it never doubles
  // an end mark. For -50 to 150 it is at 50 / 200 = 0.25.
  if (min < 0 && max > 0) mark(-min / (max - min), QStringLiteral("0"), true);
}

void TFrameGradient::PaintBar(QPainter& p) {
  const int w = FBar->width();
  const auto& items = FGradient.Items;
  // The condition k + 1 < size, rather than k < size - 1, also holds for an empty list, where the
  // unsigned subtraction would wrap around.
  for (std::size_t k = 0; k + 1 < items.size(); ++k) {
    const int ya = PositionToY(items[k]->Position), yb = PositionToY(items[k + 1]->Position);
    // Two stops on the same pixel row have no rows between them, and the fraction below would
    // divide by zero.
    if (ya == yb) continue;
    const int step = yb < ya ? -1 : 1;
    // Rows are drawn from the first stop to the second, both included. The fraction runs from 0 at
    // ya to 1 at yb whichever way y goes, as numerator and denominator have the same sign.
    for (int y = ya;; y += step) {
      const std::uint32_t c = TGradient::SegmentColor(*items[k], *items[k + 1], double(y - ya) / (yb - ya));
      p.setPen(QColor(int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)));
      p.drawLine(0, y, w, y);
      if (y == yb) break;
    }
  }
}

void TFrameGradient::PaintStops(QPainter& p) {
  const int w = FStops->width();
  p.fillRect(FStops->rect(), FStops->palette().window());
  for (const auto& item : FGradient.Items) {
    const int y = PositionToY(item->Position);
    p.setPen(Qt::black);
    p.drawLine(0, y, 8, y);
    p.setPen(QPen(Qt::black, item.get() == FSelected ? 2 : 1));
    p.setBrush(ItemQColor(*item));
    p.drawRect(QRect(8, y - 4, w - 4 - 8, 8));
  }
}

void TFrameGradient::StopMouseDown(int x, int y) {
  if (FSkipMouseDown > 0) {
    --FSkipMouseDown;
    return;
  }
  FDragging = true;
  FDownX = x, FDownY = y;
  FSelected = nullptr;
  // A stop is hit when its row is at most 5 pixels away. The loop does not end at the first hit,
  // so of several close stops the last in the list is selected, which is also the one painted on
  // top.
  for (const auto& item : FGradient.Items)
    if (std::abs(PositionToY(item->Position) - y) < 6) FSelected = item.get();
  FStops->update();
}

// Without a drag this only chooses the cursor; with one it moves the selected stop. The first and
// the last stop are recognised by address and stay in place.
void TFrameGradient::StopMouseMove(int, int y) {
  const auto& items = FGradient.Items;
  auto inner = [&](const TGradient::TItem* item) {
    return item && !items.empty() && item != items.front().get() && item != items.back().get();
  };
  if (!FDragging) {
    bool over = false;
    for (const auto& item : items)
      if (inner(item.get()) && std::abs(PositionToY(item->Position) - y) < 6) over = true;
    FStops->setCursor(over ? Qt::SizeVerCursor : Qt::ArrowCursor);
    return;
  }
  if (!inner(FSelected)) return;
  FSelected->Position = YToPosition(y);
  // The list holds pointers to the stops, so reordering it when a stop is dragged past a neighbour
  // leaves FSelected valid.
  FGradient.Sort();
  FBar->update();
  FStops->update();
}

void TFrameGradient::StopMouseUp() {
  if (!FDragging) return;
  // The flag is set once at the end, not on each move, so the owner sees a drag as one change.
  FGradient.Changed = true;
  FDragging = false;
}

void TFrameGradient::StopDoubleClick() {
  QColor color = FSelected ? ItemQColor(*FSelected) : QColor(Qt::white);
  QStringList custom;
  // At most 16 lines are made, lettered A to P, with the bytes in the order blue, green, red. A
  // first stop of red 255, green 128, blue 0 gives "ColorA=0080FF".
  for (std::size_t i = 0; i < FGradient.Items.size() && i < 16; ++i) {
    const QColor c = ItemQColor(*FGradient.Items[i]);
    custom << QString::asprintf("Color%c=%02X%02X%02X", char('A' + i), c.blue(), c.green(), c.red());
  }
  if (ChooseColor && ChooseColor(color, custom)) {
    if (FSelected) {
      FSelected->Red = color.red() / 255.0, FSelected->Green = color.green() / 255.0, FSelected->Blue = color.blue() / 255.0;
    } else {
      // With no stop selected, the new one goes where the mouse was pressed, not where it is when
      // the dialog closes.
      FGradient.Items.push_back(
          std::make_unique<TGradient::TItem>(YToPosition(FDownY), color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0));
    }
    FGradient.Sort();
    Repaint();
    FGradient.Changed = true;
  }
  FSelected = nullptr;
  // The release that follows the double click then finds no drag and does nothing in StopMouseUp.
  FDragging = false;
  // Qt reports a double click after its second press, never a press after it: no press
  // is left to skip here.
  FSkipMouseDown = 0;
}

void TFrameGradient::DeleteSelected() {
  if (!FSelected) return;
  auto& items = FGradient.Items;
  const auto it = std::find_if(items.begin(), items.end(), [this](const auto& i) { return i.get() == FSelected; });
  if (it == items.end()) return;
  // The stop is moved out before its empty slot is erased, so it lives on for UndoDelete. A stop
  // deleted earlier is destroyed by this assignment, which limits undo to one step.
  FDeleted = std::move(*it);
  items.erase(it);
  FSelected = nullptr;
  FGradient.Sort();
  Repaint();
  FGradient.Changed = true;
}

void TFrameGradient::UndoDelete() {
  if (!FDeleted) return;
  // The move leaves FDeleted null, so a second undo does nothing.
  FGradient.Items.push_back(std::move(FDeleted));
  FGradient.Sort();
  Repaint();
  FGradient.Changed = true;
}

void TFrameGradient::ApplyPreset(TGradient::TPreset preset) {
  // The selection points into the list that the preset is about to change, so it is dropped first.
  // The deleted stop goes too; otherwise undo could put a stop of the former gradient into the
  // preset.
  FSelected = nullptr;
  FDeleted.reset();
  FGradient.SetPreset(preset);
  Repaint();
}
