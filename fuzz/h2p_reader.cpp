// H2P plant files come from other programs: the viewer's reader and the script
// library's own reader take any bytes without crashing or reading past the lines; a
// file the viewer reads has sections only with their items, and the library gives an
// array exactly when the frame lines are there.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibH2P.h"
#include "Tools/H2PFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = H2PLines(text);
  TH2PFile file;
  bool read = true;
  try {
    ReadH2P(lines, file);
  } catch (const TError&) {
    read = false;
  }
  FUZZ_CHECK(file.Sections.size() <= lines.size(), "at most one section per line");
  for (const TH2PSection& section : file.Sections) {
    FUZZ_CHECK(section.Item != nullptr, "every section has its item");
    QStringList info;
    section.Item->Info(info);
    TRealCanvas canvas;
    section.Item->Draw(canvas);
    if (const auto* dgm = dynamic_cast<const TItemDGM*>(section.Item.get()))
      FUZZ_CHECK(dgm->Points.size() <= dgm->Slots, "no point past the storage");
  }
  static TLua* lua = new TLua("Fuzz", "", TLua::MaskAll);
  lua_State* L = lua->State();
  const bool framed = lines.size() >= 2 && lines.front() == "START" && lines.back() == "END";
  FUZZ_CHECK(!read || framed, "the viewer reads only framed files");
  const bool pushed = H2PPushSections(L, text);
  FUZZ_CHECK(pushed == framed, "the library reads exactly the framed files");
  if (pushed) {
    FUZZ_CHECK(lua_istable(L, -1), "the sections are a table");
    FUZZ_CHECK(lua_rawlen(L, -1) <= lines.size(), "at most one section per line");
  }
  lua_settop(L, 0);
  return 0;
}
