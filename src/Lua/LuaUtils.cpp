// Value readers of the Lua state and the published-property walk from Lua.

#include "Lua/LuaUtils.h"

#include "Core/Error.h"
#include "Core/FontDescription.h"
#include "Core/PublishedProperties.h"
#include "Core/Utils.h"

#include <lua.hpp>

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// The absolute index of a table given as an index counted after one more push.
int TableIndexAfterPush(lua_State* L, int index) {
  // With five values on the stack, index -2 gives 5 + 1 - 2 + 1 = 5, the present top, so the -2
  // that callers pass names the top table before the field name is pushed. Positive indices and
  // pseudo-indices pass through unchanged.
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + 1 + index + 1 : index;
}

// Pushes the field (raw access: no metamethod runs); nil when the index holds no table.
void PushField(lua_State* L, int index, const char* name) {
  const int table = TableIndexAfterPush(L, index);
  // One value is pushed on either path, so the field readers can pop exactly one without knowing
  // whether there was a table.
  if (lua_type(L, table) != LUA_TTABLE) {
    lua_pushnil(L);
    return;
  }
  lua_pushstring(L, name);
  lua_rawget(L, table);
}

// Lua's text of a string or number, taken from a copy so that a number stays a number.
std::string ValueText(lua_State* L, int index) {
  // lua_tolstring converts a number in place, which would also confuse lua_next if the number were
  // a key in a running traversal. The bytes are copied with their length before the pop, so
  // embedded zeros survive and the text outlives the stack slot.
  lua_pushvalue(L, index);
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string result = text ? std::string(text, length) : std::string();
  lua_pop(L, 1);
  return result;
}

// A double truncated toward zero, its low 32 bits.
std::int32_t TruncateLow32(double x) {
  if (!std::isfinite(x)) return 0;
  // fmod keeps the sign and brings the magnitude below 2^32, so the cast to 64 bits is in range.
  // For example, 4294967297.0 gives 1, and -1.5 gives -1, whose low 32 bits are all set.
  const double wrapped = std::fmod(std::trunc(x), 4294967296.0);
  return std::int32_t(std::uint32_t(std::int64_t(wrapped)));
}

// Reads one colour part from 0 to 1 and scales it to 0 to 255, cutting off the fraction: 0.5 gives
// 127.5 and so 127. A missing or non-numeric element counts as 0; a numeric string is accepted.
int Component(lua_State* L, int table, int element) {
  lua_rawgeti(L, table, element);
  int isNumber = 0;
  const double value = lua_tonumberx(L, -1, &isNumber);
  lua_pop(L, 1);
  // Written as a negated comparison so that NaN gives 0 as well, as negative values do.
  if (!isNumber || !(value > 0)) return 0;
  const double scaled = std::trunc(value * 255);
  // The limit is tested before the cast, because converting a huge or infinite double to int is
  // undefined.
  return scaled >= 255 ? 255 : int(scaled);
}

// The first lookup that succeeds wins, so a name that both kinds of lookup know gets the colour
// from TryStringToColor.
bool NameToColor(const std::string& text, TColor& color) {
  return TryStringToColor(text, color) || TryStringToColor("cl" + text, color) ||
         WebColorNameToColor(text, color) || WebColorNameToColor("clWeb" + text, color);
}

// Tells names from number texts for LuaGetColorField, which must swap red and blue only for the
// latter; the colour found is thrown away.
bool IsColorName(std::string_view text) {
  TColor dummy{};
  return IdentToColor(text, dummy);
}

}  // namespace

TColor LuaToColor(lua_State* L, int index, TColor defaultColor) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      // The mask comes after the reduction to 32 bits: 0x1FF0000 becomes 0xFF0000 and -1 becomes
      // 0xFFFFFF before the swap.
      return SwapRedBlue(TruncateLow32(lua_tonumber(L, index)) & 0xFFFFFF);
    case LUA_TSTRING: {
      TColor color{};
      return NameToColor(ValueText(L, index), color) ? color : defaultColor;
    }
    case LUA_TTABLE: {
      const int table = lua_absindex(L, index);
      // The three calls may run in any order, which is harmless because each one leaves the stack
      // as it found it.
      return RGBToColor(Component(L, table, 1), Component(L, table, 2), Component(L, table, 3));
    }
    default: return defaultColor;
  }
}

// Only a real boolean counts. Lua's own truth rule is not applied, so 0, "true" and an absent
// field all give the default.
bool LuaGetBooleanField(lua_State* L, int index, const char* name, bool defaultValue) {
  PushField(L, index, name);
  const bool result = lua_type(L, -1) == LUA_TBOOLEAN ? lua_toboolean(L, -1) != 0 : defaultValue;
  lua_pop(L, 1);
  return result;
}

int LuaGetIntegerField(lua_State* L, int index, const char* name, int defaultValue) {
  PushField(L, index, name);
  int result = defaultValue;
  if (lua_type(L, -1) == LUA_TNUMBER || lua_type(L, -1) == LUA_TSTRING) {
    int isNumber = 0;
    const double value = lua_tonumberx(L, -1, &isNumber);
    if (isNumber) {
      const double t = std::trunc(value);
      // Out-of-range values saturate instead of wrapping: 1e10 gives 2147483647, while -3.9 gives
      // -3 and NaN gives 0. The comparisons must come before the cast, which is undefined outside
      // the range of int.
      result = std::isnan(t) ? 0 : t >= 2147483647.0 ? 2147483647 : t <= -2147483648.0 ? int(-2147483647 - 1) : int(t);
    }
  }
  lua_pop(L, 1);
  return result;
}

std::string LuaGetStringField(lua_State* L, int index, const char* name, const std::string& defaultValue) {
  PushField(L, index, name);
  std::string result = defaultValue;
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) result = ValueText(L, -1);
  lua_pop(L, 1);
  return result;
}

// The caller owns the reference and has to release it with luaL_unref, or the function stays alive
// as long as the state. luaL_ref gives a function a positive number, so 0 is free to mean none.
int LuaGetFunctionRef(lua_State* L, int index, const char* name) {
  PushField(L, index, name);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return 0;
  }
  // luaL_ref pops the function itself, so no lua_pop is needed on this path.
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

TColor LuaGetColorField(lua_State* L, int index, const char* name, TColor defaultColor) {
  PushField(L, index, name);
  const int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    lua_pop(L, 1);
    return defaultColor;
  }
  const std::string text = ValueText(L, -1);
  // Popped before the text is parsed, since StringToColor may throw and the stack must be balanced
  // by then.
  lua_pop(L, 1);
  const TColor color = StringToColor(text);
  // Numbers are written 0xRRGGBB by scripts; a colour name means what it says.
  return IsColorName(text) ? color : SwapRedBlue(color);
}

// The same index serves for all three fields because each reader restores the stack. A colour text
// that cannot be read throws after the size has been set and before the styles are looked at.
void LuaReadFont(lua_State* L, int index, TFontDescription& font) {
  // The largest int stands for "no size given". Larger numbers saturate to the same value, so they
  // leave the size alone too.
  const int size = LuaGetIntegerField(L, index, "size", 2147483647);
  if (size != 2147483647) font.Size = size;
  const TColor color = LuaGetColorField(L, index, "color", font.Color);
  if (color != font.Color) font.Color = color;
  // Each letter is searched for anywhere in the text and in upper case only: "BI" sets bold and
  // italic, "b" sets nothing.
  const std::string style = LuaGetStringField(L, index, "style", "");
  if (style.find('B') != std::string::npos) font.Style |= TFontDescription::fsBold;
  if (style.find('I') != std::string::npos) font.Style |= TFontDescription::fsItalic;
  if (style.find('U') != std::string::npos) font.Style |= TFontDescription::fsUnderline;
  if (style.find('S') != std::string::npos) font.Style |= TFontDescription::fsStrikeOut;
}

void LuaReadSeriesData(lua_State* L, int index, TLuaSeriesTarget& series) {
  PushField(L, index, "Data");
  if (lua_type(L, -1) == LUA_TTABLE) {
    const lua_Integer count = lua_Integer(lua_rawlen(L, -1));
    for (lua_Integer i = 1; i <= count; ++i) {
      lua_rawgeti(L, -1, i);
      int isNumber = 0;
      double value = lua_tonumberx(L, -1, &isNumber);
      lua_pop(L, 1);
      // A point is added even for an element that is no number, so later points keep their places:
      // {1, "x", 3} gives 1, 0, 3. A numeric string such as "2" counts as a number.
      if (!isNumber) value = 0;
      series.AddPoint(value, QString(), clDefault);
    }
  }
  lua_pop(L, 1);
}

// Null means the top was no table, while an empty table gives an empty list, so callers can tell
// the two apart.
std::unique_ptr<QStringList> LuaStringList(lua_State* L) {
  if (lua_type(L, -1) != LUA_TTABLE) return nullptr;
  auto list = std::make_unique<QStringList>();
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int type = lua_type(L, -1);
    list->append(type == LUA_TSTRING || type == LUA_TNUMBER ? QString::fromStdString(ValueText(L, -1)) : QString());
    // Only the value is popped, because lua_next needs the key to find the next pair. At the end
    // it pops the last key itself, which leaves the table on top again.
    lua_pop(L, 1);
  }
  return list;
}

namespace {

std::string UpperAscii(std::string text) {
  // The cast is needed because toupper is undefined for negative char values. Working byte by byte
  // keeps the length, which the prefix comparison in LuaGlobalNames relies on.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Walks down one table per path segment, keeping the current table in a single stack slot, then
// lists the keys of the last table that begin with what remains of the path. For "MATH.S" it finds
// math among the globals and then compares the first character of each key with "S".
void LuaGlobalNames(lua_State* L, const std::string& path, std::vector<TLuaGlobalName>& list) {
  list.clear();
  const int top = lua_gettop(L);
  lua_pushglobaltable(L);
  std::string rest = path;
  for (;;) {
    // Dots are split off before colons: "A.B:C" goes to table A, then to B, and lists the keys
    // beginning with "C".
    const char separator = rest.find('.') != std::string::npos ? '.' : rest.find(':') != std::string::npos ? ':' : 0;
    if (!separator) break;
    const std::string prefix = SplitAtChar(rest, separator);
    const int table = lua_gettop(L);
    bool found = false;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
      // If several keys differ only in case, the first one met in traversal order is taken.
      // Checking the key's type first leaves out number keys.
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE &&
          UpperAscii(ValueText(L, -2)) == prefix) {
        lua_replace(L, table);  // the found table becomes the current one
        lua_pop(L, 1);          // the key
        found = true;
        break;
      }
      lua_pop(L, 1);
    }
    if (!found) {
      lua_settop(L, top);
      return;
    }
  }
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::size_t length = 0;
      // Reading the key in place is allowed here because it is known to be a string; converting a
      // number key would break the traversal.
      const char* key = lua_tolstring(L, -2, &length);
      const std::string keyText(key, length);
      // An empty rest matches every string key, so a path ending in a separator lists the whole
      // table.
      if (keyText.size() >= rest.size() && UpperAscii(keyText.substr(0, rest.size())) == rest) {
        const int type = lua_type(L, -1);
        list.push_back({QString::fromLatin1(lua_typename(L, type)) + ' ' + QString::fromStdString(keyText), type});
      }
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
}

// ---------------------------------------------------------------------------------------
// Published properties

namespace {

const char* const Source = "Lua\\LuaUtils";

// The argument error text of the Lua library ("bad argument #3 to 'set' (number
// expected, got boolean)"), raised as TError: no longjmp may pass the C++ frames here.
[[noreturn]] void ArgumentError(lua_State* L, int index, const std::string& message) {
  // Made absolute before anything is pushed, while a negative index still refers to the caller's
  // stack.
  int argument = index > 0 ? index : lua_absindex(L, index);
  std::string where;
  lua_Debug ar;
  std::string function = "?";
  if (lua_getstack(L, 0, &ar)) {
    lua_getinfo(L, "n", &ar);
    // In a method call the object is the hidden first argument and is not counted: for obj:set(x),
    // stack index 2 is reported as argument 1.
    if (ar.namewhat && std::strcmp(ar.namewhat, "method") == 0) --argument;
    if (ar.name) function = ar.name;
  }
  // Level 1 is the function that called the running C function, so the message starts with the
  // script's position, or with nothing when that is unknown.
  luaL_where(L, 1);
  where = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  throw TError(Source, __LINE__,
               where + "bad argument #" + std::to_string(argument) + " to '" + function + "' (" + message + ")");
}

[[noreturn]] void TypeError(lua_State* L, int index, const char* expected) {
  ArgumentError(L, index, std::string(expected) + " expected, got " + luaL_typename(L, index));
}

// Accepts what Lua itself converts, such as 3.0 or "10". 3.5 is a number without an integer form
// and gets its own message; a table gets the type error.
lua_Integer CheckInteger(lua_State* L, int index) {
  int isInteger = 0;
  const lua_Integer value = lua_tointegerx(L, index, &isInteger);
  if (!isInteger) {
    if (lua_isnumber(L, index)) ArgumentError(L, index, "number has no integer representation");
    TypeError(L, index, "number");
  }
  return value;
}

double CheckNumber(lua_State* L, int index) {
  int isNumber = 0;
  const double value = lua_tonumberx(L, index, &isNumber);
  if (!isNumber) TypeError(L, index, "number");
  return value;
}

std::string CheckString(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER) TypeError(L, index, "string");
  return ValueText(L, index);
}

// Gives null when the property holds no object, so both property walks check the result before
// going on.
QObject* ObjectOf(const QMetaProperty& property, QObject* object) {
  return property.read(object).value<QObject*>();
}

// Wraps the text in the property's own type; anything other than the two Qt types is handled as
// std::string. ReadText makes the same choice and has to stay in step.
void WriteText(const QMetaProperty& property, QObject* object, const std::string& text) {
  switch (property.metaType().id()) {
    case QMetaType::QString: property.write(object, QVariant(QString::fromStdString(text))); break;
    case QMetaType::QByteArray: property.write(object, QVariant(QByteArray::fromStdString(text))); break;
    default: property.write(object, QVariant::fromValue(text)); break;
  }
}

std::string ReadText(const QMetaProperty& property, QObject* object) {
  const QVariant value = property.read(object);
  switch (property.metaType().id()) {
    case QMetaType::QString: return value.toString().toStdString();
    case QMetaType::QByteArray: return value.toByteArray().toStdString();
    default: return value.value<std::string>();
  }
}

}  // namespace

// For "Font.Size" the first round reads the object in Font and the second pushes its Size. Exactly
// one value is pushed on success and none when it throws.
void LuaGetProperty(lua_State* L, QObject* component, const std::string& path) {
  std::string rest = path;
  QObject* object = component;
  std::string segment = SplitAtChar(rest, '.');
  for (;;) {
    QMetaProperty property;
    if (!object || !FindPublishedProperty(*object, segment, property))
      throw TError(Source, __LINE__, "Can't find property '" + segment + "'");
    const TPropertyKind kind = PropertyKind(property);
    switch (kind) {
      case tkInteger:
        // Both branches narrow to a signed 32-bit value, so anything above 2147483647 reaches Lua
        // as negative: 4294967295 becomes -1.
        if (IsColorProperty(property))
          lua_pushinteger(L, lua_Integer(std::int32_t(property.read(object).value<TColor>())));
        else
          lua_pushinteger(L, lua_Integer(std::int32_t(property.read(object).toLongLong())));
        return;
      case tkInt64:
        lua_pushinteger(L, lua_Integer(property.read(object).toLongLong()));
        return;
      case tkEnumeration: {
        const int value = property.read(object).toInt();
        if (IsBooleanLike(property, false)) {
          lua_pushboolean(L, value != 0);
        } else {
          // The first entry with this value gives the name; a value without an entry is pushed as
          // an empty string.
          std::string name;
          for (const auto& entry : EnumValues(property))
            if (entry.Value == value) {
              name = entry.Name;
              break;
            }
          lua_pushlstring(L, name.data(), name.size());
        }
        return;
      }
      case tkFloat:
        lua_pushnumber(L, property.read(object).toDouble());
        return;
      case tkString:
      case tkLString:
      case tkUString: {
        const std::string text = ReadText(property, object);
        lua_pushlstring(L, text.data(), text.size());
        return;
      }
      case tkClass: {
        QObject* inner = ObjectOf(property, object);
        if (!inner) throw TError(Source, __LINE__, "Property '" + segment + "' holds no object");
        object = inner;
        segment = SplitAtChar(rest, '.');
        break;
      }
      default:
        throw TError(Source, __LINE__, "Unsupported property kind " + std::to_string(int(kind)));
    }
  }
}

void LuaSetProperty(lua_State* L, QObject* component, const std::string& path, int index) {
  index = lua_absindex(L, index);
  // Tested before the path is walked, so with nil even an unknown property name raises no error.
  if (lua_isnoneornil(L, index)) return;
  std::string rest = path;
  QObject* object = component;
  for (;;) {
    const std::string segment = SplitAtChar(rest, '.');
    QMetaProperty property;
    if (!FindPublishedProperty(*object, segment, property))
      throw TError(Source, __LINE__, "Can't find property '" + segment + "'");
    const TPropertyKind kind = PropertyKind(property);
    switch (kind) {
      case tkInteger:
        if (IsColorProperty(property)) {
          // A string is parsed as a colour, but a number is taken directly in TColor order,
          // without the red and blue swap that LuaToColor does.
          const TColor color = lua_type(L, index) == LUA_TSTRING ? StringToColor(ValueText(L, index))
                                                                 : TColor(std::int32_t(CheckInteger(L, index)));
          property.write(object, QVariant::fromValue(color));
        } else {
          property.write(object, QVariant(std::int32_t(CheckInteger(L, index))));
        }
        return;
      case tkEnumeration: {
        if (IsBooleanLike(property, false)) {
          // Lua's truth rule applies: 0 and "" set true, and only false sets false, since nil has
          // already returned.
          const bool value = lua_toboolean(L, index) != 0;
          property.write(object, property.metaType().id() == QMetaType::Bool ? QVariant(value) : QVariant(value ? 1 : 0));
          return;
        }
        const auto values = EnumValues(property);
        // Strings are compared with the entry names exactly, including case. A digit string is
        // also treated as a name, never as a number.
        if (lua_type(L, index) == LUA_TSTRING) {
          const std::string text = ValueText(L, index);
          DebugOutput(text + "\n");
          std::string candidates;
          for (const auto& entry : values) {
            DebugOutput("    " + entry.Name + "\n");
            if (entry.Name == text) {
              property.write(object, QVariant(entry.Value));
              return;
            }
            candidates += " " + entry.Name;
          }
          const std::string message = "Set poperty error: Unknown " + text + " (" + candidates + " )";
          DebugOutput(message + "\n");
          throw TError(Source, __LINE__, message);
        }
        lua_Integer value = CheckInteger(L, index);
        // Numbers are limited to the first and last entry, which relies on the entries being in
        // ascending order: with values 0 to 3, 7 becomes 3 and -1 becomes 0. A number in a gap
        // between entries is written as it is.
        if (!values.empty()) value = std::clamp<lua_Integer>(value, values.front().Value, values.back().Value);
        property.write(object, QVariant(int(value)));
        return;
      }
      case tkFloat:
        property.write(object, QVariant(CheckNumber(L, index)));
        return;
      case tkString:
      case tkLString:
      case tkUString:
        WriteText(property, object, CheckString(L, index));
        return;
      case tkSet: {
        const std::string text = CheckString(L, index);
        int value = 0;
        try {
          // The whole text is parsed before the write, so a bad one leaves the property unchanged.
          // The error is thrown again only to put the setter's prefix in front.
          value = StringToSet(property, text);
        } catch (const TError& e) {
          throw TError(Source, __LINE__, "Set poperty error: " + e.Message());
        }
        property.write(object, QVariant(value));
        return;
      }
      case tkClass: {
        QObject* inner = ObjectOf(property, object);
        // An empty object property ends the walk quietly here, whereas LuaGetProperty throws
        // because it has no value to push.
        if (!inner) return;
        object = inner;
        break;
      }
      default:
        throw TError(Source, __LINE__, "Unsupported property kind " + std::to_string(int(kind)));
    }
  }
}
