// Events of GUI controls reaching Lua handler tables in a small Lua state of the test.
#include "Frames/GUI/GUIFrm.h"

#include "Frames/GUI/GUIControlsMore.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Keeps the reported errors in two parallel lists, so that the tests can check which method
// reported an error and what the script said.
class TRecordingLuaErrors : public TLuaErrorDisplayService {
 public:
  void ShowLuaError(const TLuaError& error) override {
    Contexts.push_back(error.Text());
    Messages.push_back(error.Message());
  }
  std::vector<std::string> Contexts;
  std::vector<std::string> Messages;
};

// gui.remove as the gui library will have it: removes by mask from the frame in upvalue 1.
int RemoveFromFrame(lua_State* L) {
  // The frame travels as a light userdata in the closure, which Lua does not own; the frame must
  // outlive any call of this function.
  auto* frame = static_cast<TFrameGUI*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_pushinteger(L, frame->Remove(luaL_checkstring(L, 1)));
  return 1;
}

class FrameGUIEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error display is installed before a script can run, so that no handler error escapes the
    // recording. TearDown uninstalls it while Errors still exists, as members are destroyed after
    // TearDown.
    LuaServices::SetLuaErrorDisplay(&Errors);
    Lua = std::make_unique<TLua>(QStringLiteral("gui test"), std::string(), TLua::MaskAll);
    L = Lua->State();
    lua_pushlightuserdata(L, &Frame);
    lua_pushcclosure(L, RemoveFromFrame, 1);
    lua_setglobal(L, "remove");
    Frame.resize(500, 400);
    Frame.show();
  }
  void TearDown() override { LuaServices::SetLuaErrorDisplay(nullptr); }

  // Binds the control to the handler table that the Lua expression gives; self is
  // the global table "state".
  void Bind(QObject* control, const std::string& handlers) {
    // An existing "state" is kept, so several controls can share one self table, or a test can put
    // another table there before it binds.
    Run("state = state or {count = 0, keys = {}, events = {}}");
    lua_getglobal(L, "state");
    ASSERT_EQ(LuaDoString(L, "return " + handlers, 1), 1);
    // Index -2 is the self table and -1 the handler table. Both are popped right afterwards, so
    // the frame must hold references of its own to them.
    Frame.SetEventHandler(control, L, -2, -1);
    lua_pop(L, 2);
  }
  void Run(const std::string& chunk) { LuaDoString(L, chunk, 0); }
  // Evaluates an expression in the script's state and leaves the stack as it was. A result that is
  // no number reads as 0.
  long long Number(const std::string& expression) {
    LuaDoString(L, "return " + expression, 1);
    const long long v = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return v;
  }
  std::string Text(const std::string& expression) {
    LuaDoString(L, "return " + expression, 1);
    // The string is copied before the pop, because Lua may free its own copy once the value is off
    // the stack. Numbers pass lua_isstring too; nil gives an empty text.
    const std::string v = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return v;
  }

  // Members are destroyed in reverse order: the Lua state closes first, then the frame with its
  // bindings goes. The frame therefore has to cope with bindings whose state is already closed.
  TRecordingLuaErrors Errors;
  TFrameGUI Frame;
  std::unique_ptr<TLua> Lua;
  lua_State* L = nullptr;
};

TEST_F(FrameGUIEvents, AClickReachesTheScriptWithItsSelfTable) {
  QWidget* button = Frame.AddButton("ok", "OK");
  Bind(button, "{Click = function(self) self.count = self.count + 1 end}");
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(Number("state.count"), 2);
  EXPECT_EQ(Frame.LastActiveName(), "ok");
  EXPECT_EQ(Frame.GetLastActiveControl(), button);
}

TEST_F(FrameGUIEvents, EachControlRaisesTheEventsOfItsClass) {
  const std::string record =
      "{Click = function(self) table.insert(self.events, 'Click') end,"
      " Change = function(self) table.insert(self.events, 'Change') end}";
  struct TCase {
    const char* Name;
    std::function<void(TFrameGUI&)> Act;
    const char* Events;
  };
  const std::vector<TCase> cases = {
      {"CheckBox", [](TFrameGUI& f) { QTest::mouseClick(static_cast<QWidget*>(f.FindComponent("CheckBox")), Qt::LeftButton, {}, QPoint(5, 5)); }, "Click"},
      {"ScrollBar", [](TFrameGUI& f) { static_cast<TScrollBar*>(f.FindComponent("ScrollBar"))->setValue(5); }, "Change"},
      {"TrackBar", [](TFrameGUI& f) { static_cast<TTrackBar*>(f.FindComponent("TrackBar"))->setValue(3); }, "Change"},
      {"XYSlider", [](TFrameGUI& f) { static_cast<TXYSlider*>(f.FindComponent("XYSlider"))->SetPositionX(50); }, "Change"},
      {"ColorBox", [](TFrameGUI& f) { static_cast<TColorBox2*>(f.FindComponent("ColorBox"))->SetRGB(0xFF0000); }, "Change"},
      {"Edit", [](TFrameGUI& f) { static_cast<TLabeledEdit2*>(f.FindComponent("Edit"))->setText("x"); }, "Change"},
      {"ListBox", [](TFrameGUI& f) { QTest::mouseClick(static_cast<TListBox2*>(f.FindComponent("ListBox"))->viewport(), Qt::LeftButton); }, "Click"},
      // Labels and charts raise nothing.
      {"Label", [](TFrameGUI& f) { QTest::mouseClick(static_cast<QWidget*>(f.FindComponent("Label")), Qt::LeftButton); }, ""},
  };
  Frame.AddCheckBox("CheckBox", "c");
  Frame.AddScrollBar("ScrollBar");
  Frame.AddTrackBar("TrackBar");
  Frame.AddXYSlider("XYSlider", "");
  Frame.AddColorBox("ColorBox", "");
  Frame.AddEdit("Edit", "e");
  Frame.AddListBox("ListBox", "", "a\nb");
  Frame.AddLabel("Label", "l");
  // Pending events are handled before a control is bound, so they cannot appear among the recorded
  // ones.
  QApplication::processEvents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bind(Frame.FindComponent(c.Name), record);
    // Cleared after Bind, since the first Bind creates the table, and before the action. The
    // comparison then also catches an event that is raised twice.
    Run("state.events = {}");
    c.Act(Frame);
    EXPECT_EQ(Text("table.concat(state.events, ',')"), c.Events);
  }
}

TEST_F(FrameGUIEvents, EnterAndExitFollowTheFocusBetweenControls) {
  QWidget* edit = Frame.AddEdit("e", "E");
  auto* ip = static_cast<TAdvTreeComboBox*>(Frame.AddEditIP("ip", "IP", ""));
  QWidget* check = Frame.AddCheckBox("c", "C");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame));
  Frame.activateWindow();
  const std::string record =
      "{Enter = function(self) table.insert(self.events, 'Enter ' .. self.name) end,"
      " Exit = function(self) table.insert(self.events, 'Exit ' .. self.name) end}";
  // Each control gets its own self table with its own name, but all three share one events list.
  // That keeps the order of events across the controls visible.
  Run("state = {events = {}, name = 'e'}");
  Bind(edit, record);
  // Bind takes whatever table the global "state" holds at that moment, so it is exchanged before
  // each binding.
  Run("ipState = {events = state.events, name = 'ip'}; state = ipState");
  Bind(ip, record);
  Run("cState = {events = state.events, name = 'c'}; state = cState");
  Bind(check, record);
  edit->setFocus(Qt::TabFocusReason);
  // The IP box consists of an outer widget and a line edit. Moving the focus between the two stays
  // within one control and must raise neither Exit nor a second Enter.
  ip->lineEdit()->setFocus(Qt::TabFocusReason);
  ip->setFocus(Qt::TabFocusReason);
  check->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(Text("table.concat(state.events, ',')"), "Enter e,Exit e,Enter ip,Exit ip,Enter c");
  EXPECT_EQ(Frame.LastActiveName(), "c");
}

TEST_F(FrameGUIEvents, KeysAreRestrainedBeforeTheHandlerSeesThem) {
  auto* edit = static_cast<TLabeledEdit2*>(Frame.AddEdit("gain", "Gain"));
  edit->SetMode(1);
  Bind(edit, "{Key = function(self, key) table.insert(self.keys, key) end}");
  edit->setFocus();
  QTest::keyClicks(edit, "a5e,");
  EXPECT_EQ(edit->text(), "5e,");
  // The refused "a" still reaches the handler, but as key 0. The codes 53, 101 and 44 are the
  // accepted "5", "e" and ",".
  EXPECT_EQ(Text("table.concat(state.keys, ',')"), "0,53,101,44");
  // Mode 0 restrains nothing, so the same edit now takes a letter.
  edit->SetMode(0);
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(edit->text(), "5e,x");

  auto* ip = static_cast<TAdvTreeComboBox*>(Frame.AddEditIP("ip", "Address", ""));
  // An empty initial address is replaced by the local host address.
  EXPECT_EQ(ip->currentText(), "127.0.0.1");
  Bind(ip, "{Key = function(self, key) table.insert(self.keys, key) end}");
  Run("state.keys = {}");
  ip->lineEdit()->setFocus();
  ip->lineEdit()->end(false);
  QTest::keyClick(ip->lineEdit(), Qt::Key_Backspace);
  QTest::keyClicks(ip->lineEdit(), "x2.");
  EXPECT_EQ(ip->currentText(), "127.0.0.12.");
  // Backspace is refused here as well as "x": both arrive as 0, and the final "1" of the address
  // is still there. Accepted are "2" (50) and "." (46).
  EXPECT_EQ(Text("table.concat(state.keys, ',')"), "0,0,50,46");
}

TEST_F(FrameGUIEvents, AFailingHandlerIsDroppedWithItsControlsOtherHandlers) {
  QWidget* button = Frame.AddButton("ok", "OK");
  Bind(button,
       "{Click = function(self) self.count = self.count + 1; error('broken') end,"
       " Enter = function(self) self.count = self.count + 100 end}");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(Errors.Contexts.size(), 1u);
  EXPECT_EQ(Errors.Contexts[0], "TFrameGUI::OnClick");
  EXPECT_NE(Errors.Messages[0].find("broken"), std::string::npos);
  // One error removes the whole binding, not just the handler that failed. Neither the second
  // click nor the Enter below runs, so the count stays at 1 instead of rising to 101.
  EXPECT_FALSE(Frame.HasEventHandler(button));
  QTest::mouseClick(button, Qt::LeftButton);
  Frame.OnEnter(button);
  EXPECT_EQ(Number("state.count"), 1);
  EXPECT_EQ(Errors.Contexts.size(), 1u);
  EXPECT_NE(Frame.FindComponent("ok"), nullptr);  // the control stays
}

// Guards the fix: a handler that removes its own control must not leave the dispatcher
// working on a freed control.
TEST_F(FrameGUIEvents, AHandlerThatRemovesItsOwnControlDoesNotCrash) {
  // QPointer turns null when the widget is destroyed, which lets the test tell a removed control
  // from a deleted one.
  QPointer<QWidget> button = Frame.AddButton("ok", "OK");
  Bind(button, "{Click = function(self) self.count = remove('ok') end}");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(Number("state.count"), 1);
  // The control leaves the frame's list at once, while the object itself lives on until the
  // deferred deletion is delivered. Until then the dispatcher can finish the click.
  EXPECT_EQ(Frame.FindComponent("ok"), nullptr);
  EXPECT_EQ(Frame.GetLastActiveControl(), nullptr);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(button.isNull());
  EXPECT_TRUE(Errors.Contexts.empty());
  // Clear from a handler as well.
  QWidget* other = Frame.AddButton("other", "O");
  lua_pushlightuserdata(L, &Frame);
  lua_pushcclosure(L, [](lua_State* S) {
    static_cast<TFrameGUI*>(lua_touserdata(S, lua_upvalueindex(1)))->Clear();
    return 0;
  }, 1);
  lua_setglobal(L, "clear");
  Bind(other, "{Click = function(self) clear() end}");
  QTest::mouseClick(other, Qt::LeftButton);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Frame.Components().empty());
}

// Guards the fix: no event is dispatched into a Lua state that its host has closed.
TEST_F(FrameGUIEvents, NoEventGoesIntoAClosedState) {
  QWidget* button = Frame.AddButton("ok", "OK");
  Bind(button, "{Click = function(self) self.count = self.count + 1 end}");
  // Closes the state while the button is still bound to it; L would dangle from here on and is
  // cleared.
  Lua.reset();
  L = nullptr;
  QTest::mouseClick(button, Qt::LeftButton);
  Frame.OnEnter(button);
  EXPECT_TRUE(Errors.Contexts.empty());
  // The frame still notes the active control, although no handler runs for it.
  EXPECT_EQ(Frame.LastActiveName(), "ok");
  // A binding of a closed state is freed without touching that state.
  Frame.Clear();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FrameGUIEvents, EventsWithoutHandlersLeaveTheStackAsItWas) {
  QWidget* button = Frame.AddButton("ok", "OK");
  QWidget* edit = Frame.AddEdit("e", "E");
  // Two ways of having nothing to call: a table without the wanted event, and below a value that
  // is no table at all.
  Bind(button, "{Enter = function(self) end}");
  Bind(edit, "42");  // a handler table that is no table
  const int top = lua_gettop(L);
  // Repeated so that even a single slot left behind per event shows up clearly: one leaked value
  // for each call would leave 300 on the stack.
  for (int i = 0; i < 100; ++i) {
    Frame.OnClick(button);
    Frame.OnChange(edit);
    Frame.OnKeyPress(edit, 'x');
  }
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(Frame.LastActiveName(), "e");
  EXPECT_TRUE(Errors.Contexts.empty());
}

TEST_F(FrameGUIEvents, ATimerRunsItsHandlerWithoutChangingTheLastActiveControl) {
  QWidget* button = Frame.AddButton("ok", "OK");
  Frame.OnClick(button);
  QObject* timer = Frame.AddTimer("tick");
  Bind(timer, "{Timer = function(self) self.count = self.count + 1 end}");
  // Calls the event method directly. No event loop runs between the binding and the check, so a
  // real tick cannot disturb the count of 1.
  Frame.OnTimer(timer);
  EXPECT_EQ(Number("state.count"), 1);
  EXPECT_EQ(Frame.LastActiveName(), "ok");
  // A real tick of the timer.
  static_cast<TTimer*>(timer)->setInterval(1);
  // Waits at most 200 times 5 ms, about a second, and stops as soon as a tick is seen. More than
  // one may have arrived by then, hence the check for at least 2.
  for (int i = 0; i < 200 && Number("state.count") < 2; ++i) QTest::qWait(5);
  EXPECT_GE(Number("state.count"), 2);
}

TEST_F(FrameGUIEvents, ClicksOnPicturesAndSurfacesLeaveTheLastActiveControl) {
  QWidget* button = Frame.AddButton("ok", "OK");
  QWidget* surface = Frame.AddSurface("surface");
  Bind(surface, "{Click = function(self) self.count = self.count + 1 end}");
  // Makes the button the last active control first, so that the surface's click would be noticed
  // if it took its place.
  Frame.OnClick(button);
  QTest::mouseClick(surface, Qt::LeftButton);
  EXPECT_EQ(Number("state.count"), 1);
  EXPECT_EQ(Frame.LastActiveName(), "ok");
}

TEST_F(FrameGUIEvents, ANewBindingReplacesTheOldOne) {
  QWidget* button = Frame.AddButton("ok", "OK");
  Bind(button, "{Click = function(self) self.count = self.count + 1 end}");
  Bind(button, "{Click = function(self) self.count = self.count + 10 end}");
  Frame.OnClick(button);
  // 10 and not 11: the second binding takes the place of the first and is not added to it.
  EXPECT_EQ(Number("state.count"), 10);
  // A handler that replaces its own binding while it runs.
  lua_pushlightuserdata(L, &Frame);
  lua_pushlightuserdata(L, button);
  lua_pushcclosure(L, [](lua_State* S) {
    auto* frame = static_cast<TFrameGUI*>(lua_touserdata(S, lua_upvalueindex(1)));
    auto* control = static_cast<QObject*>(lua_touserdata(S, lua_upvalueindex(2)));
    lua_newtable(S);
    lua_newtable(S);
    // Binds two empty tables, so the control is bound but has no Click handler any more.
    frame->SetEventHandler(control, S, -2, -1);
    lua_pop(S, 2);
    return 0;
  }, 2);
  lua_setglobal(L, "rebind");
  Bind(button, "{Click = function(self) rebind(); self.count = self.count + 1; error('after rebind') end}");
  Frame.OnClick(button);
  // The running handler carries on with its old self table after it has been replaced, so 10
  // becomes 11 before the error is raised.
  EXPECT_EQ(Number("state.count"), 11);
  // The failing binding was already replaced: the new one stays.
  EXPECT_TRUE(Frame.HasEventHandler(button));
}

}  // namespace
