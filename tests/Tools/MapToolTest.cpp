// The SRTM map tool and its gradient editor: tiles read with their side, corners,
// geographic area and missing samples, the colour tables of the gradient, the export as
// a Lua matrix, and the window's selection, fields, pages and settings.
#include "Tools/DialogMapTool.h"
#include "Tools/FrameGradient.h"
#include "Tools/Gradient.h"
#include "Tools/ImportProcessor.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The big-endian bytes of the heights, row by row.
std::string TileBytes(const std::vector<int>& heights) {
  // Each height becomes two bytes, high byte first. The mask keeps the low eight bits of a
  // negative number too: -32768 gives 0x80 0x00 and 300 gives 0x01 0x2C.
  std::string bytes;
  for (int h : heights) {
    bytes += char((h >> 8) & 0xFF);
    bytes += char(h & 0xFF);
  }
  return bytes;
}

// Returns the full path, or an empty string when the file can't be opened. The bytes are on disk
// by the time the caller has the path, because the QFile closes as it goes out of scope.
QString WriteFile(const QTemporaryDir& folder, const QString& name, const std::string& bytes) {
  const QString path = folder.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(bytes.data(), qint64(bytes.size()));
  return path;
}

// A 3 x 3 tile: north row 10 20 30, middle 40 -32768 60, south 70 80 90.
const std::vector<int> Corners = {10, 20, 30, 40, -32768, 60, 70, 80, 90};

}  // namespace

TEST(ImportProcessorSRTM, AOneTileOfThreeSecondsGivesItsSideAndGeographicArea) {
  QTemporaryDir folder;
  // 1201 x 1201 samples of two bytes each are 2884802 bytes. The side isn't passed in, so it has
  // to come from the square root of the sample count.
  const QString path = WriteFile(folder, "N47E011.hgt", std::string(2884802, '\0'));
  TImportProcessorSRTM srtm(3);
  srtm.Load(path);
  EXPECT_EQ(srtm.Side, 1201);
  EXPECT_EQ(srtm.SampleCount, 1201 * 1201);
  EXPECT_DOUBLE_EQ(srtm.Geo.Left, 11.0f);
  EXPECT_DOUBLE_EQ(srtm.Geo.Bottom, 47.0f);
  // The area spans 1201 samples of 3 seconds: 3603 / 3600 = 1.000833 degrees. It therefore reaches
  // slightly past the next whole degree, 12 to the east and 48 to the north.
  EXPECT_EQ(QString::asprintf("%6f", double(srtm.Geo.Right)), "12.000833");
  EXPECT_EQ(QString::asprintf("%6f", double(srtm.Geo.Top)), "48.000833");
  EXPECT_TRUE(srtm.InfoText().contains(QString::fromUtf8("Geo area: 11.000000°/47.000000° 12.000833°/48.000833°")));
  EXPECT_TRUE(srtm.InfoText().contains("Size: 1201 x 1201<br>"));
  EXPECT_TRUE(srtm.InfoText().contains("Resulution: 3\"<br>"));
  EXPECT_TRUE(srtm.InfoText().contains("Size: 3603\" x 3603\"<br><br>"));
}

// South and west make the corner negative, and the name puts latitude before longitude while the
// table lists Left before Bottom. Letters in place of the digits give 0 for both.
TEST(ImportProcessorSRTM, TheNameGivesTheCornerOnlyWhenItHasSevenCharacters) {
  struct TCase {
    const char* Name;
    double Left, Bottom;
  };
  const TCase cases[] = {{"S10W020.hgt", -20, -10}, {"N05E100.hgt", 100, 5}, {"NxxEyyy.hgt", 0, 0},
                         {"N47E0111.hgt", 0, 0},   {"N47E11.hgt", 0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TImportProcessorSRTM srtm(1);
    srtm.LoadBytes(c.Name, TileBytes(Corners));
    EXPECT_DOUBLE_EQ(srtm.Geo.Left, c.Left);
    EXPECT_DOUBLE_EQ(srtm.Geo.Bottom, c.Bottom);
    // Eleven characters are seven plus ".hgt". For the longer and the shorter name the area stays
    // empty, so Top is 0 as well, instead of the corner plus the tile's extent.
    if (QString(c.Name).size() != 11) EXPECT_DOUBLE_EQ(srtm.Geo.Top, 0);
  }
}

TEST(ImportProcessorSRTM, CornersMissingSamplesAndOddSizesAreReadSafely) {
  TImportProcessorSRTM srtm(3);
  // The name has no corner in it, which doesn't keep the samples from loading. 19 bytes make nine
  // whole samples, so the side is still 3.
  srtm.LoadBytes("x.hgt", TileBytes(Corners) + "\x01");  // an odd last byte is ignored
  ASSERT_EQ(srtm.Side, 3);
  // The first argument is the column and the second the row, counted from the north as in the
  // file. A place outside the tile reads as -32768, the same value as a missing sample, so callers
  // need only one test.
  EXPECT_EQ(srtm.HeightAt(0, 0), 10);   // north-west
  EXPECT_EQ(srtm.HeightAt(2, 0), 30);   // north-east
  EXPECT_EQ(srtm.HeightAt(0, 2), 70);   // south-west
  EXPECT_EQ(srtm.HeightAt(2, 2), 90);   // south-east
  EXPECT_EQ(srtm.HeightAt(3, 0), -32768);
  EXPECT_EQ(srtm.HeightAt(0, -1), -32768);
  // -32768 takes no part in the height range and stays white.
  EXPECT_EQ(srtm.Minimum, 10);
  EXPECT_EQ(srtm.Maximum, 90);
  TGradient gradient;
  gradient.SetPreset(TGradient::TPreset::Gray);
  // Render also sets the gradient's range to the tile's own heights, which is why Minimum and
  // Maximum are read from the gradient further down.
  const QImage image = srtm.Render(gradient);
  ASSERT_EQ(image.size(), QSize(3, 3));
  // If -32768 counted as a height it would be the lowest one, and this pixel would be black in
  // gray.
  EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));        // the lowest height: black in gray
  EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255));  // the highest: white
  EXPECT_EQ(gradient.Minimum, 10);
  EXPECT_EQ(gradient.Maximum, 90);

  // Five samples make a side of two; only the square is drawn.
  srtm.LoadBytes("y.hgt", TileBytes({1, 2, 3, 4, 5}));
  EXPECT_EQ(srtm.Side, 2);
  EXPECT_EQ(srtm.Render(gradient).size(), QSize(2, 2));
  // Nothing but missing samples: an all-white picture.
  srtm.LoadBytes("z.hgt", TileBytes({-32768, -32767, -32768, -32768}));
  const QImage blank = srtm.Render(gradient);
  EXPECT_EQ(blank.pixel(0, 0), qRgb(255, 255, 255));
  // No samples, no picture.
  srtm.LoadBytes("e.hgt", "");
  EXPECT_TRUE(srtm.Render(gradient).isNull());
  srtm.Load("/nonexistent/N00E000.hgt");
  EXPECT_FALSE(srtm.HasSamples());
}

// Every height tells its own place: 302 is file row 3, column 2. A swapped axis or a wrong row
// order therefore shows at once in the exported text.
TEST(ImportProcessorSRTM, TheExportWritesTheSubrangeRowByRowFromTheBottom) {
  std::vector<int> heights;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) heights.push_back(100 * r + c);  // file row r, column c
  TImportProcessorSRTM srtm(3);
  srtm.LoadBytes("t.hgt", TileBytes(heights));
  // Tile rows count upward: tile row 0 is the file's last (southern) row.
  EXPECT_EQ(ExportLuaMatrix(srtm, {2, 1, 4, 0}), "local map = { -- 2 / 1\n  {402, 403, 404, },\n  {302, 303, 304, },\n}\n");
  // In turn: a top row of 5 where the last is 4, a negative left column, and a left column to the
  // right of the right one.
  for (const TTileRect& outside : {TTileRect{0, 5, 1, 0}, TTileRect{-1, 1, 1, 0}, TTileRect{3, 1, 2, 0}}) {
    try {
      ExportLuaMatrix(srtm, outside);
      // Reached only when the export returns normally. It records the failure and lets the loop go
      // on to the next rectangle.
      ADD_FAILURE() << "no error";
    } catch (const TError& error) {
      EXPECT_EQ(error.Message(), "The subrange lies outside the tile");
    }
  }
  // The name "t.hgt" gives no corner, so the area starts at 0/0 and the results are plain offsets
  // of 3 seconds per sample. Column 1 lies at 3 / 3600 degrees.
  const TGeoRect g = srtm.TileToGeo({1, 4, 3, 2});
  EXPECT_NEAR(g.Left, 1 * 3 / 3600.0, 1e-7);
  EXPECT_NEAR(g.Top, 4 * 3 / 3600.0, 1e-7);
  // Left 3 is beyond right 1, and such a reversed rectangle gives an area of zeros instead of an
  // error.
  const TGeoRect none = srtm.TileToGeo({3, 4, 1, 2});
  EXPECT_EQ(none.Left, 0);
  EXPECT_EQ(none.Right, 0);
}

// The default stops are red at 0, yellow at 0.5, green at 0.75 and blue at 1. With 1001 entries,
// entry i stands for position i / 1000, so the stops fall exactly on entries.
TEST(Gradient, TheDefaultStopsFillTablesOfAnyLength) {
  TGradient gradient;
  EXPECT_TRUE(gradient.Changed);
  std::uint32_t two[2] = {};
  gradient.FillColorTable(two, 2);
  EXPECT_EQ(two[0], 0x00FF00u);  // only the segment ending at position 1 covers an entry
  EXPECT_EQ(two[1], 0x0000FFu);
  std::vector<std::uint32_t> table(1001);
  gradient.FillColorTable(table.data(), 1001);
  EXPECT_EQ(table[0], 0xFF0000u);
  // Halfway between red and yellow, green is 127.5 of 255 and the fraction is dropped, which gives
  // 0x7F.
  EXPECT_EQ(table[250], 0xFF7F00u);
  EXPECT_EQ(table[500], 0xFFFF00u);
  EXPECT_EQ(table[750], 0x00FF00u);
  EXPECT_EQ(table[1000], 0x0000FFu);
  std::uint32_t one = 0;
  // A table of one entry takes the colour of the last stop.
  gradient.FillColorTable(&one, 1);
  EXPECT_EQ(one, 0x0000FFu);
}

TEST(Gradient, PresetsRangesClampingSortingAndTheClipboardText) {
  TGradient gradient;
  // A new gradient starts with Changed set, so the flag has to be cleared before the preset can be
  // seen to set it.
  gradient.Changed = false;
  gradient.SetPreset(TGradient::TPreset::Heat);
  EXPECT_TRUE(gradient.Changed);
  ASSERT_EQ(gradient.Items.size(), 6u);
  EXPECT_DOUBLE_EQ(gradient.Items[3]->Green, 0.501961);
  gradient.SetPreset(TGradient::TPreset::Geo);
  EXPECT_EQ(gradient.Items.size(), 7u);
  gradient.SetPreset(TGradient::TPreset::Gray);
  EXPECT_EQ(gradient.ClipboardText(), "Items->Add(new TItem(0, 0, 0, 0));\nItems->Add(new TItem(1, 1, 1, 1));\n");
  EXPECT_FALSE(gradient.SetRange(1, -1));
  EXPECT_TRUE(gradient.SetRange(90, 10));
  EXPECT_EQ(gradient.Maximum, 90);
  // Position 2 is cut to 1 and red -1 to 0. NaN fails every ordered comparison, so a plain test
  // against both limits would let it through; here it becomes 0.
  const TGradient::TItem clamped(2, -1, 0.5, NAN);
  EXPECT_EQ(clamped.Position, 1);
  EXPECT_EQ(clamped.Red, 0);
  EXPECT_EQ(clamped.Blue, 0);
  // Positions closer than 0.001 keep their order.
  gradient.Items.push_back(std::make_unique<TGradient::TItem>(0.5, 1, 0, 0));
  gradient.Items.push_back(std::make_unique<TGradient::TItem>(0.5004, 0, 1, 0));
  gradient.Items.push_back(std::make_unique<TGradient::TItem>(0.2, 0, 0, 1));
  gradient.Sort();
  ASSERT_EQ(gradient.Items.size(), 5u);
  EXPECT_EQ(gradient.Items[1]->Position, 0.2);
  EXPECT_EQ(gradient.Items[2]->Red, 1);
  EXPECT_EQ(gradient.Items[3]->Green, 1);
}

// The steps build on each other: the stop moved to 0.25, the one added at 0.9 and the one deleted
// at 0.5 all belong to the same gradient, and the later indexes depend on the earlier steps.
TEST(FrameGradient, DraggingDoubleClicksDeleteAndUndoChangeTheStops) {
  TFrameGradient frame;
  frame.resize(140, 400);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  TGradient& gradient = frame.Gradient();
  const int H = frame.BarBox()->height();
  // Position 0 is at the bottom and 1 at the top, with a margin of 8 pixels at each end, so the y
  // coordinate falls as the position rises.
  EXPECT_EQ(frame.PositionToY(0), H - 8);
  EXPECT_EQ(frame.PositionToY(1), 8);
  EXPECT_DOUBLE_EQ(frame.YToPosition(H - 8), 0);

  // The first stop does not move.
  gradient.Changed = false;
  frame.StopMouseDown(12, frame.PositionToY(0));
  EXPECT_EQ(frame.Selected(), gradient.Items.front().get());
  frame.StopMouseMove(12, frame.PositionToY(0.3));
  frame.StopMouseUp();
  EXPECT_EQ(gradient.Items.front()->Position, 0);
  // An inner stop follows the pointer.
  frame.StopMouseDown(12, frame.PositionToY(0.75));
  TGradient::TItem* green = frame.Selected();
  ASSERT_NE(green, nullptr);
  frame.StopMouseMove(12, frame.PositionToY(0.25));
  frame.StopMouseUp();
  EXPECT_TRUE(gradient.Changed);
  // The tolerance covers the rounding to whole pixels. Having passed yellow at 0.5, green is now
  // the second stop, and the pointer taken at the press still refers to the same item after the
  // reordering.
  EXPECT_NEAR(green->Position, 0.25, 0.01);
  EXPECT_EQ(gradient.Items[1].get(), green);

  // A double click on an empty place adds a stop with the chosen colour.
  QStringList custom;
  // Stands in for the colour dialog: returning true accepts the colour, and the lines offered as
  // custom colours are kept for the checks below.
  frame.ChooseColor = [&](QColor& color, const QStringList& lines) {
    custom = lines;
    color = QColor(0, 0, 255);
    return true;
  };
  // StopDoubleClick takes no coordinates, so this press supplies the place for the new stop. It
  // must miss the existing stops, otherwise one of them would be selected.
  frame.StopMouseDown(12, frame.PositionToY(0.9));
  EXPECT_EQ(frame.Selected(), nullptr);
  frame.StopDoubleClick();
  ASSERT_EQ(gradient.Items.size(), 5u);
  EXPECT_NEAR(gradient.Items[3]->Position, 0.9, 0.01);
  EXPECT_EQ(gradient.Items[3]->Blue, 1);
  // The list is made before the new stop is added, so entries 0 and 3 belong to the two ends of
  // the four earlier stops. QStringList::value gives an empty string for an index out of range, so
  // a shorter list fails the check without a crash.
  EXPECT_EQ(custom.value(0), "ColorA=0000FF");
  EXPECT_EQ(custom.value(3), "ColorD=FF0000");

  // Delete, then undo, gives the gradient back.
  const QString before = gradient.ClipboardText();
  frame.StopMouseDown(12, frame.PositionToY(0.5));
  ASSERT_NE(frame.Selected(), nullptr);
  frame.DeleteSelected();
  EXPECT_EQ(gradient.Items.size(), 4u);
  EXPECT_TRUE(frame.CanUndo());
  frame.UndoDelete();
  EXPECT_EQ(gradient.ClipboardText(), before);
  frame.ApplyPreset(TGradient::TPreset::Gray);
  EXPECT_FALSE(frame.CanUndo());
  EXPECT_EQ(gradient.Items.size(), 2u);
}

namespace {

// Gives each test its own folder and application object. The member order matters: folder is built
// before usul, whose paths come from it, and is removed after usul is gone. The destructor clears
// the global pointer while usul still exists.
class MapToolTest : public ::testing::Test {
protected:
  MapToolTest() : usul(folder.filePath("vela"), folder.filePath("user"), folder.filePath("docs")) { SetUsul(&usul); }
  ~MapToolTest() override { SetUsul(nullptr); }

  TScopedServices services;
  QTemporaryDir folder;
  TUsul usul;
};

}  // namespace

TEST_F(MapToolTest, ATileIsListedLoadedSelectedAndExported) {
  std::vector<int> heights;
  // The height is 10 * row + column, apart from one missing sample at row 5, column 5, so the
  // exported numbers can be traced back to their place.
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) heights.push_back(r == 5 && c == 5 ? -32768 : 10 * r + c);
  const QString path = WriteFile(folder, "N47E011.hgt", TileBytes(heights));
  WriteFile(folder, "readme.txt", "x");
  // The settings are written before the dialog is built, so that it can start with this folder and
  // this processor. The text file next to the tile must not appear in the list.
  GetUsul().SettingsFile().WriteString("MapTool", "Path", folder.path());
  GetUsul().SettingsFile().WriteString("MapTool", "Processor", SRTMEntryText(1));
  TDialogMapTool dialog(nullptr);
  dialog.resize(900, 640);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.Processors()->currentRow(), 1);
  EXPECT_EQ(SRTMEntryText(1), QString::fromUtf8("Shuttle Radar Topography Mission (SRTM) 3\" (*.hgt)"));
  ASSERT_EQ(dialog.Files()->count(), 1);
  EXPECT_EQ(dialog.Files()->item(0)->text(), "N47E011.hgt");

  // Without a picture the other pages stay closed.
  dialog.Pages()->setCurrentIndex(2);
  EXPECT_EQ(dialog.Pages()->currentIndex(), 0);

  dialog.LoadTile(path);
  ASSERT_FALSE(dialog.Bitmap().isNull());
  EXPECT_EQ(dialog.Bitmap().pixel(5, 5), qRgb(255, 255, 255));
  // The fields run left, right, top, bottom, unlike TTileRect with its left, top, right, bottom.
  // After loading they cover the whole tile, columns and rows 0 to 39.
  EXPECT_EQ(dialog.TileEdit(0)->text(), "0");
  EXPECT_EQ(dialog.TileEdit(1)->text(), "39");
  EXPECT_EQ(dialog.TileEdit(2)->text(), "39");
  EXPECT_EQ(dialog.TileEdit(3)->text(), "0");
  EXPECT_EQ(dialog.GeoEdit(0)->text(), QString::fromUtf8("11.000000°"));
  EXPECT_EQ(dialog.GeoEdit(3)->text(), QString::fromUtf8("47.000000°"));
  dialog.Pages()->setCurrentIndex(1);
  EXPECT_EQ(dialog.Pages()->currentIndex(), 1);

  // Dragging from the upper left to the lower right shows the "no" cursor and leaves
  // the fields as they were.
  dialog.SetZoom(2);
  // Zoom 2 draws each sample 4 pixels wide and high: 40 * 4 = 160.
  EXPECT_EQ(dialog.Picture()->size(), QSize(160, 160));
  dialog.PictureDown(40, 40);
  dialog.PictureMove(80, 80);
  EXPECT_EQ(dialog.Picture()->cursor().shape(), Qt::ForbiddenCursor);
  dialog.PictureUp(80, 80);
  EXPECT_EQ(dialog.TileEdit(1)->text(), "39");
  // From the lower left to the upper right: tile units, rows counted from the bottom.
  dialog.PictureDown(8, 120);
  dialog.PictureMove(20, 100);
  EXPECT_EQ(dialog.Picture()->cursor().shape(), Qt::SizeBDiagCursor);
  dialog.PictureUp(20, 100);
  EXPECT_EQ(dialog.TileEdit(0)->text(), "2");
  EXPECT_EQ(dialog.TileEdit(1)->text(), "5");
  EXPECT_EQ(dialog.TileEdit(3)->text(), "10");
  EXPECT_EQ(dialog.TileEdit(2)->text(), "15");

  ASSERT_TRUE(dialog.ExportToClipboard());
  const QString text = QGuiApplication::clipboard()->text();
  // Tile row 10 is file row 39 - 10 = 29, so the first line starts with 290 + 2. The header has 5
  // - 2 and 15 - 10.
  EXPECT_TRUE(text.startsWith("local map = { -- 3 / 5\n  {292, 293, 294, 295, },\n"));
  // Rows 10 to 15 are six lines. The closing brace of the matrix has no comma and isn't counted.
  EXPECT_EQ(text.count("},\n"), 6);

  // A field that is not an integer empties the Geo fields and stops the export.
  dialog.TileEdit(0)->setText("two");
  EXPECT_TRUE(dialog.GeoEdit(0)->text().isEmpty());
  EXPECT_FALSE(dialog.ExportToClipboard());
  // Just one error: typing the bad text and the refused drag report nothing, only the export does.
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_TRUE(services.ErrorDisplay.Errors[0].ends_with("'two' is not a valid integer value"));

  // Zoom stays within a picture the window can show; fit makes the tile fit.
  dialog.SetZoom(100);
  EXPECT_LE(dialog.Picture()->width(), 16384);
  dialog.Fit();
  // A tile of 40 samples already fits, and Fit leaves it at zoom 0 instead of enlarging it to fill
  // the window.
  EXPECT_EQ(dialog.Zoom(), 0);

  dialog.close();
  EXPECT_EQ(GetUsul().SettingsFile().ReadString("MapTool", "Path", ""), folder.path());
  EXPECT_EQ(GetUsul().SettingsFile().ReadString("MapTool", "Processor", ""), SRTMEntryText(1));
}

TEST_F(MapToolTest, AFileThatCannotBeReadLeavesNoPictureAndSaysSo) {
  TDialogMapTool dialog(nullptr);
  dialog.ChooseProcessor(0);
  dialog.LoadTile(folder.filePath("missing.hgt"));
  EXPECT_TRUE(dialog.Bitmap().isNull());
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_TRUE(services.ErrorDisplay.Errors[0].ends_with("Can't load file '" + folder.filePath("missing.hgt").toStdString() + "'"));
  // With no processor chosen the file list is disabled and the info text is cleared.
  dialog.ChooseProcessor(-1);
  EXPECT_FALSE(dialog.Files()->isEnabled());
  EXPECT_TRUE(dialog.Info()->text().isEmpty());
}

TEST_F(MapToolTest, TheGradientsChangeRendersThePictureAgain) {
  const QString path = WriteFile(folder, "a.hgt", TileBytes({0, 100, 200, 300}));
  TDialogMapTool dialog(nullptr);
  dialog.ChooseProcessor(1);
  dialog.LoadTile(path);
  // The first of the four samples is the lowest, so it takes the colour of the stop at position 0,
  // which is black in the gray preset.
  const QRgb before = dialog.Bitmap().pixel(0, 0);
  dialog.GradientFrame()->ApplyPreset(TGradient::TPreset::Gray);
  // The new picture need not be there when ApplyPreset returns, so the test runs the event loop
  // until the pixel changes, for at most five seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Bitmap().pixel(0, 0) != before; }, 5000));
  EXPECT_EQ(dialog.Bitmap().pixel(0, 0), qRgb(0, 0, 0));
}

TEST_F(MapToolTest, DialogMapToolScreenshotShowsATileInTheGeoColours) {
  std::vector<int> heights;
  for (int r = 0; r < 300; ++r)
    for (int c = 0; c < 300; ++c)
      heights.push_back(int(600 + 400 * std::sin(c / 40.0) * std::cos(r / 55.0) + 2 * r) - (r > 250 && c < 60 ? 1200 : 0));
  const QString path = WriteFile(folder, "N47E011.hgt", TileBytes(heights));
  TDialogMapTool dialog(nullptr);
  dialog.resize(900, 640);
  dialog.ChooseProcessor(1);
  // The preset is applied before the tile is loaded, so the first rendering already uses the geo
  // colours.
  dialog.GradientFrame()->ApplyPreset(TGradient::TPreset::Geo);
  dialog.LoadTile(path);
  dialog.Pages()->setCurrentIndex(1);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(300);  // a short settle for late paints before the picture
  SaveControlImageOf(dialog);
}

TEST_F(MapToolTest, DialogMapToolImportScreenshotShowsTheTileInfo) {
  std::vector<int> heights(121 * 121, 250);
  // Both changed samples lie in the northern row, as 7 and 100 are below 121. They give the info
  // text a missing sample and a height range of 250 to 1800.
  heights[7] = -32768;
  heights[100] = 1800;
  const QString path = WriteFile(folder, "N47E011.hgt", TileBytes(heights));
  // A second, tiny tile gives the file list two entries; only the first is loaded.
  WriteFile(folder, "S10W020.hgt", TileBytes({1, 2, 3, 4}));
  GetUsul().SettingsFile().WriteString("MapTool", "Path", folder.path());
  GetUsul().SettingsFile().WriteString("MapTool", "Processor", SRTMEntryText(1));
  TDialogMapTool dialog(nullptr);
  dialog.resize(900, 640);
  dialog.Files()->setCurrentRow(0);
  dialog.LoadTile(path);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(200);  // a short settle for late paints before the picture
  SaveControlImageOf(dialog);
}
