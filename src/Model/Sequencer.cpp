// The sequencer: lists, dependencies, evaluation order, realized rates and its log.

#include "Model/Sequencer.h"

#include "Blocks/Block.h"
#include "Core/Error.h"
#include "Core/ServiceSlot.h"
#include "Lua/LuaError.h"
#include "Lua/LuaThrowAway.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

const char* const Source = "Model\\Sequencer";

// With this answer Classify puts an enabled, supported sub-system block without pins among the
// first blocks, so it takes part in the evaluation sequence instead of being only started and
// stopped.
class TNoSubSystems : public TSubSystemService {
public:
  bool IsInitial(TBlock&) override { return false; }
};

// The slot is a function-local static, built on first use, so a service can be registered during
// start-up whatever the order in which the static objects of other source files are built.
TServiceSlot<TSubSystemService, TNoSubSystems>& SubSystemSlot() {
  static TServiceSlot<TSubSystemService, TNoSubSystems> slot;
  return slot;
}

bool HasFlag(TBlock& block, int flag) { return block.Flags().Test(flag); }

// A pin counts as connected as soon as it carries a signal name; whether another block reads that
// signal is not looked at.
bool HasConnectedOutput(TBlock& block) {
  const TOutputPinPool& outputs = block.Outputs();
  for (int i = 0; i < outputs.Count(); ++i)
    if (!outputs.GetPin(i)->GetSignal(TPin::SlotSignal).empty()) return true;
  return false;
}

std::string Quoted(const TBlock& block) { return "'" + block.GetName() + "'"; }

// "name: signal inner" (and " default" with withDefault).
std::string PinLine(const TPin& pin, bool withDefault) {
  std::string line = pin.GetName() + ": " + pin.GetSignal(TPin::SlotSignal) + " " + pin.GetSignal(TPin::SlotInner);
  if (withDefault) line += " " + pin.GetSignal(TPin::SlotDefault);
  return line;
}

}  // namespace

TSubSystemService& SequencerServices::SubSystems() { return SubSystemSlot().Get(); }

void SequencerServices::SetSubSystems(TSubSystemService* service) { SubSystemSlot().Set(service); }

// ---------------------------------------------------------------------------------------

TSequencer::TSequencer(const std::vector<TBlock*>& pool, TBlock* parent, const QString& caption,
                       const std::string& target)
    : FPool(pool), FParent(parent), FCaption(caption), FTarget(target) {
  Header();

  // Reset: realized dividers, fresh dependency sets.
  for (std::size_t i = 0; i < FPool.size(); ++i) {
    TBlock& block = *FPool[i];
    FPositions.emplace(&block, int(i));
    TStepRate& rate = block.StepRate();
    // RealizeRates may read the output divider of a driver it has not reached yet. In a sub-system
    // such a driver must show 0 and not the result of an earlier generation.
    rate.Input = rate.Output = FParent ? 0 : rate.Requested;
    // Dependencies() dereferences this set without a test, so each block of the pool needs one
    // before the lists are worked out.
    block.SequencerTag().Dependencies = std::make_unique<TFlags>();
  }
  // A disabled sub-system gets no lists at all: the three public lists stay empty and the log ends
  // after the header.
  if (FParent && FParent->IsDisabled()) {
    for (TBlock* block : FPool) block->SequencerTag().Dependencies.reset();
    return;
  }

  TBlockList first, middle, last;
  Classify(first, middle, last);
  CheckEnableInputs();
  // Orders the initial blocks by name, so their order does not follow the pool; blocks with equal
  // names keep their pool order.
  std::stable_sort(InitialBlocks.begin(), InitialBlocks.end(),
                   [](const TBlock* a, const TBlock* b) { return a->GetName() < b->GetName(); });
  LogLists(first, middle, last);
  CheckUnconnected(middle, last);

  // Who drives which signal, and which positions hold enable blocks.
  FInEnableList.assign(FPool.size(), 0);
  FDependencyLists.assign(FPool.size(), {});
  // Must be filled before ComputeDependencies runs, because Dependencies() looks up here whether a
  // driver is an enable block.
  for (TBlock* block : EnableBlocks) FInEnableList[std::size_t(PositionOf(block))] = 1;
  for (std::size_t i = 0; i < FPool.size(); ++i) {
    const TOutputPinPool& outputs = FPool[i]->Outputs();
    for (int p = 0; p < outputs.Count(); ++p) {
      const std::string& signal = outputs.GetPin(p)->GetSignal(TPin::SlotSignal);
      if (signal.empty()) continue;
      std::vector<int>& drivers = FDrivers[signal];
      // Positions are visited in ascending order, so a look at the last entry is enough to keep
      // the list sorted and free of duplicates: if block 3 drives "x" from two pins, the list gets
      // one 3.
      if (drivers.empty() || drivers.back() != int(i)) drivers.push_back(int(i));
    }
  }
  // One typer serves the default values of all input pins and is dropped as soon as both
  // dependency passes are over.
  FTyper = std::make_unique<TLuaExpressionTyper>();
  ComputeDependencies(middle, "Dependencies of the middle blocks:", true);
  ComputeDependencies(last, "Dependencies of the last blocks:", false);
  FTyper.reset();

  // The order of these two calls matters: RealizeRates walks SequenceBlocks, and a block takes its
  // rate from drivers that were realized before it.
  BuildSequence(first, middle, last);
  RealizeRates();

  Log(0, FParent ? "End of " + FParent->GetName() : std::string("End"));
  Log(0, QString());
  // The sets are working data and are taken off the blocks again; the public lists and the log are
  // what remains of use to the caller.
  for (TBlock* block : FPool) block->SequencerTag().Dependencies.reset();
}

// Defined here and not in the header, where TLuaExpressionTyper is only declared: the unique_ptr
// member needs the complete type to delete it.
TSequencer::~TSequencer() = default;

// Gives -1 for a block outside the pool. The callers use the result as an index without a test,
// which holds because the blocks they pass all come from FPool.
int TSequencer::PositionOf(const TBlock* block) const {
  const auto found = FPositions.find(block);
  return found == FPositions.end() ? -1 : found->second;
}

void TSequencer::Log(int level, const QString& text) {
  // The local time as "hh:nn:ss", formatted once per second.
  const std::time_t now = std::time(nullptr);
  // The empty stamp forces the formatting on the first call, whatever the clock says.
  if (static_cast<long long>(now) != FStampTime || FStamp.isEmpty()) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    FStamp = QString::fromLatin1(stamp);
    FStampTime = now;
  }
  // Level 0 gives one blank after the time, level 2 gives five.
  FLog.append(FStamp + QString(2 * level + 1, u' ') + text);
}

// The error records the line of this throw, not that of the failed check, so the text has to tell
// the failures apart.
void TSequencer::Fail(const std::string& text) {
  Log(0, text);
  throw TError(Source, __LINE__, text);
}

void TSequencer::Header() {
  if (!FParent) {
    Log(0, "Start generation (" + FCaption + ")");
    return;
  }
  Log(0, QString::fromStdString("Start generation of " + FParent->GetName() + "(") + FCaption + ")");
  const TInputPinPool& inputs = FParent->Inputs();
  if (inputs.Count() > 0) {
    Log(1, "Inputs");
    for (int i = 0; i < inputs.Count(); ++i) Log(2, PinLine(*inputs.GetPin(i), true));
  }
  const TOutputPinPool& outputs = FParent->Outputs();
  if (outputs.Count() > 0) {
    Log(2, "Outputs");
    for (int i = 0; i < outputs.Count(); ++i) Log(2, PinLine(*outputs.GetPin(i), false));
  }
}

// Sorts the blocks by flags and pins. The enable flag is tested first, so such a block goes to
// EnableBlocks whatever pins it has. After that, inputs and outputs together mean middle, inputs
// alone last, outputs alone first. Disabled blocks are left out, and so their signals have no
// placed writer.
void TSequencer::Classify(TBlockList& first, TBlockList& middle, TBlockList& last) {
  for (TBlock* block : FPool) {
    if (block->IsDisabled()) continue;
    bool supported = true;
    try {
      if (!HasFlag(*block, TBlock::CanGenerateCode) && HasConnectedOutput(*block))
        throw TError(Source, __LINE__, "Block found with connected output(s), but the block code generation is disabled.");
      // A block that cannot run on the target may be left out quietly only while nothing is
      // connected to its outputs; otherwise its readers would wait for a value that no block
      // computes.
      if (block->SupportsTarget(FTarget) == 0) {
        if (HasConnectedOutput(*block))
          throw TError(Source, __LINE__,
                       "Block found with connected output(s), but no code generation for this target avail! So "
                       "model is incomplete.");
        supported = false;
      }
    } catch (TError& e) {
      e.AddLine("Block " + block->GetClassName() + "--" + block->GetName());
      if (!FTarget.empty()) e.AddLine("Generating code for target '" + FTarget + "'");
      // Both handlers add the block and the target and rethrow the same object. Two are needed
      // because asking the block about the target can raise a Lua error, which takes its extra
      // lines through another call.
      throw;
    } catch (TLuaError& e) {
      e.AddTextObject(0xFFFFFF, QString::fromStdString("Block " + block->GetClassName() + "--" + block->GetName()));
      if (!FTarget.empty()) e.AddTextObject(0xFFFFFF, QString::fromStdString("Generating code for target '" + FTarget + "'"));
      throw;
    }
    if (!supported) continue;

    const bool hasInputs = block->Inputs().Count() > 0;
    const bool hasOutputs = block->Outputs().Count() > 0;
    if (HasFlag(*block, TBlock::IsEnabledSubSystem)) {
      if (!FParent) throw TError(Source, __LINE__, "Enable subsystem blocks are not allowed on top level");
      if (!HasFlag(*FParent, TBlock::IsSubSystem))
        throw TError(Source, __LINE__, "Enable subsystem blocks are only allowed inside of subsystems");
      EnableBlocks.push_back(block);
    } else if (hasInputs && hasOutputs) {
      if (HasFlag(*block, TBlock::BreakAlgebraLoop)) {
        if (HasFlag(*block, TBlock::SampleRateGate))
          throw TError(Source, __LINE__, "Not possible to combine the flags 'BreakAlgebraLoop' and 'SampleRateGate'");
        // The block enters the sequence twice: its first half supplies outputs before the middle
        // blocks run, its second half takes the inputs after them. This is what lets a feedback
        // path through it be ordered.
        first.push_back(block);
        last.push_back(block);
      } else {
        middle.push_back(block);
      }
    } else if (hasInputs) {
      last.push_back(block);
    } else if (hasOutputs) {
      first.push_back(block);
    } else if (HasFlag(*block, TBlock::IsSubSystem) && !SequencerServices::SubSystems().IsInitial(*block)) {
      first.push_back(block);
    } else {
      InitialBlocks.push_back(block);
    }
  }
}

// FParent is used without a null test: Classify has already refused enable blocks at the top
// level, so the loop body is reached only inside a sub-system.
void TSequencer::CheckEnableInputs() {
  for (TBlock* block : EnableBlocks) {
    const TInputPinPool& inputs = block->Inputs();
    for (int i = 0; i < inputs.Count(); ++i)
      if (!FParent->Inputs().FindBySignal(inputs.GetPin(i)->GetSignal(TPin::SlotSignal), TPin::SlotInner))
        throw TError(Source, __LINE__, "The inputs of an enabled block must connect directly to the input pins of the subsystem");
  }
}

void TSequencer::LogLists(const TBlockList& first, const TBlockList& middle, const TBlockList& last) {
  // The note on halves is passed only for the first and last lists, the two in which a
  // loop-breaking block appears. An empty list leaves no heading in the log.
  const auto list = [&](const TBlockList& blocks, const char* heading, const char* halfNote) {
    if (blocks.empty()) return;
    Log(1, heading);
    for (TBlock* block : blocks) {
      Log(2, Quoted(*block) + " (" + block->FlagsDescription() + ")");
      if (halfNote && HasFlag(*block, TBlock::BreakAlgebraLoop)) Log(3, halfNote);
    }
  };
  list(InitialBlocks, "Inital blocks:", nullptr);
  list(EnableBlocks, "Enable blocks:", nullptr);
  list(first, "First blocks:", "^^^ First half of an algebra loop breaking block");
  list(middle, "Middle blocks:", nullptr);
  list(last, "Last blocks:", "^^^ Second half of an algebra loop breaking block");
}

// First blocks need no check of their own: they either have no inputs or are loop-breaking blocks,
// which are in the last list too.
void TSequencer::CheckUnconnected(const TBlockList& middle, const TBlockList& last) {
  for (const TBlockList* list : {&middle, &last}) {
    for (TBlock* block : *list) {
      const TInputPinPool& inputs = block->Inputs();
      for (int i = 0; i < inputs.Count(); ++i) {
        const TPin& pin = *inputs.GetPin(i);
        if (pin.GetSignal(TPin::SlotSignal).empty() && pin.GetSignal(TPin::SlotDefault).empty())
          Fail("Block " + Quoted(*block) + ", input " + std::to_string(i + 1) + " is not connected nor has a default value");
      }
    }
  }
}

void TSequencer::ComputeDependencies(const TBlockList& list, const char* heading, bool middle) {
  if (list.empty()) return;
  Log(1, heading);
  for (std::size_t k = 0; k < list.size(); ++k) {
    TBlock& block = *list[k];
    // Fills FDependencyLists for this position, which the log line below then reads. With two
    // drivers the line looks like "[0] 'Sum' <- 'A' <- 'B'".
    Dependencies(block, PositionOf(&block), middle);
    std::string line = "[" + std::to_string(k) + "] " + Quoted(block);
    for (const int position : FDependencyLists[std::size_t(PositionOf(&block))])
      line += " <- " + Quoted(*FPool[std::size_t(position)]);
    Log(2, line);
  }
}

// Checks the default of each input, then turns the signal it reads into driver positions. The flag
// set answers quickly whether a driver is already known, while the list keeps the same positions
// for walking. With middle false, disabled and enable blocks stay in as dependencies.
void TSequencer::Dependencies(TBlock& block, int position, bool middle) {
  TFlags& dependencies = *block.SequencerTag().Dependencies;
  dependencies = TFlags();
  std::vector<int>& list = FDependencyLists[std::size_t(position)];
  list.clear();
  TInputPinPool& inputs = block.Inputs();
  for (int i = 0; i < inputs.Count(); ++i) {
    TPin& pin = *inputs.GetPin(i);
    const std::string number = std::to_string(i + 1);
    const std::string& defaultValue = pin.GetSignal(TPin::SlotDefault);
    if (!defaultValue.empty()) {
      // The text goes into the run program as it is: it must be one expression that
      // stays in its place there, whatever it evaluates to.
      const int type = IsSingleLuaExpression(defaultValue) ? FTyper->Type(defaultValue) : -1;
      // A negative type covers both cases, text that is not a single expression and text the typer
      // rejects. The default is checked even when the pin is connected.
      if (type < 0)
        throw TError(Source, __LINE__, "Block " + Quoted(block) + ", input pin " + number + " the default constant has syntax error");
      if (!pin.TypeRestraints().Test(type))
        throw TError(Source, __LINE__, "Block " + Quoted(block) + ", input pin " + number + " has a default " +
                                     TPin::TypeNames[type] + " constant but type restains don't allow this type");
    }
    const std::string& signal = pin.GetSignal(TPin::SlotSignal);
    if (signal.empty()) continue;
    const auto drivers = FDrivers.find(signal);
    // A signal without a driver in this pool adds no dependency and is no error here.
    if (drivers == FDrivers.end()) continue;
    int excluded = -1;
    bool driven = false;
    for (const int driver : drivers->second) {
      TBlock& other = *FPool[std::size_t(driver)];
      // A loop-breaking block may read its own output. It then lists itself as a dependency, which
      // does no harm to the placing because it is a first block and counts as done.
      if (driver == position && !HasFlag(block, TBlock::BreakAlgebraLoop))
        throw TError(Source, __LINE__, "Block " + Quoted(block) + " has a direct circular reference");
      // A disabled block is not run and an enable block is never placed: a middle block
      // cannot wait for either (last blocks wait for nobody).
      if (middle && (other.IsDisabled() || FInEnableList[std::size_t(driver)])) {
        // Only the first left-out writer is kept, for the message below.
        if (excluded < 0) excluded = driver;
        continue;
      }
      if (!dependencies.Test(driver)) {
        dependencies.Set(driver);
        list.push_back(driver);
      }
      driven = true;
    }
    // One usable writer is enough: if enable block 2 and ordinary block 5 both write the signal,
    // the block depends on 5 alone and nothing is raised.
    if (!driven && excluded >= 0) {
      TBlock& other = *FPool[std::size_t(excluded)];
      Fail("Block " + Quoted(block) + ", input " + number + " reads signal '" + signal + "' that only the " +
           (other.IsDisabled() ? "disabled" : "enable") + " block " + Quoted(other) + " writes");
    }
  }
  // Drivers are found in pin order, so pins that read blocks 7 and 3 give 7, 3 until this sort.
  // The log and the loop search in FailLoop rely on the ascending order.
  std::sort(list.begin(), list.end());
}

void TSequencer::BuildSequence(const TBlockList& first, const TBlockList& middle, const TBlockList& last) {
  Log(1, "Build simulation evaluation sequence list");
  std::vector<char> done(FPool.size(), 0);

  Log(2, "First blocks:");
  for (TBlock* block : first) {
    SequenceBlocks.push_back(block);
    done[std::size_t(PositionOf(block))] = 1;
    Log(3, Quoted(*block));
    const TOutputPinPool& outputs = block->Outputs();
    if (outputs.Count() > 0) {
      Log(4, "Outputs");
      for (int i = 0; i < outputs.Count(); ++i) Log(5, PinLine(*outputs.GetPin(i), false));
    }
  }

  // Each middle block waits for the dependencies that are not done yet; placing a
  // block releases the blocks that wait for it.
  std::vector<int> unmet(FPool.size(), 0);
  std::vector<std::vector<int>> waiting(FPool.size());
  std::vector<int> pending;
  pending.reserve(middle.size());
  for (TBlock* block : middle) {
    const int position = PositionOf(block);
    pending.push_back(position);
    for (const int dependency : FDependencyLists[std::size_t(position)]) {
      // At this point only first blocks are done. What is left to wait for is always another
      // middle block, since last blocks without outputs drive nothing and enable and disabled
      // blocks were left out earlier.
      if (done[std::size_t(dependency)]) continue;
      ++unmet[std::size_t(position)];
      waiting[std::size_t(dependency)].push_back(position);
    }
  }
  // One pass walks the pending list in order; a placed block leaves the list, and the
  // block behind it (which would move into its place) waits for the next pass.
  std::vector<int> next;
  while (!pending.empty()) {
    Log(2, "Middle blocks, pending " + std::to_string(pending.size()));
    next.clear();
    bool placed = false;
    bool skip = false;
    for (const int position : pending) {
      // The skip flag shapes the resulting order: three independent blocks A, B, C are placed as
      // A, C in the first pass and B in the second. Dropping it would change the evaluation
      // sequence of existing models.
      if (skip || unmet[std::size_t(position)] != 0) {
        next.push_back(position);
        skip = false;
        continue;
      }
      TBlock* block = FPool[std::size_t(position)];
      done[std::size_t(position)] = 1;
      SequenceBlocks.push_back(block);
      Log(3, Quoted(*block));
      // The release takes effect within the same pass, so a waiter further down the list can still
      // be placed in it, unless it stands directly behind this block.
      for (const int waiter : waiting[std::size_t(position)]) --unmet[std::size_t(waiter)];
      placed = true;
      skip = true;
    }
    // Each pass starts with skip false, so the first block with nothing unmet is always placed. A
    // pass that places none therefore proves that every pending block waits for another, and the
    // loop could not end otherwise.
    if (!placed) FailLoop(pending);
    pending.swap(next);
  }

  Log(2, "Last blocks:");
  // No done marks are set here, because nothing is placed after the last blocks and none of them
  // is held back by a dependency.
  for (TBlock* block : last) {
    SequenceBlocks.push_back(block);
    Log(3, Quoted(*block));
    const TInputPinPool& inputs = block->Inputs();
    if (inputs.Count() > 0) {
      Log(4, "Inputs");
      for (int i = 0; i < inputs.Count(); ++i) Log(5, PinLine(*inputs.GetPin(i), false));
    }
  }
}

// Names all blocks left over, then picks out one actual loop among them, since the leftovers also
// include blocks that merely wait behind a loop.
void TSequencer::FailLoop(const std::vector<int>& pending) {
  std::string text = "Indirect circular reference detected. Outstanding blocks:";
  for (const int position : pending) text += " " + FPool[std::size_t(position)]->GetName();
  // Every pending block waits for another pending block, so following the first such
  // dependency from any of them runs into a loop.
  std::vector<char> isPending(FPool.size(), 0);
  for (const int position : pending) isPending[std::size_t(position)] = 1;
  std::vector<int> path;
  std::vector<int> seenAt(FPool.size(), -1);
  int current = pending.front();
  // Stops at the first block met twice. seenAt holds its index in the path, so the lead-in can be
  // cut off: for the path 4, 2, 5 and then 2 again, the loop starts at index 1 and reads 2 -> 5 ->
  // 2.
  while (current >= 0 && seenAt[std::size_t(current)] < 0) {
    seenAt[std::size_t(current)] = int(path.size());
    path.push_back(current);
    int following = -1;
    for (const int dependency : FDependencyLists[std::size_t(current)])
      if (isPending[std::size_t(dependency)]) {
        following = dependency;
        break;
      }
    current = following;
  }
  std::string loop;
  if (current >= 0) {
    loop = "Loop:";
    for (std::size_t i = std::size_t(seenAt[std::size_t(current)]); i < path.size(); ++i)
      loop += " " + Quoted(*FPool[std::size_t(path[i])]) + " ->";
    loop += " " + Quoted(*FPool[std::size_t(current)]);
  }
  Log(0, text);
  TError error(Source, __LINE__, text);
  if (!loop.empty()) {
    Log(0, loop);
    error.AddLine(loop);
  }
  throw error;
}

// Works out the dividers in evaluation order. At the top level a block just takes its requested
// divider; in a sub-system it also has to agree with its drivers or, without any, with the
// parent's rate.
void TSequencer::RealizeRates() {
  Log(2, "Block rates:");
  const int base = FParent && FParent->StepRate().Output > 0 ? FParent->StepRate().Output : 1;
  // A loop-breaking block comes by twice. The first time its middle drivers may still show the 0
  // set at the start; the second visit computes its rates again from realized values and
  // overwrites the first result.
  for (TBlock* block : SequenceBlocks) {
    TStepRate& rate = block->StepRate();
    const int requested = TStepRate::GetDivider(rate.Requested);
    if (!FParent) {
      rate.Input = rate.Output = requested;
    } else {
      const std::string name = block->GetName();
      const std::vector<int>& positions = FDependencyLists[std::size_t(PositionOf(block))];
      int input = requested;
      int output = requested;
      if (!positions.empty()) {
        const bool gate = HasFlag(*block, TBlock::SampleRateGate);
        // A gate separates its two sides: its input rate is built from the drivers alone, while
        // its output keeps the requested divider.
        if (gate) input = 0;
        for (const int position : positions) {
          // Merge updates input in place, so each driver is checked against the result of those
          // before it, and a block that is no gate passes the merged rate on as its output.
          if (!TStepRate::Merge(input, FPool[std::size_t(position)]->StepRate().Output))
            Fail("Incompatible step rate found at block '" + name + "'");
          if (!gate) output = input;
        }
      } else {
        if (!TStepRate::Merge(input, base)) Fail("Incompatible step rate to parent block found at block '" + name + "'");
        output = input;
      }
      // Every block of a sub-system runs on multiples of the sub-system's rate,
      // whether it has dependencies or not.
      if (!TStepRate::IsCompatible(base, input)) Fail("Incompatible step rate to parent block found at block '" + name + "'");
      rate.Input = input;
      rate.Output = output;
    }
    Log(3, Quoted(*block) + " " + rate.Text());
  }
}
