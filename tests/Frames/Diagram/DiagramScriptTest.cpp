// The diagram's script state without a widget: attaching, the limits of every call, and
// the block infos gathered avatar by avatar.
#include "Frames/Diagram/DiagramScript.h"

#include "Avatar/Avatar.h"
#include "Core/Error.h"
#include "Frames/Diagram/BlockInfos.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "SampleLevel.h"
#include "common/TestSupport.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Runs Lua avatar sources through a TDiagramScript and checks what comes back from attaching,
// drawing, drag info and block infos. A test makes its own script object over the fixture's pool
// and TDraw, attaches source text under the UUID A or B, and then calls the script object.
// Failures come back in two ways: a fault of one avatar as a false result or an entry in a failure
// list, and a broken entry point of the whole state as an exception. Attach has to come before the
// calls that use the source, and attaching again under the same key replaces the source and clears
// an earlier stop.
const TUUID A("00000000-0000-0000-0000-00000000000a");
const TUUID B("00000000-0000-0000-0000-00000000000b");

// Pins and draw are pasted in as function bodies, so they are statements and pins needs its own
// "return". The name goes between single quotes unescaped and must hold none itself. Avatar("a",
// "return {}") gives a table with the name 'a', an empty onDraw and an onGetPinInfos that returns
// an empty table.
std::string Avatar(const std::string& name, const std::string& pins, const std::string& draw = "") {
  return "{name = '" + name + "', onDraw = function(self) " + draw + " end, onGetPinInfos = function(self) " + pins +
         " end}";
}

// Scripts get the addresses of Pool and Draw. They are locals of the test bodies, so they are gone
// before the fixture destroys those members.
class DiagramScriptTest : public ::testing::Test {
protected:
  DiagramScriptTest() : Pool("ShowSubSystem") {
    Pool.Add(new TAvatar(TRect{0, 0, 50, 50}, A));
    Pool.Add(new TAvatar(TRect{100, 0, 160, 50}, B));
  }
  // Limits left out keep the defaults of TLimits. Pool and Draw are shared by all scripts of one
  // test.
  std::unique_ptr<TDiagramScript> Make(TDiagramScript::TLimits limits = {}) {
    return std::make_unique<TDiagramScript>(&Pool, &Draw, RepositoryPackagePath(), limits);
  }
  TScopedServices Services;
  TAvatarPool Pool;
  TDraw Draw;
};

TEST_F(DiagramScriptTest, TheStateIsRestricted) {
  auto script = Make();
  lua_State* L = script->State();
  // The last argument asks for one result, which stays on the stack for the check and is popped
  // afterwards. Standard Lua has four package searchers, two of them for C libraries; the chunk
  // expects two in all, besides an empty cpath and no loadlib.
  ASSERT_EQ(LuaDoString(L, "return io == nil and os == nil and debug == nil and package.loadlib == nil and "
                           "package.cpath == '' and #package.searchers == 2",
                        1),
            1);
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(script->Lua().Name(), QStringLiteral("TFrameDiagram"));
}

TEST_F(DiagramScriptTest, ASourceThatFailsGivesFalseAndItsTextAndDrawsAsAPlaceholder) {
  auto script = Make();
  std::string message;
  EXPECT_TRUE(script->Attach(A, Avatar("a", "return {}"), message)) << message;
  // The table constructor is never closed, so this is a syntax error. Attach reports it by its
  // result and the message and does not throw.
  EXPECT_FALSE(script->Attach(B, "{ oops", message));
  EXPECT_NE(message.find("expected"), std::string::npos) << message;
  QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  // The canvas has to be taken away again below: the painter is a local, while Draw belongs to the
  // fixture and lives longer.
  Draw.SetCanvas(&painter);
  EXPECT_EQ(script->Draw(), 1) << "the placeholder is not counted";
  Draw.SetCanvas(nullptr);
}

// One avatar that runs into a limit, or whose fallback drawing fails, fails alone: the
// others are drawn and the state stays.
TEST_F(DiagramScriptTest, AnAvatarThatCannotBeDrawnFailsAloneAndALimitedOneIsNotRunAgain) {
  struct TCase {
    const char* Draw;
    const char* Message;
    std::uint64_t Steps;
  };
  // The second loop catches errors with pcall, so a stop raised as an ordinary Lua error would be
  // swallowed and the outer loop would go on. The third case has a step limit a thousand times
  // higher, so that the 8 MiB of memory run out first.
  const TCase cases[] = {
      {"while true do end", "Avatar script stopped", 100000},
      {"while true do pcall(function() while true do end end) end", "Avatar script stopped", 100000},
      {"self.t = {} while true do self.t[#self.t + 1] = {} end", "not enough memory", 100'000'000},
  };
  for (const TCase& c : cases) {
    auto script = Make({c.Steps, 5.0, std::size_t(8) << 20});
    std::string message;
    ASSERT_TRUE(script->Attach(A, Avatar("good", "return {}", "draw.line(0, 0, 10, 10)"), message)) << message;
    ASSERT_TRUE(script->Attach(B, Avatar("bad", "return {}", c.Draw), message)) << message;
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    Draw.SetCanvas(&painter);
    // The failure is expected in both rounds: drawing reports a stopped avatar again, unlike
    // ReadBlockInfos, which reports a failure once.
    for (int round = 0; round < 2; ++round) {
      std::vector<TDiagramScript::TFailure> failed;
      EXPECT_EQ(script->Draw(failed), 1) << c.Draw;
      ASSERT_EQ(failed.size(), 1u) << c.Draw;
      EXPECT_EQ(failed[0].Key, UUIDToString(B));
      EXPECT_EQ(failed[0].Name, "bad");
      EXPECT_NE(failed[0].Message.find(c.Message), std::string::npos) << failed[0].Message;
    }
    // The good avatar still draws after the bad one was stopped (round 2 above ran it
    // again unless it is stopped), and attaching again gives the bad one a new run.
    EXPECT_EQ(script->DragInfo(A), 0x1FF);
    // A harmless source under the same key lifts the stop, so the count goes from 1 to 2.
    ASSERT_TRUE(script->Attach(B, Avatar("bad", "return {}"), message)) << message;
    std::vector<TDiagramScript::TFailure> failed;
    EXPECT_EQ(script->Draw(failed), 2) << c.Draw;
    EXPECT_TRUE(failed.empty());
    Draw.SetCanvas(nullptr);
  }
}

TEST_F(DiagramScriptTest, AStoppedAvatarIsNotRunOnTheNextDraw) {
  auto script = Make({100000, 5.0});
  std::string message;
  // The counter is a Lua global and is raised before the loop starts, so it can be read from the
  // state after the stop. A second run would leave 2 instead of 1.
  ASSERT_TRUE(script->Attach(A, Avatar("a", "return {}", "runs = (runs or 0) + 1 while true do end"), message));
  std::vector<TDiagramScript::TFailure> failed;
  script->Draw(failed);
  script->Draw(failed);
  lua_State* L = script->State();
  ASSERT_EQ(LuaDoString(L, "return runs", 1), 1);
  EXPECT_EQ(lua_tointeger(L, -1), 1);
  lua_pop(L, 1);
}

TEST_F(DiagramScriptTest, AReplacedOnDrawStillBreaksTheWholeDiagram) {
  auto script = Make();
  std::string message;
  // The avatar table ends at "{}" and the rest is a second statement that sets the global onDraw
  // to a number. Drawing then has no function to call for the whole state, so it throws instead of
  // listing a failed avatar.
  script->Attach(A, "{} onDraw = 1", message);
  EXPECT_THROW(script->Draw(), TError);
}

TEST_F(DiagramScriptTest, AnEndlessSourceIsStoppedWhileAttaching) {
  auto script = Make({100000, 5.0});
  std::string message;
  // The function is called while the source is being evaluated, so the loop runs inside Attach.
  // Hitting the step limit there throws, whereas a syntax error gives false.
  EXPECT_THROW(script->Attach(A, "(function() while true do end end)()", message), std::exception);
}

TEST_F(DiagramScriptTest, DragInfoComesFromTheAvatarOrIsAllNineHandles) {
  auto script = Make();
  std::string message;
  // 0x92 has bits 1, 4 and 7 set, while the fallback 0x1FF has the nine lowest bits set. B has no
  // source attached and gets the fallback.
  ASSERT_TRUE(script->Attach(A, "{onGetDragInfo = function(self) return 0x92, true end}", message));
  EXPECT_EQ(script->DragInfo(A), 0x92);
  EXPECT_EQ(script->DragInfo(B), 0x1FF);
}

// One failing avatar must not wipe the others' pins; it is reported once, with its name.
TEST_F(DiagramScriptTest, AnAvatarWhosePinsFailIsLeftOutAloneAndReportedOnce) {
  auto script = Make({200000, 5.0});
  std::string message;
  ASSERT_TRUE(script->Attach(A, Avatar("good", "return {outputs = {{name = 'o', signal = 's', x = 50, y = 25}}}"),
                             message));
  // A null Message marks the case that must succeed; Stopped marks the one that runs into the step
  // limit.
  struct TCase {
    const char* Pins;
    const char* Message;
    bool Stopped;
  };
  // The cases share one script state and B is attached anew for each. The last case thus also
  // shows that a new source works after a stop.
  const TCase cases[] = {
      {"error('broken')", "broken", false},
      {"return {inputs = {{y = 1}}}", "x is not a number in 00000000-0000-0000-0000-00000000000b", false},
      {"while true do end", "Avatar script stopped", true},
      {"return {inputs = {{x = 1, y = 2}}}", nullptr, false},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(script->Attach(B, Avatar("bad", c.Pins), message)) << message;
    // Both lists are fresh in each round, so an empty failure list in round 1 means that the
    // script itself remembers what it has reported. Attaching the next case makes B reportable
    // again.
    for (int round = 0; round < 2; ++round) {
      TBlockInfos infos;
      std::vector<TDiagramScript::TFailure> failures;
      script->ReadBlockInfos(infos, failures);
      const TBlockInfo* good = infos.Find(A);
      ASSERT_NE(good, nullptr) << c.Pins;
      ASSERT_EQ(good->Outputs.size(), 1u) << c.Pins;
      EXPECT_EQ(good->Name, "good");
      if (!c.Message) {
        EXPECT_TRUE(failures.empty());
        ASSERT_NE(infos.Find(B), nullptr);
        EXPECT_EQ(infos.Find(B)->Inputs.size(), 1u);
        continue;
      }
      if (round == 0) {
        ASSERT_EQ(failures.size(), 1u) << c.Pins;
        EXPECT_EQ(failures[0].Name, "bad");
        EXPECT_NE(failures[0].Message.find(c.Message), std::string::npos) << failures[0].Message;
      } else {
        EXPECT_TRUE(failures.empty()) << "reported once: " << c.Pins;
      }
      const TBlockInfo* bad = infos.Find(B);
      // A failed B may be missing from the infos or be there without pins, but it must not show
      // pins.
      if (c.Stopped || bad) {
        EXPECT_TRUE(!bad || (bad->Inputs.empty() && bad->Outputs.empty())) << c.Pins;
      }
    }
  }
}

TEST_F(DiagramScriptTest, ABlockInfosEntryPointReplacedByASourceBreaksTheState) {
  auto script = Make();
  std::string message;
  script->Attach(A, "{}; onGetBlockInfos = 5", message);
  TBlockInfos infos;
  std::vector<TDiagramScript::TFailure> failures;
  // The expected text has two lines, the cause first and the call it happened in second. FAIL
  // catches the case where nothing is thrown.
  try {
    script->ReadBlockInfos(infos, failures);
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "'onGetBlockInfos' is not a function\nError in calling 'onGetBlockInfos'");
  }
}

}  // namespace

namespace {

// The string needs 64 * 1024 * 1024 = 67108864 bytes, twice the limit of 32 MiB, and is asked for
// in a single library call. Here Attach gives false with a message, and the same state must still
// accept B.
TEST_F(DiagramScriptTest, AnAvatarCannotExhaustMemory) {
  TDiagramScript::TLimits limits;
  limits.Memory = 32u << 20;
  auto script = Make(limits);
  std::string message;
  EXPECT_FALSE(script->Attach(A, "string.rep('x', 64 * 1024 * 1024)", message));
  EXPECT_NE(message.find("not enough memory"), std::string::npos) << message;
  EXPECT_TRUE(script->Attach(B, Avatar("b", "return {}"), message)) << "the state goes on: " << message;
}

}  // namespace
