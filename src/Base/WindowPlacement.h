#pragma once
// Where windows and dialogs go on the screen.
//
// PlaceOnScreen is what every window does before its first show: it keeps the window's
// size where that fits and shrinks it where it does not, and moves it so that the whole
// window, frame included, lies on the available area of its owner's screen (the screen
// of the window itself when it has no owner). A window without a position of its own is
// centred on its owner. Windows shown again keep where the user put them.
//
// DialogFront is the window a dialog stands over: the window the user works in (the
// active window), else the program's main window. A dialog stands over it through
// StandOver: it opens centred on that window, the window system keeps it above that
// window and, when it closes, gives the focus back to it instead of raising the main
// window over it. Standing over a window is no ownership: the window may go away while
// the dialog is open (the progress window closes itself at the end of its countdown, a
// block window is closed by its block), and the dialog stays.
//
// DialogOwner is the window a dialog may take as its parent (whose end would end the
// dialog): DialogFront, unless that window or a window it belongs to closes or deletes
// itself by code (Qt::WA_DeleteOnClose); then the nearest window above all of those,
// else the program's main window. A message or error window never belongs to a window
// that can go away while it is open.
//
// PlaceWindowOfKind is what the program's own windows (the sub-system and chart windows,
// the status-code windows, the wiki, the report windows) do before their first show: the
// window keeps its size where the screen holds it, and opens where it leaves the console
// in sight: beside the console where there is room, else where it covers the least of it,
// never over the console's lower part, which shows the newest output and the command
// edit. Where no place at its size leaves the console clear, the window gets smaller to
// fit the room beside the console, else beside its lower part, if that keeps at least
// half of its size and its least size; a window of fixed size keeps it. A window that
// at its size covers the button bar (SetPlacementKeepVisible) gets smaller in the same
// way where that leaves the bar in sight: beside the console, or below the bar and above
// the console's lower part. A kind remembers where its last window stood (the store
// keeps that beyond the session); a second window of a kind that is still open cascades
// from the first.
//
// GUI thread only.

#include <functional>

class QRect;
class QString;
class QWidget;

// Fits and moves the window as described above. Returns false when there is no screen.
bool PlaceOnScreen(QWidget& window, const QWidget* owner = nullptr);
// PlaceOnScreen, but only the first time it is called for that window.
void PlaceOnFirstShow(QWidget& window, const QWidget* owner = nullptr);
// Installed once at start-up: every window and dialog of the program that was not placed
// before its first show (PlaceOnFirstShow, PlaceWindowOfKind) is placed as it shows for
// the first time, its parent as its owner, so that no window opens larger than the
// screen's available area or past its edges. Maximised, minimised and full-screen
// windows, pop-ups, tool tips and tool windows are left as they are.
void PlaceEveryWindowOnFirstShow();

// The window a new dialog stands over; the window of near when it is given.
QWidget* DialogFront(const QWidget* near = nullptr);
// The parent for a new dialog: DialogFront, or the nearest window above it that never
// goes away by itself (see above); null where there is none.
QWidget* DialogOwner(const QWidget* near = nullptr);
// Makes the dialog (a window not yet shown) stand over front: on front's screen, kept
// above front by the window system (a transient parent, which lets go of front when
// front goes) and, at its first show, centred on front. front does not become the
// dialog's parent. Null front does nothing.
void StandOver(QWidget& dialog, QWidget* front);
// Where the dialog (not yet shown) is a child of a window that goes away by itself, or of
// a window inside one, it becomes a child of the window above them that stays
// (DialogOwner) and stands over its window instead (StandOver), so that closing and
// freeing that window never takes the open dialog along. ExecModal does this for every
// modal dialog. Returns true when the dialog moved.
bool MoveToStayingOwner(QWidget& dialog);
// The window a dialog or window is placed over at its first show: the window it stands
// over (StandOver) while that is there, else its parent.
QWidget* PlacementOwner(const QWidget& window);

// The widget whose lower part windows keep clear of (the main window's console); null
// for none. Only a visible widget counts.
void SetPlacementKeepClear(QWidget* widget);
// The part of the screen (global coordinates) that windows keep clear of; empty when none.
QRect PlacementKeepClearArea();
// A widget that windows leave in sight next, where the screen has the room (the main
// window's button bar with Start and Stop); null for none.
void SetPlacementKeepVisible(QWidget* widget);
// Where the kinds' places are kept beyond the session: read gives the text written for
// a kind (empty when none), write stores it. Without a store the places last a session.
void SetPlacementStore(std::function<QString(const QString& kind)> read,
                       std::function<void(const QString& kind, const QString& place)> write);
// Places the window as described above, the first time it is called for that window
// (later calls do nothing). Returns false when there is no screen.
bool PlaceWindowOfKind(QWidget& window, const QString& kind, const QWidget* owner = nullptr);
