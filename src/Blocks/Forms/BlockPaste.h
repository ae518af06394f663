#pragma once
// What the two diagram owners (the sub-system window and the diagram window) share for
// pasting: the blocks a diagram clipboard table names, the signals they use, and deep
// copies of blocks with identities of their own.
//
// The clipboard table is read as data (ReadDiagramPasteTable): nothing of it runs.

#include "Avatar/Avatar.h"

#include <memory>
#include <string>
#include <vector>

class TBlock;
class TModel;
class TUUID;

// One block to paste: the source, the copy made of it (none until made) and the target
// rectangle.
struct TCopyItem {
  TBlock* Source = nullptr;
  TBlock* Copy = nullptr;
  TRect Rect;
};

// The items of a clipboard table text ("{...}") whose keys name a block anywhere in
// the model; other keys are skipped. A text that is not the diagram clipboard's form
// raises TError.
std::vector<TCopyItem> ReadCopyItems(TModel* model, const std::string& table);

// Bit 0: one of the block's input pins is connected to the signal; bit 1: one of its
// output pins. Over a list the bits are combined.
int SignalUse(const TBlock& block, const std::string& signal);
int SignalUse(const std::vector<TBlock*>& blocks, const std::string& signal);
// The connected signals of all pins of the blocks, non-empty, sorted, each once.
std::vector<std::string> CollectSignals(const std::vector<TBlock*>& blocks);
// The sources of the items.
std::vector<TBlock*> SourceBlocks(const std::vector<TCopyItem>& items);
// The map of a paste: every signal that the sources both take and give, as
// "<signal>=<new unique name>" (the new names enter the name pool).
std::vector<std::string> PasteSignalMap(const std::vector<TCopyItem>& items);
// The bounding rectangle of the items' rectangles.
TRect BoundingRect(const std::vector<TCopyItem>& items);

// A copy of the block with the name and UUID: its settings and pins as its block file
// gives them (pins keep their UUIDs; the caller renews them). A sub-system is copied
// with its whole level: every inner block, at every depth, gets a fresh UUID, fresh
// pin UUIDs and a name unique in the name pool, and keeps its place; pin avatars, wire
// looks, grid and lock come over.
std::unique_ptr<TBlock> CloneBlock(TBlock& source, const std::string& name, const TUUID& uuid);

// True when the script is exactly the diagram frame's "return source('<uuid>')" with a
// valid UUID, which is then set: the owners answer it without a script state.
bool IsSourceCall(const std::string& script, TUUID& uuid);
