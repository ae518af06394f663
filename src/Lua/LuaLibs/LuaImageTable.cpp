#include "Lua/LuaLibs/LuaImageTable.h"

#include "Lua/Lua.h"

#include <algorithm>
#include <cmath>

namespace {

struct TBitsFormat {
  int Bits;
  QImage::Format Format;
};
// In the order of the classic pixel formats; 4 has no Qt format.
constexpr TBitsFormat BitsFormats[] = {
    {0, QImage::Format_RGB32},  {1, QImage::Format_Mono},    {4, QImage::Format_Invalid},
    {8, QImage::Format_Indexed8}, {15, QImage::Format_RGB555}, {16, QImage::Format_RGB16},
    {24, QImage::Format_RGB888}, {32, QImage::Format_ARGB32},
};

bool IsListedBits(int bits) {
  return std::any_of(std::begin(BitsFormats), std::end(BitsFormats), [bits](const auto& e) { return e.Bits == bits; });
}

int UnitToByte(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value > 1) return 255;
  return int(value * 255);
}

int ClampToByte(double value) {
  if (!(value > 0)) return 0;
  if (value > 255) return 255;
  return int(value);
}

// A number of a table field as Lua converts it (no number: 0), truncated and clamped.
long long TruncatedNumber(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  if (!(v == v)) return 0;
  return (long long)std::trunc(std::clamp(v, -1e15, 1e15));
}

// The element i of the table at index as a number (no number: 0); no metamethods.
double RawNumber(lua_State* L, int index, lua_Integer i) {
  lua_rawgeti(L, index, i);
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

struct TReadJob {
  QImage* Image;
  bool Ok;
};

// Arguments: the table, the job. Runs protected: width, height, bits and palette are
// read with metamethods, which may fail. No C++ object lives across a Lua call here.
int ReadProtected(lua_State* L) {
  auto* job = static_cast<TReadJob*>(lua_touserdata(L, 2));
  lua_getfield(L, 1, "width");
  lua_getfield(L, 1, "height");
  lua_getfield(L, 1, "bits");
  if (lua_isnil(L, -1) || lua_isnil(L, -2) || lua_isnil(L, -3)) return 0;
  const long long width = std::max(0LL, TruncatedNumber(L, -3));
  const long long height = std::max(0LL, TruncatedNumber(L, -2));
  const long long bits = TruncatedNumber(L, -1);
  lua_settop(L, 2);
  if (width > LuaImageTableMaxPixels || height > LuaImageTableMaxPixels || width * height > LuaImageTableMaxPixels)
    return 0;

  // The format: the listed one of the bit count; an unlisted count keeps the image's.
  QImage::Format format = job->Image->isNull() ? QImage::Format_RGB32 : job->Image->format();
  bool representable = true;
  if (IsListedBits(int(bits)) && bits == int(bits)) {
    format = LuaImageFormat(int(bits));
    representable = format != QImage::Format_Invalid;
    if (!representable) format = job->Image->isNull() ? QImage::Format_RGB32 : job->Image->format();
  }
  *job->Image = QImage(int(width), int(height), format);
  if (width > 0 && height > 0 && job->Image->isNull()) return 0;  // no memory for it
  if (!representable) return 0;

  if (format == QImage::Format_Indexed8) {
    QRgb palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = qRgb(i, i, i);
    lua_getfield(L, 1, "palette");
    if (lua_istable(L, -1)) {
      for (int i = 0; i < 256; ++i) {
        if (lua_rawgeti(L, -1, i + 1) == LUA_TTABLE) {
          palette[i] = qRgb(ClampToByte(RawNumber(L, -1, 1) * 255), ClampToByte(RawNumber(L, -1, 2) * 255),
                            ClampToByte(RawNumber(L, -1, 3) * 255));
        }
        lua_pop(L, 1);
      }
    }
    lua_settop(L, 2);
    job->Image->setColorTable(QList<QRgb>(palette, palette + 256));
  }
  if (format != QImage::Format_Indexed8 && format != QImage::Format_RGB888 && format != QImage::Format_ARGB32)
    return 0;

  for (long long row = 0; row < height; ++row) {
    if (lua_rawgeti(L, 1, lua_Integer(row + 1)) != LUA_TTABLE) return 0;
    uchar* line = job->Image->scanLine(int(row));
    for (long long column = 0; column < width; ++column) {
      const int type = lua_rawgeti(L, 3, lua_Integer(column + 1));
      if (format == QImage::Format_Indexed8) {
        line[column] = uchar(ClampToByte(lua_tonumber(L, -1)));
      } else {
        if (type != LUA_TTABLE) return 0;
        const int r = UnitToByte(RawNumber(L, -1, 1));
        const int g = UnitToByte(RawNumber(L, -1, 2));
        const int b = UnitToByte(RawNumber(L, -1, 3));
        if (format == QImage::Format_RGB888) {
          line[3 * column] = uchar(r);
          line[3 * column + 1] = uchar(g);
          line[3 * column + 2] = uchar(b);
        } else {
          const int a = UnitToByte(RawNumber(L, -1, 4));
          reinterpret_cast<QRgb*>(line)[column] = qRgba(r, g, b, a);
        }
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  job->Ok = true;
  return 0;
}

struct TWriteJob {
  const QImage* Image;
  int Bits;
};

void SetIntegerField(lua_State* L, const char* name, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, name);
}

// Argument: the job. Runs protected: building the tables may run out of memory.
int WriteProtected(lua_State* L) {
  const auto* job = static_cast<const TWriteJob*>(lua_touserdata(L, 1));
  const QImage& image = *job->Image;
  const int width = image.width(), height = image.height();
  lua_createtable(L, height, 3);
  SetIntegerField(L, "width", width);
  SetIntegerField(L, "height", height);
  SetIntegerField(L, "bits", job->Bits);
  const QImage::Format format = image.format();
  if (format != QImage::Format_Indexed8 && format != QImage::Format_RGB888 && format != QImage::Format_ARGB32)
    return 1;
  const int components = format == QImage::Format_ARGB32 ? 4 : 3;
  for (int row = 0; row < height; ++row) {
    const uchar* line = image.constScanLine(row);
    lua_createtable(L, width, 0);
    for (int column = 0; column < width; ++column) {
      if (format == QImage::Format_Indexed8) {
        lua_pushinteger(L, line[column]);
      } else {
        int r, g, b, a = 255;
        if (format == QImage::Format_RGB888) {
          r = line[3 * column];
          g = line[3 * column + 1];
          b = line[3 * column + 2];
        } else {
          const QRgb p = reinterpret_cast<const QRgb*>(line)[column];
          r = qRed(p);
          g = qGreen(p);
          b = qBlue(p);
          a = qAlpha(p);
        }
        lua_createtable(L, components, 0);
        lua_pushnumber(L, r / 255.0);
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, g / 255.0);
        lua_rawseti(L, -2, 2);
        lua_pushnumber(L, b / 255.0);
        lua_rawseti(L, -2, 3);
        if (components == 4) {
          lua_pushnumber(L, a / 255.0);
          lua_rawseti(L, -2, 4);
        }
      }
      lua_rawseti(L, -2, column + 1);
    }
    lua_rawseti(L, -2, row + 1);
  }
  return 1;
}

}  // namespace

int LuaImageBits(QImage::Format format) {
  if (format == QImage::Format_Invalid) return -1;
  for (const auto& e : BitsFormats)
    if (e.Format == format) return e.Bits;
  return -1;
}

QImage::Format LuaImageFormat(int bits) {
  for (const auto& e : BitsFormats)
    if (e.Bits == bits) return e.Format;
  return QImage::Format_Invalid;
}

bool LuaTableToBitmap(lua_State* L, QImage& image) {
  if (!lua_istable(L, -1)) return false;
  if (!lua_checkstack(L, 8)) return false;
  TReadJob job{&image, false};
  const int top = lua_gettop(L);
  lua_pushcfunction(L, &ReadProtected);
  lua_pushvalue(L, top);
  lua_pushlightuserdata(L, &job);
  // A metamethod of the table may fail: that is a table that cannot be read, not an
  // error of the caller (a host exception parked meanwhile is rethrown).
  LuaPCall(L, 2, 0, 0);
  lua_settop(L, top);
  return job.Ok;
}

bool BitmapToLuaTable(lua_State* L, const QImage& image) {
  int bits = LuaImageBits(image.format());
  QImage converted;
  const QImage* source = &image;
  if (bits == 0) {
    converted = image.convertToFormat(QImage::Format_RGB888);
    source = &converted;
  } else if (bits < 0 && !image.isNull()) {
    // Formats outside the list are written as the nearest listed one.
    const bool alpha = image.hasAlphaChannel();
    converted = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    source = &converted;
    bits = alpha ? 32 : 24;
  } else if (bits < 0) {
    bits = 0;
  }
  if (!lua_checkstack(L, 8)) return false;
  TWriteJob job{source, bits};
  lua_pushcfunction(L, &WriteProtected);
  lua_pushlightuserdata(L, &job);
  // Building many tables may run out of memory; the caller raises that after its own
  // objects are gone.
  return lua_pcall(L, 1, 1, 0) == LUA_OK;
}
