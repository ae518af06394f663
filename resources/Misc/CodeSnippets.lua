-- Code snippets of the Lua editor's context menu ("Code snippets").
--
-- The chunk returns one table: each key is a group (a submenu), each value a list of
-- entries. An entry is a string, or a function without arguments that returns the
-- string when the menu opens. Only the first line of an entry is used: it is the
-- menu item and the text that a click inserts at the cursor.
--
-- Edit this file with "Code snippets editor..."; the menu reads it anew each time it
-- opens.

return {
  ["Control flow"] = {
    "if condition then end",
    "if condition then else end",
    "for i = 1, n do end",
    "for key, value in pairs(t) do end",
    "for index, value in ipairs(t) do end",
    "while condition do end",
    "repeat until condition",
  },
  ["Functions"] = {
    "local function name(...) end",
    "function block.init() end",
    "function block.step() end",
    "function block.done() end",
    "local ok, message = pcall(f, ...)",
  },
  ["Strings"] = {
    "string.format(\"%d\", value)",
    "string.format(\"%.3f\", value)",
    "for word in string.gmatch(text, \"%S+\") do end",
    "local first, last = string.find(text, pattern, 1, true)",
  },
  ["Tables"] = {
    "table.insert(t, value)",
    "table.remove(t, index)",
    "table.concat(t, \", \")",
    "table.sort(t, function(a, b) return a < b end)",
  },
  ["Comments"] = {
    function() return "-- " .. os.date("%Y-%m-%d") end,
    "--[[ ]]",
    "-- TODO: ",
  },
}
