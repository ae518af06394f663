// The token store: set, append, take-on-read, volatile tokens, numbers kept as numbers,
// the list and tree views, and use from several threads.
#include "Core/Tokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(Tokens, SetGetAndReplace) {
  TTokens tokens;
  // A missing name and a token holding no bytes both read as "", so Exists is what tells them
  // apart.
  EXPECT_EQ(tokens.Get("missing"), "");
  EXPECT_FALSE(tokens.Exists("missing"));
  tokens.Set("sim.stop", "no");
  tokens.Set("Sim.Stop", "other");  // names are case-sensitive
  EXPECT_EQ(tokens.Get("sim.stop"), "no");
  tokens.Set("sim.stop", "yes");
  EXPECT_EQ(tokens.Get("sim.stop"), "yes");
  EXPECT_EQ(tokens.Get("Sim.Stop"), "other");
  EXPECT_EQ(tokens.Count(), 2u);
  // Zero bytes travel in and out with the full length.
  tokens.Set("bytes", "a\0b\0"s);
  EXPECT_EQ(tokens.Get("bytes"), "a\0b\0"s);
  tokens.Remove("missing");  // nothing to do
  tokens.Remove("bytes");
  EXPECT_FALSE(tokens.Exists("bytes"));
}

// Setting the bytes a token already holds changes nothing, not even the flag. So "a" stays
// volatile and RemoveVolatile drops it, while "b" gets new bytes with a cleared flag and survives.
TEST(Tokens, SameBytesKeepTheOldVolatileFlag) {
  TTokens tokens;
  tokens.Set("a", "1", true);
  tokens.Set("a", "1", false);  // same bytes: untouched
  tokens.Set("b", "1", true);
  tokens.Set("b", "2", false);  // new bytes: the new flag
  tokens.Set("c", "x", false);
  tokens.RemoveVolatile();
  EXPECT_TRUE(tokens.Exists("a") == false);
  EXPECT_EQ(tokens.Get("b"), "2");
  EXPECT_EQ(tokens.Get("c"), "x");
}

// Taking hands out the value and empties the token but doesn't remove it. The second take
// therefore reads "", and the list still shows the name with its volatile mark.
TEST(Tokens, TakeLeavesTheTokenWithAnEmptyValue) {
  TTokens tokens;
  tokens.Set("t", "xyz", true);
  EXPECT_EQ(tokens.Get("t", true), "xyz");
  EXPECT_EQ(tokens.Get("t", true), "");
  EXPECT_TRUE(tokens.Exists("t"));
  ASSERT_EQ(tokens.ListRows(false).size(), 1u);
  EXPECT_EQ(tokens.ListRows(false)[0].Caption, "t (V)");  // flag unchanged
}

TEST(Tokens, AppendCreatesOrExtends) {
  TTokens tokens;
  tokens.Append("log", "a");
  tokens.Append("log", "b", true);
  EXPECT_EQ(tokens.Get("log"), "ab");
  tokens.SetInteger("n", 12);
  // Append works on the text form of a stored number: 12 becomes "12", and adding "3" gives "123",
  // not a sum.
  tokens.Append("n", "3");
  EXPECT_EQ(tokens.Get("n"), "123");
}

TEST(Tokens, NumbersReadAsLuaWritesThem) {
  TTokens tokens;
  // Whole floats keep ".0", so 3.0 can't be mistaken for the integer 3, and negative zero keeps
  // its sign.
  const struct {
    double Float;
    const char* Text;
  } floats[] = {{2.5, "2.5"}, {3.0, "3.0"}, {0.1, "0.1"}, {1e100, "1e+100"}, {-0.0, "-0.0"}};
  for (const auto& c : floats) {
    tokens.SetFloat("f", c.Float);
    EXPECT_EQ(tokens.Get("f"), c.Text);
  }
  // The smallest 64-bit integer is built by subtraction because 9223372036854775808 doesn't fit a
  // signed 64-bit literal before the minus sign applies.
  tokens.SetInteger("sim.step", -9223372036854775807LL - 1);
  EXPECT_EQ(tokens.Get("sim.step"), "-9223372036854775808");
  // A number with the same text as the stored text counts as the same bytes.
  tokens.Set("same", "42", true);
  tokens.SetInteger("same", 42, false);
  tokens.SetInteger("int", 7, true);
  tokens.SetInteger("int", 7, false);
  // Both tokens were made volatile first. The later calls with false carry the same text, so the
  // flag stays set and both tokens go here.
  tokens.RemoveVolatile();
  EXPECT_FALSE(tokens.Exists("same"));
  EXPECT_FALSE(tokens.Exists("int"));
  // A number replaced by text and back.
  tokens.SetInteger("x", 1);
  tokens.Set("x", "one");
  EXPECT_EQ(tokens.Get("x"), "one");
  tokens.SetFloat("x", 1.5);
  EXPECT_EQ(tokens.Get("x", true), "1.5");
  EXPECT_EQ(tokens.Get("x"), "");
}

// Four tokens are set, but the one with an empty name appears in neither list. Hidden tokens,
// whose names start with a point, appear when the second argument is true. The rows follow the
// order of setting here; sorting by name would put ".hidden" before "plain".
TEST(Tokens, ListViewRows) {
  TTokens tokens;
  tokens.Set("plain", "a\tb\n\x01\\");
  tokens.Set(".hidden", "h");
  tokens.Set("vol", "v", true);
  tokens.Set("", "nameless");
  class TRecorder : public TTokenListView {
  public:
    void SetRows(const std::vector<TRow>& rows) override { Rows = rows; }
    std::vector<TRow> Rows;
  } view;
  tokens.ToListView(view, false);
  ASSERT_EQ(view.Rows.size(), 2u);
  EXPECT_EQ(view.Rows[0].Caption, "plain");
  // Control characters and the backslash are shown as escapes, so a value stays on one row: tab as
  // \t, byte 1 as \x01, and one backslash as two.
  EXPECT_EQ(view.Rows[0].Value, "a\\tb\\n\\x01\\\\");
  EXPECT_EQ(view.Rows[1].Caption, "vol (V)");
  tokens.ToListView(view, true);
  ASSERT_EQ(view.Rows.size(), 3u);
  EXPECT_EQ(view.Rows[1].Caption, ".hidden");
}

// Brackets keep the pieces apart, so a piece that contains a point shows up: "[a][b.c]" differs
// from "[a][b][c]".
std::string Join(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& piece : path) text += "[" + piece + "]";
  return text;
}

TEST(Tokens, TreePathsOfNames) {
  const struct {
    const char* Name;
    const char* Path;
    bool Hidden;
  } cases[] = {
      {"sim.finish.block", "[sim][finish][block]", false},
      {"a:b.c", "[a][b.c]", false},
      {".statusCodes.table:10.0.0.5", "[statusCodes.table][10.0.0.5]", true},
      {".workspace.x", "[workspace][x]", true},
      {"a..b", "[a]", false},
      {"a.", "[a]", false},
      {"project", "[project]", false},
      {".", "", true},
  };
  for (const auto& c : cases) {
    bool hidden = false;
    EXPECT_EQ(Join(TTokens::TreePath(c.Name, hidden)), c.Path) << c.Name;
    EXPECT_EQ(hidden, c.Hidden) << c.Name;
  }
}

TEST(Tokens, TreeSharesNodesAndMarksHiddenAndVolatile) {
  TTokens tokens;
  tokens.Set("sim.finish.block", "B");
  tokens.Set("sim.finish.level", "2", true);
  tokens.Set("sim.stop", "no");
  tokens.Set(".sim.probe", "p\r", true);
  // The references taken below point into this local tree, so it must outlive them.
  const TTokenTreeView::TNode hiddenOff = tokens.Tree(false);
  EXPECT_EQ(hiddenOff.Text, "Token");
  ASSERT_EQ(hiddenOff.Children.size(), 1u);
  // Three visible names start with "sim" and share this one node. The hidden ".sim.probe" loses
  // its point and would join them as a third child, but is left out of this tree.
  const TTokenTreeView::TNode& sim = hiddenOff.Children[0];
  ASSERT_EQ(sim.Children.size(), 2u);  // finish, stop
  EXPECT_EQ(sim.Children[0].Text, "finish");
  ASSERT_EQ(sim.Children[0].Children.size(), 2u);
  EXPECT_EQ(sim.Children[0].Children[1].Text, "level");
  EXPECT_EQ(sim.Children[0].Children[1].Flags, "V");
  EXPECT_EQ(sim.Children[1].Value, "no");

  const TTokenTreeView::TNode shown = tokens.Tree(true);
  const TTokenTreeView::TNode& simShown = shown.Children[0];
  ASSERT_EQ(simShown.Children.size(), 3u);
  EXPECT_EQ(simShown.Children[2].Text, "probe");
  // Hidden comes before volatile when a node has both flags.
  EXPECT_EQ(simShown.Children[2].Flags, "HV");
  EXPECT_EQ(simShown.Children[2].Value, "p\\r");
}

TEST(Tokens, SeveralThreadsWriteAndReadWithoutLoss) {
  TTokens tokens;
  constexpr int Threads = 4;
  constexpr int Rounds = 2000;
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&tokens, t] {
      const std::string own = "own." + std::to_string(t);
      for (int i = 0; i < Rounds; ++i) {
        // Append must read and extend as one step: if two threads both extended the same old text,
        // one "x" would be lost and the total would fall short of 4 * 2000 = 8000.
        tokens.Append("shared", "x");
        tokens.SetInteger(own, i);
        tokens.Get("shared");
        // Listing the whole store every 100th round mixes long reads with the writes of the other
        // threads.
        if (i % 100 == 0) tokens.ListRows(true);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(tokens.Get("shared").size(), static_cast<size_t>(Threads * Rounds));
  // Each thread writes its own token, so the last value must be its final round, 1999.
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(tokens.Get("own." + std::to_string(t)), std::to_string(Rounds - 1));
}

// A reader that takes what writers append (a console taking what the user sent) while
// they keep appending: every byte is taken exactly once.
TEST(Tokens, ExchangeTakesWhatOthersAppendWithoutLosingAny) {
  TTokens tokens;
  constexpr int Writers = 3;
  constexpr int Rounds = 3000;
  std::atomic<int> running{Writers};
  std::vector<std::thread> writers;
  for (int t = 0; t < Writers; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < Rounds; ++i) tokens.Append("send", "x");
      // Counted down after the last append, so the reader's loop can't end while a writer still
      // has bytes to add.
      --running;
    });
  size_t taken = 0;
  while (running.load() > 0) taken += tokens.Exchange("send", "").size();
  for (std::thread& writer : writers) writer.join();
  // Picks up what was appended between the loop's last exchange and its end. Without it the sum
  // could fall short of 3 * 3000 = 9000.
  taken += tokens.Exchange("send", "").size();
  EXPECT_EQ(taken, static_cast<size_t>(Writers * Rounds));

  EXPECT_EQ(tokens.Exchange("fresh", "a"), "") << "a missing token reads empty and is made";
  // Each exchange returns the previous value as text, whatever kind replaces it: "a" gives way to
  // 7, then "7" to 0.5.
  EXPECT_EQ(tokens.ExchangeInteger("fresh", 7), "a");
  EXPECT_EQ(tokens.ExchangeFloat("fresh", 0.5), "7");
  EXPECT_EQ(tokens.Get("fresh"), "0.5");
}

TEST(Tokens, ProgramStoreIsRegisteredByItsOwner) {
  EXPECT_EQ(ProgramTokens(), nullptr);
  TTokens tokens;
  // The registration is a plain pointer to this local store, so it must be cleared before the
  // store goes out of scope.
  SetProgramTokens(&tokens);
  EXPECT_EQ(ProgramTokens(), &tokens);
  SetProgramTokens(nullptr);
}

}  // namespace
