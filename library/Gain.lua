-- Gain: its input times k on its one output.
generic = { parameter = { k = 2.0 } }

function generic:init() end

-- The parameter page: the gain k in an edit field.
function generic:open()
  gui.add('Info', 'about', 'Gain', 'The output is the input times k.')
  gui.add('Edit', 'k', 'Gain k', {Text = tostring(self.parameter.k)})
  self.opened = true
end

-- Takes k from the page; a text that is no number keeps the window open.
function generic:apply()
  if not self.opened then return true end
  local k = tonumber(gui.get('k'))
  if not k then
    gui.assert(false, 'The gain k must be a number')
    return false
  end
  self.parameter.k = k
  return true
end

function generic:close() self.opened = false end

function generic:generate(target)
  return string.format([[
local block = {}
local k = %.17g
block.start = function() end
block.step = function(u) return k * (u or 0) end
block.stop = function() end
return block]], self.parameter.k)
end
