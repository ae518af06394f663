#pragma once
// The painting of a diagram, kept apart from the frame so that it can be checked
// without a widget: the background with its gradients and grids, the drag handles of an
// avatar (their geometry is shared with the mouse handling) and the wires. The avatars
// themselves are drawn by their scripts through the frame's TDraw.
//
// Drag handles: an avatar rectangle has eleven handles, 0 to 8 on a 3 x 3 raster of
// corners and edge middles (4 is the inner area), 9 a handle without a place of its own
// and 10 a small square inside the top-left corner; an 11-bit mask says which are shown.

#include "Avatar/Avatar.h"
#include "Core/UUID.h"

#include <QColor>
#include <Qt>

#include <cstdint>

class QPainter;
class QString;
class TWireCanvas;
class TWirePool;
class TWireAttributePool;
class TAvatarPool;

namespace DiagramPaint {

// Colours as 0x00BBGGRR values.
inline constexpr std::int32_t HandleColor = 0x40C4FF;
inline constexpr std::int32_t PositionGridColor = 0xF5F5F5;
inline constexpr std::int32_t GridColor = 0xEBEBEB;
// White with its luminance lowered by 5 of 240 steps: the ends of the background gradients.
inline constexpr std::int32_t ShadowColor = 0xFAFAFA;
inline constexpr int CoarseGrid = 50;
inline constexpr unsigned DefaultHandleMask = 0x1FF;

QColor ColorOf(std::int32_t color);

// The rectangle of handle n (0 to 10) of the rectangle; an empty rectangle outside that.
TRect DragHandleRect(int n, const TRect& rect);
// The edges a drag of handle n moves: 1 left, 2 top, 4 bottom, 8 right.
int DragHandleEdges(int n);
// The mouse cursor over handle n.
Qt::CursorShape DragHandleCursor(int n);
// The handle of the mask under the point (handles 0 to 10 in order), or -1.
int DragHandleAt(unsigned mask, const TRect& rect, int x, int y);

// A one-pixel frame inside the rectangle, in the brush colour.
void FrameRect(TWireCanvas& canvas, const TRect& rect);
// The frame around the rectangle grown by 2 pixels, and the frames of the handles in
// the mask, in the handle colour.
void DrawDragHandles(TWireCanvas& canvas, unsigned mask, const TRect& rect);

// The placeholder of an avatar that could not be drawn: its rectangle (scrolled by the
// offset) filled light red, framed in red two pixels wide, with its name in the middle.
void DrawFailedAvatar(QPainter& painter, const TRect& rect, int offsetX, int offsetY, const QString& name);

// Background gradients and both grids on a width x height surface scrolled by the
// offset. Position steps of 4 or less draw no position grid.
void PaintBackground(QPainter& painter, int width, int height, int offsetX, int offsetY, int stepX, int stepY);
// The rows top to bottom (excluded) where that background is plain white: its shades
// stay at the edges of the surface while the diagram scrolls. Empty (top = bottom) when
// the surface is too low to have any.
void PlainBackgroundRows(int height, int& top, int& bottom);
// The x (or y) of the lines of one grid: from offset mod step on, every step pixels, while
// less than the length. The first may lie before 0.
template <class F>
void ForGridLines(int offset, int step, int length, F f) {
  for (long long v = offset % step; v < length; v += step) f(static_cast<int>(v));
}

}  // namespace DiagramPaint
