// The draw library driven from Lua: argument errors, colours and styles, the origin and
// offset transform, the extent, text measuring, images from files and tables, hit
// tests. Figures are checked by their geometry (extent, a few pixels of aliased lines
// and fills on a small image), not by whole pictures.
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaLibs/LuaScriptText.h"

#include "Lua/LuaLibs/LuaImageTable.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sys/stat.h>

namespace {

// Drives the draw library through Lua chunks and checks the TDraw object behind it: its colours,
// styles, origin and extent, and the pixels it leaves on a small image. A pixel test calls
// BindImage, runs chunks, calls EndImage and only then reads the image, while tests of the getters
// can do without a canvas. Origin, colours and styles live in the TDraw object and last from one
// chunk to the next, so many chunks start with setOrgin, which also resets both colours. A derived
// fixture adds a temporary project folder for pictures read from files.
constexpr QRgb White = 0xFFFFFFFF;
// The alpha byte is part of both constants, because pixel() on an RGB32 image returns opaque
// values; a plain 0 would not compare equal to black.
constexpr QRgb Black = 0xFF000000;

class LuaLibDrawTest : public ::testing::Test {
protected:
  LuaLibDrawTest() : lua("Draw test", "", TLua::MaskRestricted), image(200, 100, QImage::Format_RGB32) {
    // The library reaches its TDraw through this slot, which holds a plain pointer, so draw has to
    // outlive the scripts that lua runs.
    lua.SetSlot(TDraw::LuaSlot, &draw);
    lua.AddLibrary(new TLuaLibDraw, true);
    Eval(R"()" + LuaErrFunction + R"(
      return 0)");
  }

  // Binds a fresh white 200 x 100 image.
  void BindImage() {
    // A new QImage of this kind has undefined pixels, and a test may bind the same image several
    // times, so it is filled on each call. A painter that is still active cannot begin again:
    // every BindImage needs its EndImage before the next one.
    image.fill(Qt::white);
    painter.begin(&image);
    draw.SetCanvas(&painter);
  }
  // Ends the painting so the pixels can be read.
  void EndImage() {
    // The canvas is taken away first, so draw does not keep a pointer to a painter that has ended.
    draw.SetCanvas(nullptr);
    painter.end();
  }

  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }

  // The box around the pixels that are not white, or an empty rectangle.
  QRect Inked() const {
    // Uniting the null rectangle with a one-pixel rectangle gives that pixel, so the first inked
    // pixel starts the box. An all-white image leaves it empty, which the tests ask for with
    // isEmpty().
    QRect box;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != White) box |= QRect(x, y, 1, 1);
    return box;
  }

  TScopedServices services;
  // Members are destroyed in reverse order: the painter before the image it paints on, and lua
  // before the draw object its slot points to. Keep this order when adding members.
  TDraw draw;
  TLua lua;
  QImage image;
  QPainter painter;
};

// A chunk and the exact text its result must have; booleans compare as "true" and "false".
struct TCase {
  const char* Chunk;
  const char* Answer;
};

// ----------------------------------------------------------------------------
// Arguments

TEST_F(LuaLibDrawTest, ArgumentCountsAndTypesGiveTheLibraryErrors) {
  // Wrong counts are checked by passing the function itself to err. Wrong types are raised by a
  // call inside a Lua function, because Lua then takes the name in the message from the field that
  // was called, here 'rect' or 'line'.
  const TCase cases[] = {
      {"return err(draw.setOrgin, 1)", "Got 1 arguments expected 2 (.x,y)"},
      {"return err(draw.setColorA)", "Got 0 arguments expected 1 to 3 (.S|r,g,b)"},
      {"return err(draw.setColorB, 1, 2, 3, 4)", "Got 4 arguments expected 1 to 3 (.S|r,g,b)"},
      {"return err(draw.setLineStyle, 'dot', 1)", "Got 2 arguments expected 1 (.S)"},
      {"return err(draw.setFillStyle)", "Got 0 arguments expected 1 (.S)"},
      {"return err(draw.line, 1, 2, 3)", "Got 3 arguments expected 4 to 65535 (.x1,y1,x2,y2,...,lineWidth=1)"},
      {"return err(draw.polygon, 1, 2)", "Got 2 arguments expected 4 to 65535 (.x1,y1,x2,y2,...[,shadow])"},
      {"return err(draw.rect, 1, 2, 3, 4, 5, 6)", "Got 6 arguments expected 4 to 5 (.x,y,w,h,lineWidth=1)"},
      {"return err(draw.box, 1, 2, 3)", "Got 3 arguments expected 4 to 5 (.x,y,w,h[,shadow])"},
      {"return err(draw.gradientBox, 1, 2, 3)", "Got 3 arguments expected 4 to 5 (.x,y,w,h[,shadow])"},
      {"return err(draw.roundRect, 1, 2, 3, 4, 5, 6, 7)", "Got 7 arguments expected 4 to 6 (.x,y,w,h,r=h,lineWidth=1)"},
      {"return err(draw.roundBox, 1)", "Got 1 arguments expected 4 to 6 (.x,y,w,h,r=h[,shadow])"},
      {"return err(draw.circle, 1, 2)", "Got 2 arguments expected 3 to 4 (.x,y,r,lineWidth=1)"},
      {"return err(draw.disk, 1, 2, 3, 4, 5)", "Got 5 arguments expected 3 to 4 (.x,y,r[,shadow])"},
      {"return err(draw.pie, 1, 2, 3)", "Got 3 arguments expected 4 to 5 (.x,y,w,h[,shadow])"},
      {"return err(draw.arc, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)",
       "Got 10 arguments expected 4 to 9 (.x,y,w,h,lineWidth=1/.x,y,w,h,xa,ya,xb,yb,lineWidth=1)"},
      {"return err(draw.text, 1, 2, 3, 4)", "Got 4 arguments expected 5 to 8 (x,y,w,h,S,align=4,clip=false[,size])"},
      {"return err(draw.image)", "Got 0 arguments expected 1 to 7 (.[name|T],x=0,y=0,w=0,h=0,smooth=false,center=false)"},
      {"return err(draw.hitTestPoint, 1, 2, 3)", "Got 3 arguments expected 4 (B.mousex,mousey,pointx,pointy)"},
      {"return err(draw.hitTestFrame, 1, 2, 3, 4, 5)", "Got 5 arguments expected 4 (B.mousex,mousey,width,height)"},
      {"return err(function() draw.rect('a', 0, 1, 1) end)", "bad argument #1 to 'rect' (number expected, got string)"},
      {"return err(function() draw.line(0, 0, 1, {}) end)", "bad argument #4 to 'line' (number expected, got table)"},
      {"return err(function() draw.setColorA(1, 0) end)", "bad argument #3 to 'setColorA' (number expected, got no value)"},
      {"return err(function() draw.text(0, 0, 1, 1, 'a', 1.5) end)", "bad argument #6 to 'text' (number has no integer representation)"},
      {"return err(function() draw.text(0, 0, 1, 1, 'a', 4, false, 'x') end)", "bad argument #8 to 'text' (number expected, got string)"},
      {"return err(function() draw.image('x', 'y') end)", "bad argument #2 to 'image' (number expected, got string)"},
      // Numbers are truncated, numeric strings accepted as Lua converts them.
      {"return err(draw.rect, '1', 2.9, -3.9, 4)", "no error"},
      {"return err(draw.hitTestFrame, 1, 2, 3, 4)", "no error"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(c.Chunk), c.Answer) << c.Chunk;
}

TEST_F(LuaLibDrawTest, TheTableListsEveryFunctionAndIntroducesItself) {
  // The script returns the first name that is not a function, so a failure shows which one is
  // missing instead of a bare false.
  EXPECT_EQ(Eval(R"(
    local names = {'setOrgin', 'setColorA', 'setColorB', 'setLineStyle', 'setFillStyle', 'line', 'polygon',
      'rect', 'box', 'gradientBox', 'roundRect', 'roundBox', 'circle', 'disk', 'pie', 'arc', 'text', 'image',
      'hitTestPoint', 'hitTestFrame', 'introduce'}
    for _, n in ipairs(names) do if type(draw[n]) ~= 'function' then return n end end
    return 'all')"),
            "all");
  EXPECT_NE(Eval("return draw:introduce('hitTestPoint')").find("mousex"), std::string::npos);
}

// ----------------------------------------------------------------------------
// Colours, styles, origin

TEST_F(LuaLibDrawTest, ColoursComeFromNamesNumbersTablesAndReals) {
  // A and B are the expected values of both colours after the chunk, with red in the lowest byte
  // and blue in the highest of the three.
  struct TColorCase {
    const char* Chunk;
    int A;
    int B;
  };
  // Real parts are limited to 0..1 and then scaled: 1.5, -1, 0.5 become 255, 0 and 127, which
  // reads 0x7F00FF. A whole number is taken with red on top, so 0xFF0000 comes back as 0x0000FF.
  // An unknown name gives black for either colour, even for colour B, which starts out white.
  const TColorCase cases[] = {
      {"draw.setColorA(1.5, -1, 0.5)", 0x7F00FF, 0xFFFFFF},
      {"draw.setColorA(0xFF0000)", 0x0000FF, 0xFFFFFF},
      {"draw.setColorA('no such colour')", 0x000000, 0xFFFFFF},
      {"draw.setColorB('no such colour')", 0x000000, 0xFFFFFF},
      {"draw.setColorA('clRed')", 0x0000FF, 0xFFFFFF},
      {"draw.setColorA('Lime')", 0x00FF00, 0xFFFFFF},
      {"draw.setColorB('snow')", 0x000000, 0xFAFAFF},
      {"draw.setColorB({0, 0, 1})", 0x000000, 0xFF0000},
      {"draw.setColorB(0.0, 1.0, 0.0)", 0x000000, 0x00FF00},
  };
  for (const auto& c : cases) {
    // Without this reset, the colour that a chunk leaves alone would still hold the value from the
    // case before.
    draw.SetOrigin(0, 0);  // black and white
    Eval(std::string(c.Chunk) + " return 0");
    EXPECT_EQ(int(draw.GetColorA()), c.A) << c.Chunk;
    EXPECT_EQ(int(draw.GetColorB()), c.B) << c.Chunk;
  }
}

TEST_F(LuaLibDrawTest, SetOrginMovesTheOriginAndResetsBothColours) {
  Eval("draw.setColorA(1, 0, 0) draw.setColorB(0, 0, 1) draw.setOrgin(10.9, -20.9) return 0");
  // The fractions are cut towards zero, so -20.9 becomes -20 and not -21.
  EXPECT_EQ(draw.GetOrigin(), (TDrawPoint{10, -20}));
  EXPECT_EQ(int(draw.GetColorA()), 0x000000);
  EXPECT_EQ(int(draw.GetColorB()), 0xFFFFFF);
  draw.SetOffset(5, 7);
  // The device origin is offset plus origin: 5 + 10 = 15 and 7 - 20 = -13. ResetOrigin below
  // clears only the origin part, which leaves the offset (5, 7).
  EXPECT_EQ(draw.GetDeviceOrigin(), (TDrawPoint{15, -13}));
  draw.ResetOrigin();
  EXPECT_EQ(draw.GetDeviceOrigin(), (TDrawPoint{5, 7}));
}

TEST_F(LuaLibDrawTest, StyleNamesSetTheirCodesAndUnknownNamesAreIgnored) {
  // Names are matched with their case, so 'Dash' is unknown, and a number is not taken as a code.
  // Such calls must leave the 0 that the loop sets before each chunk.
  const struct {
    const char* Chunk;
    int Line;
    int Fill;
  } cases[] = {
      {"draw.setLineStyle('dash')", 1, 0},      {"draw.setLineStyle('dashDashDot')", 4, 0},
      {"draw.setLineStyle('inside')", 6, 0},    {"draw.setLineStyle('clear')", 5, 0},
      {"draw.setLineStyle('Dash')", 0, 0},      {"draw.setLineStyle(3)", 0, 0},
      {"draw.setFillStyle('upDiagonal')", 0, 5}, {"draw.setFillStyle('diagonalCross')", 0, 7},
      {"draw.setFillStyle('clear')", 0, 1},      {"draw.setFillStyle('nothing')", 0, 0},
  };
  for (const auto& c : cases) {
    draw.SetLineStyle(0);
    draw.SetFillStyle(0);
    Eval(std::string(c.Chunk) + " return 0");
    EXPECT_EQ(draw.GetLineStyle(), c.Line) << c.Chunk;
    EXPECT_EQ(draw.GetFillStyle(), c.Fill) << c.Chunk;
  }
}

// ----------------------------------------------------------------------------
// Extent and transform

TEST_F(LuaLibDrawTest, FiguresWidenTheExtentInOriginCoordinates) {
  // The extent is left, top, right, bottom. It starts at zero and only widens, so box(20, 20, 20,
  // 20) gives 0, 0, 40, 40. A circle at 50 with radius 10 and line width 1 reaches 50 + 10 + 1 =
  // 61. The arc is placed by its centre: width 21 halves to 10, and 50 + 10 + 3 = 63. The width of
  // a line and the shadow of a polygon add nothing, and neither do an empty text or an image table
  // with a missing row.
  const struct {
    const char* Chunk;
    TDrawExtent Extent;
  } cases[] = {
      {"draw.setOrgin(10, 20) draw.line(0, 0, 5, 0)", {0, 0, 15, 20}},
      {"draw.line(-3, -4, 5, 6, 7)", {-3, -4, 5, 6}},
      {"draw.rect(0, 0, 10, 5, 2)", {-2, -2, 12, 7}},
      {"draw.box(20, 20, 20, 20)", {0, 0, 40, 40}},
      {"draw.box(20, 20, 10, 10, 3)", {0, 0, 33, 33}},
      {"draw.roundBox(-5, -5, 10, 10, 10, 3)", {-5, -5, 8, 8}},
      {"draw.circle(50, 50, 10)", {0, 0, 61, 61}},
      {"draw.disk(50, 50, 10, 2)", {0, 0, 62, 62}},
      {"draw.pie(10, 10, 5, 20)", {0, 0, 15, 30}},
      {"draw.arc(50, 50, 21, 11, 3)", {0, 0, 63, 58}},
      {"draw.arc(50, 50, 20, 10, 0, 0, 1, 1)", {0, 0, 61, 56}},
      {"draw.polygon(1, 2, 3, 4, 5, 6, 2)", {0, 0, 5, 6}},
      {"draw.text(10, 10, 30, 12, 'abc')", {0, 0, 40, 22}},
      {"draw.text(10, 10, 30, 12, '')", {0, 0, 0, 0}},
      {"draw.text(10, 10, 30, 12, {})", {0, 0, 0, 0}},
      {"draw.image({width = 3, height = 2, bits = 8, {0, 0, 0}, {0, 0, 0}})", {0, 0, 3, 2}},
      {"draw.image({width = 3, height = 2, bits = 8, {0, 0, 0}})", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    draw.ResetOrigin();
    // The offset is far from zero so that a case would fail if the offset got into the extent,
    // which counts in origin coordinates alone.
    draw.SetOffset(-100, 0);
    draw.ResetExtent();
    Eval(std::string(c.Chunk) + " return 0");
    EXPECT_EQ(draw.GetExtent(), c.Extent) << c.Chunk;
  }
}

TEST_F(LuaLibDrawTest, LinesAreDrawnAtOffsetPlusOriginPlusPoint) {
  BindImage();
  draw.SetOffset(100, 5);
  Eval("draw.setOrgin(10, 20) draw.line(0, 0, 5, 0) return 0");
  EndImage();
  // x is 100 + 10 + 0 = 110 and y is 5 + 20 + 0 = 25. The end point is painted too, so a line from
  // 0 to 5 covers the six pixels 110 to 115.
  EXPECT_EQ(Inked(), QRect(QPoint(110, 25), QPoint(115, 25)));
  EXPECT_EQ(image.pixel(110, 25), Black);
}

TEST_F(LuaLibDrawTest, RectTouchesItsBorderPixelsAndLeavesTheInside) {
  BindImage();
  Eval("draw.setOrgin(0, 0) draw.rect(0, 0, 10, 5) return 0");
  EndImage();
  // Width 10 and height 5 mean pixels 0 to 9 and 0 to 4; the border lies inside the given size,
  // with its last corner at (9, 4).
  EXPECT_EQ(Inked(), QRect(0, 0, 10, 5));
  EXPECT_EQ(image.pixel(5, 2), White);
  EXPECT_EQ(image.pixel(9, 4), Black);
}

TEST_F(LuaLibDrawTest, BoxFillsItsAreaAndItsShadowWithColourB) {
  BindImage();
  Eval("draw.setOrgin(10, 10) draw.setColorA(1, 0, 0) draw.setColorB(0, 0, 1) draw.box(0, 0, 10, 10, 3) return 0");
  EndImage();
  // The box covers 10 to 19 and its shadow, moved by 3, ends at 22, which makes 13 pixels each
  // way. Pixel (11, 21) stays white because it is below the box but left of the shadow, which
  // starts at 13.
  EXPECT_EQ(Inked(), QRect(10, 10, 13, 13));
  EXPECT_EQ(image.pixel(10, 10), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(19, 19), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(22, 22), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(11, 21), White);
}

TEST_F(LuaLibDrawTest, DiagonalHatchesFallAndRiseFromLeftToRight) {
  for (const char* style : {"downDiagonal", "upDiagonal"}) {
    BindImage();
    Eval(std::string("draw.setOrgin(0, 0) draw.setFillStyle('") + style + "') draw.box(10, 10, 40, 40) return 0");
    EndImage();
    // Along a hatch line the next pixel to the right lies one row lower (falling) or
    // one row higher (rising).
    const int step = std::string(style) == "downDiagonal" ? 1 : -1;
    // The scanned square 20 to 39 lies well inside the box, which covers 10 to 49, so the
    // neighbour of each pixel is inside the box as well. Counting the inked pixels guards against
    // an empty box, where 0 of 0 would pass.
    int along = 0, inked = 0;
    for (int y = 20; y < 40; ++y)
      for (int x = 20; x < 40; ++x)
        if (image.pixel(x, y) != White) {
          ++inked;
          if (image.pixel(x + 1, y + step) != White) ++along;
        }
    EXPECT_GT(inked, 0) << style;
    EXPECT_EQ(along, inked) << style;
  }
}

TEST_F(LuaLibDrawTest, PolygonShadowIsDrawnOnlyForAPositiveShadow) {
  for (const char* shadow : {"-2", "2"}) {
    BindImage();
    Eval(std::string("draw.setOrgin(0, 0) draw.setColorB(0, 0, 1) draw.polygon(10, 10, 30, 10, 10, 30, ") + shadow +
         ") return 0");
    EndImage();
    // Moved by 2, the top edge of the triangle runs from (12, 12) to (32, 12), so (31, 12) lies on
    // the shadow. The triangle itself ends where x + y is 40, so it cannot cover this pixel.
    const bool blue = image.pixel(31, 12) == qRgb(0, 0, 255);
    EXPECT_EQ(blue, std::string(shadow) == "2") << shadow;
  }
}

TEST_F(LuaLibDrawTest, PenWidthIsBackToOneAfterAWideFigure) {
  BindImage();
  Eval("draw.setOrgin(0, 0) draw.arc(50, 50, 20, 20, 5) draw.line(0, 0, 10, 10, 3) return 0");
  // The pen is read from the painter while it is still active. If a wide figure left its width
  // behind, the next figure without a width of its own would be drawn too thick.
  EXPECT_EQ(painter.pen().width(), 1);
  Eval("draw.circle(50, 50, 10, 0) draw.rect(0, 0, 5, 5, 4) draw.roundRect(0, 0, 9, 9, 3, 6) return 0");
  EXPECT_EQ(painter.pen().width(), 1);
  // Outlines are drawn without filling, so the brush has to be solid again afterwards or the next
  // box would come out hollow.
  EXPECT_EQ(painter.brush().style(), Qt::SolidPattern);
  EndImage();
}

TEST_F(LuaLibDrawTest, WithoutCanvasFiguresOnlyMeasure) {
  // BindImage is left out on purpose: the canvas is null, and each figure still has to run through
  // and be measured, even the image whose file is missing.
  draw.ResetExtent();
  EXPECT_EQ(Eval(R"(
    draw.setOrgin(0, 0)
    draw.gradientBox(0, 0, 10, 10, 2) draw.roundRect(0, 0, 5, 5) draw.pie(0, 0, 5, 5, 1)
    draw.text(0, 0, 50, 12, 'x', 4, true, 12) draw.image('RESOURCES/none.bmp')
    return 'ok')"),
            "ok");
  // The -1 on the left and top comes from the line width 1 around roundRect at 0, 0. The text box
  // sets the right edge to 50 and its height gives the 12.
  EXPECT_EQ(draw.GetExtent(), (TDrawExtent{-1, -1, 50, 12}));
}

TEST_F(LuaLibDrawTest, ClearPaintsTheCanvasWhiteAndResetsColoursAndStyles) {
  // The image starts red and is bound by hand, because BindImage would fill it white and hide
  // whether Clear painted anything.
  image.fill(Qt::red);
  painter.begin(&image);
  draw.SetCanvas(&painter);
  Eval("draw.setColorA(1, 0, 0) draw.setColorB(0, 1, 0) draw.setLineStyle('dot') draw.setFillStyle('cross') return 0");
  draw.Clear();
  EXPECT_EQ(int(draw.GetColorA()), 0x000000);
  EXPECT_EQ(int(draw.GetColorB()), 0xFFFFFF);
  EXPECT_EQ(draw.GetLineStyle(), TDraw::LineSolid);
  EXPECT_EQ(draw.GetFillStyle(), TDraw::FillSolid);
  // The reset has to reach the painter's pen too, not just the colours that draw keeps.
  EXPECT_EQ(painter.pen().color(), QColor(Qt::black));
  EndImage();
  EXPECT_TRUE(Inked().isEmpty());
}

TEST_F(LuaLibDrawTest, HugeCoordinatesAreClampedAndDrawNothingStrange) {
  BindImage();
  // 0/0 is NaN and 1e300 is far outside int. Converting such a value to int is undefined in C++,
  // so it must be limited before the conversion. The test asks that the script gets to its end.
  EXPECT_EQ(Eval("draw.setOrgin(1e300, -1e300) draw.box(0/0, 1e308, 1e308, 1e308) "
                 "draw.line(0, 0, 1e20, 1e20, 1e9) draw.text(0, 0, 1e9, 1e9, 'x', 4, false, 100000) return 'ok'"),
            "ok");
  EndImage();
}

// ----------------------------------------------------------------------------
// Text

TEST_F(LuaLibDrawTest, TextIsMeasuredWithTheCanvasFontMetrics) {
  BindImage();
  QFont font("Hack");
  font.setPointSize(8);
  // The font is tied to the image first, so the metrics use the resolution of the canvas and not
  // that of the screen. Size 0 asks for the default font, which matches Hack at 8 points here.
  const QFontMetrics metrics(QFont(font, &image), &image);
  EXPECT_EQ(draw.TextHeight("ab", 0), metrics.boundingRect(QRect(), 0, "ab").height());
  for (const char* text : {"a", "Wg|", "x y z", "\u00c4\u00f6"})
    EXPECT_EQ(draw.TextHeight(QString::fromUtf8(text), 0), metrics.boundingRect(QRect(), 0, QString::fromUtf8(text)).height())
        << text;
  EXPECT_EQ(draw.TextHeight("a\nb", 0), metrics.boundingRect(QRect(), 0, "a\nb").height());
  EXPECT_GT(draw.TextHeight("a\nb", 0), draw.TextHeight("a", 0));
  EXPECT_GT(draw.TextHeight("a", 20), draw.TextHeight("a", 0));
  // Measuring at size 20 must not leave that size set on the painter.
  EXPECT_EQ(painter.font().pointSize(), 8);
  Eval("draw.text(0, 0, 50, 50, 'x', 4, false, 20) return 0");
  EXPECT_EQ(painter.font().pointSize(), 8);  // the old size comes back
  EndImage();
}

TEST_F(LuaLibDrawTest, EscapedLineFeedsBreakTheTextIntoCentredLines) {
  BindImage();
  const int line = draw.TextHeight("a", 0);
  // In the raw string Lua reads a doubled backslash, so the library receives a backslash and the
  // letter n, and it is the library that makes a line feed of them.
  Eval(R"(draw.setOrgin(0, 0) draw.text(50, 20, 100, 60, 'a\\nb') return 0)");
  EndImage();
  const QRect ink = Inked();
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_GT(ink.height(), line);  // two lines
  // Centred in the box both ways, within a few pixels of glyph bearings.
  EXPECT_NEAR(ink.center().x(), 100, 4);
  EXPECT_NEAR(ink.center().y(), 50, 4);
}

TEST_F(LuaLibDrawTest, ClippedTextStartsAtTheBoxTopAndUnclippedTextOverflowsBothWays) {
  const std::string tall = R"('1\n2\n3\n4\n5\n6')";
  // align / 3 selects the vertical place: 1 is the middle and 2 the bottom. Both would move six
  // lines above the top of a box 20 pixels high, so these are the values for which clipping must
  // hold the text at the top.
  for (int align : {3, 4, 5, 6, 7, 8}) {
    BindImage();
    Eval("draw.setOrgin(0, 0) draw.text(20, 40, 100, 20, " + tall + ", " + std::to_string(align) + ", true) return 0");
    EndImage();
    const QRect ink = Inked();
    ASSERT_FALSE(ink.isEmpty()) << align;
    EXPECT_GE(ink.top(), 40) << align;
    EXPECT_LT(ink.bottom(), 60) << align;
  }
  BindImage();
  Eval("draw.setOrgin(0, 0) draw.text(20, 40, 100, 20, " + tall + ", 4) return 0");
  EndImage();
  const QRect ink = Inked();
  EXPECT_LT(ink.top(), 40);
  EXPECT_GT(ink.bottom(), 60);
  // Centred text sticks out by about the same amount above row 40 and below row 60; the 6 pixels
  // leave room for the blank parts of the font's line height.
  EXPECT_NEAR(40 - ink.top(), ink.bottom() - 60, 6);
}

TEST_F(LuaLibDrawTest, TextKeepsThePenStyleAndShowsEvenWithAClearLineStyle) {
  BindImage();
  // Qt paints no text with a NoPen pen, so the text has to change the pen style for itself and put
  // the old one back. The rectangle before it makes sure that the style has reached the painter.
  Eval("draw.setOrgin(0, 0) draw.setLineStyle('clear') draw.rect(0, 0, 5, 5) draw.text(50, 20, 100, 60, 'abc') "
       "return 0");
  EXPECT_EQ(painter.pen().style(), Qt::NoPen);
  Eval("draw.setLineStyle('dash') draw.rect(0, 0, 5, 5) draw.text(50, 20, 100, 60, 'abc') return 0");
  EXPECT_EQ(painter.pen().style(), Qt::DashLine);
  EndImage();
  EXPECT_FALSE(Inked().isEmpty());
}

TEST_F(LuaLibDrawTest, GradientBoxRunsFromALighterTopToColourA) {
  BindImage();
  Eval("draw.setOrgin(0, 0) draw.setColorA(0, 0, 0.5) draw.gradientBox(10, 10, 20, 50) "
       "draw.gradientBox(100, 40, 20, 10) return 0");
  EndImage();
  // The two boxes are 50 and 10 rows high: whatever the height, the last row must reach colour A,
  // where 0.5 gives blue 127, and the row after it must still be white.
  for (const QRect& box : {QRect(10, 10, 20, 50), QRect(100, 40, 20, 10)}) {
    const QColor top = image.pixelColor(box.left() + 5, box.top());
    const QColor bottom = image.pixelColor(box.left() + 5, box.bottom());
    EXPECT_GT(top.lightness(), bottom.lightness());
    EXPECT_NEAR(bottom.blue(), 127, 3);
    EXPECT_LE(top.blue() - 127, 8);
    EXPECT_EQ(image.pixel(box.left(), box.bottom() + 1), White);
  }
  EXPECT_EQ(Inked(), QRect(QPoint(10, 10), QPoint(119, 59)));
}

TEST_F(LuaLibDrawTest, ZeroWidthTextAlignsAtItsX) {
  BindImage();
  Eval("draw.setOrgin(0, 0) draw.text(100, 10, 0, 12, 'right', 5) draw.text(100, 40, 0, 12, 'left', 3) return 0");
  EndImage();
  QRect right, left;
  // One text sits at y 10 and the other at y 40, both 12 high, so row 30 separates their ink. With
  // width 0, align 5 ends the text at x = 100 and align 3 starts it there.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (image.pixel(x, y) != White) (y < 30 ? right : left) |= QRect(x, y, 1, 1);
  EXPECT_LE(right.right(), 100);
  EXPECT_GT(right.width(), 10);
  EXPECT_GE(left.left(), 100);
}

// Texts are kept laid out per font size and drawn from their glyph runs: the pixels must
// be those of QPainter::drawText in the same box, for every alignment, with and without
// clipping, at other sizes, and on a device of another resolution (which lays the
// texts out again).
TEST_F(LuaLibDrawTest, CachedTextsDrawTheSamePixelsAsDrawText) {
  // One text call: its box, its align code, whether it is clipped and its font size, where 0 means
  // the default.
  struct TTextCase {
    const char* Text;
    int X, Y, W, H, Align;
    bool Clip;
    int Size;
  };
  const TTextCase cases[] = {
      {"b42", 30, 10, 26, 24, 1, false, 0},   {"in", 60, 40, 0, 12, 3, false, 0},
      {"out", 60, 40, 0, 12, 5, false, 0},    {"s7 ", 20, 60, 50, 12, 0, false, 0},
      {"trailing  ", 40, 20, 80, 30, 2, false, 0}, {"Wg\\u{e4}\\u{f6}", 10, 30, 70, 40, 4, false, 0},
      {"clipped text", 50, 40, 30, 8, 4, true, 0}, {"big", 20, 10, 100, 60, 7, false, 20},
      {"px", 90, 50, 30, 10, 8, false, -15},  {"odd", 41, 13, 25, 17, 1, true, 0},
  };
  for (const int dpi : {96, 192}) {
    for (const TTextCase& c : cases) {
      const std::string chunk = "draw.setOrgin(0, 0) draw.text(" + std::to_string(c.X) + ", " + std::to_string(c.Y) +
                                ", " + std::to_string(c.W) + ", " + std::to_string(c.H) + ", '" + c.Text + "', " +
                                std::to_string(c.Align) + ", " + (c.Clip ? "true" : "false") + ", " +
                                std::to_string(c.Size) + ") return 0";
      const QString text = QString::fromStdString(Eval("return '" + std::string(c.Text) + "'"));
      // Resolution is set in dots per metre, and 0.5 rounds it: 96 / 0.0254 + 0.5 is cut to 3780.
      // It comes before the copy so that the reference has the same resolution.
      image.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
      image.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
      QImage reference = image.copy();
      reference.fill(Qt::white);
      // Twice: laid out on first use, drawn from the cache on the second.
      for (int pass = 0; pass < 2; ++pass) {
        BindImage();
        Eval(chunk);
        // Height and font depend on the resolution of the canvas, so both are asked for before
        // EndImage takes it away.
        const int lineHeight = draw.TextHeight(text, c.Size);
        const QFont font = draw.Font(c.Size);
        EndImage();
        int top = c.Y;
        // Works out the top row again, apart from the library. With y 40, height 8 and a line
        // height of 13, the middle gives 40 + (8 - 13) / 2 = 38; a clipped text then moves back
        // down to 40. The remainder align % 3 selects left, centre or right.
        if (c.Align / 3 == 1) top = c.Y + (c.H - lineHeight) / 2;
        if (c.Align / 3 == 2) top = c.Y + c.H - lineHeight;
        if (c.Clip && top < c.Y) top = c.Y;
        int flags = Qt::AlignTop | (c.Align % 3 == 1 ? Qt::AlignHCenter : c.Align % 3 == 2 ? Qt::AlignRight : Qt::AlignLeft);
        if (!c.Clip) flags |= Qt::TextDontClip;
        // The reference is painted once. A second text over the first would darken its smoothed
        // edges, and both passes have to match the same picture.
        if (pass == 0) {
          QPainter p(&reference);
          p.setFont(font);
          p.setPen(Qt::black);
          p.drawText(QRectF(c.X, top, c.W, std::max(0, c.Y + c.H - top)), flags, text);
        }
        ASSERT_FALSE(Inked().isEmpty()) << c.Text;
        EXPECT_EQ(image, reference) << c.Text << " at " << dpi << " dpi, pass " << pass;
      }
    }
  }
}

// A cached text is found by its bytes: another text at the same place draws itself,
// and escapes are resolved as before.
TEST_F(LuaLibDrawTest, ChangedTextsAreDrawnAfresh) {
  // Returns the ink box of one text drawn on a fresh image at a fixed place, so that two boxes can
  // be compared directly.
  const auto inkOf = [&](const std::string& text) {
    BindImage();
    Eval("draw.setOrgin(0, 0) draw.text(10, 10, 0, 12, '" + text + "', 0) return 0");
    EndImage();
    return Inked();
  };
  const QRect shortInk = inkOf("ab");
  const QRect longInk = inkOf("abcdefgh");
  EXPECT_GT(longInk.width(), shortInk.width() * 3);
  EXPECT_EQ(inkOf("ab"), shortInk);
  // After C++ and Lua have each removed one level of backslashes, the library gets a\x62. 0x62 is
  // the letter b, so the ink must be that of "ab".
  EXPECT_EQ(inkOf("a\\\\x62"), shortInk);  // the library resolves the escape
  EXPECT_TRUE(inkOf("").isEmpty());
}

// A paint that asks for the texts of the one before in the same order takes them
// without a look-up; when the fonts go (another resolution, too many sizes) the texts
// are laid out again and never taken from what went.
TEST_F(LuaLibDrawTest, TextsAreLaidOutAgainWhenTheFontsGo) {
  // Paints one chunk at the given resolution. It returns a copy because the next paint fills the
  // same image again.
  const auto paint = [&](const std::string& chunk, int dpi) {
    image.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
    BindImage();
    Eval("draw.setOrgin(0, 0) " + chunk + " return 0");
    EndImage();
    return image.copy();
  };
  const std::string texts = "draw.text(10, 10, 0, 12, 'abc', 0) draw.text(10, 40, 0, 12, 'defg', 0)";
  const QImage first = paint(texts, 96);
  EXPECT_EQ(paint(texts, 96), first) << "the same texts in the same order";
  const QRect small = Inked();
  paint(texts, 192);
  // Twice the resolution makes the text about twice as wide; asking for one and a half times
  // leaves room for rounded glyph widths.
  EXPECT_GT(Inked().width(), small.width() * 3 / 2) << "laid out for the finer device";
  paint(texts, 96);
  EXPECT_EQ(Inked(), small);
  // More sizes than the context keeps fonts for: all of them go, and the texts with them.
  std::string sizes;
  for (int size = 1; size <= 40; ++size) sizes += "draw.text(0, 0, 0, 12, 'abc', 0, false, " + std::to_string(size) + ") ";
  paint(sizes, 96);
  // After the 40 sizes the default texts must come out pixel for pixel as at the start.
  EXPECT_EQ(paint(texts, 96), first);
}

// ----------------------------------------------------------------------------
// Images

class LuaLibDrawImageTest : public LuaLibDrawTest {
protected:
  // The base fixture is complete at this point, so draw can be given its project directory. The
  // folder removes itself and its files after each test.
  LuaLibDrawImageTest() {
    draw.SetProjectDirectory(folder.path());
    QDir(folder.path()).mkpath("pics");
  }
  // A bitmap file of the size in one colour.
  void WriteBitmap(const QString& name, int w, int h, QRgb colour) {
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(colour);
    // A failing ASSERT leaves only this helper, not the test that called it; the test is marked as
    // failed but goes on.
    ASSERT_TRUE(picture.save(folder.filePath(name), "BMP"));
  }
  QTemporaryDir folder;
};

TEST_F(LuaLibDrawImageTest, PlaceholdersAreReplacedOnceAndBackslashesBecomeSlashes) {
  EXPECT_EQ(draw.ImageFileName("PROJECT/pics/a.bmp"), folder.path() + "/pics/a.bmp");
  EXPECT_EQ(draw.ImageFileName("PROJECT\\pics\\a.bmp"), folder.path() + "/pics/a.bmp");
  // The placeholder is matched with its case, so "project" stays as it is.
  EXPECT_EQ(draw.ImageFileName("project/a.bmp"), "project/a.bmp");
  // The directory itself contains the word LIBRARY. The result must keep it, which shows that text
  // put in for one placeholder is not searched for another.
  draw.SetProjectDirectory("/work/LIBRARY/x");
  EXPECT_EQ(draw.ImageFileName("PROJECT/a.bmp"), "/work/LIBRARY/x/a.bmp");
  EXPECT_TRUE(draw.ImageFileName("RESOURCES/a.bmp").endsWith("/a.bmp"));
  EXPECT_FALSE(draw.ImageFileName("LIBRARY/a.bmp").startsWith("LIBRARY"));
}

TEST_F(LuaLibDrawImageTest, AFileIsLoadedOnceAndDrawnFromTheCache) {
  WriteBitmap("pics/pic.bmp", 4, 3, qRgb(0, 128, 0));
  BindImage();
  draw.ResetExtent();
  Eval("draw.setOrgin(10, 10) draw.image('PROJECT/pics/pic.bmp', 5, 5) return 0");
  // Origin 10 plus 5 is 15, and the 4 x 3 picture ends at 19 and 18.
  EXPECT_EQ(draw.GetExtent(), (TDrawExtent{0, 0, 19, 18}));
  // With the file gone, the second draw can only come from memory. It starts at 10 + 50 = 60, so
  // its last pixel is (63, 62).
  QFile::remove(folder.filePath("pics/pic.bmp"));
  Eval("draw.image('PROJECT/pics/pic.bmp', 50, 50) return 0");
  EndImage();
  EXPECT_EQ(image.pixel(15, 15), qRgb(0, 128, 0));
  EXPECT_EQ(image.pixel(63, 62), qRgb(0, 128, 0));
  EXPECT_EQ(Inked(), QRect(QPoint(15, 15), QPoint(63, 62)));
}

TEST_F(LuaLibDrawImageTest, AMissingFileDrawsNothingAndIsNeverTriedAgain) {
  BindImage();
  EXPECT_EQ(Eval("draw.image('PROJECT/late.bmp') return 'ok'"), "ok");
  // The file exists from here on, but the failed load is remembered under its name, so the second
  // call still draws nothing.
  WriteBitmap("late.bmp", 4, 4, qRgb(0, 0, 0));
  EXPECT_EQ(Eval("draw.image('PROJECT/late.bmp') return 'ok'"), "ok");
  EndImage();
  EXPECT_TRUE(Inked().isEmpty());
}

TEST_F(LuaLibDrawImageTest, CenterWinsOverSmoothAndStretchFillsTheBox) {
  WriteBitmap("b.bmp", 20, 10, qRgb(255, 0, 0));
  BindImage();
  Eval("draw.setOrgin(0, 0) draw.image('PROJECT/b.bmp', 0, 0, 100, 50, true, true) return 0");
  EndImage();
  // Centred, the picture keeps its own 20 x 10 size: (100 - 20) / 2 = 40 and (50 - 10) / 2 = 20.
  EXPECT_EQ(Inked(), QRect(40, 20, 20, 10));
  BindImage();
  Eval("draw.image('PROJECT/b.bmp', 10, 10, 30, 40) draw.image('PROJECT/b.bmp', 100, 10, 30, 40, true) return 0");
  EndImage();
  EXPECT_EQ(image.pixel(10, 10), qRgb(255, 0, 0));
  // The stretched picture fills 10 to 39 and 10 to 49, so (39, 49) is its last pixel and (40, 50)
  // is already outside. The smooth one is read only in its middle, away from edges that scaling
  // may blend.
  EXPECT_EQ(image.pixel(39, 49), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(40, 50), White);
  EXPECT_EQ(image.pixel(115, 30), qRgb(255, 0, 0));
}

TEST_F(LuaLibDrawImageTest, AFifoAFolderAndAnOversizedFileAreNotRead) {
  const QString fifo = folder.filePath("fifo.bmp");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  {
    QFile big(folder.filePath("big.bmp"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused.
    ASSERT_TRUE(big.resize(TDraw::MaxImageFileSize + 1));  // sparse
  }
  BindImage();
  // A FIFO without a writer would block a plain open; the call must come back.
  EXPECT_EQ(Eval("draw.image('PROJECT/fifo.bmp') draw.image('PROJECT/pics') draw.image('PROJECT/big.bmp') "
                 "draw.image('/dev/zero') return 'ok'"),
            "ok");
  EndImage();
  EXPECT_TRUE(Inked().isEmpty());
}

TEST_F(LuaLibDrawImageTest, BitmapsAndCommonPicturesAreReadButOtherFormatsAreNot) {
  for (const char* format : {"BMP", "PNG", "JPG", "GIF", "PPM", "XPM"}) {
    const QString name = QString("pic.") + format;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::black);
    if (!picture.save(folder.filePath(name), format)) continue;  // no writer for it here
    // PPM and XPM are in the loop because Qt can write them while the library has to refuse them;
    // a refused file gives a null pointer.
    const bool expected = std::string("BMP PNG JPG GIF").find(format) != std::string::npos;
    EXPECT_EQ(draw.CachedImage(folder.filePath(name)) != nullptr, expected) << format;
  }
}

TEST_F(LuaLibDrawImageTest, TheCacheStopsTakingNamesWhenFull) {
  WriteBitmap("ok.bmp", 2, 2, qRgb(0, 0, 0));
  // Failed names take up places too, so this many missing files fill the cache. After that even
  // ok.bmp, which exists, is not loaded.
  Eval("for i = 1, " + std::to_string(TDraw::MaxCachedImages) + " do draw.image('PROJECT/missing' .. i) end return 0");
  BindImage();
  Eval("draw.image('PROJECT/ok.bmp') draw.image('PROJECT/missing1') return 0");
  EndImage();
  EXPECT_TRUE(Inked().isEmpty());
}

TEST_F(LuaLibDrawImageTest, ATableIsDrawnAtNaturalSizeWithoutTransparency) {
  BindImage();
  // The fourth number of a 32-bit pixel is its alpha. The first pixel has alpha 0 and must still
  // be painted in full red.
  Eval(R"(draw.setOrgin(10, 20)
    draw.image({width = 2, height = 1, bits = 32, {{1, 0, 0, 0}, {0, 0, 1, 1}}}, 50, 50, 10, 10)
    return 0)");
  EndImage();
  // Every argument after the table is dropped: drawn at the origin.
  EXPECT_EQ(image.pixel(10, 20), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(11, 20), qRgb(0, 0, 255));
  EXPECT_EQ(Inked(), QRect(10, 20, 2, 1));
}

// ----------------------------------------------------------------------------
// Hit tests

TEST_F(LuaLibDrawTest, HitTestsAnswerWithinFivePixels) {
  // A point hits when both distances are below 5: 4 and 4 hit, while 5 in one direction misses. A
  // frame hits within the same distance of an edge, inside or outside, so -4 and 4 hit, -5 and 5
  // miss, and the middle of a large frame misses. Negative sizes span a frame on the other side of
  // zero: -18 is 2 away from the edge at -20, whereas -10 is 10 away from both edges.
  const TCase cases[] = {
      {"return draw.hitTestPoint(10, 10, 14, 6)", "true"},
      {"return draw.hitTestPoint(10, 10, 15, 10)", "false"},
      {"return draw.hitTestPoint(10, 10, 10, 5)", "false"},
      {"return draw.hitTestPoint(10.9, 10, 6.1, 10)", "true"},
      {"return draw.hitTestPoint(-2, -2, 2, 2)", "true"},
      {"return draw.hitTestFrame(0, 0, 100, 50)", "true"},
      {"return draw.hitTestFrame(-4, 20, 100, 50)", "true"},
      {"return draw.hitTestFrame(-5, 20, 100, 50)", "false"},
      {"return draw.hitTestFrame(4, 20, 100, 50)", "true"},
      {"return draw.hitTestFrame(5, 20, 100, 50)", "false"},
      {"return draw.hitTestFrame(50, 25, 100, 50)", "false"},
      {"return draw.hitTestFrame(96, 25, 100, 50)", "true"},
      {"return draw.hitTestFrame(50, 54, 100, 50)", "true"},
      {"return draw.hitTestFrame(50, 55, 100, 50)", "false"},
      {"return draw.hitTestFrame(104, 54, 100, 50)", "true"},
      {"return draw.hitTestFrame(-50, -18, -100, -20)", "true"},
      {"return draw.hitTestFrame(-50, -10, -100, -20)", "false"},
      {"return draw.hitTestFrame(3, 3, 6, 6)", "true"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(c.Chunk), c.Answer) << c.Chunk;
}

}  // namespace
