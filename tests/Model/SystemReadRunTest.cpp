// A model with a constant-table block made by the block factory runs headless: its one
// table reaches the next block on every step, the same object each time.
#include "RunTestSupport.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/SystemRead.h"
#include "Model/Model.h"
#include "Model/RunnableModel.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class SystemReadRun : public TRunModelTest {
protected:
  // The block kinds have to be registered before the test asks TModel::CreateBlock for a block by
  // its class name.
  void SetUp() override {
    RegisterBlockKinds();
    TRunModelTest::SetUp();
  }
  // The factory's registrations are static and would outlast this test, so the kind and the
  // fallback are taken out again, after the base fixture has done its own teardown.
  void TearDown() override {
    TRunModelTest::TearDown();
    BlockFactory::Register(TBlockSystemRead::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
  }
  TScopedServices Services;
};

}  // namespace

TEST_F(SystemReadRun, TheTableReachesThePrinterOnEveryStepAsTheSameObject) {
  std::unique_ptr<TBlock> made = TModel::CreateBlock("SystemRead", "Plant");
  auto* plant = dynamic_cast<TBlockSystemRead*>(made.get());
  ASSERT_NE(plant, nullptr);
  plant->SetImplementation(
      "[1] = {\n  name = 'System',\n  id = '1',\n  [1] = {\n    name = 'CCU 1',\n    id = '1.1',\n"
      "    power = 2.5,\n  },\n},");
  plant->Outputs().Add(new TOutputPin("q", "plant"));
  Model.GetBlockPool()->Add(std::move(made));

  auto printer = std::make_unique<TRunBlock>("printer");
  // The locals sit outside the returned functions, so they keep their values from step to step.
  // rawequal compares identity and ignores any __eq metamethod, so an equal copy would turn same
  // to false for good.
  printer->Module =
      "local seen, first, same = {}, nil, true\n"
      "return {start = function() end,\n"
      "  step = function(t) first = first or t same = same and rawequal(first, t)\n"
      "    local v = t[1].name .. '/' .. t[1][1].name .. '=' .. t[1][1].power print(v) seen[#seen + 1] = v end,\n"
      "  stop = function() token.set('seen', seen[1] .. ' x' .. #seen) token.set('same', tostring(same)) end}\n";
  printer->In("plant");
  Model.GetBlockPool()->Add(std::move(printer));

  Settings.EndTimeS = 0.5;
  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  Model.Start(RunFolder);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  // rfind with position 0 can match only at the very start, so this is a prefix check that leaves
  // the number of steps after the x open.
  EXPECT_EQ(Tokens.Get("seen").rfind("System/CCU 1=2.5 x", 0), 0u) << Tokens.Get("seen");
  EXPECT_EQ(Tokens.Get("same"), "true");
}
