// The table-show block's check of its input signals.
#include "Blocks/TableShow.h"

#include "Blocks/BlockPool.h"
#include "Blocks/Issues.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <set>

void TBlockTableShow::Check(TProject* project, TIssues* issues, bool modulesOnly) {
  TBlock::Check(project, issues, modulesOnly);
  if (modulesOnly || !issues) return;
  TBlockOwner* owner = GetBlockOwner();
  TBlockPool* pool = owner ? owner->AsBlockPool() : nullptr;
  if (!pool) return;
  // The signals written in this level: the outputs of its blocks, and the inner
  // signals of the inputs of the sub-system whose level it is.
  std::set<std::string> written;
  for (int i = 0; i < pool->Count(); ++i) {
    const TBlock* block = pool->Get(i);
    if (!block) continue;
    for (int p = 0; p < block->Outputs().Count(); ++p)
      if (const TPin* pin = block->Outputs().GetPin(p)) written.insert(pin->GetSignal(TPin::SlotSignal));
  }
  if (const TBlock* parent = pool->ParentBlock())
    for (int p = 0; p < parent->Inputs().Count(); ++p)
      if (const TPin* pin = parent->Inputs().GetPin(p)) written.insert(pin->GetSignal(TPin::SlotInner));
  for (int i = 0; i < Inputs().Count(); ++i) {
    const TPin* pin = Inputs().GetPin(i);
    if (!pin) continue;
    const std::string& signal = pin->GetSignal(TPin::SlotSignal);
    if (signal.empty() || written.count(signal)) continue;
    issues->AddIssue(this,
                     "Input '" + pin->GetName() + "' shows the signal '" + signal +
                         "', which no block of this level writes (a signal of another level?): the table shows "
                         "zeros for it. Connect the input to a signal of the block's own level.",
                     2);
  }
}
