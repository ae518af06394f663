#pragma once
// The search of a block's Lua source for the structure tree's Find, shared by the
// blocks that carry a source (the Lua source block, the generic block).
//
// The search tree's node texts are mini-HTML: text of the project (block names, source
// lines, the searched text) goes into them through EscapeHtml (Core), so that it shows
// as written and adds no markup of its own.

#include <string>

#include "Blocks/StructureTree.h"
#include "Core/Utils.h"

// One child node of node per source line that holds the text (case-sensitive): its
// caption is the 1-based line number, ":", the 1-based position of the first
// occurrence, a blank and the line (escaped) with every occurrence wrapped in
// <font bgcolor="clYellow"> ... </font>; its data word is the position limited to
// 0..1023 plus 1024 times the 0-based line. Positions count the line as written, before
// escaping. Lines end at CR, LF or CR LF. An empty text finds nothing.
void FindTextInSource(TStructureTree& tree, TStructureTree::TNode node, const std::string& source,
                      const std::string& text);
