// The script-built GUI's ways to the IP pool: the script functions ipPoolAdd and
// ipPoolWrite, and the address control's drop-down and pool button.
#include "Core/IPPoolService.h"
#include "Frames/GUI/GUIControlsMore.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks that script calls and the address control both reach the pool registered in Services. The
// recording pool registers itself when built and clears the registration when destroyed, so a test
// has a pool exactly as long as its local object lives. The script tests run text in a Lua state
// that was given no frame. The control test builds its pool first, because the control fills its
// list while it is being added.
class TRecordingPool : public TIPPoolService {
public:
  TRecordingPool() { Services::SetIPPool(this); }
  ~TRecordingPool() override { Services::SetIPPool(nullptr); }
  void Add(const std::string& address, const std::string& group) override { Calls.push_back("Add " + address + " " + group); }
  void Write(const std::string& address, const std::string& key, const std::string& value) override {
    Calls.push_back("Write " + address + " " + key + "=" + value);
  }
  void FillComboBox(QComboBox& box, const QString& mask) override {
    Masks << mask;
    box.addItems({"10.0.0.5", "10.0.0.6"});
  }
  // Plays both outcomes of a pick: an empty Choice returns false and leaves address as it was, a
  // set one overwrites it. The incoming text is noted first, so Presets shows what the caller
  // offered.
  bool SelectAddress(QWidget*, QString& address) override {
    Presets << address;
    if (!Choice.isEmpty()) address = Choice;
    return !Choice.isEmpty();
  }
  std::vector<std::string> Calls;
  QStringList Masks, Presets;
  QString Choice;
};

class GUIIPPool : public ::testing::Test {
protected:
  void SetUp() override {
    Lua = std::make_unique<TLua>(QStringLiteral("gui test"), std::string(), TLua::MaskAll);
    Lua->AddLibrary(new TLuaLibGUI, true);
    L = Lua->State();
  }
  std::string Eval(const std::string& code) {
    // A script error comes back as text through pcall; the code's own return values are dropped
    // and success reads "ok".
    const std::string chunk = "local ok, e = pcall(function() " + code + " end) return ok and 'ok' or tostring(e)";
    LuaDoString(L, chunk, 1);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  }
  std::unique_ptr<TLua> Lua;
  lua_State* L = nullptr;
};

TEST_F(GUIIPPool, ScriptsAddAndWriteThroughThePoolWithoutAFrame) {
  TRecordingPool pool;
  EXPECT_EQ(Eval("gui.ipPoolAdd('10.0.0.5', 'Tracer')"), "ok");
  EXPECT_EQ(Eval("gui.ipPoolWrite('10.0.0.5', 'Serial', 42)"), "ok");
  EXPECT_EQ(pool.Calls, std::vector<std::string>({"Add 10.0.0.5 Tracer", "Write 10.0.0.5 Serial=42"}));
  EXPECT_NE(Eval("gui.ipPoolAdd('10.0.0.5')").find("Got 1 arguments expected 2"), std::string::npos);
}

TEST_F(GUIIPPool, WithoutThePoolTheFunctionsSaySo) {
  EXPECT_NE(Eval("gui.ipPoolAdd('10.0.0.5', 'Tracer')").find("The IP pool is not available here"),
            std::string::npos);
}

TEST(GUIIPPoolControl, TheAddressControlOffersThePoolAndItsButtonPicksFromIt) {
  TRecordingPool pool;
  TFrameGUI frame;
  auto* box = static_cast<TAdvTreeComboBox*>(frame.AddEditIP("ip", "Address", "TinkerForge"));
  EXPECT_EQ(pool.Masks, QStringList({"TinkerForge"}));
  EXPECT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentText(), "127.0.0.1");
  QPushButton* button = nullptr;
  for (QPushButton* b : frame.findChildren<QPushButton*>())
    if (b->text() == "...") button = b;
  ASSERT_NE(button, nullptr);
  box->setEditText("  10.0.0.9 ");
  button->click();
  // The pool is offered the text without its blanks, while the cancelled pick leaves the blanks in
  // the box.
  EXPECT_EQ(pool.Presets, QStringList({"10.0.0.9"}));
  EXPECT_EQ(box->currentText(), "  10.0.0.9 ") << "a cancelled pick changes nothing";
  pool.Choice = "10.0.0.6";
  button->click();
  EXPECT_EQ(box->currentText(), "10.0.0.6");
}

}  // namespace
