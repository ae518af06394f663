// The sequencer: its lists, evaluation order, realized rates, log lines and every
// rejection, on small model levels built from test blocks.
#include "Blocks/Block.h"
#include "common/TestSupport.h"
#include "Core/Error.h"
#include "Lua/LuaError.h"
#include "Model/Sequencer.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class TTestBlock : public TBlock {
public:
  explicit TTestBlock(const std::string& name) : TBlock(name, QString()) {}
  TBlock* NewInstance(const std::string& name) override { return new TTestBlock(name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID&) override { return new TTestBlock(name); }
  std::string GetClassName() const override { return "Test"; }
  void Load(TLoader&, bool) override {}
  void Save(TSaver&, TGenericUUID*) override {}
  void Reload() override {}
  void Store() override {}
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
  // Answers 1 unless a test installs a hook. A hook returning 0 plays a block without code for the
  // target, and a hook may also throw, as the Lua error test does.
  int SupportsTarget(const std::string& target) override {
    if (OnSupportsTarget) return OnSupportsTarget(target);
    return 1;
  }
  std::function<int(const std::string&)> OnSupportsTarget;
};

// One model level: blocks in pool order, pins given as their signals.
class TLevel {
public:
  // Pin i is named by counting up from 'a' for inputs and from 'q' for outputs, so the signals
  // {"s", "t"} become input pins a and b. An empty signal gives an unconnected pin. The returned
  // reference stays valid while more blocks are added, because the growing vectors move pointers
  // and not the blocks.
  TTestBlock& Add(const std::string& name, const std::vector<std::string>& inputs = {},
                  const std::vector<std::string>& outputs = {}) {
    auto block = std::make_unique<TTestBlock>(name);
    for (std::size_t i = 0; i < inputs.size(); ++i) block->Inputs().Add(new TInputPin(DefaultName('a', i), inputs[i]));
    for (std::size_t i = 0; i < outputs.size(); ++i) block->Outputs().Add(new TOutputPin(DefaultName('q', i), outputs[i]));
    // The raw pointer has to be taken before the next line moves the block away and leaves the
    // local pointer null.
    Pool.push_back(block.get());
    Owned.push_back(std::move(block));
    return *Owned.back();
  }
  // Yields a single character: 'a' with i = 2 is "c". A block with more than 16 inputs would reach
  // 'q', the first output name.
  static std::string DefaultName(char first, std::size_t i) { return std::string(1, char(first + i)); }

  // What the sequencer is given: plain pointers in the order of the Add calls, an order that
  // several tests rely on. Owned holds the same blocks, so the level must outlive any sequencer
  // whose lists are still read.
  std::vector<TBlock*> Pool;
  std::vector<std::unique_ptr<TTestBlock>> Owned;
};

// Keeps order and repetitions, so a block that is evaluated twice appears twice in the result.
std::vector<std::string> Names(const TSequencer::TBlockList& list) {
  std::vector<std::string> names;
  for (const TBlock* block : list) names.push_back(block->GetName());
  return names;
}

// The log without its time stamps; every line must start with one.
std::vector<std::string> Lines(const TSequencer& sequencer) {
  static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d"));
  std::vector<std::string> lines;
  for (const QString& line : sequencer.GetLog()) {
    // A non-fatal check, because the fatal ASSERT macros only compile in functions returning void.
    EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    // Cuts the eight characters of "hh:mm:ss": "12:34:56 End" becomes " End". That is why the
    // expected lines keep a leading blank.
    lines.push_back(line.mid(8).toStdString());
  }
  return lines;
}

// How the log shows the flags of a test block whose flags nobody has touched. Lines for blocks
// with changed flags cannot be compared against it.
const std::string NewFlags = "(Flags: 'Can place to diagram' 'Can generate code')";

// The message of the TError the sequencer raises, or "<no error>".
std::string Failure(TLevel& level, TBlock* parent = nullptr, const std::string& target = {}) {
  // The constructor does the whole sequencing, so building the object is enough to provoke the
  // error. Without a parent the level counts as the top one and is named "Model"; with a parent
  // the name is empty.
  try {
    TSequencer sequencer(level.Pool, parent, parent ? QString() : QStringLiteral("Model"), target);
  } catch (const TError& e) {
    return e.Message();
  }
  return "<no error>";
}

// A sub-system block holding a level, with its own realized output divider.
TTestBlock& SubSystem(TLevel& outer, int outputDivider) {
  // The new block goes into the outer level, but nothing links it to the nested level: a test
  // passes the nested pool and this parent to the sequencer itself. The divider is the rate the
  // nested blocks have to fit.
  TTestBlock& parent = outer.Add("Sub");
  parent.Flags().Set(TBlock::IsSubSystem);
  parent.StepRate().Output = outputDivider;
  return parent;
}

}  // namespace

// With no blocks the headings for first blocks, last blocks and rates are still logged, while the
// sections for middle blocks and dependencies are left out.
TEST(Sequencer, EmptyPoolLogsTheSkeleton) {
  TLevel level;
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  EXPECT_TRUE(sequencer.InitialBlocks.empty());
  EXPECT_TRUE(sequencer.EnableBlocks.empty());
  EXPECT_TRUE(sequencer.SequenceBlocks.empty());
  EXPECT_EQ(Lines(sequencer), (std::vector<std::string>{
                                  " Start generation (Model)",
                                  "   Build simulation evaluation sequence list",
                                  "     First blocks:",
                                  "     Last blocks:",
                                  "     Block rates:",
                                  " End",
                                  " ",
                              }));
}

// Added as b, B, a and expected as B, a, b: upper case letters have lower byte values than lower
// case ones, so neither the pool order nor an order ignoring case would pass.
TEST(Sequencer, PinlessBlocksAreInitialSortedByteWise) {
  TLevel level;
  level.Add("b");
  level.Add("B");
  level.Add("a");
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  EXPECT_EQ(Names(sequencer.InitialBlocks), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(sequencer.SequenceBlocks.empty());
  const auto lines = Lines(sequencer);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "   Inital blocks:");
  EXPECT_EQ(lines[2], "     'B' " + NewFlags);
  EXPECT_EQ(lines[4], "     'b' " + NewFlags);
}

TEST(Sequencer, IndependentMiddleBlocksFollowThePassOrder) {
  // A and C are placed in the first pass; B moved into A's place and waits.
  TLevel level;
  level.Add("Src", {}, {"s"});
  level.Add("A", {"s"}, {"a"});
  level.Add("B", {"s"}, {"b"});
  level.Add("C", {"s"}, {"c"});
  level.Add("Sink", {"a", "b", "c"});
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  // Taking A out of the pending list [A, B, C] leaves [B, C], and the pass goes on at index 1,
  // which is now C. B is left for a second pass, hence "pending 3" and then "pending 1" in the log
  // below.
  EXPECT_EQ(Names(sequencer.SequenceBlocks), (std::vector<std::string>{"Src", "A", "C", "B", "Sink"}));
  // The block and dependency sections keep the pool order A, B, C, whereas the rates at the end
  // follow the evaluation order A, C, B.
  EXPECT_EQ(Lines(sequencer), (std::vector<std::string>{
                                  " Start generation (Model)",
                                  "   First blocks:",
                                  "     'Src' " + NewFlags,
                                  "   Middle blocks:",
                                  "     'A' " + NewFlags,
                                  "     'B' " + NewFlags,
                                  "     'C' " + NewFlags,
                                  "   Last blocks:",
                                  "     'Sink' " + NewFlags,
                                  "   Dependencies of the middle blocks:",
                                  "     [0] 'A' <- 'Src'",
                                  "     [1] 'B' <- 'Src'",
                                  "     [2] 'C' <- 'Src'",
                                  "   Dependencies of the last blocks:",
                                  "     [0] 'Sink' <- 'A' <- 'B' <- 'C'",
                                  "   Build simulation evaluation sequence list",
                                  "     First blocks:",
                                  "       'Src'",
                                  "         Outputs",
                                  "           q: s ",
                                  "     Middle blocks, pending 3",
                                  "       'A'",
                                  "       'C'",
                                  "     Middle blocks, pending 1",
                                  "       'B'",
                                  "     Last blocks:",
                                  "       'Sink'",
                                  "         Inputs",
                                  "           a: a ",
                                  "           b: b ",
                                  "           c: c ",
                                  "     Block rates:",
                                  "       'Src' Request # realized as /1",
                                  "       'A' Request # realized as /1",
                                  "       'C' Request # realized as /1",
                                  "       'B' Request # realized as /1",
                                  "       'Sink' Request # realized as /1",
                                  " End",
                                  " ",
                              }));
  // The blocks live on after the sequencing, so the dependency data hung on their tags must be
  // gone again once the constructor has returned.
  for (TBlock* block : level.Pool) EXPECT_EQ(block->SequencerTag().Dependencies, nullptr);
}

// M1 needs M2, M2 needs M3 and M3 needs Src, but the pool lists them the other way round. Each
// pass therefore finds just its last candidate ready: M3, then M2, then M1, which makes three
// passes.
TEST(Sequencer, ChainsInReverseOrderArePlacedOnePerPass) {
  TLevel level;
  level.Add("M1", {"y2"}, {"y1"});
  level.Add("M2", {"y3"}, {"y2"});
  level.Add("M3", {"x"}, {"y3"});
  level.Add("Src", {}, {"x"});
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  EXPECT_EQ(Names(sequencer.SequenceBlocks), (std::vector<std::string>{"Src", "M3", "M2", "M1"}));
  const auto lines = Lines(sequencer);
  int passes = 0;
  // The comparison yields 0 or 1, so the sum counts the pass headings.
  for (const auto& line : lines) passes += line.find("Middle blocks, pending") != std::string::npos;
  EXPECT_EQ(passes, 3);
}

// L and M read each other's output. The flag on L lets M follow L's first half, and the second
// half of L runs once M has delivered x, so the sequence is L, M, L.
TEST(Sequencer, LoopBreakerIsEvaluatedTwiceAndNotWaitedFor) {
  TLevel level;
  TTestBlock& breaker = level.Add("L", {"x"}, {"y"});
  breaker.Flags().Set(TBlock::BreakAlgebraLoop);
  level.Add("M", {"y"}, {"x"});
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  EXPECT_EQ(Names(sequencer.SequenceBlocks), (std::vector<std::string>{"L", "M", "L"}));
  const auto lines = Lines(sequencer);
  const auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("       ^^^ First half of an algebra loop breaking block"));
  EXPECT_TRUE(has("       ^^^ Second half of an algebra loop breaking block"));
  EXPECT_TRUE(has("     [0] 'M' <- 'L'"));
  EXPECT_TRUE(has("     [0] 'L' <- 'M'"));
  // The rates are logged per entry of the sequence, so the block that is evaluated twice has two
  // equal lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "       'L' Request # realized as /1"), 2);

  // A loop breaker may read its own output.
  TLevel self;
  // Without the flag the same wiring is refused as a direct circular reference, see the last case
  // of Rejections.
  TTestBlock& own = self.Add("L", {"y"}, {"y"});
  own.Flags().Set(TBlock::BreakAlgebraLoop);
  EXPECT_EQ(Failure(self), "<no error>");
}

TEST(Sequencer, DefaultValuesStandInForUnconnectedInputs) {
  TLevel level;
  TTestBlock& block = level.Add("M", {""}, {"y"});
  // The default replaces the missing signal, so M waits for nobody. It still counts as a middle
  // block, and Late, having no inputs, is a first block and runs ahead of it although it was added
  // later.
  block.Inputs().GetPin(0)->SetSignal("2.5", TPin::SlotDefault);
  level.Add("Late", {}, {"z"});
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  EXPECT_EQ(Names(sequencer.SequenceBlocks), (std::vector<std::string>{"Late", "M"}));
  // Index 6 follows the start line, two lines for the first blocks, two for the middle blocks and
  // the dependency heading. The missing arrow shows that M has no dependency.
  EXPECT_EQ(Lines(sequencer)[6], "     [0] 'M'");
}

TEST(Sequencer, SignalsOfDisabledOrEnableBlocksAreNamed) {
  // A reader of a signal that only a disabled or an enable block writes used to fail
  // as an "indirect circular reference".
  TLevel level;
  level.Add("Off", {}, {"s"}).SetDisabled(true);
  // With both an input and an output, M is a middle block and has to wait for a writer of s. The
  // block Show further down has no outputs and is a last block.
  level.Add("M", {"s"}, {"y"});
  EXPECT_EQ(Failure(level), "Block 'M', input 1 reads signal 's' that only the disabled block 'Off' writes");

  TLevel outer;
  TTestBlock& parent = SubSystem(outer, 1);
  // The last argument is the signal's name inside the sub-system. E has to read exactly this
  // signal, as the inputs of an enable block must come straight from the parent's input pins;
  // otherwise another error would be raised first.
  parent.Inputs().Add(new TInputPin("a", "outside", "", "in"));
  TLevel inner;
  inner.Add("E", {"in"}, {"e"}).Flags().Set(TBlock::IsEnabledSubSystem);
  inner.Add("M", {"e"}, {"y"});
  EXPECT_EQ(Failure(inner, &parent), "Block 'M', input 1 reads signal 'e' that only the enable block 'E' writes");

  // Another, active writer of the signal is waited for as usual.
  level.Add("On", {}, {"s"});
  // This is the first level again, now with the block On writing s as well, so M has an active
  // writer to wait for.
  EXPECT_EQ(Failure(level), "<no error>");

  // A last block waits for nobody: it may read what a disabled block would write.
  TLevel sink;
  sink.Add("Off", {}, {"s"}).SetDisabled(true);
  sink.Add("Show", {"s"});
  TSequencer sequencer(sink.Pool, nullptr, "Model", "");
  EXPECT_EQ(Names(sequencer.SequenceBlocks), std::vector<std::string>{"Show"});
  const auto lines = Lines(sequencer);
  // The disabled block is still named as a dependency in the log, although the sequence leaves it
  // out.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "     [0] 'Show' <- 'Off'"), lines.end());
}

TEST(Sequencer, LoopsNameTheirBlocks) {
  TLevel level;
  level.Add("Src", {}, {"x"});
  level.Add("A", {"b", "x"}, {"a"});
  level.Add("B", {"c"}, {"b"});
  level.Add("C", {"a"}, {"c"});
  // D only reads from the loop. It can never be placed and so is among the outstanding blocks, but
  // it must not appear in the loop line, whose arrows run from reader to writer: A reads b from B,
  // B reads c from C, C reads a from A.
  level.Add("D", {"a"}, {"d"});
  try {
    TSequencer sequencer(level.Pool, nullptr, "Model", "");
    FAIL();
  } catch (const TError& e) {
    // The line number carried by the error must lead to a source line containing __LINE__, so the
    // reported position is the place that raised it.
    EXPECT_NE(OwnSourceLine("Model/Sequencer.cpp", e.Line()).find("__LINE__"), std::string::npos);
    ASSERT_EQ(e.Lines().size(), 2u);
    EXPECT_EQ(e.Lines()[0], "Indirect circular reference detected. Outstanding blocks: A B C D");
    EXPECT_EQ(e.Lines()[1], "Loop: 'A' -> 'B' -> 'C' -> 'A'");
  }
}

TEST(Sequencer, TopLevelRatesAreTheRequestedDividers) {
  TLevel level;
  level.Add("Two", {}, {"x"}).StepRate().SetRequested(2);
  level.Add("Zero", {"x"}, {"y"});
  level.Add("Three", {"y"}).StepRate().SetRequested(3);
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  const auto lines = Lines(sequencer);
  // The log ends with one rate line per block, " End" and a blank line. Skipping the last two and
  // taking the three before them gives the rates.
  const auto rates = std::vector<std::string>(lines.end() - 5, lines.end() - 2);
  EXPECT_EQ(rates, (std::vector<std::string>{"       'Two' Request /2 realized as /2",
                                             "       'Zero' Request # realized as /1",
                                             "       'Three' Request /3 realized as /3"}));
}

TEST(Sequencer, RatesInsideSubSystems) {
  // Each row is one run. Base is the parent's divider, a Requested of 0 means no request, and
  // SourceDividers makes one source block per entry. The rows show that a request must be a
  // multiple of the base: with base 2, /4 is accepted and /3 is refused. A rate gate may read
  // slower and faster sources together: from /2 and /4 it resamples from /4.
  const struct {
    int Base;
    int Requested;
    bool WithDependency;
    bool Gate;
    std::vector<int> SourceDividers;
    const char* Expected;  // rate text of block "G", or the failure
  } cases[] = {
      {2, 0, false, false, {}, "Request # realized as /2"},
      {2, 4, false, false, {}, "Request /4 realized as /4"},
      // Without dependencies an incompatible request is refused like one with them.
      {2, 3, false, false, {}, "Incompatible step rate to parent block found at block 'G'"},
      {2, 3, true, false, {2}, "Incompatible step rate to parent block found at block 'G'"},
      {1, 2, true, false, {3}, "Incompatible step rate found at block 'G'"},
      {2, 3, true, false, {1}, "Incompatible step rate to parent block found at block 'G'"},
      {2, 4, true, false, {2}, "Request /4 realized as /4"},
      {1, 8, true, true, {2, 4}, "Request /8 realized as resample from /4 to /8"},
      {1, 8, true, true, {2, 3}, "Incompatible step rate found at block 'G'"},
      // The source asks for /2 and is raised to the sub-system's /4.
      {4, 8, true, true, {2}, "Request /8 realized as resample from /4 to /8"},
      {0, 0, false, false, {}, "Request # realized as /1"},
  };
  for (const auto& c : cases) {
    TLevel outer;
    TTestBlock& parent = SubSystem(outer, c.Base);
    TLevel level;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < c.SourceDividers.size(); ++i) {
      const std::string signal = "s" + std::to_string(i);
      level.Add("Src" + std::to_string(i), {}, {signal}).StepRate().SetRequested(c.SourceDividers[i]);
      inputs.push_back(signal);
    }
    // One unconnected input in place of the sources. It needs the default set below, since an
    // input with neither signal nor default is refused before any rate is looked at.
    if (!c.WithDependency) inputs = {""};
    TTestBlock& block = level.Add("G", inputs, {"out"});
    if (!c.WithDependency) block.Inputs().GetPin(0)->SetSignal("0", TPin::SlotDefault);
    block.StepRate().SetRequested(c.Requested);
    block.Flags().Put(TBlock::SampleRateGate, c.Gate);
    std::string result;
    try {
      TSequencer sequencer(level.Pool, &parent, "", "");
      // The rate text and the error message share one variable, so accepted and refused rows are
      // compared in the same way.
      result = block.StepRate().Text();
    } catch (const TError& e) {
      result = e.Message();
    }
    EXPECT_EQ(result, c.Expected) << "base " << c.Base << " request " << c.Requested;
  }
}

TEST(Sequencer, SubSystemHeaderAndDisabledParent) {
  TLevel outer;
  TTestBlock& parent = SubSystem(outer, 1);
  // The arguments are pin name, outer signal, default and inner signal. The log prints the default
  // last, as in "u: outer inner 1".
  parent.Inputs().Add(new TInputPin("u", "outer", "1", "inner"));
  parent.Outputs().Add(new TOutputPin("y", "res", "", "innerRes"));
  TLevel level;
  level.Add("G", {"inner"}, {"innerRes"});
  TSequencer sequencer(level.Pool, &parent, "sub", "");
  auto lines = Lines(sequencer);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{" Start generation of Sub(sub)", "   Inputs", "     u: outer inner 1", "     Outputs",
                                      "     y: res innerRes"}));
  EXPECT_EQ(lines[lines.size() - 2], " End of Sub");

  parent.SetDisabled(true);
  // Runs over the same blocks as the sequencer above. With the parent disabled only the five
  // header lines are logged, and the rate realized by the first run must be back at 0.
  TSequencer none(level.Pool, &parent, "sub", "");
  EXPECT_EQ(Lines(none).size(), 5u);
  EXPECT_TRUE(none.SequenceBlocks.empty());
  EXPECT_TRUE(none.InitialBlocks.empty());
  EXPECT_EQ(level.Pool[0]->StepRate().Input, 0);
}

// An enable block belongs in a list of its own and must not turn up in the evaluation sequence as
// well.
TEST(Sequencer, EnableBlocksInsideSubSystems) {
  TLevel outer;
  TTestBlock& parent = SubSystem(outer, 1);
  parent.Inputs().Add(new TInputPin("u", "outer", "", "in"));
  TLevel level;
  level.Add("E", {"in"}, {"e"}).Flags().Set(TBlock::IsEnabledSubSystem);
  TSequencer sequencer(level.Pool, &parent, "", "");
  EXPECT_EQ(Names(sequencer.EnableBlocks), std::vector<std::string>{"E"});
  EXPECT_TRUE(sequencer.SequenceBlocks.empty());
}

TEST(Sequencer, Rejections) {
  struct TCase {
    const char* Name;
    std::function<void(TLevel&, TLevel&)> Build;  // (level, outer) ; the parent is outer's first block
    bool WithParent;
    std::string Target;
    std::vector<std::string> Lines;
  };
  const auto sub = [](TLevel& outer) -> TTestBlock& { return SubSystem(outer, 1); };
  const std::vector<TCase> cases = {
      {"code generation off",
       [](TLevel& l, TLevel&) { l.Add("X", {}, {"y"}).Flags().Clear(TBlock::CanGenerateCode); },
       false, "",
       {"Block found with connected output(s), but the block code generation is disabled.", "Block Test--X"}},
      {"no code for the target",
       [](TLevel& l, TLevel&) { l.Add("X", {}, {"y"}).OnSupportsTarget = [](const std::string&) { return 0; }; },
       false, "arm",
       {"Block found with connected output(s), but no code generation for this target avail! So model is incomplete.",
        "Block Test--X", "Generating code for target 'arm'"}},
      {"enable block on top", [](TLevel& l, TLevel&) { l.Add("E", {"a"}).Flags().Set(TBlock::IsEnabledSubSystem); },
       false, "", {"Enable subsystem blocks are not allowed on top level"}},
      {"enable block in a plain parent",
       [](TLevel& l, TLevel& o) {
         // The parent was marked as a sub-system before Build runs, so the flag has to be taken
         // off again here to get a parent of a plain kind.
         o.Pool[0]->Flags().Clear(TBlock::IsSubSystem);
         l.Add("E", {"a"}).Flags().Set(TBlock::IsEnabledSubSystem);
       },
       true, "", {"Enable subsystem blocks are only allowed inside of subsystems"}},
      {"loop breaker and rate gate",
       [](TLevel& l, TLevel&) {
         TTestBlock& b = l.Add("X", {"a"}, {"b"});
         b.Flags().Set(TBlock::BreakAlgebraLoop);
         b.Flags().Set(TBlock::SampleRateGate);
       },
       false, "", {"Not possible to combine the flags 'BreakAlgebraLoop' and 'SampleRateGate'"}},
      {"enable input not from the parent",
       [](TLevel& l, TLevel&) { l.Add("E", {"elsewhere"}).Flags().Set(TBlock::IsEnabledSubSystem); }, true, "",
       {"The inputs of an enabled block must connect directly to the input pins of the subsystem"}},
      {"unconnected input", [](TLevel& l, TLevel&) { l.Add("X", {"a", ""}, {"b"}); }, false, "",
       {"Block 'X', input 2 is not connected nor has a default value"}},
      {"bad default",
       [](TLevel& l, TLevel&) { l.Add("X", {""}, {"b"}).Inputs().GetPin(0)->SetSignal("1 +", TPin::SlotDefault); },
       false, "", {"Block 'X', input pin 1 the default constant has syntax error"}},
      {"default of a refused type",
       [](TLevel& l, TLevel&) { l.Add("X", {""}, {"b"}).Inputs().GetPin(0)->SetSignal("'text'", TPin::SlotDefault); },
       false, "", {"Block 'X', input pin 1 has a default string constant but type restains don't allow this type"}},
      {"direct circular reference", [](TLevel& l, TLevel&) { l.Add("X", {"b"}, {"b"}); }, false, "",
       {"Block 'X' has a direct circular reference"}},
  };
  for (const auto& c : cases) {
    TLevel outer;
    TTestBlock& parent = sub(outer);
    // Makes "a" a signal that comes from the parent. An enable block reading it passes the input
    // rule, so those cases fail for their own reason, while the one reading "elsewhere" breaks
    // that rule.
    parent.Inputs().Add(new TInputPin("u", "outer", "", "a"));
    TLevel level;
    c.Build(level, outer);
    try {
      TSequencer sequencer(level.Pool, c.WithParent ? &parent : nullptr, "", c.Target);
      // Reached only when nothing was thrown. It is non-fatal, so the remaining cases still run.
      ADD_FAILURE() << c.Name;
    } catch (const TError& e) {
      EXPECT_EQ(e.Lines(), c.Lines) << c.Name;
      EXPECT_NE(OwnSourceLine("Model/Sequencer.cpp", e.Line()).find("__LINE__"), std::string::npos) << c.Name;
      EXPECT_EQ(e.SourceName(), "Model\\Sequencer");
    }
  }
}

TEST(Sequencer, ClassificationEdgeCases) {
  // Code generation off without a connected output, and no code for the target
  // without one: classified, resp. left out silently.
  TLevel level;
  // The output pin exists but its signal is empty. With a signal such as "y" the same block would
  // be refused, see the first case of Rejections.
  level.Add("Quiet", {}, {""}).Flags().Clear(TBlock::CanGenerateCode);
  // Leaves the sequence without an error because its output is unconnected; the input signal x,
  // which nobody writes, does not matter either.
  level.Add("Absent", {"x"}, {""}).OnSupportsTarget = [](const std::string&) { return 0; };
  level.Add("Off", {"nothing"}).SetDisabled(true);
  TSequencer sequencer(level.Pool, nullptr, "Model", "arm");
  EXPECT_EQ(Names(sequencer.SequenceBlocks), std::vector<std::string>{"Quiet"});

  // A Lua error of a kind's target test passes on with the block and target lines.
  TLevel lua;
  lua.Add("K").OnSupportsTarget = [](const std::string&) -> int {
    lua_State* L = luaL_newstate();
    lua_pushstring(L, "boom");
    // The message lies on the stack of this Lua state, so the error object has to be built before
    // the state is closed.
    TLuaError error(L, LUA_ERRRUN, "", "");
    lua_close(L);
    throw error;
  };
  try {
    TSequencer failing(lua.Pool, nullptr, "Model", "arm");
    FAIL();
  } catch (const TLuaError& e) {
    ASSERT_EQ(e.Extras().size(), 2u);
    EXPECT_EQ(e.Extras()[0].Text, "Block Test--K");
    EXPECT_EQ(e.Extras()[1].Text, "Generating code for target 'arm'");
    EXPECT_EQ(e.Extras()[1].Tag, 0xFFFFFFu);
  }
}

TEST(Sequencer, PinlessSubSystemsAskTheirKind) {
  // Decides by the block's name, so two otherwise equal sub-systems without pins get different
  // answers. Plain blocks without pins are initial without being asked about.
  class TInitial : public TSubSystemService {
  public:
    bool IsInitial(TBlock& block) override { return block.GetName() == "Init"; }
  } initial;
  SequencerServices::SetSubSystems(&initial);
  TLevel level;
  level.Add("Init").Flags().Set(TBlock::IsSubSystem);
  level.Add("Run").Flags().Set(TBlock::IsSubSystem);
  TSequencer sequencer(level.Pool, nullptr, "Model", "");
  // The service is a local object of this test, so it is taken out again before it goes out of
  // scope; later sequencers would otherwise use a dangling pointer.
  SequencerServices::SetSubSystems(nullptr);
  EXPECT_EQ(Names(sequencer.InitialBlocks), std::vector<std::string>{"Init"});
  EXPECT_EQ(Names(sequencer.SequenceBlocks), std::vector<std::string>{"Run"});
}
