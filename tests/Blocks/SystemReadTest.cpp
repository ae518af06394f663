// The constant-table block: its block file, the tree texts it keeps, and the run module
// whose step hands out one table built from the implementation as data.
#include "Blocks/SystemRead.h"

#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Lua/Lua.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace {

// Offers a sample tree and a way to run the written module in a real Lua state, so the tests can
// check values as Lua sees them and not only the text.
class SystemReadTest : public ::testing::Test {
protected:
  // A system with one CCU that holds one MPP, the CCU with two properties.
  static std::vector<TSystemNode> Plant() {
    // The tree is built from the inside out, because push_back copies: a change made to a node
    // after it was added to its parent would not reach the tree.
    TSystemNode mpp;
    mpp.Name = "M1";
    mpp.Image = 2;
    TSystemNode ccu;
    ccu.Name = "C1";
    ccu.Image = 1;
    ccu.Expanded = true;
    // One cell each for a number with a decimal comma, a plain text and an empty text, the three
    // ways a cell can be written out.
    ccu.Values = {{"power", "1,5"}, {"label", "abc"}, {"empty", ""}};
    ccu.Children.push_back(mpp);
    TSystemNode system;
    // The quotes in the name check that names are escaped when they are written as Lua strings.
    system.Name = "Plant 'A'";
    system.Expanded = true;
    system.Children.push_back(ccu);
    std::vector<TSystemNode> roots{system};
    // Sets the ids from the positions in the tree: the system becomes "1", the CCU "1.1" and the
    // MPP "1.1.1".
    TBlockSystemRead::Renumber(roots);
    return roots;
  }
  // Runs the module and calls step twice; leaves both results on the stack.
  void RunModule(TLua& lua, const std::string& module) {
    // Wrapping the module in a function turns its final "return block" into the value of the
    // global block. The newline before "end" keeps a comment on the module's last line from
    // swallowing it.
    lua.DoString("block = (function() " + module + "\nend)()");
    // The results are assigned to the globals first and second, from which the tests read them.
    lua.DoString("block.start() first = block.step() second = block.step()");
  }

  TScopedServices services;
  TBlockSystemRead block{"Plant"};
};

}  // namespace

TEST_F(SystemReadTest, ANewBlockIsALocalSourceWithEmptyTexts) {
  EXPECT_EQ(block.GetClassName(), "SystemRead");
  EXPECT_TRUE(block.ColumneNames().empty());
  EXPECT_TRUE(block.Library().empty());
  EXPECT_TRUE(block.Implementation().empty());
  // Only the empty target name is supported; even "any" is refused.
  EXPECT_EQ(block.SupportsTarget(""), 1);
  EXPECT_EQ(block.SupportsTarget("Lua53"), 0);
  EXPECT_EQ(block.SupportsTarget("any"), 0);
}

TEST_F(SystemReadTest, TheBlockFileKeepsColumnNamesLibraryAndImplementation) {
  block.SetColumneNames("power;label");
  block.SetLibrary(TBlockSystemRead::LibraryText(Plant()));
  block.SetImplementation(TBlockSystemRead::ImplementationText(Plant()));
  block.Outputs().Add(new TOutputPin("q", "plant"));
  TSaver saver;
  block.Save(saver, nullptr);
  const std::string text = saver.Text();
  EXPECT_NE(text.find("blockSystemRead"), std::string::npos);
  EXPECT_LT(text.find("columneNames"), text.find("library"));
  EXPECT_LT(text.find("library"), text.find("implementation"));

  TLoader loader(text, TLoader::TFromText{});
  TBlockSystemRead copy("Copy");
  // Built under another name, so equal texts at the end must come from the loaded data.
  copy.Load(loader, false);
  EXPECT_EQ(copy.GetUUID(), block.GetUUID());
  EXPECT_EQ(copy.ColumneNames(), "power;label");
  EXPECT_EQ(copy.Library(), block.Library());
  EXPECT_EQ(copy.Implementation(), block.Implementation());
  ASSERT_EQ(copy.Outputs().Count(), 1);
  EXPECT_EQ(copy.Outputs().GetPin(0)->GetSignal(TPin::SlotSignal), "plant");
  TSaver again;
  copy.Save(again, nullptr);
  // The second save must match the first byte for byte, so loading and storing a project leaves
  // the block file unchanged.
  EXPECT_EQ(again.Text(), text);
}

TEST_F(SystemReadTest, ColumnHeadersDefaultToTheLetterOfTheirPosition) {
  // Positions start at 2 for the first value column, so the letter is "a" plus position minus 2:
  // position 21 gives 19 steps past "a", which is "t". An empty piece, or a position past the last
  // piece, falls back to the letter, as positions 3 and 5 show.
  EXPECT_EQ(TBlockSystemRead::ColumnHeader("", 2), "a");
  EXPECT_EQ(TBlockSystemRead::ColumnHeader("", 21), "t");
  EXPECT_EQ(TBlockSystemRead::ColumnHeader("power;;volt", 2), "power");
  EXPECT_EQ(TBlockSystemRead::ColumnHeader("power;;volt", 3), "b");
  EXPECT_EQ(TBlockSystemRead::ColumnHeader("power;;volt", 4), "volt");
  EXPECT_EQ(TBlockSystemRead::ColumnHeader("power;;volt", 5), "d");
}

TEST_F(SystemReadTest, TreeTextsReadBackAsTheTreesTheyWereWrittenFrom) {
  const std::vector<TSystemNode> plant = Plant();
  const std::string implementation = TBlockSystemRead::ImplementationText(plant);
  // Numbers with a decimal comma are numbers, other texts quoted, empty cells left out.
  EXPECT_NE(implementation.find("power = 1.5,"), std::string::npos) << implementation;
  EXPECT_NE(implementation.find("label = 'abc',"), std::string::npos);
  EXPECT_EQ(implementation.find("empty"), std::string::npos);
  EXPECT_NE(implementation.find("id = '1.1.1',"), std::string::npos);
  EXPECT_EQ(implementation.rfind("[1] = {", 0), 0u);

  // The second argument matches the kind of text: true for an implementation, false for a library,
  // which stores the image as type.
  const std::vector<TSystemNode> read = TBlockSystemRead::ReadTree(implementation, true);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Name, "Plant 'A'");
  EXPECT_EQ(read[0].Id, "1");
  EXPECT_TRUE(read[0].Expanded);
  ASSERT_EQ(read[0].Children.size(), 1u);
  const TSystemNode& ccu = read[0].Children[0];
  EXPECT_EQ(ccu.Image, 1);
  EXPECT_EQ(ccu.Id, "1.1");
  // The cells do not keep their order: label now comes before power. The value written as "1,5"
  // comes back as "1.5", and the empty cell is gone.
  EXPECT_EQ(ccu.Values, (std::vector<std::pair<std::string, std::string>>{{"label", "abc"}, {"power", "1.5"}}));
  ASSERT_EQ(ccu.Children.size(), 1u);
  EXPECT_EQ(ccu.Children[0].Image, 2);
  EXPECT_FALSE(ccu.Children[0].Expanded);

  TSystemNode root;
  root.Name = "CCU;x;y";
  root.Image = 1;
  // Name, id, image and expanded state in that order, then the two lists. The semicolons in the
  // root's name must not be taken as separators.
  root.Children.push_back(TSystemNode{"MPP", "", 2, false, {}, {}});
  const std::string library = TBlockSystemRead::LibraryText({root});
  EXPECT_NE(library.find("type = 1,"), std::string::npos);
  const std::vector<TSystemNode> back = TBlockSystemRead::ReadTree(library, false);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Name, "CCU;x;y");
  EXPECT_EQ(back[0].Image, 1);
  ASSERT_EQ(back[0].Children.size(), 1u);
  EXPECT_EQ(back[0].Children[0].Image, 2);
}

TEST_F(SystemReadTest, TheStepReturnsTheSameTableObjectEveryTime) {
  block.SetImplementation(TBlockSystemRead::ImplementationText(Plant()));
  const std::string module = block.ModuleText();
  EXPECT_EQ(module.rfind("--{" + block.GetUUIDText() + "} \nlocal block = {}\n", 0), 0u) << module;
  TLua lua("test", "", 0xFFFF);
  RunModule(lua, module);
  // rawequal compares identity, so it would fail for two equal tables. That step returns one
  // shared object means a change made by a reader shows up in later steps too. The path
  // first[1][1] leads from the system to its CCU.
  lua.DoString("same = rawequal(first, second) power = first[1][1].power name = first[1].name");
  lua_State* L = lua.State();
  lua_getglobal(L, "same");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_getglobal(L, "power");
  EXPECT_DOUBLE_EQ(lua_tonumber(L, -1), 1.5);
  lua_getglobal(L, "name");
  EXPECT_STREQ(lua_tostring(L, -1), "Plant 'A'");
  // Takes off the three globals pushed above, leaving the stack as it was.
  lua_pop(L, 3);
}

TEST_F(SystemReadTest, AnEmptyImplementationGivesAnEmptyTable) {
  TLua lua("test", "", 0xFFFF);
  RunModule(lua, block.ModuleText());
  // next returns nil only for an empty table and raises an error for a missing result, so this
  // tells an empty table from no table.
  lua.DoString("count = next(first) == nil");
  lua_getglobal(lua.State(), "count");
  EXPECT_TRUE(lua_toboolean(lua.State(), -1));
  lua_pop(lua.State(), 1);
}

// A block file's implementation text reaches the run program only as names and literals.
TEST_F(SystemReadTest, CodeInTheStoredImplementationNeverReachesTheModule) {
  const struct {
    const char* Text;
    bool Refused;
  } cases[] = {
      {"[1] = { name = 'S', id = '1', v = 3 }, }; os.exit(1) --", true},
      {"[1] = { name = 'S', id = '1', v = 3 },", false},
      {"[1] = { name = 'S', ['a b'] = 1 },", true},
      {"[1] = { name = 'S', ['end'] = 1 },", false},
      {"[1] = { name = (function() while true do end end)() },", true},
  };
  for (const auto& c : cases) {
    block.SetImplementation(c.Text);
    if (c.Refused) {
      // Storing such a text raises nothing; the refusal comes when the module is written.
      EXPECT_THROW(block.ModuleText(), TError) << c.Text;
      continue;
    }
    const std::string module = block.ModuleText();
    EXPECT_EQ(module.find("os.exit"), std::string::npos) << module;
    EXPECT_EQ(module.find("while"), std::string::npos) << module;
  }
}

TEST_F(SystemReadTest, TreesNestedTooDeeplyAreRefused) {
  std::string text;
  for (int i = 0; i < TBlockSystemRead::MaxDepth + 2; ++i) text += "[1] = { name = 'n', ";
  // As many closing braces as opening ones, so the text is well formed and its depth is the only
  // reason to refuse it.
  for (int i = 0; i < TBlockSystemRead::MaxDepth + 2; ++i) text += "},";
  EXPECT_THROW(TBlockSystemRead::ReadTree(text, true), TError);
}

// A text the data reader has to run (it names a global) keeps the cursors in order.
TEST_F(SystemReadTest, ATreeTextReadInTheDataReadersStateGivesItsChildren) {
  const std::vector<TSystemNode> read =
      TBlockSystemRead::ReadTree("[1] = { __expanded = tru, name = 'S', [1] = { name = 'C', p = 0.1 } },", true);
  ASSERT_EQ(read.size(), 1u);
  // An undefined global such as tru is nil in Lua, so the key is absent and the node counts as not
  // expanded, while the name and the child are still read.
  EXPECT_FALSE(read[0].Expanded);
  ASSERT_EQ(read[0].Children.size(), 1u);
  EXPECT_EQ(read[0].Children[0].Name, "C");
  // The number comes back in its short form "0.1", not as the longer decimal expansion of the
  // stored double.
  EXPECT_EQ(read[0].Children[0].Values, (std::vector<std::pair<std::string, std::string>>{{"p", "0.1"}}));
}
