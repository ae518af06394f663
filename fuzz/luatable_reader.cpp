// The Lua-table reader on arbitrary text: it either fails with TError or hands out
// cursors that walk whatever the text assigned, to any depth, without a crash.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/Loader.h"

#include <QStringList>

namespace {

void Walk(TLoader::TTable& table, int depth) {
  int entries = 0;
  while (table.Next() && ++entries < 1000) {
    table.Key();
    table.AsString();
    table.AsBoolean();
    table.AsInteger();
    table.AsNumber();
    table.IsString();
    if (depth < 20)
      if (auto sub = table.SubTable()) Walk(*sub, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    TLoader loader(text, TLoader::TFromText{});
    // The names the program's files use, and a one-letter name that short inputs hit.
    for (const char* name : {"t", "a", "project", "block", "header", "list"}) {
      auto table = loader.GetTable(name);
      if (!table) continue;
      Walk(*table, 0);
      table.reset();
      // Look-ups on a cursor of their own: traversal cannot go on from a key that
      // a failed look-up left.
      if (auto found = loader.GetTable(name)) {
        if (found->Find(1)) found->AsString();
        if (found->Find("x")) found->AsNumber();
      }
      QStringList strings;
      if (auto again = loader.GetTable(name)) again->ReadStrings(strings);
    }
  } catch (const TError&) {
  }
  return 0;
}
