#pragma once
// Control images: a window's screenshot test saves what it grabbed as the PNG file that
// VELA_SCREENSHOT names (set by the Xvfb tests of the CMake files); without it, nothing
// is saved.

class QImage;

void SaveControlImage(const QImage& image);
