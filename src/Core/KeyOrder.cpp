#include "Core/KeyOrder.h"

#include "Core/Generator.h"
#include "Core/LoaderText.h"
#include "Core/LuaLiteral.h"

namespace {

std::string KeyText(const LoaderText::TValue& key) {
  if (key.Type == LoaderText::String) return TGenerator::Key(key.Text);
  if (key.Type == LoaderText::Number && key.IsInteger) return "[" + LuaIntegerLiteral(key.Integer) + "]";
  return {};
}

void Collect(const LoaderText::TDocument& document, std::uint32_t index, TKeyOrder& order, int depth) {
  if (depth > LoaderText::TDocument::MaxDepth) return;
  for (const LoaderText::TEntry& entry : document.Tables[index].Entries) {
    const std::string key = KeyText(entry.Key);
    if (key.empty()) continue;
    order.Keys.push_back(key);
    if (entry.Value.Type == LoaderText::Table) Collect(document, entry.Value.Index, order.Tables[key], depth + 1);
  }
}

}  // namespace

TKeyOrder TKeyOrder::OfFields(const std::string& fields) {
  TKeyOrder order;
  // The direct reader keeps string keys in the order of the text; it declines what is
  // not plain table text, and that has no order to keep.
  std::string text = "t = {\n" + fields + "\n}";
  LoaderText::TDocument document;
  if (!document.Read(text)) return order;
  const LoaderText::TValue* table = document.Global("t");
  if (!table || table->Type != LoaderText::Table) return order;
  Collect(document, table->Index, order, 0);
  return order;
}
