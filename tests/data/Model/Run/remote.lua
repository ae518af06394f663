--{0} <STARTUP>
--<GENERATOR_HEADER> (target:generate replace)
-- board header b1
--</GENERATOR_HEADER> (target:generate replace)

--<GENERATOR_REQUIRE>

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
  finish = false,
}
--</GENERATOR_SIMULATION_LIST>

--<GENERATOR_HELPER_FUNCTIONS>
token.set('sim.finish.block', false)
function finish(block, message, level)
  sim.finish = {['block'] = block, ['message'] = message, ['level'] = level or 0}
  token.set('sim.finish.block', block)
  token.set('sim.finish.message', message)
  token.set('sim.finish.level', level or 0)
end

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

--<GENERATOR_STOP_FUNCTION>
block.stop = function()
  -- Stop all simulation blocks in reverse dependency order
  block.b['b'].stop()
  block.a.stop()
  -- Stop all initial blocks in alphabetic descending order

end
--</GENERATOR_STOP_FUNCTION>

--<GENERATOR_MAIN>
block.start()

-- Main simulation loop
--</GENERATOR_MAIN>
while true do block.step() end -- 10
--</GENERATOR_MAIN> (target:generate add)
