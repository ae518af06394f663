#pragma once
// TTokens: the token store. Scripts, servers, windows and the run control exchange
// small named values at run time through it: a list of named byte strings in
// insertion order, guarded by one lock, so any thread may call any operation. Values
// are copied in and out under the lock; no caller holds a reference into the store.
//
// A token can be volatile (removed when a model run starts, RemoveVolatile). A token
// whose name begins with "." is hidden in the views unless hidden tokens are shown.
// Names are compared byte for byte (case-sensitive); values may hold any bytes.
//
// A number can be stored as a number (SetInteger, SetFloat): it becomes text, as Lua
// writes it, only when a reader asks for text, so a value written at every step costs
// no formatting until somebody reads it.
//
// The main window's token panel shows the store as a list or as a tree; it gets the
// rows through the view interfaces below, filled from a copy taken under the lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// A list view of the tokens: caption the name (" (V)" added for a volatile token), one
// sub-item the value with control characters escaped.
class TTokenListView {
public:
  struct TRow {
    std::string Caption;
    std::string Value;
  };
  virtual ~TTokenListView() = default;
  virtual void SetRows(const std::vector<TRow>& rows) = 0;
};

// A three-column tree of the tokens under a root "Token"; every node is shown expanded.
class TTokenTreeView {
public:
  struct TNode {
    std::string Text;   // column 0: one piece of the name
    std::string Flags;  // column 1: "H" hidden, "V" volatile, "HV" both, or empty
    std::string Value;  // column 2: the value, escaped
    std::vector<TNode> Children;
  };
  virtual ~TTokenTreeView() = default;
  virtual void SetTree(const TNode& root) = 0;
};

class TTokens {
public:
  TTokens() = default;
  TTokens(const TTokens&) = delete;
  TTokens& operator=(const TTokens&) = delete;
  ~TTokens();

  // Replaces the value of the token of that name, unless it holds the same bytes (then
  // the token is left as it is, volatile flag included); a new name is appended.
  void Set(std::string_view name, std::string_view value, bool isVolatile = false);
  // The same for a number, kept as a number until somebody reads text.
  void SetInteger(std::string_view name, int64_t value, bool isVolatile = false);
  void SetFloat(std::string_view name, double value, bool isVolatile = false);
  // The current value (empty when missing) followed by text, stored as Set does, under
  // one lock.
  void Append(std::string_view name, std::string_view text, bool isVolatile = false);
  // The value of the first token of that name, empty when there is none. With take
  // the token keeps an empty value (and its flag) after the read.
  std::string Get(std::string_view name, bool take = false);
  // The current value (empty when missing) replaced by the new one, stored as Set does,
  // under one lock: a value another thread sets in between is never lost.
  std::string Exchange(std::string_view name, std::string_view value);
  std::string ExchangeInteger(std::string_view name, int64_t value);
  std::string ExchangeFloat(std::string_view name, double value);
  bool Exists(std::string_view name);
  // Removes every token of that name.
  void Remove(std::string_view name);
  // Removes every volatile token.
  void RemoveVolatile();
  void Clear();
  size_t Count();

  std::vector<TTokenListView::TRow> ListRows(bool showHidden);
  TTokenTreeView::TNode Tree(bool showHidden);
  void ToListView(TTokenListView& view, bool showHidden);
  void ToTreeList(TTokenTreeView& view, bool showHidden);

  // The tree path of a name: the pieces below the root ("sim.finish.block" -> sim,
  // finish, block; "a:b.c" -> a, b.c). A hidden name loses its leading point and sets
  // hidden.
  static std::vector<std::string> TreePath(std::string_view name, bool& hidden);

private:
  struct TItem {
    enum class TKind : uint8_t { Text, Integer, Float };
    std::string Name;
    std::string Text;
    TKind Kind = TKind::Text;
    bool Volatile = false;
    union {
      int64_t Integer;
      double Float;
    } Number{0};
    std::string Value() const;
  };
  TItem* Find(std::string_view name);
  void Store(std::string_view name, const TItem& value, bool isVolatile);
  std::string ExchangeItem(std::string_view name, const TItem& value);

  std::mutex FMutex;
  std::vector<TItem> FItems;
};

// The program's one store, owned by the core object, which registers it at start-up;
// null until then.
TTokens* ProgramTokens();
void SetProgramTokens(TTokens* tokens);
