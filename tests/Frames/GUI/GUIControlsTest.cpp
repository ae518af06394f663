// The value properties of the GUI controls, read and written by name as gui.set and
// gui.get will do it through the published-property bridge.
#include "Frames/GUI/GUIFrm.h"

#include "Core/Error.h"
#include "Core/PublishedProperties.h"
#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIControlsMore.h"

#include <QApplication>
#include <QCheckBox>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Throws on an unknown name, so a misspelled property ends the test instead of reading as an
// invalid QVariant. An exception raised by the property's own getter also comes out through read,
// which the number edit's test relies on.
QVariant Get(QObject* object, const char* name) {
  QMetaProperty property;
  if (!FindPublishedProperty(*object, name, property)) throw std::runtime_error(std::string("no property ") + name);
  return property.read(object);
}

// An unknown name throws and ends the calling test. A refused write fails ASSERT_TRUE, which
// returns from this helper and not from the caller, so the test goes on after it.
void Set(QObject* object, const char* name, const QVariant& value) {
  QMetaProperty property;
  if (!FindPublishedProperty(*object, name, property)) throw std::runtime_error(std::string("no property ") + name);
  ASSERT_TRUE(property.write(object, value)) << name;
}

TEST(GUIControls, EveryControlPublishesItsGeometryUnderTheClassLibrarysNames) {
  TFrameGUI frame;
  QWidget* controls[] = {frame.AddButton("a", "x"), frame.AddChart("b"), frame.AddEdit("c", "x"),
                         frame.AddXYSlider("d", ""), frame.AddGrid("e", ""), frame.AddShape("f", ""),
                         frame.AddMemo("g", ""), frame.AddColorBox("h", ""), frame.AddHTMLButton("i", "x")};
  for (QWidget* control : controls) {
    // The same expectations run for nine controls, so the class name in the trace tells which of
    // them failed.
    SCOPED_TRACE(control->metaObject()->className());
    Set(control, "Left", 33);
    Set(control, "Top", 44);
    EXPECT_EQ(Get(control, "Left").toInt(), 33);
    // Reading back through the property alone would also pass if the value were merely stored;
    // pos() proves that the widget moved.
    EXPECT_EQ(control->pos(), QPoint(33, 44));
    Set(control, "Width", 123);
    EXPECT_EQ(Get(control, "Width").toInt(), 123);
    Set(control, "Hint", QByteArray("tip"));
    EXPECT_EQ(control->toolTip(), "tip");
  }
}

// The limits are set before the mode, and the hint texts are then built from caption, mode and
// range. The limits hold for written numbers (12 becomes the text "10") as well as for typed ones.
TEST(GUIControls, ANumberEditShowsItsRangeAndClampsItsValue) {
  TFrameGUI frame;
  auto* edit = static_cast<TLabeledEdit2*>(frame.AddEdit("gain", "Gain"));
  Set(edit, "Min", 0.0);
  Set(edit, "Max", 10.0);
  Set(edit, "NumberMode", true);
  EXPECT_EQ(edit->placeholderText(), "Number 0 .. 10");
  EXPECT_EQ(edit->toolTip(), "Gain as number 0 .. 10");
  Set(edit, "Number", 12.0);
  EXPECT_EQ(edit->text(), "10");
  struct TCase {
    const char* Text;
    double Number;
  };
  // Text is evaluated before it is clamped: "2*3" gives 6, a comma counts as the decimal sign and
  // blanks around the number are skipped. "-4" is raised to Min 0, and "99" is lowered to Max 10.
  const TCase cases[] = {{"2*3", 6}, {"1,5", 1.5}, {" 7 ", 7}, {"-4", 0}, {"99", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    edit->setText(c.Text);
    EXPECT_DOUBLE_EQ(Get(edit, "Number").toDouble(), c.Number);
  }
  edit->setText("");
  // An empty edit reads as NaN, so a caller can tell "nothing entered" from 0 and from the lower
  // limit.
  EXPECT_TRUE(std::isnan(Get(edit, "Number").toDouble()));
  edit->setText("nonsense(");
  // Text that cannot be evaluated raises an exception, unlike empty text. "Number" is known to
  // exist from the reads above, so the exception comes from the getter and not from the lookup in
  // Get.
  EXPECT_THROW(Get(edit, "Number"), std::exception);
  Set(edit, "ExpressionMode", true);
  TLabeledEdit2 plain;
  plain.SetMode(3);
  EXPECT_EQ(plain.placeholderText(), "Expression ");
  // The property name passed in is empty, so the frame chooses one itself; for this edit, now in
  // expression mode, it is "Expression".
  EXPECT_EQ(TFrameGUI::GetValuePropertyName(edit, "", 3), "Expression");
}

TEST(GUIControls, AnIntegerEditReadsLikeStrtolAndClamps) {
  TLabeledEdit2 edit;
  // As with strtol, leading blanks are skipped and reading stops at the first character that is no
  // digit, so "12abc" gives 12 and "abc" gives 0. A number too large for int saturates at
  // 2147483647 instead of wrapping.
  const std::pair<const char*, int> cases[] = {{"12abc", 12}, {"abc", 0}, {"  -7", -7}, {"99999999999", 2147483647}};
  for (const auto& [text, value] : cases) {
    edit.setText(text);
    EXPECT_EQ(Get(&edit, "Integer").toInt(), value) << text;
  }
  // Fractional limits are cut towards zero, which keeps the integer inside the range: -2.5 allows
  // -2 and 3.7 allows 3. Rounding 3.7 to 4 would leave the range.
  edit.SetMin(-2.5);
  edit.SetMax(3.7);
  edit.setText("-9");
  EXPECT_EQ(Get(&edit, "Integer").toInt(), -2);
  // After the read the edit shows the clamped value too, so the text on screen and the value a
  // script gets agree.
  EXPECT_EQ(edit.text(), "-2");
  Set(&edit, "Integer", 8);
  EXPECT_EQ(edit.text(), "3");
  EXPECT_TRUE(edit.IntegerMode());
  EXPECT_EQ(edit.RestraintKeys(), "+-0123456789");
}

TEST(GUIControls, ComboBoxesTakeTrimmedItemsAndReadIntegers) {
  TFrameGUI frame;
  // Items are split at line ends and trimmed, and blank ones are dropped, so four lines' worth of
  // white space and letters still yield two entries.
  auto* combo = static_cast<TComboBox2*>(frame.AddComboBox("c", "", "  a \n\n b\t"));
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "a");
  EXPECT_EQ(combo->itemText(1), "b");
  Set(combo, "Selected", QByteArray("b"));
  EXPECT_EQ(Get(combo, "ItemIndex").toInt(), 1);
  // ItemIndex counts from 0 and ItemIndex1 from 1, so the second item "b" is 1 in one and 2 in the
  // other.
  EXPECT_EQ(Get(combo, "ItemIndex1").toInt(), 2);
  Set(combo, "Selected", QByteArray("zz"));
  // Selecting a text that is not in the list clears the selection; the former "b" does not stay.
  EXPECT_EQ(Get(combo, "Selected").toByteArray(), "");

  auto* com = static_cast<TComboBox2*>(frame.AddEditCOM("port", "Port", "USB*"));
  EXPECT_EQ(com->toolTip(), "Filter is USB*");
  com->addItems({"COM1", "COM3"});
  com->setEditText("COM7");
  // The number is taken from the edit text, so a port that is typed but not listed still counts.
  EXPECT_EQ(Get(com, "Integer").toInt(), 7);
  Set(com, "Integer", 3);
  // Writing a number picks the entry that contains it, here "COM3". For 5 there is no such entry,
  // and the text becomes empty rather than a made-up "COM5".
  EXPECT_EQ(com->currentText(), "COM3");
  Set(com, "Integer", 5);
  EXPECT_EQ(com->currentText(), "");
  // A minus sign is not read as part of the number, which leaves -1 free to mean that the text has
  // no digits.
  EXPECT_EQ(FirstIntegerInText("-5"), 5);
  EXPECT_EQ(FirstIntegerInText("none"), -1);
  // Of the twenty digits the first sixteen are used, so the result fits into a long long without
  // overflow.
  EXPECT_EQ(FirstIntegerInText("x12345678901234567890"), 1234567890123456LL);
}

TEST(GUIControls, ACheckListBoxGivesItsCheckedItemsAsABitMask) {
  TFrameGUI frame;
  auto* list = static_cast<TCheckListBox2*>(frame.AddCheckListBox("c", "", "a\nb\nc\nd"));
  list->SetChecked(1, true);
  list->SetChecked(3, true);
  // Item i stands for bit i: items 1 and 3 give 2 + 8 = 10.
  EXPECT_EQ(Get(list, "Selected").toInt(), 10);
  // A write replaces the whole mask. 5 is 1 + 4, so items 0 and 2 become checked and item 1,
  // checked before, is cleared.
  Set(list, "Selected", 5);
  EXPECT_TRUE(list->IsChecked(0));
  EXPECT_FALSE(list->IsChecked(1));
  EXPECT_TRUE(list->IsChecked(2));
}

TEST(GUIControls, AListBoxPublishesItsIndexFromZeroAndFromOne) {
  TFrameGUI frame;
  auto* list = static_cast<TListBox2*>(frame.AddListBox("l", "", "a\nb"));
  Set(list, "ItemIndex1", 2);
  EXPECT_EQ(Get(list, "ItemIndex").toInt(), 1);
  Set(list, "ItemIndex", -1);
  // No selection is -1 counted from zero and therefore 0 counted from one.
  EXPECT_EQ(Get(list, "ItemIndex1").toInt(), 0);
  QMetaProperty selected;
  // Unlike the check list box and the combo box, a plain list box publishes no "Selected", so a
  // script has to use one of the indexes.
  EXPECT_FALSE(FindPublishedProperty(*list, "Selected", selected));
}

TEST(GUIControls, AGridReadsAndWritesItsColumnsAsLines) {
  TFrameGUI frame;
  auto* grid = static_cast<TStringGrid2*>(frame.AddGrid("g", ""));
  Set(grid, "FixedCols", 0);
  Set(grid, "FixedRows", 0);
  const std::tuple<int, int, const char*> cells[] = {{0, 0, "a"}, {1, 0, "b"}, {0, 1, "c"}, {1, 1, "d"}};
  for (const auto& [x, y, text] : cells) {
    // X and Y act as a cursor: they choose the cell that "Cell" reads and writes, so both must be
    // set before it.
    Set(grid, "X", x);
    Set(grid, "Y", y);
    Set(grid, "Cell", QByteArray(text));
  }
  // Each line of the text is one grid column, not a row: column 0 holds "a" above "c" and becomes
  // "a\tc". A line end follows the last column as well.
  EXPECT_EQ(Get(grid, "Text").toByteArray(), "a\tc\nb\td\n");
  Set(grid, "Text", QByteArray("1\t2\n3"));
  EXPECT_EQ(grid->CellText(0, 1), "2");
  EXPECT_EQ(grid->CellText(1, 0), "3");
  // The second line has one field, so the rest of that column is emptied; the old "d" must not
  // survive the write.
  EXPECT_EQ(grid->CellText(1, 1), "");
  // Outside the grid: nothing read, nothing written.
  Set(grid, "X", 5);
  Set(grid, "Cell", QByteArray("z"));
  EXPECT_EQ(Get(grid, "Cell").toByteArray(), "");
  // For a column outside the grid the width reads as -1, and the write of 99 that follows raises
  // no error. Back in column 0, the width can be set as usual.
  EXPECT_EQ(Get(grid, "ColWidth").toInt(), -1);
  Set(grid, "ColWidth", 99);
  Set(grid, "X", 0);
  Set(grid, "ColWidth", 77);
  EXPECT_EQ(Get(grid, "ColWidth").toInt(), 77);
}

TEST(GUIControls, AChartWithMaxXPointsScrollsItsSeries) {
  TFrameGUI frame;
  auto* chart = static_cast<TChart2*>(frame.AddChart("ch"));
  Set(chart, "Y", 1.0);  // no current series: nothing happens
  chart->AddSeries("one");
  Set(chart, "SeriesIndex", 1);
  Set(chart, "MaxXPoints", 3);
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) Set(chart, "Y", v);
  // MaxXPoints counts steps along the x axis, not values: 3 steps need 4 points, so of the five
  // values the first is dropped.
  EXPECT_EQ(chart->SeriesValues(1), (std::vector<double>{2, 3, 4, 5}));
  Set(chart, "SeriesIndex", 2);
  Set(chart, "Y", 9.0);
  // Series are numbered from 1 and there is no second one. The value 9 is discarded and must not
  // land in series 1, which keeps its four points.
  EXPECT_EQ(chart->SeriesValues(1).size(), 4u);
  // The axes have round divisions: the values 2 to 5 on an axis from 2 to 5 in steps of
  // 0.5, not in steps of 0.6.
  auto* y = qobject_cast<QValueAxis*>(chart->chart()->axes(Qt::Vertical).first());
  ASSERT_NE(y, nullptr);
  EXPECT_DOUBLE_EQ(y->min(), 2.0);
  EXPECT_DOUBLE_EQ(y->max(), 5.0);
  EXPECT_EQ(y->tickType(), QValueAxis::TicksDynamic);
  EXPECT_DOUBLE_EQ(y->tickInterval(), 0.5);
  Set(chart, "LegendVisible", false);
  // "LegendVisible" can be written but not read, so the test looks at the property itself instead
  // of calling Get.
  QMetaProperty legend;
  ASSERT_TRUE(FindPublishedProperty(*chart, "LegendVisible", legend));
  EXPECT_FALSE(legend.isReadable());
}

// The labels a value axis with dynamic ticks shows, in its own label format.
QStringList TickLabels(const QValueAxis& axis) {
  QStringList labels;
  const double step = axis.tickInterval();
  // Written as a negated comparison so that NaN is caught along with zero and negative steps; any
  // of these would break the division or the loop below.
  if (!(step > 0)) return labels;
  const QByteArray format = axis.labelFormat().toLatin1();
  // Ticks lie at anchor + k * step, and k starts at the first one inside the axis. With anchor 0,
  // step 1 and an axis from 0.02 to 5.8, k runs from 1 to 5. The 1e-9 margins keep a tick that
  // lies exactly on an end of the axis but is shifted by rounding.
  for (double k = std::ceil((axis.min() - axis.tickAnchor()) / step - 1e-9); axis.tickAnchor() + k * step <= axis.max() + 1e-9; ++k)
    labels << QString::asprintf(format.constData(), axis.tickAnchor() + k * step);
  return labels;
}

TEST(GUIControls, AChartTicksItsAxesAtRoundStepsAndItsLegendBoxesShowAndHideSeries) {
  TFrameGUI frame;
  auto* chart = static_cast<TChart2*>(frame.AddChart("ch"));
  chart->AddSeries("rising");
  chart->AddSeries("falling");
  for (double v : {1.0, 2.3, 3.5, 4.8, 5.8}) chart->AppendPoint(1, v);
  for (double v : {0.05, 0.02}) chart->AppendPoint(2, v);
  // value(0) gives a null pointer when there is no axis, where first() on an empty list would be
  // undefined; the assertion below then reports it.
  auto* x = qobject_cast<QValueAxis*>(chart->chart()->axes(Qt::Horizontal).value(0));
  auto* y = qobject_cast<QValueAxis*>(chart->chart()->axes(Qt::Vertical).value(0));
  ASSERT_TRUE(x && y);
  EXPECT_EQ(TickLabels(*x), (QStringList{"0", "1", "2", "3", "4"}));
  // Both series share this axis. The smallest value is 0.02, just above 0, so the first round tick
  // is 1.
  EXPECT_EQ(TickLabels(*y), (QStringList{"1", "2", "3", "4", "5"}));

  QCheckBox* rising = chart->LegendBox(1);
  QCheckBox* falling = chart->LegendBox(2);
  ASSERT_TRUE(rising && falling);
  EXPECT_EQ(chart->LegendBox(3), nullptr);
  EXPECT_EQ(rising->text(), "rising");
  EXPECT_TRUE(rising->isChecked());
  chart->resize(400, 250);
  chart->window()->show();
  // The geometry checked below is settled by layout and display, so the window must be on screen
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chart->window()));
  EXPECT_GE(rising->width(), rising->sizeHint().width()) << "the title is not cut";
  EXPECT_TRUE(chart->chart()->plotArea().right() < chart->width() - rising->width()) << "the legend stands beside the plot";
  // The click goes near the left edge, onto the check mark. The default, the centre, can miss the
  // part of a wide check box that reacts to clicks.
  QTest::mouseClick(falling, Qt::LeftButton, {}, QPoint(8, falling->height() / 2));
  // The chart's own list counts from 0 while LegendBox counts from 1, so the second box belongs to
  // series().at(1).
  EXPECT_FALSE(chart->chart()->series().at(1)->isVisible());
  EXPECT_TRUE(chart->chart()->series().at(0)->isVisible());
  falling->setChecked(true);
  EXPECT_TRUE(chart->chart()->series().at(1)->isVisible());

  chart->SetSeriesLook(1, TColor(0x0000FF), 2);
  EXPECT_EQ(chart->LegendBox(1)->text(), "rising") << "a new look keeps the entries";
  Set(chart, "LegendVisible", false);
  // Hiding the legend hides its boxes but does not remove them: LegendBox(1) still returns one
  // here, and gives null only after ClearSeries.
  EXPECT_FALSE(chart->LegendBox(1)->isVisibleTo(chart));
  chart->ClearSeries();
  EXPECT_EQ(chart->LegendBox(1), nullptr);
}

TEST(GUIControls, AnXYSliderMapsItsKnobToTheRanges) {
  TFrameGUI frame;
  auto* slider = static_cast<TXYSlider*>(frame.AddXYSlider("xy", "XY"));
  ASSERT_EQ(slider->size(), QSize(300, 300));
  Set(slider, "PositionX", 0);
  Set(slider, "PositionY", 0);
  // The knob's travel is the slider's size less the knob's: 300 - 20 = 280. Position 0 is the
  // middle of -100 to 100, hence 140.
  EXPECT_EQ(slider->Knob()->pos(), QPoint(140, 140));
  // Knob positions are clamped to 0 to 280 before they are mapped, so -50 gives the minimum, and
  // 1000 gives the same maximum as 280.
  slider->SetKnobPosition(-50, -50);
  EXPECT_EQ(slider->PositionX(), -100);
  EXPECT_EQ(slider->PositionY(), -100);
  slider->SetKnobPosition(1000, 280);
  EXPECT_EQ(slider->PositionX(), 100);
  EXPECT_EQ(slider->PositionY(), 100);
}

// Guards the fix: an empty range or a knob as large as the slider divides by nothing.
TEST(GUIControls, AnXYSliderWithoutRangeOrTravelNeverDividesByZero) {
  TXYSlider slider;
  slider.resize(300, 300);
  slider.SetMinX(5);
  slider.SetMaxX(5);
  slider.SetPositionX(7);
  // With MinX equal to MaxX there is no proportion to compute, so the knob goes to the start of
  // its travel.
  EXPECT_EQ(slider.Knob()->x(), 0);
  slider.SetKnobPosition(100, 100);
  // Any knob place in an empty range means its one value, 5.
  EXPECT_EQ(slider.PositionX(), 5);
  slider.SetKnobSize(300);
  slider.SetKnobPosition(10, 10);
  EXPECT_EQ(slider.Knob()->pos(), QPoint(0, 0));
  // A knob as large as the slider has no travel; it stays at 0, which stands for the minimum of
  // the untouched Y range.
  EXPECT_EQ(slider.PositionY(), -100);
  slider.SetKnobSize(400);  // larger than the slider
  slider.UpdateKnob();
  // Here the travel would be 300 - 400 = -100. It must count as none, or the knob would be placed
  // outside the slider.
  EXPECT_EQ(slider.Knob()->pos(), QPoint(0, 0));
  slider.grab();  // paints the axes with an empty range
}

TEST(GUIControls, DraggingTheKnobToTheTopLeftGivesTheMinimum) {
  TFrameGUI frame;
  frame.resize(500, 500);
  frame.show();
  auto* slider = static_cast<TXYSlider*>(frame.AddXYSlider("xy", ""));
  slider->SetPositionX(0);
  QApplication::processEvents();
  QPushButton* knob = slider->Knob();
  QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(5, 5));
  // The coordinates are relative to the knob: 200 pixels up and left of the point where it was
  // gripped. From x = 140 that leads to -60, which is clamped to 0. The left button is given as
  // held, as in a real drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(5 - 200, 5 - 200), knob->mapToGlobal(QPointF(5 - 200, 5 - 200)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(knob, &move);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5 - 200, 5 - 200), knob->mapToGlobal(QPointF(5 - 200, 5 - 200)),
                 Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(knob, &up);
  EXPECT_EQ(slider->PositionX(), -100);
  EXPECT_EQ(slider->PositionY(), -100);
}

// Guards the fix: a memo or shape whose caption label was removed does not touch it.
TEST(GUIControls, MovingAMemoOrShapeMovesItsLabelWhileItExists) {
  TFrameGUI frame;
  auto* memo = static_cast<TMemo2*>(frame.AddMemo("m", "Notes"));
  auto* shape = static_cast<TShape2*>(frame.AddShape("s", "Lamp"));
  auto* memoLabel = static_cast<QLabel*>(frame.FindComponent("m_Label"));
  ASSERT_NE(memoLabel, nullptr);
  EXPECT_EQ(memoLabel->x() + memoLabel->width(), 6 + 117);
  Set(memo, "Left", 300);
  // The caption ends 3 pixels left of the memo, so its x depends on its own width; its y is 3
  // pixels below the memo's top.
  EXPECT_EQ(memoLabel->x(), 300 - memoLabel->width() - 3);
  Set(memo, "Top", 50);
  EXPECT_EQ(memoLabel->y(), 53);
  EXPECT_EQ(Get(memo, "Label").value<QObject*>(), memoLabel);
  EXPECT_EQ(frame.Remove("*_Label"), 2);
  // Removed components are deleted later through the event queue. Delivering those deletions now
  // makes sure that the labels are really gone before their owners are moved.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Set(memo, "Left", 10);
  Set(shape, "Top", 10);
  EXPECT_EQ(Get(memo, "Label").value<QObject*>(), nullptr);
  EXPECT_EQ(memo->x(), 10);
  EXPECT_EQ(shape->y(), 10);
}

TEST(GUIControls, AMemoExchangesEscapedTextAndCanDropEmptyLines) {
  TMemo2 memo;
  // The doubled backslashes reach the memo as escapes: \n becomes a line end, and the two \x bytes
  // together form one UTF-8 character.
  Set(&memo, "Text", QByteArray("one\\ntwo \\xC3\\xA4\n\n  \nthree"));
  EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("one\ntwo \xC3\xA4\n\n  \nthree"));
  // Reading is not the exact reverse: line ends stay as they are, bytes outside ASCII come back as
  // \x escapes, and a final line end is added.
  EXPECT_EQ(Get(&memo, "Text").toByteArray(), "one\ntwo \\xC3\\xA4\n\n  \nthree\n");
  Set(&memo, "RemoveEmptyLines", true);
  // Lines made up of blanks count as empty too, so both the empty line and the one with two blanks
  // disappear.
  EXPECT_EQ(Get(&memo, "Text").toByteArray(), "one\ntwo \\xC3\\xA4\nthree\n");
  // Guards the fix: a backslash survives reading the text and writing it back.
  memo.setPlainText("C:\\temp\\new");
  // If reading left the backslashes unescaped, writing would turn "\t" into a tab and "\n" into a
  // line end. The final line end that reading adds must vanish again as well.
  Set(&memo, "Text", Get(&memo, "Text"));
  EXPECT_EQ(memo.toPlainText(), "C:\\temp\\new");
}

TEST(GUIControls, ColorsTravelAsRGBAndInTheClassLibrarysOrder) {
  TColorBox2 box;
  Set(&box, "RGB", 0xFF0000);
  EXPECT_EQ(box.currentText(), "Red");
  // Red is 0xFF0000 as RGB and 0x0000FF as BGR; the two properties are views of one colour with
  // the outer bytes swapped.
  EXPECT_EQ(Get(&box, "BGR").toInt(), 0x0000FF);
  Set(&box, "RGB", 0x123456);
  EXPECT_EQ(box.currentIndex(), 0);  // the custom entry
  EXPECT_EQ(Get(&box, "RGB").toInt(), 0x123456);
  Set(&box, "BGR", 0xFF0000);
  EXPECT_EQ(box.currentText(), "Blue");
  TShape2 shape;
  Set(&shape, "BorderColor", 0x00FF00);
  Set(&shape, "FillColor", 0x0000FF);
  // The shape's colour properties take RGB order: 0x0000FF written to FillColor is blue, not red.
  EXPECT_EQ(shape.PenColor(), clLime);
  EXPECT_EQ(shape.BrushColor(), clBlue);
}

TEST(GUIControls, AnImageRefusesAnEmptyPathAndKeepsItsPicture) {
  QTemporaryDir dir;
  const QString file = dir.filePath("p.png");
  QImage image(7, 5, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(file));
  TImage2 picture;
  Set(&picture, "Path", file.toUtf8());
  // The control takes the size of the loaded picture.
  EXPECT_EQ(picture.size(), QSize(7, 5));
  EXPECT_THROW(picture.SetPath("   "), TError);
  EXPECT_THROW(picture.SetPath(dir.filePath("missing.png").toUtf8()), TError);
  // A path must be accepted completely or not at all: after a blank path and a missing file, both
  // the old path and the old picture are still there.
  EXPECT_EQ(picture.Path(), file.toUtf8());
  EXPECT_FALSE(picture.pixmap().isNull());
}

TEST(GUIControls, ARadioGroupSelectsOneItem) {
  TFrameGUI frame;
  auto* group = static_cast<TRadioGroup2*>(frame.AddRadioGroup("r", "Mode", "a\nb\nc"));
  EXPECT_EQ(group->title(), "Mode");
  // Before a choice is made the index is -1. Afterwards the property follows writes and the user's
  // clicks alike.
  EXPECT_EQ(Get(group, "ItemIndex").toInt(), -1);
  Set(group, "ItemIndex", 2);
  EXPECT_EQ(Get(group, "ItemIndex").toInt(), 2);
  group->Button(0)->click();
  EXPECT_EQ(Get(group, "ItemIndex").toInt(), 0);
}

}  // namespace
