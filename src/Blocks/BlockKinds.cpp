#include "Blocks/BlockKinds.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/Generic.h"

namespace {

// Every class that no built-in kind carries is a generic block; its file brings the
// source.
std::unique_ptr<TBlock> CreateGeneric(const std::string& className, const std::string& name) {
  return std::make_unique<TBlockGeneric>(className, name);
}

}  // namespace

void RegisterBlockKinds() { BlockFactory::SetFallback(&CreateGeneric); }
