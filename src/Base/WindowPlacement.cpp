#include "Base/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

const char* const PlacedProperty = "velaPlaced";

QScreen* ScreenOf(const QWidget& window, const QWidget* owner) {
  if (owner && owner->window()->isVisible())
    if (QScreen* screen = owner->window()->screen()) return screen;
  if (QScreen* screen = window.screen()) return screen;
  return QGuiApplication::primaryScreen();
}

// The room the window manager's frame takes: the window's own when the platform knows it,
// else its owner's (a window manager frames a window only once it is on the screen).
QMargins FrameMargins(QWidget& window, const QWidget* owner) {
  if (!window.windowHandle()) window.winId();
  if (QWindow* handle = window.windowHandle())
    if (!handle->frameMargins().isNull()) return handle->frameMargins();
  const QWidget* shown = owner && owner->window()->isVisible() ? owner->window() : nullptr;
  if (!shown || !shown->windowHandle()) return {};
  return shown->windowHandle()->frameMargins();
}

// Keeps the window's size where the available area holds it (frame included), else
// shrinks it to the area; returns its frame at the origin.
QRect FitSize(QWidget& window, const QRect& available, const QMargins& margins) {
  // Before its first show a window that nobody sized has the size its layout asks for;
  // the layout sets the least size the window will have once shown.
  if (QLayout* layout = window.layout()) layout->activate();
  if (!window.isVisible() && !window.testAttribute(Qt::WA_Resized)) window.adjustSize();
  const QSize room(available.width() - margins.left() - margins.right(),
                   available.height() - margins.top() - margins.bottom());
  const QSize size(std::max(std::min(window.width(), room.width()), std::min(window.minimumWidth(), room.width())),
                   std::max(std::min(window.height(), room.height()), std::min(window.minimumHeight(), room.height())));
  if (size != window.size()) window.resize(size);
  return QRect(QPoint(0, 0), size.grownBy(margins));
}

// Into the available area: right and bottom edges first, so that a window larger than
// the area keeps its title bar on the screen.
QRect IntoArea(QRect frame, const QRect& available) {
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  return frame;
}

}  // namespace

bool PlaceOnScreen(QWidget& window, const QWidget* owner) {
  QScreen* screen = ScreenOf(window, owner);
  if (!screen) return false;
  const QRect available = screen->availableGeometry();
  const QMargins margins = FrameMargins(window, owner);
  QRect frame = FitSize(window, available, margins);
  if (window.testAttribute(Qt::WA_Moved)) {
    frame.moveTopLeft(window.frameGeometry().topLeft());
  } else {
    const QWidget* centre = owner && owner->window()->isVisible() ? owner->window() : nullptr;
    frame.moveCenter(centre ? centre->frameGeometry().center() : available.center());
  }
  window.move(IntoArea(frame, available).topLeft());
  return true;
}

void PlaceOnFirstShow(QWidget& window, const QWidget* owner) {
  if (window.property(PlacedProperty).toBool()) return;
  if (PlaceOnScreen(window, owner)) window.setProperty(PlacedProperty, true);
}

namespace {

class TFirstShowPlacer final : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The show event comes before the window is mapped: it opens where it is placed.
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || window->property(PlacedProperty).toBool()) return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return false;
    PlaceOnFirstShow(*window, PlacementOwner(*window));
    return false;
  }
};

}  // namespace

void PlaceEveryWindowOnFirstShow() {
  static QPointer<TFirstShowPlacer> placer;
  if (placer || !qApp) return;
  placer = new TFirstShowPlacer(qApp);
  qApp->installEventFilter(placer);
}

namespace {

QWidget* MainWindowOfProgram() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QMainWindow") && !widget->parentWidget() && widget->isVisible()) return widget;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QMainWindow") && !widget->parentWidget()) return widget;
  return nullptr;
}

// A window that closes and frees itself: whatever it is the parent of goes with it.
bool GoesAwayByItself(const QWidget& window) { return window.testAttribute(Qt::WA_DeleteOnClose); }

}  // namespace

QWidget* DialogFront(const QWidget* near) {
  if (near) return near->window();
  if (QWidget* active = QApplication::activeWindow())
    if (active->isVisible() && !(active->windowType() == Qt::Popup || active->windowType() == Qt::ToolTip))
      return active;
  return MainWindowOfProgram();
}

QWidget* DialogOwner(const QWidget* near) {
  QWidget* front = DialogFront(near);
  // The window and the windows it belongs to, from it up; the owner is the nearest one
  // above the last that goes away by itself.
  QWidget* owner = front;
  for (QWidget* window = front; window; window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
    if (GoesAwayByItself(*window)) owner = nullptr;
    else if (!owner) owner = window;
  if (owner) return owner;
  // The main window belongs to no window.
  QWidget* main = MainWindowOfProgram();
  return main && !GoesAwayByItself(*main) ? main : nullptr;
}

void StandOver(QWidget& dialog, QWidget* front) {
  if (!front) return;
  front = front->window();
  if (front == &dialog) return;
  if (QScreen* screen = front->screen()) dialog.setScreen(screen);
  // The window system keeps the dialog over the window and hands the focus back to it;
  // the platform window holds it by a guarded pointer, so it lets go when front goes.
  dialog.winId();
  front->winId();
  if (QWindow* handle = dialog.windowHandle()) handle->setTransientParent(front->windowHandle());
}

bool MoveToStayingOwner(QWidget& dialog) {
  QWidget* parent = dialog.parentWidget();
  if (!parent || dialog.isVisible()) return false;
  QWidget* front = parent->window();
  QWidget* owner = DialogOwner(front);
  if (owner == front) return false;
  dialog.setParent(owner, dialog.windowFlags());
  StandOver(dialog, front);
  return true;
}

QWidget* PlacementOwner(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  if (const QWindow* over = handle ? handle->transientParent() : nullptr)
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget != &window && widget->windowHandle() == over) return widget;
  return window.parentWidget();
}

// ----------------------------------------------------------------------------
// Windows of a kind

namespace {

const char* const KindPlacedProperty = "velaPlaced";  // shared with PlaceOnFirstShow
// A later window of a kind stands this far right of and below the one before it.
constexpr int CascadeStep = 28;
// The lower part of the console that a window never covers where it can be avoided:
// the command edit and the newest output lines, its lower third and at least this high.
constexpr int KeepClearHeight = 160;

struct TPlacementState {
  QPointer<QWidget> KeepClear;
  QPointer<QWidget> KeepVisible;
  std::function<QString(const QString&)> Read;
  std::function<void(const QString&, const QString&)> Write;
  QHash<QString, QPoint> Places;                      // where each kind's last window stood
  QHash<QString, QList<QPointer<QWidget>>> Open;      // the kind's windows, in opening order
};

TPlacementState& State() {
  static TPlacementState state;
  return state;
}

QString PlaceText(QPoint point) { return QString::number(point.x()) + QLatin1Char(',') + QString::number(point.y()); }

bool ReadPlace(const QString& text, QPoint& point) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return false;
  bool okX = false, okY = false;
  const int x = parts[0].trimmed().toInt(&okX), y = parts[1].trimmed().toInt(&okY);
  // Within any screen's coordinate range: a damaged value cannot make the sums overflow.
  if (!okX || !okY || std::abs(x) > 100000 || std::abs(y) > 100000) return false;
  point = QPoint(x, y);
  return true;
}

// Remembers where the user leaves a window of its kind.
class TPlaceKeeper final : public QObject {
public:
  TPlaceKeeper(QWidget& window, const QString& kind) : QObject(&window), FWindow(&window), FKind(kind) {
    window.installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != FWindow) return false;
    switch (event->type()) {
      case QEvent::Move:
        if (FWindow->isVisible() && !FWindow->isMinimized() && !FWindow->isMaximized())
          State().Places.insert(FKind, FWindow->frameGeometry().topLeft());
        break;
      case QEvent::Hide:
      case QEvent::Close:
        if (!FWindow->isMinimized() && !FWindow->isMaximized()) {
          const QPoint place = FWindow->frameGeometry().topLeft();
          State().Places.insert(FKind, place);
          if (State().Write) State().Write(FKind, PlaceText(place));
        }
        break;
      default: break;
    }
    return false;
  }

private:
  QWidget* FWindow;
  QString FKind;
};

qint64 Overlap(const QRect& a, const QRect& b) {
  const QRect both = a.intersected(b);
  return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

// A window that covers the console (or its lower part) at its size wherever it stands
// gets smaller to stand clear of it: in the room above, below, left or right of the
// area (above it below the button bar, too), where the window keeps the most of its
// size. Each side
// keeps at least half of the window's size and its least size, else the window keeps
// its size (and covers what least matters); a window of fixed size always keeps it. A
// window that left the button bar in sight at its size still does; otherwise a room
// nearly as large that leaves the bar in sight wins. Returns the frame, or an empty
// rectangle for none.
QRect RoomBeside(const QWidget& window, const QSize& frame, const QMargins& margins, const QRect& available,
                 const QRect& console, const QRect& buttons, bool barInSight, const QPoint& wanted) {
  if (window.minimumSize() == window.maximumSize()) return {};
  const QSize client = frame.shrunkBy(margins);
  const QSize least = window.minimumSize()
                          .expandedTo(window.minimumSizeHint())
                          .expandedTo(QSize((client.width() + 1) / 2, (client.height() + 1) / 2));
  std::vector<QRect> rooms{
      QRect(QPoint(available.left(), available.top()), QPoint(available.right(), console.top() - 1)),
      QRect(QPoint(available.left(), console.bottom() + 1), QPoint(available.right(), available.bottom())),
      QRect(QPoint(available.left(), available.top()), QPoint(console.left() - 1, available.bottom())),
      QRect(QPoint(console.right() + 1, available.top()), QPoint(available.right(), available.bottom())),
  };
  if (!buttons.isEmpty())
    rooms.emplace_back(QPoint(available.left(), buttons.bottom() + 1), QPoint(available.right(), console.top() - 1));
  struct TRoom {
    QRect Frame;
    qint64 Area;
    bool OverButtons;
  };
  std::vector<TRoom> fitting;
  for (const QRect& room : rooms) {
    if (room.width() <= 0 || room.height() <= 0) continue;
    const QSize size(std::min(frame.width(), room.width()), std::min(frame.height(), room.height()));
    const QSize inner = size.shrunkBy(margins);
    if (inner.width() < least.width() || inner.height() < least.height()) continue;
    // Within the room, as near to the wanted place as it allows.
    const int x = std::clamp(wanted.x(), room.left(), room.right() + 1 - size.width());
    const int y = std::clamp(wanted.y(), room.top(), room.bottom() + 1 - size.height());
    const QRect placed(QPoint(x, y), size);
    if (barInSight && placed.intersects(buttons)) continue;
    fitting.push_back({placed, qint64(size.width()) * size.height(), placed.intersects(buttons)});
  }
  if (fitting.empty()) return {};
  const auto larger = [](const TRoom& a, const TRoom& b) { return a.Area < b.Area; };
  const TRoom& largest = *std::max_element(fitting.begin(), fitting.end(), larger);
  const TRoom* best = &largest;
  for (const TRoom& room : fitting)
    if (!room.OverButtons && room.Area * 100 >= largest.Area * 85 && (best->OverButtons || room.Area > best->Area))
      best = &room;
  return best->Frame;
}

}  // namespace

void SetPlacementKeepClear(QWidget* widget) { State().KeepClear = widget; }

void SetPlacementKeepVisible(QWidget* widget) { State().KeepVisible = widget; }

QRect PlacementKeepClearArea() {
  QWidget* widget = State().KeepClear;
  if (!widget || !widget->isVisible() || widget->width() <= 0 || widget->height() <= 0) return {};
  const QRect whole(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  const int height = std::min(whole.height(), std::max(KeepClearHeight, whole.height() / 3));
  return QRect(whole.left(), whole.bottom() + 1 - height, whole.width(), height);
}

void SetPlacementStore(std::function<QString(const QString& kind)> read,
                       std::function<void(const QString& kind, const QString& place)> write) {
  State().Read = std::move(read);
  State().Write = std::move(write);
}

bool PlaceWindowOfKind(QWidget& window, const QString& kind, const QWidget* owner) {
  if (window.property(KindPlacedProperty).toBool()) return true;
  TPlacementState& state = State();
  QWidget* console = state.KeepClear;
  const QWidget* main = console && console->isVisible() ? console->window() : nullptr;
  if (!owner || !owner->window()->isVisible()) owner = main;
  QScreen* screen = ScreenOf(window, owner);
  if (!screen) return false;
  const QRect available = screen->availableGeometry();
  const QMargins margins = FrameMargins(window, owner);
  QRect frame = FitSize(window, available, margins);

  // The kind's windows still open, the one opened last at the end.
  QList<QPointer<QWidget>>& open = state.Open[kind];
  open.removeIf([&window](const QPointer<QWidget>& w) { return !w || !w->isVisible() || w == &window; });

  // Where the window would like to stand: below and right of the kind's last open window,
  // else where the kind's last window stood, else centred on its owner.
  QPoint wanted;
  QPoint remembered;
  if (!open.isEmpty()) {
    wanted = open.last()->frameGeometry().topLeft() + QPoint(CascadeStep, CascadeStep);
  } else if (state.Places.contains(kind)) {
    wanted = state.Places.value(kind);
  } else if (state.Read && ReadPlace(state.Read(kind), remembered)) {
    wanted = remembered;
  } else if (window.testAttribute(Qt::WA_Moved)) {
    wanted = window.frameGeometry().topLeft();
  } else {
    const QWidget* centre = owner && owner->window()->isVisible() ? owner->window() : nullptr;
    frame.moveCenter(centre ? centre->frameGeometry().center() : available.center());
    wanted = frame.topLeft();
  }

  // The candidates: the wanted place, and every place where an edge of the window meets
  // an edge of the screen, the console or the main window, each moved onto the screen.
  const QRect clear = PlacementKeepClearArea();
  const QRect whole = console && console->isVisible() ? QRect(console->mapToGlobal(QPoint(0, 0)), console->size()) : QRect();
  const QRect mainFrame = main ? main->frameGeometry() : QRect();
  QWidget* bar = state.KeepVisible;
  const QRect buttons = bar && bar->isVisible() ? QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()) : QRect();
  const int w = frame.width(), h = frame.height();
  std::vector<int> xs{wanted.x(), available.left(), available.right() + 1 - w};
  std::vector<int> ys{wanted.y(), available.top(), available.bottom() + 1 - h};
  for (const QRect& r : {clear, whole, buttons, mainFrame}) {
    if (r.isEmpty()) continue;
    xs.insert(xs.end(), {r.left() - w, r.right() + 1, r.left()});
    ys.insert(ys.end(), {r.top() - h, r.bottom() + 1, r.top()});
  }
  std::vector<QPoint> candidates;
  for (int x : xs)
    for (int y : ys) candidates.emplace_back(x, y);
  for (const QPointer<QWidget>& other : open) candidates.push_back(other->frameGeometry().topLeft() + QPoint(CascadeStep, CascadeStep));

  // The best: over none of the console's lower part, on no other window of the kind,
  // over none of the button bar, over the least of the console, nearest to the wanted
  // place.
  using TScore = std::tuple<qint64, int, qint64, qint64, qint64>;
  TScore best{};
  QRect chosen;
  bool first = true;
  for (const QPoint& candidate : candidates) {
    const QRect placed = IntoArea(QRect(candidate, frame.size()), available);
    int stacked = 0;
    for (const QPointer<QWidget>& other : open) {
      const QPoint d = other->frameGeometry().topLeft() - placed.topLeft();
      if (std::abs(d.x()) < CascadeStep / 2 && std::abs(d.y()) < CascadeStep / 2) ++stacked;
    }
    const QPoint d = placed.topLeft() - wanted;
    const TScore score{Overlap(placed, clear), stacked, Overlap(placed, buttons), Overlap(placed, whole),
                       qint64(std::abs(d.x())) + std::abs(d.y())};
    if (first || score < best) {
      best = score;
      chosen = placed;
      first = false;
    }
  }
  // Over the console at its size: smaller beside all of the console, else beside its
  // lower part with the newest output. Over the button bar: smaller where it leaves the
  // bar in sight as well, beside the console or below the bar and above the console's
  // lower part (over older output only).
  const bool overBar = !buttons.isEmpty() && chosen.intersects(buttons);
  if (!whole.isEmpty() && (chosen.intersects(whole) || overBar)) {
    QRect room;
    if (chosen.intersects(whole))
      room = RoomBeside(window, frame.size(), margins, available, whole, buttons, !overBar, wanted);
    if (overBar && (room.isEmpty() || room.intersects(buttons))) {
      const QRect clearOfBar = RoomBeside(window, frame.size(), margins, available, clear, buttons, true, wanted);
      if (!clearOfBar.isEmpty()) room = clearOfBar;
    }
    if (room.isEmpty() && chosen.intersects(clear))
      room = RoomBeside(window, frame.size(), margins, available, clear, buttons, !overBar, wanted);
    if (!room.isEmpty()) {
      window.resize(room.size().shrunkBy(margins));
      chosen = room;
    }
  }
  window.move(chosen.topLeft());
  window.setProperty(KindPlacedProperty, true);
  open.append(&window);
  new TPlaceKeeper(window, kind);
  return true;
}
