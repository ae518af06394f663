-- Format snippets of the status-code window ("Format snippets") and of the status-code
-- settings dialog.
--
-- The chunk returns one table: each key is a group (a submenu), each value a list of
-- entries. An entry is a string, or a function without arguments that returns the
-- string when the menu opens. Only the first line of an entry is used: it is the menu
-- item and the format that a click sets. A format is one Lua expression in a (the
-- value) and t (its kind: 0 nil, 1 boolean, 2 integer, 3 number, 4 number pair); it may
-- use string, math and bit32. Returning a second value picks a picture: 3 + 2 x that
-- value, + 1 when the value is true.
--
-- Note: every "&" of an entry is removed when it is set.

return {
  ["Numbers"] = {
    "a * 0.1",
    "a * 0.01",
    "a * 0.001",
    "string.format(\"%.1f\", a)",
    "string.format(\"%.2f\", a)",
    "string.format(\"%.3f\", a)",
    "string.format(\"%d\", math.floor(a + 0.5))",
    "string.format(\"%.1f %%\", a * 100)",
  },
  ["Integers"] = {
    "string.format(\"0x%08X\", a)",
    "string.format(\"0x%04X\", a)",
    "string.format(\"%u\", a)",
    "bit32.band(a, 0xFF)",
    "bit32.rshift(a, 8)",
  },
  ["Units"] = {
    "string.format(\"%.1f V\", a)",
    "string.format(\"%.1f A\", a)",
    "string.format(\"%.1f °C\", a)",
    "string.format(\"%.0f rpm\", a)",
    "string.format(\"%.1f Hz\", a)",
  },
  ["States"] = {
    "a and \"on\" or \"off\"",
    "a and \"<font color=red>on</font>\" or \"off\"",
    "a and \"ready\" or \"not ready\"",
    "\"\", 0",
    "({[0] = \"idle\", \"running\", \"stopped\", \"fault\"})[a] or a",
  },
  ["Pairs"] = {
    "string.format(\"%.2f / %.2f\", a[1], a[2])",
    "string.format(\"%.2f\", math.sqrt(a[1] ^ 2 + a[2] ^ 2))",
  },
}
