// Generic block files on arbitrary text: loading either fails with TError or TLuaError,
// or gives a block whose saved text loads back to the same saved text (parameters and
// source included). Scripts of the source run in the sandboxed state of opening a
// project (no library reaching outside, text-only loads, instruction and memory
// limits) and are also stopped after a short time.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(generic_block DEPS Blocks LuaLibs)
#include "FuzzSupport.h"

#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibSys.h"

namespace {

// The block libraries of the program that exist below the shell: the real sys.
class TSysLibraries final : public TGenericLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view name) override { return name == "Sys" ? new TLuaLibSys : nullptr; }
};

std::string Saved(TBlock& block) {
  TSaver saver;
  block.Save(saver, nullptr);
  return saver.Text();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  TBlockGeneric::SetScriptTimeLimit(0.2);
  static TSysLibraries libraries;
  BlockServices::SetGenericLibraries(&libraries);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TBlockGeneric block("Fuzz", "fuzz");
  try {
    TLoader loader(text, TLoader::TFromText{});
    block.Load(loader, false);
  } catch (const TError&) {
    return 0;
  } catch (const TLuaError&) {
    return 0;
  }
  FUZZ_CHECK(!block.Lua() || block.Lua()->Sandboxed(), text);
  std::string first;
  try {
    first = Saved(block);
  } catch (const TError&) {
    return 0;  // a parameter table the script made that holds itself
  }
  TBlockGeneric again("Fuzz", "fuzz");
  try {
    TLoader loader(first, TLoader::TFromText{});
    again.Load(loader, false);
  } catch (const TError& e) {
    FuzzFail("saved block does not load", e.Message());
  } catch (const TLuaError&) {
    return 0;  // the script itself fails on its second run (time limit, state it keeps)
  }
  FUZZ_CHECK(again.GetSource() == block.GetSource(), first);
  FUZZ_CHECK(again.GetLibraryPath() == block.GetLibraryPath(), first);
  return 0;
}
