// The ring of the last executed lines of a state: written by the state's own thread
// from the hook, read by other threads (thread lists, error records) without
// stopping the writer.

#include "Lua/Lua.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The first 79 characters of a source as whole words, the rest zero.
void SourceWords(const char* source, uint64_t (&words)[TLua::TTrace::TSourceText::WordCount]) {
  char text[TLua::TTraceRecorder::SourceSize] = {};
  if (source) std::memcpy(text, source, strnlen(source, TLua::TTraceRecorder::SourceSize - 1));
  std::memcpy(words, text, sizeof text);
}

}  // namespace

const TLua::TTrace::TSourceText& TLua::TTrace::UnknownText() {
  static const TSourceText unknown = [] {
    TSourceText text;
    SourceWords("?", text.Words);
    text.Key = UnknownKey;
    return text;
  }();
  return unknown;
}

TLua::TTrace::TTrace() {
  static_assert((uint32_t(2) << BlockCount) - 2 < UnknownKey, "every text's key stays below the unknown key");
}

TLua::TTrace::~TTrace() {
  delete[] FFirstTexts.load(std::memory_order_relaxed);
  if (std::atomic<TSourceText*>* more = FMoreTexts.load(std::memory_order_relaxed)) {
    for (int k = 1; k < FBlocksUsed; ++k) delete[] more[k - 1].load(std::memory_order_relaxed);
    delete[] more;
  }
  for (TRing* ring = FRing.load(std::memory_order_relaxed); ring;) {
    TRing* replaced = ring->Replaced;
    ring->~TRing();
    ::operator delete(ring);
    ring = replaced;
  }
}

TLua::TTrace::TRing* TLua::TTrace::GrowRing(uint32_t index) {
  TRing* old = FRing.load(std::memory_order_relaxed);
  uint32_t capacity = old ? old->Capacity : MinRing;
  while (capacity <= index) capacity *= 2;
  capacity = std::min<uint32_t>(capacity, EntryCount);
  void* room = ::operator new(sizeof(TRing) + capacity * sizeof(std::atomic<uint64_t>), std::nothrow);
  if (!room) return nullptr;
  TRing* ring = new (room) TRing;
  for (uint32_t i = 0; i < capacity; ++i)
    new (&ring->Entries()[i]) std::atomic<uint64_t>(old ? old->At(i, std::memory_order_relaxed) : 0);
  ring->Capacity = capacity;
  ring->Replaced = old;
  // Released: a reader on another thread that sees the ring sees its entries.
  FRing.store(ring, std::memory_order_release);
  return ring;
}

const TLua::TTrace::TSourceText* TLua::TTrace::TextOfKey(uint32_t key) const {
  if (key == UnknownKey) return &UnknownText();
  const uint32_t n = key - 1;
  const int k = std::bit_width(n / 2 + 1) - 1;  // block k holds 2 << k texts from 2 * (2^k - 1)
  const TSourceText* block = k == 0 ? FFirstTexts.load(std::memory_order_acquire)
                                    : FMoreTexts.load(std::memory_order_acquire)[k - 1].load(std::memory_order_acquire);
  return block + (n - 2 * ((uint32_t(1) << k) - 1));
}

TLua::TTrace::TSourceText* TLua::TTrace::NewSource(const char* source) {
  if (!FFreeTexts) Reclaim();
  if (!FFreeTexts) {
    // Most states run a chunk or two (a generic block's script and a host's chunk): the
    // first block holds two texts, each next one twice as many as the last.
    const int k = FBlocksUsed;
    const uint32_t size = uint32_t(2) << k;
    std::atomic<TSourceText*>* more = FMoreTexts.load(std::memory_order_relaxed);
    if (k == 1 && !more) {
      more = new (std::nothrow) std::atomic<TSourceText*>[BlockCount - 1];
      if (more) {
        for (int b = 0; b < BlockCount - 1; ++b) more[b].store(nullptr, std::memory_order_relaxed);
        FMoreTexts.store(more, std::memory_order_release);
      }
    }
    TSourceText* texts = k < BlockCount && (k == 0 || more) ? new (std::nothrow) TSourceText[size] : nullptr;
    if (!texts) return const_cast<TSourceText*>(&UnknownText());  // no use is counted on it
    const uint32_t first = 2 * ((uint32_t(1) << k) - 1) + 1;  // 1 + the texts of the blocks before
    for (uint32_t i = 0; i < size; ++i) {
      texts[i].Key = first + i;
      texts[i].Next = i + 1 < size ? &texts[i + 1] : nullptr;
    }
    (k == 0 ? FFirstTexts : more[k - 1]).store(texts, std::memory_order_release);
    ++FBlocksUsed;
    FFreeTexts = texts;
  }
  TSourceText* text = FFreeTexts;
  FFreeTexts = text->Next;
  text->Next = nullptr;
  text->Uses = 1;
  uint64_t words[TSourceText::WordCount];
  SourceWords(source, words);
  // The entries that named this text before were overwritten before it came back; a
  // reader that sees any of the new words therefore also sees its entry changed.
  std::atomic_thread_fence(std::memory_order_release);
  for (int w = 0; w < TSourceText::WordCount; ++w)
    std::atomic_ref<uint64_t>(text->Words[w]).store(words[w], std::memory_order_relaxed);
  return text;
}

void TLua::TTrace::Recycle(TSourceText* text) {
  if (text->Key == UnknownKey) return;
  text->Next = FRetiredTexts;
  FRetiredTexts = text;
}

void TLua::TTrace::Reclaim() {
  const auto mark = [this](bool inRing) {
    const TRing* ring = FRing.load(std::memory_order_relaxed);
    for (uint32_t i = 0; ring && i < ring->Capacity; ++i)
      if (const uint32_t key = TextKey(ring->Entries()[i].load(std::memory_order_relaxed)); key != 0 && key != UnknownKey)
        const_cast<TSourceText*>(TextOfKey(key))->InRing = inRing;
  };
  mark(true);
  TSourceText** link = &FRetiredTexts;
  while (TSourceText* text = *link) {
    if (text->InRing) {
      link = &text->Next;
    } else {
      *link = text->Next;
      text->Next = FFreeTexts;
      FFreeTexts = text;
    }
  }
  mark(false);
}

void TLua::TTrace::Record(int line, const char* source) {
  // The text of the last entry is shared when it is the same.
  const uint32_t lastKey =
      Count != 0 ? TextKey(EntryAt(static_cast<uint8_t>(Index - 1), std::memory_order_relaxed))
                 : 0;
  TSourceText* last = lastKey != 0 ? const_cast<TSourceText*>(TextOfKey(lastKey)) : nullptr;
  if (last && std::strncmp(last->Text(), source ? source : "", SourceSize - 1) == 0) {
    RecordLine(line, last);
    return;
  }
  TSourceText* text = NewSource(source);
  RecordLine(line, text);
  Release(text);
}

void TLua::TTrace::CopyTo(TTraceRecorder& recorder) const {
  recorder.Guard1 = Guard1;
  recorder.Guard2 = Guard2;
  // Once more when the ring grew meanwhile: the texts of a replaced ring's entries may
  // have been used again for other sources. The ring grows a few times at most.
  for (const TRing* ring = FRing.load(std::memory_order_acquire);;) {
    recorder.Index = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(Index)).load(std::memory_order_acquire);
    recorder.Count = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(Count)).load(std::memory_order_acquire);
    for (int i = 0; i < EntryCount; ++i) {
      uint64_t entry = ring ? ring->At(uint32_t(i), std::memory_order_acquire) : 0;
      uint64_t words[TSourceText::WordCount];
      for (;;) {
        const uint32_t key = TextKey(entry);
        const TSourceText* source = key != 0 ? TextOfKey(key) : nullptr;
        for (int w = 0; w < TSourceText::WordCount; ++w)
          words[w] = source ? std::atomic_ref<uint64_t>(const_cast<uint64_t&>(source->Words[w])).load(std::memory_order_relaxed) : 0;
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint64_t again = ring ? ring->At(uint32_t(i), std::memory_order_acquire) : 0;
        if (again == entry) break;  // the entry, and so its text, stayed as read
        entry = again;
      }
      recorder.Entries[i].Line = static_cast<int32_t>(static_cast<uint32_t>(entry));
      std::memcpy(recorder.Entries[i].Source, words, SourceSize);
      recorder.Entries[i].Source[SourceSize - 1] = 0;
    }
    const TRing* now = FRing.load(std::memory_order_acquire);
    if (now == ring) break;
    ring = now;
  }
}

int TLua::TTrace::Line() const {
  if (std::atomic_ref<uint32_t>(const_cast<uint32_t&>(Count)).load(std::memory_order_acquire) == 0) return 0;
  const uint8_t index = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(Index)).load(std::memory_order_acquire);
  const uint64_t last = EntryAt(static_cast<uint8_t>(index - 1), std::memory_order_relaxed);
  return static_cast<int32_t>(static_cast<uint32_t>(last));
}

std::vector<TLua::TTraceRecorder::TLine> TLua::TTrace::NewestFirst() const {
  auto copy = std::make_unique<TTraceRecorder>();
  CopyTo(*copy);
  return copy->NewestFirst();
}

std::vector<TLua::TTraceRecorder::TLine> TLua::TTraceRecorder::NewestFirst() const {
  std::vector<TLine> lines;
  uint8_t i = Index;
  for (int n = 0; n < EntryCount; ++n) {
    const TEntry& entry = Entries[--i];
    if (entry.Line != 0) lines.push_back({entry.Line, std::string(entry.Source, strnlen(entry.Source, SourceSize))});
  }
  return lines;
}
