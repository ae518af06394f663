#include "Core/SharedText.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

// The interned texts by content. An entry names its text without owning it; the text's
// deleter takes the entry out, unless a newer text of the same content took its place.
// The table is never destroyed: texts held by static objects may go after it would.
struct TInternTable {
  std::mutex Mutex;
  std::unordered_map<std::string_view, std::weak_ptr<const std::string>> Texts;
};

TInternTable& Table() {
  static auto* table = new TInternTable;
  return *table;
}

const std::shared_ptr<const std::string>& EmptyText() {
  static const auto* empty = new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
  return *empty;
}

}  // namespace

TSharedText::TSharedText() : FText(EmptyText()) {}

TSharedText::TSharedText(std::string text)
    : FText(text.empty() ? EmptyText() : std::make_shared<const std::string>(std::move(text))) {}

TSharedText TSharedText::Intern(std::string text) {
  if (text.empty()) return TSharedText();
  TInternTable& table = Table();
  std::lock_guard lock(table.Mutex);
  if (const auto found = table.Texts.find(text); found != table.Texts.end()) {
    if (std::shared_ptr<const std::string> held = found->second.lock()) return TSharedText(std::move(held));
    table.Texts.erase(found);  // its text is on its way out
  }
  auto* owned = new std::string(std::move(text));
  std::shared_ptr<const std::string> shared(owned, [](const std::string* gone) {
    TInternTable& t = Table();
    {
      std::lock_guard outLock(t.Mutex);
      const auto entry = t.Texts.find(*gone);
      if (entry != t.Texts.end() && entry->first.data() == gone->data()) t.Texts.erase(entry);
    }
    delete gone;
  });
  table.Texts.emplace(std::string_view(*owned), shared);
  return TSharedText(std::move(shared));
}
