// The run module of a sub-system block and the code of its level.
#include "Model/SubSystemCode.h"

#include "Blocks/BlockList.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/LuaEditorRemote.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/Flags.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Lua/LuaError.h"
#include "Model/BlockCalls.h"
#include "Model/Project.h"
#include "Model/Sequencer.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace {

// Prefix for the errors raised in this file; together with __LINE__ it tells where a TError came
// from.
constexpr const char* SourceName = "Blocks\\ShowSubSystem";
using TSettings = TProject::TSimulationSettings;

// Answers the sequencer's question about initial sub-systems without the sequencer having to know
// the block class. A block of another kind fails the cast and counts as not initial.
class TSubSystems : public TSubSystemService {
 public:
  bool IsInitial(TBlock& block) override {
    auto* sub = dynamic_cast<TBlockShowSubSystem*>(&block);
    return sub && sub->IsInitial();
  }
};

// Adapter with the signature that BlockServices stores: the caller has only a TBlock, so the cast
// restores the real class. Another kind of block raises an error instead of being skipped, because
// its module would otherwise be absent from the run folder.
void Generate(TBlock& block, TProgressService* progress, const QString& subFolder, const QString& runFolder,
              const std::string& target) {
  auto* sub = dynamic_cast<TBlockShowSubSystem*>(&block);
  if (!sub) throw TError(SourceName, __LINE__, "Block '" + block.GetName() + "' is no sub-system");
  GenerateSubSystemCode(*sub, progress, subFolder, runFolder, target);
}

// Turns the one child path into its other spellings: 'A/B' becomes 'A\B' for the requires and
// 'A.B' for the access path in Lua.
std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// One line with a trailing comment when comments are on.
std::string Commented(bool comments, const std::string& code, const std::string& comment) {
  return comments ? code + comment : code;
}

}  // namespace

void RegisterSubSystemCode() {
  // Static because only its address is handed over; the object has to outlive this call.
  static TSubSystems subSystems;
  SequencerServices::SetSubSystems(&subSystems);
  BlockServices::SetSubSystemGenerator(&Generate);
}

// Writes the module of this level first and then generates its blocks, which go one folder deeper;
// a nested sub-system comes back here through Generate. The checks on protected blocks and input
// names throw before the module is saved, but the child folder exists by then.
void GenerateSubSystemCode(TBlockShowSubSystem& block, TProgressService* progress, const QString& subFolder,
                           const QString& runFolder, const std::string& target) {
  // A block without a project is generated with default flags and a step of 0.1 s.
  TFlags settings;
  double stepRateS = 0.1;
  if (TProject* project = block.GetProject()) {
    settings = project->GetSettings().Flags;
    stepRateS = project->GetSettings().StepRateS;
  }
  const bool comments = !settings.Test(TSettings::SupressCommends);
  if (progress) {
    progress->AddSeparator();
    progress->AddLabel(QString::fromStdString("Generate '" + block.GetName() + "'"), 0);
  }

  // 1. Folders and names.
  const std::string codeName = block.GetName(settings.Test(TSettings::NameMangling));
  const QString code = QString::fromStdString(codeName);
  const QString folder = subFolder.isEmpty() ? runFolder : QDir(runFolder).filePath(subFolder);
  const QString moduleFile = QDir(folder).filePath(code + ".lua");
  const QString childFolder = subFolder.isEmpty() ? code : subFolder + "/" + code;
  const QString absoluteChild = QDir(runFolder).filePath(childFolder);
  // The second test looks at the disk itself, so that a plain file of the same name does not pass
  // for the folder.
  if (!CreateDirectoryChecked(absoluteChild) || !QFileInfo(absoluteChild).isDir())
    throw TError(SourceName, __LINE__, QStringLiteral("Can't creat project directory '%1'").arg(absoluteChild));
  const std::string child = childFolder.toStdString();

  // 2. Enabled and protected children.
  TBlockPool& pool = *block.GetNestedBlockPool();
  // One pass collects the blocks for the sequencer and the two properties that shape the module:
  // an enabled child makes the elapsed time a run-time value, a protected child wraps the step
  // calls in pcall.
  bool enabledChild = false;
  TBlock* protectedChild = nullptr;
  std::vector<TBlock*> blocks;
  for (int i = 0; i < pool.Count(); ++i) {
    TBlock* inner = pool.Get(i);
    blocks.push_back(inner);
    if (inner->Flags().Test(TBlock::IsEnabledSubSystem)) enabledChild = true;
    if (inner->Flags().Test(TBlock::Protected)) {
      // The step has a single pcall with one pair of results, so only one block can receive them.
      if (protectedChild) throw TError(SourceName, __LINE__, "Maximum one protected block per subsystem");
      protectedChild = inner;
    }
  }

  // 3. The order of the level.
  TSequencer sequencer(blocks, &block, subFolder, target);
  // References into the sequencer's own lists, so the sequencer has to live until the last
  // generate call below.
  const auto& initial = sequencer.InitialBlocks;
  const auto& enable = sequencer.EnableBlocks;
  const auto& evaluation = sequencer.SequenceBlocks;

  // 4. The module text.
  TGenerator g;
  BlockCalls::GenerateBlockComment(g, block.GetUUIDText(), moduleFile.toStdString());
  g.Line("");
  g.Line("local block = {");
  g.Line("  lastS = 0.0,");
  // Without an enabled child the level runs at a fixed rate, so its elapsed time is a constant: a
  // divider of 5 with a step of 0.1 s gives 0.5. With one, the field is left out here and
  // block.step computes it on each call.
  if (!enabledChild)
    g.Line("  ellapsedS = " + FloatToText(TStepRate::GetDivider(block.StepRate().Input) * stepRateS) + ",");
  // The tables of the long references (block.b['name'], block.w['signal']) exist before
  // any use, whatever the number of names.
  g.Line("  b = {},");
  g.Line("  w = {},");
  g.Line("  uuid = '" + UUIDToString(block.GetUUID()) + "'");
  g.Line("}");
  g.Line("");
  g.Line("block.start = function()");
  g.Indent(1);
  {
    // The requires cover the blocks of all three lists and are sorted by priority, independent of
    // the start order below. The copy at the end only converts between the two list types.
    TBlockList all;
    for (const auto* list : {&initial, &enable, &evaluation})
      for (TBlock* b : *list) all.Add(b);
    all.SortByPriority();
    BlockCalls::TBlockList sorted;
    for (int i = 0; i < all.Count(); ++i) sorted.push_back(all.Get(i));
    BlockCalls::GenerateBlockRequires(g, settings, sorted, Replaced(child, '/', '\\'));
  }
  g.Line("");
  if (comments) g.Line("-- Start all initial blocks in alphabetic ascending order");
  // Start order is initial, enable, then evaluation blocks; block.stop goes through the three
  // lists the other way round. Keep both in step when a list is added.
  BlockCalls::GenerateStartCalls(g, settings, initial);
  if (comments) g.Line("-- Start enable block");
  if (!enable.empty()) {
    // What the enable block's start returns is assigned to the inner signals of the sub-system's
    // outputs, so these hold values even before the first step. The targets are joined into one
    // Lua assignment list, so two outputs give 'first, second'. Without outputs there is nothing
    // to assign and a plain start call is enough.
    if (block.Outputs().Count() > 0) {
      std::string left;
      for (int i = 0; i < block.Outputs().Count(); ++i)
        left += (i ? ", " : "") + BlockCalls::LuaSignalReference(g, block.Outputs().GetPin(i)->GetSignal(TPin::SlotInner));
      BlockCalls::GenerateStartAssignments(g, settings, enable, left);
    } else {
      BlockCalls::GenerateStartCalls(g, settings, enable);
    }
  }
  if (comments) g.Line("-- Start all simulation blocks in dependency order");
  BlockCalls::GenerateStartCalls(g, settings, evaluation);
  g.Indent(-1);
  g.Line("end");
  g.Line("");

  const TInputPinPool& inputs = block.Inputs();
  const int inputCount = inputs.Count();
  // The input pins' names are the parameters of block.step: only Lua names pass.
  for (int i = 0; i < inputCount; ++i)
    if (!IsLuaName(inputs.GetPin(i)->GetName()))
      throw TError(SourceName, __LINE__,
                   "Block '" + block.GetName() + "', input pin " + std::to_string(i + 1) + ": the name '" +
                       BlockCalls::CommentText(inputs.GetPin(i)->GetName()) +
                       "' is not a valid lua identifier or a keyword");
  if (inputCount > 0) {
    g.Line("block.step = function(");
    // Two levels in for the parameters, one back before the closing bracket: the body stays one
    // level in, which the conditional Indent before the final 'end' takes back. The variant
    // without inputs never indents, hence the 0 there.
    g.Indent(2);
    for (int i = 0; i < inputCount; ++i) {
      const TPin* pin = inputs.GetPin(i);
      const bool last = i == inputCount - 1;
      // The comma has to stand before the '--', since a Lua comment swallows the rest of its line.
      // CommentText is applied because the signal or default text is free text inside that
      // comment.
      if (comments)
        g.Line(pin->GetName() + (last ? " -- " : ", -- ") + BlockCalls::CommentText(pin->GetSignalOrDefault()));
      else
        g.Line(pin->GetName() + (last ? "" : ","));
    }
    g.Indent(-1);
    g.Line(")");
  } else {
    g.Line("block.step = function()");
  }
  // Time since the last recorded step: with lastS at 2.0 and sim.timeS at 2.5 it is 0.5. It comes
  // first in the body, ahead of the step calls.
  if (enabledChild) g.Line("block.ellapsedS = sim.timeS - block.lastS");

  // Signals already assigned ahead of the enable part. The second input loop skips them, so each
  // is written once.
  std::set<std::string> enableSignals;
  if (!enable.empty()) {
    // Inputs that feed the first enable block must be assigned before GenerateEnableBegin, because
    // that block decides with them whether the rest runs. An input counts when its inner signal
    // equals the connected signal of one of the enable block's input pins; the match is by name.
    TBlock* enabling = enable.front();
    for (int i = 0; i < inputCount; ++i) {
      const TPin* pin = inputs.GetPin(i);
      const std::string& inner = pin->GetSignal(TPin::SlotInner);
      if (inner.empty()) continue;
      bool feedsEnabling = false;
      for (int j = 0; j < enabling->Inputs().Count(); ++j)
        if (enabling->Inputs().GetPin(j)->GetSignal(TPin::SlotSignal) == inner) feedsEnabling = true;
      if (!feedsEnabling) continue;
      enableSignals.insert(inner);
      g.Line(Commented(comments, BlockCalls::LuaSignalReference(g, inner) + " = " + pin->GetName(), " -- Enable input"));
    }
    BlockCalls::GenerateEnableBegin(g, enable);
  }
  for (int i = 0; i < inputCount; ++i) {
    const TPin* pin = inputs.GetPin(i);
    const std::string& inner = pin->GetSignal(TPin::SlotInner);
    // An input that is not wired inside still remains a parameter, since callers pass their
    // arguments by position; only the assignment is dropped.
    if (inner.empty()) {
      if (comments) g.Line("-- " + pin->GetName() + " unused");
    } else if (!enableSignals.count(inner)) {
      g.Line(BlockCalls::LuaSignalReference(g, inner) + " = " + pin->GetName());
    }
  }

  const TOutputPinPool& outputs = block.Outputs();
  // True when an output pin of this sub-system carries the signal outward. An empty signal never
  // matches, otherwise every unconnected pin would match another.
  const auto outputFor = [&](const std::string& signal) {
    for (int i = 0; i < outputs.Count(); ++i)
      if (!signal.empty() && outputs.GetPin(i)->GetSignal(TPin::SlotInner) == signal) return true;
    return false;
  };
  if (!protectedChild) {
    BlockCalls::GenerateStepCalls(g, settings, evaluation, target);
  } else {
    if (comments) g.Line("-- This is a protected subsystem, so use pcall");
    // An error in any step call ends the function inside pcall, so the remaining blocks of the
    // level are skipped for this step, while the signals already assigned keep their values and
    // the module goes on to its return.
    g.Line("local ok, message = pcall(");
    g.Line("  function()");
    g.Indent(2);
    BlockCalls::GenerateStepCalls(g, settings, evaluation, target);
    g.Indent(-2);
    g.Line("  end");
    g.Line(")");
    // The protected block's first output receives the success flag and its second the error
    // message. Each is written only when the sub-system passes that signal out through one of its
    // own outputs.
    const TOutputPinPool& po = protectedChild->Outputs();
    if (po.Count() > 0 && outputFor(po.GetPin(0)->GetSignal(TPin::SlotSignal)))
      g.Line(BlockCalls::LuaSignalReference(g, po.GetPin(0)->GetSignal(TPin::SlotSignal)) + " = ok");
    if (po.Count() > 1 && outputFor(po.GetPin(1)->GetSignal(TPin::SlotSignal)))
      g.Line(BlockCalls::LuaSignalReference(g, po.GetPin(1)->GetSignal(TPin::SlotSignal)) + " = message");
  }
  // Closed before the return is written, so that a sub-system with outputs returns them whether or
  // not its enabled part ran.
  if (!enable.empty()) BlockCalls::GenerateEnableEnd(g);

  if (outputs.Count() > 0) {
    g.Line("");
    g.Line("block.lastS = sim.timeS");
    g.Line("return");
    g.Indent(1);
    // The order of the pins is the order of the return values, so it must match the order in which
    // the caller assigns them.
    for (int i = 0; i < outputs.Count(); ++i) {
      const TPin* pin = outputs.GetPin(i);
      const bool last = i == outputs.Count() - 1;
      const std::string reference = BlockCalls::LuaSignalReference(g, pin->GetSignal(TPin::SlotInner));
      if (comments)
        g.Line(reference + (last ? " -- Pin " : ", -- Pin ") + BlockCalls::CommentText(pin->GetName()) +
               " connected to " + BlockCalls::CommentText(pin->GetSignal(TPin::SlotSignal)));
      else
        g.Line(reference + (last ? "" : ","));
    }
    g.Indent(-1);
  }
  g.Indent(inputCount > 0 ? -1 : 0);
  g.Line("end");
  g.Line("");
  // An endless run gets no stop function at all, so block.stop is nil in such a module.
  if (!settings.Test(TSettings::Endless)) {
    g.Line("block.stop = function()");
    g.Indent(1);
    if (comments) g.Line("-- Stop all simulation blocks in reverse dependency order");
    BlockCalls::GenerateStopCalls(g, settings, evaluation);
    if (comments) g.Line("-- Stop enable block");
    BlockCalls::GenerateStopCalls(g, settings, enable);
    if (comments) g.Line("-- Stop all initial blocks in alphabetic descending order");
    BlockCalls::GenerateStopCalls(g, settings, initial);
    g.Indent(-1);
    g.Line("end");
  }
  g.Line("");
  g.Line("return block");
  BlockCalls::GenerateHeader(g, settings);
  SaveRunFile(g, moduleFile, runFolder);

  // 5. The code of the level.
  const std::string access = "_G.block." + Replaced(child, '/', '.') + ".";
  // Runs the generator of each block in a list. With setAccess the block first learns its Lua
  // path, for instance '_G.block.A.B.Gain' for block 'Gain' in child folder 'A/B'; this has to
  // precede the generation, which may read it.
  const auto generate = [&](const std::vector<TBlock*>& list, bool setAccess) {
    for (TBlock* inner : list) {
      if (setAccess) inner->SequencerTag().Access = access + inner->GetName();
      // A fresh text for each block, so nothing collected for one reaches the next.
      std::string shared;
      try {
        GenerateBlockModule(*inner, progress, shared, childFolder, runFolder, target);
      } catch (TLuaError& e) {
        // Each level adds its block's name and rethrows, so an error from deep inside arrives with
        // the path of blocks from the innermost outwards.
        e.AddTextObject(0xFFFFFF, QString::fromStdString("Block '" + inner->GetName() + "'"));
        throw;
      } catch (TError& e) {
        e.AddLine("Block '" + inner->GetName() + "'");
        throw;
      }
    }
  };
  generate(initial, false);
  generate(enable, false);
  generate(evaluation, true);
  if (progress) progress->AddLogLines("Generator", sequencer.GetLog());
}

void GenerateBlockModule(TBlock& block, TProgressService* progress, std::string& shared, const QString& subFolder,
                         const QString& runFolder, const std::string& target) {
  block.GenerateCode(progress, shared, subFolder, runFolder, target);
  auto* remote = dynamic_cast<TBlockLuaEditorRemote*>(&block);
  // For other kinds of block GenerateCode has done all the work.
  if (!remote) return;
  const QString folder = subFolder.isEmpty() ? runFolder : QDir(runFolder).filePath(subFolder);
  std::string text = target.empty() ? remote->ProxyText(folder.toStdString()) : remote->RemoteScriptText();
  if (target.empty()) {
    // The proxy takes 'socket' for its UDP socket; a run offers LuaSocket's core, which
    // has all it uses. The line goes after the two comment lines that name the block.
    std::size_t at = text.find('\n');
    // Finds the end of the second line: in 'a\nb\nc' the insertion point is 4, just before 'c'. A
    // text with fewer than two line breaks gets the line at its very start.
    if (at != std::string::npos) at = text.find('\n', at + 1);
    at = at == std::string::npos ? 0 : at + 1;
    text.insert(at, "package.preload.socket = package.preload.socket or function() return require('socket.core') end\n");
  }
  TGenerator g;
  g.Line(text);
  const std::string name = block.GetName(BlockServices::UsesNameMangling(block));
  g.SaveToFile(QDir(folder).filePath(QString::fromStdString(name) + ".lua"));
}
