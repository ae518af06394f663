// Form text loaded into a GUI frame, and control-value files written and read back.
#include "Frames/GUI/GUIFrm.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Frames/GUI/GUIControlsMore.h"
#include "Frames/GUI/GUIFormText.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An empty result means that f raised no TError; exceptions of other types pass through and fail
// the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

// A file that cannot be opened reads as an empty string, so the comparison in the caller fails
// instead of this helper.
QString ReadFile(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The reader test below addresses properties by index, so their order here matters: Caption is the
// fifth of ok, Items.Strings the third of list and Caption the third of panel. The doubled quote,
// the character code after 'two', the joined strings and the nested check box each exercise one
// rule of the notation.
const char* const Layout = R"(object ScrollBox: TScrollBox
  Left = 0
  Align = alClient
  TabOrder = 0
  object ok: TButton
    Left = 8
    Top = 16
    Width = 75
    Height = 25
    Caption = 'O''K'
    TabOrder = 0
  end
  object list: TListBox
    Left = 8
    Top = 48
    Items.Strings = (
      'one'
      'two'#228)
  end
  object panel: TPanel
    Left = 100
    Top = 10
    Caption = 'Panel ' + 'text'
    object inner: TCheckBox
      Left = 4
      Top = 4
      Caption = 'Inner'
      Checked = True
    end
  end
end
)";

TEST(GUIFormText, TheReaderBuildsTheTreeOfObjects) {
  const TFormObject top = ParseFormText(Layout);
  EXPECT_EQ(top.Name, "ScrollBox");
  EXPECT_EQ(top.ClassName, "TScrollBox");
  // An ASSERT, because the lines after it index into the children and would read past the end of a
  // shorter list.
  ASSERT_EQ(top.Children.size(), 3u);
  EXPECT_EQ(top.Children[0].Properties[4].Value.Text, "O'K");
  // Character code 228 is U+00E4, which takes the two bytes C3 A4 in UTF-8. It follows the quoted
  // part without a space and extends that same item.
  EXPECT_EQ(top.Children[1].Properties[2].Value.Items[1].Text, "two\xC3\xA4");
  EXPECT_EQ(top.Children[2].Properties[2].Value.Text, "Panel text");
  EXPECT_EQ(top.Children[2].Children[0].ClassName, "TCheckBox");
}

// The controls are looked up as Qt children by object name, since the frame's own component list
// stays empty after a load.
TEST(GUIFormText, ControlsFromFormTextAreChildrenButNoComponentsOfTheFrame) {
  TFrameGUI frame;
  frame.LoadFormText(Layout);
  auto* ok = frame.Content()->findChild<TButton*>("ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->geometry(), QRect(8, 16, 75, 25));
  EXPECT_EQ(ok->text(), "O'K");
  auto* list = frame.Content()->findChild<TListBox*>("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 2);
  auto* inner = frame.Content()->findChild<TCheckBox*>("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->isChecked());
  // findChild searches all levels, so finding inner does not show where it hangs; its parent has
  // to be checked separately.
  EXPECT_EQ(inner->parentWidget()->objectName(), "panel");
  // Not in the list, not found by name, not removed by a mask.
  EXPECT_TRUE(frame.Components().empty());
  EXPECT_EQ(frame.FindComponent("ok"), nullptr);
  EXPECT_EQ(frame.Remove("*"), 0);
  // The frame checks names against its component list, so "ok" is still free for a script although
  // a loaded button already bears it.
  EXPECT_NO_THROW(frame.AddButton("ok", "mine"));
}

// Only the unknown class is named in its message; the other faults share one general text, whose
// spelling is compared letter by letter.
TEST(GUIFormText, FaultsBecomeTheFramesErrors) {
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Error;
  };
  // Forty objects opened and forty closed: the text is balanced, so it cannot fail for a missing
  // end as the "no end" case does.
  const std::string deep = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "object a" + std::to_string(i) + ": TPanel\n";
    for (int i = 0; i < 40; ++i) text += "end\n";
    return text;
  }();
  const TCase cases[] = {
      {"unknown class", "object S: TScrollBox\nobject x: TFoo\nend\nend", "Class TFoo not found"},
      {"syntax", "object S: TScrollBox\n Left = \nend", "Unexpected exeption"},
      {"unterminated string", "object S: TScrollBox\nobject x: TButton\nCaption = 'abc\nend\nend", "Unexpected exeption"},
      {"unknown property", "object S: TScrollBox\nobject x: TButton\nColour = 5\nend\nend", "Unexpected exeption"},
      {"wrong value kind", "object S: TScrollBox\nobject x: TButton\nLeft = 'five'\nend\nend", "Unexpected exeption"},
      {"no end", "object S: TScrollBox\nobject x: TButton\n", "Unexpected exeption"},
      {"too deep", deep, "Unexpected exeption"},
      {"too long", std::string(TFormTextLimits::MaxBytes + 1, ' '), "Unexpected exeption"},
      {"empty", "", "Unexpected exeption"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a new frame, so whatever a failed load leaves behind cannot affect the next
    // one.
    TFrameGUI frame;
    EXPECT_EQ(ErrorOf([&] { frame.LoadFormText(c.Text); }), c.Error);
  }
}

TEST(GUIFormText, ASecondLoadOfTheSameNamesFailsAndKeepsTheFirst) {
  TFrameGUI frame;
  frame.LoadFormText(Layout);
  EXPECT_EQ(ErrorOf([&] { frame.LoadFormText(Layout); }), "Unexpected exeption");
  // One match shows both that the first button survived and that the refused load left no second
  // one beside it.
  EXPECT_EQ(frame.Content()->findChildren<TButton*>("ok").size(), 1);
}

TEST(GUIFormText, LoadFormFileReadsAFileAndNamesAMissingOne) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("none.txt");
  TFrameGUI frame;
  // The message carries the full path as it was passed in, not just the file name.
  EXPECT_EQ(ErrorOf([&] { frame.LoadFormFile(missing); }), "File '" + missing.toStdString() + "' not found");
  const QString name = dir.filePath("layout.txt");
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(Layout);
  // Closing writes out the buffered text; LoadFormFile opens the file on its own and could
  // otherwise find it empty.
  file.close();
  frame.LoadFormFile(name);
  EXPECT_NE(frame.Content()->findChild<TButton*>("ok"), nullptr);
  // A directory exists, so it is not reported as missing, but it cannot be read as a form either
  // and ends in the general message.
  EXPECT_EQ(ErrorOf([&] { frame.LoadFormFile(dir.path()); }), "Unexpected exeption");
}

TEST(GUIFormText, TheRegistryKnowsTheFramesClasses) {
  for (const char* name : {"TStringGrid", "TAdvTreeComboBox", "TFrameAdvMemo", "TButton", "TChart2", "TCheckBox",
                           "TCheckListBox", "TColorBox2", "TComboBox", "TContainer", "TEdit", "THTMLButton",
                           "THTMLCheckBox", "THTMLabel", "THTMLRadioButton", "TImage", "TLabel", "TLabeledEdit",
                           "TListBox", "TMemo", "TRadioButton", "TRadioGroup2", "TShape2", "TStringGrid2", "TSurface",
                           "TXYSlider"})
    EXPECT_NE(TGUIClassRegistry::Instance().Find(name), nullptr) << name;
  // Class names are found without regard to case, and an unknown class gives a null pointer
  // instead of an exception.
  EXPECT_NE(TGUIClassRegistry::Instance().Find("tbutton"), nullptr);
  EXPECT_EQ(TGUIClassRegistry::Instance().Find("TForm"), nullptr);
}

// ---------------------------------------------------------------------------------------
// Control values

class GUIControlValues : public ::testing::Test {
 protected:
  // The frame gets controls that are saved, mixed with ones that are not: label, shape, chart,
  // info box, grid, and a hidden and a disabled check box. The order of the calls is also the
  // order of sections that the first test expects.
  void SetUp() override {
    Frame.resize(600, 800);
    Edit = static_cast<TLabeledEdit2*>(Frame.AddEdit("gain", "Gain"));
    Edit->SetNumber(2);
    Check = static_cast<TCheckBox*>(Frame.AddCheckBox("on", "On"));
    Check->setChecked(true);
    List = static_cast<TListBox2*>(Frame.AddListBox("list", "", "a\nb\nc"));
    List->SetItemIndex(2);
    Frame.AddLabel("label", "text");
    Frame.AddShape("shape", "");
    Frame.AddChart("chart");
    Frame.AddInfo("info", "Info", "x");
    Hidden = static_cast<TCheckBox*>(Frame.AddCheckBox("hidden", "H"));
    // The frame is never shown, so isVisible() is false for its other controls too; only this
    // explicit hide sets the control apart.
    Hidden->hide();
    Disabled = static_cast<TCheckBox*>(Frame.AddCheckBox("disabled", "D"));
    Disabled->setEnabled(false);
    Frame.AddGrid("grid", "");
    Button = static_cast<TButton*>(Frame.AddButton("button", "Press"));
    Slider = static_cast<TXYSlider*>(Frame.AddXYSlider("xy", ""));
    Memo = static_cast<TMemo2*>(Frame.AddMemo("memo", "Notes"));
    // Line breaks, quotes and a backslash are what a file with one line per key cannot hold as
    // they stand, so they test the escaping in both directions.
    Memo->setPlainText("line 1\nline \"2\"\n\\end");
    FileName = Dir.filePath("values.txt");
  }

  // Members are destroyed in reverse order, so the frame goes before the directory, which deletes
  // its files with itself.
  QTemporaryDir Dir;
  QString FileName;
  TFrameGUI Frame;
  // These pointers refer to controls inside Frame and are set anew by SetUp for each test.
  TLabeledEdit2* Edit = nullptr;
  TCheckBox* Check = nullptr;
  TListBox2* List = nullptr;
  TCheckBox* Hidden = nullptr;
  TCheckBox* Disabled = nullptr;
  TButton* Button = nullptr;
  TXYSlider* Slider = nullptr;
  TMemo2* Memo = nullptr;
};

TEST_F(GUIControlValues, OneSectionPerFocusableControlWithItsValueProperty) {
  SaveControlValues(Frame, "Setup", FileName);
  TIniFile ini(FileName);
  EXPECT_EQ(ini.ReadSections(), (QStringList{"Setup.gain", "Setup.on", "Setup.list", "Setup.button", "Setup.xy",
                                             "Setup.memo"}));
  EXPECT_EQ(ini.ReadString("Setup.gain", "Number", ""), "2");
  EXPECT_EQ(ini.ReadString("Setup.on", "Checked", ""), "1");
  EXPECT_EQ(ini.ReadString("Setup.list", "ItemIndex", ""), "2");
  EXPECT_EQ(ini.ReadString("Setup.button", "Caption", ""), "Press");
  // The whole section is compared, so a second key beside PositionX would fail here.
  EXPECT_EQ(ini.ReadSection("Setup.xy"), QStringList{"PositionX"});
  EXPECT_TRUE(ReadFile(FileName).startsWith("[Setup.gain]\nNumber=2\n\n[Setup.on]\nChecked=1\n"))
      << ReadFile(FileName).toStdString();
}

TEST_F(GUIControlValues, ValuesComeBackWhole) {
  SaveControlValues(Frame, "Setup", FileName);
  // The values are changed after saving, so the checks below can only pass if loading really
  // writes them back.
  Edit->SetNumber(7);
  Check->setChecked(false);
  List->SetItemIndex(0);
  Button->setText("other");
  Memo->setPlainText("gone");
  LoadControlValues(Frame, "Setup", FileName);
  EXPECT_EQ(Edit->text(), "2");
  EXPECT_TRUE(Check->isChecked());
  EXPECT_EQ(List->ItemIndex(), 2);
  EXPECT_EQ(Button->text(), "Press");
  EXPECT_EQ(Memo->toPlainText(), "line 1\nline \"2\"\n\\end");
}

TEST_F(GUIControlValues, AMissingSectionSetsTheDefault) {
  QFile file(FileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[Setup.list]\nItemIndex=1\n");
  file.close();
  // In mode 0 the edit's value property is Text, so the default expected below is an empty string
  // and not a number.
  Edit->SetMode(0);
  Edit->setText("abc");
  LoadControlValues(Frame, "Setup", FileName);
  // SetUp had checked this box; without a section Setup.on the load clears it instead of leaving
  // it alone.
  EXPECT_FALSE(Check->isChecked());
  EXPECT_EQ(Edit->text(), "");
  EXPECT_EQ(List->ItemIndex(), 1);
  EXPECT_EQ(Button->text(), "");
}

// Saving must look beyond the frame's component list, because controls from form text are not in
// it. The object's name becomes the second part of the section name.
TEST_F(GUIControlValues, ControlsFromFormTextAreSavedToo) {
  Frame.LoadFormText("object S: TScrollBox\n object extra: TCheckBox\n Checked = True\n end\nend\n");
  SaveControlValues(Frame, "P", FileName);
  TIniFile ini(FileName);
  EXPECT_EQ(ini.ReadString("P.extra", "Checked", ""), "1");
}

}  // namespace
