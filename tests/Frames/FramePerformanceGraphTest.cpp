// The step-rate strip chart: its scale, where a value's dot lands, the move to the left,
// and that nothing is drawn before the first paint.
#include "Frames/FramePerformanceGraph.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr TColor Red = 0x0000FF;  // 0x00BBGGRR

// Paints the frame once, which makes its bitmap.
void PaintOnce(TFramePerformanceGraph& graph) { (void)graph.grab(); }

// The rows of a column that do not hold the background.
std::vector<int> MarkedRows(const QImage& image, int x) {
  std::vector<int> rows;
  const QRgb background = TFramePerformanceGraph::BackgroundColor().rgb();
  for (int y = 0; y < image.height(); ++y)
    if (image.pixel(x, y) != background) rows.push_back(y);
  return rows;
}

TEST(FramePerformanceGraph, NothingIsDrawnBeforeTheFirstPaint) {
  TFramePerformanceGraph graph;
  graph.AddValue(Red, 5000);
  graph.Update();
  EXPECT_EQ(graph.Bitmap(), nullptr);
  EXPECT_EQ(graph.Scale(), 1000) << "a value before the first paint does not touch the scale";
  PaintOnce(graph);
  ASSERT_NE(graph.Bitmap(), nullptr);
  EXPECT_EQ(graph.Bitmap()->size(), graph.PaintBox()->size());
  EXPECT_EQ(graph.Bitmap()->size(), QSize(221, 50));
  for (int x = 0; x < graph.Bitmap()->width(); ++x) ASSERT_TRUE(MarkedRows(*graph.Bitmap(), x).empty()) << x;
}

TEST(FramePerformanceGraph, TheScaleGrowsToTheNextThousandAndNeverShrinks) {
  const struct {
    std::vector<long long> Values;
    long long Scale;
  } cases[] = {
      {{0, 1, 500, 999, 1000}, 1000}, {{2500}, 3000},       {{2500, 100, 0}, 3000}, {{1001}, 2000},
      {{3000}, 3000},                 {{3001, 10}, 4000},   {{-7}, 1000},           {{1000000}, 1000000},
      {{9223372036854775807LL}, 9223372036854775000LL},
  };
  for (const auto& c : cases) {
    TFramePerformanceGraph graph;
    PaintOnce(graph);
    for (long long v : c.Values) graph.AddValue(Red, v);
    EXPECT_EQ(graph.Scale(), c.Scale) << c.Values.front();
  }
}

TEST(FramePerformanceGraph, ADotLandsAtTheRightEdgeAtItsHeight) {
  const int h = 50;
  const struct {
    long long Value;
    std::vector<int> Rows;
  } cases[] = {
      {0, {h - 2, h - 1}},  // the two bottom rows
      {1000, {2, 3}},       // the value equal to the scale: rows 2 and 3 from the top
      {500, {h - 23 - 2, h - 23 - 1}},  // (50 - 4) * 500 div 1000 = 23
      {-3, {h - 2, h - 1}},
  };
  for (const auto& c : cases) {
    TFramePerformanceGraph graph;
    PaintOnce(graph);
    graph.AddValue(Red, c.Value);
    const QImage& image = *graph.Bitmap();
    ASSERT_EQ(image.height(), h);
    const int w = image.width();
    EXPECT_EQ(MarkedRows(image, w - 1), c.Rows) << c.Value;
    EXPECT_EQ(MarkedRows(image, w - 2), c.Rows) << c.Value;
    EXPECT_TRUE(MarkedRows(image, w - 3).empty()) << c.Value;
    EXPECT_EQ(image.pixel(w - 1, c.Rows[0]), QColor(Qt::red).rgb()) << c.Value;
  }
}

TEST(FramePerformanceGraph, UpdateMovesThePictureOnePixelLeftAndClearsTheRightEdge) {
  TFramePerformanceGraph graph;
  PaintOnce(graph);
  const int w = graph.Bitmap()->width();
  graph.AddValue(Red, 0);
  graph.Update();
  EXPECT_EQ(MarkedRows(*graph.Bitmap(), w - 3), (std::vector<int>{48, 49}));
  EXPECT_TRUE(MarkedRows(*graph.Bitmap(), w - 2).empty());
  EXPECT_TRUE(MarkedRows(*graph.Bitmap(), w - 1).empty());
  // Ten more steps: the dot walks on to the left; one that reached the left edge drops off.
  for (int i = 0; i < 10; ++i) graph.Update();
  EXPECT_EQ(MarkedRows(*graph.Bitmap(), w - 13), (std::vector<int>{48, 49}));
  for (int i = 0; i < w; ++i) graph.Update();
  for (int x = 0; x < w; ++x) ASSERT_TRUE(MarkedRows(*graph.Bitmap(), x).empty()) << x;
  // A later resize keeps the bitmap's size.
  graph.setFixedSize(400, 80);
  PaintOnce(graph);
  EXPECT_EQ(graph.Bitmap()->size(), QSize(221, 50));
}

}  // namespace
