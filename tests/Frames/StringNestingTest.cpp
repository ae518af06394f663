// The long-bracket nesting of the editor's lines: the scanner's tokens, the stack rules,
// the levels per line, the fold regions, and the incremental update against a full scan.
#include "Frames/StringNesting.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> Levels(const std::vector<std::string>& lines, TStringNesting& nesting) {
  nesting.UpdateAll(int(lines.size()), [&](int i) { return std::string_view(lines[std::size_t(i)]); });
  std::vector<int> levels;
  for (int i = 0; i < nesting.LineCount(); ++i) levels.push_back(nesting.Level(i));
  return levels;
}

TEST(StringNesting, TheScannerReturnsOpensClosesAndNothing) {
  const struct {
    const char* Line;
    std::vector<int> Tokens;
  } cases[] = {
      {"[[", {1}},
      {"]]", {-1}},
      {"[==[", {3}},
      {"]=]", {-2}},
      {"a[1]", {0, 0}},               // "[" then "1" consumed; "]" at the end
      {"[]]", {0, 0}},                // the "]" after "[" is consumed unexamined
      {"[=", {0}},                    // "=" without a second bracket
      {"x = [=[ y ]=]", {2, -2}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<int> tokens;
    std::size_t pos = 0;
    const std::string_view line(c.Line);
    while (pos < line.size()) tokens.push_back(TStringNesting::NextToken(line, pos));
    EXPECT_EQ(tokens, c.Tokens) << c.Line;
  }
}

TEST(StringNesting, LevelsFollowTheStackRules) {
  const struct {
    const char* Name;
    std::vector<std::string> Lines;
    std::vector<int> Levels;
    int Top;
  } cases[] = {
      {"a level-3 open holds until its own close; a level-1 close inside does not close it",
       {"s = [==[", "text ]] more", "still", "]==]", "after"},
       {3, 3, 3, 0, 0},
       -1},
      {"a second open of the level on top is not pushed; the second close is ignored",
       {"[[ text [[ ]] ]]"},
       {0},
       -1},
      {"nested levels", {"a = [[", "b [=[", "]=]", "]]"}, {1, 2, 1, 0}, -1},
      {"strings and comments are not recognised", {"s = \"[[\"", "-- ]]"}, {1, 0}, -1},
      {"a bracket left open ends the text open", {"x = [=[", "y"}, {2, 2}, 0},
      {"a close of another level changes nothing", {"[[", "]=]", "]]"}, {1, 1, 0}, -1},
      {"\"[]]\" opens nothing: the \"]\" after \"[\" is consumed", {"[[", "[]]", "]]"}, {1, 1, 0}, -1},
  };
  for (const auto& c : cases) {
    TStringNesting nesting;
    EXPECT_EQ(Levels(c.Lines, nesting), c.Levels) << c.Name;
    EXPECT_EQ(nesting.Top(), c.Top) << c.Name;
  }
}

TEST(StringNesting, TheFirstLineOpeningWithTwoEqualsSignsHoldsThree) {
  TStringNesting nesting;
  Levels({"[==["}, nesting);
  EXPECT_EQ(nesting.Stack(), std::string(1, char(3)));
}

TEST(StringNesting, OpensBeyondAHundredAreIgnored) {
  std::string line;
  for (int i = 0; i < 120; ++i) line += i % 2 ? "[=[" : "[[";
  TStringNesting nesting;
  Levels({line}, nesting);
  EXPECT_EQ(nesting.Top(), TStringNesting::StackSize - 1);
  EXPECT_EQ(nesting.Level(0), 2) << "the hundredth entry (level 2) is on top";
}

TEST(StringNesting, FoldRegionsRunFromTheLastStartToTheLowerLine) {
  const struct {
    std::vector<std::uint8_t> Levels;
    std::vector<std::pair<int, int>> Regions;
  } cases[] = {
      {{}, {}},
      {{0, 0, 0}, {}},
      {{0, 1, 1, 0, 0}, {{1, 3}}},
      {{1, 1, 0}, {{0, 2}}},
      // Regions of nested levels both begin at the last start.
      {{0, 1, 2, 2, 1, 0}, {{2, 4}, {2, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(TStringNesting::FoldRegions(c.Levels), c.Regions);
}

TEST(StringNesting, EditsGiveTheSameLevelsAsAFullScan) {
  // Random edits applied to a text and to an incremental nesting; after each edit the
  // levels equal those of a fresh scan over the whole text, whether the nesting follows
  // each edit or several at once.
  for (const int every : {1, 5}) {
  const char* pieces[] = {"[[", "]]", "[=[", "]=]", "x", "", "[==[", "]==]", "[", "]"};
  QRandomGenerator random(30);
  std::vector<std::string> lines(40);
  for (auto& l : lines) l = pieces[random.bounded(10)];
  const auto text = [&](int i) { return std::string_view(lines[std::size_t(i)]); };
  TStringNesting incremental;
  incremental.UpdateAll(int(lines.size()), text);
  for (int step = 0; step < 2000; ++step) {
    const int line = int(random.bounded(int(lines.size())));
    const int kind = int(random.bounded(3));
    if (kind == 0) {
      lines[std::size_t(line)] += pieces[random.bounded(10)];
      incremental.Edited(line, 0);
    } else if (kind == 1) {
      // A line break inside the line: the line's end goes to a new line after it.
      const std::string tail = lines[std::size_t(line)].substr(lines[std::size_t(line)].size() / 2);
      lines[std::size_t(line)].resize(lines[std::size_t(line)].size() / 2);
      lines.insert(lines.begin() + line + 1, tail);
      incremental.Edited(line, 1);
    } else if (line + 1 < int(lines.size())) {
      // The line joined with the next.
      lines[std::size_t(line)] += lines[std::size_t(line) + 1];
      lines.erase(lines.begin() + line + 1);
      incremental.Edited(line, -1);
    }
    if (step % every == 0) {
      incremental.Update(int(lines.size()), text);
      TStringNesting full;
      full.UpdateAll(int(lines.size()), text);
      ASSERT_EQ(incremental.Levels(), full.Levels()) << "step " << step;
      ASSERT_EQ(incremental.Stack(), full.Stack()) << "step " << step;
    }
  }
  }
}

TEST(StringNesting, AnEditFarFromBracketsRescansOnlyItsLine) {
  std::vector<std::string> lines(10000, "x = 1");
  lines[10] = "s = [[";
  lines[20] = "]]";
  int read = 0;
  const auto text = [&](int i) {
    ++read;
    return std::string_view(lines[std::size_t(i)]);
  };
  TStringNesting nesting;
  nesting.UpdateAll(int(lines.size()), text);
  read = 0;
  lines[5000] = "y = 2";
  nesting.Edited(5000, 0);
  int first = 0;
  int last = 0;
  EXPECT_FALSE(nesting.Update(int(lines.size()), text, first, last));
  EXPECT_EQ(read, 1);
}

}  // namespace
