#pragma once
// TSearchTree: the tree of search hits, as the block pool fills it: one root node per
// block, with the block's hits below it; a block without hits loses its node again.
// Its node texts are mini-HTML (names blue and underlined, hits highlighted, colours as
// the program names them), with the project's own text escaped, for a view that shows
// HTML.
// The shell implements it over its tree view; tests record.

#include "Blocks/StructureTree.h"

class TSearchTree : public TStructureTree {
public:
  // Bracket a batch of changes, so that a view redraws once.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual int ChildCount(TNode node) = 0;
  // Deletes the node with everything below it.
  virtual void DeleteNode(TNode node) = 0;
};
