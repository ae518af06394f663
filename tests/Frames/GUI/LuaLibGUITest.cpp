// The gui script library driven from Lua: its texts, errors, the stopOnError rule, the
// functions that work without a frame, charts, and the GUI dialog.
#include "Frames/GUI/LuaLibGUI.h"

#include "Core/Services.h"
#include "Frames/GUI/DialogGUI.h"
#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Base/ModalAnswerer.h"
#include "common/ControlImage.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs short Lua expressions against the gui library and compares their results as text. The
// fixture joins a Lua state to a frame, and two recorders take the place of the message box and
// the script error display, so nothing waits for a user and the tests can read what would have
// been shown. Library errors arrive either raised, with a fixed prefix, or as nil and a message,
// depending on a registry switch. The dialog tests install an answerer first, which clicks a
// button while the script is still inside gui.dialog.
class TRecordingBoxes : public TMessageBoxService {
public:
  TRecordingBoxes() { Services::SetMessageBox(this); }
  ~TRecordingBoxes() override { Services::SetMessageBox(nullptr); }
  int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) override {
    Shown.push_back({text.toStdString(), caption.toStdString(), flags});
    // The box is answered at once, so gui.assert returns to the script without waiting.
    return 1;
  }
  struct TBox {
    std::string Text, Caption;
    unsigned Flags;
  };
  std::vector<TBox> Shown;
};

// Collects errors that are shown rather than raised to the calling script, such as one from a
// dialog's apply function. Like the boxes, it is registered from construction to destruction.
class TRecordingLuaErrors : public TLuaErrorDisplayService {
public:
  TRecordingLuaErrors() { LuaServices::SetLuaErrorDisplay(this); }
  ~TRecordingLuaErrors() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

class LuaLibGUI : public ::testing::Test {
protected:
  void SetUp() override {
    Lua = std::make_unique<TLua>(QStringLiteral("gui test"), std::string(), TLua::MaskAll);
    Lua->AddLibrary(new TLuaLibGUI, true);
    L = Lua->State();
    // Slot first, then scripts: the functions that need a frame raise an error while the state has
    // none.
    TLuaLibGUI::SwapGUI(L, &Frame);
    Frame.resize(500, 400);
  }

  // The results of the expression list as texts joined by "|", or "E:" and the error.
  std::string Eval(const std::string& code) {
    // The code is placed after a return, so it must be an expression list and not statements;
    // those go through Run. Several calls separated by commas are evaluated from left to right,
    // which the tests use to act and then look in one line. r[1] is the status from pcall, and r.n
    // counts nil results too.
    const std::string chunk =
        "local r = table.pack(pcall(function() return " + code + " end))\n"
        "if not r[1] then return 'E:' .. tostring(r[2]) end\n"
        "local t = {} for i = 2, r.n do t[#t + 1] = tostring(r[i]) end return table.concat(t, '|')";
    LuaDoString(L, chunk, 1);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  }
  // There is no pcall around the chunk, so a script error is not turned into text as in Eval.
  // Globals set here stay for later Eval calls in the same test.
  void Run(const std::string& chunk) { LuaDoString(L, chunk, 0); }

  // The order of the members matters: destruction runs backwards, so the Lua state goes first,
  // then its frame, and the recorders stay registered until both are gone.
  TRecordingBoxes Boxes;
  TRecordingLuaErrors LuaErrors;
  TFrameGUI Frame;
  std::unique_ptr<TLua> Lua;
  lua_State* L = nullptr;
};

// The prefix on errors that obey stopOnError while it is on. Argument count errors and the missing
// frame error come without it, so they are compared with a bare "E:".
const std::string Raised = "E:[sys.stopOnError == true]\n";

TEST_F(LuaLibGUI, PublishesItsConstantsAndIntroducesItself) {
  EXPECT_EQ(Eval("gui.MB_ABORT, gui.MR_NO, gui.MB_DONTSHOWAGAIN, gui.LUA_TTHREAD, gui.MB_ICONHAND"), "3|7|65536|8|16");
  EXPECT_EQ(Eval("type(gui.introduce), type(gui.__intrinsic)"), "function|userdata");
}

TEST_F(LuaLibGUI, OrderedPinNamesCountFromOne) {
  // Inputs count up from a and outputs from q, so input 3 is c and output 2 is r.
  EXPECT_EQ(Eval("gui.orderedInputName(1), gui.orderedInputName(3), gui.orderedOutputName(1), gui.orderedOutputName(2)"),
            "a|c|q|r");
  EXPECT_EQ(Eval("gui.orderedInputName()"), "E:Got 0 arguments expected 1 (S.I)");
}

TEST_F(LuaLibGUI, ArgumentCountErrorsQuoteTheSignature) {
  // The message quotes the signature text word for word, so changing a function's signature string
  // changes these expectations too.
  const std::pair<const char*, const char*> cases[] = {
      {"gui.assert(true)", "E:Got 1 arguments expected 2 to 65535 (ok.[caption],{condition,text})"},
      {"gui.remove()", "E:Got 0 arguments expected 1 (count:name)"},
      {"gui.setSize(1, 2, 3)", "E:Got 3 arguments expected 0 to 2 (.width,height)"},
      {"gui.dialog({})", "E:Got 1 arguments expected 2 (.T,caption)"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(Eval(code), expected) << code;
}

TEST_F(LuaLibGUI, WithoutAFrameOnlyTheFrameFunctionsFail) {
  // From here on the state has no frame, though the fixture's Frame object still exists.
  TLuaLibGUI::SwapGUI(L, nullptr);
  EXPECT_EQ(Eval("gui.add('Button', 'b')"), "E:No 'gui.*' library avail in this place");
  EXPECT_EQ(Eval("gui.getFreeRectangle()"), "E:No 'gui.*' library avail in this place");
  EXPECT_EQ(Eval("gui.orderedInputName(2), gui.tableToSource(5) == '', gui.assert(true, 'x')"), "b|true|true");
  // Without a project every block look-up finds nothing.
  EXPECT_EQ(Eval("gui.block('Gain')"), Raised + "Cant' find block 'Gain'");
  EXPECT_EQ(Eval("gui.showFormByName('Gain')"), Raised + "Can't find block 'Gain'");
}

TEST_F(LuaLibGUI, AddBuildsControlsAndReportsWhatItCannot) {
  // A container is given four numbers and no name; the answer is 10, the same as the first of
  // them.
  EXPECT_EQ(Eval("gui.add('Container', 10, 20, 200, 100)"), "10");
  EXPECT_EQ(Eval("gui.add('Button', 'ok', 'OK', {Hint = 'press'})"), "ok");
  EXPECT_NE(Frame.FindComponent("ok"), nullptr);
  EXPECT_EQ(Eval("gui.get('ok', 'Hint')"), "press");
  const std::string unknown = Eval("gui.add('Nope', 'x')");
  // rfind with position 0 tests that the text starts this way. The line number that follows is
  // left open, so edits to the library do not break the test, and the message is searched for
  // separately.
  EXPECT_EQ(unknown.rfind(Raised + "File: LuaLibGUI Line: ", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("\nUnknow class 'Nope'"), std::string::npos) << unknown;
  // The second table is the special configuration, which a button does not take. The check comes
  // after the control is built, so the error does not undo the add.
  const std::string noSpecial = Eval("gui.add('Button', 'b2', 'B', {}, {})");
  EXPECT_NE(noSpecial.find("No special configuration for 'Button'"), std::string::npos) << noSpecial;
  EXPECT_NE(Frame.FindComponent("b2"), nullptr) << "the button stays built";
  EXPECT_EQ(Eval("gui.add('Button', 'ok', 'again')").substr(0, 2), "E:") << "a taken name is refused";
}

TEST_F(LuaLibGUI, ChartSeriesFromAddAndSet) {
  // The tables after the property table are series, one each. The second has no Name and gets the
  // letter of its position, b.
  EXPECT_EQ(Eval("gui.add('Chart', 'c', {}, {Name = 'x', Data = {1, 2, 3}}, {Data = {4}})"), "c");
  auto* chart = qobject_cast<TChart2*>(Frame.FindComponent("c"));
  ASSERT_NE(chart, nullptr);
  ASSERT_EQ(chart->SeriesCount(), 2);
  EXPECT_EQ(chart->SeriesTitle(1), QStringLiteral("x"));
  EXPECT_EQ(chart->SeriesValues(1), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(chart->SeriesTitle(2), QStringLiteral("b"));

  Eval("gui.add('Chart', 'p')");
  // Plain numbers append one point to each series per call, so the two calls give {1, 5} and {2,
  // 6}. The chart starts without series, and the first call creates both.
  EXPECT_EQ(Eval("gui.set('p', {data = 1}, {data = 2})"), "");
  EXPECT_EQ(Eval("gui.set('p', {data = 5}, {data = 6})"), "");
  auto* points = qobject_cast<TChart2*>(Frame.FindComponent("p"));
  ASSERT_EQ(points->SeriesCount(), 2);
  EXPECT_EQ(points->SeriesTitle(1), QStringLiteral("1"));
  EXPECT_EQ(points->SeriesValues(1), (std::vector<double>{1, 5}));
  EXPECT_EQ(points->SeriesValues(2), (std::vector<double>{2, 6}));
  // The first series gets a number and the second a table. The 1 would already have been appended
  // to series 1 if the check ran series by series while adding.
  const std::string mixed = Eval("gui.set('p', {data = 1}, {data = {1, 2}})");
  EXPECT_NE(mixed.find("Impossible to mix table and values data elements"), std::string::npos) << mixed;
  EXPECT_EQ(points->SeriesValues(1), (std::vector<double>{1, 5})) << "nothing changes before the checks pass";
  // A table set replaces every series.
  Eval("gui.set('p', {name = 'only', data = {7, 8}})");
  // Two series stood here before, so a count of one shows that the old ones were dropped and not
  // just renamed.
  ASSERT_EQ(points->SeriesCount(), 1);
  EXPECT_EQ(points->SeriesTitle(1), QStringLiteral("only"));
}

TEST_F(LuaLibGUI, SetAndGetByNameTableAndProperty) {
  Eval("gui.add('Edit', 'gain', 'Gain'), gui.add('CheckBox', 'on', 'On')");
  // The table form passes over unknown names without an error and counts the controls it set: gain
  // and on make 2 out of three entries.
  EXPECT_EQ(Eval("gui.set({gain = '2.5', on = true, missing = 1})"), "2");
  EXPECT_EQ(Eval("gui.get('gain')"), "2.5");
  // The table is global because gui.get fills it in place and the next Eval reads it. Its count is
  // 2 here although only gain names a control, and the entry for the unknown name keeps its value.
  Run("values = {gain = '', missing = 'keep'}");
  EXPECT_EQ(Eval("gui.get(values)"), "2");
  EXPECT_EQ(Eval("values.gain, values.missing"), "2.5|keep");
  EXPECT_EQ(Eval("gui.set('gain', '3')"), "true");
  EXPECT_EQ(Eval("gui.get('gain', 'Text')"), "3");
  // A dotted name is looked up as one property name and is not followed into a sub-property.
  const std::string dotted = Eval("gui.get('gain', 'Font.Size')");
  EXPECT_NE(dotted.find("Can't find property 'Font.Size'"), std::string::npos) << dotted;
  // With a single name an unknown component is an error, unlike in the table form above.
  const std::string missing = Eval("gui.set('nothing', 1)");
  EXPECT_NE(missing.find("Can't find component 'nothing'"), std::string::npos) << missing;
  EXPECT_EQ(Eval("gui.set(5)"), Raised + "Parameter 1 must be a table");
}

TEST_F(LuaLibGUI, StopOnErrorOffReturnsNilAndTheMessage) {
  // The switch lives in the registry of this Lua state. The fixture builds a new state for each
  // test, so it need not be set back.
  Run("debug.getregistry().stopOnError = false");
  EXPECT_EQ(Eval("gui.set(5)"), "nil|Parameter 1 must be a table");
  // No component x exists in any of these three calls, yet the first two complain about their
  // arguments: the arguments are checked before the component is looked up.
  EXPECT_EQ(Eval("gui.setEventHandler(1, 'x', {})"), "nil|Argument 1 must be a table (self)");
  EXPECT_EQ(Eval("gui.setEventHandler({}, 'x', 2)"), "nil|Argument 3 must be a table (event handler list)");
  EXPECT_EQ(Eval("gui.setEventHandler({}, 'x', {})"), "nil|Can't find component 'x'");
  // Argument counts are plain errors whatever stopOnError says.
  EXPECT_EQ(Eval("gui.remove()"), "E:Got 0 arguments expected 1 (count:name)");
}

TEST_F(LuaLibGUI, AssertShowsTheFirstFailingText) {
  EXPECT_EQ(Eval("gui.assert(false, 'first')"), "false");
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0].Text, "first");
  EXPECT_EQ(Boxes.Shown[0].Caption, "Assert");
  // 16 is the value that gui.MB_ICONHAND has in the constants test.
  EXPECT_EQ(Boxes.Shown[0].Flags, 16u);
  // A leading string is the caption, and pairs of condition and text follow. The first pair holds,
  // so the box shows the text of the second.
  EXPECT_EQ(Eval("gui.assert('Check', true, 'one', false, 'two')"), "false");
  EXPECT_EQ(Boxes.Shown.back().Text, "two");
  EXPECT_EQ(Boxes.Shown.back().Caption, "Check");
  // The number 1 counts as true, as usual in Lua; no box is added, so the count stays at 2.
  EXPECT_EQ(Eval("gui.assert(true, 'a', 1, 'b')"), "true");
  EXPECT_EQ(Boxes.Shown.size(), 2u);
}

TEST_F(LuaLibGUI, TableToSourceWritesOneItemALine) {
  EXPECT_EQ(Eval("gui.tableToSource({gain = 2})"), "gain = 2,");
  // Only the parts of the nested source are searched for, which leaves its line breaks and
  // indentation open.
  const std::string nested = Eval("gui.tableToSource({t = {x = 'a'}})");
  EXPECT_NE(nested.find("t = {"), std::string::npos) << nested;
  EXPECT_NE(nested.find("x = 'a',"), std::string::npos) << nested;
}

TEST_F(LuaLibGUI, NeedVelaVersionComparesWithTheProgram) {
  EXPECT_EQ(Eval("gui.needVelaVersion(0, 0, 'a')"), "true");
  // This holds while the program's own version is below 200.1b.
  EXPECT_EQ(Eval("gui.needVelaVersion(200, 1, 'b')"),
            Raised + "This block needs a vela version equal or newer then <b>V200.1b</b>");
}

TEST_F(LuaLibGUI, RemoveAndUpdateCount) {
  Eval("gui.add('Button', 'a1'), gui.add('Button', 'a2'), gui.add('Label', 'l')");
  // The pattern a* takes a1 and a2 but not l. All three controls are still there for the remove
  // below, which therefore counts 3.
  EXPECT_EQ(Eval("gui.update('a*', false)"), "2");
  EXPECT_EQ(Eval("gui.update()"), "");
  EXPECT_EQ(Eval("gui.remove('*')"), "3");
}

// --- The GUI dialog ------------------------------------------------------------------

TEST_F(LuaLibGUI, DialogOkAndCancelAnswerTrueAndFalse) {
  const std::pair<const char*, bool> cases[] = {{"ButtonOk", true}, {"ButtonCancel", false}};
  for (const auto& entry : cases) {
    const char* const button = entry.first;  // plain variables: clang cannot capture bindings
    const bool expected = entry.second;
    // The captures are by reference, which is sound because the answerer is gone before the loop
    // moves to the next case. The caption is passed as the number 42 and arrives as the text of
    // the title.
    TScopedModalAnswerer answerer([&](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("42"));
      dialog.findChild<QPushButton*>(QLatin1String(button))->click();
      return true;
    });
    Run("log = {}");
    // The function for the cancel button is found under the key 'cancle', spelled just so; the
    // cancel pass expects it to run before close. Close runs in both passes.
    const std::string result = Eval(
        "gui.dialog({open = function(self) log[#log + 1] = 'open'; gui.add('Edit', 'e') end,"
        " cancle = function(self) log[#log + 1] = 'cancle' end,"
        " close = function(self) log[#log + 1] = 'close' end}, 42)");
    EXPECT_EQ(result, expected ? "true" : "false");
    // The global dialog exists only while a dialog is open, so it reads nil here.
    EXPECT_EQ(Eval("table.concat(log, ','), dialog"), expected ? "open,close|nil" : "open,cancle,close|nil");
    EXPECT_EQ(TLuaLibGUI::GetGUI(L), &Frame) << "slot 5 goes back to the frame the state had";
    EXPECT_EQ(Frame.FindComponent("e"), nullptr) << "the dialog's controls went into its own frame";
  }
}

TEST_F(LuaLibGUI, DialogOkAfterAFailingApplyStillCloses) {
  TScopedModalAnswerer answerer([](QDialog& dialog) {
    dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
    return true;
  });
  EXPECT_EQ(Eval("gui.dialog({open = function() end, apply = function() error('bad apply') end}, 'x')"), "true");
  // The error from apply goes to the error display exactly once and does not reach the script,
  // whose call still returns true.
  ASSERT_EQ(LuaErrors.Messages.size(), 1u);
  EXPECT_NE(LuaErrors.Messages[0].find("bad apply"), std::string::npos);
}

// Mended: a nested dialog gives the outer dialog its global back, so the outer
// dialog's close still runs.
TEST_F(LuaLibGUI, NestedDialogKeepsTheOuterDialogsGlobal) {
  int depth = 0;
  // One answerer serves both dialogs. The inner one runs inside the outer's open function, so it
  // is answered and closed before that function reads dialog.name.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    ++depth;
    dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
    return true;
  });
  Run("log = {}");
  EXPECT_EQ(Eval("gui.dialog({name = 'outer',"
                 " open = function(self) gui.dialog({name = 'inner', open = function() end}, 'in');"
                 "   log[#log + 1] = dialog.name end,"
                 " close = function(self) log[#log + 1] = 'outer close' end}, 'out')"),
            "true");
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(Eval("table.concat(log, ','), dialog"), "outer,outer close|nil");
}

TEST_F(LuaLibGUI, DialogNeedsATable) {
  // No answerer is set up, so the refusal has to come before any dialog is shown and starts to
  // wait.
  EXPECT_EQ(Eval("gui.dialog(1, 'x')"), Raised + "First argument must be a table with the function 'open' and "
                                                 "optional 'init', 'apply', 'cancel' and 'close'");
}

// The control image of the GUI dialog: a script-built page with a few controls.
TEST_F(LuaLibGUI, ControlImageOfTheDialog) {
  if (qEnvironmentVariableIsEmpty("VELA_SCREENSHOT"))
    GTEST_SKIP() << "runs in the entry DialogGUI_screenshot (under Xvfb)";
  TScopedModalAnswerer answerer([](QDialog& dialog) {
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(200);  // a short settle for late paints before the picture
    SaveControlImage(dialog.grab().toImage());
    dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
    return true;
  });
  // The doubled backslash leaves \n for Lua to turn into a line break, which separates the two
  // items of the combo box.
  EXPECT_EQ(Eval("gui.dialog({open = function()"
                 " gui.add('Info', 'about', 'Filter', 'Settings of the filter block.');"
                 " gui.add('Edit', 'f', 'Corner frequency', {Text = '50'});"
                 " gui.add('ComboBox', 'kind', 'Kind', 'Low pass\\nHigh pass', {ItemIndex = 0});"
                 " gui.add('CheckBox', 'on', 'Enabled', {Checked = true}) end}, 'Filter settings')"),
            "true");
}

}  // namespace

namespace {

// What a script changes between adds, by a property table or by gui.set, decides where
// the next control goes, as when every add walked the whole list.
TEST_F(LuaLibGUI, TheNextControlGoesBelowWhatTheScriptChangedBetweenAdds) {
  // The free area starts at the lowest bottom edge, and the next control goes 6 below it. Shape a
  // therefore stands at 12 and ends at 12 + 40 = 52. Moved to 100, it ends at 140, which puts b at
  // 146; with its height of 100, b ends at 246.
  EXPECT_EQ(Eval("gui.add('Shape', 'a', '', {Height = 40}), gui.getFreeRectangle()"), "a|6|52|32767|32767");
  EXPECT_EQ(Eval("gui.set('a', 'Top', 100), gui.getFreeRectangle()"), "true|6|140|32767|32767");
  EXPECT_EQ(Eval("gui.add('Shape', 'b', ''), gui.get('b', 'Top'), gui.getFreeRectangle()"), "b|146|6|246|32767|32767");
  // With height 5, b ends at 151, so c goes to 157. After b and c are moved to the top, a is again
  // the lowest with its edge at 140, and d lands on 146.
  EXPECT_EQ(Eval("gui.set('b', 'Height', 5), gui.add('Shape', 'c', ''), gui.get('c', 'Top')"), "true|c|157");
  // Shrinking the lowest control lets the next one move up again.
  EXPECT_EQ(Eval("gui.set('c', 'Top', 0), gui.set('b', 'Top', 0), gui.add('Shape', 'd', ''), gui.get('d', 'Top')"),
            "true|true|d|146");
  // Names are compared without regard to case, so D collides with the d added just before.
  const std::string twice = Eval("gui.add('Shape', 'D', '')");
  EXPECT_NE(twice.find("Component name 'D' already exists!"), std::string::npos) << twice;
}

}  // namespace
