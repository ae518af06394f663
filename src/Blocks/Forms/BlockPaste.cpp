// Reading the pasted blocks and copying them (see BlockPaste.h).
#include "Blocks/Forms/BlockPaste.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/NamePool.h"
#include "Core/Saver.h"
#include "Core/UUID.h"
#include "Frames/Diagram/DiagramClipboard.h"
#include "Model/Model.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <algorithm>
#include <climits>

namespace {

constexpr const char* SourceName = "Blocks\\BlockPaste";

}  // namespace

// The text is parsed even when the model is null, so a malformed one raises in that case too; with
// a null model every key is then skipped and the list is empty. Items keep the order of the table.
std::vector<TCopyItem> ReadCopyItems(TModel* model, const std::string& table) {
  std::vector<TCopyItem> items;
  for (const TDiagramClipboardItem& item : ReadDiagramPasteTable(table)) {
    TBlock* block = model ? model->FindBlockByUUID(item.Uuid) : nullptr;
    if (block) items.push_back({block, nullptr, item.Rect});
  }
  return items;
}

// A signal found on an input and on an output of the block gives 1 | 2 = 3, the value
// PasteSignalMap looks for.
int SignalUse(const TBlock& block, const std::string& signal) {
  int use = 0;
  for (int i = 0; i < block.Inputs().Count(); ++i)
    if (block.Inputs().GetPin(i)->GetSignal(0) == signal) use |= 1;
  for (int i = 0; i < block.Outputs().Count(); ++i)
    if (block.Outputs().GetPin(i)->GetSignal(0) == signal) use |= 2;
  return use;
}

int SignalUse(const std::vector<TBlock*>& blocks, const std::string& signal) {
  int use = 0;
  for (const TBlock* block : blocks) use |= SignalUse(*block, signal);
  return use;
}

std::vector<std::string> CollectSignals(const std::vector<TBlock*>& blocks) {
  std::vector<std::string> names;
  for (const TBlock* block : blocks)
    for (const TPinPool* pool : {static_cast<const TPinPool*>(&block->Inputs()),
                                 static_cast<const TPinPool*>(&block->Outputs())})
      for (int i = 0; i < pool->Count(); ++i) {
        const std::string& signal = pool->GetPin(i)->GetSignal(0);
        if (!signal.empty()) names.push_back(signal);
      }
  // std::unique drops only neighbouring repeats, so the names must be sorted first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<TBlock*> SourceBlocks(const std::vector<TCopyItem>& items) {
  std::vector<TBlock*> blocks;
  for (const TCopyItem& item : items) blocks.push_back(item.Source);
  return blocks;
}

std::vector<std::string> PasteSignalMap(const std::vector<TCopyItem>& items) {
  // The names of the sources themselves: a copy taken in another window keeps the
  // wires among its blocks as well as one taken in this level.
  const std::vector<TBlock*> sources = SourceBlocks(items);
  std::vector<std::string> map;
  // If one copied block puts out "s1" and another takes it in, the use is 3 and the map gets
  // "s1=<new name>", so the copies are wired to each other and not to the sources. A signal used
  // in one direction alone (1 or 2) gets no entry.
  for (const std::string& signal : CollectSignals(sources))
    if (SignalUse(sources, signal) == 3) map.push_back(signal + "=" + GetNamePool().AddUnique(signal));
  return map;
}

TRect BoundingRect(const std::vector<TCopyItem>& items) {
  if (items.empty()) return {0, 0, 0, 0};
  // Starting from the first rectangle and not from zeros keeps the box from being stretched to the
  // origin: items at 100..150 and 200..260 give 100..260.
  TRect b = items.front().Rect;
  for (const TCopyItem& item : items) {
    b.Left = std::min(b.Left, item.Rect.Left);
    b.Top = std::min(b.Top, item.Rect.Top);
    b.Right = std::max(b.Right, item.Rect.Right);
    b.Bottom = std::max(b.Bottom, item.Rect.Bottom);
  }
  return b;
}

std::unique_ptr<TBlock> CloneBlock(TBlock& source, const std::string& name, const TUUID& uuid) {
  auto* subSystem = dynamic_cast<TBlockShowSubSystem*>(&source);
  std::unique_ptr<TBlock> copy;
  if (subSystem) {
    // Not NewInstance: its inner copies would lose their settings, pin avatars and wire
    // looks below the first level.
    TBlockPool* pool = subSystem->GetNestedBlockPool();
    // Model and project come from the nested pool when there is one, otherwise from the source
    // block. This constructor takes no UUID, so it is set right after.
    copy = std::make_unique<TBlockShowSubSystem>(name, pool ? pool->GetModel() : source.GetModel(),
                                                 pool ? pool->GetProject() : source.GetProject());
    copy->SetUUID(uuid);
  } else {
    copy.reset(source.NewInstanceWithUUID(name, uuid));
  }
  if (!copy) throw TError(SourceName, __LINE__, "Can't copy block '" + source.GetName() + "'");
  {
    // The settings travel as the text a block file would hold, so what Save writes and Load reads
    // is what a copy carries over.
    TSaver saver;
    source.Save(saver, nullptr);
    TLoader loader(saver.Text(), TLoader::TFromText{});
    copy->Load(loader, true);
  }
  // This has to follow Load: the loaded avatars still carry the UUIDs of the source's inner
  // blocks, and that is how each one is found and pointed at its copy.
  if (subSystem) {
    auto* subCopy = static_cast<TBlockShowSubSystem*>(copy.get());
    TBlockPool* from = subSystem->GetNestedBlockPool();
    TBlockPool* to = subCopy->GetNestedBlockPool();
    if (from && to)
      for (int i = 0; i < from->Count(); ++i) {
        TBlock* inner = from->Get(i);
        // The recursion handles nested sub-systems: each level copies its own inner blocks before
        // it is added to the level above.
        std::unique_ptr<TBlock> innerCopy = CloneBlock(*inner, GetNamePool().MakeUnique(inner->GetName()), TUUID());
        // Loading gave the pins the UUIDs of the source's pins. Inner copies are renewed here; the
        // outermost copy is left to the caller.
        innerCopy->RenewPinUUIDs();
        // The avatar must take the new UUID before Add, because the move leaves innerCopy empty.
        if (TAvatar* avatar = subCopy->GetAvatarPool()->FindByUUID(inner->GetUUID()))
          avatar->SetUUID(innerCopy->GetUUID());
        to->Add(std::move(innerCopy));
      }
  }
  return copy;
}

bool IsSourceCall(const std::string& script, TUUID& uuid) {
  // Exactly the frame's "return source('<uuid>')": answered without a script state,
  // which opening a level asks once per avatar.
  static constexpr std::string_view Prefix = "return source('";
  static constexpr std::string_view Suffix = "')";
  // The length is tested first: 15 characters of prefix, 36 of UUID and 2 of suffix, 53 in all.
  // That keeps the comparisons and the substring below within the text, and a trailing space or
  // line break already makes the answer false.
  if (script.size() != Prefix.size() + 36 + Suffix.size() || script.compare(0, Prefix.size(), Prefix) != 0 ||
      script.compare(Prefix.size() + 36, Suffix.size(), Suffix) != 0)
    return false;
  try {
    ParseUUIDString(uuid, std::string_view(script).substr(Prefix.size(), 36));
  } catch (const TError&) {
    return false;  // the script state reports it
  }
  return true;
}
