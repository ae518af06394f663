// Wire attributes on arbitrary text: loading the table "wireAttributes" of a block table
// either fails with TError or gives at most one attribute per signal, and what is
// saved loads back to the same attributes.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(wire_attributes DEPS Wires)
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Wires/WireAttributePool.h"

#include <map>
#include <set>
#include <tuple>

namespace {

using TContents = std::map<std::string, std::tuple<int, int, int>>;

TContents Contents(const TWireAttributePool& pool) {
  TContents contents;
  for (int i = 0; i < pool.Count(); ++i) {
    const TWireAttribute* a = pool.Get(i);
    contents[a->GetSignal()] = {a->GetType(), a->GetColor(), a->GetWidth()};
  }
  return contents;
}

bool Load(const std::string& text, TWireAttributePool& pool) {
  TLoader loader(text, TLoader::TFromText{});
  auto table = loader.GetTable("blockFuzz");
  if (!table) return false;
  pool.Load(*table);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TWireAttributePool pool;
  try {
    if (!Load(std::string(reinterpret_cast<const char*>(data), size), pool)) return 0;
  } catch (const TError&) {
    return 0;
  }
  std::set<std::string> signals;
  for (int i = 0; i < pool.Count(); ++i)
    FUZZ_CHECK(signals.insert(pool.Get(i)->GetSignal()).second, pool.Get(i)->GetSignal());

  TSaver saver;
  saver.Open("blockFuzz");
  pool.Save(saver);
  saver.Close();
  TWireAttributePool again;
  try {
    Load(saver.Text(), again);
  } catch (const TError& e) {
    FuzzFail("saved attributes do not load", e.Message());
  }
  // Attributes without a signal are not saved.
  TContents expected = Contents(pool);
  expected.erase(std::string());
  FUZZ_CHECK(Contents(again) == expected, saver.Text());
  return 0;
}
