/*
 * Keeps one process-wide table from class name to creator function, plus one optional fallback,
 * and builds blocks from them. CreateForFile tries the table, then the fallback, then the
 * placeholder, while Create stops after the table.
 */
#include "Blocks/BlockFactory.h"

#include <map>

#include "Blocks/Block.h"
#include "Blocks/BlockPlaceholder.h"

namespace {

struct TRegistry {
  std::map<std::string, BlockFactory::TCreator> Kinds;
  BlockFactory::TFallbackCreator Fallback = nullptr;
};

TRegistry& Registry() {
  // Constructed on the first call, so a registration finds a ready map however early it runs.
  static TRegistry registry;
  return registry;
}

}  // namespace

namespace BlockFactory {

void Register(const std::string& className, TCreator creator) {
  if (creator)
    Registry().Kinds[className] = creator;
  else
    Registry().Kinds.erase(className);
}

bool IsRegistered(const std::string& className) { return Registry().Kinds.count(className) != 0; }

std::vector<std::string> ClassNames() {
  std::vector<std::string> names;
  for (const auto& kind : Registry().Kinds) names.push_back(kind.first);
  return names;
}

std::unique_ptr<TBlock> Create(const std::string& className, const std::string& name) {
  const auto it = Registry().Kinds.find(className);
  return it == Registry().Kinds.end() ? nullptr : it->second(name);
}

std::unique_ptr<TBlock> CreateForFile(const std::string& className, const std::string& name) {
  // The test is on the block, not on the table entry: a registered creator that returns null also
  // falls through to the fallback.
  if (auto block = Create(className, name)) return block;
  if (TFallbackCreator fallback = Registry().Fallback) return fallback(className, name);
  return std::make_unique<TBlockPlaceholder>(className, name);
}

void SetFallback(TFallbackCreator creator) { Registry().Fallback = creator; }

}  // namespace BlockFactory
