// Block files on arbitrary text: loading a block (common keys, pin pools, avatars)
// either fails with TError or gives a block whose connected and inner signals are Lua
// names and whose saved text loads back to the same saved text. The same text is also
// opened as a generic block file, whose script runs in the sandboxed state of opening
// a project: a script error or a limit leaves that block in fault state, nothing else.
//
// The same text is read as a diagram block file (avatars and wire looks) as well.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(block_file DEPS Blocks)
#include "FuzzSupport.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowDiagram.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Lua/Lua.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

namespace {

// A kind that stores the common keys and an avatar pool, as the diagram kinds do.
class TFuzzKind : public TBlock {
public:
  TFuzzKind() : TBlock("fuzz", {}), Avatars("Fuzz") {}
  TBlock* NewInstance(const std::string&) override { return nullptr; }
  TBlock* NewInstanceWithUUID(const std::string&, const TUUID&) override { return nullptr; }
  std::string GetClassName() const override { return "Fuzz"; }
  void Load(TLoader& loader, bool keepUUID) override {
    auto table = loader.GetTable(TableName());
    if (!table) return;
    LoadCommonKeys(*table, keepUUID);
    Avatars.Clear();
    Avatars.Load(*table);
  }
  void Save(TSaver& saver, TGenericUUID* map) override {
    saver.Open(TableName());
    SaveCommonKeys(saver, map);
    saver.Close();
  }
  void Reload() override {}
  void Store() override {}
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}

  TAvatarPool Avatars;
};

std::string Saved(TBlock& block) {
  TSaver saver;
  block.Save(saver, nullptr);
  return saver.Text();
}

void CheckSignals(TPinPool& pool) {
  for (int i = 0; i < pool.Count(); ++i)
    for (int slot : {TPin::SlotSignal, TPin::SlotInner}) {
      const std::string& signal = pool.GetPin(i)->GetSignal(slot);
      FUZZ_CHECK(signal.empty() || IsLuaName(signal), signal);
    }
}

// Opening the text as a generic block: only file errors leave Load.
void OpenAsGenericBlock(const std::string& text) {
  TBlockGeneric generic("Fuzz", "fuzz");
  try {
    TLoader loader(text, TLoader::TFromText{});
    generic.Load(loader, false);
  } catch (const TError&) {
    return;
  }
  FUZZ_CHECK(!generic.Lua() || generic.Lua()->Sandboxed(), text);
}

// Opening the text as a diagram block file: a TError, or a block whose saved file loads
// back to the same text.
void OpenAsDiagramBlock(const std::string& text) {
  TBlockShowDiagram block("fuzz");
  try {
    TLoader loader(text, TLoader::TFromText{});
    block.Load(loader, false);
  } catch (const TError&) {
    return;
  }
  const std::string first = Saved(block);
  TBlockShowDiagram again("fuzz");
  try {
    TLoader loader(first, TLoader::TFromText{});
    again.Load(loader, false);
  } catch (const TError& e) {
    FuzzFail("saved diagram block does not load", e.Message());
  }
  FUZZ_CHECK(Saved(again) == first, first);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  TBlockGeneric::SetScriptTimeLimit(0.2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  OpenAsGenericBlock(text);
  OpenAsDiagramBlock(text);
  TFuzzKind block;
  try {
    TLoader loader(text, TLoader::TFromText{});
    block.Load(loader, false);
  } catch (const TError&) {
    return 0;
  }
  CheckSignals(block.Inputs());
  CheckSignals(block.Outputs());

  const std::string first = Saved(block);
  TFuzzKind again;
  try {
    TLoader loader(first, TLoader::TFromText{});
    again.Load(loader, false);
  } catch (const TError& e) {
    FuzzFail("saved block does not load", e.Message());
  }
  FUZZ_CHECK(Saved(again) == first, first);
  return 0;
}
