// The direct reading of stored texts against the Lua state's: whatever text the direct
// reader takes must read exactly as the state reads it (types, texts, numbers, and the
// order of every table without string keys); a difference stops the fuzzer.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/Loader.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Flattens one table into text that two readers can be compared by, calling itself for nested
// tables. The cursor is used up by the walk. At most 1999 entries are dumped, since the count is
// raised before it is tested.
std::string Dump(TLoader::TTable& table, int depth) {
  std::vector<std::string> entries;
  bool named = false;
  int count = 0;
  while (table.Next() && ++count < 2000) {
    // The "i" keeps the number subtypes apart: both have type 3, so an integer value 1 starts with
    // "3i:" and a float 1.0 with "3:".
    std::string entry = std::to_string(table.KeyType()) + (table.IsIntegerKey() ? "i" : "") + ":";
    named = named || table.KeyType() == LUA_TSTRING;
    entry += table.Key() + "=" + std::to_string(table.ValueType()) + (table.IsIntegerValue() ? "i" : "") + ":";
    entry += table.AsString() + ":" + std::to_string(table.AsInteger()) + ":";
    char number[64];
    // Hexadecimal form shows a finite double exactly, so a difference in the last bit is not
    // rounded away.
    std::snprintf(number, sizeof number, "%a", table.AsNumber());
    entry += number;
    entry += table.AsBoolean() ? "T" : "F";
    if (depth < 30)
      if (auto sub = table.SubTable()) entry += "{" + Dump(*sub, depth + 1) + "}";
    entries.push_back(entry);
  }
  // Lua leaves the traversal order of string keys open, so one such key makes this table compare
  // as a sorted set. Without one, the order itself is compared.
  if (named) std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) text += entry + ";";
  return text;
}

std::string DumpAll(TLoader& loader) {
  std::string text;
  for (const char* name : {"t", "a", "b", "blockGeneric", "project", "list"}) {
    auto table = loader.GetTable(name);
    // An absent table gives "-", which differs from the empty text of an empty table.
    text += std::string(name) + "=" + (table ? Dump(*table, 0) : std::string("-")) + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string direct;
  try {
    TLoader loader(text, TLoader::TFromText{});
    // Texts the direct reader declines, here or by TError, are not compared; from here on, a
    // refusal by the state is a finding.
    if (!loader.ReadWithoutState()) return 0;
    direct = DumpAll(loader);
  } catch (const TError&) {
    return 0;
  }
  std::string state;
  try {
    TLoader loader(text, TLoader::TFromText{}, TLoader::TThroughLua{});
    state = DumpAll(loader);
  } catch (const TError& e) {
    std::fprintf(stderr, "the state refuses a text the direct reader took: %s\n", e.Message().c_str());
    std::abort();
  }
  if (direct != state) {
    std::fprintf(stderr, "direct:\n%s\nstate:\n%s\n", direct.c_str(), state.c_str());
    std::abort();
  }
  return 0;
}
