// Sub-system library texts on arbitrary text: reading one either fails with TError or
// gives a sub-system whose own library text reads back to a level of the same shape.
// Unknown classes become generic blocks, as in the program: their scripts run in the
// sandboxed state of opening a project.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(library_text DEPS Model)
#include "FuzzSupport.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Lua/LuaError.h"
#include "Model/Model.h"

namespace {

std::unique_ptr<TBlock> CreateSubSystem(const std::string& name) { return std::make_unique<TBlockShowSubSystem>(name); }
std::unique_ptr<TBlock> CreateGeneric(const std::string& className, const std::string& name) {
  return std::make_unique<TBlockGeneric>(className, name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  BlockFactory::Register(TBlockShowSubSystem::ClassName, &CreateSubSystem);
  BlockFactory::SetFallback(&CreateGeneric);
  TBlockGeneric::SetScriptTimeLimit(0.2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TModel model(nullptr);
  std::unique_ptr<TBlockShowSubSystem> block;
  try {
    block = std::make_unique<TBlockShowSubSystem>("lib", text, &model);
  } catch (const TError&) {
    return 0;
  } catch (const TLuaError&) {
    return 0;
  }
  const int count = block->CountBlocks();
  std::string again;
  try {
    again = block->LibraryText();
  } catch (const TError& e) {
    FuzzFail("library text of a read sub-system cannot be written", e.Message());
  }
  try {
    TBlockShowSubSystem copy("copy", again, &model);
    FUZZ_CHECK(copy.CountBlocks() == count, again);
  } catch (const TError& e) {
    FuzzFail("written library text does not read back", e.Message());
  }
  return 0;
}
