#pragma once
// TKeyOrder: the order in which the keys of a stored Lua table were read, table by
// table. A table that lives in a Lua state (a block's parameters, the user settings)
// has no order of its own: Lua walks string keys in an order that its hash seed picks
// anew for every state. TGenerator::DumpTable writes the keys it finds here first, in
// this order, and every other key after them in a fixed order (integers by value, then
// other numbers, then texts by their bytes), so that saving a table that did not change
// writes the text it was read from.

#include <map>
#include <string>
#include <vector>

struct TKeyOrder {
  // The keys as DumpTable writes them: "name", "['not a name']", "[3]".
  std::vector<std::string> Keys;
  // The order of the tables nested under these keys.
  std::map<std::string, TKeyOrder> Tables;

  bool Empty() const { return Keys.empty(); }
  // The order of a table constructor's fields as the text gives them ("a = 1, b = {
  // c = 2 }", the form DumpTable writes). A text that is no such plain table text
  // (expressions, calls, syntax errors) gives an empty order.
  static TKeyOrder OfFields(const std::string& fields);
};
