// Avatars: rectangles, hit tests, selection, their table in a block file, and the pool.
#include "Avatar/Avatar.h"

#include "Core/Error.h"
#include "Core/Saver.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The pool writes only its own table, so the saver opens the block around it and closes it again
// before the text is taken. Without the Close the block's last brace would be missing from the
// text.
std::string SavedText(const TAvatarPool& pool) {
  TSaver saver;
  saver.Open("blockShowDiagram");
  pool.Save(saver, nullptr);
  saver.Close();
  return saver.Text();
}

}  // namespace

TEST(Avatar, ConstructorsGiveTheirRectangles) {
  const TUUID uuid;
  // Without a position the avatar starts at (50, 50) and is 51 wide and high, so right and bottom
  // are 101.
  EXPECT_EQ(TAvatar(uuid).GetRect(), (TRect{50, 50, 101, 101}));
  EXPECT_EQ(TAvatar(uuid).GetRect().Width(), 51);
  EXPECT_EQ(TAvatar(uuid).GetUUID(), uuid);
  // With a position the size is 50, not 51: 7 + 50 = 57 and 8 + 50 = 58.
  EXPECT_EQ(TAvatar(7, 8, uuid).GetRect(), (TRect{7, 8, 57, 58}));
  EXPECT_EQ(TAvatar(TRect{1, 2, 3, 4}, uuid).GetRect(), (TRect{1, 2, 3, 4}));
  TAvatar plain(1, 2, 30, 40);
  EXPECT_EQ(plain.GetRect(), (TRect{1, 2, 30, 40}));
  // An avatar made from four coordinates alone gets a UUID of its own, so it can be found in a
  // pool.
  EXPECT_FALSE(plain.GetUUID().IsNil());
  EXPECT_FALSE(plain.IsSelected());
  EXPECT_FALSE(plain.IsScheduledToCut());
  // A TRect holds edges, a QRect a position and a size: 30 - 1 = 29 wide and 40 - 2 = 38 high.
  EXPECT_EQ(plain.GetRect().ToQRect(), QRect(1, 2, 29, 38));
}

TEST(Avatar, HitTestReachesFivePixelsBeyondEveryEdge) {
  const TAvatar avatar(100, 100, 150, 130);
  struct TCase {
    int X, Y;
    bool Hit;
  };
  // The hit range is half-open: x from 100 - 5 = 95 up to but not including 150 + 5 = 155, y from
  // 95 up to but not including 135. Hence (154, 134) hits while 155 or 135 alone is enough to
  // miss.
  const TCase cases[] = {
      {95, 95, true},   {154, 134, true}, {155, 100, false}, {100, 135, false}, {94, 100, false}, {100, 94, false},
      {125, 115, true}, {154, 95, true},  {95, 134, true},   {155, 135, false}, {-5, -5, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(avatar.HitTest(c.X, c.Y), c.Hit) << c.X << ", " << c.Y;

  // At the ends of the 32-bit range the margin neither overflows nor wraps.
  constexpr int Low = -2147483647 - 1, High = 2147483647;
  const TAvatar edge(Low, Low, High, High);
  EXPECT_TRUE(edge.HitTest(Low, Low));
  EXPECT_TRUE(edge.HitTest(High, High));
  // 2147483647 - (-2147483648) is 4294967295, which reads as -1 in 32 bits.
  EXPECT_EQ(edge.GetRect().Width(), -1);  // wraps, as the stored integer would
}

TEST(Avatar, IsInsideTreatsTheRightAndBottomOfTheBandAsOutside) {
  const TAvatar avatar(10, 10, 20, 20);
  // The band's right and bottom must lie beyond the avatar's: 20 against 20 fails, 21 passes. Its
  // left and top may be equal, as 10 against 10 shows below.
  EXPECT_FALSE(avatar.IsInside(TRect{0, 0, 20, 20}));
  EXPECT_TRUE(avatar.IsInside(TRect{0, 0, 21, 21}));
  EXPECT_TRUE(avatar.IsInside(TRect{10, 10, 21, 21}));
  EXPECT_FALSE(avatar.IsInside(TRect{11, 0, 30, 30}));
  EXPECT_FALSE(avatar.IsInside(TRect{0, 0, 21, 20}));
}

TEST(Avatar, FlagsAndText) {
  TAvatar avatar(TRect{10, 20, 70, 60}, TUUID("12345678-9abc-def0-1234-56789abcdef0"));
  avatar.ToggleSelected();
  EXPECT_TRUE(avatar.IsSelected());
  avatar.SetSelected(false);
  EXPECT_FALSE(avatar.IsSelected());
  avatar.SetScheduledToCut(true);
  EXPECT_TRUE(avatar.IsScheduledToCut());
  // The text gives position and size, not the edges: 70 - 10 = 60 and 60 - 20 = 40.
  EXPECT_EQ(avatar.ToText(), "12345678-9abc-def0-1234-56789abcdef0, Rect(10, 20, 60, 40)");
}

TEST(AvatarPool, SavedAvatarsLoadBackWithTheirRectangles) {
  TAvatarPool pool("ShowDiagram");
  const TUUID uuid("12345678-9abc-def0-1234-56789abcdef0");
  // The pool owns what is added, so the test never deletes this avatar itself.
  pool.Add(new TAvatar(TRect{10, 20, 70, 60}, uuid));
  const std::string text = SavedText(pool);
  // The whole text is compared, since the order of the keys and the indentation are part of the
  // stored format. Width and height are stored in place of the right and bottom edges.
  EXPECT_EQ(text,
            "\nblockShowDiagram = {"
            "\n  avatars = {"
            "\n    ['12345678-9abc-def0-1234-56789abcdef0'] = {"
            "\n      x = 10,"
            "\n      y = 20,"
            "\n      w = 60,"
            "\n      h = 40,"
            "\n    },"
            "\n  },"
            "\n}\n");

  TLoader loader(text, TLoader::TFromText{});
  auto table = loader.GetTable("blockShowDiagram");
  TAvatarPool loaded("ShowDiagram");
  // An avatar is in the pool before the load, so that a load which replaced the content would show
  // in the count and in the indexes below.
  loaded.Add(new TAvatar(TUUID()));
  loaded.Load(*table);  // appends
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Get(1)->GetUUID(), uuid);
  EXPECT_EQ(loaded.Get(1)->GetRect(), (TRect{10, 20, 70, 60}));
  EXPECT_EQ(loaded.FindByUUID(uuid), loaded.Get(1));
}

TEST(AvatarPool, MissingEntriesReadAsTheDefaultRectangle) {
  struct TCase {
    const char* Entry;
    TRect Rect;
  };
  // Each missing key takes its own default: 50 for x and y, 51 for w and h. So x = 10 alone gives
  // a right edge of 10 + 51 = 61. Position and size are clamped to a million either way first,
  // then the edge made from them: in the last case 999999 + 1000000 is cut to 1000000, and 50 -
  // 1000000 = -999950 stays as it is.
  const TCase cases[] = {
      {"{ x = 10 }", {10, 50, 61, 101}},
      {"{}", {50, 50, 101, 101}},
      {"{ w = 5, h = 6 }", {50, 50, 55, 56}},
      {"{ x = -3, y = 4, w = 0, h = 0 }", {-3, 4, -3, 4}},
      {"7", {50, 50, 101, 101}},
      // Far-out values (a crafted file) are clamped to the coordinate range, so that no
      // sum over them can overflow.
      {"{ x = 2147483647, w = 1, h = -2 }", {1'000'000, 50, 1'000'000, 48}},
      {"{ x = -9223372036854775807, w = 9223372036854775807 }", {-1'000'000, 50, 0, 101}},
      {"{ x = -2147483648, y = 2147483647, w = -5, h = 5 }", {-1'000'000, 1'000'000, -1'000'000, 1'000'000}},
      {"{ x = 999999, w = 2000000, h = -2000000 }", {999'999, 50, 1'000'000, -999'950}},
  };
  for (const TCase& c : cases) {
    TLoader loader(std::string("b = { avatars = { ['12345678-9abc-def0-1234-56789abcdef0'] = ") + c.Entry + " } }",
                   TLoader::TFromText{});
    auto table = loader.GetTable("b");
    TAvatarPool pool("x");
    pool.Load(*table);
    // Even an entry that is no table, such as 7, gives an avatar. The check must stop the test
    // here, as Get(0) on an empty pool is null.
    ASSERT_EQ(pool.Count(), 1) << c.Entry;
    EXPECT_EQ(pool.Get(0)->GetRect(), c.Rect) << c.Entry;
  }
}

TEST(AvatarPool, AnInvalidUUIDKeyEndsTheLoadAndKeepsWhatWasRead) {
  TLoader loader("b = { avatars = { ['nope'] = { x = 1 } } }", TLoader::TFromText{});
  auto table = loader.GetTable("b");
  TAvatarPool pool("x");
  pool.Add(new TAvatar(TUUID()));
  try {
    pool.Load(*table);
    // Reached only when Load did not throw; without it a silent success would pass the test.
    ADD_FAILURE() << "loaded";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Invalid UUID: nope");
  }
  // The avatar from before the load is still there, and the entry with the bad key has added none.
  EXPECT_EQ(pool.Count(), 1);

  // A block without an avatars table is no error and adds nothing.
  TLoader none("b = { }", TLoader::TFromText{});
  auto empty = none.GetTable("b");
  pool.Load(*empty);
  EXPECT_EQ(pool.Count(), 1);
}

TEST(AvatarPool, RemoveFreesOnlyItsOwnAvatars) {
  TAvatarPool pool("a"), other("b");
  // Each default TUUID is a fresh one. Were the two equal, removing by the UUID of theirs would
  // hit mine below.
  TAvatar* mine = new TAvatar(TUUID());
  TAvatar* theirs = new TAvatar(TUUID());
  pool.Add(mine);
  other.Add(theirs);
  // A refused avatar must not be freed: it still belongs to the other pool, and its UUID is read
  // again below.
  EXPECT_FALSE(pool.Remove(theirs));
  EXPECT_FALSE(pool.Remove(nullptr));
  EXPECT_EQ(other.Count(), 1);
  EXPECT_FALSE(pool.RemoveByUUID(theirs->GetUUID()));
  // This frees the avatar, so mine must not be used from here on.
  EXPECT_TRUE(pool.RemoveByUUID(mine->GetUUID()));
  EXPECT_EQ(pool.Count(), 0);

  // Delete takes the avatar out without freeing it and passes ownership to the caller, unlike
  // Remove. That is why the test deletes it.
  TAvatar* handedBack = other.Delete(0);
  EXPECT_EQ(handedBack, theirs);
  EXPECT_EQ(other.Count(), 0);
  delete handedBack;
  // An index out of range gives null, both past the end and below 0.
  EXPECT_EQ(other.Get(0), nullptr);
  EXPECT_EQ(other.Get(-1), nullptr);
}

TEST(AvatarPool, SelectionHelpers) {
  TAvatarPool pool("a");
  TAvatar* a = new TAvatar(TUUID());
  TAvatar* b = new TAvatar(TUUID());
  pool.Add(a);
  pool.Add(b);
  a->SetSelected(true);
  pool.ToggleExclusive(a);  // the only selected one: afterwards none is
  EXPECT_FALSE(a->IsSelected());
  EXPECT_FALSE(b->IsSelected());
  b->SetSelected(true);
  // Here another avatar is selected, so the toggle selects a and deselects b, the opposite outcome
  // for a than above.
  pool.ToggleExclusive(a);
  EXPECT_TRUE(a->IsSelected());
  EXPECT_FALSE(b->IsSelected());
  // The result counts the avatars of the pool, not those that changed: two are in it, but only a
  // was selected.
  EXPECT_EQ(pool.SelectNone(), 2);
  EXPECT_FALSE(a->IsSelected());
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.Label(), "a");
}
