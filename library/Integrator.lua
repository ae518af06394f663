-- Integrator: the forward-Euler integral of its input from the initial value y0.
generic = { parameter = { y0 = 0.0 } }

function generic:init() end
function generic:apply() return true end
function generic:close() end

function generic:generate(target)
  return string.format([[
local block = {}
local y0 = %.17g
local y, lastT
block.start = function() y, lastT = y0, nil end
block.step = function(u)
  if lastT then y = y + (u or 0) * (sim.timeS - lastT) end
  lastT = sim.timeS
  return y
end
block.stop = function() end
return block]], self.parameter.y0)
end
