// Table-read block files and table headers on arbitrary bytes: loading either fails
// with TError or gives a block whose saved text loads back to the same saved text; its
// run module over a small fixed table compiles as Lua whatever the settings say, and a
// header line names output pins only with Lua names.
//
// Input: one byte header mode, a header line (up to 200 bytes), then the block file text.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(table_read_block_file DEPS Blocks)
#include "FuzzSupport.h"

#include "Blocks/TableRead.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <lua.hpp>

namespace {

QString TableFile;

std::string Saved(TBlock& block) {
  TSaver saver;
  block.Save(saver, nullptr);
  return saver.Text();
}

void CheckCompiles(const std::string& module) {
  lua_State* L = luaL_newstate();
  const int status = luaL_loadbufferx(L, module.data(), module.size(), "module", "t");
  lua_close(L);
  FUZZ_CHECK(status == LUA_OK, module);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  TableFile = QDir::temp().filePath(QStringLiteral("vela_fuzz_table_read.csv"));
  QFile file(TableFile);
  if (file.open(QIODevice::WriteOnly)) file.write("a;b\n1;2.5\n-3;1e300\n4;5\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const std::uint8_t headerMode = input.Byte() % 3;
  const std::string header = input.Text(200);
  const std::string text = input.Rest();

  TBlockTableRead block("fuzz");
  try {
    TLoader loader(text, TLoader::TFromText{});
    block.Load(loader, false);
  } catch (const TError&) {
    return 0;
  }
  const std::string first = Saved(block);
  TBlockTableRead again("fuzz");
  try {
    TLoader loader(first, TLoader::TFromText{});
    again.Load(loader, false);
  } catch (const TError& e) {
    FuzzFail("saved block does not load", e.Message());
  }
  FUZZ_CHECK(Saved(again) == first, first);

  block.SetFile(TableFile);
  block.SetHeaderMode(headerMode);
  try {
    CheckCompiles(block.ModuleText(nullptr, QStringLiteral("run")));
  } catch (const TError&) {
    // Processors the table's cells do not fit refuse the table.
  }
  block.UpdateOutputPins(QString::fromUtf8(header.data(), qsizetype(header.size())), ';');
  for (int i = 0; i < block.Outputs().Count(); ++i)
    FUZZ_CHECK(IsLuaName(block.Outputs().GetPin(i)->GetName()), block.Outputs().GetPin(i)->GetName());
  return 0;
}
