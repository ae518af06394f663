#include "Base/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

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

}  // namespace

bool PlaceOnScreen(QWidget& window, const QWidget* owner) {
  QScreen* screen = ScreenOf(window, owner);
  if (!screen) return false;
  const QRect available = screen->availableGeometry();
  // Before its first show a window that nobody sized has the size its layout asks for.
  if (!window.isVisible() && !window.testAttribute(Qt::WA_Resized)) window.adjustSize();
  const QMargins margins = FrameMargins(window, owner);
  const QSize room(available.width() - margins.left() - margins.right(),
                   available.height() - margins.top() - margins.bottom());
  const QSize size(std::max(std::min(window.width(), room.width()), std::min(window.minimumWidth(), room.width())),
                   std::max(std::min(window.height(), room.height()), std::min(window.minimumHeight(), room.height())));
  if (size != window.size()) window.resize(size);

  QRect frame(QPoint(0, 0), size.grownBy(margins));
  if (window.testAttribute(Qt::WA_Moved)) {
    frame.moveTopLeft(window.frameGeometry().topLeft());
  } else {
    const QWidget* centre = owner && owner->window()->isVisible() ? owner->window() : nullptr;
    frame.moveCenter(centre ? centre->frameGeometry().center() : available.center());
  }
  // Into the available area: right and bottom edges first, so that a window larger than
  // the area keeps its title bar on the screen.
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  window.move(frame.topLeft());
  return true;
}

void PlaceOnFirstShow(QWidget& window, const QWidget* owner) {
  if (window.property(PlacedProperty).toBool()) return;
  if (PlaceOnScreen(window, owner)) window.setProperty(PlacedProperty, true);
}

QWidget* DialogOwner(const QWidget* near) {
  if (near) return near->window();
  if (QWidget* active = QApplication::activeWindow())
    if (active->isVisible() && !(active->windowType() == Qt::Popup || active->windowType() == Qt::ToolTip))
      return active;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QMainWindow") && !widget->parentWidget() && widget->isVisible()) return widget;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QMainWindow") && !widget->parentWidget()) return widget;
  return nullptr;
}
