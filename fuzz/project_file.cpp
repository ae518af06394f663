// Project files on arbitrary text: reading the simulation settings either fails with
// TError or gives settings with a step rate above zero, whose timing the run program
// generator takes as it is, and whose written table reads back to the same written
// table. Any file of a project folder may hold such a text under a block file's name,
// so it is also opened as a generic block file, whose script runs in the sandboxed
// state of opening a project.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(project_file DEPS Model)
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Lua/Lua.h"
#include "Model/Project.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

std::string Written(TProject::TSimulationSettings& settings) {
  TSaver saver;
  settings.Write(saver);
  return saver.Text();
}

// Opening the text as a generic block: only file errors leave Load, and a state that
// is left is the sandboxed one.
void OpenAsGenericBlock(const std::string& text) {
  TBlockGeneric generic("Fuzz", "fuzz");
  try {
    TLoader loader(text, TLoader::TFromText{});
    generic.Load(loader, false);
  } catch (const TError&) {
    return;
  }
  if (generic.Lua() && !generic.Lua()->Sandboxed()) Fail("open-time state is not sandboxed", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TBlockGeneric::SetScriptTimeLimit(0.2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  OpenAsGenericBlock(text);
  TProject::TSimulationSettings settings;
  try {
    TLoader loader(text, TLoader::TFromText{});
    settings.Read(loader);
  } catch (const TError&) {
    return 0;
  }
  if (!(settings.StepRateS > 0)) Fail("step rate not above zero", text);
  try {
    TGenerator generator;
    settings.GenerateLua(generator);
  } catch (const TError& e) {
    Fail("settings that were read are refused by the generator", e.Message() + "\n" + text);
  }
  const std::string first = Written(settings);
  TProject::TSimulationSettings again;
  try {
    TLoader loader(first, TLoader::TFromText{});
    again.Read(loader);
  } catch (const TError& e) {
    Fail("written settings do not read back", e.Message() + "\n" + first);
  }
  if (Written(again) != first) Fail("written settings change when read back", first);
  return 0;
}
