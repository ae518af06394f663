#pragma once
// Which of the program's windows are on the screen and what lies over what, told in a
// way that holds with any window manager and with none: a window is over its owner when
// its platform window is the owner's transient (the owner that window managers keep it
// above) and, on X11, when it stands above the owner in the screen's stacking order
// (without a window manager that order is exactly what the program asked for). On the
// offscreen platform, which has no stacking, the first test is what remains.
//
// GUI thread only.

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

class QWidget;

// The program's windows shown now (no menus, tool tips or pop-ups), each by its object
// name (its class name when it has none), sorted.
QStringList ShownWindows();

// Success when window is shown, its platform window's transient parent is owner's and,
// on X11, it stands above owner in the stacking order (waited for up to 5 s: the
// requests reach the X server on the event loop's next turns).
::testing::AssertionResult IsOverItsOwner(const QWidget& window, const QWidget& owner);

// Success when window stands above the other window in the stacking order on X11;
// elsewhere (no stacking to ask) always.
::testing::AssertionResult StandsAbove(const QWidget& window, const QWidget& other);
