/*
 * Asks the X server how the program's windows are stacked, checks which window owns which, and
 * runs openbox and xdotool as helper processes. A stacking place is found by climbing from a
 * widget's native window to the child of the root that holds it, then taking that child's index in
 * the root's list. The owner check compares Qt's transient parent and, on xcb, the
 * WM_TRANSIENT_FOR property as well; IsOverItsOwner joins it with the stacking check. Where X
 * cannot be read, the checks that need it fail with CannotRead. Waits turn the Qt event loop, so
 * that the program's own windows go on being served.
 */
#include "WindowStack.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#ifdef VELA_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

QString Name(const QWidget& widget) {
  return widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className()) : widget.objectName();
}

bool IsUserWindow(const QWidget& widget) {
  if (!widget.isWindow() || !widget.isVisible()) return false;
  // windowType() leaves out the hint flags, so plain equality works; pop-ups, tool tips and splash
  // screens have types of their own and drop out here.
  const Qt::WindowType type = widget.windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
}

#ifdef VELA_HAVE_X11
// A connection of its own to the server the program shows on.
Display* XDisplay() {
  // Opened at the first call and kept until the process ends; a failed open is kept as null too
  // and not tried again.
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

// The child of the root that holds the window (a window manager's frame, or the window).
Window TopOf(Display* display, Window window) {
  // With a window manager the client's parent is a frame: the first round moves to the frame, the
  // second finds the root as its parent and returns the frame. Without one the first round returns
  // the window itself. The bound of 32 levels ends the climb in any case.
  for (int i = 0; i < 32 && window; ++i) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    // Xlib allocates the child list in each round, and it stays null for a window without
    // children.
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

// The place of the window in the root's stacking order, bottom 0; -1 when not found.
int StackPlace(const QWidget& widget) {
  Display* display = XDisplay();
  // A widget has no windowHandle() until its native window is created, so it has no place yet.
  if (!display || !widget.windowHandle()) return -1;
  const Window top = TopOf(display, Window(widget.windowHandle()->winId()));
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!top || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return -1;
  int place = -1;
  // XQueryTree lists children from bottom to top: of three children, the one at index 2 covers the
  // others.
  for (unsigned i = 0; i < count; ++i)
    if (children[i] == top) place = int(i);
  if (children) XFree(children);
  return place;
}
#endif

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

::testing::AssertionResult CannotRead() {
  return ::testing::AssertionFailure() << "the stacking order cannot be read on the "
                                       << QGuiApplication::platformName().toStdString()
                                       << " platform: the check runs under Xvfb";
}

#ifdef VELA_HAVE_X11
// The window named in the window's WM_TRANSIENT_FOR; 0 for none.
Window TransientFor(const QWidget& widget) {
  Display* display = XDisplay();
  if (!display || !widget.windowHandle()) return 0;
  Window owner = 0;
  if (!XGetTransientForHint(display, Window(widget.windowHandle()->winId()), &owner)) return 0;
  return owner;
}

// The window that a running window manager names on the root (EWMH); 0 for none.
Window SupportingWindowManager(Display* display) {
  // False creates the atom when the server does not know it yet, so the query below has a valid
  // name even before a window manager has run.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window window = 0;
  // Xlib hands format 32 items back as longs, which is the size of Window, so the cast below reads
  // one whole item. A property of another type comes back with count 0 and leaves the result 0.
  if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1 && format == 32)
    window = *reinterpret_cast<Window*>(data);
  // Data can be allocated even when the checks above reject it, so it is freed outside them.
  if (data) XFree(data);
  return window;
}
#endif

}  // namespace

QStringList ShownWindows() {
  QStringList names;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (IsUserWindow(*window)) names << Name(*window);
  // topLevelWidgets() promises no order; sorting lets callers compare with a fixed list.
  names.sort();
  return names;
}

bool CanReadStacking() {
#ifdef VELA_HAVE_X11
  // A build with X11 can still run on another platform plugin, such as offscreen, so the platform
  // is asked at run time too.
  return OnX11();
#else
  return false;
#endif
}

::testing::AssertionResult StandsAbove(const QWidget& window, const QWidget& other) {
  if (!CanReadStacking()) return CannotRead();
#ifdef VELA_HAVE_X11
  // Kept outside the lambda so that the failure message shows the places read last; -1 there means
  // the window was not found.
  int above = -1, below = -1;
  const bool ok = QTest::qWaitFor(
      [&] {
        QCoreApplication::processEvents();
        // Both places are read anew in each round, because mapping, raising or a new frame can
        // change either one between rounds.
        above = StackPlace(window);
        below = StackPlace(other);
        return above >= 0 && below >= 0 && above > below;
      },
      5000);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Name(window).toStdString() << " stands at " << above
                                       << " in the stacking order, " << Name(other).toStdString() << " at " << below;
#else
  return CannotRead();
#endif
}

::testing::AssertionResult IsTransientOf(const QWidget& window, const QWidget& owner) {
  if (!window.isVisible()) return ::testing::AssertionFailure() << Name(window).toStdString() << " is not shown";
  const QWindow* handle = window.windowHandle();
  // The owner may be a widget inside a window; window() gives the top-level widget that has the
  // platform window.
  const QWindow* ownerHandle = owner.window()->windowHandle();
  if (!handle || !ownerHandle || handle->transientParent() != ownerHandle)
    return ::testing::AssertionFailure() << Name(window).toStdString() << " is not a transient of "
                                         << Name(*owner.window()).toStdString()
                                         << ": a window manager may put it below";
#ifdef VELA_HAVE_X11
  // Both handles are known to be non-null here, since the check above has returned otherwise.
  if (OnX11() && TransientFor(window) != Window(ownerHandle->winId()))
    return ::testing::AssertionFailure() << Name(window).toStdString() << " does not name "
                                         << Name(*owner.window()).toStdString()
                                         << " in WM_TRANSIENT_FOR: window managers do not keep it above";
#endif
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsOverItsOwner(const QWidget& window, const QWidget& owner) {
  if (!CanReadStacking()) return CannotRead();
  ::testing::AssertionResult transient = IsTransientOf(window, owner);
  // A missing owner relation is reported at once, without the wait of up to 5 s for the stacking
  // order.
  if (!transient) return transient;
  return StandsAbove(window, *owner.window());
}

TWindowManager::~TWindowManager() {
  if (FProcess.state() == QProcess::NotRunning) return;
  // Asks openbox to end first and kills it only after 5 s; the second wait lets the process finish
  // before FProcess is destroyed.
  FProcess.terminate();
  if (!FProcess.waitForFinished(5000)) {
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
}

::testing::AssertionResult TWindowManager::Start() {
  if (!CanReadStacking()) return CannotRead();
#ifdef VELA_HAVE_X11
  Display* display = XDisplay();
  if (!display) return ::testing::AssertionFailure() << "no connection to the X server";
  // Besides the clash of two managers, one already running would satisfy the wait below at once,
  // whatever became of openbox.
  if (SupportingWindowManager(display))
    return ::testing::AssertionFailure() << "a window manager runs on this X server already";
  FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
  FProcess.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  if (!FProcess.waitForStarted(10000))
    return ::testing::AssertionFailure() << "openbox cannot be started (scripts/install-deps.sh test installs it): "
                                         << FProcess.errorString().toStdString();
  const bool managing = QTest::qWaitFor(
      [&] {
        QCoreApplication::processEvents();
        // An openbox that exits early also ends the wait, instead of using up the 10 s; the state
        // is therefore checked again afterwards.
        return SupportingWindowManager(display) != 0 || FProcess.state() == QProcess::NotRunning;
      },
      10000);
  if (!managing || FProcess.state() == QProcess::NotRunning)
    return ::testing::AssertionFailure() << "openbox did not take over the screen";
  return ::testing::AssertionSuccess();
#else
  return CannotRead();
#endif
}

::testing::AssertionResult Click(const QPoint& global) {
  if (!CanReadStacking()) return CannotRead();
  QProcess xdotool;
  xdotool.setProcessChannelMode(QProcess::MergedChannels);
  // One command line does both steps in order, so button 1 is pressed only after the pointer has
  // moved.
  xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                            QString::number(global.x()), QString::number(global.y()),
                                            QStringLiteral("click"), QStringLiteral("1")});
  if (!xdotool.waitForStarted(10000))
    return ::testing::AssertionFailure() << "xdotool cannot be started (scripts/install-deps.sh test installs it)";
  // The event loop turns meanwhile: the --sync move waits for the pointer's arrival.
  if (!QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000))
    return ::testing::AssertionFailure() << "xdotool did not end";
  // A crash and a non-zero exit code both count as failure; the merged channels put xdotool's
  // error text into the message.
  if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
    return ::testing::AssertionFailure() << "xdotool failed: " << xdotool.readAll().toStdString();
  return ::testing::AssertionSuccess();
}
