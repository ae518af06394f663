#pragma once
// TBlockTextsAhead: while a level is stored, helpers make the file texts of its blocks
// ahead, so that storing a large level waits only where the helpers are behind.
//
// TBlockPool::StoreAll opens one for its blocks; StoreFile takes each block's text from
// the innermost open one (Take) and makes it itself where none was made. Only the
// blocks whose Save reads nothing but the block itself are made ahead
// (TBlock::SavesOnHelper), and only while no other code runs: before anything that may
// change a block or run the event loop (a question to the user, a reload), StoreFile
// halts every open one (HaltAll), and what was made but not taken is dropped.
//
// A text whose hash is that of the file content the block knows (TBlock::KnownFileHash)
// is let go on the helper and handed out as its hash alone (TFileText::Dropped): a save
// with nothing changed needs no more, and the helpers reuse their memory.
//
// Helpers run only where processors are spare (SpareProcessors) and the level is large
// enough to pay for them; otherwise Take always answers that none was made. Use on one
// thread; they nest as scopes do.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Blocks/Block.h"

class TBlockTextsAhead {
public:
  // helpers: how many, or Automatic (as many as processors are spare, at most
  // MaxHelpers, and none for fewer than MinBlocks blocks that save on a helper).
  static constexpr int Automatic = -1;
  explicit TBlockTextsAhead(const std::vector<TBlock*>& blocks, int helpers = Automatic);
  // Ends the helpers (each finishes the text it is making).
  ~TBlockTextsAhead();
  TBlockTextsAhead(const TBlockTextsAhead&) = delete;
  TBlockTextsAhead& operator=(const TBlockTextsAhead&) = delete;

  // The innermost open one of this thread, or null.
  static TBlockTextsAhead* Current();
  // The block's text made ahead, or nothing when the caller makes it itself. Waits
  // while a helper is making it. What the block's Save raised on the helper is raised
  // here, where the caller's own Save would have raised it.
  std::optional<TBlock::TFileText> Take(const TBlock* block);
  // Hands back the bytes of a text Take gave, once the store is done with them. Freed
  // while a helper still runs, they would go back into that helper's heap while it
  // allocates there, and both threads would wait on the heap's lock; they are taken and
  // kept until the helpers have ended (after that they are left to their text).
  void GiveBack(std::string&& bytes);
  // Ends the helpers of every open one of this thread; from then on Take answers that
  // none was made.
  static void HaltAll();

  // The fewest blocks of a level that are worth helpers, and the most helpers: one,
  // since a second and third made no save shorter but spent twice the processor time,
  // much of it in the system (each helper thread's allocations of fresh memory).
  static constexpr std::size_t MinBlocks = 32;
  static constexpr int MaxHelpers = 1;

private:
  struct TData;
  std::unique_ptr<TData> FData;
  TBlockTextsAhead* FOuter = nullptr;
};
