#pragma once
// Control images: a window's screenshot test saves what it grabbed as the PNG file that
// VELA_SCREENSHOT names (set by the Xvfb tests of the CMake files); without it, nothing
// is saved.

class QImage;
class QWidget;

void SaveControlImage(const QImage& image);
// Shows the window, waits until it is on screen and has painted, and saves what it shows.
void SaveControlImageOf(QWidget& window);
