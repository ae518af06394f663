// The script table `block`: each function driven from Lua on test blocks, with the
// exact error texts and the stopOnError rule both ways.
#include "Blocks/BlockPool.h"
#include "Core/Utils.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "TestKinds.h"
#include "common/TestSupport.h"

#include <lua.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

// A kind with a function of its own, found before the base table.
int Own(lua_State* L) {
  // The text is left on the Lua stack, and the return value tells Lua how many results to take
  // from there.
  lua_pushliteral(L, "own");
  return 1;
}
// The pair of null pointers ends the table for the search by name.
const TBlockLuaFunction OwnFunctions[] = {BlockScript::Function<Own>("ownFunction"), {nullptr, nullptr}};

class TOwnFunctionsBlock : public TTestBlock {
public:
  using TTestBlock::TTestBlock;
  // The kind's own table is searched first, so an entry there would hide a base function of the
  // same name. Names it lacks go on to the base class.
  TLuaCFunction FindLuaFunction(const char* name) override {
    if (TLuaCFunction f = BlockScript::Find(OwnFunctions, name)) return f;
    return TTestBlock::FindLuaFunction(name);
  }
};

// Holds one block with three input pins in a project's pool and a Lua state whose `block` table
// acts on that block. The pool owns the block and Block is a plain pointer to it. Lua is declared
// last, so it is destroyed before the project and the block it refers to.
class BlockScriptTest : public ::testing::Test {
protected:
  BlockScriptTest() {
    auto block = std::make_unique<TOwnFunctionsBlock>("LuaEditor", "b1");
    Block = block.get();
    Pool().Add(std::move(block));
    for (int i = 0; i < 3; ++i) Block->Inputs().Add(new TInputPin(DefaultInputPinName(i)));
    Lua.AddLibrary(new TLuaLibBlock, true);
    // Slot 1 tells the library which block the script functions work on.
    Lua.SetSlot(1, Block);
  }
  TBlockPool& Pool() { return *Project.GetModel()->GetBlockPool(); }

  // The results of the expression, each through tostring, joined by "|".
  std::string Eval(const std::string& expression) {
    // table.pack records the number of results in r.n, so nil results are kept as well: a call
    // that returns nil and a message gives "nil|message", and a call without results gives an
    // empty string.
    Lua.DoString("local r = table.pack(" + expression +
                 ")\n"
                 "for i = 1, r.n do r[i] = tostring(r[i]) end\n"
                 "result = table.concat(r, '|', 1, r.n)");
    return Global("result");
  }
  // The error message of the statement.
  std::string Error(const std::string& statement) {
    // pcall turns a raised Lua error into the text that is returned. A statement that succeeds
    // gives "no error", so an expected error that does not come shows up in the comparison.
    Lua.DoString("local ok, e = pcall(function() " + statement + " end)\nresult = ok and 'no error' or tostring(e)");
    return Global("result");
  }
  std::string Global(const char* name) {
    lua_getglobal(Lua.State(), name);
    // lua_tostring gives null for nil and other values that are neither string nor number. The
    // text belongs to Lua, so it is copied before the pop.
    std::string value = lua_tostring(Lua.State(), -1) ? lua_tostring(Lua.State(), -1) : "<nil>";
    lua_pop(Lua.State(), 1);
    return value;
  }
  // Sets the registry field that decides how a failing function reports. When true, it raises an
  // error that starts with the Stop text; when false, it returns nil and the bare message. The
  // tests that don't call this get the raising form.
  void StopOnError(bool on) {
    lua_pushboolean(Lua.State(), on);
    lua_setfield(Lua.State(), LUA_REGISTRYINDEX, "stopOnError");
  }
  // Scripts count pins from 1 and the pool counts from 0, so Input(1) is GetPin(0).
  TPin& Input(int k) { return *Block->Inputs().GetPin(k - 1); }

  TScopedServices Services;
  TScopedTestKinds Kinds;
  TProject Project;
  TOwnFunctionsBlock* Block = nullptr;
  TLua Lua{"BlockScript", "", TLua::MaskAll};
};

const std::string Stop = "[sys.stopOnError == true]\n";

TEST_F(BlockScriptTest, NamesIdentityAndTheKindsOwnFunctionsAreReached) {
  EXPECT_EQ(Eval("block.getName()"), "b1");
  EXPECT_EQ(Eval("block.getClassName()"), "LuaEditor");
  EXPECT_EQ(Eval("block.getUUID()"), UUIDToString(Block->GetUUID()));
  EXPECT_EQ(Eval("block.getUniqueName()"), "__b1");  // the folder is empty
  EXPECT_EQ(Eval("block.ownFunction()"), "own");
  EXPECT_EQ(Eval("block.noSuchFunction"), "nil");
  EXPECT_EQ(Eval("block.getAvatarInfo()"), "50|50|51|51|false");
  // A wrong argument count is reported without the Stop prefix, unlike the failure of the function
  // itself below.
  EXPECT_EQ(Error("block.getName(1)"), "Got 1 arguments expected 0 (S[,S].)");
  EXPECT_EQ(Eval("block.wrapString(\"a'b\")"), "\"a'b\"");
  EXPECT_EQ(Error("block.setClassName('Other')"), Stop + "Can't set class name of block 'b1'");
  StopOnError(false);
  EXPECT_EQ(Eval("block.setClassName('Other')"), "nil|Can't set class name of block 'b1'");
}

TEST_F(BlockScriptTest, PinNamesTakeARangeWithNegativeEnds) {
  struct TCase {
    const char* Call;
    std::string Keys;
  } cases[] = {
      {"block.getInputsPinNames()", "1=" + Input(1).GetName() + " 2=" + Input(2).GetName() + " 3=" + Input(3).GetName() + " "},
      {"block.getInputsPinNames(2, -1)", "2=" + Input(2).GetName() + " "},
      {"block.getInputsPinNames(3, 0)", ""},
      {"block.getInputsPinNames(3, 5)", "3=" + Input(3).GetName() + " 4= 5= "},
  };
  // With three pins, (2, -1) ends at pin 2, the last but one. An end of 0 gives an empty table,
  // while the range (3, 2) is an error. An end past the last pin still makes keys: (3, 5) gives 4
  // and 5 with empty names.
  for (const TCase& c : cases) {
    // pairs has no fixed order, so the keys are sorted first. Writing out key and value tells a
    // missing key from an empty name.
    Lua.DoString(std::string("local t = ") + c.Call +
                 "\nlocal keys = {}\nfor k in pairs(t) do keys[#keys + 1] = k end\ntable.sort(keys)\n"
                 "result = ''\nfor _, k in ipairs(keys) do result = result .. k .. '=' .. t[k] .. ' ' end");
    EXPECT_EQ(Global("result"), c.Keys) << c.Call;
  }
  EXPECT_EQ(Error("block.getInputsPinNames(3, 2)"), Stop + "I1 mus less then I2");
  EXPECT_EQ(Error("block.getOutputsPinNames(3, 2)"), Stop + "Index 1 must less then index 2");
}

TEST_F(BlockScriptTest, PinCountsAreClampedAndNamedByDefault) {
  // The count is held within 0 to 100, so 150 gives 100 pins and -3 gives none, without an error.
  Lua.DoString("block.setInputsPinCount(150)");
  EXPECT_EQ(Block->Inputs().Count(), 100);
  EXPECT_EQ(Input(100).GetName(), DefaultInputPinName(99));
  Lua.DoString("block.setInputsPinCount(-3)");
  EXPECT_EQ(Block->Inputs().Count(), 0);
  Lua.DoString("block.setOutputsPinCount(2)");
  EXPECT_EQ(Eval("block.getOutputsPinCount()"), "2");
  EXPECT_EQ(Block->Outputs().GetPin(1)->GetName(), DefaultOutputPinName(1));
}

TEST_F(BlockScriptTest, PinNamesDefaultsAndSignalsAreSetByNumber) {
  EXPECT_EQ(Eval("block.setInputPinName(2, 'speed')"), "true");
  EXPECT_EQ(Input(2).GetName(), "speed");
  struct TCase {
    const char* Value;
    const char* Stored;
  } defaults[] = {{"true", "true"}, {"2.5", "2.5"}, {"7", "7"}, {"'x y'", "x y"}, {"{}", ""}};
  // A default is stored as text whatever its Lua type. A table has no text form here and leaves an
  // empty default instead of raising an error.
  for (const TCase& c : defaults) {
    Lua.DoString(std::string("block.setInputPinDefault(1, ") + c.Value + ")");
    EXPECT_EQ(Input(1).GetSignal(TPin::SlotDefault), c.Stored) << c.Value;
  }
  Input(1).SetSignal("wire", TPin::SlotSignal);
  Input(1).SetSignal("", TPin::SlotDefault);
  // Two results come back, the signal and then the default, which is the empty text after the bar.
  EXPECT_EQ(Eval("block.getInputPinSignals(1)"), "wire|");
  // Each number misses for a different reason: there are three inputs, counting starts at 1, the
  // block has no outputs, and -1000 stands for the spare pin, which has not been added here.
  for (const char* call : {"block.setInputPinName(4, 'x')", "block.getInputPinSignals(0)",
                           "block.setOutputPinClass(1, 'c')", "block.getInputPinTypeRestrains(-1000)"})
    EXPECT_EQ(Error(call), Stop + "Pin number out of range") << call;
}

TEST_F(BlockScriptTest, TypeRestraintsTakeNamesOrAWord) {
  struct TCase {
    const char* Arguments;
    unsigned Word;
  } cases[] = {{"'number', 'string'", 24}, {"'any'", 511}, {"6", 6}, {"'nil', 'thread'", 257}};
  // Each type name sets the bit of its Lua type code: number is 3 and string is 4, so 8 + 16 = 24;
  // nil is 0 and thread is 8, so 1 + 256 = 257. 'any' sets all nine bits, 511. A number is taken
  // as the finished word.
  for (const TCase& c : cases) {
    Lua.DoString(std::string("block.setInputPinTypeRestrains(1, ") + c.Arguments + ")");
    EXPECT_EQ(Eval("block.getInputPinTypeRestrains(1)"), std::to_string(c.Word)) << c.Arguments;
  }
  EXPECT_EQ(Error("block.setInputPinTypeRestrains(1, 'number', 'text', 'string')"), Stop + "Unknown type name 'text'");
  EXPECT_EQ(Input(1).TypeRestraints().GetWord(), 8u) << "the names before the failing one stay applied";
}

TEST_F(BlockScriptTest, AppearanceInPlainFormResetsAndInTableFormChangesOnlyItsKeys) {
  Lua.DoString("block.setInputPinAppearance(1, 30, 90, 4, 5, 'T')");
  // The reference is kept over the following calls, so each check sees the change made by the
  // script call before it.
  TPin::TAppearance& a = Input(1).Appearance();
  EXPECT_EQ(a.Length, 30);
  EXPECT_EQ(a.Direction.GetDegrees(), 90);
  EXPECT_EQ(a.X, 4);
  EXPECT_EQ(a.Y, 5);
  EXPECT_EQ(a.Tag, "T");
  // The table form touches the named key alone, so the length and tag from the call above must
  // still be there.
  Lua.DoString("block.setInputPinAppearance(1, {fan = 3})");
  EXPECT_EQ(a.Fan, 3);
  EXPECT_EQ(a.Length, 30);
  EXPECT_EQ(a.Tag, "T");
  // In the plain form a missing argument means unset, so a call with just the pin number clears
  // all five values of that form.
  Lua.DoString("block.setInputPinAppearance(1)");
  EXPECT_EQ(a.Length, TPin::TAppearance::Unset);
  EXPECT_TRUE(a.Direction.IsUnset());
  EXPECT_EQ(a.X, TPin::TAppearance::Unset);
  EXPECT_EQ(a.Y, TPin::TAppearance::Unset);
  EXPECT_EQ(a.Tag, "");
  EXPECT_EQ(a.Fan, 3) << "the plain form leaves the fan";
}

TEST_F(BlockScriptTest, RatesAreDividersOrTimesInSeconds) {
  // Times are converted with the project's step, so it has to be set before the calls. At 0.1 s,
  // 0.4 s gives divider 4, 0.01 s is shorter than one step and gives the least divider 1, and 1.25
  // s is 12.5 steps and gives 13.
  Project.GetSettings().StepRateS = 0.1;
  struct TCase {
    const char* Call;
    int Requested;
  } cases[] = {{"block.setRate(4)", 4}, {"block.setRate(3, 'divider')", 3}, {"block.setRate(0.4, 'time')", 4},
               {"block.setRate(0.01, 'time')", 1}, {"block.setRate(1.25, 'time')", 13}};
  for (const TCase& c : cases) {
    Lua.DoString(c.Call);
    EXPECT_EQ(Block->StepRate().GetRequested(), c.Requested) << c.Call;
  }
  EXPECT_EQ(Error("block.setRate(0)"), Stop + "Rate must be >= 1");
  EXPECT_EQ(Error("block.setRate(4, 'fast')"), Stop + "Unknown mode 'fast'");
  EXPECT_EQ(Error("block.setRate(0, 'time')"), Stop + "Time must be > 0.0");
  Lua.DoString("block.setPrioritys(7)");
  EXPECT_EQ(Block->GetPriority(), 7);
}

TEST_F(BlockScriptTest, FlagsAreSetByScriptNameInPairs) {
  // Inline is set first so that clearing it can be seen. In the call below its name comes last
  // without a value, and a missing value counts as false.
  Block->Flags().Set(TBlock::Inline);
  EXPECT_EQ(Eval("block.modifyFlags('Realtime', true, 'Inline')"), "true");
  EXPECT_TRUE(Block->Flags().Test(TBlock::Realtime));
  EXPECT_FALSE(Block->Flags().Test(TBlock::Inline));
  // Any true Lua value sets a flag, so the 1 given for Protected works like true.
  EXPECT_EQ(Error("block.modifyFlags('Protected', 1, 'CanPlaceToDiagram', true)"),
            Stop + "Unknow flag name 'CanPlaceToDiagram'");
  EXPECT_TRUE(Block->Flags().Test(TBlock::Protected)) << "pairs before the unknown name stay applied";
  StopOnError(false);
  EXPECT_EQ(Eval("block.modifyFlags('RemoteBlock', true)"), "nil|Unknow flag name 'RemoteBlock'");
}

TEST_F(BlockScriptTest, SiblingsAreListedWithoutTheBlockEvenBeyondTheFreeStack) {
  // Lua grants a C function 20 free stack slots. With 300 results the functions have to make room
  // on the stack before they push.
  for (int i = 0; i < 300; ++i) Pool().Add(std::make_unique<TTestBlock>("TableShow", "s" + std::to_string(i)));
  EXPECT_EQ(Eval("select('#', block.getSiblingBlocks())"), "300");
  // The extra parentheses cut the list to its first value. That is the block at index 1, because
  // the calling block sits at 0 and is left out.
  EXPECT_EQ(Eval("(block.getSiblingBlocks())"), UUIDToString(Pool().Get(1)->GetUUID()));
  EXPECT_EQ(Eval("select('#', block.findBlocksGlobalByClassName('TableShow'))"), "300");
  // Unlike the sibling list, the search by class includes the calling block.
  EXPECT_EQ(Eval("block.findBlocksGlobalByClassName('LuaEditor')"), UUIDToString(Block->GetUUID()));
}

// A call hook that accepts one class and answers with the block name, function and argument it was
// given. Returning false makes block.call report that there is no generic block.
bool CallGeneric(TBlock* block, const std::string& function, const std::string& argument, std::string& result) {
  if (block->GetClassName() != "TableShow") return false;
  result = block->GetName() + "." + function + "(" + argument + ")";
  return true;
}

TEST_F(BlockScriptTest, CallReachesGenericBlocksByUUIDOnly) {
  auto other = std::make_unique<TTestBlock>("TableShow", "g");
  // The UUID is taken before the move, after which `other` is empty.
  const std::string uuid = UUIDToString(other->GetUUID());
  Pool().Add(std::move(other));
  // Without a hook even an existing block counts as not found.
  EXPECT_EQ(Eval("block.call('" + uuid + "', 'f', 'x')"), "nil|Can't find generic block");
  BlockScript::SetCallHook(&CallGeneric);
  EXPECT_EQ(Eval("block.call('" + uuid + "', 'f', 'x')"), "g.f(x)");
  EXPECT_EQ(Eval("block.call('" + UUIDToString(Block->GetUUID()) + "', 'f')"), "nil|Can't find generic block");
  // The hook is shared beyond this fixture, so it is taken out again to keep later tests
  // unaffected.
  BlockScript::SetCallHook(nullptr);
  // A host error passes the script's protected call and reaches the host's caller.
  try {
    Lua.DoString("pcall(block.call, 'no uuid', 'f')");
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Invalid UUID: no uuid"));
  }
}

TEST_F(BlockScriptTest, ModulesThemeSpareInputAndCodeInfo) {
  EXPECT_EQ(Error("block.modules('a')"), "Got 1 arguments expected 2 to 65535 (.{S})");
  Lua.DoString("block.modules('a', 'b')");
  EXPECT_EQ(Block->Modules(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  Lua.DoString("block.theme('dark')");
  EXPECT_EQ(Block->GetTheme(), "dark");
  Lua.DoString("block.theme()");
  EXPECT_EQ(Block->GetTheme(), "");
  // The number returned for the spare pin can be passed to the functions that take a pin number,
  // as the next call does.
  EXPECT_EQ(Eval("block.addSpareInputPin()"), "-1000");
  Lua.DoString("block.setInputPinName(-1000, 'spare')");
  EXPECT_EQ(Block->Inputs().GetPin(TPinPool::SpareIndex)->GetName(), "spare");
  Lua.DoString("info = block.codeInfo('Lua53', 'TargetSpecial', 'Lua99')");
  lua_getglobal(Lua.State(), "info");
  // The flags come back as the value of a light userdata pointer, which is not meant to be
  // followed. It is turned into an integer for the comparison. The unknown name 'Lua99' raises no
  // error.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lua_touserdata(Lua.State(), -1)), 0x10008u);
  lua_pop(Lua.State(), 1);
  EXPECT_EQ(Eval("block.isSimulationRunning()"), "false");
  EXPECT_EQ(Eval("block.isCOMAvail(3)"), "false");
}

TEST_F(BlockScriptTest, TheVersionCheckComparesMajorMinorAndReleaseLetter) {
  int major = 0, minor = 0, release = 0, build = 0;
  // The expected version is read from the running program, so the test needs no change when the
  // version does. The release number becomes a letter, 0 giving 'a'. The program's own version
  // must pass and the next letter must be refused.
  GetFileVersion(QStringLiteral("/proc/self/exe"), major, minor, release, build);
  const std::string have = std::to_string(major) + ", " + std::to_string(minor) + ", '" + char('a' + release) + "'";
  EXPECT_EQ(Eval("block.needVelaVersion(" + have + ")"), "true");
  const std::string next = std::to_string(major) + ", " + std::to_string(minor) + ", '" + char('a' + release + 1) + "'";
  EXPECT_EQ(Error("block.needVelaVersion(" + next + ")"),
            Stop + "This block needs a vela version equal or newer then <b>V" + std::to_string(major) + "." +
                std::to_string(minor) + char('a' + release + 1) + "</b>");
}

TEST_F(BlockScriptTest, DefaultAvatarConfigurationsComeAsTableOrPlainArguments) {
  const std::string fromTable = Eval("block.getDefaultAvatar({Type = 4, CenterTextSource = 'self.name'})");
  EXPECT_THAT(fromTable, HasSubstr("  draw.box(0, 0, w, h, 3)"));
  EXPECT_THAT(fromTable, HasSubstr("self.name, 4, true)"));
  EXPECT_THAT(fromTable, HasSubstr("return 0x092, true"));
  // Plain arguments go by position, with nil for those left out. The colour text ends up in
  // draw.setColorA, and the last number becomes the returned value, 7 as 0x007.
  const std::string plain = Eval("block.getDefaultAvatar(5, \"'c'\", nil, '1, 0, 0', nil, 7)");
  EXPECT_THAT(plain, HasSubstr("  draw.text(0, 0, w * 0.7, h, 'c', 4, true)"));
  EXPECT_THAT(plain, HasSubstr("  draw.setColorA(1, 0, 0)"));
  EXPECT_THAT(plain, HasSubstr("return 0x007, true"));
  // A field of the wrong type throws a host error that pcall would not turn into a message, so it
  // is caught here and not through Error().
  try {
    Lua.DoString("block.getDefaultAvatar({Type = 'round'})");
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Field 'Type' must be an integer"));
  }
  // 31 is the length of the expected first line with its line break.
  EXPECT_EQ(Eval("block.getDefaultPinInfos()").substr(0, 31), "onGetPinInfos = function(self)\n");
}

}  // namespace
