// load in a restricted state beside Lua's own compile of the same text: everyday chunks
// and generated code of ordinary size (which must compile as they do in Lua's own load,
// at about its speed), and texts that keep Lua's compiler busy (which must end within
// the bound, refused at once or stopped). Times are the processor time of this thread.
//   bench_lua_load_bound [--quick]   (--quick leaves out Lua's own compile of the texts
//                                    that take it seconds)
// Each row: the text's size, Lua's own compile in a bare state, load in a state of all
// libraries (Lua's own load behind the program's wrapper), Lua's own compile in the
// restricted state (luaL_loadbufferx from C), the restricted state's load (each the
// median of nine, once for the slow ones), the ratio of the restricted state's load to
// that of the state of all libraries (the same call of load from Lua), and what the
// restricted load gave. Rows "by a reader" hand the text to load by a reader function
// in pieces of the size named (the bare and "own in r." columns compile it whole).
#include "Lua/Lua.h"
#include "Lua/LuaLoadGuard.h"
#include "common/EverydayLuaChunk.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string Everyday(int functions) {
  return EverydayLuaFunctions(functions) + "return M\n";
}

std::string DataTable(int rows) {
  std::string text = "return {\n";
  for (int i = 1; i <= rows; ++i)
    text += "  { id = " + std::to_string(i) + ", name = \"row " + std::to_string(i) + "\", value = " +
            std::to_string(i) + ".5, tags = { 'a', 'b' } },\n";
  return text + "}\n";
}

std::string Nested(int statements, const char* statement) {
  std::string layer = "local function f() local ";
  for (int i = 1; i <= 199; ++i) layer += (i > 1 ? "," : "") + std::string("a") + std::to_string(i);
  return Repeat(layer + " ", 190) + Repeat(statement, statements) + Repeat("end ", 190);
}

// A syntax error, then labels ::l1:: to ::l<n>::.
std::string LabelsAfterASyntaxError(int n) {
  std::string text = ")";
  for (int i = 1; i <= n; ++i) text += "::l" + std::to_string(i) + ":: ";
  return text;
}

struct TRow {
  std::string Name;
  std::string Text;
  bool Slow;  // Lua's own compile takes seconds
  int Reader = 0;  // the size of a reader function's pieces, 0 for a string
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const TRow rows[] = {
      {"everyday, 400 functions", Everyday(400), false},
      {"everyday, 4,000 functions", Everyday(4000), false},
      {"a data table of 20,000 rows", DataTable(20000), false},
      {"4 MB of x=1", Repeat("x=1 ", 1000000), false},
      {"200 locals around 250,000 statements", "local " + Repeat("a,", 199) + "a " + Repeat("x=y ", 250000), false},
      {"3,000 gotos waiting for one label", Repeat("goto x ", 3000) + "::x::", false},
      {"5,000 breaks of one loop", "while x do " + Repeat("if y then break end ", 5000) + "end", false},
      {"5,000 loops with a continue label",
       Repeat("for i = 1, 2 do if i then goto continue end x = i ::continue:: end ", 5000), false},
      {"everyday, 400 functions, by a reader of 100 B", Everyday(400), false, 100},
      {"everyday, 4,000 functions, by a reader of 4 KB", Everyday(4000), false, 4096},
      {"a syntax error before 1,000,000 labels", LabelsAfterASyntaxError(1000000), false},
      {"issue: 190 x 199 locals, 250,000 statements", Nested(250000, "x=y "), true},
      {"issue: 190 x 199 locals, 60,000 statements", Nested(60000, "x=1 "), true},
      {"a chain of 100,000 and", "local a local x = a" + Repeat(" and a", 100000), true},
      {"30,000 gotos waiting for one label", Repeat("goto x ", 30000) + "::x::", true},
      {"20,000 breaks of one loop", "while x do " + Repeat("if y then break end ", 20000) + "end", true},
  };
  double load[3] = {0, 0, 0};
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(file);
  }
  std::printf("load average %.2f %.2f %.2f; bound %.2f s, goto steps at most %.0f between two pieces\n", load[0],
              load[1], load[2], LuaLoadSeconds, LuaGotoWorkLimit);
  std::printf("%-46s %10s %10s %10s %10s %12s %7s  %s\n", "text", "bytes", "bare s", "all libs s", "own in r. s",
              "restricted s", "ratio", "load gave");
  lua_State* bare = luaL_newstate();
  TLua whole("bench", "", TLua::MaskAll);
  TLua restricted("bench", "", TLua::MaskRestricted);
  restricted.Restrict();
  // The processor time of load(text) in the state (by a reader function of pieces of
  // that many bytes); what it gave into gave.
  auto timeLoad = [](TLua& lua, const std::string& text, int reader, std::string& gave) {
    lua_State* L = lua.State();
    lua_pushlstring(L, text.data(), text.size());
    lua_setglobal(L, "text");
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::string by =
        reader == 0 ? std::string("text")
                    : "function() i = i + 1 return text:sub(i * n - n + 1, i * n) end";
    const std::string script = "local i, n = 0, " + std::to_string(reader) + " local f, e = load(" + by +
                               ") return f and 'compiled' or e";
    const double start = ThreadSeconds();
    lua.RunScript(script, 1);
    const double seconds = ThreadSeconds() - start;
    gave = lua_tostring(L, -1);
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_setglobal(L, "text");
    lua_gc(L, LUA_GCCOLLECT, 0);
    return seconds;
  };
  for (const TRow& row : rows) {
    const int runs = row.Slow ? 1 : 9;
    std::vector<double> own, all, inRestricted, bounded;
    std::string gave, allGave;
    // Nine runs, the order turned each time, each after a full collection.
    for (int i = 0; i < runs; ++i) {
      if (!(row.Slow && quick)) {
        const double start = ThreadSeconds();
        luaL_loadbufferx(bare, row.Text.data(), row.Text.size(), "=own", "t");
        own.push_back(ThreadSeconds() - start);
        lua_settop(bare, 0);
        lua_gc(bare, LUA_GCCOLLECT, 0);
        all.push_back(timeLoad(whole, row.Text, row.Reader, allGave));
      }
      auto ownInRestricted = [&] {
        lua_State* R = restricted.State();
        lua_gc(R, LUA_GCCOLLECT, 0);
        const double start = ThreadSeconds();
        luaL_loadbufferx(R, row.Text.data(), row.Text.size(), "=own", "t");
        inRestricted.push_back(ThreadSeconds() - start);
        lua_settop(R, 0);
        lua_gc(R, LUA_GCCOLLECT, 0);
      };
      if (i % 2 == 0 && !(row.Slow && quick)) ownInRestricted();
      bounded.push_back(timeLoad(restricted, row.Text, row.Reader, gave));
      if (i % 2 == 1 && !(row.Slow && quick)) ownInRestricted();
    }
    const double ownTime = own.empty() ? 0 : Median(own), allTime = all.empty() ? 0 : Median(all);
    const double inTime = inRestricted.empty() ? 0 : Median(inRestricted), boundedTime = Median(bounded);
    std::printf("%-46s %10zu %10.4f %10.4f %10.4f %12.4f %7.2f  %.70s\n", row.Name.c_str(), row.Text.size(), ownTime,
                allTime, inTime, boundedTime, allTime > 0 ? boundedTime / allTime : 0.0, gave.c_str());
    std::fflush(stdout);
  }
  lua_close(bare);
  return 0;
}
