// A GUI frame holding one control of each class, laid out in three containers, saved
// as a PNG. Run under Xvfb by the test "FrameGUI_screenshot"; offscreen it still checks
// that every control stands inside the frame.
#include "Frames/GUI/GUIFrm.h"

#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIControlsMore.h"
#include "common/ControlImage.h"

#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds a frame with a fixed layout, shows it, checks where its controls stand and grabs it as
// one image. A small picture is drawn and saved first, because the image control is later given
// its path, and the temporary folder lives until the test ends. The controls are added container
// by container and given sample values, then the window must be exposed before visibility,
// positions and pixels are read.
TEST(FrameGUIScreenshot, AFrameWithOneControlOfEachClass) {
  QTemporaryDir dir;
  QImage picture(48, 32, QImage::Format_RGB32);
  picture.fill(QColor(70, 130, 180));
  {
    // The painter has a block of its own so that it has finished with the picture before the
    // picture is saved.
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, "IMG");
  }
  const QString pictureFile = dir.filePath("picture.png");
  ASSERT_TRUE(picture.save(pictureFile));

  TFrameGUI frame;
  frame.resize(1200, 1000);
  frame.SetGridHidden(false);
  frame.AddInfo("info", "Info", "A GUI built by a script: one control of each class.");
  frame.AddHTMLInfo("htmlInfo", "HTMLInfo", "Text in <b>bold</b> and <font color=\"clRed\">red</font>.");

  // The three containers stand side by side under the info texts: 6 + 364 ends at 370, 375 + 430
  // at 805 and 810 + 390 at 1200, the frame's width. Their height, 120 + 880, ends at 1000, the
  // frame's height, so a change of the frame's size has to be carried through here.
  frame.AddContainer(6, 120, 364, 880);
  frame.AddLabel("label", "Label");
  frame.AddButton("button", "Button");
  frame.AddHTMLButton("htmlButton", "<b>HTML</b>Button");
  frame.AddHTMLLabel("htmlLabel", "<i>HTMLLabel</i>");
  frame.AddCheckBox("checkBox", "CheckBox");
  frame.AddHTMLCheckBox("htmlCheckBox", "<u>HTMLCheckBox</u>");
  frame.AddRadioButton("radioButton", "RadioButton");
  frame.AddHTMLRadioButton("htmlRadioButton", "<b>HTMLRadioButton</b>");
  auto* edit = static_cast<TLabeledEdit2*>(frame.AddEdit("edit", "Edit"));
  edit->SetMin(0);
  edit->SetMax(10);
  edit->SetNumber(2.5);
  frame.AddEdit("empty", "Empty edit");
  frame.AddEditIP("editIP", "EditIP", "");
  frame.AddEditCOM("editCOM", "EditCOM", "USB*");
  static_cast<TColorBox2*>(frame.AddColorBox("colorBox", "ColorBox"))->SetRGB(0x008000);
  static_cast<TComboBox2*>(frame.AddComboBox("comboBox", "ComboBox", "first\nsecond"))->SetItemIndex(1);
  static_cast<TListBox2*>(frame.AddListBox("listBox", "ListBox", "one\ntwo\nthree"))->SetItemIndex(1);
  static_cast<TCheckListBox2*>(frame.AddCheckListBox("checkListBox", "CheckListBox", "a\nb\nc"))->SetSelected(5);

  frame.AddContainer(375, 120, 430, 880);
  static_cast<TMemo2*>(frame.AddMemo("memo", "Memo"))->SetText("Memo line 1\nline 2");
  auto* grid = static_cast<TStringGrid2*>(frame.AddGrid("grid", "Grid"));
  grid->SetText("a\tb\n");
  static_cast<TRadioGroup2*>(frame.AddRadioGroup("radioGroup", "RadioGroup", "red\ngreen\nblue"))->SetItemIndex(0);
  static_cast<TScrollBar*>(frame.AddScrollBar("scrollBar"))->setValue(30);
  static_cast<TTrackBar*>(frame.AddTrackBar("trackBar"))->setValue(4);
  auto* shape = static_cast<TShape2*>(frame.AddShape("shape", "Shape"));
  shape->resize(240, 40);
  shape->SetFillColor(0xFFD700);
  shape->SetBorderColor(0x000000);
  static_cast<TImage2*>(frame.AddImage("image"))->SetPath(pictureFile.toUtf8());
  frame.AddSurface("surface")->resize(300, 60);
  frame.AddTimer("timer");

  frame.AddContainer(810, 120, 390, 880);
  auto* slider = static_cast<TXYSlider*>(frame.AddXYSlider("xySlider", "XYSlider"));
  slider->resize(200, 200);
  slider->SetPositionX(40);
  slider->SetPositionY(-30);
  auto* chart = static_cast<TChart2*>(frame.AddChart("chart"));
  chart->resize(360, 200);
  chart->AddSeries("Series 1");
  // The chart and grid calls below work on the control already added, so the casts must name the
  // class that the matching Add call built.
  chart->SetSeriesIndex(1);
  // SetY takes a value but no series, so the series index has to be set before this loop.
  for (double y : {1.0, 3.0, 2.0, 5.0, 4.0, 6.0}) chart->SetY(y);
  static_cast<TGUICodeEditor*>(frame.AddLuaEditor("luaEditor"))->SetSource("-- LuaEditor\nprint('hi')");
  auto* js = static_cast<TGUICodeEditor*>(frame.AddJavaScriptEditor("javaScriptEditor"));
  js->SetSource("// JavaScriptEditor\nlet x = 1;");
  js->resize(320, 120);
  frame.AddLine();

  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QTest::qWait(100);  // a short settle for late paints before the picture
  // Components are plain QObjects; one that is not a widget gives null in the cast and is skipped,
  // as are the containers themselves.
  for (QObject* component : frame.Components()) {
    auto* control = qobject_cast<QWidget*>(component);
    if (!control || qobject_cast<TContainer*>(control)) continue;
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_TRUE(control->isVisible());
    // Code editors take the frame's width wherever they stand.
    if (!qobject_cast<TGUICodeEditor*>(control)) {
      EXPECT_LE(control->x() + control->width(), frame.width());
    }
    // The height check holds for the code editors too; only the width check leaves them out.
    EXPECT_LE(control->y() + control->height(), frame.height());
  }
  const QImage image = frame.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
