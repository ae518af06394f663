// The shared-variable pool reading a region that another process wrote: the input is
// the region's bytes. Listing, finding, reading, writing, appending and handles must
// stay inside the mapped size whatever the records claim.
#include "Lua/LuaLibs/SV/SharedVariables.h"

#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

QString RegionFile() {
  static const QString path = QStringLiteral("/tmp/vela-fuzz-sv-%1.pool").arg(::getpid());
  return path;
}

template <class F>
void Try(F&& f) {
  try {
    f();
  } catch (const TSharedVariables::TError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const QString path = RegionFile();
  FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (!file) return 0;
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
  const auto regionSize = static_cast<int32_t>(size < 16 ? 16 : size);
  {
    TSharedVariables pool;
    if (!pool.Open(path, regionSize, false)) return 0;
    Try([&] { pool.GetNames(); });
    for (const char* name : {"x", "*", "?", "a*b", ""}) {
      pool.GetType(name);
      Try([&] { pool.GetBool(name, false); });
      Try([&] { pool.GetInt(name, 0); });
      Try([&] { pool.GetReal(name, 0); });
      Try([&] { pool.GetText(name, ""); });
      pool.IsModify(name, 0);
      auto handle = pool.GetHandle(name);
      Try([&] { handle->GetText(""); });
      Try([&] { handle->SetInt(7); });
      Try([&] { handle->SetReal(1.5); });
      handle->IsModify(3);
    }
    Try([&] { pool.SetText("x", "text", true, 8); });
    Try([&] { pool.SetInt("new", 1, true); });
    Try([&] { pool.SetReal("*", 2.5, false); });
  }
  return 0;
}
