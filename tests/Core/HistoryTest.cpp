// The input history: adding, recall in both directions, menu items, storing.
#include "Core/History.h"
#include "Core/Loader.h"
#include "Core/Saver.h"

#include <gtest/gtest.h>

namespace {

// Entries go in one by one, so the last one listed is the newest. With the default maximum of 0
// nothing is dropped here: all four entries of StoreAndLoad survive.
THistory Filled(std::initializer_list<const char*> entries, int maximum = 0) {
  THistory history(maximum);
  for (const char* entry : entries) history.Add(entry);
  return history;
}

}  // namespace

TEST(History, AddTrimsAndIgnoresCase) {
  THistory history;
  history.Add("ls");
  history.Add("LS");
  history.Add("dir \t\r\n");
  EXPECT_EQ(history.Entries(), (QStringList{"ls", "dir"}));
  history.ResetCursor();
  history.Add("   ");  // adds nothing, but the cursor goes to the newest entry
  EXPECT_EQ(history.Entries().size(), 2);
  EXPECT_EQ(history.Cursor(), 1);
  history.Add(QString::fromUtf8("ÄRGER"));
  // The case rule reaches beyond ASCII: these two adds raise the count by one, from 2 to 3.
  history.Add(QString::fromUtf8("ärger"));
  EXPECT_EQ(history.Entries().size(), 3);
}

TEST(History, MaximumDropsTheOldest) {
  THistory history = Filled({"a", "b", "c", "d"}, 3);
  EXPECT_EQ(history.Entries(), (QStringList{"b", "c", "d"}));
  EXPECT_EQ(history.Cursor(), 2);
}

TEST(History, RecallInBothDirections) {
  THistory empty;
  EXPECT_EQ(empty.Previous(), "");
  EXPECT_EQ(empty.Next(), "");

  THistory history = Filled({"a", "b", "c", "c"});
  QStringList seen;
  // Previous gives the entry at the cursor and then steps back, so the newest comes first. The
  // repeated "c" was stored once, and steps past "a" give empty text.
  for (int i = 0; i < 5; ++i) seen << history.Previous();
  EXPECT_EQ(seen, (QStringList{"c", "b", "a", "", ""}));
  seen.clear();
  // The two calls past the oldest entry do not add up: the first Next already gives "a".
  for (int i = 0; i < 5; ++i) seen << history.Next();
  EXPECT_EQ(seen, (QStringList{"a", "b", "c", "", ""}));
  // The reset puts the cursor on the oldest entry, not on the newest.
  history.ResetCursor();
  EXPECT_EQ(history.Previous(), "a");
}

TEST(History, PopupMenuItemsAndSelection) {
  const QString longEntry(100, QChar('x'));
  THistory history = Filled({"one", "two"});
  history.Add(longEntry);
  history.Previous();  // cursor now at "two"
  const auto items = history.PopupMenuItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Caption, "one");
  EXPECT_EQ(items[2].Caption, QString(80, QChar('x')) + "...");
  EXPECT_EQ(items[2].Tag, 2);
  EXPECT_FALSE(items[0].IsDefault);
  EXPECT_TRUE(items[1].IsDefault);

  EXPECT_EQ(history.TakeSelected(), "");
  // The caption is cut from 100 characters to 80 plus dots, so the choice goes by the index in
  // Tag. Taking it gives the full text once and clears the choice.
  history.Choose(items[2].Tag);
  EXPECT_EQ(history.TakeSelected(), longEntry);
  EXPECT_EQ(history.TakeSelected(), "");
}

TEST(History, StoreAndLoad) {
  THistory history = Filled({"print('it''s')", "x = \"]]\"", "007", "line\nbreak"});
  TSaver saver;
  history.Save(saver);
  EXPECT_EQ(history.Cursor(), 0);

  TLoader loader(saver.Text(), TLoader::TFromText{});
  THistory loaded(2);  // loading appends without the maximum and duplicate rules
  loaded.Add("first");
  loaded.Load(loader);
  EXPECT_EQ(loaded.Entries(), (QStringList{"first", "print('it''s')", "x = \"]]\"", "007", "line\nbreak"}));

  TLoader none("other = {}", TLoader::TFromText{});
  THistory untouched;
  untouched.Load(none);
  EXPECT_TRUE(untouched.Entries().isEmpty());

  QStringList copy{"old"};
  history.AssignTo(copy);
  EXPECT_EQ(copy, history.Entries());
}
