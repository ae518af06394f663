#include "Core/UtilsDrawing.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

namespace {

// The bounding box of every non-white pixel after drawing "Wg" at (50, 50).
QRect InkAfterDrawing(int angle) {
  QImage image(100, 100, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    TextOutRotated(painter, 50, 50, QStringLiteral("Wg"), angle);
    EXPECT_EQ(painter.transform().isIdentity(), true) << "the painter's state is restored";
  }
  QRect ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
  return ink;
}

}  // namespace

TEST(TextOutRotated, TopLeftCornerStaysAtThePointAndTextTurnsCounterClockwise) {
  const QRect level = InkAfterDrawing(0);
  ASSERT_FALSE(level.isEmpty());
  EXPECT_GE(level.left(), 49);  // the text runs right and down from its top-left corner
  EXPECT_GE(level.top(), 49);

  const QRect up = InkAfterDrawing(90);  // the reading direction points up
  ASSERT_FALSE(up.isEmpty());
  EXPECT_LE(up.bottom(), 51);
  EXPECT_GE(up.left(), 49);
  EXPECT_GT(up.height(), up.width()) << "a turned line of text is taller than wide";
}
