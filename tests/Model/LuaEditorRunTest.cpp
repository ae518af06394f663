// A model with a Lua source block runs headless to its end: the block's module is
// written into the run folder and required like any other block's.
#include "RunTestSupport.h"

#include "Blocks/BlockPool.h"
#include "Blocks/LuaEditor.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"

#include <gtest/gtest.h>

namespace {

class LuaEditorRun : public TRunModelTest {
protected:
  // Feeds the generator's signal x into pin u of the Lua block. Its step keeps the newest value
  // and its stop publishes it as a token, so the result can be read after the run. With 1 as the
  // last value the token is "1--".
  void Run(bool stripComments) {
    auto gen = std::make_unique<TRunBlock>("gen");
    gen->Module = CounterModule("gen");
    gen->Out("x");
    Model.GetBlockPool()->Add(std::move(gen));
    auto lua = std::make_unique<TBlockLuaEditor>("Lua1");
    lua->Inputs().Add(new TInputPin("u", "x"));
    lua->SetSource(
        "local block = {} -- the module\n"
        "local last = '--'\n"
        "block.step = function(u)\n"
        "  last = u -- the newest value\n"
        "end\n"
        "block.stop = function()\n"
        "  token.set('lua.last', tostring(last) .. '--')\n"
        "end\n"
        "return block\n");
    // The source defines step and stop but no start, so the block itself marks the start call as
    // one to leave out.
    EXPECT_TRUE(lua->Flags().Test(TBlock::SupressStartFunctionCall));
    EXPECT_FALSE(lua->Flags().Test(TBlock::SupressStopFunctionCall));
    Model.GetBlockPool()->Add(std::move(lua));
    // Comment removal has to tell a comment from the two '--' strings in the source: cutting at
    // those would break the Lua text.
    if (stripComments) Settings.Flags.Set(TProject::TSimulationSettings::SupressCommends);
    Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
    Model.Start(RunFolder);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(Model.HasError()) << Model.StateText();
    EXPECT_EQ(Tokens.Get("gen.steps"), "10");
    EXPECT_EQ(Tokens.Get("lua.last"), "1--");
    EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
  }
};

}  // namespace

TEST_F(LuaEditorRun, AModelWithALuaBlockRunsToItsEnd) { Run(false); }

TEST_F(LuaEditorRun, AModelWithALuaBlockRunsToItsEndWithCommentsRemoved) { Run(true); }
