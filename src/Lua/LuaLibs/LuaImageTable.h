#pragma once
// Lua image tables: the plain tables in which scripts and the program exchange
// pictures, {width = w, height = h, bits = b, palette = {...}, row 1, ..., row h}.
// Row 1 is the top row; a pixel is a palette index (bits 8), {r, g, b} (bits 24) or
// {r, g, b, a} (bits 32) with reals from 0 to 1.
//
// Bit counts stand for these image formats (the "device-dependent" 0 is the screen's
// own format, RGB32):
//   0 RGB32, 1 Mono, 8 Indexed8, 15 RGB555, 16 RGB16, 24 RGB888, 32 ARGB32.
// Qt has no 4-bit format: a table with bits 4 gets its size and gives false. Only 8, 24
// and 32 carry pixel rows.
//
// Tables come from scripts that other people write: sizes are bounded, and a table
// that a metamethod makes fail gives false, never a Lua error through C++ frames.

#include <QImage>

struct lua_State;

// The largest image a table may describe (pixels).
inline constexpr long long LuaImageTableMaxPixels = 16LL * 1024 * 1024;

// Reads the image table on top of the stack into the image; true when all rows were
// read. On false the image keeps what it received so far (it may have its new size and
// format already). The stack is left as it was. A host exception parked during a
// metamethod is rethrown.
bool LuaTableToBitmap(lua_State* L, QImage& image);

// Pushes a new image table made from the image (an RGB32 image is written as bits 0
// with 24-bit rows). True when it was pushed; false (nothing pushed, the state's error
// message on the stack instead) when Lua ran out of memory on the way.
bool BitmapToLuaTable(lua_State* L, const QImage& image);

// The bit count of an image format (-1 for formats outside the list above), and the
// format of a bit count (Format_Invalid for counts outside it).
int LuaImageBits(QImage::Format format);
QImage::Format LuaImageFormat(int bits);
