#pragma once
// Drawing helpers of the utilities (need Qt Gui).

class QPainter;
class QString;

// Draws text with the painter's current font rotated counter-clockwise by angle degrees
// about (x, y), the top-left corner of the text; the painter's state is restored.
void TextOutRotated(QPainter& canvas, int x, int y, const QString& text, int angle);
