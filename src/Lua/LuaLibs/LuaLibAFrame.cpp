// The aFrame script library.

#include "Lua/LuaLibs/LuaLibAFrame.h"

#include "Core/Color.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace {

std::atomic<TAFramePage*> CurrentPage{nullptr};

const char SceneTag = 0;

// The scene's element counter; a full userdata that the scene table keeps alive.
struct TScene {
  std::int32_t Counter;
};

// C's %g (six significant digits), independent of the locale.
void AppendNumber(std::string& out, double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  out.append(buffer, result.ptr);
}

// Element i of the table at index as a number; 0 when missing or no number.
double Element(lua_State* L, int index, int i) {
  lua_rawgeti(L, index, i);
  const double value = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
  lua_pop(L, 1);
  return value;
}

void AppendHex(std::string& out, unsigned value) {
  static constexpr char Digits[] = "0123456789abcdef";
  out += Digits[(value >> 4) & 0xF];
  out += Digits[value & 0xF];
}

// The attribute text of the key/value pair on the stack (value at index -1), or nothing
// for a value of another type than the key accepts. A colour text that does not convert
// gives false and leaves its message on the stack.
bool AppendAttribute(lua_State* L, std::string& out, const std::string& key) {
  const int value = lua_gettop(L);
  const int type = lua_type(L, value);
  std::string text;
  if (key == "visible") {
    if (type != LUA_TBOOLEAN) return true;
    text = lua_toboolean(L, value) ? "true" : "false";
  } else if (key == "radius" || key == "width" || key == "height") {
    if (type != LUA_TNUMBER) return true;
    AppendNumber(text, lua_tonumber(L, value));
  } else if (key == "color") {
    unsigned rgb = 0;
    if (type == LUA_TSTRING) {
      std::string colour = lua_tostring(L, value);
      if (!colour.empty() && colour[0] == '#') colour.replace(0, 1, "0x");
      TColor converted;
      if (!TryStringToColor(colour, converted)) {
        lua_pushfstring(L, "'%s' is not a valid integer value", colour.c_str());
        return false;
      }
      const auto c = std::uint32_t(converted);
      rgb = ((c >> 16) & 0xFF) << 16 | ((c >> 8) & 0xFF) << 8 | (c & 0xFF);
    } else if (type == LUA_TTABLE) {
      auto channel = [&](int i) {
        const double v = Element(L, value, i) * 255;
        // Values beyond 0..1 are not clamped: they keep their low 8 bits.
        return unsigned(static_cast<long long>(std::trunc(std::isfinite(v) ? v : 0.0))) & 0xFF;
      };
      rgb = channel(1) << 16 | channel(2) << 8 | channel(3);
    } else {
      return true;
    }
    text = "#";
    AppendHex(text, rgb >> 16);
    AppendHex(text, rgb >> 8);
    AppendHex(text, rgb);
  } else if (key == "position" || key == "rotation" || key == "scale") {
    if (type != LUA_TTABLE) return true;
    for (int i = 1; i <= 3; ++i) {
      if (i > 1) text += ' ';
      AppendNumber(text, Element(L, value, i));
    }
  } else {
    // geometry, material and every other key: a string, unchanged.
    if (type != LUA_TSTRING) return true;
    std::size_t length = 0;
    const char* bytes = lua_tolstring(L, value, &length);
    text.assign(bytes, length);
  }
  out += ' ';
  out += key;
  out += "=\"";
  out += text;
  out += '"';
  return true;
}

// Writes one element: "<a-NAME attributes></a-NAME>\n" under the scene's counter. False
// (nothing written, the message on top of the stack) when an attribute fails.
bool WriteElement(lua_State* L, TScene& scene, const char* name) {
  std::string text = "<a-";
  text += name;
  lua_pushnil(L);
  while (lua_next(L, 2) != 0) {
    // A copy of the key is turned into text; lua_next needs the original.
    lua_pushvalue(L, -2);
    std::size_t length = 0;
    const char* key = lua_tolstring(L, -1, &length);
    const std::string keyText = key ? std::string(key, length) : std::string();
    lua_pop(L, 1);
    if (key && !AppendAttribute(L, text, keyText)) {
      lua_replace(L, 2);  // the message, in place of the table; the traversal ends
      lua_settop(L, 2);
      return false;
    }
    lua_pop(L, 1);
  }
  text += "></a-";
  text += name;
  text += ">\n";
  if (TAFramePage* page = CurrentPage.load()) page->Add(scene.Counter, text);
  ++scene.Counter;
  return true;
}

template <const char* Name>
int WriteMethod(lua_State* L) {
  TScene& scene = *LuaLibGetSelf<TScene>(L, &SceneTag);
  LuaLibCheckArgs(L, 2, "");
  luaL_checktype(L, 2, LUA_TTABLE);
  lua_settop(L, 2);
  // The texts of the element are gone when the error is raised.
  if (!WriteElement(L, scene, Name)) return lua_error(L);
  return 0;
}

constexpr char Box[] = "box";
constexpr char Sphere[] = "sphere";
constexpr char Cylinder[] = "cylinder";
constexpr char Plane[] = "plane";
constexpr char Sky[] = "sky";
constexpr char Light[] = "light";
constexpr char Entity[] = "entity";

const TLuaLibraryMethod SceneMethods[] = {
    LuaLibMethod<WriteMethod<Box>>("box"),       LuaLibMethod<WriteMethod<Sphere>>("sphere"),
    LuaLibMethod<WriteMethod<Cylinder>>("cylinder"), LuaLibMethod<WriteMethod<Plane>>("plane"),
    LuaLibMethod<WriteMethod<Sky>>("sky"),       LuaLibMethod<WriteMethod<Light>>("light"),
    LuaLibMethod<WriteMethod<Entity>>("entity"), LuaLibMethodEnd(),
};

int Open(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 1, ".port=8888");
  const lua_Integer port = n >= 1 ? luaL_checkinteger(L, 1) : 8888;
  if (TAFramePage* page = CurrentPage.load()) page->SetPort(std::uint16_t(port));
  return 0;
}

int Close(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  if (TAFramePage* page = CurrentPage.load()) page->SetPort(0);
  return 0;
}

int NewScene(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  auto* scene = static_cast<TScene*>(lua_newuserdata(L, sizeof(TScene)));
  scene->Counter = 1;
  LuaLibNewObject(L, &SceneTag, scene, nullptr, SceneMethods);
  // The table keeps the counter alive as long as the scene object lives.
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__counter");
  if (TAFramePage* page = CurrentPage.load()) {
    page->Clear();
    page->AddHeaderAndFooter();
  }
  return 1;
}

const TLuaLibraryEntry Entries[] = {
    LuaLibHeader("aFrame"),
    LuaLibFunction<Open>("open", ".port=8888"),
    LuaLibFunction<Close>("close", "."),
    LuaLibFunction<NewScene>("newScene", "."),
    LuaLibEnd(),
};

}  // namespace

namespace AFrameServices {
void SetPage(TAFramePage* page) { CurrentPage.store(page); }
TAFramePage* Page() { return ::CurrentPage.load(); }
}  // namespace AFrameServices

void TLuaLibAFrame::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
