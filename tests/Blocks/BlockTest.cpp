// The block base class: construction, flags and their texts, step-rate dividers, the
// structure tree, and the operations that reach the owner, windows and scripts.
#include "Blocks/Block.h"
#include "Blocks/BlockServices.h"

#include "Avatar/Avatar.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "TestKind.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

// The second name, theme, modules and sequencer tag that few blocks have read empty on
// a block that has none, whether asked through a const block or not, and keep what is
// set; each block keeps its own.
TEST(Block, RarelySetFieldsReadEmptyUntilSetAndStayTheBlocksOwn) {
  TTestKind plain("a", QString());
  // The reference names the same block, so the later checks read through the const accessors what
  // is set on `plain`. Modules() has a const and a non-const form, and both must agree on a block
  // that has none.
  const TBlock& constant = plain;
  EXPECT_TRUE(constant.GetSecondName().isEmpty());
  EXPECT_TRUE(constant.GetTheme().empty());
  EXPECT_TRUE(constant.Modules().isEmpty());

  TTestKind other("b", QStringLiteral("B"));
  other.SetTheme("dark");
  other.Modules() << QStringLiteral("m1");
  other.SequencerTag().Access = "_G.block.b";
  EXPECT_EQ(other.GetSecondName(), QStringLiteral("B"));
  EXPECT_EQ(other.GetTheme(), "dark");
  EXPECT_EQ(std::as_const(other).Modules(), QStringList{QStringLiteral("m1")});
  EXPECT_EQ(other.SequencerTag().Access, "_G.block.b");

  // The other block is filled by now. If the empty values came from one shared object that the
  // non-const Modules() or SequencerTag() wrote to, its "m1" or "_G.block.b" would show up here.
  EXPECT_TRUE(constant.GetTheme().empty());
  EXPECT_TRUE(constant.Modules().isEmpty());
  EXPECT_TRUE(plain.SequencerTag().Access.empty());
  // Setting one of these fields must leave the others empty and must not reach the other block,
  // which keeps "dark".
  plain.SetTheme("light");
  EXPECT_EQ(constant.GetTheme(), "light");
  EXPECT_TRUE(constant.GetSecondName().isEmpty());
  EXPECT_TRUE(constant.Modules().isEmpty());
  EXPECT_EQ(other.GetTheme(), "dark");
}

// What a block is before an owner, a window or a pin touches it. Kinds build on these values, so a
// changed default shows here first.
TEST(Block, NewBlockHasItsDefaults) {
  TTestKind block("gain", QStringLiteral("Second"));
  EXPECT_EQ(block.GetName(), "gain");
  EXPECT_EQ(block.GetSecondName(), QStringLiteral("Second"));
  EXPECT_EQ(block.GetOwner(), nullptr);
  // -1 stands for no place in an owner; adopting the block sets a real index.
  EXPECT_EQ(block.GetIndex(), -1);
  EXPECT_EQ(block.GetForm(), nullptr);
  // Word 3 is bits 0 and 1, the two flags that FlagsDescription lists for a new block.
  EXPECT_EQ(block.Flags().GetWord(), 3u);
  EXPECT_EQ(block.StepRate().Requested, 0);
  EXPECT_EQ(block.StepRate().Input, 0);
  EXPECT_EQ(block.StepRate().Output, 0);
  EXPECT_EQ(block.GetPriority(), 0);
  EXPECT_FALSE(block.IsDisabled());
  EXPECT_TRUE(block.Modules().isEmpty());
  EXPECT_TRUE(block.GetTheme().empty());
  EXPECT_EQ(block.SequencerTag().Dependencies, nullptr);
  EXPECT_EQ(block.Inputs().Count(), 0);
  EXPECT_EQ(block.Outputs().Count(), 0);
  EXPECT_EQ(block.GetDefaultRect(), (TRect{50, 50, 101, 101}));
  // The right edge is not part of the width: 101 - 50 = 51.
  EXPECT_EQ(block.GetDefaultRect().Width(), 51);
  EXPECT_EQ(block.GetUUIDText(), UUIDToShortCode(block.GetUUID(), 4));
  // With true the name comes from the UUID, not from "gain", so it stays tied to the block
  // whatever it is called.
  EXPECT_EQ(block.GetName(true), UUIDToShortCode(block.GetUUID(), 0));
  EXPECT_FALSE(block.SetClassName("Other"));
  EXPECT_EQ(block.CountBlocks(), 1);
  EXPECT_EQ(block.SupportsTarget(""), 1);
  EXPECT_EQ(block.GetEditableFlags(), 0u);
  EXPECT_EQ(block.GetNestedBlockPool(), nullptr);
  EXPECT_TRUE(block.GenerateTargetCode("x").empty());
  EXPECT_EQ(block.ShowModal(), 0);
  // Both temporaries live until the end of the statement. The same name must not lead to the same
  // UUID.
  EXPECT_FALSE(TTestKind("a").GetUUID() == TTestKind("a").GetUUID());
}

// Bits outside 0 to 19 give empty texts and no script name instead of reading past the table: 20
// is the first one after the end, -1 lies before the start. The texts are compared exactly, so a
// changed wording must be changed here too.
TEST(Block, FlagTextsFollowTheBitsAndEndAfterTheLast) {
  struct TCase {
    int Bit;
    const char* Name;
    const char* Text;
    bool Script;
  };
  const TCase cases[] = {
      {0, "CanPlaceToDiagram", "Can place to diagram", false},
      {3, "IsSubSystem", "Is sub system", false},
      {7, "SupressStartFunctionCall", "Supress start function call", true},
      {9, "MouseReactiv", "Mouse reactiv", true},
      {11, "RemoteBlock", "Remoteb block", false},
      {18, "SubSystemMask", "The parent subsystem inherit the avatar and GUI from this block", true},
      {19, "Inline", "Inline the source as step function call", true},
      {20, "", "", false},
      {-1, "", "", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TBlock::FlagName(c.Bit), c.Name) << c.Bit;
    EXPECT_EQ(TBlock::FlagDescription(c.Bit), c.Text) << c.Bit;
    EXPECT_EQ(TBlock::FlagHasScriptName(c.Bit), c.Script) << c.Bit;
  }
}

TEST(Block, FlagsDescriptionListsTheSetFlagsInBitOrder) {
  TTestKind block("a");
  EXPECT_EQ(block.FlagsDescription(), "Flags: 'Can place to diagram' 'Can generate code'");
  block.Flags().SetWord(0);
  EXPECT_EQ(block.FlagsDescription(), "Flags:");
  // Inline (bit 19) is set before Realtime, yet Realtime is listed first: the order comes from the
  // bits, not from the calls.
  block.Flags().Set(TBlock::Inline);
  block.Flags().Set(TBlock::Realtime);
  block.Flags().Set(25);  // beyond the last flag: not listed
  EXPECT_EQ(block.FlagsDescription(), "Flags: 'Realtime' 'Inline the source as step function call'");
  EXPECT_TRUE(block.IsRealtime());
}

TEST(StepRate, DividerTextsAndDividers) {
  struct TCase {
    int D;
    const char* Text;
    int Divider;
  };
  // Zero and negative values both mean that no divider is given. Their text is "#", and GetDivider
  // makes them 1, so a caller can divide by the result.
  for (const TCase& c :
       {TCase{0, "#", 1}, TCase{-5, "#", 1}, TCase{1, "/1", 1}, TCase{4, "/4", 4}, TCase{1000, "/1000", 1000}}) {
    EXPECT_EQ(TStepRate::DividerText(c.D), c.Text) << c.D;
    EXPECT_EQ(TStepRate::GetDivider(c.D), c.Divider) << c.D;
  }
}

// One divider must be a multiple of the other, and the larger one wins: 2 with 6 gives 6, and so
// does 6 with 2. 4 with 6 fails and leaves 4 as it was; no common multiple such as 12 is looked
// for. Zero or less counts as 1, so 3 with -2 gives 3, and 0 with 0 gives 1.
TEST(StepRate, MergeTakesTheSlowerCompatibleDivider) {
  struct TCase {
    int D, N;
    bool Result;
    int After;
  };
  const TCase cases[] = {
      {2, 6, true, 6}, {4, 6, false, 4}, {6, 2, true, 6},  {0, 0, true, 1},
      {1, 7, true, 7}, {0, 3, true, 3},  {3, -2, true, 3}, {-4, 0, true, 1},
  };
  for (const TCase& c : cases) {
    // Merge writes its result into the first argument, so it gets a copy; the table itself is
    // const.
    int d = c.D;
    EXPECT_EQ(TStepRate::Merge(d, c.N), c.Result) << c.D << " with " << c.N;
    EXPECT_EQ(d, c.After) << c.D << " with " << c.N;
  }
}

// Unlike Merge, the order of the arguments counts: base 2 accepts 4, but base 4 refuses 2. A base
// of zero or less counts as 1 and accepts every N listed with it.
TEST(StepRate, IsCompatibleWantsAMultipleOfTheBase) {
  struct TCase {
    int Base, N;
    bool Compatible;
  };
  for (const TCase& c : {TCase{1, 3, true}, TCase{2, 4, true}, TCase{2, 3, false}, TCase{4, 2, false},
                         TCase{0, 5, true}, TCase{-3, 1, true}, TCase{3, 3, true}})
    EXPECT_EQ(TStepRate::IsCompatible(c.Base, c.N), c.Compatible) << c.Base << ", " << c.N;
}

TEST(StepRateDeathTest, IsCompatibleWithoutADividerStopsTheProgram) {
  // The death test runs the call in a child process and matches its error output with a regular
  // expression. Four backslashes in the source are two in the expression, which match a single one
  // in the message. The line number is left open, so the assertion may move within its file.
  EXPECT_DEATH(TStepRate::IsCompatible(2, 0),
               "Assertion failed: PreviosType.Mode >= Base, file Blocks\\\\Block, line [0-9]+");
}

TEST(StepRate, TextForTheSequencerLog) {
  struct TCase {
    int Requested, Input, Output;
    const char* Text;
  };
  // With input and output both 0 the text ends after the request. Equal dividers are named once,
  // and different ones read as a resample from one to the other. A side without a divider prints
  // "#", as in the last case.
  const TCase cases[] = {
      {0, 0, 0, "Request #"},
      {0, 1, 1, "Request # realized as /1"},
      {2, 1, 2, "Request /2 realized as resample from /1 to /2"},
      {3, 3, 3, "Request /3 realized as /3"},
      {-1, 0, 4, "Request # realized as resample from # to /4"},
  };
  for (const TCase& c : cases) {
    TStepRate rate;
    rate.SetRequested(c.Requested);
    rate.Input = c.Input;
    rate.Output = c.Output;
    EXPECT_EQ(rate.Text(), c.Text);
    EXPECT_EQ(rate.GetRequested(), c.Requested);
  }
}

// Without either flag the call adds nothing. Each flag works for its own side only, so the outputs
// stay empty until AutoAddOutputPin is set as well.
TEST(Block, AutoAddPinsFollowsTheFlagsInputsFirst) {
  TTestKind block("a");
  block.AutoAddPins();
  EXPECT_EQ(block.Inputs().Count(), 0);
  block.Flags().Set(TBlock::AutoAddInputPin);
  block.AutoAddPins();
  block.AutoAddPins();  // the free pin is kept, not doubled
  EXPECT_EQ(block.Inputs().Count(), 1);
  EXPECT_EQ(block.Outputs().Count(), 0);
  block.Flags().Set(TBlock::AutoAddOutputPin);
  block.AutoAddPins();
  EXPECT_EQ(block.Outputs().Count(), 1);
  // The first output pin added by itself is named "q".
  EXPECT_EQ(block.Outputs().GetPin(0)->GetName(), "q");
}

TEST(Block, PinChangesReachTheOwnersStamp) {
  QTemporaryDir dir;
  TFakeOwner owner(dir.path());
  TTestKind block("a");
  owner.Adopt(block);
  block.Inputs().Add(new TInputPin("a"));
  // Read after the pin was added, so that only SetSignal can account for the difference below.
  const auto before = owner.Stamp.Value();
  block.Inputs().GetPin(0)->SetSignal("s", TPin::SlotSignal);
  EXPECT_NE(owner.Stamp.Value(), before);
  const auto blockBefore = block.Stamp().Value();
  block.Touch();
  EXPECT_NE(block.Stamp().Value(), blockBefore);
}

TEST(Block, RenewPinUUIDsGivesEveryPinAFreshOne) {
  TTestKind block("a");
  block.Inputs().Add(new TInputPin("a"));
  block.Outputs().Add(new TOutputPin("q"));
  // Copies, not references: the pins stay in place while their UUIDs are replaced.
  const TUUID in = block.Inputs().GetPin(0)->GetUUID(), out = block.Outputs().GetPin(0)->GetUUID();
  block.RenewPinUUIDs();
  EXPECT_FALSE(block.Inputs().GetPin(0)->GetUUID() == in);
  EXPECT_FALSE(block.Outputs().GetPin(0)->GetUUID() == out);
}

TEST(Block, RemoveWithoutOwnerFreesTheBlockAndWithOwnerAsksTheOwner) {
  // The counter is static and goes on counting through the whole test program, so only the
  // difference from this start value means anything.
  const int destroyed = TTestKind::Destroyed;
  (new TTestKind("loose"))->Remove();
  EXPECT_EQ(TTestKind::Destroyed, destroyed + 1);

  QTemporaryDir dir;
  TFakeOwner owner(dir.path());
  // Made with new because Remove ends in the block being freed, with an owner as well as without
  // one; a block on the stack must not go this way.
  auto* block = new TTestKind("owned");
  owner.Adopt(*block, 3);
  EXPECT_EQ(block->GetIndex(), 3);
  EXPECT_EQ(block->GetBlockOwner(), &owner);
  EXPECT_EQ(block->GetOwner(), nullptr);  // the fake is no block pool
  block->Remove();
  ASSERT_EQ(owner.Removed.size(), 1u);
  // The block is destroyed by now, so the recorded pointer is only compared, never followed.
  EXPECT_EQ(owner.Removed[0], block);
  EXPECT_EQ(TTestKind::Destroyed, destroyed + 2);
}

namespace {

// Records the structure tree as indented lines "text image/selected [self]".
class TRecordingTree : public TStructureTree {
 public:
  struct TItem {
    std::string Text;
    int Depth;
  };
  void SetText(TNode node, const std::string& text) override { Root = text; }
  // A null parent gives depth 1, and each level adds two spaces: groups are indented by two, pins
  // by four, signals by six. The returned node is what the block passes back as the parent of the
  // next level.
  TNode AddChild(TNode parent, const std::string& text, int image, int selectedImage, bool dataIsNode) override {
    const int depth = parent ? static_cast<TItem*>(parent)->Depth + 1 : 1;
    Lines += std::string(2 * depth, ' ') + text + " " + std::to_string(image) + "/" + std::to_string(selectedImage) +
             (dataIsNode ? " self" : "") + "\n";
    // Each item has its own allocation, so the nodes handed out stay valid when the vector grows.
    Items.push_back(std::make_unique<TItem>(TItem{text, depth}));
    return Items.back().get();
  }
  std::string Root;
  std::string Lines;
  std::vector<std::unique_ptr<TItem>> Items;
};

}  // namespace

TEST(Block, StructureTreeShowsPinsAndTheirSignals) {
  TTestKind block("gain");
  block.Inputs().Add(new TInputPin("a", "speed"));
  block.Inputs().Add(new TInputPin("b", "", "nil", "inner"));
  block.Outputs().Add(new TOutputPin("q", "out", "", "deep"));
  TRecordingTree tree;
  // With true only the root text is set and no child is added; the second call, with false, fills
  // in the pins.
  block.FillStructureTree(tree, nullptr, true);
  EXPECT_EQ(tree.Root, "gain");
  EXPECT_EQ(tree.Lines, "");
  block.FillStructureTree(tree, nullptr, false);
  // Slots that are empty or hold "nil" get no line: pin "b" shows only "inner", and "q" skips its
  // middle slot. The image number tells which slot a signal came from.
  EXPECT_EQ(tree.Lines,
            "  Inputs 6/6 self\n"
            "    a 7/7\n"
            "      speed 10/10\n"
            "    b 7/7\n"
            "      inner 11/11\n"
            "  Outputs 4/-1 self\n"
            "    q 5/-1\n"
            "      out 12/12\n"
            "      deep 13/13\n");

  // A side without pins gets no group line, so a block without pins leaves just the root.
  TTestKind bare("bare");
  TRecordingTree empty;
  bare.FillStructureTree(empty, nullptr, false);
  EXPECT_EQ(empty.Root, "bare");
  EXPECT_EQ(empty.Lines, "");
}

namespace {

// These two are only compared by address in the lookup test, never called.
int FirstFunction(lua_State*) { return 1; }
int SecondFunction(lua_State*) { return 2; }

// Writes each call into one log, so that a test can compare the order as well as the number of
// calls. Block must be set before a window is closed if the block is to hear of it.
class TRecordingWindows : public TBlockWindowService {
 public:
  // The window tells its block that it closed, as the shell's windows do.
  void CloseAndFree(TFormBase* form) override {
    Log += "close;";
    if (Block) Block->FormClosed(form);
  }
  void Lock(TFormBase*) override { Log += "lock;"; }
  void Show(TFormBase*) override { Log += "show;"; }
  int ShowModalAndFree(TFormBase*) override {
    Log += "modal;";
    return 7;
  }
  std::string Log;
  TBlock* Block = nullptr;
};

// A kind with a window; the window is only a token here.
class TWindowKind : public TTestKind {
 public:
  using TTestKind::TTestKind;
  TFormBase* CreateForm(bool forParent) override {
    ++Created;
    // The address serves as a handle that is not null. It must never be used as a real form; the
    // recording service only passes it on.
    return reinterpret_cast<TFormBase*>(&Token);
  }
  int Created = 0;
  int Token = 0;
};

}  // namespace

TEST(Block, LuaFunctionsAreFoundByExactName) {
  static const TBlockLuaFunction table[] = {{"getName", FirstFunction}, {"setRate", SecondFunction}};
  TTestKind block("a");
  // No table is set yet, so the lookup finds nothing rather than failing.
  EXPECT_EQ(block.FindLuaFunction("getName"), nullptr);
  TBlock::SetLuaFunctionTable(table, 2);
  EXPECT_EQ(block.FindLuaFunction("getName"), &FirstFunction);
  EXPECT_EQ(block.FindLuaFunction("setRate"), &SecondFunction);
  EXPECT_EQ(block.FindLuaFunction("getname"), nullptr);
  EXPECT_EQ(block.FindLuaFunction(nullptr), nullptr);
  // The table belongs to the class, not to this block, so it is taken away again for the tests
  // that follow.
  TBlock::SetLuaFunctionTable(nullptr, 0);
}

TEST(Block, WindowsAreShownOnceLockedAndClosedWithTheBlock) {
  // Declared outside the inner scope because the block still calls the service while it is being
  // destroyed.
  TRecordingWindows windows;
  BlockServices::SetWindows(&windows);
  {
    TWindowKind block("a");
    windows.Block = &block;
    block.ShowForm(false);
    block.ShowForm(false);  // brought to the front, not made again
    EXPECT_EQ(block.Created, 1);
    EXPECT_NE(block.GetForm(), nullptr);
    block.LockForm();
    EXPECT_EQ(block.ShowModal(), 7);
    // The modal window is a new one, although the window from ShowForm is still open.
    EXPECT_EQ(block.Created, 2);
    // The block is told directly, without the service, so this adds no "close;" to the log.
    block.FormClosed(block.GetForm());
    EXPECT_EQ(block.GetForm(), nullptr);
    block.LockForm();  // no window: nothing
    // Leaves a window open at the end of the scope: the last "show;close;" of the log is this call
    // and the block's destruction.
    block.ShowForm(true);
  }
  EXPECT_EQ(windows.Log, "show;show;lock;modal;show;close;");
  BlockServices::SetWindows(nullptr);
}

TEST(Block, SpareUUIDMapWritesContentThatLoadsWithFreshUUIDs) {
  TTestKind block("a");
  block.Inputs().Add(new TInputPin("a", "x"));
  block.Outputs().Add(new TOutputPin("q", "y"));
  // Collects the UUIDs in the order they are written: the block, its input pin, its output pin.
  // The saved text then wraps them in regainUUID(...), from which loading makes fresh ones.
  TBlock::TSpareUUID map;
  TSaver saver;
  block.Save(saver, &map);
  const std::string text = saver.Text();
  EXPECT_NE(text.find("uuid = regainUUID('" + UUIDToString(block.GetUUID()) + "'),"), std::string::npos) << text;
  ASSERT_EQ(map.UUIDs().size(), 3u);
  EXPECT_EQ(map.UUIDs()[0], block.GetUUID());
  EXPECT_EQ(map.UUIDs()[2], block.Outputs().GetPin(0)->GetUUID());
  map.ToText(block.GetUUID());  // a known UUID is not listed again
  EXPECT_EQ(map.UUIDs().size(), 3u);

  TTestKind copy("a");
  TLoader loader(text, TLoader::TFromText{});
  copy.Load(loader, false);
  // The copy must share no UUID with its source, neither its own nor a pin's, while names and
  // signals come through unchanged.
  EXPECT_FALSE(copy.GetUUID() == block.GetUUID());
  ASSERT_EQ(copy.Inputs().Count(), 1);
  EXPECT_FALSE(copy.Inputs().GetPin(0)->GetUUID() == block.Inputs().GetPin(0)->GetUUID());
  EXPECT_EQ(copy.Inputs().GetPin(0)->GetSignal(TPin::SlotSignal), "x");
}
