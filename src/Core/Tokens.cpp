/*
 * Keeps named values in one vector and lets callers set, read, swap and list them under one mutex.
 * The setters build an item and hand it to Store, which looks the name up with Find and then
 * appends, replaces or leaves the token alone. Numbers stay numbers until Value turns them into
 * text for a reader or for a comparison across kinds. The mutex is not recursive, so methods that
 * hold it call Find and Store, which take no lock, and not one another.
 */
#include "Core/Tokens.h"

#include "Core/LuaLiteral.h"
#include "Core/LuaText.h"

#include <algorithm>
#include <atomic>

TTokens::~TTokens() { Clear(); }

std::string TTokens::TItem::Value() const {
  switch (Kind) {
    case TKind::Integer: return LuaIntegerText(Number.Integer);
    case TKind::Float: return LuaFloatText(Number.Float);
    default: return Text;
  }
}

// Linear search for the first match. The pointer leads into FItems, so it holds only while the
// lock is kept and nothing is appended or erased.
TTokens::TItem* TTokens::Find(std::string_view name) {
  for (TItem& item : FItems)
    if (item.Name == name) return &item;
  return nullptr;
}

// Lock held.
void TTokens::Store(std::string_view name, const TItem& value, bool isVolatile) {
  TItem* item = Find(name);
  if (!item) {
    TItem added = value;
    added.Name = name;
    added.Volatile = isVolatile;
    FItems.push_back(std::move(added));
    return;
  }
  // The same bytes leave the token untouched, volatile flag included.
  bool same;
  if (item->Kind == value.Kind) {
    switch (value.Kind) {
      case TItem::TKind::Integer: same = item->Number.Integer == value.Number.Integer; break;
      case TItem::TKind::Float: same = item->Number.Float == value.Number.Float; break;
      default: same = item->Text == value.Text; break;
    }
  } else {
    // Across kinds the texts are compared: a token holding the text "5" that is set to the integer
    // 5 counts as unchanged and stays a text.
    same = item->Value() == value.Value();
  }
  if (same) return;
  item->Kind = value.Kind;
  item->Text = value.Text;
  item->Number = value.Number;
  item->Volatile = isVolatile;
}

void TTokens::Set(std::string_view name, std::string_view value, bool isVolatile) {
  TItem item;
  item.Text = value;
  std::lock_guard lock(FMutex);
  Store(name, item, isVolatile);
}

void TTokens::SetInteger(std::string_view name, int64_t value, bool isVolatile) {
  TItem item;
  item.Kind = TItem::TKind::Integer;
  item.Number.Integer = value;
  std::lock_guard lock(FMutex);
  Store(name, item, isVolatile);
}

void TTokens::SetFloat(std::string_view name, double value, bool isVolatile) {
  TItem item;
  item.Kind = TItem::TKind::Float;
  item.Number.Float = value;
  std::lock_guard lock(FMutex);
  Store(name, item, isVolatile);
}

void TTokens::Append(std::string_view name, std::string_view text, bool isVolatile) {
  std::lock_guard lock(FMutex);
  TItem item;
  // A number goes on as its text: the integer 5 with "0" appended becomes the text "50".
  if (const TItem* current = Find(name)) item.Text = current->Value();
  item.Text += text;
  Store(name, item, isVolatile);
}

std::string TTokens::Get(std::string_view name, bool take) {
  std::lock_guard lock(FMutex);
  TItem* item = Find(name);
  if (!item) return std::string();
  std::string value = item->Value();
  if (take) {
    // With the kind set to Text, Value returns the cleared Text and the old Number is no longer
    // read. The item itself stays, so Exists still returns true.
    item->Kind = TItem::TKind::Text;
    item->Text.clear();
    item->Text.shrink_to_fit();
  }
  return value;
}

std::string TTokens::ExchangeItem(std::string_view name, const TItem& value) {
  std::lock_guard lock(FMutex);
  std::string old;
  // The old value is copied out first because Store overwrites the item in place. Store gets
  // false, so a changed value also ends the token's volatile flag.
  if (const TItem* item = Find(name)) old = item->Value();
  Store(name, value, false);
  return old;
}

std::string TTokens::Exchange(std::string_view name, std::string_view value) {
  TItem item;
  item.Text = value;
  return ExchangeItem(name, item);
}

std::string TTokens::ExchangeInteger(std::string_view name, int64_t value) {
  TItem item;
  item.Kind = TItem::TKind::Integer;
  item.Number.Integer = value;
  return ExchangeItem(name, item);
}

std::string TTokens::ExchangeFloat(std::string_view name, double value) {
  TItem item;
  item.Kind = TItem::TKind::Float;
  item.Number.Float = value;
  return ExchangeItem(name, item);
}

bool TTokens::Exists(std::string_view name) {
  std::lock_guard lock(FMutex);
  return Find(name) != nullptr;
}

void TTokens::Remove(std::string_view name) {
  std::lock_guard lock(FMutex);
  std::erase_if(FItems, [name](const TItem& item) { return item.Name == name; });
}

void TTokens::RemoveVolatile() {
  std::lock_guard lock(FMutex);
  std::erase_if(FItems, [](const TItem& item) { return item.Volatile; });
}

void TTokens::Clear() {
  std::lock_guard lock(FMutex);
  FItems.clear();
}

size_t TTokens::Count() {
  std::lock_guard lock(FMutex);
  return FItems.size();
}

// ----------------------------------------------------------------------------
// Views

std::vector<TTokenListView::TRow> TTokens::ListRows(bool showHidden) {
  std::lock_guard lock(FMutex);
  std::vector<TTokenListView::TRow> rows;
  for (const TItem& item : FItems) {
    if (item.Name.empty() || (!showHidden && item.Name[0] == '.')) continue;
    rows.push_back({item.Volatile ? item.Name + " (V)" : item.Name, EscapeLuaString(item.Value())});
  }
  return rows;
}

std::vector<std::string> TTokens::TreePath(std::string_view name, bool& hidden) {
  const char separator = name.find(':') != std::string_view::npos ? ':' : '.';
  hidden = !name.empty() && name[0] == '.';
  if (hidden) name.remove_prefix(1);
  std::vector<std::string> path;
  for (;;) {
    const size_t cut = name.find(separator);
    const std::string_view piece = name.substr(0, cut);
    // "a..b" therefore gives just a, and "a." gives a as well.
    if (piece.empty()) break;  // a doubled or trailing separator ends the path
    path.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return path;
}

TTokenTreeView::TNode TTokens::Tree(bool showHidden) {
  TTokenTreeView::TNode root;
  root.Text = "Token";
  std::lock_guard lock(FMutex);
  for (const TItem& item : FItems) {
    if (item.Name.empty()) continue;
    bool hidden = false;
    const std::vector<std::string> path = TreePath(item.Name, hidden);
    if (hidden && !showHidden) continue;
    TTokenTreeView::TNode* node = &root;
    for (const std::string& piece : path) {
      auto child = std::find_if(node->Children.begin(), node->Children.end(),
                                [&](const TTokenTreeView::TNode& n) { return n.Text == piece; });
      if (child == node->Children.end()) {
        node->Children.push_back({piece, {}, {}, {}});
        // push_back may move the siblings, so node is taken from the vector afterwards; no pointer
        // to a sibling is kept.
        node = &node->Children.back();
      } else {
        node = &*child;
      }
    }
    // A node made only as a step on the way keeps empty flags and value until a token with exactly
    // that path arrives. Names with equal paths, such as "a.b" and "a:b", share one node, and the
    // later token's flags and value stand.
    node->Flags = std::string(hidden ? "H" : "") + (item.Volatile ? "V" : "");
    node->Value = EscapeLuaString(item.Value());
  }
  return root;
}

// ListRows has released the lock before SetRows runs, so a view may call the store from there
// without blocking itself.
void TTokens::ToListView(TTokenListView& view, bool showHidden) { view.SetRows(ListRows(showHidden)); }

void TTokens::ToTreeList(TTokenTreeView& view, bool showHidden) { view.SetTree(Tree(showHidden)); }

namespace {

// Not owned. The release store pairs with the acquire load, so a thread that sees the pointer also
// sees the store fully constructed.
std::atomic<TTokens*> ProgramStore{nullptr};

}  // namespace

TTokens* ProgramTokens() { return ProgramStore.load(std::memory_order_acquire); }

void SetProgramTokens(TTokens* tokens) { ProgramStore.store(tokens, std::memory_order_release); }
