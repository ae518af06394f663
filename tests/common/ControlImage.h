#pragma once
// Control images: a window's screenshot test saves what it grabbed as the PNG file that
// VELA_SCREENSHOT names (set by the Xvfb tests of the CMake files); without it, nothing
// is saved.
//
// Every control image checks, too, that the windows it shows fit the screen they are on
// (the tests' screen is 1280 × 1024, under Xvfb as on the offscreen platform): each
// window's frame lies inside the screen's available area, its least size fits there, and
// each of its buttons lies in sight inside the window (a button in a scroll area is
// reached by scrolling and counts as in sight). On a screen smaller than 1280 × 1024 (a
// test of placement on a small screen) a window only has to start on the screen.

class QImage;
class QRect;
class QWidget;

// Saves the image; checks every window on the screen as described above.
void SaveControlImage(const QImage& image);
// Places the window as the program places a window before its first show, shows it,
// waits until it is on screen and has painted, checks it and saves what it shows.
void SaveControlImageOf(QWidget& window);

// The check of one shown window (non-fatal failures that name the window and what lies
// outside).
void ExpectFitsScreen(const QWidget& window);

// Gives the window the frame (global coordinates, the platform's window frame included;
// the offscreen platform frames each window with a few pixels, Xvfb without a window
// manager with none), as a user who makes it fill that part of the screen.
void SetFrameGeometry(QWidget& window, const QRect& frame);
