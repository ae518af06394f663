/*
 * Maps class names to window creators and picks one by the class name the block itself reports; a
 * class without an entry gives null instead of a window.
 */
#include "Blocks/BlockForms.h"

#include "Blocks/Block.h"

#include <map>

namespace BlockForms {

namespace {

std::map<std::string, TCreator>& Creators() {
  static std::map<std::string, TCreator> creators;
  return creators;
}

}  // namespace

void Register(const std::string& className, TCreator creator) {
  if (creator)
    Creators()[className] = creator;
  else
    Creators().erase(className);
}

TFormBase* Create(TBlock& block) {
  const auto it = Creators().find(block.GetClassName());
  return it == Creators().end() ? nullptr : it->second(block);
}

}  // namespace BlockForms
