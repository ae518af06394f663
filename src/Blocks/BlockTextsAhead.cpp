#include "Blocks/BlockTextsAhead.h"

#include <atomic>
#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "Core/Utils.h"

namespace {

thread_local TBlockTextsAhead* CurrentAhead = nullptr;

// A slot's state: nobody took it yet; a thread is making its text ahead; the text is
// there; the storing thread has taken it, or makes it itself.
enum : int { Free, Claimed, Done, Taken };

}  // namespace

struct TBlockTextsAhead::TData {
  struct TSlot {
    std::atomic<int> State{Free};
    TBlock::TFileText Text;
    std::exception_ptr Error;
  };

  std::vector<TBlock*> Blocks;  // those made ahead, in store order
  std::vector<QByteArray> Known;  // each one's KnownFileHash when the helpers started
  std::unique_ptr<TSlot[]> Slots;
  std::size_t Cursor = 0;  // where the next Take looks first
  std::atomic<std::size_t> Next{0};
  std::atomic<bool> Stop{false};  // set once halted: helpers end, Take makes nothing ahead
  std::vector<std::thread> Helpers;
  std::atomic<int> Running{0};  // helpers not yet past their last text
  std::vector<std::string> GivenBack;  // bytes made on a helper, freed once none runs

  // Makes the next free text; false when none is left (or the helpers are to stop).
  bool MakeNext() {
    for (;;) {
      if (Stop.load(std::memory_order_relaxed)) return false;
      const std::size_t i = Next.fetch_add(1, std::memory_order_relaxed);
      if (i >= Blocks.size()) return false;
      TSlot& slot = Slots[i];
      int expected = Free;
      if (!slot.State.compare_exchange_strong(expected, Claimed, std::memory_order_acquire)) continue;
      try {
        slot.Text = Blocks[i]->FileText();
        // A text the file holds already (as a save with nothing changed finds for every
        // block) is let go here: the helper reuses its memory for the next one, and the
        // storing thread needs no more than the hash.
        if (!Known[i].isEmpty() && slot.Text.Hash == Known[i]) {
          // Swapped out, not assigned: an assigned empty string keeps its buffer, which
          // the storing thread would then free into this helper's heap while the helper
          // allocates there (both waiting on the heap's lock).
          std::string().swap(slot.Text.Bytes);
          slot.Text.Dropped = true;
        }
      } catch (...) {
        slot.Error = std::current_exception();
      }
      slot.State.store(Done, std::memory_order_release);
      slot.State.notify_all();
      return true;
    }
  }

  void Halt() {
    Stop.store(true, std::memory_order_relaxed);
    for (std::thread& helper : Helpers) helper.join();
    Helpers.clear();
    GivenBack.clear();
  }

  void Start(const std::vector<TBlock*>& blocks, int helpers) {
    std::size_t count = 0;
    for (const TBlock* block : blocks)
      if (block->SavesOnHelper()) ++count;
    if (helpers == Automatic) helpers = count < MinBlocks ? 0 : std::min(SpareProcessors(), MaxHelpers);
    if (helpers < 1 || count == 0) return;
    Blocks.reserve(count);
    Known.reserve(count);
    for (TBlock* block : blocks)
      if (block->SavesOnHelper()) {
        Blocks.push_back(block);
        Known.push_back(block->KnownFileHash());
      }
    Slots = std::make_unique<TSlot[]>(count);
    for (int i = 0; i < helpers; ++i) {
      Running.fetch_add(1, std::memory_order_relaxed);
      try {
        Helpers.emplace_back([this] {
          while (MakeNext()) {
          }
          Running.fetch_sub(1, std::memory_order_release);
        });
      } catch (...) {
        Running.fetch_sub(1, std::memory_order_relaxed);
        throw;
      }
    }
  }

  std::ptrdiff_t IndexOf(const TBlock* block) {
    for (std::size_t i = Cursor; i < Blocks.size(); ++i)
      if (Blocks[i] == block) return std::ptrdiff_t(i);
    for (std::size_t i = 0; i < Cursor && i < Blocks.size(); ++i)
      if (Blocks[i] == block) return std::ptrdiff_t(i);
    return -1;
  }
};

TBlockTextsAhead::TBlockTextsAhead(const std::vector<TBlock*>& blocks, int helpers)
    : FData(std::make_unique<TData>()), FOuter(CurrentAhead) {
  try {
    FData->Start(blocks, helpers);
  } catch (...) {
    // Without memory or threads for the helpers, the store makes every text itself.
    FData->Halt();
  }
  CurrentAhead = this;
}

TBlockTextsAhead::~TBlockTextsAhead() {
  FData->Halt();
  CurrentAhead = FOuter;
}

TBlockTextsAhead* TBlockTextsAhead::Current() { return CurrentAhead; }

std::optional<TBlock::TFileText> TBlockTextsAhead::Take(const TBlock* block) {
  TData& data = *FData;
  if (data.Stop.load(std::memory_order_relaxed) || data.Blocks.empty()) return std::nullopt;
  const std::ptrdiff_t index = data.IndexOf(block);
  if (index < 0) return std::nullopt;
  data.Cursor = std::size_t(index) + 1;
  TData::TSlot& slot = data.Slots[std::size_t(index)];
  for (;;) {
    int state = Free;
    if (slot.State.compare_exchange_strong(state, Taken, std::memory_order_acquire) || state == Taken)
      return std::nullopt;
    if (state == Done) {
      slot.State.store(Taken, std::memory_order_relaxed);
      if (slot.Error) std::rethrow_exception(std::exchange(slot.Error, nullptr));
      return std::move(slot.Text);
    }
    // A helper is at it: make a later text meanwhile, or wait for this one.
    if (!data.MakeNext()) slot.State.wait(Claimed, std::memory_order_acquire);
  }
}

void TBlockTextsAhead::GiveBack(std::string&& bytes) {
  TData& data = *FData;
  // Once the helpers have ended, what was kept goes, and these bytes go with their text.
  if (data.Running.load(std::memory_order_acquire) == 0) {
    data.GivenBack.clear();
    return;
  }
  if (bytes.capacity() == std::string().capacity()) return;  // no buffer of its own (a text let go)
  try {
    data.GivenBack.push_back(std::move(bytes));
  } catch (...) {
    // Without room to keep them, they go with their text.
  }
}

void TBlockTextsAhead::HaltAll() {
  for (TBlockTextsAhead* ahead = CurrentAhead; ahead; ahead = ahead->FOuter) {
    ahead->FData->Halt();
    // What was made is dropped: the block may change before it is stored.
    const std::size_t count = ahead->FData->Slots ? ahead->FData->Blocks.size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      ahead->FData->Slots[i].Text = {};
      ahead->FData->Slots[i].Error = nullptr;
    }
  }
}
