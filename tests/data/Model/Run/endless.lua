--{0} <STARTUP>
--<GENERATOR_HEADER>

function mangle(name)
  return name
end

function foralli(a, f)
  local q = {}
  for i, v in ipairs(a) do
    q[i] = type(v) == 'table' and foralli(v, f) or f(v)
  end
  return q
end

function concat(t1, t2)
  if type(t1) ~= 'table' or type(t2) ~= 'table' then
    error('concat need two tables', 2)
  end
  for j = 1, #t2 do
    table.insert(t1, t2[j])
  end
  return t1
end
--</GENERATOR_HEADER>

--<GENERATOR_REQUIRE>

__require = require
require = function(path)
  local ok, modul = pcall(__require, path)
  if ok then
    return modul
  end
  error('<REQUIREFAIL:' .. path .. '>' .. modul, 2)
end

sys = require 'sys'
korva = require 'korva'
token = require 'token'
chartShow = require 'chartShow'
tableShow = require 'tableShow'
report = require 'report'
parallel = require 'parallel'
--</GENERATOR_REQUIRE>

--<GENERATOR_SIMULATION_LIST>
sim = {
  directory = '<RUN>',
  projectDirectory = '<PROJECT>',
  timeStamp = '<TIME>',
  assert = function(block, ok, message)
    assert(ok, '*** sim.assert ' .. (message or ''))
  end,
  stepRateS = 0.1,
  endTimeS = 1,
  timeS = 0,
  step = 0,
  stepT0 = 0,
}
--</GENERATOR_SIMULATION_LIST>

--<GENERATOR_HELPER_FUNCTIONS>

block = {
  ellapsedS = 0.1
}
block.b = {}
block.w = {}
--</GENERATOR_HELPER_FUNCTIONS>

--<GENERATOR_BLOCK_REQUIRE_FUNCTION>
block.a = require 'a' -- 0
block.a.parent = block
block.b['b'] = require 'b' -- 0
block.b['b'].parent = block
--</GENERATOR_BLOCK_REQUIRE_FUNCTION>

--<GENERATOR_START_FUNCTION>
block.start = function()
  -- Start all initial blocks in alphabetic ascending order
  -- Start all simulation blocks in dependency order
  block.a.start()
  block.b['b'].start()
end
--</GENERATOR_START_FUNCTION>

--<GENERATOR_STEP_FUNCTION>
block.step = function()
  local block = block
    block.x = block.a.step()
    block.b['b'].step(block.x)
end
--</GENERATOR_STEP_FUNCTION>



--<GENERATOR_MAIN>
block.start()

-- Main simulation loop
local simTime0, simStep0 = sim.timeS, sim.step
while true do
  block.step()
  sim.step = sim.step + 1
  sim.timeS = simTime0 + (sim.step - simStep0) * sim.stepRateS
  sim.stepT0 = sim.stepT0 + 1
  token.set('sim.step', sim.step)
  sys.idle()
end

block.stop()
--</GENERATOR_MAIN>
