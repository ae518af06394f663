/*
 * Searches a source text line by line and adds one tree node for each line with a hit, showing the
 * position of the first match and the line with its matches highlighted.
 */
#include "Blocks/SourceSearch.h"

#include <algorithm>
#include <cstddef>

void FindTextInSource(TStructureTree& tree, TStructureTree::TNode node, const std::string& source,
                      const std::string& text) {
  if (text.empty()) return;
  const std::string marked = "<font bgcolor=\"clYellow\">" + EscapeHtml(text) + "</font>";
  std::size_t lineIndex = 0;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t end = source.find_first_of("\r\n", start);
    const bool last = end == std::string::npos;
    if (last) end = source.size();
    const std::string line = source.substr(start, end - start);
    const std::size_t first = line.find(text);
    if (first != std::string::npos) {
      std::string shown;
      std::size_t from = 0;
      for (std::size_t at = first; at != std::string::npos; at = line.find(text, from)) {
        shown += EscapeHtml(line.substr(from, at - from)) + marked;
        from = at + text.size();
      }
      shown += EscapeHtml(line.substr(from));
      TStructureTree::TNode child =
          tree.AddChild(node, std::to_string(lineIndex + 1) + ":" + std::to_string(first + 1) + " " + shown,
                        TStructureTree::NoImage, TStructureTree::NoImage, false);
      const auto column = static_cast<long long>(std::min<std::size_t>(first + 1, 1023));
      tree.SetNodeData(child, column + 1024LL * static_cast<long long>(lineIndex));
    }
    if (last) break;
    start = end + 1;
    // A "\r\n" pair counts as one line break, so it does not add an empty line to the numbering.
    if (source[end] == '\r' && start < source.size() && source[start] == '\n') ++start;
    ++lineIndex;
  }
}
