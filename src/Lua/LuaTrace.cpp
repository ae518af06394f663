// The ring of the last executed lines of a state: written by the state's own thread
// from the hook, read by other threads (thread lists, error records) without
// stopping the writer.

#include "Lua/Lua.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>


namespace {

// The first 79 characters of a source as whole words, the rest zero.
void SourceWords(const char* source, uint64_t (&words)[TLua::TTrace::TSourceText::WordCount]) {
  char text[TLua::TTraceRecorder::SourceSize] = {};
  if (source) std::memcpy(text, source, strnlen(source, TLua::TTraceRecorder::SourceSize - 1));
  std::memcpy(words, text, sizeof text);
}

}  // namespace

TLua::TTrace::TTrace() {
  SourceWords("?", FUnknown.Words);
  FUnknown.Uses = 1;  // never reaches zero
}

TLua::TTrace::~TTrace() = default;

TLua::TTrace::TSourceText* TLua::TTrace::NewSource(const char* source) {
  // Most states run one or two chunks: the first block is small.
  const int BlockSize = FTextBlocks.empty() ? 4 : 32;
  if (!FFreeTexts) Reclaim();
  if (!FFreeTexts) {
    std::unique_ptr<TSourceText[]> block(new (std::nothrow) TSourceText[BlockSize]);
    bool kept = false;
    if (block) try {
        FTextBlocks.push_back(std::move(block));
        kept = true;
      } catch (...) {
      }
    if (!kept) {
      Hold(&FUnknown);
      return &FUnknown;
    }
    TSourceText* texts = FTextBlocks.back().get();
    for (int i = 0; i < BlockSize; ++i) texts[i].Next = i + 1 < BlockSize ? &texts[i + 1] : nullptr;
    FFreeTexts = texts;
  }
  TSourceText* text = FFreeTexts;
  FFreeTexts = text->Next;
  text->Next = nullptr;
  text->Uses = 1;
  uint64_t words[TSourceText::WordCount];
  SourceWords(source, words);
  for (int w = 0; w < TSourceText::WordCount; ++w)
    std::atomic_ref<uint64_t>(text->Words[w]).store(words[w], std::memory_order_relaxed);
  return text;
}

void TLua::TTrace::Recycle(TSourceText* text) {
  if (text == &FUnknown) return;
  text->Next = FRetiredTexts;
  FRetiredTexts = text;
}

void TLua::TTrace::Reclaim() {
  for (const TEntryState& state : FEntryState)
    if (TSourceText* text = state.Source.load(std::memory_order_relaxed)) text->InRing = true;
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
  for (const TEntryState& state : FEntryState)
    if (TSourceText* text = state.Source.load(std::memory_order_relaxed)) text->InRing = false;
}

void TLua::TTrace::Record(int line, const char* source) {
  // The text of the last entry is shared when it is the same.
  TSourceText* last = Count != 0 ? FEntryState[static_cast<uint8_t>(Index - 1)].Source.load(std::memory_order_relaxed)
                                 : nullptr;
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
  recorder.Index = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(Index)).load(std::memory_order_acquire);
  recorder.Count = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(Count)).load(std::memory_order_acquire);
  for (int i = 0; i < EntryCount; ++i) {
    int32_t line;
    uint64_t words[TSourceText::WordCount];
    for (;;) {
      const uint32_t s1 = FEntryState[i].Sequence.load(std::memory_order_acquire);
      if (s1 & 1) {  // the owner is writing this entry just now
        std::this_thread::yield();
        continue;
      }
      line = std::atomic_ref<int32_t>(const_cast<int32_t&>(FEntryState[i].Line)).load(std::memory_order_relaxed);
      TSourceText* source = FEntryState[i].Source.load(std::memory_order_acquire);
      for (int w = 0; w < TSourceText::WordCount; ++w)
        words[w] = source ? std::atomic_ref<uint64_t>(source->Words[w]).load(std::memory_order_relaxed) : 0;
      std::atomic_thread_fence(std::memory_order_acquire);
      if (FEntryState[i].Sequence.load(std::memory_order_relaxed) == s1) break;
    }
    recorder.Entries[i].Line = line;
    std::memcpy(recorder.Entries[i].Source, words, SourceSize);
    recorder.Entries[i].Source[SourceSize - 1] = 0;
  }
}

int TLua::TTrace::Line() const {
  if (std::atomic_ref<uint32_t>(const_cast<uint32_t&>(Count)).load(std::memory_order_acquire) == 0) return 0;
  const uint8_t index = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(Index)).load(std::memory_order_acquire);
  const TEntryState& last = FEntryState[static_cast<uint8_t>(index - 1)];
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(last.Line)).load(std::memory_order_relaxed);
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
