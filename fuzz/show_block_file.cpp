// Chart and table-show block files on arbitrary text: loading either fails with TError
// or gives a block whose saved text loads back to the same saved text, and whose run
// modules (every target variant) are either refused with TError or compile as Lua: no
// text of the file becomes code.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(show_block_file DEPS Blocks)
#include "FuzzSupport.h"

#include "Blocks/ChartShow.h"
#include "Blocks/TableShow.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"

#include <lua.hpp>

#include <type_traits>

namespace {

std::string Saved(TBlock& block) {
  TSaver saver;
  block.Save(saver, nullptr);
  return saver.Text();
}

// The module compiles (it is not run).
void CheckCompiles(const std::string& module) {
  lua_State* L = luaL_newstate();
  const int status = luaL_loadbufferx(L, module.data(), module.size(), "module", "t");
  lua_close(L);
  FUZZ_CHECK(status == LUA_OK, module);
}

template <class TKind>
void LoadKind(const std::string& text) {
  TKind block("fuzz");
  try {
    TLoader loader(text, TLoader::TFromText{});
    block.Load(loader, false);
  } catch (const TError&) {
    return;
  }
  const std::string first = Saved(block);
  TKind again("fuzz");
  try {
    TLoader loader(first, TLoader::TFromText{});
    again.Load(loader, false);
  } catch (const TError& e) {
    FuzzFail("saved block does not load", e.Message());
  }
  FUZZ_CHECK(Saved(again) == first, first);
  try {
    if constexpr (std::is_same_v<TKind, TBlockChartShow>) {
      for (const char* target : {"", "NUC1", "Tolm.CN1", "other"}) CheckCompiles(block.ModuleText(target));
    } else {
      CheckCompiles(block.ModuleText());
    }
  } catch (const TError&) {
    // An input name that is no Lua name refuses the module.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  LoadKind<TBlockChartShow>(text);
  LoadKind<TBlockTableShow>(text);
  return 0;
}
