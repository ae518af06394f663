#pragma once
// TStructureTree: the tree of a model's structure (blocks, pins, signals) and of search
// hits, as blocks fill it. The shell implements it over its tree view; tests record.
// Nodes are opaque handles that only the implementation reads.

#include <string>

class TStructureTree {
 public:
  using TNode = void*;
  // Image numbers of the nodes blocks add.
  enum TImage {
    ImageOutputs = 4,
    ImageOutputPin = 5,
    ImageInputs = 6,
    ImageInputPin = 7,
    ImageInputSignal = 10,
    ImageInputInnerSignal = 11,
    ImageOutputSignal = 12,
    ImageOutputInnerSignal = 13,
  };
  static constexpr int NoImage = -1;

  virtual ~TStructureTree() = default;
  virtual void SetText(TNode node, const std::string& text) = 0;
  // A new child of the parent. selectedImage NoImage leaves the selected image unset;
  // dataIsNode makes the node carry itself as its data.
  virtual TNode AddChild(TNode parent, const std::string& text, int image, int selectedImage, bool dataIsNode) = 0;
  // The text of a further column of the node (1: the code size); trees without
  // columns ignore it.
  virtual void SetColumnText(TNode node, int column, const std::string& text) {
    (void)node;
    (void)column;
    (void)text;
  }
  // A data word of the node (a search hit's place); trees that keep none ignore it.
  virtual void SetNodeData(TNode node, long long data) {
    (void)node;
    (void)data;
  }
};
