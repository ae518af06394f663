
blockGeneric = {
  libraryPath = 'Math/Gain',
  uuid = '9dfab09a-0c06-489f-9497-6d1b74e6b454',
  disabled = false,
  rateDivider = -1000000000000,
  inputPins = {
    flags = 0,
    [1] = {
      uuid = '3da215aa-f156-42fd-8bdf-9d17b23e8fb8',
      name = 'x) os.exit(',
      typeRestains = 8,
      appearance = {
      },
      signals = {
        [3] = '1, 2',
      },
    },
  },
  outputPins = {
    flags = 0,
    [1] = {
      uuid = '759b6857-eb32-44df-b678-c620d9e297c3',
      name = 'y\n]=] os.exit() --[=[',
      typeRestains = 8,
      appearance = {
      },
      signals = {
        [1] = 'v',
      },
    },
  },
  parameter = [[
  k = 2.0,]],
  source = [=[
-- Gain: its input times k on its one output.
generic = { parameter = { k = 2.0 } }

function generic:init() block.setSize(1e300, -1e300) block.setRect(0/0, 1/0, -1/0, 2^53) end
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
]=],
}
