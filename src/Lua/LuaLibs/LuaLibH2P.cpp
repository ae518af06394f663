/*
 * Turns a text framed by START and END into a Lua array of section tables. The text is cut into
 * views that point into it, so it must outlive the parsing. One shared index then walks the lines:
 * a header line opens a section, and one of two readers consumes the lines that belong to it and
 * leaves the index on the line it could not use, which becomes the next header. The readers write
 * into the section table on top of the Lua stack, so that table must be there when they are
 * called.
 */
#include "Lua/LuaLibs/LuaLibH2P.h"

#include "Core/Utils.h"
#include "Lua/LuaLib.h"
#include "Lua/LuaLibrary.h"

#include <QFileInfo>

#include <cctype>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

// A final line feed adds no empty line, so "START\nEND\n" gives two lines, while empty lines in
// the middle are kept.
std::vector<std::string_view> Lines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.data() + start, stop - start);
    start = end + 1;
  }
  return lines;
}

// The whole line as an integer code; 0 for anything else.
lua_Integer Code(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const bool negative = i < line.size() && line[i] == '-';
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) ++i;
  const std::size_t digits = i;
  long long v = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    // Tested before multiplying: v is at most 2^53 here, so ten times it plus a digit still fits
    // 64 bits.
    if (v > (1LL << 53)) return 0;
    v = v * 10 + (line[i] - '0');
  }
  // No digits, or anything after them, even a blank, makes the line no code.
  if (i == digits || i != line.size()) return 0;
  return negative ? -v : v;
}

// A field as a number (integer when integral) or else as a string.
void PushField(lua_State* L, const std::string& field) {
  if (IsNumberText(field)) {
    const double v = TextToFloat(field);
    // The bound lies just under 2^63, so the cast to a 64-bit integer stays defined; larger values
    // stay floats.
    if (v == std::trunc(v) && std::fabs(v) < 9.2e18) {
      lua_pushinteger(L, lua_Integer(v));
      return;
    }
    lua_pushnumber(L, v);
    return;
  }
  lua_pushlstring(L, field.data(), field.size());
}

// Points are numbered on across lines until an empty line or one starting with a capital.
// "1,2,3;4,5;6,7,8,9" gives {1,2,3} and {6,7,8}: the pair is dropped and so is the fourth number.
void ReadDGM(lua_State* L, const std::vector<std::string_view>& lines, std::size_t& index, std::size_t bound) {
  lua_newtable(L);
  lua_Integer point = 0;
  for (; index < bound; ++index) {
    const std::string_view line = lines[index];
    if (line.empty() || std::isupper(static_cast<unsigned char>(line[0]))) break;
    std::size_t start = 0;
    while (start <= line.size()) {
      std::size_t end = line.find(';', start);
      if (end == std::string_view::npos) end = line.size();
      const std::string_view part = line.substr(start, end - start);
      double xyz[3] = {};
      int n = 0;
      std::size_t f = 0;
      while (n < 3 && f <= part.size()) {
        std::size_t g = part.find(',', f);
        if (g == std::string_view::npos) g = part.size();
        xyz[n++] = TextToFloat(std::string(part.substr(f, g - f)));
        f = g + 1;
      }
      // A point needs its three numbers; empty parts (after a final ";") are skipped.
      if (n == 3 && !part.empty()) {
        lua_createtable(L, 3, 0);
        for (int k = 0; k < 3; ++k) {
          lua_pushnumber(L, xyz[k]);
          lua_rawseti(L, -2, k + 1);
        }
        lua_rawseti(L, -2, ++point);
      }
      start = end + 1;
    }
  }
  lua_setfield(L, -2, "xyz");
}

// Takes lines two at a time until a line is no code or is 0. Each non-empty field overwrites the
// one before, so code 10 with "5,,7," ends as [10] = 7.
void ReadPairs(lua_State* L, const std::vector<std::string_view>& lines, std::size_t& index, std::size_t bound) {
  while (index < bound) {
    const lua_Integer code = Code(lines[index]);
    if (code == 0) break;
    const std::string_view value = lines[index + 1];
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find(',', start);
      if (end == std::string_view::npos) end = value.size();
      if (end > start) {
        PushField(L, std::string(value.substr(start, end - start)));
        lua_rawseti(L, -2, code);
      }
      start = end + 1;
    }
    index += 2;
  }
}

// 0 when the sections are pushed, 1 when the file cannot be read, 2 when it is malformed.
int ReadFile(lua_State* L, const char* name) {
  const QString path = QString::fromUtf8(name);
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable() || std::size_t(info.size()) > H2PLibraryFileLimit) return 1;
  const std::string text = ReadRegularFile(path, H2PLibraryFileLimit + 1);
  // A length other than the one reported before reading counts as unreadable.
  if (text.size() != std::size_t(info.size())) return 1;
  return H2PPushSections(L, text) ? 0 : 2;
}

int Load(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".name");
  const char* name = luaL_checkstring(L, 1);
  // The errors are raised here, where no C++ object is alive.
  const int failure = ReadFile(L, name);
  if (failure == 1) return LuaLibReturnError(L, "Can't load file '%s'", name);
  if (failure == 2) return LuaLibReturnError(L, "Malformed file content");
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("h2p"),
    LuaLibFunction<Load>("load", ".name"),
    LuaLibEnd(),
};

}  // namespace

bool H2PPushSections(lua_State* L, const std::string& text) {
  const std::vector<std::string_view> lines = Lines(text);
  const std::size_t count = lines.size();
  // The size test comes first because front() and back() need a non-empty vector.
  if (count < 2 || lines.front() != "START" || lines.back() != "END") return false;
  luaL_checkstack(L, 8, "h2p");
  lua_newtable(L);
  lua_Integer section = 0;
  // Headers and values stand before the closing END: a code line's value line is at most
  // the last line before it.
  const std::size_t bound = count - 2;
  std::size_t index = 1;
  while (index < bound) {
    const std::string_view header = lines[index++];
    lua_newtable(L);
    lua_pushlstring(L, header.data(), header.size());
    lua_setfield(L, -2, "type");
    // Point lines have no value line after them, so this reader may go right up to END.
    if (header == "DGM")
      ReadDGM(L, lines, index, count - 1);
    else
      ReadPairs(L, lines, index, bound);
    lua_rawseti(L, -2, ++section);
  }
  return true;
}

void TLuaLibH2P::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
