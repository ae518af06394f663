-- Library block generated from subsystem at Mon Dec 14 10:00:00 2026
-- Orginal subsystem name top
-- 
blockShowSubSystem = {
  uuid = regainUUID('6f1c2a52-0d5e-4c36-9d1a-3c2b7c7e0001'),
  disabled = false,
  rateDivider = 0,
  grid = 0,
  lock = false,
  avatars = {
    [regainUUID('6f1c2a52-0d5e-4c36-9d1a-3c2b7c7e0002')] = { x = 10, y = 10, w = 51, h = 51 },
  },
}
content = {
  [1] = {
    level = 0,
    class = 'ShowSubSystem',
    name = 'inner',
    source = [[
blockShowSubSystem = { uuid = regainUUID('6f1c2a52-0d5e-4c36-9d1a-3c2b7c7e0003') }]],
  },
  [2] = {
    level = 1,
    nesting = 'inner',
    class = 'Gain',
    name = 'gain',
    source = [[
blockGain = { uuid = regainUUID('6f1c2a52-0d5e-4c36-9d1a-3c2b7c7e0002') }]],
  },
}
