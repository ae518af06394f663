// The image-table reader on tables built from arbitrary bytes (sizes, bit counts,
// palettes, rows and pixels of any Lua type, fields behind metamethods), and the image
// file loader of the drawing context on arbitrary file contents. The reader gives true
// or false, never a crash or a Lua error; a table it accepts has the image's size, and
// a 8-, 24- or 32-bit image written back as a table reads back as the same image. The
// loader gives an image or none.
#include "FuzzSupport.h"

#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaImageTable.h"
#include "Lua/LuaLibs/LuaLibDraw.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <lua.hpp>

#include <cstdint>

namespace {

TLua& State() {
  static TLua* lua = new TLua("Fuzz", "", TLua::MaskRestricted);
  return *lua;
}

// A value made from the input: a number, a text, a table of up to 5 numbers, nil or a
// boolean.
void PushValue(lua_State* L, TFuzzInput& in) {
  const uint8_t kind = in.Byte();
  switch (kind % 6) {
    case 0: lua_pushnumber(L, (in.Byte() - 64) / 96.0); break;
    case 1: lua_pushinteger(L, (in.Byte() << 8 | in.Byte()) - 1000); break;
    case 2: lua_pushstring(L, in.Text(8).c_str()); break;
    case 3: {
      const int n = in.Byte() % 6;
      lua_createtable(L, n, 0);
      for (int i = 1; i <= n; ++i) {
        lua_pushnumber(L, (in.Byte() - 64) / 96.0);
        lua_rawseti(L, -2, i);
      }
      break;
    }
    case 4: lua_pushnil(L); break;
    default: lua_pushboolean(L, kind & 8); break;
  }
}

constexpr int BitChoices[] = {0, 1, 4, 5, 8, 15, 16, 24, 32, -8};

void BuildTable(lua_State* L, TFuzzInput& in) {
  const uint8_t flags = in.Byte();
  const int width = flags & 0x80 ? (in.Byte() << 16 | in.Byte() << 8 | in.Byte()) : in.Byte() % 12;
  const int height = flags & 0x40 ? (in.Byte() << 16 | in.Byte() << 8 | in.Byte()) : in.Byte() % 12;
  const int bits = BitChoices[in.Byte() % 10];
  lua_newtable(L);
  lua_newtable(L);  // the fields, directly or behind __index
  if (!(flags & 1)) lua_pushinteger(L, width), lua_setfield(L, -2, "width");
  if (!(flags & 2)) lua_pushinteger(L, height), lua_setfield(L, -2, "height");
  if (!(flags & 4)) lua_pushinteger(L, bits), lua_setfield(L, -2, "bits");
  if (flags & 8) {
    lua_newtable(L);
    const int entries = in.Byte();
    for (int i = 0; i < entries && !in.Empty(); ++i) {
      PushValue(L, in);
      lua_rawseti(L, -2, in.Byte() + 1);
    }
    lua_setfield(L, -2, "palette");
  }
  if (flags & 16) {
    lua_newtable(L);
    lua_insert(L, -2);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
  } else {
    // Copy the fields into the table itself.
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_settable(L, -5);
    }
    lua_pop(L, 1);
  }
  const int rows = std::min(height, 12) + (flags & 32 ? 1 : 0);
  for (int r = 1; r <= rows && !in.Empty(); ++r) {
    if (in.Byte() % 8 == 0) {
      PushValue(L, in);  // a row that is no table
    } else {
      lua_newtable(L);
      const int columns = std::min(width, 12) + (in.Byte() % 2);
      for (int c = 1; c <= columns; ++c) {
        PushValue(L, in);
        lua_rawseti(L, -2, c);
      }
    }
    lua_rawseti(L, -2, r);
  }
}

void CheckTable(TFuzzInput& in) {
  TLua& lua = State();
  lua_State* L = lua.State();
  lua_settop(L, 0);
  BuildTable(L, in);
  QImage image;
  const bool ok = LuaTableToBitmap(L, image);
  FUZZ_CHECK(lua_gettop(L) == 1, "stack");
  if (ok && !image.isNull()) {
    const int bits = LuaImageBits(image.format());
    if (bits == 8 || bits == 24 || bits == 32) {
      FUZZ_CHECK(BitmapToLuaTable(L, image), "write");
      QImage back;
      FUZZ_CHECK(LuaTableToBitmap(L, back), "read back");
      if (bits == 8) {
        // The palette is not written: compare the indices.
        for (int y = 0; y < image.height(); ++y)
          for (int x = 0; x < image.width(); ++x) FUZZ_CHECK(back.pixelIndex(x, y) == image.pixelIndex(x, y), "index");
      } else {
        FUZZ_CHECK(back == image, "round trip");
      }
    }
  }
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
}

void CheckFile(TFuzzInput& in) {
  static QTemporaryDir folder;
  const QString name = folder.filePath("picture");
  {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const std::string bytes = in.Rest();
    file.write(bytes.data(), qint64(bytes.size()));
  }
  TDraw draw;
  draw.SetProjectDirectory(folder.path());
  const QImage* image = draw.CachedImage(draw.ImageFileName("PROJECT/picture"));
  if (image) FUZZ_CHECK(!image->isNull(), "null image cached");
  FUZZ_CHECK(draw.CachedImage(draw.ImageFileName("PROJECT\\picture")) == image, "cache");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  if (in.Byte() == 'F') CheckFile(in);
  else CheckTable(in);
  return 0;
}
