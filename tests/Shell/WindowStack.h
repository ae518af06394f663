#pragma once
// Which of the program's windows are on the screen and what lies over what. Only an X
// server tells the stacking order: the checks of it (StandsAbove, IsOverItsOwner) run in
// the Xvfb entries and fail elsewhere, saying why; a test that makes them skips on other
// platforms and names its Xvfb entry. What holds on every platform is the owner relation
// (IsTransientOf). Without a window manager the X stacking order is exactly what the
// program asked for; TWindowManager starts one (openbox, as scripts/install-deps.sh test
// installs it) for the tests that try what a person sees with one, and Click clicks
// through the X server as a person does, so that the window manager sees the click.
//
// GUI thread only.

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

class QWidget;

// The program's windows shown now (no menus, tool tips or pop-ups), each by its object
// name (its class name when it has none), sorted.
QStringList ShownWindows();

// True on the platform that can tell the stacking order (xcb).
bool CanReadStacking();

// Success when window is shown and its platform window's transient parent is owner's
// window: the owner that window managers keep it above. On X11 the window must also carry
// that owner in WM_TRANSIENT_FOR, which is what window managers read (Qt writes it for
// dialogs and tool windows, not for plain windows).
::testing::AssertionResult IsTransientOf(const QWidget& window, const QWidget& owner);

// IsTransientOf, and window stands above owner's window in the stacking order (waited
// for up to 5 s: the requests reach the X server on the event loop's next turns). Fails
// where the stacking order cannot be read.
::testing::AssertionResult IsOverItsOwner(const QWidget& window, const QWidget& owner);

// Success when window stands above the other window in the stacking order (waited for
// up to 5 s). Fails where the stacking order cannot be read.
::testing::AssertionResult StandsAbove(const QWidget& window, const QWidget& other);

// The window manager (openbox) on the program's X server for the lifetime of the object;
// Start waits until it manages the screen. The program's windows shown before the start
// are managed too.
class TWindowManager {
public:
  TWindowManager() = default;
  ~TWindowManager();
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;
  ::testing::AssertionResult Start();

private:
  QProcess FProcess;
};

// A click of the left button at the global position, sent through the X server (the
// XTEST extension, by xdotool) as a person's click is: the window manager sees it first.
// Returns once the server has it.
::testing::AssertionResult Click(const QPoint& global);
