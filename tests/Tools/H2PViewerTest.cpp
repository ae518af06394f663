// The H2P plant layout viewer: reading sections, their values and descriptions, the
// plan drawn in world coordinates, the colour cycle of the ground models, zoom, and the
// errors of malformed files.
#include "Tools/FrameImportH2P.h"
#include "Tools/H2PFile.h"

#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// After a section's name, lines come in pairs: a code and then its value. In the table 10 is the
// size, 20 the module grid and 30 the type. In the placement 10 is the position, 50 the azimuth,
// and 55 and 56 are the two angles.
const char TableAndInsert[] =
    "START\nTABLE\n10\n4000,2000\n20\n3,2,0.1,0.2,35,1000,900\n30\n  Mono 250  \nINSERT\n10\n5,6,0.5\n50\n180\n55\n"
    "2.5\n56\n25\nEND\n";

// Lets a TError pass through, so that a file meant to be valid fails its test with that error.
TH2PFile Read(const std::string& text) {
  TH2PFile file;
  ReadH2P(H2PLines(text), file);
  return file;
}

// Gives the error's message and, through kept, the number of sections that stayed in the file
// although reading failed. When there is no error, kept is not written.
std::string ErrorOf(const std::string& text, std::size_t* kept = nullptr) {
  TH2PFile file;
  try {
    ReadH2P(H2PLines(text), file);
  } catch (const TError& error) {
    if (kept) *kept = file.Sections.size();
    return error.Message();
  }
  return "no error";
}

// Joins the lines with nothing between them, so every break in the expected texts comes from the
// item itself.
QString InfoOf(const TItem& item) {
  QStringList lines;
  item.Info(lines);
  return lines.join("");
}

}  // namespace

TEST(H2PFile, ATableAndItsPlacementAreReadWithTheirUnits) {
  const TH2PFile file = Read(TableAndInsert);
  ASSERT_EQ(file.Sections.size(), 2u);
  EXPECT_EQ(file.Sections[0].Caption, "TABLE 1");
  EXPECT_EQ(file.Sections[0].Image, 6);
  EXPECT_EQ(file.Sections[1].Caption, "INSERT 8");
  EXPECT_EQ(file.Sections[1].Image, 5);
  const auto& table = dynamic_cast<const TItemTABLE&>(*file.Sections[0].Item);
  // The table's size is given in millimetres and kept in metres: 4000 becomes 4.0. The same holds
  // for the modules' thickness and size, so 35 becomes 0.035. The gaps are in metres already and
  // stay as they are.
  EXPECT_FLOAT_EQ(table.SizeAcross, 4.0f);
  EXPECT_FLOAT_EQ(table.SizeAlong, 2.0f);
  EXPECT_EQ(table.Modul.CountAcross, 3);
  EXPECT_EQ(table.Modul.CountAlong, 2);
  EXPECT_FLOAT_EQ(table.Modul.GapAcross, 0.1f);
  EXPECT_FLOAT_EQ(table.Modul.GapAlong, 0.2f);
  EXPECT_FLOAT_EQ(table.Modul.Thickness, 0.035f);
  EXPECT_FLOAT_EQ(table.Modul.SizeAcross, 1.0f);
  EXPECT_FLOAT_EQ(table.Modul.SizeAlong, 0.9f);
  // The blanks around the type's name are removed.
  EXPECT_EQ(table.TypeName, "Mono 250");
  const auto& insert = dynamic_cast<const TItemINSERT&>(*file.Sections[1].Item);
  // A placement points to the table read before it and does not copy it. Both items belong to the
  // file, so the file must outlive any use of the pointer.
  EXPECT_EQ(insert.Table, &table);
  EXPECT_FLOAT_EQ(insert.X, 5);
  EXPECT_FLOAT_EQ(insert.Y, 6);
  EXPECT_FLOAT_EQ(insert.Z, 0.5);
  EXPECT_FLOAT_EQ(insert.Azimuth, 180);
  EXPECT_FLOAT_EQ(insert.AngleEW, 2.5);
  EXPECT_FLOAT_EQ(insert.AngleS, 25);
  // The file's box takes only ground models.
  EXPECT_EQ(file.Box.Count, 0);

  // The info text shows the gaps in millimetres, 0.1 m as 100, and the table's size in metres.
  EXPECT_EQ(InfoOf(table),
            "<b>Table</b><br>Size 4, 2 m<br><b>Dimension</b><br>Modul count 3 x 2<br>Gap between modules 100, 200 mm<br>"
            "Modul thickness 35 mm<br>Modul size 1000, 900 mm<br><b>Type</b><br>Mono 250");
  EXPECT_EQ(InfoOf(insert), QString::fromUtf8("<b>Modul type</b><br>Mono 250<br><b>Table</b><br>Position 5, 6, 0.5 "
                                              "m<sub>rel</sub><br><b>Azimut</b><br>180°<br><b>Angle EW</b><br>2.5°<br>"
                                              "<b>Angle S</b><br>25°<br>"));
}

TEST(H2PFile, AnInsertWithOnlyItsPositionKeepsItsAnglesAtZeroAndOneWithoutTableIsNotDrawn) {
  // The code 99 is unknown to the section. It is skipped together with its value and causes no
  // error.
  const TH2PFile file = Read("START\nINSERT\n10\n1,2,3\n99\nignored\nEND");
  ASSERT_EQ(file.Sections.size(), 1u);
  const auto& insert = dynamic_cast<const TItemINSERT&>(*file.Sections[0].Item);
  // No TABLE came before the placement, so its pointer is null. Info then leaves out the type's
  // name, and Draw has to return without painting.
  EXPECT_EQ(insert.Table, nullptr);
  EXPECT_TRUE(InfoOf(insert).contains(QString::fromUtf8("<b>Azimut</b><br>0°<br><b>Angle EW</b><br>0°<br><b>Angle S</b><br>0°")));
  EXPECT_TRUE(InfoOf(insert).startsWith("<b>Modul type</b><br><b>Table</b>"));
  QImage image(50, 50, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  TRealCanvas canvas(&painter);
  insert.Draw(canvas);
  painter.end();
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(image.pixel(x, y), 0xFF000000u);
}

TEST(H2PFile, ValueLinesAreReadAsScanfReadsThemAndSetOnlyWhatParses) {
  // A number ends where it no longer parses: "1500xyz" gives 1500, which is 1.5 m. In "4,x" the
  // first count is set and the second stays 0, and "abc" leaves the azimuth at 0.
  const TH2PFile file = Read("START\nTABLE\n10\n1500xyz\n20\n4,x\nINSERT\n10\n7 ,8\n50\nabc\nEND\n");
  const auto& table = dynamic_cast<const TItemTABLE&>(*file.Sections[0].Item);
  EXPECT_FLOAT_EQ(table.SizeAcross, 1.5f);
  EXPECT_FLOAT_EQ(table.SizeAlong, 0.0f);
  EXPECT_EQ(table.Modul.CountAcross, 4);
  EXPECT_EQ(table.Modul.CountAlong, 0);
  const auto& insert = dynamic_cast<const TItemINSERT&>(*file.Sections[1].Item);
  EXPECT_FLOAT_EQ(insert.X, 7);
  // The comma must follow the number at once; the blank before it stops reading.
  EXPECT_FLOAT_EQ(insert.Y, 0);
  EXPECT_FLOAT_EQ(insert.Azimuth, 0);
}

TEST(H2PFile, GroundModelsReadThreePointsPerLineWidenTheBoxAndCycleSevenColours) {
  std::string text = "START\n";
  // Eight models, one more than there are colours, so the last must have the colour of the first
  // again. The first line of each has four points, of which three are taken. The second gives one,
  // (-1, 0, 1), and its extra fourth number is ignored.
  for (int i = 0; i < 8; ++i) text += "DGM\n1,2,3;4,5,6;7,8,9;10,11,12\n-1,0,1,5;;x\n";
  text += "END\n";
  const TH2PFile file = Read(text);
  ASSERT_EQ(file.Sections.size(), 8u);
  const auto& first = dynamic_cast<const TItemDGM&>(*file.Sections[0].Item);
  EXPECT_EQ(file.Sections[0].Caption, "DGM 1");
  // Three slots are reserved for each of the two lines, while only four points were read.
  EXPECT_EQ(first.Slots, 6u);
  // At most three points of a line; a part without three numbers is no point.
  ASSERT_EQ(first.Points.size(), 4u);
  EXPECT_FLOAT_EQ(first.Points[3].X, -1);
  EXPECT_FLOAT_EQ(first.Box.MinX, -1);
  // The dropped fourth point has x = 10, y = 11 and z = 12. It would show here as larger maxima
  // than 7, 8 and 9.
  EXPECT_FLOAT_EQ(first.Box.MaxX, 7);
  EXPECT_FLOAT_EQ(first.Box.MinZ, 1);
  EXPECT_FLOAT_EQ(first.Box.MaxZ, 9);
  EXPECT_FLOAT_EQ(file.Box.MinY, 0);
  EXPECT_FLOAT_EQ(file.Box.MaxY, 8);
  // Red is in the lowest byte, as the swatch text below shows, so 0x000080 is a dark red and
  // 0x800000 a dark blue.
  const TH2PColor cycle[7] = {0x008080, 0x800080, 0x808000, 0x000080, 0x008000, 0x800000, 0x808080};
  // The first model may have any of the seven colours. The test looks up which one it got and then
  // requires only that the following models go on from there in order.
  int start = -1;
  for (int i = 0; i < 7; ++i)
    if (cycle[i] == first.DotColor) start = i;
  ASSERT_GE(start, 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(dynamic_cast<const TItemDGM&>(*file.Sections[i].Item).DotColor, cycle[(start + i) % 7]) << i;
  // HTML writes red first, so the lowest byte of the colour is printed first and the highest last.
  EXPECT_TRUE(InfoOf(first).contains(QString::asprintf("<font bgcolor=\"#%02X%02X%02X\">", unsigned(first.DotColor & 0xFF),
                                                       unsigned(first.DotColor >> 8 & 0xFF), unsigned(first.DotColor >> 16))));
}

TEST(H2PFile, MalformedFilesAreReportedAndKeepTheSectionsReadBefore) {
  struct TCase {
    const char* Text;
    const char* Error;
    std::size_t Kept;
  };
  const TCase cases[] = {
      {"", "Malformed file content", 0},
      {"START", "Malformed file content", 0},
      {"START\nEND \n", "Malformed file content", 0},
      {"start\nEND", "Malformed file content", 0},
      // A code line right before the closing END has no value of its own.
      {"START\nTABLE\n10\nEND\n", "Malformed file content", 1},
      {"START\nTABLE\n10\n1,2\nFOO\nEND\n", "Unknown secktion FOO at 4", 1},
      {"START\nTABLE\n\nEND\n", "Unknown secktion  at 2", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // A value that no case expects, so that a count that was never written is noticed.
    std::size_t kept = 99;
    EXPECT_EQ(ErrorOf(c.Text, &kept), c.Error);
    EXPECT_EQ(kept, c.Kept);
  }
  // Reading ends at the first END, so the text after it is not taken for a section.
  EXPECT_EQ(ErrorOf("START\nEND\nwhatever follows\nEND"), "no error");
  // The carriage returns must be removed from the lines, or "START\r" would not match START.
  EXPECT_EQ(Read("START\r\nTABLE\r\n30\r\nT\r\nEND\r\n").Sections.size(), 1u);
}

TEST(H2PFile, AHugeModuleGridDrawsOnlyTheTableOutlineAndNeverStalls) {
  // Both counts are the largest 32-bit number. Going through the modules one by one would take
  // about 4.6 * 10^18 steps, so Draw has to decide by the counts before it loops.
  const TH2PFile file = Read("START\nTABLE\n10\n4000,2000\n20\n2147483647,2147483647,0,0,0,1,1\nINSERT\n10\n0,0,0\nEND");
  QImage image(40, 40, QImage::Format_RGB32);
  QPainter painter(&image);
  TRealCanvas canvas(&painter);
  file.Sections[1].Item->Draw(canvas);
  // The test is passed when Draw returns. The picture's pixels are not looked at, so it was not
  // filled before.
  SUCCEED();
}

TEST(RealCanvas, WorldCoordinatesBecomePixelsByScaleOffsetAndDirection) {
  // Without a painter the canvas can still convert coordinates and keep its extent.
  TRealCanvas canvas;
  canvas.Scale = 10;
  canvas.OffsetX = 5;
  canvas.OffsetY = 100;
  // 1.25 * 10 + 5 = 17.5, of which the whole part is taken. By default y points upwards, so the
  // next line gives 100 - 2 * 10 = 80.
  EXPECT_EQ(canvas.PixelX(1.25), 17);
  EXPECT_EQ(canvas.PixelY(2), 80);
  EXPECT_EQ(canvas.PixelX(-0.19), 4);  // int(-1.9) is -1
  canvas.YPositiveDown = true;
  EXPECT_EQ(canvas.PixelY(2), 120);
  canvas.XPositiveRight = false;
  // With x to the left the scaled value is subtracted from the offset: 5 - 10 = -5. WorldX and
  // WorldY undo the conversion with the same directions.
  EXPECT_EQ(canvas.PixelX(1), -5);
  EXPECT_DOUBLE_EQ(canvas.WorldX(-5), 1);
  EXPECT_DOUBLE_EQ(canvas.WorldY(120), 2);
  // Drawing a pixel also widens the extent, even with no painter. The coordinates are cut to whole
  // numbers towards zero, 3.7 to 3 and -2.2 to -2.
  canvas.SetPixel(0, 3.7, -2.2);
  EXPECT_EQ(canvas.ExtentCount, 1);
  EXPECT_FLOAT_EQ(canvas.ExtentMinX, 3);
  EXPECT_FLOAT_EQ(canvas.ExtentMinY, -2);
  canvas.SetPixel(0, 5, 1);
  EXPECT_FLOAT_EQ(canvas.ExtentMaxX, 5);
  EXPECT_FLOAT_EQ(canvas.ExtentMaxY, 1);
}

TEST(RealCanvas, AnInsertFramesEachModuleInBlueAndTheTableInSkyBlue) {
  const TH2PFile file = Read(TableAndInsert);
  QImage image(200, 200, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  TRealCanvas canvas(&painter);
  canvas.Scale = 10;
  // Puts y = 0 at the lower edge of the picture, 200 pixels high. With 10 pixels to a metre it
  // shows 20 x 20 metres.
  canvas.OffsetY = 200;
  file.Sections[1].Item->Draw(canvas);
  painter.end();
  // Module (c, r) starts at x = 5 + c * 1.1, y = 6 + r * 1.1 metres; rows go upwards.
  const QRgb blue = qRgb(0, 0, 255);
  // Looks for blue in a field of 5 x 5 pixels, which allows for rounding. The field lies 3 pixels
  // to the right of the point, so that along a module's horizontal edge it meets the edge itself
  // and not the corner.
  auto blueNear = [&](double x, double y) {
    const int px = canvas.PixelX(x) + 3, py = canvas.PixelY(y);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (image.valid(px + dx, py + dy) && image.pixel(px + dx, py + dy) == blue) return true;
    return false;
  };
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      // Names the module in a failure: 12 is row 1, column 2.
      SCOPED_TRACE(c + 10 * r);
      EXPECT_TRUE(blueNear(5 + c * 1.1, 6 + r * 1.1 + 0.9));
      // The lowest row's bottom edge lies under the table's outline, drawn after it.
      if (r > 0) EXPECT_TRUE(blueNear(5 + c * 1.1, 6 + r * 1.1));
    }
  // The next column and the next row after the grid must be empty, which shows that 3 is the count
  // across and 2 the count along.
  EXPECT_FALSE(blueNear(5 + 3 * 1.1, 6 + 0.9));
  EXPECT_FALSE(blueNear(5, 6 + 2 * 1.1 + 0.9));
  // The table's outline, sky blue, at its bottom-left.
  EXPECT_EQ(image.pixel(canvas.PixelX(5), canvas.PixelY(6) - 1), qRgb(0xA6, 0xCA, 0xF0));
}

TEST(FrameImportH2P, TheTreeInfoZoomAndDotsFollowTheFile) {
  // Takes the place of the program's services for this test. Errors that the frame reports are
  // collected in ErrorDisplay.
  TScopedServices services;
  TFrameImportH2P frame;
  frame.resize(900, 600);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  std::string text = std::string(TableAndInsert);
  text.replace(text.size() - 4, 4, "DGM\n0,0,1;10,0,1;0,10,2\n10,10,4;0,10,2;10,0,1\nEND\n");
  frame.LoadText("plant.h2p", text);
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  QTreeWidgetItem* root = frame.Tree()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), "plant.h2p");
  ASSERT_EQ(root->childCount(), 3);
  EXPECT_EQ(root->child(2)->text(0), "DGM 17");
  // The root stands for the whole file and shows its box, which comes from the ground model alone:
  // x from 0 to 10.
  frame.ShowInfo(root);
  EXPECT_TRUE(frame.InfoHtml().startsWith("Bounding<br>\nx<sub>min</sub> = 0  x<sub>max</sub> = 10<br>"));
  frame.ShowInfo(root->child(1));
  EXPECT_TRUE(frame.InfoHtml().contains("Mono 250"));

  // The dots fitted the view: the extent fills the paint box.
  EXPECT_EQ(frame.Canvas().ExtentCount, 6);
  const double scale = frame.Canvas().Scale;
  EXPECT_GT(scale, 1);
  // A step of the wheel and one back must cancel out, apart from rounding, or the plan would
  // slowly change its size while zooming.
  frame.FrameMouseWheel(120);
  frame.FrameMouseWheel(-120);
  EXPECT_NEAR(frame.Canvas().Scale, scale, scale * 1e-12);

  QImage shown(frame.PaintBox()->size(), QImage::Format_RGB32);
  // Paints the plan afresh and tells whether the pixel at (10, 10) has the model's dot colour. One
  // of the six points lies there, and nothing of the table does. The white ground is laid anew
  // each time, so dots of an earlier call cannot remain.
  auto dotsIn = [&] {
    shown.fill(Qt::white);
    QPainter painter(&shown);
    frame.PaintPlan(painter);
    painter.end();
    const TItemDGM& dgm = dynamic_cast<const TItemDGM&>(*frame.File().Sections[2].Item);
    // The lowest byte is red and the third is blue, the reverse of the order in a QRgb, so the
    // bytes are taken apart one by one.
    const QColor dot(int(dgm.DotColor & 0xFF), int(dgm.DotColor >> 8 & 0xFF), int(dgm.DotColor >> 16 & 0xFF));
    return shown.pixel(frame.Canvas().PixelX(10), frame.Canvas().PixelY(10)) == dot.rgb();
  };
  EXPECT_TRUE(dotsIn());
  frame.ShowDGM()->setChecked(false);
  EXPECT_FALSE(dotsIn());
  // The axes stay, in gray.
  EXPECT_EQ(shown.pixel(frame.Canvas().OffsetX, 3), qRgb(0x80, 0x80, 0x80));

  // The pointer's place is given in whole pixels, so the field shows the world coordinate of that
  // pixel and not exactly 2. The expected value goes through the same rounding. The x part stands
  // before the "/".
  frame.PointerMoved(frame.Canvas().PixelX(2), frame.Canvas().PixelY(3));
  EXPECT_NEAR(frame.CoordinateEdit()->text().section('/', 0, 0).toDouble(), frame.Canvas().WorldX(frame.Canvas().PixelX(2)),
              1e-4);
  // Dragging near the placement marks it; a double click on its node clears the mark.
  frame.SetMouseDown(true);
  frame.PointerMoved(frame.Canvas().PixelX(5) + 3, frame.Canvas().PixelY(6));
  frame.SetMouseDown(false);
  const auto& insert = dynamic_cast<const TItemINSERT&>(*frame.File().Sections[1].Item);
  EXPECT_TRUE(insert.Marked);
  frame.ToggleMark(root->child(1));
  EXPECT_FALSE(insert.Marked);
}

// The information of a ground model ends with its dot colour as a swatch two blanks
// wide: the label shows a block of that colour.
TEST(FrameImportH2P, TheInfoShowsTheDotColourAsASwatch) {
  TScopedServices services;
  TFrameImportH2P frame;
  frame.resize(900, 600);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  frame.LoadText("plant.h2p", "START\nDGM\n0,0,1;10,0,1;0,10,2\nEND\n");
  QTreeWidgetItem* root = frame.Tree()->topLevelItem(0);
  ASSERT_TRUE(root && root->childCount() == 1);
  frame.ShowInfo(root->child(0));
  const TItemDGM& dgm = dynamic_cast<const TItemDGM&>(*frame.File().Sections[0].Item);
  const QRgb dot = qRgb(int(dgm.DotColor & 0xFF), int(dgm.DotColor >> 8 & 0xFF), int(dgm.DotColor >> 16 & 0xFF));
  QLabel* info = frame.InfoLabel();
  ASSERT_TRUE(info->text().contains("Dot color"));
  // A format without transparency, so that its pixels can be compared directly with the value from
  // qRgb.
  const QImage shown = info->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The pixels of the dot colour are counted, and box becomes the smallest rectangle around them.
  // If the count equals the rectangle's area, the block has no gaps and the colour appears nowhere
  // else in the label.
  int swatch = 0;
  QRect box;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (shown.pixel(x, y) == dot) {
        ++swatch;
        box |= QRect(x, y, 1, 1);
      }
  const QFontMetrics metrics(info->font());
  // The character 0xA0 is a no-break space, which HTML does not collapse as it does ordinary
  // blanks, so its width gives that of the swatch.
  const int blanks = 2 * metrics.horizontalAdvance(QChar(0xA0));
  // One solid block, two blanks wide and about a line high.
  EXPECT_EQ(swatch, box.width() * box.height());
  EXPECT_NEAR(box.width(), blanks, 2);
  EXPECT_GE(box.height(), metrics.ascent());
  EXPECT_LE(box.height(), metrics.lineSpacing() + 2);
}

TEST(FrameImportH2P, AStartEndFileGivesAnEmptyRootAndErrorsAreShown) {
  TScopedServices services;
  TFrameImportH2P frame;
  frame.LoadText("empty", "START\nEND\n");
  EXPECT_EQ(frame.Tree()->topLevelItem(0)->childCount(), 0);
  // With no dots there is nothing to fit the view to, and the scale keeps its value of 1.
  EXPECT_EQ(frame.Canvas().ExtentCount, 0);
  EXPECT_DOUBLE_EQ(frame.Canvas().Scale, 1.0);
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());

  frame.LoadText("bad", "START\nTABLE\n30\nx\nDGM\n1,1,1\nWHAT\nEND\n");
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_TRUE(services.ErrorDisplay.Errors[0].ends_with("\nUnknown secktion WHAT at 6"));
  EXPECT_EQ(frame.Tree()->topLevelItem(0)->childCount(), 2);

  QTemporaryDir folder;
  // A file that cannot be opened gives a second error with its full path.
  frame.LoadFile(folder.filePath("missing.h2p"));
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 2u);
  EXPECT_TRUE(services.ErrorDisplay.Errors[1].ends_with("\nCan't load file '" + folder.filePath("missing.h2p").toStdString() + "'"));
  QFile file(folder.filePath("p.h2p"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Writes up to the terminating zero, which itself does not get into the file.
  file.write(TableAndInsert);
  file.close();
  frame.LoadFile(file.fileName());
  // Still the two errors from before: the valid file adds none, and its two sections take the
  // place of the old tree.
  EXPECT_EQ(services.ErrorDisplay.Errors.size(), 2u);
  EXPECT_EQ(frame.Tree()->topLevelItem(0)->childCount(), 2);
}

TEST(DialogImportH2PScreenshot, TheSamplePlantIsShownWithItsSections) {
  TScopedServices services;
  TDialogImportH2P dialog(nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The dialog has a plant loaded as soon as it is shown; nothing is loaded here.
  QTreeWidgetItem* root = dialog.Frame()->Tree()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  dialog.Frame()->Tree()->setCurrentItem(root->child(0));
  QTest::qWait(100);  // a short settle for late paints before the picture
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  SaveControlImageOf(dialog);
}

// The drawing operations of the canvas, each on a white 60 x 60 picture where world and
// pixel coordinates are the same (scale 1, y downwards), in a black pen and a red brush.
namespace {

// Red is in the lowest byte and blue in the third, the reverse of a QRgb.
constexpr TH2PColor Black = 0x000000, White = 0xFFFFFF, Red = 0x0000FF, Green = 0x00FF00;

struct TCanvasCase {
  const char* Name;
  std::function<void(TRealCanvas&)> Paint;
  // Pixels that must have the colour, within one pixel of the point when Near.
  struct TCheck {
    int X, Y;
    TH2PColor Color;
    // False turns the check around: the colour must not be there.
    bool Is = true;
    // For outlines, whose exact pixel depends on rounding. Filled areas are checked at the very
    // point.
    bool Near = false;
  };
  std::vector<TCheck> Checks;
};

// Gives each case a fresh white picture, so that no case sees what another has drawn. The painter
// must have ended before the picture is returned, since a picture may not be copied while it is
// painted on.
QImage PaintCase(const std::function<void(TRealCanvas&)>& paint) {
  QImage image(60, 60, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  TRealCanvas canvas(&painter);
  canvas.YPositiveDown = true;
  canvas.SetPenColor(Black);
  canvas.SetBrushColor(Red);
  paint(canvas);
  painter.end();
  return image;
}

// Turns a pixel into the canvas's byte order, so that it can be compared with the constants above.
TH2PColor ColorAt(const QImage& image, int x, int y) {
  const QRgb c = image.pixel(x, y);
  return TH2PColor(qRed(c)) | TH2PColor(qGreen(c)) << 8 | TH2PColor(qBlue(c)) << 16;
}

// Looks at the point and its eight neighbours and leaves out those beyond the picture's edge.
bool HasNear(const QImage& image, int x, int y, TH2PColor color) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (image.valid(x + dx, y + dy) && ColorAt(image, x + dx, y + dy) == color) return true;
  return false;
}

// A different colour in each corner, so that a picture stretched upside down or mirrored is
// noticed. Stretched from 10 to 30, each pixel becomes a block of 10 x 10, and pixel 30 is no
// longer covered.
QImage Quarters() {
  QImage image(2, 2, QImage::Format_RGB32);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(1, 0, qRgb(0, 255, 0));
  image.setPixel(0, 1, qRgb(0, 0, 255));
  image.setPixel(1, 1, qRgb(255, 255, 0));
  return image;
}

}  // namespace

TEST(RealCanvas, EveryDrawingOperationPaintsWhereItsWorldCoordinatesSay) {
  using C = TCanvasCase::TCheck;
  const std::vector<TCanvasCase> cases = {
      // Counter-clockwise from the ray through the right to the ray through the left: the
      // upper half only.
      {"Arc upper half", [](TRealCanvas& c) { c.Arc(10, 10, 50, 50, 50, 30, 10, 30); },
       {C{30, 10, Black, true, true}, C{30, 50, Black, false, true}, C{30, 30, White}}},
      {"Arc lower half", [](TRealCanvas& c) { c.Arc(10, 10, 50, 50, 10, 30, 50, 30); },
       {C{30, 10, Black, false, true}, C{30, 50, Black, true, true}}},
      {"Arc equal rays, whole ellipse", [](TRealCanvas& c) { c.Arc(10, 10, 50, 50, 50, 30, 50, 30); },
       {C{30, 10, Black, true, true}, C{30, 50, Black, true, true}}},
      // A line from the current position to the arc's start, which then is the arc's end.
      {"ArcTo", [](TRealCanvas& c) {
         // The ellipse has its centre at (30, 30) and a radius of 20. ArcTo first draws a line
         // from (0, 0) to the arc's start at (50, 30), which passes (34, 20), and then goes over
         // the top to (10, 30). LineTo goes on from there, so black is found at (10, 45).
         c.MoveTo(0, 0);
         c.ArcTo(10, 10, 50, 50, 50, 30, 10, 30);
         c.LineTo(10, 59);
       },
       {C{34, 20, Black, true, true}, C{30, 10, Black, true, true}, C{10, 45, Black, true, true},
        C{30, 50, Black, false, true}}},
      {"AngleArc", [](TRealCanvas& c) {
         c.MoveTo(0, 30);
         // Centre (30, 30), radius 20, from 0 degrees through 90 counter-clockwise. The line leads
         // from (0, 30) to the start at (50, 30). The arc passes 14 pixels right of and above the
         // centre, at (44, 16), and ends at (30, 10), from where LineTo goes on.
         c.AngleArc(30, 30, 20, 0, 90);
         c.LineTo(30, 0);
       },
       {C{5, 30, Black, true, true}, C{40, 30, Black, true, true}, C{44, 16, Black, true, true},
        C{16, 44, Black, false, true}, C{30, 4, Black, true, true}}},
      {"Chord", [](TRealCanvas& c) { c.Chord(10, 10, 50, 50, 50, 30, 10, 30); },
       {C{30, 20, Red}, C{30, 40, White}, C{20, 30, Black, true, true}}},
      {"Pie", [](TRealCanvas& c) { c.Pie(10, 10, 50, 50, 50, 30, 30, 10); },
       {C{38, 22, Red}, C{22, 22, White}, C{38, 38, White}}},
      {"Draw", [](TRealCanvas& c) {
         QImage green(4, 4, QImage::Format_RGB32);
         green.fill(Qt::green);
         // The 4 x 4 picture covers pixels 5 to 8 in both directions, so 9 and 4 must stay white.
         c.Draw(5, 5, green);
       },
       {C{5, 5, Green}, C{8, 8, Green}, C{9, 9, White}, C{4, 5, White}}},
      {"Draw opaque at 255", [](TRealCanvas& c) {
         QImage green(4, 4, QImage::Format_RGB32);
         green.fill(Qt::green);
         // The last argument is the opacity, and 255 must leave nothing of the white ground in the
         // colour.
         c.Draw(5, 5, green, 255);
       },
       {C{6, 6, Green}}},
      {"StretchDraw", [](TRealCanvas& c) { c.StretchDraw(10, 10, 30, 30, Quarters()); },
       {C{11, 11, 0x0000FF}, C{28, 11, 0x00FF00}, C{11, 28, 0xFF0000}, C{28, 28, 0x00FFFF}, C{30, 30, White},
        C{9, 9, White}}},
      {"DrawFocusRect", [](TRealCanvas& c) { c.DrawFocusRect(10, 10, 20, 20); },
       {C{10, 10, Black}, C{11, 10, White}, C{12, 10, Black}, C{10, 12, Black}, C{19, 19, Black}, C{15, 15, White},
        C{20, 20, White}}},
      {"FloodFill inside a border", [](TRealCanvas& c) {
         c.SetBrushColor(White);
         c.Rectangle(10, 10, 30, 30);
         c.SetBrushColor(Red);
         // With FillBorder the colour named is the one that stops the filling. The brush is white
         // for the rectangle and red only afterwards, so red inside can only come from the fill.
         c.FloodFill(20, 20, Black, TRealCanvas::FillBorder);
       },
       {C{20, 20, Red}, C{11, 11, Red}, C{10, 20, Black}, C{5, 5, White}, C{40, 40, White}}},
      {"FloodFill of one colour", [](TRealCanvas& c) {
         c.SetBrushColor(White);
         c.Rectangle(10, 10, 30, 30);
         c.SetBrushColor(Red);
         // With FillSurface the colour named is the one that is replaced. The red spreads from (5,
         // 5) around the rectangle to the far corner, but not through its black border to the
         // white inside.
         c.FloodFill(5, 5, White, TRealCanvas::FillSurface);
       },
       {C{5, 5, Red}, C{59, 59, Red}, C{20, 20, White}, C{10, 20, Black}}},
      {"FloodFill starting outside its colour", [](TRealCanvas& c) {
         // The starting point is white and not black, so there is no surface to fill and the
         // picture stays as it was.
         c.FloodFill(5, 5, Black, TRealCanvas::FillSurface);
       },
       {C{5, 5, White}}},
      {"RoundRect", [](TRealCanvas& c) { c.RoundRect(10, 10, 50, 50, 20, 20); },
       {C{10, 10, White}, C{11, 11, White}, C{30, 10, Black, true, true}, C{30, 30, Red}}},
      {"RoundRect with scaled corners", [](TRealCanvas& c) {
         // The corners are scaled like the sides: 1 becomes 2 pixels, which leaves black next to
         // (10, 10). In the case before, corners of 20 pixels keep that place white.
         c.Scale = 2;
         c.RoundRect(5, 5, 25, 25, 1, 1);
       },
       {C{10, 10, Black, true, true}, C{30, 30, Red}}},
      // The rectangle's fill and clip: the text runs past its right side.
      {"TextRect at a point", [](TRealCanvas& c) { c.TextRect(10, 10, 40, 30, 12, 12, "WWWWWWWWWWWW"); },
       {C{10, 10, Red}, C{39, 29, Red}, C{45, 15, White}, C{40, 20, White}}},
  };
  for (const TCanvasCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const QImage image = PaintCase(test.Paint);
    for (const auto& check : test.Checks) {
      // Adds the point to the case's name, so that a failure tells which of its checks it was.
      SCOPED_TRACE(testing::Message() << check.X << "," << check.Y);
      if (check.Near)
        EXPECT_EQ(HasNear(image, check.X, check.Y, check.Color), check.Is);
      else
        EXPECT_EQ(ColorAt(image, check.X, check.Y) == check.Color, check.Is) << std::hex << ColorAt(image, check.X, check.Y);
    }
  }
}

TEST(RealCanvas, GetPixelReadsThePictureAndNothingOutsideIt) {
  QImage image(20, 20, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  TRealCanvas canvas(&painter);
  canvas.Scale = 2;
  canvas.YPositiveDown = true;
  // World (3, 4) is pixel (6, 8) at scale 2. GetPixel takes world coordinates as well and must
  // give back the same colour in the same byte order.
  canvas.SetPixel(0x123456, 3, 4);
  EXPECT_EQ(canvas.GetPixel(3, 4), 0x123456u);
  EXPECT_EQ(canvas.GetPixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(canvas.GetPixel(-1, 0), TRealCanvas::InvalidColor);
  // World 10 is pixel 20, the first one beyond the picture of 20 pixels, whose last is 19.
  EXPECT_EQ(canvas.GetPixel(10, 0), TRealCanvas::InvalidColor);
  painter.end();
  // A canvas without a painter has no picture to read and gives InvalidColor as well.
  TRealCanvas none;
  EXPECT_EQ(none.GetPixel(1, 1), TRealCanvas::InvalidColor);
}

TEST(RealCanvas, AFocusRectangleDrawnTwiceLeavesThePictureAsItWas) {
  QImage before(60, 60, QImage::Format_RGB32);
  before.fill(Qt::white);
  {
    QPainter painter(&before);
    // Blue on the left and white on the right, so the rectangle from 5 to 50 crosses two colours.
    // The second drawing has to restore both.
    painter.fillRect(0, 0, 30, 60, Qt::blue);
  }
  QImage image = before;
  {
    QPainter painter(&image);
    TRealCanvas canvas(&painter);
    canvas.YPositiveDown = true;
    canvas.DrawFocusRect(5, 5, 50, 40);
    painter.end();
  }
  // The first drawing must have changed something, or the comparison at the end would prove
  // nothing.
  EXPECT_NE(image, before);
  {
    QPainter painter(&image);
    TRealCanvas canvas(&painter);
    canvas.YPositiveDown = true;
    // The same rectangle as before: drawing it again undoes the first drawing only when the same
    // pixels are hit.
    canvas.DrawFocusRect(5, 5, 50, 40);
  }
  EXPECT_EQ(image, before);
}

TEST(RealCanvas, TextRectPlacesTheTextByItsFormatInsideTheRectangle) {
  // Gives the smallest rectangle around the dark pixels. The red of the brush has a grey value of
  // 87 and would count as dark too, so the checks below also rely on this form of TextRect not
  // filling its rectangle.
  auto darkBox = [](const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
    return box;
  };
  const QImage centred = PaintCase([](TRealCanvas& c) {
    c.TextRect(0, 0, 60, 60, "X", TRealCanvas::TextCenter | TRealCanvas::TextVerticalCenter | TRealCanvas::TextSingleLine);
  });
  const QRect middle = darkBox(centred);
  ASSERT_FALSE(middle.isEmpty());
  // The middle of the letter's visible pixels need not be that of its character cell, so a few
  // pixels are allowed.
  EXPECT_NEAR(middle.center().x(), 30, 3);
  EXPECT_NEAR(middle.center().y(), 30, 4);
  const QImage right = PaintCase([](TRealCanvas& c) { c.TextRect(0, 0, 60, 60, "X", TRealCanvas::TextRight | TRealCanvas::TextBottom); });
  const QRect corner = darkBox(right);
  ASSERT_FALSE(corner.isEmpty());
  EXPECT_GT(corner.left(), 40);
  EXPECT_GT(corner.top(), 35);
  // A text wider than its rectangle is clipped to it.
  const QImage clipped = PaintCase([](TRealCanvas& c) { c.TextRect(10, 10, 25, 40, "WWWWWWWWWW", TRealCanvas::TextLeft); });
  const QRect cut = darkBox(clipped);
  ASSERT_FALSE(cut.isEmpty());
  EXPECT_GE(cut.left(), 10);
  // The right side of 25 does not belong to the rectangle, so 24 is the last column that text may
  // reach.
  EXPECT_LE(cut.right(), 24);
}

// A canvas that draws a window reads and fills the window's pixels, wherever the window
// lies in its top-level window.
TEST(RealCanvas, OnAWindowTheFloodFillAndGetPixelWorkOnItsPixels) {
  // Draws from within paintEvent, because Qt lets a painter work on a widget only there. What
  // GetPixel returned is kept in the two fields and checked after the event.
  class TPaintBox : public QWidget {
  public:
    using QWidget::QWidget;
    // Both start as black, which neither check expects, so a paint event that never ran would be
    // noticed.
    TH2PColor Read = 0;
    TH2PColor Outside = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.fillRect(rect(), Qt::white);
      TRealCanvas canvas(&painter);
      canvas.YPositiveDown = true;
      canvas.SetPenColor(Black);
      canvas.SetBrushColor(White);
      canvas.Rectangle(10, 10, 30, 30);
      canvas.SetBrushColor(Red);
      // The fill has to read the pixels drawn just before it in the same paint event in order to
      // find the black border.
      canvas.FloodFill(20, 20, Black, TRealCanvas::FillBorder);
      canvas.SetPixel(Green, 40, 40);
      Read = canvas.GetPixel(40, 40);
      Outside = canvas.GetPixel(5, 5);
    }
  };
  QWidget top;
  top.resize(120, 120);
  auto* box = new TPaintBox(&top);
  // The box lies away from the corner of its top-level window: its pixel (5, 5) is (35, 25) there.
  // A canvas that ignored this offset would read and fill the wrong place.
  box->setGeometry(30, 20, 60, 60);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  // grab paints the box once more into a picture of its own, in which coordinates count from the
  // box's corner.
  const QImage shot = box->grab().toImage();
  EXPECT_EQ(box->Read, Green);
  EXPECT_EQ(box->Outside, White);
  EXPECT_EQ(ColorAt(shot.convertToFormat(QImage::Format_RGB32), 20, 20), Red);
  EXPECT_EQ(ColorAt(shot.convertToFormat(QImage::Format_RGB32), 5, 5), White);
  EXPECT_EQ(ColorAt(shot.convertToFormat(QImage::Format_RGB32), 10, 20), Black);
}
