// Handle geometry, the handle frames as drawn primitives, and the background's bands and
// grid lines.
#include "Frames/Diagram/DiagramPainter.h"

#include "Wires/WireCanvas.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the geometry of the drag handles, the frames drawn for them, and the painted background.
// TRecordingCanvas keeps each filled rectangle in call order and the last colours set, so a test
// can tell by index which side of which frame was filled. The background is painted into a real
// image instead and checked by single pixels.
class TRecordingCanvas : public TWireCanvas {
public:
  void SetPen(std::int32_t color, int) override { PenColor = color; }
  void SetBrushColor(std::int32_t color) override { BrushColor = color; }
  void Polyline(const QPoint*, int) override {}
  void Bezier(const QPoint (&)[4]) override {}
  void FillRect(int l, int t, int r, int b) override { Fills.push_back({l, t, r, b}); }
  std::int32_t PenColor = 0;
  std::int32_t BrushColor = 0;
  std::vector<TRect> Fills;
};

TEST(DiagramPainter, HandleRectanglesEdgesAndCursors) {
  using namespace DiagramPaint;
  const TRect r{0, 0, 50, 50};
  struct TCase {
    int Handle;
    TRect Rect;
    int Edges;
    Qt::CursorShape Cursor;
  };
  // Handles 0 to 8 run row by row over a 3 by 3 grid, with 4 in the middle. The edges are bits: 1
  // left, 2 top, 4 bottom, 8 right. Handle 2, at the top right, has 2 + 8 = 10, and handle 4 has
  // all four, 15. Numbers outside the range give an empty rectangle, no edges and the arrow.
  const TCase cases[] = {
      {0, {-5, -5, 3, 3}, 3, Qt::SizeFDiagCursor},   {1, {22, -5, 30, 3}, 2, Qt::SizeVerCursor},
      {2, {47, -5, 55, 3}, 10, Qt::SizeBDiagCursor}, {3, {-5, 22, 3, 30}, 1, Qt::SizeHorCursor},
      {4, {10, 10, 40, 40}, 15, Qt::SizeAllCursor},  {5, {47, 22, 55, 30}, 8, Qt::SizeHorCursor},
      {6, {-5, 47, 3, 55}, 5, Qt::SizeBDiagCursor},  {7, {22, 47, 30, 55}, 4, Qt::SizeVerCursor},
      {8, {47, 47, 55, 55}, 12, Qt::SizeFDiagCursor}, {9, {-5, 0, 3, 8}, 15, Qt::SizeFDiagCursor},
      {10, {4, 4, 16, 16}, 0, Qt::ArrowCursor},      {11, {}, 0, Qt::ArrowCursor},
      {-1, {}, 0, Qt::ArrowCursor},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(DragHandleRect(c.Handle, r), c.Rect) << c.Handle;
    EXPECT_EQ(DragHandleEdges(c.Handle), c.Edges) << c.Handle;
    EXPECT_EQ(DragHandleCursor(c.Handle), c.Cursor) << c.Handle;
  }
  // Bit n of the mask enables handle n, and -1 means that none was hit. 0x0EF has bit 4 cleared,
  // and no other handle covers the centre.
  EXPECT_EQ(DragHandleAt(0x1FF, r, 50, 50), 8);
  EXPECT_EQ(DragHandleAt(0x1FF, r, 25, 25), 4);
  EXPECT_EQ(DragHandleAt(0x0EF, r, 25, 25), -1) << "handle 4 masked off";
}

TEST(DiagramPainter, DragHandlesAreFramesInTheHandleColour) {
  TRecordingCanvas canvas;
  DiagramPaint::DrawDragHandles(canvas, 0x001, {10, 10, 60, 60});
  EXPECT_EQ(canvas.BrushColor, 0x40C4FF);
  ASSERT_EQ(canvas.Fills.size(), 8u) << "two frames of four sides";
  // Each frame is four fills, its top side first: the rectangle from 10 to 60 grown by 2 runs from
  // 8 to 62. Handle 0 starts at 10 - 5 = 5, which is fill 4.
  EXPECT_EQ(canvas.Fills[0], (TRect{8, 8, 62, 9})) << "the focus frame, grown by 2";
  EXPECT_EQ(canvas.Fills[4], (TRect{5, 5, 13, 6})) << "handle 0";
}

TEST(DiagramPainter, GridLinesStartAtTheOffsetModuloTheStep) {
  std::vector<int> xs;
  // -30 % 25 is -5 in C++, as the remainder keeps the sign. The first line therefore lies left of
  // the view, and the rest follow every 25 up to below 100.
  DiagramPaint::ForGridLines(-30, 25, 100, [&](int x) { xs.push_back(x); });
  EXPECT_EQ(xs, (std::vector<int>{-5, 20, 45, 70, 95}));
}

TEST(DiagramPainter, BackgroundBandsAndGrids) {
  using namespace DiagramPaint;
  for (int height : {199, 200, 300}) {
    QImage image(120, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
      // The inner block ends the painter before pixels are read from the image.
      QPainter painter(&image);
      PaintBackground(painter, image.width(), image.height(), 0, 0, 1, 1);
    }
    EXPECT_EQ(QColor(image.pixel(1, 1)).red(), 0xFA) << height << ": the top row is the shadow colour";
    EXPECT_EQ(QColor(image.pixel(1, height - 1)).red(), 0xFA) << height;
    if (height == 300) {
      EXPECT_EQ(image.pixel(1, 151), QColor(Qt::white).rgb()) << "the middle is white";
    }
    EXPECT_EQ(QColor(image.pixel(50, 150 % height)).red(), 0xEB) << height << ": the 50-pixel grid";
    // With a position grid, column 10 would differ from its neighbour 11.
    EXPECT_EQ(QColor(image.pixel(10, 150 % height)).red(), QColor(image.pixel(11, 150 % height)).red())
        << "no position grid with step 1";
  }
  QImage image(120, 100, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&image);
    PaintBackground(painter, image.width(), image.height(), 0, 0, 10, 1);
  }
  // Row 51 keeps clear of the horizontal lines at row 50, so only the vertical line at x = 10 can
  // colour this pixel.
  EXPECT_EQ(QColor(image.pixel(10, 51)).red(), 0xF5) << "position grid with step 10";
}

}  // namespace
