-- The module that the console of the main Lua thread loads at start. It gives the
-- console a few helpers beside the global functions of the console library.
local console = {}

-- Prints a value; tables are printed with their fields, nested tables indented, up to
-- the given depth (default 2).
function console.dump(value, depth)
  depth = depth or 2
  local seen = {}
  local function dump(v, indent, level)
    if type(v) ~= 'table' then
      print(indent .. tostring(v))
      return
    end
    if seen[v] then
      print(indent .. tostring(v) .. ' (seen)')
      return
    end
    seen[v] = true
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do
      local item = v[k]
      if type(item) == 'table' and level < depth then
        print(indent .. tostring(k) .. ':')
        dump(item, indent .. '  ', level + 1)
      else
        print(indent .. tostring(k) .. ' = ' .. tostring(item))
      end
    end
  end
  dump(value, '', 1)
end

return console
