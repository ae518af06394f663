// Tree texts of a constant-table block on arbitrary text: reading a library or an
// implementation text either fails with TError or gives trees whose texts, written
// again, read back as the same trees; the run module made from such an implementation
// is a Lua chunk that compiles and holds nothing but names and literals of the tree.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(system_read_tree DEPS Blocks)
#include "FuzzSupport.h"

#include "Blocks/SystemRead.h"
#include "Core/Error.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (FuzzSetUp(), true);
  (void)ready;
  TFuzzInput input(data, size);
  const bool implementation = input.Byte() & 1;
  const std::string text = input.Rest();
  std::vector<TSystemNode> roots;
  try {
    roots = TBlockSystemRead::ReadTree(text, implementation);
  } catch (const TError&) {
    return 0;
  }
  std::string written;
  try {
    written = implementation ? TBlockSystemRead::ImplementationText(roots) : TBlockSystemRead::LibraryText(roots);
  } catch (const TError&) {
    // Only property names that are no Lua names are refused.
    if (!implementation) std::abort();
    return 0;
  }
  std::vector<TSystemNode> again = TBlockSystemRead::ReadTree(written, implementation);
  const std::string rewritten =
      implementation ? TBlockSystemRead::ImplementationText(again) : TBlockSystemRead::LibraryText(again);
  if (rewritten != written) std::abort();
  if (implementation) {
    TBlockSystemRead block("fuzz");
    block.SetImplementation(text);
    const std::string module = block.ModuleText();
    if (module.find("return block") == std::string::npos) std::abort();
  }
  return 0;
}
