#include "Frames/StringNesting.h"

#include <algorithm>
#include <climits>

namespace {

// After a "[" or "]" at pos - 1: the level of a bracket made with `bracket` (k "=" and a
// second bracket give k + 1), or 0 with the one character after it consumed.
int BracketLevel(std::string_view line, std::size_t& pos, char bracket) {
  std::size_t p = pos;
  int equals = 0;
  while (p < line.size() && line[p] == '=') {
    ++equals;
    ++p;
  }
  if (p < line.size() && line[p] == bracket) {
    pos = p + 1;
    return equals + 1;
  }
  if (pos < line.size()) ++pos;
  return 0;
}

}  // namespace

int TStringNesting::NextToken(std::string_view line, std::size_t& pos) {
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '[') return BracketLevel(line, pos, '[');
    if (c == ']') return -BracketLevel(line, pos, ']');
  }
  return 0;
}

void TStringNesting::ScanLine(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    const int token = NextToken(line, pos);
    if (token > 0) {
      if (static_cast<int>(FStack.size()) < StackSize && (FStack.empty() || FStack.back() != char(token)))
        FStack.push_back(char(token));
    } else if (token < 0) {
      if (!FStack.empty() && FStack.back() == char(-token)) FStack.pop_back();
    }
  }
}

int TStringNesting::Level(int line) const {
  return line >= 0 && line < LineCount() ? FLevels[std::size_t(line)] : 0;
}

bool TStringNesting::UpdateAll(int lineCount, const TLineText& text) {
  FDirtyFirst = 0;
  FDirtyLast = lineCount - 1;
  bool changed = false;
  if (LineCount() != lineCount) {
    FLevels.resize(std::size_t(lineCount), 0);
    FEnds.resize(std::size_t(lineCount));
    changed = true;
  }
  FStack.clear();
  for (int i = 0; i < lineCount; ++i) {
    ScanLine(text(i));
    const std::uint8_t level = FStack.empty() ? 0 : std::uint8_t(FStack.back());
    if (FLevels[std::size_t(i)] != level) changed = true;
    FLevels[std::size_t(i)] = level;
    FEnds[std::size_t(i)] = FStack;
  }
  FDirtyFirst = INT_MAX;
  FDirtyLast = -1;
  return changed;
}

namespace {
// Stands for a line end whose stack is not known: no real stack holds a zero byte.
const std::string UnknownEnd(1, '\0');
}  // namespace

void TStringNesting::Edited(int line, int count) {
  line = std::max(line, 0);
  if (count > 0 && line < LineCount()) {
    // The edited line was split: its old end is now the end of the last new line; the
    // ends before it are unknown. A new line starts with the old line's level.
    const auto at = std::size_t(line) + 1;
    FLevels.insert(FLevels.begin() + std::ptrdiff_t(at), std::size_t(count), FLevels[std::size_t(line)]);
    FEnds.insert(FEnds.begin() + std::ptrdiff_t(at), std::size_t(count), UnknownEnd);
    std::swap(FEnds[std::size_t(line)], FEnds[std::size_t(line + count)]);
    if (FDirtyLast > line) FDirtyLast += count;
    if (FDirtyFirst != INT_MAX && FDirtyFirst > line) FDirtyFirst += count;
  } else if (count > 0) {
    FLevels.insert(FLevels.end(), std::size_t(count), std::uint8_t(0));
    FEnds.insert(FEnds.end(), std::size_t(count), UnknownEnd);
  } else if (count < 0 && line < LineCount()) {
    // Lines joined into the edited line: it ends where the last of them ended.
    const int from = line + 1;
    const int to = std::min(from - count, LineCount());
    if (from < to) {
      FEnds[std::size_t(line)] = FEnds[std::size_t(to - 1)];
      FLevels.erase(FLevels.begin() + from, FLevels.begin() + to);
      FEnds.erase(FEnds.begin() + from, FEnds.begin() + to);
    }
    const int removed = to - from;
    if (FDirtyLast >= to) FDirtyLast -= removed;
    else if (FDirtyLast >= from) FDirtyLast = line;
    if (FDirtyFirst != INT_MAX && FDirtyFirst >= to) FDirtyFirst -= removed;
    else if (FDirtyFirst != INT_MAX && FDirtyFirst >= from) FDirtyFirst = line;
  }
  FDirtyFirst = std::min(FDirtyFirst, line);
  FDirtyLast = std::max(FDirtyLast, line + std::max(count, 0));
}

bool TStringNesting::Update(int lineCount, const TLineText& text) {
  int first = 0;
  int last = 0;
  return Update(lineCount, text, first, last);
}

bool TStringNesting::Update(int lineCount, const TLineText& text, int& first, int& last) {
  first = INT_MAX;
  last = -1;
  bool changed = false;
  if (LineCount() != lineCount) {
    // The edits did not account for every line (or nothing was scanned yet): start over.
    const bool result = UpdateAll(lineCount, text);
    first = 0;
    last = lineCount - 1;
    return result;
  }
  if (FDirtyFirst == INT_MAX) return false;
  const int start = std::min(FDirtyFirst, lineCount);
  FStack = start > 0 ? FEnds[std::size_t(start - 1)] : std::string();
  int i = start;
  for (; i < lineCount; ++i) {
    ScanLine(text(i));
    const std::uint8_t level = FStack.empty() ? 0 : std::uint8_t(FStack.back());
    if (FLevels[std::size_t(i)] != level) {
      changed = true;
      first = std::min(first, i);
      last = std::max(last, i);
    }
    FLevels[std::size_t(i)] = level;
    const bool same = FEnds[std::size_t(i)] == FStack;
    if (!same) FEnds[std::size_t(i)] = FStack;
    if (same && i >= FDirtyLast) {
      ++i;
      break;
    }
  }
  // The lines after the stop keep their stacks: the stack at the end of the last
  // line stands for the whole text again.
  if (i < lineCount && lineCount > 0) FStack = FEnds[std::size_t(lineCount - 1)];
  FDirtyFirst = INT_MAX;
  FDirtyLast = -1;
  return changed;
}

std::vector<std::pair<int, int>> TStringNesting::FoldRegions(const std::vector<std::uint8_t>& levels) {
  std::vector<std::pair<int, int>> regions;
  int previous = -1;
  int start = 0;
  for (int i = 0; i < static_cast<int>(levels.size()); ++i) {
    const int level = levels[std::size_t(i)];
    if (level > previous) start = i;
    else if (level < previous) regions.emplace_back(start, i);
    previous = level;
  }
  return regions;
}
