/*
 * Runs short pieces of user-written Lua to turn status values into display text. The three
 * Evaluate functions share one path: FormulaState wraps the text into a function definition in a
 * new restricted state, CallFormula defines and calls it, and LuaText copies the result out before
 * the state is closed. Their Lua errors come back as text, whereas LoadFormatSnippets, which runs
 * a whole file under wider limits, lets them out to its caller.
 */
#include "Targets/StatusCodeFormula.h"

#include "Core/LuaText.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibToken.h"

#include <lua.hpp>

#include <memory>

namespace {

constexpr unsigned FormulaMask = TLua::LibString | TLua::LibMath | TLua::LibBit32;
// The snippets file gets base, package and os; os keeps only what tells the time.
constexpr unsigned SnippetMask = TLua::LibBase | TLua::LibPackage | TLua::LibOS;
constexpr double SnippetSeconds = 2.0;

// Only prepares the state; the chunk runs later in CallFormula, so the limits already hold while
// the function is being defined.
std::unique_ptr<TLua> FormulaState(const char* name, const std::string& chunk) {
  auto lua = std::make_unique<TLua>(QString::fromLatin1(name), chunk, FormulaMask);
  lua->Sandbox(StatusFormulaInstructionLimit, StatusFormulaMemoryLimit);
  return lua;
}

// A number or a string as Lua converts it to text; anything else is empty.
std::string LuaText(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TNUMBER && type != LUA_TSTRING) return {};
  lua_pushvalue(L, index);  // lua_tolstring changes a number in place
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string result(text, length);
  lua_pop(L, 1);
  return result;
}

// Runs the chunk that defines the function, then calls it with the value (and the
// kind when withKind); leaves the results on the stack and returns their count.
int CallFormula(TLua& lua, const char* function, const TStatusValue& value, bool withKind) {
  lua.Run(0);
  lua_State* L = lua.State();
  // A value that pushes nothing is passed as nil, so that the argument count given below stays
  // right.
  if (value.PushLua(L) == 0) lua_pushnil(L);
  if (withKind) lua_pushinteger(L, value.Kind());
  return lua.CallWithArguments(function, withKind ? 2 : 1, false);
}

// Must run before the chunk, which could otherwise call these functions or keep them. Of the
// standard os functions clock, date, difftime and time remain.
void TrimOs(lua_State* L) {
  lua_getglobal(L, "os");
  if (lua_istable(L, -1)) {
    for (const char* name : {"execute", "exit", "getenv", "remove", "rename", "tmpname", "setlocale"}) {
      lua_pushnil(L);
      lua_setfield(L, -2, name);
    }
  }
  lua_pop(L, 1);
}

// "Error " and the error's message.
std::string ErrorText(const TLuaError& error) {
  std::string message = error.what();
  // A message of blanks alone is erased whole, since the search then gives npos.
  message.erase(0, message.find_first_not_of(" \t"));
  return "Error " + message;
}

}  // namespace

TStatusFormatResult EvaluateStatusFormat(const std::string& format, const TStatusValue& value) {
  TStatusFormatResult result;
  if (format.empty()) {
    result.Text = value.ToText();
    return result;
  }
  try {
    // The format stands right after return, so it may be a list: "a, 1" gives the text and the
    // picture number.
    auto lua = FormulaState("StatusCodeFormat", "convert = function(a, t) return " + format + " end");
    lua_State* L = lua->State();
    const int count = CallFormula(*lua, "convert", value, true);
    // The results are the topmost values: with 5 values on the stack and 2 results the first is at
    // 4.
    const int first = lua_gettop(L) - count + 1;
    if (count >= 1) result.Text = LuaText(L, first);
    if (count >= 2) {
      const lua_Integer second = lua_tointegerx(L, first + 1, nullptr);
      // A second result of 1 with a true value gives 3 + 2 + 1 = 6. One that is no integer counts
      // as 0 and gives 3 or 4.
      result.Picture = int(3 + 2 * second + (value.AsBool() ? 1 : 0));
    }
    result.Colour = 0x800000;
  } catch (const TLuaError& error) {
    result.Text = ErrorText(error);
    result.Picture = -1;
    result.Colour = 0x0000FF;
    result.Error = true;
  }
  return result;
}

std::string EvaluateStatusHint(const std::string& hint, const TStatusValue& value, bool& error) {
  error = false;
  if (hint.empty()) return {};
  try {
    // Unlike a format, the hint is a whole function body and needs its own return; without one
    // there is no result and the text is empty.
    auto lua = FormulaState("StatusCodeHint", "hint = function(a) " + UnescapeLuaString(hint) + " end");
    lua_State* L = lua->State();
    const int count = CallFormula(*lua, "hint", value, false);
    return count >= 1 ? LuaText(L, lua_gettop(L) - count + 1) : std::string();
  } catch (const TLuaError& e) {
    error = true;
    return ErrorText(e);
  }
}

std::string EvaluateSliderFormat(const std::string& format, const TStatusValue& value) {
  if (format.empty()) return value.ToText();
  try {
    auto lua = FormulaState("StatusCodeSlider", "convert = function(a) return " + format + " end");
    lua_State* L = lua->State();
    const int count = CallFormula(*lua, "convert", value, false);
    return count >= 1 ? LuaText(L, lua_gettop(L) - count + 1) : std::string();
  } catch (const TLuaError& e) {
    return ErrorText(e);
  }
}

std::vector<TFormatSnippetGroup> LoadFormatSnippets(const QString& fileName) {
  std::vector<TFormatSnippetGroup> groups;
  const std::string script = ReadTextFile(fileName);
  if (script.empty()) return groups;
  TLua lua(QStringLiteral("FormatSnippets"), script, SnippetMask);
  // Ten times the formulas' instruction limit, so 10000000, with the same memory limit; the
  // watchdog adds a bound of 2 seconds.
  lua.Sandbox(StatusFormulaInstructionLimit * 10, StatusFormulaMemoryLimit);
  lua.SetWatchdog(new TLua::TWatchdog(SnippetSeconds));
  lua.AddLibrary(new TLuaLibToken, true);
  lua.AddLibrary(new TLuaLibBASE64, true);
  lua.AddLibrary(new TLuaLibMessagePack, true);
  lua_State* L = lua.State();
  TrimOs(L);
  const int top = lua_gettop(L);
  const int results = lua.Run(1);
  if (results != 1 || !lua_istable(L, -1)) {
    lua_settop(L, top);
    return groups;
  }
  // Kept as an absolute index, because the loops below push onto the stack and relative indexes
  // would shift.
  const int table = lua_gettop(L);
  lua_pushnil(L);
  // lua_next promises no order, so groups and entries need not come in the order of the file.
  while (lua_next(L, table) != 0) {
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      continue;
    }
    TFormatSnippetGroup group;
    group.Caption = QString::fromStdString(LuaText(L, -2));
    const int entries = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, entries) != 0) {
      // Works on a copy: the stack holds key, value and copy, and a function's copy is replaced by
      // its one result.
      lua_pushvalue(L, -1);
      if (lua_isfunction(L, -1)) {
        // Runs under the state's hook (limits and watchdog); its error becomes a record.
        const int status = lua_pcall(L, 0, 1, 0);
        if (status != LUA_OK) {
          // pcall left the error value on top of the stack, so the record is made before the stack
          // is cut back.
          TLuaError error(lua, status, "Snippet");
          lua_settop(L, top);
          throw error;
        }
      }
      const QString text = QString::fromStdString(LuaText(L, -1));
      // An entry that is neither text nor a number still takes its place, as an empty string.
      group.Entries << text.section(QLatin1Char('\n'), 0, 0);
      // Removes the copy and the value but leaves the key, which lua_next needs to go on.
      lua_pop(L, 2);
    }
    groups.push_back(std::move(group));
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  return groups;
}

std::string SnippetToFormat(const QString& caption) {
  QString text = caption;
  text.remove(QLatin1Char('&'));
  return text.trimmed().toStdString();
}

// Writes the index without the group, and the display text of the value, not the form that
// parameter files store.
std::string StatusCodeForwardText(const std::vector<TStatusCode>& codes) {
  std::string text;
  for (const TStatusCode& code : codes)
    AppendWithSeparator(text, std::to_string(code.GetIndex()) + "=" + code.Value.ToText(), ",");
  return text;
}
