#pragma once
// The search of a block's Lua source for the structure tree's Find, shared by the
// blocks that carry a source (the Lua source block, the generic block).

#include <string>

#include "Blocks/StructureTree.h"

// One child node of node per source line that holds the text (case-sensitive): its
// caption is the 1-based line number, ":", the 1-based position of the first
// occurrence, a blank and the line with every occurrence wrapped in
// <font bgcolor="clYellow"> ... </font>; its data word is the position limited to
// 0..1023 plus 1024 times the 0-based line. Lines end at CR, LF or CR LF. An empty text
// finds nothing.
void FindTextInSource(TStructureTree& tree, TStructureTree::TNode node, const std::string& source,
                      const std::string& text);
