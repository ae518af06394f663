-- avatarBase: what the generated default avatars share. An avatar table requires this
-- module and calls, while it draws or is asked for its pins:
--
--   avatarBase.setTheme(name or false)  chooses the colour theme (false: the default)
--   avatarBase.calcPinsXY(w, h, inputs, outputs)
--                                       places every pin: x1, y1 relative to the block,
--                                       x0, y0 the outer end of its stub
--   avatarBase.defaults()               the colours of the theme
--   avatarBase.drawInputPin(pin), drawInputPinName(pin), drawInputPinSignal(pin)
--   avatarBase.drawOutputPin(pin), drawOutputPinName(pin), drawOutputPinSignal(pin)
--
-- Drawing goes through the global library `draw` of the diagram editor with plain
-- calls: draw.line(x1, y1, x2, y2) and draw.text(x, y, w, h, text, alignment). Colours
-- are tables {r, g, b} with components from 0 to 1.
--
-- A pin is a table of the avatar source: name, len, dir (degrees, 0 to the right,
-- counted counter-clockwise), pos = {x, y}, tag, signal, default. Pins without a
-- position are spread evenly: inputs on the left edge, outputs on the right.

local avatarBase = {}

-- Alignment codes of draw.text: 1 centred below, 4 centred, 7 top right; for pins 3
-- left aligned in the middle and 5 right aligned in the middle.
local alignLeft, alignRight = 3, 5

local defaultPinLength = 10

local floor, cos, sin, rad = math.floor, math.cos, math.sin, math.rad

-- The themes as functions that build a fresh colour table: an avatar may change what
-- defaults() gives it, and the table constructors make those copies in one go on every
-- draw instead of walking a template.
local themes = {
  default = function()
    return {
      fill = {color = {1.0, 1.0, 1.0}},
      line = {color = {0.0, 0.0, 0.0}},
      pin = {name = {color = {0.0, 0.0, 0.5}}, signal = {color = {0.4, 0.4, 0.4}}},
    }
  end,
  dark = function()
    return {
      fill = {color = {0.25, 0.25, 0.28}},
      line = {color = {0.85, 0.85, 0.85}},
      pin = {name = {color = {0.6, 0.8, 1.0}}, signal = {color = {0.7, 0.7, 0.7}}},
    }
  end,
}

local current = themes.default

-- Chooses the theme of that name; false, nil or an unknown name give the default.
function avatarBase.setTheme(name)
  current = (name and themes[name]) or themes.default
end

-- The colours of the current theme (a fresh copy, so an avatar may change it).
function avatarBase.defaults()
  return current()
end

local function place(pins, w, h, x, defaultDir)
  local n = #pins
  for i = 1, n do
    local pin = pins[i]
    if pin.pos then
      pin.x1, pin.y1 = pin.pos[1], pin.pos[2]
    else
      pin.x1, pin.y1 = x, floor(h * (i - 0.5) / n + 0.5)
    end
    local dir = rad(pin.dir or defaultDir)
    local len = pin.len or defaultPinLength
    pin.x0 = pin.x1 + floor(cos(dir) * len + 0.5)
    pin.y0 = pin.y1 - floor(sin(dir) * len + 0.5)
  end
end

-- Room for the names of the pins on the block's left and right edges (pin.nameRoom, in
-- pixels): a name reaches at most half the width into the block; on the middle line,
-- where the block's symbol or centre text stands, it leaves the middle third (at least
-- 24 pixels) free. A pin closer to the last named pin of its edge (in list order, top to
-- bottom for spread pins) than a text line gets no name.
local nameHeight = 10

local function edgePins(pins, x)
  local list = {}
  for i = 1, #pins do
    local pin = pins[i]
    if pin.x1 == x then list[#list + 1] = pin end
  end
  return list
end

local function nameRooms(pins, w, h)
  local last
  local middle = floor((w - math.max(w / 3, 24)) / 2) - 4
  for _, pin in ipairs(pins) do
    if math.abs(pin.y1 - h / 2) < nameHeight then
      pin.nameRoom = middle
    else
      pin.nameRoom = floor(w / 2) - 4
    end
    if last and math.abs(pin.y1 - last.y1) < nameHeight then
      pin.nameRoom = 0
    else
      last = pin
    end
  end
end

-- Places the pins of a block of width w and height h.
function avatarBase.calcPinsXY(w, h, inputs, outputs)
  place(inputs or {}, w, h, 0, 180)
  place(outputs or {}, w, h, w, 0)
  nameRooms(edgePins(inputs or {}, 0), w, h)
  nameRooms(edgePins(outputs or {}, w), w, h)
end

local function drawStub(pin)
  draw.line(pin.x0, pin.y0, pin.x1, pin.y1)
end

local function label(pin)
  local text = pin.name or ''
  if pin.tag and pin.tag ~= '' then text = pin.tag end
  return text
end

function avatarBase.drawInputPin(pin) drawStub(pin) end
function avatarBase.drawOutputPin(pin) drawStub(pin) end

-- A name shortened with an ellipsis to about the characters that fit the room (an
-- average character is taken as 6 pixels wide); the drawing clips it to the room too.
local charWidth = 6

local function fitted(text, room)
  local length = (utf8 and utf8.len(text)) or #text
  local fit = floor(room / charWidth)
  if length <= fit then return text end
  if fit < 2 then return '' end
  local cut = (utf8 and utf8.offset(text, fit)) or fit
  return text:sub(1, cut - 1) .. '\u{2026}'
end

-- Pin names inside the block, beside their pin; names of pins on the block's edges keep
-- to the room calcPinsXY left them.
function avatarBase.drawInputPinName(pin)
  local room = pin.nameRoom
  if not room then
    draw.text(pin.x1 + 3, pin.y1 - 6, 0, 12, label(pin), alignLeft)
    return
  end
  local text = fitted(label(pin), room)
  if text ~= '' then draw.text(pin.x1 + 3, pin.y1 - 6, room, 12, text, alignLeft, true) end
end

function avatarBase.drawOutputPinName(pin)
  local room = pin.nameRoom
  if not room then
    draw.text(pin.x1 - 3, pin.y1 - 6, 0, 12, label(pin), alignRight)
    return
  end
  local text = fitted(label(pin), room)
  if text ~= '' then draw.text(pin.x1 - 3 - room, pin.y1 - 6, room, 12, text, alignRight, true) end
end

-- Signals outside the block, beyond the stub; an unconnected input shows its default.
function avatarBase.drawInputPinSignal(pin)
  local text = pin.signal or pin.default
  if text and text ~= '' then draw.text(pin.x0 - 3, pin.y0 - 14, 0, 12, text, alignRight) end
end

function avatarBase.drawOutputPinSignal(pin)
  if pin.signal and pin.signal ~= '' then draw.text(pin.x0 + 3, pin.y0 - 14, 0, 12, pin.signal, alignLeft) end
end

return avatarBase
