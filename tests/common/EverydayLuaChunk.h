#pragma once
// An everyday Lua chunk of some size, for the load tests and the load benchmark alike:
// functions with locals, loops, tables, string calls, a goto continue, method calls.
#include <string>

// The functions M.f0 .. M.f<functions - 1> of a local table M, without a return: the
// caller ends the chunk with what it needs.
inline std::string EverydayLuaFunctions(int functions) {
  std::string text = "local M = {}\nlocal insert, format = table.insert, string.format\n";
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    text += "function M.f" + n + "(items, limit)\n"
            "  local out, count, total = {}, 0, 0\n"
            "  for k, v in ipairs(items) do\n"
            "    if v > limit then goto continue end\n"
            "    count = count + 1\n"
            "    total = total + v * " + n + "\n"
            "    insert(out, format('%d=%g', k, v))\n"
            "    ::continue::\n"
            "  end\n"
            "  while count > 10 do count = count - 10 if count == 15 then break end end\n"
            "  return { name = 'f" + n + "', count = count, total = total, text = table.concat(out, ',') }\n"
            "end\n";
  }
  return text;
}
