#pragma once
// TSharedText: an 8-bit text that never changes once made, shared by its copies. A
// project holds thousands of blocks made from one library script, and each block and
// each block's Lua state keeps the script: interned texts (Intern) hold one copy for
// all of them. A text goes when its last holder lets go; the intern table keeps no
// text alive. Safe to use from any thread.

#include <memory>
#include <string>

class TSharedText {
public:
  TSharedText();
  // A text of its own, not interned.
  explicit TSharedText(std::string text);
  // The interned text equal to text, made the first time it is asked for.
  static TSharedText Intern(std::string text);

  const std::string& Str() const { return *FText; }
  operator const std::string&() const { return *FText; }
  bool empty() const { return FText->empty(); }
  std::size_t size() const { return FText->size(); }
  // True when both hold the very same copy.
  bool SharesWith(const TSharedText& other) const { return FText == other.FText; }

private:
  explicit TSharedText(std::shared_ptr<const std::string> text) : FText(std::move(text)) {}
  std::shared_ptr<const std::string> FText;
};
