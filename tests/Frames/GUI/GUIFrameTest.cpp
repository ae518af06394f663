// The GUI frame: placing controls, names, the free rectangle and used area, removal and
// repainting by mask, sizing of the host window, value properties.
#include "Frames/GUI/GUIFrm.h"

#include "Core/Error.h"
#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIControlsMore.h"

#include <QApplication>
#include <QPainter>

#include "Core/Utils.h"
#include <QScrollArea>
#include <QTest>

#include <lua.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Right and Bottom are edges, not sizes: an area at 10, 20 that is 200 wide and 100 high is given
// as 10, 20, 210, 120. Comparing edge by edge lets a failure name the wrong one.
void ExpectRect(const TGUIRect& r, int left, int top, int right, int bottom) {
  EXPECT_EQ(r.Left, left);
  EXPECT_EQ(r.Top, top);
  EXPECT_EQ(r.Right, right);
  EXPECT_EQ(r.Bottom, bottom);
}

// Returns an empty string when f ends without a TError, so comparing with "" checks that a call
// succeeds. Other exception types are not caught and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

TEST(FrameGUI, ANewFrameHasTheWholeAreaFreeAndASmallUsedArea) {
  TFrameGUI frame;
  ExpectRect(frame.GetFreeRect(), 6, 6, 32767, 32767);
  ExpectRect(frame.GetUsedRect(), 0, 0, 12, 12);
  EXPECT_TRUE(frame.GridHidden());
  EXPECT_EQ(frame.GridSize(), 50);
  EXPECT_TRUE(frame.ResizeParent());
  EXPECT_EQ(frame.Background(), clDefault);
}

TEST(FrameGUI, ControlsAreStackedBelowEachOther) {
  TFrameGUI frame;
  QWidget* label = frame.AddLabel("a", "x");
  // The free rectangle of an empty frame starts at 6, 6. A control takes its left edge and stands
  // 6 pixels below its top, hence y = 12.
  EXPECT_EQ(label->pos(), QPoint(6, 12));
  EXPECT_EQ(frame.GetFreeRect().Top, 12 + label->height());
  QWidget* edit = frame.AddEdit("e", "Gain");
  // Edits are set 120 pixels to the right of the free rectangle's left edge, 6 + 120 = 126, which
  // leaves room for the caption.
  EXPECT_EQ(edit->x(), 126);
  EXPECT_EQ(edit->y(), 12 + label->height() + 6);
  // The edit's own label stands left of it.
  auto* labeled = static_cast<TLabeledEdit2*>(edit);
  ASSERT_NE(labeled->EditLabel(), nullptr);
  EXPECT_LT(labeled->EditLabel()->x() + labeled->EditLabel()->width(), edit->x());
  QWidget* button = frame.AddButton("b", "Go");
  EXPECT_EQ(button->height(), 19);
  // The offset of the edit does not carry over: the button is back at x = 6, again 6 pixels below
  // the control before it.
  EXPECT_EQ(button->pos(), QPoint(6, edit->y() + edit->height() + 6));
}

// Every adder with its left offset (0 or 120) and whether it makes a caption label.
struct TAdderCase {
  const char* Class;
  std::function<QWidget*(TFrameGUI&)> Add;
  // Holds the resulting x and not the offset alone: the free rectangle's left edge of 6 plus 0 or
  // 120 gives 6 or 126.
  int Left;
  // True only when the caption is a component of its own, named c_Label. An edit shows a caption
  // too but has false here, as its label is not found under that name.
  bool Label;
};

TEST(FrameGUI, EachAdderPlacesItsControlAtTheFreeRectangle) {
  const std::vector<TAdderCase> cases = {
      {"Button", [](TFrameGUI& f) { return f.AddButton("c", "Cap"); }, 6, false},
      {"Chart", [](TFrameGUI& f) { return f.AddChart("c"); }, 6, false},
      {"CheckBox", [](TFrameGUI& f) { return f.AddCheckBox("c", "Cap"); }, 126, false},
      {"CheckListBox", [](TFrameGUI& f) { return f.AddCheckListBox("c", "Cap", "a\nb"); }, 126, true},
      {"ColorBox", [](TFrameGUI& f) { return f.AddColorBox("c", "Cap"); }, 126, true},
      {"ComboBox", [](TFrameGUI& f) { return f.AddComboBox("c", "Cap", "a\nb"); }, 126, true},
      {"Edit", [](TFrameGUI& f) { return f.AddEdit("c", "Cap"); }, 126, false},
      {"EditIP", [](TFrameGUI& f) { return f.AddEditIP("c", "Cap", ""); }, 126, true},
      {"EditCOM", [](TFrameGUI& f) { return f.AddEditCOM("c", "Cap", "USB*"); }, 126, true},
      {"Grid", [](TFrameGUI& f) { return f.AddGrid("c", "Cap"); }, 126, true},
      {"HTMLButton", [](TFrameGUI& f) { return f.AddHTMLButton("c", "<b>Cap</b>"); }, 6, false},
      {"HTMLCheckBox", [](TFrameGUI& f) { return f.AddHTMLCheckBox("c", "Cap"); }, 126, false},
      {"HTMLLabel", [](TFrameGUI& f) { return f.AddHTMLLabel("c", "Cap"); }, 6, false},
      {"HTMLRadioButton", [](TFrameGUI& f) { return f.AddHTMLRadioButton("c", "Cap"); }, 126, false},
      {"Image", [](TFrameGUI& f) { return f.AddImage("c"); }, 6, false},
      {"Label", [](TFrameGUI& f) { return f.AddLabel("c", "Cap"); }, 6, false},
      {"ListBox", [](TFrameGUI& f) { return f.AddListBox("c", "Cap", "a"); }, 126, true},
      {"LuaEditor", [](TFrameGUI& f) { return f.AddLuaEditor("c"); }, 6, false},
      {"JavaScriptEditor", [](TFrameGUI& f) { return f.AddJavaScriptEditor("c"); }, 6, false},
      {"Memo", [](TFrameGUI& f) { return f.AddMemo("c", "Cap"); }, 126, true},
      {"RadioButton", [](TFrameGUI& f) { return f.AddRadioButton("c", "Cap"); }, 126, false},
      {"RadioGroup", [](TFrameGUI& f) { return f.AddRadioGroup("c", "Cap", "a\nb"); }, 6, false},
      {"ScrollBar", [](TFrameGUI& f) { return f.AddScrollBar("c"); }, 6, false},
      {"Shape", [](TFrameGUI& f) { return f.AddShape("c", "Cap"); }, 126, true},
      {"Surface", [](TFrameGUI& f) { return f.AddSurface("c"); }, 6, false},
      {"TrackBar", [](TFrameGUI& f) { return f.AddTrackBar("c"); }, 6, false},
      {"XYSlider", [](TFrameGUI& f) { return f.AddXYSlider("c", "Cap"); }, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Class);
    TFrameGUI frame;
    // A control above moves the free rectangle down, so an adder that used the start position of
    // an empty frame would fail the check of y.
    frame.AddLabel("first", "above");
    // Read before the adder runs, because adding a control moves the top of the free rectangle
    // itself.
    const int top = frame.GetFreeRect().Top;
    QWidget* control = c.Add(frame);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->objectName(), "c");
    EXPECT_EQ(control->x(), c.Left);
    EXPECT_EQ(control->y(), top + 6);
    EXPECT_EQ(frame.FindComponent("c"), control);
    EXPECT_EQ(frame.FindComponent("c_Label") != nullptr, c.Label);
    // A failed add of the same name leaves the frame as it was.
    const std::size_t count = frame.Components().size();
    // The name is refused before anything is built. For adders with a caption this also means that
    // no stray label is left, which the count after it confirms.
    EXPECT_EQ(ErrorOf([&] { c.Add(frame); }), "Component name 'c' already exists!");
    EXPECT_EQ(frame.Components().size(), count);
  }
}

TEST(FrameGUI, NamesMustBeLuaNamesAndFree) {
  struct TCase {
    const char* Name;
    const char* Error;
  };
  // The name "end" is refused as a reserved word of Lua, and the letter outside ASCII as no part
  // of a Lua name. An empty name passes. "X" clashes with "x" because names are compared without
  // regard to case, and "x_Label" is taken by the caption of the list box.
  const TCase cases[] = {
      {"1a", "Component name '1a' is not valid!"},
      {"end", "Component name 'end' is not valid!"},
      {"a-b", "Component name 'a-b' is not valid!"},
      {"\xC3\xA4", "Component name '\xC3\xA4' is not valid!"},
      {"", ""},
      {"_ok1", ""},
      {"x", "Component name 'x' already exists!"},
      {"X", "Component name 'X' already exists!"},
      {"x_Label", "Component name 'x_Label' already exists!"},
  };
  TFrameGUI frame;
  frame.AddListBox("x", "Caption", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // CheckName only tests a name and does not reserve it, so the cases do not influence each
    // other and all see the same frame.
    EXPECT_EQ(ErrorOf([&] { frame.CheckName(c.Name); }), c.Error);
  }
}

TEST(FrameGUI, AContainerDefinesTheAreaOfTheControlsAfterIt) {
  TFrameGUI frame;
  QWidget* before = frame.AddLabel("before", "x");
  // Remembered now to show at the end that later containers do not move controls which were placed
  // before them.
  const QPoint place = before->pos();
  frame.AddContainer(10, 20, 200, 100);
  // The container replaces the free rectangle outright instead of being fitted below the label: 10
  // + 200 = 210 and 20 + 100 = 120.
  ExpectRect(frame.GetFreeRect(), 10, 20, 210, 120);
  QWidget* button = frame.AddButton("b", "B");
  // The usual rules apply inside the container: its left edge, and 6 pixels below its top, 20 + 6
  // = 26.
  EXPECT_EQ(button->pos(), QPoint(10, 26));
  QWidget* check = frame.AddCheckBox("c", "C");
  // The check box keeps its offset within the container, 10 + 120 = 130, and stands below the
  // button, which is 19 high: 26 + 19 + 6 = 51.
  EXPECT_EQ(check->pos(), QPoint(130, 26 + 19 + 6));
  frame.AddContainer(300, 40, 100, 50);
  QWidget* later = frame.AddButton("l", "L");
  // The newest container governs from here on, even though it starts higher than the controls of
  // the first one end: x = 300, y = 40 + 6.
  EXPECT_EQ(later->pos(), QPoint(300, 46));
  EXPECT_EQ(before->pos(), place);
  // The used area covers both containers.
  const TGUIRect used = frame.GetUsedRect();
  // The used area starts from 0, 0 and only grows, so the first container at x = 10 does not move
  // its left edge.
  EXPECT_EQ(used.Left, 0);
  // The right edge comes from the second container, 300 + 100, while the bottom of at least 120
  // comes from the first, as the second ends at 90.
  EXPECT_EQ(used.Right, 400);
  EXPECT_GE(used.Bottom, 120);
}

TEST(FrameGUI, AlignmentsMoveTheFreeRectangleOrNot) {
  TFrameGUI frame;
  frame.resize(600, 400);
  QWidget* left = frame.AddButton("l", "L");
  GUISetAlign(left, alLeft);
  left->setGeometry(0, 0, 40, 19);
  // A left-aligned control pushes the left edge to its own right side, 0 + 40, and no longer
  // counts for the top, which falls back to 6.
  EXPECT_EQ(frame.GetFreeRect().Left, 40);
  EXPECT_EQ(frame.GetFreeRect().Top, 6);
  QWidget* bottom = frame.AddButton("b", "B");
  GUISetAlign(bottom, alBottom);
  // When it was added, the button was unaligned and counted for the top. The new alignment takes
  // effect in the next query, without any call to refresh the layout.
  EXPECT_EQ(frame.GetFreeRect().Top, 6);
  GUISetAlign(bottom, alClient);
  EXPECT_EQ(frame.GetFreeRect().Top, 6);
}

TEST(FrameGUI, AnInfoBoxIsAlignedToTheTopAndCountsAtLeast250Wide) {
  TFrameGUI frame;
  QFont font = frame.font();
  // A fixed font size in pixels makes the height below computable on every machine: two lines of
  // 11 plus 35 gives 57.
  font.setPixelSize(11);
  frame.setFont(font);
  QWidget* info = frame.AddInfo("i", "Info", "one\ntwo");
  EXPECT_EQ(GUIAlignOf(info), alTop);
  EXPECT_EQ(info->height(), 11 * 2 + 35);
  ASSERT_NE(frame.FindComponent("i_Label"), nullptr);
  // The text is short, so the minimum width of 250 applies; the second frame uses a text wide
  // enough to exceed it.
  EXPECT_EQ(frame.GetUsedRect().Right, 250);
  TFrameGUI wide;
  wide.AddInfo("w", "Info", QString(200, QLatin1Char('W')));
  EXPECT_GT(wide.GetUsedRect().Right, 250);
  EXPECT_EQ(wide.GetUsedRect().Right, wide.InfoTextWidth(static_cast<QWidget*>(wide.FindComponent("w"))));
}

TEST(FrameGUI, RemoveFreesWhatTheMaskMatchesFromTheLast) {
  TFrameGUI frame;
  // This adds two components, x_Label and x. With the two buttons and the timer the frame holds
  // five, which the counts below use up.
  frame.AddListBox("x", "Cap", "");
  frame.AddButton("y1", "1");
  frame.AddButton("y2", "2");
  frame.AddTimer("t");
  // A QPointer turns null when its object is destroyed, which tells removal from the list apart
  // from the actual deletion.
  QPointer<QObject> button = frame.FindComponent("y1");
  EXPECT_EQ(frame.Remove("nothing"), 0);
  EXPECT_EQ(frame.Remove("x"), 1);
  // The mask must match the whole name, so "x" takes the list box and leaves its caption label in
  // place.
  EXPECT_NE(frame.FindComponent("x_Label"), nullptr);
  EXPECT_EQ(frame.FindComponent("x"), nullptr);
  // Masks ignore case and know character sets: "Y[0-9]" matches y1 and y2.
  EXPECT_EQ(frame.Remove("Y[0-9]"), 2);
  EXPECT_EQ(frame.FindComponent("y1"), nullptr);
  // Freed from the event loop, not at once.
  EXPECT_FALSE(button.isNull());
  // Deferred deletions wait for an event loop, which does not run in a test, so they are delivered
  // by hand here.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(button.isNull());
  EXPECT_EQ(frame.Remove("[abc"), 0);  // a malformed mask ends the walk
  // The two that remain are the caption label x_Label and the timer; a timer is a component as
  // well, though not a widget.
  EXPECT_EQ(frame.Remove("*"), 2);
  EXPECT_TRUE(frame.Components().empty());
  // A removed name may be taken again at once.
  EXPECT_NO_THROW(frame.AddButton("y1", "again"));
}

TEST(FrameGUI, UpdateCountsTheMatchingControls) {
  TFrameGUI frame;
  frame.AddButton("a1", "1");
  frame.AddButton("a2", "2");
  frame.AddButton("b", "3");
  // The result is the number of controls whose names match, so a mask that matches nothing gives 0
  // and no error.
  EXPECT_EQ(frame.Update("a*", true), 2);
  EXPECT_EQ(frame.Update("*", false), 3);
  EXPECT_EQ(frame.Update("c", false), 0);
}

TEST(FrameGUI, SetSizeResizesTheHostWindow) {
  QWidget host;
  host.resize(500, 400);
  auto* frame = new TFrameGUI(&host);
  frame->setGeometry(0, 0, 300, 200);
  frame->SetSize(0, 0);
  // The host keeps its surplus around the frame, 500 - 300 = 200 and 400 - 200 = 200. Added to it
  // is the minimum of 260 by 100 plus a margin of 16 by 9, which gives 476 by 309.
  EXPECT_EQ(host.width(), 500 - 300 + 276);
  EXPECT_EQ(host.height(), 400 - 200 + 109);
  // The call before changed the host, so it is put back; each case then starts from the same
  // surplus of 200 by 200.
  host.resize(500, 400);
  frame->SetSize(100, 50);  // the minimum 260 x 100
  EXPECT_EQ(host.width(), 476);
  EXPECT_EQ(host.height(), 309);
  host.resize(500, 400);
  frame->SetSize(400, 300);
  // Above the minimum the requested size is used as it is: 400 + 200 + 16 = 616 wide and 300 + 200
  // + 9 = 509 high.
  EXPECT_EQ(host.width(), 400 + 200 + 16);
  EXPECT_EQ(host.height(), 300 + 200 + 9);
  host.resize(500, 400);
  frame->SetResizeParent(false);
  frame->SetSize(400, 300);
  EXPECT_EQ(host.size(), QSize(500, 400));
  // No window around the frame: nothing happens.
  TFrameGUI alone;
  alone.resize(300, 200);
  alone.SetSize(400, 300);
  EXPECT_EQ(alone.size(), QSize(300, 200));
}

TEST(FrameGUI, UpdateBeginHidesTheScrollBoxUntilUpdateEnd) {
  TFrameGUI frame;
  frame.UpdateBegin();
  // The calls do not nest: after two of them a single UpdateEnd restores everything. Qt keeps
  // override cursors on a stack, so a second one set here would still be active at the last check.
  frame.UpdateBegin();
  // isHidden() reports an explicit hide. isVisible() would be false anyway, because the frame is
  // never shown.
  EXPECT_TRUE(frame.ScrollBox()->isHidden());
  EXPECT_FALSE(frame.ScrollBox()->isEnabled());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  frame.AddButton("b", "B");
  frame.UpdateEnd();
  EXPECT_FALSE(frame.ScrollBox()->isHidden());
  EXPECT_TRUE(frame.ScrollBox()->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(FrameGUI, ValuePropertiesFollowTheClassAndTheLuaType) {
  TFrameGUI frame;
  auto* edit = static_cast<TLabeledEdit2*>(frame.AddEdit("e", "E"));
  struct TCase {
    QObject* Control;
    int LuaType;
    const char* Property;
  };
  // The initialisers of a braced list run from left to right, so the list box "lb" exists by the
  // time the next entry looks it up. That pair shows the Lua type deciding: a number selects by
  // ItemIndex, a string by Selected. An empty property name means that the control has no value,
  // as for the info box, the chart and the shape.
  const TCase cases[] = {
      {frame.AddButton("b", "B"), LUA_TNUMBER, "Caption"},
      {frame.AddCheckBox("c", "C"), LUA_TNUMBER, "Checked"},
      {frame.AddCheckListBox("cl", "", ""), LUA_TNUMBER, "Selected"},
      {frame.AddComboBox("co", "", "a"), LUA_TNUMBER, "ItemIndex"},
      {frame.AddEditCOM("com", "", ""), LUA_TNUMBER, "Text"},
      {frame.AddColorBox("cb", ""), LUA_TNUMBER, "RGB"},
      {frame.AddEditIP("ip", "", ""), LUA_TNUMBER, "Text"},
      {edit, LUA_TNUMBER, "Text"},
      {frame.AddHTMLButton("hb", "x"), LUA_TNUMBER, "Caption"},
      {frame.AddHTMLLabel("hl", "x"), LUA_TNUMBER, "Caption"},
      {frame.AddLabel("l", "x"), LUA_TNUMBER, "Caption"},
      {frame.AddListBox("lb", "", ""), LUA_TNUMBER, "ItemIndex"},
      {frame.FindComponent("lb"), LUA_TSTRING, "Selected"},
      {frame.AddLuaEditor("le"), LUA_TSTRING, "Source"},
      {frame.AddMemo("m", ""), LUA_TSTRING, "Text"},
      {frame.AddRadioGroup("rg", "", "a"), LUA_TNUMBER, "ItemIndex"},
      {frame.AddScrollBar("sb"), LUA_TNUMBER, "Position"},
      {frame.AddTrackBar("tb"), LUA_TNUMBER, "Position"},
      {frame.AddXYSlider("xy", ""), LUA_TNUMBER, "PositionX"},
      {frame.AddInfo("gb", "G", ""), LUA_TNUMBER, ""},
      {frame.AddChart("ch"), LUA_TNUMBER, ""},
      {frame.AddShape("sh", ""), LUA_TNUMBER, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Control->objectName().toStdString());
    EXPECT_EQ(TFrameGUI::GetValuePropertyName(c.Control, "", c.LuaType), c.Property);
  }
  // For an edit the mode decides and not the Lua type, which stays a number throughout. Mode 0
  // comes last to show that the edit returns to Text.
  const std::pair<int, const char*> modes[] = {{1, "Number"}, {2, "Integer"}, {3, "Expression"}, {0, "Text"}};
  for (const auto& [mode, property] : modes) {
    edit->SetMode(mode);
    EXPECT_EQ(TFrameGUI::GetValuePropertyName(edit, "", LUA_TNUMBER), property);
  }
}

TEST(FrameGUI, PinEditorsAreFoundByNameAndControlsByTheirName) {
  TFrameGUI frame;
  QWidget pins;
  frame.AddPinEditor("InputPinsPanel", &pins);
  EXPECT_EQ(frame.FindPinEditor("InputPinsPanel"), &pins);
  // Pin editors are matched with regard to case, unlike the names of components.
  EXPECT_EQ(frame.FindPinEditor("inputpinspanel"), nullptr);
  // FindControl covers both kinds, so one lookup finds a pin editor as well as a control that was
  // added by name.
  EXPECT_EQ(frame.FindControl("InputPinsPanel"), &pins);
  QWidget* button = frame.AddButton("ok", "OK");
  EXPECT_EQ(frame.FindControl("ok"), button);
  // Without a maker of pin editors the adders say so.
  EXPECT_EQ(ErrorOf([&] { frame.AddInputPinEditor("inputs", nullptr, 0, 8); }),
            "Pin editors are not available here");
}

TEST(FrameGUI, LinesAndTimersTakeNoNamesOrPlaces) {
  TFrameGUI frame;
  frame.resize(400, 300);
  frame.AddLabel("a", "x");
  const int top = frame.GetFreeRect().Top;
  frame.AddLine();
  // A line uses up 8 pixels in all, its gap and its height being 4 each, instead of the 6 pixel
  // gap of the named controls.
  EXPECT_EQ(frame.GetFreeRect().Top, top + 4 + 4);
  frame.AddTimer("t");
  // A timer is no widget and takes no room, so the top stays where the line left it.
  EXPECT_EQ(frame.GetFreeRect().Top, top + 8);
  // The line has no name but is still an entry in the list, next to the label and the timer.
  EXPECT_EQ(frame.Components().size(), 3u);
  EXPECT_EQ(frame.Remove("t"), 1);
}

TEST(FrameGUI, ClassTemplatesListEveryClassWithASample) {
  QWidget owner;
  // The samples become children of the owner and are deleted together with it, so nothing here has
  // to free them.
  const auto templates = TFrameGUI::ClassTemplates(&owner);
  // An ASSERT, since front() and back() on an empty list would be undefined.
  ASSERT_EQ(templates.size(), 34u);
  EXPECT_EQ(templates.front().first, "Button('NAME', 'CAPTION')");
  EXPECT_EQ(templates.back().first, "XYSlider('NAME', 'CAPTION')");
  for (const auto& [text, sample] : templates) EXPECT_EQ(sample->parent(), &owner) << text.toStdString();
}

}  // namespace

namespace {

// Paints the layer below the controls into an image without showing a window. The image takes the
// size of the paint box, so a test has to resize that first. It starts out black, so a pixel that
// nothing has painted reads as 0.
QImage PaintBoxImage(TFrameGUI& frame) {
  QImage image(frame.PaintBox()->size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  frame.PaintBoxPaint(painter);
  // The painter has to let go of the image before the return, as it would otherwise still be
  // active on it while the image is handed to the caller.
  painter.end();
  return image;
}

// The mask drops the alpha byte, so expected colours have to be masked in the same way. Each call
// paints anew and therefore shows the settings of that moment.
QRgb PixelAt(TFrameGUI& frame, int x, int y) { return PaintBoxImage(frame).pixel(x, y) & 0xFFFFFF; }

// QRect's bottom() and right() are the last pixels inside, so both loops include them: QRect(10,
// 11, 1, 48) covers column 10 from row 11 to row 58. The colour must be passed without alpha.
int Count(const QImage& image, const QRect& area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == colour) ++n;
  return n;
}

// The lowest byte is red, the reverse of QRgb: 0x00FFFF gives red 255, green 255 and blue 0, which
// is yellow.
QRgb Bgr(std::uint32_t bgr) { return qRgb(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)) & 0xFFFFFF; }

TEST(FrameGUI, TheOverlayFramesEachContainerInItsOwnColour) {
  TFrameGUI frame;
  frame.resize(600, 400);
  frame.AddContainer(10, 10, 100, 50);
  frame.AddContainer(10, 70, 100, 50);
  frame.AddContainer(200, 10, 100, 50);
  // The button lands in the last container, at y = 10 + 6 = 16, and ends at 35. The free
  // rectangle's outline is therefore looked for in row 36.
  frame.AddButton("b", "B");
  // No layout runs while the frame is not shown, so the paint box gets its size by hand.
  frame.PaintBox()->resize(600, 400);
  frame.SetShowFreeRect(true);
  const QImage image = PaintBoxImage(frame);
  // Each container's left edge in its colour (the hatching of the used area crosses
  // it here and there).
  EXPECT_GT(Count(image, QRect(10, 11, 1, 48), Bgr(ColorOfIndex(0))), 30);
  // Colours follow the order in which the containers were added. More than 30 of the 48 pixels are
  // enough, as the hatching may cover some.
  EXPECT_GT(Count(image, QRect(10, 71, 1, 48), Bgr(ColorOfIndex(1))), 30);
  EXPECT_GT(Count(image, QRect(200, 11, 1, 48), Bgr(ColorOfIndex(2))), 30);
  // The free rectangle inside the third container is outlined in green, below the
  // button (its hatching lies under the used area's cross hatching).
  EXPECT_GT(Count(image, QRect(202, 36, 96, 1), qRgb(0, 128, 0) & 0xFFFFFF), 50);
  // Rows 12 to 21 lie above the button's lower edge. Green here would mean that the rectangle
  // still began at the container's top.
  EXPECT_EQ(Count(image, QRect(202, 12, 96, 10), qRgb(0, 128, 0) & 0xFFFFFF), 0);
}

TEST(FrameGUI, BackgroundAndGridArePaintedUnderTheControls) {
  TFrameGUI frame;
  frame.resize(300, 200);
  frame.PaintBox()->resize(300, 200);
  EXPECT_EQ(PixelAt(frame, 5, 5), qRgb(0, 0, 0) & 0xFFFFFF);  // nothing filled by default
  frame.SetBackground(clYellow);
  EXPECT_EQ(PixelAt(frame, 5, 5), qRgb(255, 255, 0) & 0xFFFFFF);
  // The grid is hidden in a new frame, so it has to be switched on before its lines can be
  // checked.
  frame.SetGridHidden(false);
  frame.SetGridSize(20);
  // With a size of 20 a vertical line falls on x = 40 and is one pixel wide, so x = 41 shows the
  // background again. Row 5 was chosen because no horizontal line runs through it.
  EXPECT_EQ(PixelAt(frame, 40, 5), qRgb(0xF5, 0xF5, 0xF5) & 0xFFFFFF);
  EXPECT_EQ(PixelAt(frame, 41, 5), qRgb(255, 255, 0) & 0xFFFFFF);
  frame.SetGridSize(0);  // no grid lines below one pixel, and no endless loop
  EXPECT_EQ(PixelAt(frame, 40, 5), qRgb(255, 255, 0) & 0xFFFFFF);
}

TEST(FrameGUI, SetSizeLeavesAMaximisedWindowAlone) {
  QWidget host;
  host.resize(500, 400);
  auto* frame = new TFrameGUI(&host);
  frame->setGeometry(0, 0, 300, 200);
  host.showMaximized();
  // The window state changes only once the events have been handled, so asking for it earlier
  // could skip the test needlessly.
  QApplication::processEvents();
  if (!host.isMaximized()) GTEST_SKIP() << "not on this machine: this platform does not maximise windows";
  // Measured after maximising, because this is the size that SetSize must leave untouched.
  const QSize size = host.size();
  frame->SetSize(400, 300);
  EXPECT_EQ(host.size(), size);
}

}  // namespace

TEST(FrameGUI, CodeEditorsAreTheCodeEditorFrameAndEndInsideTheFrame) {
  TFrameGUI frame;
  frame.resize(400, 300);
  // qobject_cast gives null when the adder returns some other class, and the ASSERTs below then
  // stop the test before the pointers are used.
  auto* lua = qobject_cast<TGUICodeEditor*>(frame.AddLuaEditor("lua"));
  auto* js = qobject_cast<TGUICodeEditor*>(frame.AddJavaScriptEditor("js"));
  ASSERT_NE(lua, nullptr);
  ASSERT_NE(js, nullptr);
  for (TGUICodeEditor* editor : {lua, js}) EXPECT_EQ(editor->x() + editor->width(), 400 - 12) << "already when added";
  EXPECT_EQ(lua->SyntaxKind(), TFrameAdvMemo::SyntaxLua) << "Lua with the live check";
  EXPECT_EQ(js->SyntaxKind(), TFrameAdvMemo::SyntaxJavaScript);
  // The published text reads and writes the editor's source.
  ASSERT_TRUE(lua->setProperty("Source", QByteArray("x = 1\nlocal = 2")));
  // Read through the method and through the property, to show that both refer to the same text.
  EXPECT_EQ(lua->GetSource(), "x = 1\nlocal = 2");
  EXPECT_EQ(lua->property("Source").toByteArray(), QByteArray("x = 1\nlocal = 2"));
  // The second line is deliberately wrong Lua: "local" is a reserved word and needs a name after
  // it. The check therefore returns false, and the error line counts from 1.
  EXPECT_FALSE(lua->LiveCheck());
  EXPECT_EQ(lua->ErrorLine(), 2);
  // A resize keeps both editors 12 pixels inside the frame's right edge.
  frame.resize(500, 300);
  // Qt holds back resize events for a widget that is not shown, so the handler is called directly.
  frame.FrameResize();
  for (TGUICodeEditor* editor : {lua, js}) {
    // The sum below could also hold for an editor pushed past the edge with no width left, so the
    // width is checked by itself.
    EXPECT_GT(editor->width(), 0);
    EXPECT_EQ(editor->x() + editor->width(), 500 - 12);
  }
}
