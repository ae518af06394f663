// The banded painting of a drawing: whatever the draw library paints through the bands
// must be the picture a single painter paints, pixel for pixel, however many bands share
// the image and wherever figures cross from one band into the next.
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaLibs/LuaLibDrawBands.h"

#include "common/TestSupport.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace {

// Every kind of figure, several of them across the rows where bands meet (the image is
// 240 x 150: bands of 2, 3 and 4 meet at rows 37, 50, 75, 100 and 112).
const char* const Scene = R"(
  draw.setOrgin(5, 3) draw.setLineStyle('solid') draw.setFillStyle('solid')
  draw.setColorA(0.2, 0.4, 0.6) draw.line(0, 0, 200, 140, 30, 20, 3)
  draw.setLineStyle('dash') draw.line(10, 70, 220, 75)
  draw.setLineStyle('dot') draw.rect(20, 30, 60, 30, 2)
  draw.setLineStyle('solid')
  draw.setColorA('clRed') draw.setColorB('clBlue') draw.polygon(100, 30, 140, 60, 110, 110, 2)
  draw.setFillStyle('upDiagonal') draw.box(150, 20, 60, 60, 3)
  draw.setFillStyle('cross') draw.setColorA(0, 0.6, 0) draw.box(60, 95, 50, 40)
  draw.setFillStyle('solid')
  draw.setColorA(0.9, 0.9, 0.2) draw.setColorB(0.8, 0.8, 0.8) draw.gradientBox(120, 40, 40, 70, 3)
  draw.setColorA(0.1, 0.1, 0.1) draw.roundRect(10, 100, 60, 30, 12, 2)
  draw.setColorA(0.5, 0, 0.5) draw.roundBox(170, 90, 50, 40, 20, 2)
  draw.setColorA(0, 0, 0) draw.circle(60, 50, 25, 2) draw.disk(200, 45, 12, 2)
  draw.pie(30, 60, 20, 40, 1) draw.arc(90, 60, 40, 50, 3) draw.arc(190, 110, 40, 50, 20, 0, 0, 20)
  draw.setColorA(0, 0, 0.5)
  draw.text(0, 30, 120, 20, 'across a band', 4)
  draw.text(100, 70, 0, 12, 'right', 5) draw.text(100, 70, 0, 12, 'left', 3)
  draw.text(150, 100, 60, 8, 'clipped text', 4, true)
  draw.text(20, 110, 100, 30, 'two\nlines', 4)
  draw.text(130, 5, 80, 40, 'Big', 7, false, 16)
  draw.setLineStyle('clear') draw.text(10, 5, 50, 10, 'no pen', 0) draw.box(5, 140, 20, 4)
  draw.setLineStyle('solid')
  draw.image({width = 3, height = 2, bits = 24, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}},
             0, 0)
  return 0)";

// "same", or how many pixels differ and where.
std::string Compare(const QImage& image, const QImage& reference) {
  if (image.size() != reference.size()) return "another size";
  int count = 0;
  QRect where;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != reference.pixel(x, y)) {
        ++count;
        where |= QRect(x, y, 1, 1);
      }
  if (count == 0) return "same";
  return std::to_string(count) + " pixels differ within x " + std::to_string(where.left()) + ".." +
         std::to_string(where.right()) + ", y " + std::to_string(where.top()) + ".." + std::to_string(where.bottom());
}

class LuaLibDrawBandsTest : public ::testing::Test {
protected:
  LuaLibDrawBandsTest() : lua("Bands test", "", TLua::MaskRestricted) {
    lua.SetSlot(TDraw::LuaSlot, &draw);
    lua.AddLibrary(new TLuaLibDraw, true);
  }

  static void Background(QPainter& painter) {
    QLinearGradient gradient(0, 0, 0, 150);
    gradient.setColorAt(0, QColor(230, 230, 240));
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(0, 0, 240, 150, gradient);
    painter.setPen(QColor(200, 200, 200));
    for (int y = 0; y < 150; y += 25) painter.drawLine(0, y, 240, y);
  }

  QImage Direct(const std::string& chunk) {
    QImage image(240, 150, QImage::Format_RGB32);
    QPainter painter(&image);
    Background(painter);
    draw.SetCanvas(&painter);
    draw.SetOffset(3, 2);
    draw.ResetOrigin();
    lua.RunScript(chunk, 0);
    draw.SetCanvas(nullptr);
    return image;
  }

  QImage Banded(TDrawBands& bands, const std::string& chunk) {
    QImage image(240, 150, QImage::Format_RGB32);
    image.fill(Qt::black);
    bands.Begin(image, &Background);
    draw.SetCanvas(bands.Canvas());
    draw.SetOffset(3, 2);
    draw.ResetOrigin();
    lua.RunScript(chunk, 0);
    draw.SetCanvas(nullptr);
    bands.End();
    return image;
  }

  TScopedServices services;
  TDraw draw;
  TLua lua;
};

TEST_F(LuaLibDrawBandsTest, BandsPaintThePicturesOfOnePainter) {
  const QImage reference = Direct(Scene);
  for (const int count : {1, 2, 3, 4, 7}) {
    TDrawBands bands(count);
    EXPECT_EQ(bands.Count(), count);
    // Twice: texts are laid out by each band on the first paint and taken from its
    // layouts on the second.
    for (int pass = 0; pass < 2; ++pass)
      EXPECT_EQ(Compare(Banded(bands, Scene), reference), "same") << count << " bands, pass " << pass;
  }
}

// More figures than one chunk of notes holds, so the bands play while more are noted, and
// more than the bands keep notes for, so the drawing is played in parts (in the pen and
// brush each part starts with).
TEST_F(LuaLibDrawBandsTest, ManyFiguresArePlayedAsTheyCome) {
  const std::string chunk = R"(
    draw.setOrgin(0, 0)
    for i = 0, 40000 do
      draw.setColorA((i % 7) / 7, (i % 5) / 5, (i % 3) / 3)
      draw.box(i % 230, (i * 7) % 145, 8, 5)
      if i % 10 == 0 then draw.text(i % 200, (i * 3) % 140, 0, 12, 't' .. (i % 13), 3) end
    end
    return 0)";
  const QImage reference = Direct(chunk);
  TDrawBands bands(3);
  EXPECT_EQ(Compare(Banded(bands, chunk), reference), "same");
  EXPECT_EQ(Compare(Banded(bands, chunk), reference), "same");
}

// A script that fails halfway leaves what it drew so far, banded or not, and the bands
// paint again afterwards.
TEST_F(LuaLibDrawBandsTest, AFailingScriptLeavesWhatItDrewAndTheBandsGoOn) {
  const std::string failing = "draw.setOrgin(0, 0) draw.box(10, 10, 100, 100) draw.line(0, 0, 'x', 1) return 0";
  QImage reference(240, 150, QImage::Format_RGB32);
  {
    QPainter painter(&reference);
    Background(painter);
    draw.SetCanvas(&painter);
    EXPECT_THROW(lua.RunScript(failing, 0), std::exception);
    draw.SetCanvas(nullptr);
  }
  TDrawBands bands(2);
  QImage image(240, 150, QImage::Format_RGB32);
  bands.Begin(image, &Background);
  draw.SetCanvas(bands.Canvas());
  EXPECT_THROW(lua.RunScript(failing, 0), std::exception);
  draw.SetCanvas(nullptr);
  bands.End();
  EXPECT_EQ(Compare(image, reference), "same");
  EXPECT_EQ(Compare(Banded(bands, Scene), Direct(Scene)), "same");
}

}  // namespace
