// The metafile viewer: the record player on files the tests build from the published
// record layout (placeable header, pens, brushes, fonts, palettes, figures and text),
// the drawing code for the draw library that the same records give, painted by that
// library, and broken files that must not crash or loop.
#include "Tools/DialogWMFToLua.h"
#include "Tools/WMFExtractor.h"
#include "Tools/WMFLua.h"

#include "Lua/LuaLibs/LuaLibDraw.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Writes a metafile record by record in the published layout (little endian).
class TWMFWriter {
public:
  TWMFWriter& Word(int v) {
    FRecord += char(v & 0xFF);
    FRecord += char((v >> 8) & 0xFF);
    return *this;
  }
  TWMFWriter& DWord(std::uint32_t v) { return Word(int(v & 0xFFFF)).Word(int(v >> 16)); }
  TWMFWriter& Bytes(const std::string& bytes) {
    FRecord += bytes;
    if (FRecord.size() % 2) FRecord += '\0';
    return *this;
  }
  // Starts a record of the function; End closes it with its size in words.
  TWMFWriter& Begin(int function) {
    FRecord.clear();
    FFunction = function;
    return *this;
  }
  TWMFWriter& End() {
    std::string head;
    const std::uint32_t words = std::uint32_t(3 + FRecord.size() / 2);
    for (int i = 0; i < 4; ++i) head += char((words >> (8 * i)) & 0xFF);
    head += char(FFunction & 0xFF);
    head += char((FFunction >> 8) & 0xFF);
    FBody += head + FRecord;
    FRecord.clear();
    return *this;
  }
  // The whole file: optional placeable header, the 18-byte header, the records and the
  // final record.
  std::string File(int objects, bool placeable) {
    Begin(0).End();
    std::string file;
    auto word = [&](int v) {
      file += char(v & 0xFF);
      file += char((v >> 8) & 0xFF);
    };
    if (placeable) {
      word(0xCDD7), word(0x9AC6), word(0), word(0), word(0), word(200), word(100), word(96), word(0), word(0);
      word(0);  // checksum (not checked by readers here)
    }
    word(1), word(9), word(0x0300);
    const std::uint32_t size = std::uint32_t(9 + FBody.size() / 2);
    word(int(size & 0xFFFF)), word(int(size >> 16)), word(objects), word(0), word(0), word(0);
    return file + FBody;
  }

private:
  std::string FRecord, FBody;
  int FFunction = 0;
};

void Pen(TWMFWriter& w, int style, int width, std::uint32_t color) {
  w.Begin(0x02FA).Word(style).Word(width).Word(0).DWord(color).End();
}
void Brush(TWMFWriter& w, int style, std::uint32_t color, int hatch = 0) {
  w.Begin(0x02FC).Word(style).DWord(color).Word(hatch).End();
}
void Font(TWMFWriter& w, int height, const std::string& face, bool italic = false) {
  std::string name = face;
  name.resize(32, '\0');
  w.Begin(0x02FB).Word(height).Word(0).Word(0).Word(0).Word(700).Bytes(std::string(1, char(italic)) + std::string(6, '\0') + "\x02" + name).End();
}
void Select(TWMFWriter& w, int index) { w.Begin(0x012D).Word(index).End(); }
void Rectangle(TWMFWriter& w, int l, int t, int r, int b) { w.Begin(0x041B).Word(b).Word(r).Word(t).Word(l).End(); }

// The sample drawing: a red-outlined yellow box, a blue line, a lime triangle, an ellipse,
// a rounded rectangle and a text; a palette between the objects keeps the indexes right.
std::string SampleFile(bool placeable) {
  TWMFWriter w;
  Pen(w, 0, 2, 0x0000FF);          // slot 0: red pen, 2 wide
  Brush(w, 0, 0x00FFFF);           // slot 1: yellow brush
  w.Begin(0x00F7).Word(0x300).Word(0).End();  // slot 2: a palette
  Pen(w, 0, 3, 0xFF0000);          // slot 3: blue pen
  Brush(w, 3, 0);                  // slot 4: style 3, lime
  Font(w, -12, "Sans", true);      // slot 5
  Select(w, 0);
  Select(w, 1);
  Rectangle(w, 10, 10, 60, 40);
  Select(w, 3);
  w.Begin(0x0214).Word(70).Word(10).End();   // move to (10, 70)
  w.Begin(0x0213).Word(70).Word(150).End();  // line to (150, 70)
  Select(w, 0);
  Select(w, 4);
  w.Begin(0x0324).Word(3).Word(100).Word(10).Word(140).Word(10).Word(120).Word(50).End();
  w.Begin(0x0418).Word(140).Word(60).Word(90).Word(10).End();              // ellipse 10,90 - 60,140
  w.Begin(0x061C).Word(10).Word(10).Word(140).Word(150).Word(90).Word(80).End();  // round rect
  w.Begin(0x0209).DWord(0x000000).End();
  w.Begin(0x0A32).Word(160).Word(10).Word(5).Word(0).Bytes("Hello").End();
  w.Begin(0x020B).Word(0).Word(0).End();  // SETWINDOWORG: not drawn
  w.Begin(0x01F0).Word(5).End();
  return w.File(6, placeable);
}

// Records what the player hands to the canvas.
class TRecordingCanvas : public TWMFCanvas {
public:
  void SetPen(const TWMFPen& pen) override { Pens.push_back(pen); }
  void SetBrush(const TWMFBrush& brush) override { Brushes.push_back(brush); }
  void SetFont(const TWMFFont& font) override { Fonts.push_back(font); }
  void SetTextColor(std::uint32_t) override {}
  void Polyline(const std::vector<TWMFPoint>& points) override { Calls.push_back("polyline " + std::to_string(points.size())); }
  void Polygon(const std::vector<TWMFPoint>& points) override {
    Calls.push_back("polygon " + std::to_string(points.size()) + " pen " + std::to_string(Pens.back().Color));
  }
  void Rectangle(int l, int t, int r, int b) override {
    Calls.push_back("rectangle " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," + std::to_string(b));
  }
  void Ellipse(int, int, int, int) override { Calls.push_back("ellipse"); }
  void RoundRect(int, int, int, int, int, int) override { Calls.push_back("roundrect"); }
  void Text(int x, int y, const std::string& text) override {
    Calls.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " + text);
  }
  void Image(int, int, int, int, const QImage&) override { Calls.push_back("image"); }
  void Pixel(int, int, std::uint32_t) override { Calls.push_back("pixel"); }

  std::vector<TWMFPen> Pens;
  std::vector<TWMFBrush> Brushes;
  std::vector<TWMFFont> Fonts;
  std::vector<std::string> Calls;
};

// Runs drawing code through the draw library onto a white image.
QImage PaintLua(const std::string& code, QSize size) {
  TDraw draw;
  TLua lua("WMF test", "", TLua::MaskRestricted);
  lua.SetSlot(TDraw::LuaSlot, &draw);
  lua.AddLibrary(new TLuaLibDraw, true);
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  draw.SetCanvas(&painter);
  lua.RunScript(code, 0);
  draw.SetCanvas(nullptr);
  painter.end();
  return image;
}

}  // namespace

TEST(WMFExtractor, BothHeaderFormsAreReadAndGiveTheSameDrawing) {
  for (bool placeable : {false, true}) {
    SCOPED_TRACE(placeable);
    TWMFExtractor wmf;
    wmf.LoadBytes(SampleFile(placeable));
    EXPECT_EQ(wmf.HasPlaceableHeader(), placeable);
    if (placeable) EXPECT_EQ(wmf.BoundsRight, 200);
    TRecordingCanvas canvas;
    wmf.Play(canvas);
    const std::vector<std::string> expected = {"rectangle 10,10,60,40", "polyline 2", "polygon 3 pen 255", "ellipse",
                                               "roundrect", "text 10,160 Hello"};
    EXPECT_EQ(canvas.Calls, expected);
    ASSERT_EQ(wmf.Messages.size(), 1u);
    EXPECT_EQ(wmf.Messages[0], "1 record of function 0x020B not drawn");
  }
}

TEST(WMFExtractor, PensBrushesAndFontsComeFromTheirRecordsAndTheTableKeepsIndexes) {
  TWMFExtractor wmf;
  wmf.LoadBytes(SampleFile(false));
  TRecordingCanvas canvas;
  wmf.Play(canvas);
  // Created: red, blue; selected: red (0), blue (3, after the palette's slot 2), red (0).
  ASSERT_EQ(canvas.Pens.size(), 5u);
  EXPECT_EQ(canvas.Pens[0].Color, 0x0000FFu);
  EXPECT_EQ(canvas.Pens[0].Width, 2);
  EXPECT_EQ(canvas.Pens[3].Color, 0xFF0000u);
  EXPECT_EQ(canvas.Pens[3].Width, 3);
  ASSERT_EQ(canvas.Brushes.size(), 4u);
  EXPECT_EQ(canvas.Brushes[0].Color, 0x00FFFFu);
  EXPECT_EQ(canvas.Brushes[1].Color, 0x00FF00u);  // style 3: lime
  EXPECT_EQ(canvas.Brushes[3].Color, 0x00FF00u);
  ASSERT_EQ(canvas.Fonts.size(), 1u);
  EXPECT_EQ(canvas.Fonts[0].Height, 11);  // Scaled(-12) is trunc(-11.5)
  EXPECT_TRUE(canvas.Fonts[0].Italic);
  EXPECT_EQ(canvas.Fonts[0].Pitch, 2);
  EXPECT_EQ(canvas.Fonts[0].Weight, 700);
  EXPECT_EQ(canvas.Fonts[0].Name, "Sans");

  struct TCase {
    int Style;
    std::uint32_t Color;
    int Hatch;
    int FillStyle;
    std::uint32_t Result;
  };
  const TCase brushes[] = {{0, 0x123456, 0, 0, 0x123456}, {1, 0x123456, 0, 1, 0x123456}, {2, 0x0000FF, 4, 6, 0x0000FF},
                           {5, 0, 0, 0, 0x00FFFF},        {6, 0, 0, 0, 0xFF00FF},        {12, 0, 0, 0, 0xFFFF00},
                           {4, 0x123456, 0, 0, 0xFFFFFF}};
  for (const TCase& c : brushes) {
    SCOPED_TRACE(c.Style);
    TWMFWriter w;
    Brush(w, c.Style, c.Color, c.Hatch);
    TWMFExtractor one;
    one.LoadBytes(w.File(1, false));
    TRecordingCanvas recorded;
    one.Play(recorded);
    ASSERT_EQ(recorded.Brushes.size(), 1u);
    EXPECT_EQ(recorded.Brushes[0].Style, c.FillStyle);
    EXPECT_EQ(recorded.Brushes[0].Color, c.Result);
  }
  // A full table keeps no new object and gives it to nobody.
  TWMFWriter full;
  Pen(full, 0, 1, 1);
  Pen(full, 0, 1, 2);
  TWMFExtractor small;
  small.LoadBytes(full.File(1, false));
  TRecordingCanvas recorded;
  small.Play(recorded);
  EXPECT_EQ(recorded.Pens.size(), 1u);
}

TEST(WMFExtractor, BrokenFilesStopWithAMessageAndNeverReadPastTheData) {
  const std::string good = SampleFile(false);
  struct TCase {
    std::string Bytes;
    const char* Message;
  };
  std::string zeroSize = good.substr(0, 18) + std::string("\0\0\0\0\x02\x01", 6) + good.substr(18);
  std::string pastEnd = good.substr(0, 18) + std::string("\xFF\xFF\0\0\x02\x01", 6);
  TWMFWriter points;
  points.Begin(0x0324).Word(1000).Word(1).Word(2).End();
  TWMFWriter text;
  text.Begin(0x0A32).Word(1).Word(1).Word(500).Word(0).Bytes("ab").End();
  TWMFWriter polys;
  polys.Begin(0x0538).Word(3).Word(3).End();
  const TCase cases[] = {
      {good.substr(0, 10), "The header is incomplete"},
      {zeroSize, "Record 0x0102 at byte 18 has a wrong size"},
      {pastEnd, "Record 0x0102 at byte 18 has a wrong size"},
      {good.substr(0, good.size() - 6), "The records end without the final record"},
      {points.File(0, false), "Record 0x0324 holds fewer points than it counts"},
      {text.File(0, false), "Record 0x0A32 holds a shorter text than it counts"},
      {polys.File(0, false), "Record 0x0538 holds fewer polygons than it counts"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TWMFExtractor wmf;
    wmf.LoadBytes(c.Bytes);
    TRecordingCanvas canvas;
    wmf.Play(canvas);
    ASSERT_FALSE(wmf.Messages.empty());
    EXPECT_EQ(wmf.Messages.front(), c.Message);
  }
  TWMFExtractor none;
  EXPECT_FALSE(none.Load("/nonexistent/x.wmf"));
  TRecordingCanvas canvas;
  none.Play(canvas);
  EXPECT_TRUE(canvas.Calls.empty());
}

TEST(WMFToLua, TheRecordsBecomeDrawingCodeThatTheDrawLibraryPaints) {
  TScopedServices services;
  TWMFExtractor wmf;
  wmf.LoadBytes(SampleFile(true));
  const std::string code = WMFToLua(wmf, "sample\n.wmf");
  EXPECT_EQ(code.substr(0, code.find('\n')), "-- Drawing code for the draw library, converted from the metafile sample?.wmf");
  EXPECT_NE(code.find("draw.setColorA(0xFFFF00)\ndraw.setFillStyle(\"solid\")\ndraw.box(10, 10, 50, 30)\n"), std::string::npos);
  EXPECT_NE(code.find("draw.setColorA(0xFF0000)\ndraw.setLineStyle(\"solid\")\ndraw.rect(10, 10, 50, 30, 2)\n"), std::string::npos);
  EXPECT_NE(code.find("draw.line(10, 70, 150, 70, 3)"), std::string::npos);
  EXPECT_NE(code.find("draw.polygon(100, 10, 140, 10, 120, 50)"), std::string::npos);
  EXPECT_NE(code.find("draw.text(10, 160, 55, 22, 'Hello', 0, false, 8)"), std::string::npos);
  EXPECT_NE(code.find("-- 1 record of function 0x020B not drawn"), std::string::npos);

  const QImage image = PaintLua(code, QSize(220, 200));
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  EXPECT_EQ(image.pixel(30, 25), qRgb(255, 255, 0));   // inside the yellow box
  EXPECT_EQ(image.pixel(10, 25), qRgb(255, 0, 0));     // its red outline
  EXPECT_EQ(image.pixel(80, 70), qRgb(0, 0, 255));     // the blue line
  EXPECT_EQ(image.pixel(120, 25), qRgb(0, 255, 0));    // inside the lime triangle
  EXPECT_EQ(image.pixel(35, 115), qRgb(0, 255, 0));    // inside the lime ellipse
  EXPECT_EQ(image.pixel(200, 190), qRgb(255, 255, 255));
  bool text = false;
  for (int y = 160; y < 185; ++y)
    for (int x = 10; x < 60; ++x) text |= qGray(image.pixel(x, y)) < 100;
  EXPECT_TRUE(text);

  // Texts are quoted, never concatenated into code.
  TWMFWriter w;
  w.Begin(0x0A32).Word(0).Word(0).Word(16).Word(0).Bytes("\")os.exit()--\n\"").End();
  TWMFExtractor hostile;
  hostile.LoadBytes(w.File(0, false));
  const std::string quoted = WMFToLua(hostile, "h.wmf");
  EXPECT_NE(quoted.find("draw.text(0, 0,"), std::string::npos);
  EXPECT_EQ(quoted.find("\nos.exit"), std::string::npos);
  PaintLua(quoted, QSize(50, 50));
}

TEST(WMFExtractor, ThePainterPlaysTheRecordsOntoAPicture) {
  TWMFExtractor wmf;
  wmf.LoadBytes(SampleFile(false));
  QImage image(220, 200, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  TWMFPainter canvas(painter);
  wmf.Play(canvas);
  painter.end();
  EXPECT_EQ(image.pixel(30, 25), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(80, 70), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(120, 25), qRgb(0, 255, 0));
}

TEST(DialogWMFToLua, ALoadedFileIsShownAndConverted) {
  TScopedServices services;
  QTemporaryDir folder;
  QFile file(folder.filePath("drawing.wmf"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const std::string bytes = SampleFile(true);
  file.write(bytes.data(), qint64(bytes.size()));
  file.close();
  TDialogWMFToLua dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "WMF to Lua");
  ASSERT_TRUE(dialog.Frame()->LoadFile(file.fileName()));
  EXPECT_TRUE(dialog.Frame()->LuaEditor()->toPlainText().contains("draw.box(10, 10, 50, 30)"));
  EXPECT_FALSE(dialog.Frame()->LoadFile(folder.filePath("missing.wmf")));
  EXPECT_TRUE(dialog.Frame()->LuaEditor()->toPlainText().isEmpty());
}

TEST(DialogWMFToLuaScreenshot, TheDrawingIsShown) {
  TScopedServices services;
  TDialogWMFToLua dialog(nullptr);
  dialog.Frame()->LoadBytes("sample.wmf", SampleFile(true));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImageOf(dialog);
}

TEST(DialogWMFToLuaLuaScreenshot, TheDrawingCodeIsShown) {
  TScopedServices services;
  TDialogWMFToLua dialog(nullptr);
  dialog.Frame()->LoadBytes("sample.wmf", SampleFile(true));
  dialog.Frame()->Pages()->setCurrentIndex(1);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImageOf(dialog);
}

// A file of a million points (well within the size cap) is drawn and converted only up
// to the bounds: the play stops with a message and the Lua page says that the file is
// not converted instead of holding tens of megabytes of code.
TEST(DialogWMFToLua, AMetafileOfMillionsOfPointsIsCutAndNotConverted) {
  TScopedServices services;
  TWMFWriter writer;
  for (int record = 0; record < 200; ++record) {
    writer.Begin(0x0325).Word(8000);
    for (int i = 0; i < 8000; ++i) writer.Word(i % 3000).Word((i * 7 + record) % 3000);
    writer.End();
  }
  const std::string bytes = writer.File(0, false);
  ASSERT_LT(bytes.size(), WMFFileLimit);

  TWMFExtractor extractor;
  extractor.LoadBytes(bytes);
  TWMFLuaWriter lua;
  QElapsedTimer clock;
  clock.start();
  extractor.Play(lua);
  EXPECT_TRUE(extractor.Cut());
  ASSERT_FALSE(extractor.Messages.empty());
  EXPECT_EQ(extractor.Messages.back(), "The metafile draws more than 500000 points and characters; the rest is not drawn");
  EXPECT_TRUE(lua.Full());
  EXPECT_LE(lua.Code().size(), TWMFLuaWriter::MaxCode);

  TDialogWMFToLua dialog(nullptr);
  dialog.Frame()->LoadBytes("many.wmf", bytes);
  const QString text = dialog.Frame()->LuaEditor()->toPlainText();
  EXPECT_LT(text.size(), 4096);
  EXPECT_TRUE(text.contains("-- Not converted: the drawing code of this metafile would exceed 4 MiB")) << text.toStdString();
  EXPECT_TRUE(text.contains("the rest is not drawn"));
  QImage image(400, 300, QImage::Format_RGB32);
  QPainter painter(&image);
  dialog.Frame()->PaintArea(painter);
  painter.end();
  // Generous: a hang or an unbounded play takes far longer.
  EXPECT_LT(clock.elapsed(), 60000);

  // A drawing below both bounds is converted whole.
  TWMFWriter small;
  small.Begin(0x0325).Word(3).Word(1).Word(2).Word(3).Word(4).Word(5).Word(6).End();
  dialog.Frame()->LoadBytes("small.wmf", small.File(0, false));
  EXPECT_TRUE(dialog.Frame()->LuaEditor()->toPlainText().contains("draw.line(1, 2, 3, 4, 5, 6, 1)"));
}
