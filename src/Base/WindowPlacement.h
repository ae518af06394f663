#pragma once
// Where windows and dialogs go on the screen.
//
// PlaceOnScreen is what every window does before its first show: it keeps the window's
// size where that fits and shrinks it where it does not, and moves it so that the whole
// window, frame included, lies on the available area of its owner's screen (the screen
// of the window itself when it has no owner). A window without a position of its own is
// centred on its owner. Windows shown again keep where the user put them.
//
// DialogOwner is the window a dialog belongs to: the window the user works in (the
// active window), else the program's main window. A dialog owned by the block window it
// serves stays above that window and, when it closes, gives the focus back to it instead
// of raising the main window over it.
//
// GUI thread only.

class QWidget;

// Fits and moves the window as described above. Returns false when there is no screen.
bool PlaceOnScreen(QWidget& window, const QWidget* owner = nullptr);
// PlaceOnScreen, but only the first time it is called for that window.
void PlaceOnFirstShow(QWidget& window, const QWidget* owner = nullptr);

// The owner for a new dialog; the window of near when it is given.
QWidget* DialogOwner(const QWidget* near = nullptr);
