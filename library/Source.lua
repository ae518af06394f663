-- Signal source: amplitude * sin(2 pi frequency t) on its one output.
generic = { parameter = { amplitude = 1.0, frequency = 1.0 } }

function generic:init() end
function generic:apply() return true end
function generic:close() end

function generic:generate(target)
  local p = self.parameter
  return string.format([[
local block = {}
local amplitude, frequency = %.17g, %.17g
block.start = function() end
block.step = function()
  return amplitude * math.sin(2 * math.pi * frequency * sim.timeS)
end
block.stop = function() end
return block]], p.amplitude, p.frequency)
end
