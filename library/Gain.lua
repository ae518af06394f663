-- Gain: its input times k on its one output.
generic = { parameter = { k = 2.0 } }

function generic:init() end
function generic:apply() return true end
function generic:close() end

function generic:generate(target)
  return string.format([[
local block = {}
local k = %.17g
block.start = function() end
block.step = function(u) return k * (u or 0) end
block.stop = function() end
return block]], self.parameter.k)
end
