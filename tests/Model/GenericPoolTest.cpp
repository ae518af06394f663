// Generic blocks side by side in one level of a model.
#include "Blocks/Generic.h"

#include "Blocks/BlockPool.h"
#include "Model/Model.h"
#include "common/TestSupport.h"

#include "TestKinds.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Fills a model's pool with three generic blocks and one other block, then has the last one query
// them all through Lua and checks the joined answers.
TEST(GenericBlock, CallSiblingsAsksEveryGenericBlockOfThePoolAndKeepsNonEmptyTexts) {
  TScopedServices services;
  TModel model(nullptr);
  TBlockPool& pool = *model.GetBlockPool();
  const std::string answering = "generic = {}\nfunction generic:init() end\nfunction generic:who(a) return block.getLibraryPath() .. a end";
  pool.Add(std::make_unique<TBlockGeneric>("G", "one", "A", answering));
  // Defines no who function, so it must add no empty entry between the commas.
  pool.Add(std::make_unique<TBlockGeneric>("G", "two", "", "generic = {}\nfunction generic:init() end"));
  pool.Add(std::make_unique<TTestBlock>("Other", "other"));
  pool.Add(std::make_unique<TBlockGeneric>("G", "three", "B", answering +
      "\nfunction generic:all() return table.concat({block.callSiblings('who', '!')}, ',') end"));
  // Index 3 is the fourth block added; the unchecked cast relies on that order.
  auto* three = static_cast<TBlockGeneric*>(pool.Get(3));
  // "A" .. "!" comes from block one and "B" .. "!" from three itself, so the caller is asked too.
  EXPECT_EQ(three->Call("all", ""), "A!,B!");
}

}  // namespace
