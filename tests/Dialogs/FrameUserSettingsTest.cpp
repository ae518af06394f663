// The user settings page: the project's script builds its GUI in the page's own
// restricted state, the stored values come back into it, Apply stores the GUI's values,
// Default shows the script's defaults; a hostile script can neither reach the system
// nor hang the dialog.
#include "Dialogs/FrameUserSettings.h"

#include "Core/Services.h"
#include "Dialogs/DialogMemoEdit.h"
#include "DialogsTestSupport.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Model/Project.h"
#include "Base/ModalAnswerer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

namespace {

// The message boxes of the page, answered and recorded.
class TAnsweringBoxes : public TMessageBoxService {
public:
  // Registers itself for the whole program and takes itself back in the destructor. In the fixture
  // it is declared before the page, so it is destroyed after it and the page never outlives its
  // message boxes.
  TAnsweringBoxes() { Services::SetMessageBox(this); }
  ~TAnsweringBoxes() override { Services::SetMessageBox(nullptr); }
  int ShowMessageBox(const QString& text, const QString&, unsigned flags) override {
    Texts.push_back(text);
    Flags.push_back(flags);
    // Returns at once with the answer the test has set beforehand, so no real box opens.
    return Answer;
  }
  int Answer = 6;
  std::vector<QString> Texts;
  std::vector<unsigned> Flags;
};

// A script with one edit field for its parameter gain.
const char* const GainScript =
    "userSettings = {parameter = {gain = 1, name = 'first'}}\n"
    "function userSettings:init() end\n"
    "function userSettings:open()\n"
    "  gui.add('Edit', 'gain', 'Gain')\n"
    "  gui.set('gain', tostring(self.parameter.gain))\n"
    "end\n"
    "function userSettings:apply()\n"
    "  self.parameter.gain = tonumber(gui.get('gain'))\n"
    "end\n";

// The order of the members matters: the page is declared last and so destroyed first, while the
// settings it writes to in Apply and the recording services still exist.
class FrameUserSettings : public ::testing::Test {
protected:
  // Looks the field up anew on each call, because a build can replace the controls. The result is
  // null when there is no such control or when it is not a line edit.
  QLineEdit* Gain() const { return qobject_cast<QLineEdit*>(Page.FrameGUI()->FindControl("gain")); }
  // SetUserSettings builds the script's GUI before it returns, so the controls and any script
  // errors can be checked right after Bind. The parameter is the inside of a Lua table without its
  // braces, such as " gain = 4,".
  void Bind(const char* source, const char* parameter = "") {
    Settings.FSource = source;
    Settings.FParameter = parameter;
    Page.SetUserSettings(Settings);
  }

  TRecordingErrors Errors;
  TAnsweringBoxes Boxes;
  ProjectSettings::TUserSettings Settings;
  TFrameUserSettings Page{nullptr};
};

TEST_F(FrameUserSettings, WithoutAScriptThePageShowsTheHintAndNothingToApply) {
  Bind("");
  Page.UpdateControls();
  // The page itself is never shown in these tests, so isVisible would be false for everything on
  // it. isVisibleTo tells whether the widget would show together with the page.
  EXPECT_TRUE(Page.Hint()->isVisibleTo(&Page));
  EXPECT_TRUE(Page.Hint()->text().contains("create a GUI for user settings"));
  EXPECT_FALSE(Page.FrameGUI()->isVisibleTo(&Page));
  EXPECT_FALSE(Page.ApplyButton()->isEnabled());
  EXPECT_EQ(Page.Lua(), nullptr);
}

TEST_F(FrameUserSettings, TheScriptsGUIShowsTheStoredValuesAndApplyStoresTheNewOnes) {
  Bind(GainScript, " gain = 4,");
  ASSERT_NE(Gain(), nullptr) << (Errors.LuaMessages.empty() ? "" : Errors.LuaMessages[0]);
  EXPECT_TRUE(Page.FrameGUI()->isVisibleTo(&Page));
  EXPECT_FALSE(Page.Hint()->isVisibleTo(&Page));
  EXPECT_TRUE(Page.ApplyButton()->isEnabled());
  EXPECT_EQ(Gain()->text(), "4") << "the stored value replaces the script's default";
  Gain()->setText("7");
  // Storing takes two steps: the button brings the GUI's values into Page.Parameter(), and only
  // Page.Apply() writes them to the bound settings. The stored table stands in for the script's
  // whole default table and is not merged with it, so the default name is absent from " gain =
  // 7,".
  Page.ApplyButton()->click();
  EXPECT_TRUE(Errors.Messages.empty());
  EXPECT_EQ(Page.Parameter(), " gain = 7,") << "the table as the parameter holds it, braces left out";
  EXPECT_EQ(Settings.FParameter, " gain = 4,") << "the project's copy changes with the dialog's OK only";
  Page.Apply();
  EXPECT_EQ(Settings.FParameter, " gain = 7,");
  EXPECT_EQ(Settings.FSource, GainScript);
  // Built again (as when the dialog opens again) with the applied values.
  Page.SetUserSettings(Settings);
  ASSERT_NE(Gain(), nullptr);
  EXPECT_EQ(Gain()->text(), "7");
}

TEST_F(FrameUserSettings, DefaultAsksAndShowsTheScriptsDefaultsWithoutStoringThem) {
  Bind(GainScript, " gain = 4,");
  Boxes.Answer = 7;  // No
  Page.DefaultButton()->click();
  ASSERT_EQ(Boxes.Texts.size(), 1u);
  EXPECT_EQ(Boxes.Texts[0], "Do you want to reset to the default paramter set?");
  EXPECT_EQ(Boxes.Flags[0], 4u | 32u);
  // After the answer No the page still shows the stored 4.
  EXPECT_EQ(Gain()->text(), "4");
  Boxes.Answer = 6;  // Yes
  Page.DefaultButton()->click();
  ASSERT_NE(Gain(), nullptr);
  EXPECT_EQ(Gain()->text(), "1");
  EXPECT_EQ(Page.Parameter(), " gain = 4,") << "only the next Apply stores the defaults";
  Page.ApplyButton()->click();
  // Checks the two fields one by one, because Lua gives no fixed order when it walks through a
  // table. The name is back because the state was built from the script's defaults this time,
  // without the stored table.
  EXPECT_TRUE(Page.Parameter().contains(" gain = 1,")) << Page.Parameter().toStdString();
  EXPECT_TRUE(Page.Parameter().contains(" name = 'first',")) << Page.Parameter().toStdString();
}

// The script comes with the project: it gets no io, os, debug or native code, whatever
// the security page allows.
TEST_F(FrameUserSettings, TheScriptRunsWithoutIoOsDebugOrNativeCode) {
  // The script reports through its own parameter: init notes what it can see, and Apply brings
  // that text out. tostring turns a missing library into the word nil, which table.concat could
  // not join otherwise. The table package itself must exist, since indexing a missing one would
  // raise an error.
  Bind("userSettings = {parameter = {}}\n"
       "function userSettings:init()\n"
       "  self.parameter.probe = table.concat({tostring(io), tostring(os), tostring(debug),\n"
       "    tostring(package.loadlib), tostring(package.cpath)}, ' ')\n"
       "end\n"
       "function userSettings:open() end\n"
       "function userSettings:apply() end\n");
  ASSERT_NE(Page.Lua(), nullptr);
  Page.ApplyButton()->click();
  EXPECT_EQ(Page.Parameter(), " probe = 'nil nil nil nil ',");
  EXPECT_TRUE(Errors.Messages.empty());
}

// A script that never ends stops at the instruction limit, in its build and in the
// handlers of its controls, so that opening the dialog cannot freeze the program.
TEST_F(FrameUserSettings, AnEndlessScriptIsStoppedInItsBuildAndInItsHandlers) {
  struct TCase {
    const char* Name;
    const char* Source;
  };
  const TCase cases[] = {
      {"open", "userSettings = {}\nfunction userSettings:init() end\n"
               "function userSettings:open() while true do end end\n"},
      {"timer", "userSettings = {}\nfunction userSettings:init() end\n"
                "function userSettings:open()\n"
                "  gui.add('Timer', 't')\n"
                "  gui.setEventHandler(self, 't', {Timer = function() while true do end end})\n"
                "end\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Errors.Messages.clear();
    Errors.LuaMessages.clear();
    // In the case "open" the endless loop runs inside this call, so the test gets any further only
    // if the limit stops the build.
    Bind(c.Source);
    // This script builds without an error and loops only in its handler. The handler is called
    // directly through OnTimer, so the test does not depend on the timer firing.
    if (std::string(c.Name) == "timer") {
      ASSERT_TRUE(Errors.LuaMessages.empty());
      QObject* timer = Page.FrameGUI()->FindComponent("t");
      ASSERT_NE(timer, nullptr);
      Page.FrameGUI()->OnTimer(timer);
    }
    // The stop is reported once and not again for each level it passes through. The lists are
    // cleared for each case, so the count belongs to this script alone.
    ASSERT_EQ(Errors.LuaMessages.size(), 1u);
    EXPECT_NE(Errors.LuaMessages[0].find("instruction limit reached"), std::string::npos) << Errors.LuaMessages[0];
  }
}

// The table is never closed, so the script does not even compile. Binding it reports the first
// error and leaves a state behind, which keeps Apply enabled. Apply then reports the second error,
// deletes the state and thereby disables itself.
TEST_F(FrameUserSettings, ASyntaxErrorKeepsTheStateUntilApplyFails) {
  Bind("userSettings = {\n");
  ASSERT_EQ(Errors.LuaMessages.size(), 1u);
  ASSERT_NE(Page.Lua(), nullptr) << "the state stays as far as it got";
  Page.UpdateControls();
  EXPECT_TRUE(Page.ApplyButton()->isEnabled());
  Page.ApplyButton()->click();
  EXPECT_EQ(Errors.LuaMessages.size(), 2u);
  EXPECT_EQ(Page.Lua(), nullptr) << "a failed apply deletes the state";
  EXPECT_FALSE(Page.ApplyButton()->isEnabled());
}

TEST_F(FrameUserSettings, EditScriptBuildsTheNewScriptAndAnEmptyOneOnlyHidesTheGUI) {
  Bind("");
  {
    // The click opens the editor as a modal dialog, so the answerer must be in place before it.
    // The block ends its life before the second one is set up.
    TScopedModalAnswerer answer([](QDialog& editor) {
      static_cast<TDialogMemoEdit&>(editor).Editor()->setText(GainScript);
      editor.reject();  // however the editor closes, its text is taken
      return true;
    });
    Page.findChild<QPushButton*>("ButtonEditScript")->click();
  }
  ASSERT_NE(Gain(), nullptr);
  // No parameter was bound, so the field shows the script's own default.
  EXPECT_EQ(Gain()->text(), "1");
  {
    TScopedModalAnswerer answer([](QDialog& editor) {
      static_cast<TDialogMemoEdit&>(editor).Editor()->setText("");
      editor.accept();
      return true;
    });
    Page.findChild<QPushButton*>("ButtonEditScript")->click();
  }
  Page.UpdateControls();
  EXPECT_FALSE(Page.FrameGUI()->isVisibleTo(&Page));
  EXPECT_NE(Page.Lua(), nullptr) << "the previous state stays";
  // Apply depends on the state and not on the visible GUI. That sets this case apart from a page
  // bound without a script, which has no state and a disabled button.
  EXPECT_TRUE(Page.ApplyButton()->isEnabled());
  EXPECT_EQ(Settings.FSource, "") << "the project's copy changes with the dialog's OK only";
}

}  // namespace
