#pragma once
// TStringNesting: the long-bracket nesting of an editor's lines. A long bracket ("[[",
// "[==[" ...) opens a level, its matching close ("]]", "]==]") ends it; the level of a
// line is the level on top of the bracket stack at the end of that line, 0 when none is
// open. The editor tints and folds its lines by these levels.
//
// Brackets are counted wherever they stand, inside strings and comments too: the
// scanner knows nothing of Lua but the brackets.
//
// The levels are kept per line together with the stack at each line's end, so that an
// edit rescans from its first changed line only until the stack at a line's end is as it
// was before: typing costs the lines it touches, not the whole text. The result is the
// same as a scan over all lines (UpdateAll).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TStringNesting {
public:
  static constexpr int StackSize = 100;

  // The 8-bit text of line i (0-based), without its line end.
  using TLineText = std::function<std::string_view(int line)>;

  // One step of the scanner from pos: 0 (nothing found, or the end of the line), +n (a
  // long bracket of level n opens) or -n (one closes). A "[" or "]" that begins no
  // bracket consumes the character after it unexamined.
  static int NextToken(std::string_view line, std::size_t& pos);

  // Scans all lines from an empty stack; true when a line level changed (or the line
  // count did).
  bool UpdateAll(int lineCount, const TLineText& text);

  // Lines were inserted (count > 0) or removed (count < 0) after line `line` by an
  // edit that began on line `line`; the stored lines move with the text. Marks the
  // lines from `line` to `line` + max(count, 0) for the next Update.
  void Edited(int line, int count);
  // Rescans from the first marked line; true when a line level changed. Returns
  // the range of lines whose level changed in first/last (first > last when none).
  bool Update(int lineCount, const TLineText& text);
  bool Update(int lineCount, const TLineText& text, int& first, int& last);

  int LineCount() const { return static_cast<int>(FLevels.size()); }
  // The level of line i, 0 outside the lines.
  int Level(int line) const;
  const std::vector<std::uint8_t>& Levels() const { return FLevels; }
  // The stack after the last line scanned, bottom first (tests).
  std::string Stack() const { return FStack; }
  // Signed index of the stack's top entry after the last line, -1 when empty.
  int Top() const { return static_cast<int>(FStack.size()) - 1; }

  // The fold regions of a level array (0-based first and last line): walking the lines
  // with the previous level starting at -1, a line with a higher level than the
  // previous one becomes the start; a line with a lower level adds a region from the
  // last start to this line.
  static std::vector<std::pair<int, int>> FoldRegions(const std::vector<std::uint8_t>& levels);

private:
  // Scans one line on the stack.
  void ScanLine(std::string_view line);
  std::string FStack;  // bottom first
  std::vector<std::uint8_t> FLevels;
  std::vector<std::string> FEnds;  // the stack at each line's end
  int FDirtyFirst = 0;  // first line to rescan; INT_MAX when none
  int FDirtyLast = -1;  // the rescan goes on at least to this line
};
