// The script library "avatar" driven from Lua, and the pool's hit test.
#include "Avatar/LuaLibAvatar.h"

#include "Avatar/Avatar.h"
#include "Core/Services.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The UUIDs are fixed so that the Lua chunks below can spell them out as literals.
const TUUID P("00000000-0000-0000-0000-00000000000a");
const TUUID Q("00000000-0000-0000-0000-00000000000b");

// Each test gets a fresh pool of two avatars and a Lua state whose slots point to the pool and to
// its first avatar, the current one. Scripts run through Eval, and the tests then check the
// returned text or the pool itself.
class LuaLibAvatarTest : public ::testing::Test {
protected:
  LuaLibAvatarTest() : Pool("ShowSubSystem"), Lua(QStringLiteral("test"), std::string(), TLua::MaskRestricted) {
    Pool.Add(new TAvatar(TRect{1, 2, 11, 22}, P));
    Pool.Add(new TAvatar(TRect{100, 200, 150, 260}, Q));
    Lua.SetSlot(TLuaLibAvatar::SlotAvatarPool, &Pool);
    Lua.SetSlot(TLuaLibAvatar::SlotAvatar, Pool.Get(0));
    Lua.AddLibrary(new TLuaLibAvatar, true);
  }
  // The results of the chunk as one text, separated by blanks.
  std::string Eval(const std::string& chunk) {
    lua_State* L = Lua.State();
    // The "return " in front turns a list of expressions into results. A call that returns
    // nothing, such as setRect, gives an empty text.
    const int n = LuaDoString(L, "return " + chunk, LUA_MULTRET);
    std::string out;
    // Negative indexes walk the results from first to last, for three results -3, -2, -1.
    // luaL_tolstring pushes its text on top, so it is popped at once, or the next index would be
    // off by one.
    for (int i = -n; i < 0; ++i) {
      if (!out.empty()) out += ' ';
      out += luaL_tolstring(L, i, nullptr);
      lua_pop(L, 1);
    }
    lua_pop(L, n);
    return out;
  }
  // A Lua error reaches C++ as an exception. The fixed text for success contains none of the
  // expected messages, so a missing error fails the check and can be read in its output.
  std::string Error(const std::string& chunk) {
    try {
      Eval(chunk);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  // Declared before Lua, so it is built first and destroyed last: the slots hold plain pointers to
  // the pool and its avatar.
  TAvatarPool Pool;
  TLua Lua;
};

TEST_F(LuaLibAvatarTest, FindSelectsByUUIDAndKeepsTheCurrentOneForAnUnknownUUID) {
  // The script sees position and size: the edges 1, 2, 11, 22 read as 1 2 10 20.
  EXPECT_EQ(Eval("avatar.getRect()"), "1 2 10 20");
  EXPECT_EQ(Eval("avatar.find('00000000-0000-0000-0000-00000000000b')"), "true");
  EXPECT_EQ(Eval("avatar.getRect()"), "100 200 50 60");
  // The answer is true although no avatar has this UUID. It does not tell whether the current
  // avatar changed, which is why the rectangle is read again.
  EXPECT_EQ(Eval("avatar.find('00000000-0000-0000-0000-0000000000ff')"), "true");
  EXPECT_EQ(Eval("avatar.getRect()"), "100 200 50 60");
  EXPECT_NE(Error("avatar.find('nope')").find("Invalid UUID: nope"), std::string::npos);
}

TEST_F(LuaLibAvatarTest, SetRectTruncatesAndChangesOnlyTheRectangle) {
  Eval("avatar.setRect(10.9, 20.2, 30, 40)");
  // 10.9 and 20.2 lose their fractions before the edges are made: 10 + 30 = 40 and 20 + 40 = 60.
  EXPECT_EQ(Pool.Get(0)->GetRect(), (TRect{10, 20, 40, 60}));
  EXPECT_EQ(Eval("avatar.getRect()"), "10 20 30 40");
  EXPECT_NE(Error("avatar.setRect(1, 2, 'x', 4)").find("bad argument #3"), std::string::npos);
}

TEST_F(LuaLibAvatarTest, FlagsAndArgumentCounts) {
  // No simulation state was given to the library, and that reads as not running.
  EXPECT_EQ(Eval("avatar.isSelected(), avatar.isScheduledToCut(), avatar.isSimulationRunning()"),
            "false false false");
  Pool.Get(0)->SetSelected(true);
  Pool.Get(0)->SetScheduledToCut(true);
  EXPECT_EQ(Eval("avatar.isSelected(), avatar.isScheduledToCut()"), "true true");
  struct TCase {
    const char* Chunk;
    const char* Message;
  };
  const TCase cases[] = {
      {"avatar.find()", "Got 0 arguments expected 1 (B.N)"},
      {"avatar.getRect(1)", "Got 1 arguments expected 0 (x,y,w,h.)"},
      {"avatar.setRect(1, 2, 3)", "Got 3 arguments expected 4 (.x,y,w,h)"},
      {"avatar.isSelected(1)", "Got 1 arguments expected 0 (B.)"},
  };
  // Only a part of the message is compared, so text around it does not matter.
  for (const TCase& c : cases) EXPECT_NE(Error(c.Chunk).find(c.Message), std::string::npos) << c.Chunk;
}

TEST_F(LuaLibAvatarTest, WithoutACurrentAvatarItRaisesInsteadOfEndingTheProgram) {
  Lua.SetSlot(TLuaLibAvatar::SlotAvatar, nullptr);
  Lua.SetSlot(TLuaLibAvatar::SlotAvatarPool, nullptr);
  // Without a pool, find answers false, whereas an unknown UUID in a pool gives true.
  EXPECT_EQ(Eval("avatar.find('00000000-0000-0000-0000-00000000000b')"), "false");
  // getRect has no value to fall back on and raises an error that the script's caller can catch.
  EXPECT_NE(Error("avatar.getRect()").find("No current avatar"), std::string::npos);
  EXPECT_EQ(Eval("avatar.isSimulationRunning()"), "false");
}

TEST(AvatarPool, AvatarAtPrefersTheSmallestThenThePoolOrder) {
  TAvatarPool pool("ShowSubSystem");
  pool.Add(new TAvatar(TRect{0, 0, 100, 100}, P));
  pool.Add(new TAvatar(TRect{40, 40, 60, 60}, Q));
  const TUUID r("00000000-0000-0000-0000-00000000000c");
  pool.Add(new TAvatar(TRect{40, 40, 60, 60}, r));
  EXPECT_EQ(pool.AvatarAt(10, 10)->GetUUID(), P);
  // All three avatars contain this point. The two of 20 by 20 win over the one of 100 by 100, and
  // Q was added before r.
  EXPECT_EQ(pool.AvatarAt(50, 50)->GetUUID(), Q);
  // The right edge 100 plus the margin of 5 gives 105, which is already outside, so 104 is the
  // last hit.
  EXPECT_EQ(pool.AvatarAt(104, 50)->GetUUID(), P) << "within the hit margin";
  EXPECT_EQ(pool.AvatarAt(105, 50), nullptr);
}

}  // namespace

namespace {

// The look-up index must follow every change of the pool and of an avatar's UUID.
TEST(AvatarPool, FindByUUIDFollowsChangesOfThePoolAndOfUUIDs) {
  TAvatarPool pool("ShowSubSystem");
  const TUUID r("00000000-0000-0000-0000-00000000000c");
  pool.Add(new TAvatar(TRect{0, 0, 10, 10}, P));
  pool.Add(new TAvatar(TRect{0, 0, 10, 10}, Q));
  // Looking up before the changes matters: an index that was filled here and not updated later
  // would give stale answers below.
  EXPECT_EQ(pool.FindByUUID(Q), pool.Get(1));
  EXPECT_EQ(pool.FindByUUID(r), nullptr);
  // The UUID is changed on the avatar, not through the pool, and the pool's look-up must still
  // notice it.
  pool.Get(1)->SetUUID(r);
  EXPECT_EQ(pool.FindByUUID(Q), nullptr);
  EXPECT_EQ(pool.FindByUUID(r), pool.Get(1));
  // Delete hands the avatar over, so the test frees it. The remaining avatar moves from index 1 to
  // 0.
  delete pool.Delete(0);
  EXPECT_EQ(pool.FindByUUID(P), nullptr);
  EXPECT_EQ(pool.FindByUUID(r), pool.Get(0));
  pool.Add(new TAvatar(TRect{0, 0, 10, 10}, r));
  EXPECT_EQ(pool.FindByUUID(r), pool.Get(0)) << "the first of two";
  // Once the first of the two gives up the shared UUID, the second must be found, so the index may
  // not forget the later duplicate.
  pool.Get(0)->SetUUID(P);
  EXPECT_EQ(pool.FindByUUID(r), pool.Get(1));
  pool.Clear();
  EXPECT_EQ(pool.FindByUUID(r), nullptr);
}

}  // namespace

namespace {

// A host that keeps avatar drawings learns every answer the library gave, in order.
TEST_F(LuaLibAvatarTest, AWatchingHostLearnsEveryAnswerAndEveryChangedRectangle) {
  TAvatarReads reads;
  Lua.SetSlot(TLuaLibAvatar::SlotWatch, &reads);
  Pool.Get(1)->SetSelected(true);
  // The arguments run from left to right. The first find leaves the current avatar alone, the
  // second makes Q current, and the four reads after it are about Q.
  Eval("avatar.find('00000000-0000-0000-0000-0000000000ff'), avatar.find('00000000-0000-0000-0000-00000000000b'), "
       "avatar.getRect(), avatar.isSelected(), avatar.isScheduledToCut(), avatar.isSimulationRunning()");
  // Stops the test when the number is wrong, as the entries are read by index below.
  ASSERT_EQ(reads.Reads.size(), 6u);
  const TAvatarReads::TRead& unknown = reads.Reads[0];
  EXPECT_EQ(unknown.Kind, TAvatarReads::Find);
  // The script was told true, but the note keeps a null avatar together with the UUID asked for,
  // so the host can tell that nothing was found.
  EXPECT_EQ(unknown.Avatar, nullptr);
  EXPECT_EQ(unknown.Uuid, TUUID("00000000-0000-0000-0000-0000000000ff"));
  EXPECT_EQ(reads.Reads[1].Kind, TAvatarReads::Find);
  EXPECT_EQ(reads.Reads[1].Avatar, Pool.Get(1));
  EXPECT_EQ(reads.Reads[2].Kind, TAvatarReads::Rect);
  // The note holds the edges, while the script got the size: right 150 here is width 50 there.
  EXPECT_EQ(reads.Reads[2].Rect, (TRect{100, 200, 150, 260}));
  EXPECT_EQ(reads.Reads[2].Uuid, Q);
  EXPECT_EQ(reads.Reads[3].Kind, TAvatarReads::Selected);
  EXPECT_TRUE(reads.Reads[3].Flag);
  EXPECT_EQ(reads.Reads[4].Kind, TAvatarReads::ScheduledToCut);
  EXPECT_FALSE(reads.Reads[4].Flag);
  EXPECT_EQ(reads.Reads[5].Kind, TAvatarReads::SimulationRunning);
  // Finding and reading leave the flag alone; setRect below sets it.
  EXPECT_FALSE(reads.Wrote);
  Eval("avatar.setRect(1, 2, 3, 4)");
  EXPECT_TRUE(reads.Wrote);
  Lua.SetSlot(TLuaLibAvatar::SlotWatch, nullptr);
  // Emptied after the slot is cleared, so any entry found below could only come from the last
  // call.
  reads.Clear();
  Eval("avatar.getRect()");
  EXPECT_TRUE(reads.Reads.empty()) << "nothing is noted without a watching host";
}

}  // namespace
