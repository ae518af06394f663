// Surfaces driven from Lua: a surface object made for a 200 x 100 control, its methods'
// argument errors, what scripts draw compared pixel by pixel with pictures made by hand,
// the extent, picture files, image tables and the zoomed paint.
#include "Lua/LuaLibs/LuaLibSurface.h"
#include "Lua/LuaLibs/LuaScriptText.h"

#include "Core/Utils.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// QRgb has alpha in the top byte, then red, green and blue. The alpha must be FF, as that is what
// pixel() returns for an RGB32 picture.
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;
constexpr QRgb Red = 0xFFFF0000;
constexpr QRgb Blue = 0xFF0000FF;

// Works on a single surface that scripts know as the global s. Tests draw through Eval and then
// look at the bitmap directly.
class LuaLibSurfaceTest : public ::testing::Test {
protected:
  LuaLibSurfaceTest() : lua("Surface test", "", TLua::MaskRestricted) {
    lua_State* L = lua.State();
    // Leaves the new object on the Lua stack, from where lua_setglobal takes it off under the name
    // s.
    library.PushSurface(L, 200, 100);
    lua_setglobal(L, "s");
    Eval(R"()" + LuaErrFunction + R"(
      return 0)");
  }

  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }

  TSurfaceBitmap& Surface() { return *library.Surfaces().front(); }
  // Loading a picture or a table can leave the bitmap in another format, so it is brought to RGB32
  // for comparing.
  QImage Bitmap() { return Surface().Bitmap().convertToFormat(QImage::Format_RGB32); }

  // The first pixel where the surface differs from the expected picture, or "".
  std::string FirstDifference(const QImage& expected) {
    const QImage actual = Bitmap();
    // Has to come before the loops, because pixel() is not valid outside a picture.
    if (actual.size() != expected.size()) return "size differs";
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x)
        if (actual.pixel(x, y) != expected.pixel(x, y))
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(actual.pixel(x, y)) +
                 " instead of " + std::to_string(expected.pixel(x, y));
    return {};
  }

  static QImage WhitePicture() {
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(White);
    return picture;
  }
  // Sets single pixels instead of using a painter, so that the expected pictures do not depend on
  // the drawing code under test. The right and bottom edges are exclusive.
  static void Fill(QImage& picture, int left, int top, int width, int height, QRgb colour) {
    for (int y = top; y < top + height; ++y)
      for (int x = left; x < left + width; ++x) picture.setPixel(x, y, colour);
  }

  TScopedServices services;
  // Declared before lua, so it outlives the Lua state whose global s refers to one of its
  // surfaces.
  TLuaLibSurface library;
  TLua lua;
};

struct TCase {
  const char* Chunk;
  const char* Answer;
};

TEST_F(LuaLibSurfaceTest, ArgumentCountsTypesAndTheObjectGiveTheLibraryErrors) {
  // The counts include the object itself, so s:setOrgin(1) has 2 arguments. The rows that call
  // s:box and s:setColorA inside a function do so to get the method's name into the message; Lua
  // then leaves the object out of the numbering, which makes 'x' in s:box(0, 0, 'x', 1) number 3.
  const TCase cases[] = {
      {"return err(s.setOrgin, s, 1)", "Got 2 arguments expected 3 (:x,y)"},
      {"return err(s.setZoom, s)", "Got 1 arguments expected 2 (:zoom)"},
      {"return err(s.setColorA, s)", "Got 1 arguments expected 2 to 4 (.S|r,g,b)"},
      {"return err(s.setColorB, s, 1, 2, 3, 4)", "Got 5 arguments expected 2 to 4 (:S|r,g,b)"},
      {"return err(s.setFont, s)", "Got 1 arguments expected 2 to 4 (:size[,'BIUS'],[N])"},
      {"return err(s.line, s, 1, 2)", "Got 3 arguments expected 4 to 65535 (:x1,y1,x2,y2,...,width=1.0)"},
      {"return err(s.polygon, s, 1, 2)", "Got 3 arguments expected 4 to 65535 (:x1,y1,x2,y2,...[,shadow])"},
      {"return err(s.rect, s, 1, 2, 3)", "Got 4 arguments expected 5 to 6 (:x,y,w,h,width=1)"},
      {"return err(s.box, s, 1, 2, 3, 4, 5, 6)", "Got 7 arguments expected 5 to 6 (:x,y,w,h[,shadow])"},
      {"return err(s.arc, s, 1)", "Got 2 arguments expected 7 to 8 (.x,y,w,h,w1,w2,width=1)"},
      {"return err(s.pie, s, 1)", "Got 2 arguments expected 7 to 8 (:x,y,w,h,w1,w2[,shadow])"},
      {"return err(s.flood, s)", "Got 1 arguments expected 3 to 4 (:x,y[,S])"},
      {"return err(s.text, s, 1, 2, 3, 4)", "Got 5 arguments expected 6 to 7 (:x,y,w,h,S,align=5)"},
      {"return err(s.image, s, 'a', 1, 2, 3, 4, 5)", "Got 7 arguments expected 2 to 6 (B:N,x=0,y=0,w=0,h=0)"},
      {"return err(s.getArea, s, 1)", "Got 2 arguments expected 1 (:x,y,w,h)"},
      {"return err(s.loadFromFile, s)", "Got 1 arguments expected 2 (:filename)"},
      {"return err(s.saveToFile, s, 'a', 'b')", "Got 3 arguments expected 2 (:filename)"},
      {"return err(s.fromLua, s)", "Got 1 arguments expected 2 (:T)"},
      {"return err(s.toLua, s, 1)", "Got 2 arguments expected 1 (T:)"},
      {"return err(s.box, {}, 1, 2, 3, 4)", "First argument must be the class 'self' pointer"},
      {"return err(function() s:box(0, 0, 'x', 1) end)", "bad argument #3 to 'box' (number expected, got string)"},
      {"return err(function() s:setColorA(1, 0) end)", "bad argument #3 to 'setColorA' (number expected, got no value)"},
      {"return err(function() s:setColorA('noColour') end)", "'noColour' is not a valid integer value"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(c.Chunk), c.Answer) << c.Chunk;
}

TEST_F(LuaLibSurfaceTest, ANewSurfaceIsWhiteWithoutAnArea) {
  EXPECT_EQ(Bitmap().size(), QSize(200, 100));
  EXPECT_EQ(FirstDifference(WhitePicture()), "");
  // Before anything is drawn getArea returns no values at all, rather than zeros.
  EXPECT_EQ(Eval("return select('#', s:getArea())"), "0");
}

TEST_F(LuaLibSurfaceTest, AScriptsDrawingMatchesTheHandMadePicturePixelByPixel) {
  // The size 2.9 gives 2 pixels, so fractions are cut off and not rounded. The line from 0 to 9
  // includes both ends and is 10 pixels long.
  Eval(R"(
    s:setColorB('clBlue')
    s:box(10, 10, 20, 10, 3)          -- black box with a blue shadow moved by 3
    s:rect(50, 10, 10, 10)            -- a one-pixel outline
    s:setOrgin(100, 50)
    s:setColorA(1, 0, 0)
    s:box(0.5, 0.5, 2.9, 2.9)         -- 2 x 2 red pixels at the origin
    s:line(10, 0, 10, 9)              -- a red vertical line
    return 0)");
  QImage expected = WhitePicture();
  // The shadow has to be filled first: the black box then covers the part where they overlap, as
  // in the script's drawing.
  Fill(expected, 13, 13, 20, 10, Blue);
  Fill(expected, 10, 10, 20, 10, Black);
  Fill(expected, 50, 10, 10, 1, Black);
  Fill(expected, 50, 19, 10, 1, Black);
  Fill(expected, 50, 10, 1, 10, Black);
  Fill(expected, 59, 10, 1, 10, Black);
  Fill(expected, 100, 50, 2, 2, Red);
  Fill(expected, 110, 50, 1, 10, Red);
  EXPECT_EQ(FirstDifference(expected), "");
}

TEST_F(LuaLibSurfaceTest, TheAreaCoversWhatWasDrawnFromTheOrigin) {
  // The area is given in bitmap coordinates as x, y, width and height, with the origin already
  // added.
  EXPECT_EQ(Eval("s:setOrgin(10, 10) s:box(0, 0, 5, 5) return table.concat({s:getArea()}, ',')"), "10.0,10.0,5.0,5.0");
  QImage expected = WhitePicture();
  Fill(expected, 10, 10, 5, 5, Black);
  EXPECT_EQ(FirstDifference(expected), "");
}

TEST_F(LuaLibSurfaceTest, ColoursComeFromNamesAndFromRealsClampedToOne) {
  // The second colour asks for red 2 and green -1, which are held to 1 and 0 and so give plain red
  // again.
  EXPECT_EQ(Eval("s:setColorA('clRed') s:box(0, 0, 1, 1) s:setColorA(2, -1, 0) s:box(1, 0, 1, 1) return 0"), "0");
  EXPECT_EQ(Bitmap().pixel(0, 0), Red);
  EXPECT_EQ(Bitmap().pixel(1, 0), Red);
  // TColor keeps red in the lowest byte, the reverse of QRgb, where 0x0000FF would be blue.
  EXPECT_EQ(Surface().ColorA(), TColor(0x0000FF));
}

TEST_F(LuaLibSurfaceTest, RoundBoxDrawsItsShadowOnlyWhenGiven) {
  Eval("s:setColorB('clBlue') s:roundBox(10, 10, 40, 40, 10) return 0");
  EXPECT_EQ(Bitmap().pixel(30, 30), Black);
  // The box ends at x = 49. A shadow moved by 3 would reach 52, so white at 51 shows that colour B
  // alone draws none.
  EXPECT_EQ(Bitmap().pixel(51, 30), White);
  Eval("s:roundBox(100, 10, 40, 40, 10, 3) return 0");
  EXPECT_EQ(Bitmap().pixel(120, 30), Black);
  EXPECT_EQ(Bitmap().pixel(141, 30), Blue);  // right of the box, inside the moved shadow
}

TEST_F(LuaLibSurfaceTest, SetFontSetsExactlyTheStyleLettersGiven) {
  Eval("s:setFont(12, 'BU') return 0");
  EXPECT_EQ(Surface().Font().pointSize(), 12);
  EXPECT_TRUE(Surface().Font().bold());
  EXPECT_TRUE(Surface().Font().underline());
  EXPECT_FALSE(Surface().Font().italic());
  // Leaving out the letters clears the styles set before instead of keeping them.
  Eval("s:setFont(12) return 0");
  EXPECT_FALSE(Surface().Font().bold());
  EXPECT_FALSE(Surface().Font().underline());
}

TEST_F(LuaLibSurfaceTest, AnArcFromZeroToPiIsTheUpperHalfOfTheCircle) {
  Eval("s:arc(0, 0, 100, 100, 0, math.pi) return 0");
  const QImage bitmap = Bitmap();
  // Pixel rows grow downwards and the centre is near row 50. The rows 48 to 52, where the arc
  // ends, are counted as upper so that the pen's width there cannot fail the test. Half the circle
  // is about 157 pixels long, well above the 100 asked for.
  int upper = 0, lower = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (bitmap.pixel(x, y) != White) ++(y < 48 ? upper : y > 52 ? lower : upper);
  EXPECT_GT(upper, 100);
  EXPECT_EQ(lower, 0);
}

TEST_F(LuaLibSurfaceTest, FloodFillsAtTheBitmapPositionWhateverTheOrigin) {
  // A black frame; the inside is white, the fill takes the brush of the last box (red).
  Eval("s:rect(0, 0, 20, 20) s:setColorA('clRed') s:box(150, 0, 1, 1) s:setColorA('clBlack')"
       " s:setOrgin(50, 50) s:flood(5, 5, 'border') return 0");
  EXPECT_EQ(Bitmap().pixel(5, 5), Red);
  EXPECT_EQ(Bitmap().pixel(18, 18), Red);
  EXPECT_EQ(Bitmap().pixel(0, 0), Black);
  EXPECT_EQ(Bitmap().pixel(25, 25), White);  // outside the frame
  // Without "border" it covers the area of colour A: the frame turns red.
  Eval("s:setOrgin(0, 0) s:flood(0, 0) return 0");
  EXPECT_EQ(Bitmap().pixel(0, 0), Red);
  EXPECT_EQ(Bitmap().pixel(19, 19), Red);
}

TEST_F(LuaLibSurfaceTest, PictureFilesLoadSaveAndAreRetriedUntilTheyExist) {
  QTemporaryDir dir;
  const std::string picture = dir.filePath("pic.bmp").toStdString();
  // Asked twice while the file is missing, so that a remembered failure would show when the file
  // appears and the same name has to load.
  EXPECT_EQ(Eval("return s:image('" + picture + "', 0, 0)"), "false");
  EXPECT_EQ(Eval("return s:image('" + picture + "', 0, 0)"), "false");
  QImage small(64, 32, QImage::Format_RGB888);
  small.fill(QColor(0, 0, 255));
  ASSERT_TRUE(small.save(QString::fromStdString(picture), "BMP"));
  EXPECT_EQ(Eval("return s:image('" + picture + "', 10, 20)"), "true");
  // Without a width and height the picture keeps its own size, 64 x 32, and covers x 10 to 73 and
  // y 20 to 51.
  EXPECT_EQ(Bitmap().pixel(10, 20), Blue);
  EXPECT_EQ(Bitmap().pixel(73, 51), Blue);
  EXPECT_EQ(Bitmap().pixel(74, 52), White);

  // Unlike image, this replaces the whole bitmap, so the surface shrinks from 200 x 100 to the
  // size of the picture.
  EXPECT_EQ(Eval("return s:loadFromFile('" + picture + "')"), "true");
  EXPECT_EQ(Eval("return table.concat({s:getArea()}, ',')"), "64.0,32.0,0.0,0.0");
  EXPECT_EQ(Bitmap().size(), QSize(64, 32));
  // An empty name is answered with false, while a file that cannot be loaded raises an error.
  EXPECT_EQ(Eval("return s:loadFromFile('')"), "false");
  EXPECT_EQ(Eval("return err(s.loadFromFile, s, '/nonexistent/x.bmp')"),
            "[sys.stopOnError == true]\nCan't load file '/nonexistent/x.bmp'");

  const std::string saved = dir.filePath("saved.bmp").toStdString();
  EXPECT_EQ(Eval("s:box(0, 0, 2, 2) return s:saveToFile('" + saved + "')"), "true");
  // Read back with Qt directly, so the check does not rest on the library's own loading.
  QImage back(QString::fromStdString(saved));
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.size(), QSize(64, 32));
  EXPECT_EQ(back.pixel(0, 0), Black);
  EXPECT_EQ(back.pixel(5, 5), Blue);
  // The folders in between do not exist, and saving is expected to fail rather than create them.
  const std::string missing = dir.filePath("no/such/folder/x.bmp").toStdString();
  EXPECT_EQ(Eval("return err(s.saveToFile, s, '" + missing + "')"),
            "[sys.stopOnError == true]\nCan't save file '" + missing + "'");
}

// Picture files come through the loader's limits: a named pipe is never opened.
TEST_F(LuaLibSurfaceTest, APictureNameThatIsNoRegularFileLoadsNothing) {
  QTemporaryDir dir;
  // The folder itself serves as the name: it exists but is no regular file. image answers with
  // false, loadFromFile raises.
  EXPECT_EQ(Eval("return s:image('" + dir.path().toStdString() + "')"), "false");
  EXPECT_EQ(Eval("return err(s.loadFromFile, s, '" + dir.path().toStdString() + "')"),
            "[sys.stopOnError == true]\nCan't load file '" + dir.path().toStdString() + "'");
}

// Saving goes through the confined writer: inside a project folder, a link that leads
// out of it makes the save fail instead of writing elsewhere.
TEST_F(LuaLibSurfaceTest, SavingHonoursTheProjectsWriteConfinement) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("project"));
  ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
  ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("project/out")));
  // Declared after dir, so it is destroyed before the temporary folder is removed.
  TWriteConfinement confinement(dir.filePath("project"));
  const std::string inside = dir.filePath("project/x.bmp").toStdString();
  // The target folder exists and is reached through the link, so a missing folder cannot be the
  // reason for the failure.
  const std::string outside = dir.filePath("project/out/x.bmp").toStdString();
  EXPECT_EQ(Eval("return s:saveToFile('" + inside + "')"), "true");
  EXPECT_EQ(Eval("return err(s.saveToFile, s, '" + outside + "')"),
            "[sys.stopOnError == true]\nCan't save file '" + outside + "'");
  EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere/x.bmp")));
}

TEST_F(LuaLibSurfaceTest, ImageTablesRoundTripA24BitBitmap) {
  // The table holds rows of pixels, each with red, green and blue from 0 to 1. The last pixel uses
  // 0.2, 0.4 and 0.6, which are exactly 51, 102 and 153 of 255, so rounding does not disturb the
  // round trip.
  EXPECT_EQ(Eval("s:fromLua({width = 3, height = 2, bits = 24,"
                 " {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 1, 1}, {0, 0, 0}, {0.2, 0.4, 0.6}}})"
                 " return table.concat({s:getArea()}, ',')"),
            "3.0,2.0,0.0,0.0");
  EXPECT_EQ(Surface().Bitmap().format(), QImage::Format_RGB888);
  // QImage copies on write, so this keeps the old pixels even when the surface's bitmap changes
  // afterwards.
  const QImage before = Surface().Bitmap();
  EXPECT_EQ(Eval("local t = s:toLua() s:fromLua(t) return t.bits .. ' ' .. t.width .. 'x' .. t.height"), "24 3x2");
  EXPECT_EQ(Surface().Bitmap().format(), QImage::Format_RGB888);
  EXPECT_EQ(Surface().Bitmap(), before);
  // The third entry of the first row is at x = 2, y = 0, which shows that rows and columns are not
  // swapped.
  EXPECT_EQ(Surface().Bitmap().pixel(2, 0), Blue);
}

TEST_F(LuaLibSurfaceTest, TheZoomScalesThePaintAndZeroPaintsNothing) {
  Eval("s:box(0, 0, 200, 100) s:setZoom(0.5) return 0");
  QImage canvas(300, 300, QImage::Format_RGB32);
  canvas.fill(White);
  {
    // The inner block ends the painter before the canvas is read and filled again.
    QPainter painter(&canvas);
    library.Paint(painter);
  }
  // At a zoom of 0.5 the black 200 x 100 surface covers 100 x 50 pixels, so (99, 49) is the last
  // one painted and its neighbours to the right and below stay white.
  EXPECT_EQ(canvas.pixel(99, 49), Black);
  EXPECT_EQ(canvas.pixel(100, 49), White);
  EXPECT_EQ(canvas.pixel(99, 50), White);
  canvas.fill(White);
  Eval("s:setZoom(0) return 0");
  {
    QPainter painter(&canvas);
    library.Paint(painter);
  }
  EXPECT_EQ(canvas.pixel(0, 0), White);
}

TEST_F(LuaLibSurfaceTest, TextIsDrawnInColourAAndAnEmptyTextDrawsNothing) {
  Eval("s:text(0, 0, 200, 100, '') return 0");
  EXPECT_EQ(FirstDifference(WhitePicture()), "");
  Eval("s:setFont(20, 'B') s:setColorA('clRed') s:text(0, 0, 200, 100, 'WW', 5) return 0");
  const QImage bitmap = Bitmap();
  // Starts as a null rectangle; uniting it with single pixels grows it to the smallest box around
  // the ink.
  QRect inked;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      if (bitmap.pixel(x, y) != White) inked |= QRect(x, y, 1, 1);
  ASSERT_FALSE(inked.isEmpty());
  // Centred both ways.
  EXPECT_NEAR(inked.center().x(), 100, 6);
  // The vertical tolerance is wider because a line of text is centred by its font height, not by
  // the ink of its letters.
  EXPECT_NEAR(inked.center().y(), 50, 8);
  // The area takes in the whole rectangle given to text, not just the inked part.
  EXPECT_EQ(Eval("return table.concat({s:getArea()}, ',')"), "0.0,0.0,200.0,100.0");
}

}  // namespace
