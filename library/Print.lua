-- Printing sink: prints the time and its input every step, and the last value at the end.
generic = { parameter = { label = 'y' } }

function generic:init() end
function generic:apply() return true end
function generic:close() end

function generic:generate(target)
  return string.format([[
local block = {}
local label, last = %q, nil
block.start = function() end
block.step = function(u)
  last = u
  print(string.format('%%s(%%g) = %%g', label, sim.timeS, u or 0))
end
block.stop = function() print(string.format('%%s at the end = %%g', label, last or 0)) end
return block]], self.parameter.label)
end
