#pragma once
// The windows of the built-in block kinds, by class name. A kind's window lives in a
// layer above the blocks (it needs widgets); the layer that builds the windows registers
// one creator per class name at start-up, the way the block factory registers kinds.
// Headless (nothing registered) a block has no window. GUI thread only.

#include <string>

class TBlock;
class TFormBase;

namespace BlockForms {

// A new window for the block, not shown yet.
using TCreator = TFormBase* (*)(TBlock& block);

// Registers (or replaces) the creator for a class name; null removes it.
void Register(const std::string& className, TCreator creator);
// The block's window from the creator of its class name, or null.
TFormBase* Create(TBlock& block);

}  // namespace BlockForms
