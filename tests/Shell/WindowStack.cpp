#include "WindowStack.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#ifdef VELA_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {

QString Name(const QWidget& widget) {
  return widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className()) : widget.objectName();
}

bool IsUserWindow(const QWidget& widget) {
  if (!widget.isWindow() || !widget.isVisible()) return false;
  const Qt::WindowType type = widget.windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
}

#ifdef VELA_HAVE_X11
// A connection of its own to the server the program shows on.
Display* XDisplay() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

// The child of the root that holds the window (a window manager's frame, or the window).
Window TopOf(Display* display, Window window) {
  for (int i = 0; i < 32 && window; ++i) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

// The place of the window in the root's stacking order, bottom 0; -1 when not found.
int StackPlace(const QWidget& widget) {
  Display* display = XDisplay();
  if (!display || !widget.windowHandle()) return -1;
  const Window top = TopOf(display, Window(widget.windowHandle()->winId()));
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!top || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return -1;
  int place = -1;
  for (unsigned i = 0; i < count; ++i)
    if (children[i] == top) place = int(i);
  if (children) XFree(children);
  return place;
}
#endif

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

}  // namespace

QStringList ShownWindows() {
  QStringList names;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (IsUserWindow(*window)) names << Name(*window);
  names.sort();
  return names;
}

::testing::AssertionResult StandsAbove(const QWidget& window, const QWidget& other) {
  if (!OnX11()) return ::testing::AssertionSuccess();
#ifdef VELA_HAVE_X11
  int above = -1, below = -1;
  const bool ok = QTest::qWaitFor(
      [&] {
        QCoreApplication::processEvents();
        above = StackPlace(window);
        below = StackPlace(other);
        return above >= 0 && below >= 0 && above > below;
      },
      5000);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Name(window).toStdString() << " stands at " << above
                                       << " in the stacking order, " << Name(other).toStdString() << " at " << below;
#else
  return ::testing::AssertionFailure() << "built without X11: the stacking order cannot be read";
#endif
}

::testing::AssertionResult IsOverItsOwner(const QWidget& window, const QWidget& owner) {
  if (!window.isVisible()) return ::testing::AssertionFailure() << Name(window).toStdString() << " is not shown";
  const QWindow* handle = window.windowHandle();
  const QWindow* ownerHandle = owner.window()->windowHandle();
  if (!handle || !ownerHandle || handle->transientParent() != ownerHandle)
    return ::testing::AssertionFailure() << Name(window).toStdString() << " is not a transient of "
                                         << Name(*owner.window()).toStdString()
                                         << ": a window manager may put it below";
  return StandsAbove(window, *owner.window());
}
