--[[
= Local folder =

A stand-in target for trying a deployment without target hardware: Upload copies the
generated model into a folder on this computer and runs it there as a separate vela
process without a window:

  vela -RunFolder <folder> -TerminateAtStop -CLI    (QT_QPA_PLATFORM=offscreen)

The target has no windows: charts and tables of the model show nothing there.
While it runs, the model sends its status codes as UDP datagrams to 127.0.0.1 (the
status-code server of vela listens on port 13536): code 0 is 1 while the model runs and
0 once it has stopped, code 1 the step, code 2 the simulation time in seconds.
"Target stop" and "Target reset" end that process and then send code 0 = 0, as the
model does when it ends by itself.

== What it needs ==
* Nothing beyond vela itself: the vela program beside the Resources folder, or the one
  named in the parameter program.
* A folder the user may write to (parameter folder; by default "vela-target" in the
  user's temporary folder). Only the files of the project's ".remote" folder are copied
  there, each to its path below the folder.
* What the model prints goes to the file ".vela-target.log" in the folder.
* The model is stopped only by this vela: a process started by an earlier vela session
  is not ended by "Target stop" (its process id is in the file ".vela-target.pid").

== Parameters ==
* folder      the target folder
* statusPort  the UDP port on 127.0.0.1 the status codes go to (13536)
* statusEvery a status datagram every that many steps (1)
* program     the vela program (empty: the one of this installation)
]]

target = {}
target.lua = 5.3
target.parameter = {}

local defaults = {folder = '', statusPort = 13536, statusEvery = 1, program = ''}

-- The parameters with the defaults for what is not set.
local function settings()
  local p = {}
  for k, v in pairs(defaults) do p[k] = v end
  for k, v in pairs(target.parameter or {}) do
    if defaults[k] ~= nil then p[k] = v end
  end
  if p.folder == '' then
    local temp = os and os.getenv and (os.getenv('TMPDIR') or '/tmp') or '/tmp'
    local user = os and os.getenv and os.getenv('USER') or 'user'
    p.folder = temp .. '/vela-target-' .. user
  end
  p.statusPort = math.tointeger(tonumber(p.statusPort)) or defaults.statusPort
  p.statusEvery = math.max(1, math.tointeger(tonumber(p.statusEvery)) or 1)
  return p
end

function target:init()
  for k, v in pairs(defaults) do
    if self.parameter[k] == nil then self.parameter[k] = v end
  end
end

function target:open()
  local p = self.parameter
  -- An empty entry stands for the default, which the edit shows in grey.
  local folder = (os and os.getenv) and ((os.getenv('TMPDIR') or '/tmp') .. '/vela-target-' .. (os.getenv('USER') or 'user'))
                 or 'vela-target-<user> in the temporary folder'
  gui.add('Info', 'about', 'Local folder', 'Runs the model in a vela process on this computer. Empty: default.')
  gui.add('Edit', 'folder', 'Folder', {Text = p.folder or '', TextHint = folder, Width = 360})
  gui.add('Edit', 'statusPort', 'Status port', {Text = tostring(p.statusPort or defaults.statusPort), Width = 80})
  gui.add('Edit', 'statusEvery', 'Status every', {Text = tostring(p.statusEvery or defaults.statusEvery), Width = 80})
  gui.add('Edit', 'program', 'Program', {Text = p.program or '', TextHint = 'the vela program of this installation', Width = 360})
end

function target:apply()
  self.parameter.folder = gui.get('folder')
  self.parameter.statusPort = math.tointeger(tonumber(gui.get('statusPort'))) or defaults.statusPort
  self.parameter.statusEvery = math.tointeger(tonumber(gui.get('statusEvery'))) or defaults.statusEvery
  self.parameter.program = gui.get('program')
end

-- The run program, adapted to the folder it runs in and sending its status.
function target:generate(section, text)
  local p = settings()
  if section == 'GENERATOR_SIMULATION_LIST' then
    -- The model runs in the target folder, which is its current directory.
    local line = 'directory = sys.getCurrentDirectory(),'
    return (text:gsub('\n(%s*)directory = [^\n]*', function(indent) return '\n' .. indent .. line end, 1)), true
  elseif section == 'GENERATOR_REQUIRE' then
    -- The target has no windows: what the blocks would show there is dropped.
    -- The target is vela itself, so it has vela's libraries.
    return [[

sys = require 'sys'
token = require 'token'
-- Blocks that talk to the host over the network find LuaSocket's core as 'socket'.
package.preload.socket = package.preload.socket or function() return require('socket.core') end
for _, name in ipairs({'korva', 'report', 'parallel'}) do
  local ok, library = pcall(require, name)
  if ok then _G[name] = library end
end
local function __noWindow() return setmetatable({}, {__index = function() return function() end end}) end
chartShow = __noWindow()
tableShow = __noWindow()]], false
  elseif section == 'GENERATOR_HELPER_FUNCTIONS' then
    return string.format([[

local __statusSocket = require('socket.core').udp()
function __velaStatus(state)
  if state == 1 and sim.step %% %d ~= 0 then return end
  __statusSocket:sendto(string.format('0=%%d,1=%%d,2=%%s', state, sim.step, sim.timeS), '127.0.0.1', %d)
end]], p.statusEvery, p.statusPort), false
  elseif section == 'GENERATOR_STEP_FUNCTION' then
    return [[

do
  local step = block.step
  block.step = function()
    step()
    __velaStatus(1)
  end
end]], false
  elseif section == 'GENERATOR_MAIN' then
    -- A target runs its steps in real time until the end time or a stop request.
    return [[

local simTime0, simStep0 = sim.timeS, sim.step
while not sim.finish do
  block.step()
  sim.step = sim.step + 1
  sim.timeS = simTime0 + (sim.step - simStep0) * sim.stepRateS
  sim.stepT0 = sim.stepT0 + 1
  token.set('sim.step', sim.step)
  if sim.endTimeS and sim.timeS >= sim.endTimeS then
    finish('', 'End time reached')
    break
  end
  if token.get('sim.stop') == 'yes' then
    finish('', 'Stop request')
    break
  end
  sys.idle(sim.stepRateS)
end
block.stop()]], false
  elseif section == 'GENERATOR_STOP_FUNCTION' then
    return [[

do
  local stop = block.stop
  block.stop = function()
    local ok, message = pcall(stop)
    __velaStatus(0)
    if not ok then error(message, 0) end
  end
end]], false
  end
  return '', false
end

local function pidFile(p) return p.folder .. '/.vela-target.pid' end

local function readPid(p)
  local file = io.open(pidFile(p), 'r')
  if not file then return nil end
  local pid = math.tointeger(tonumber(file:read('l')))
  file:close()
  return pid
end

-- Whether the process runs the model of this folder (a process of an earlier vela
-- session): its command line names the folder after -RunFolder.
local function runsFolder(pid, p)
  local file = io.open('/proc/' .. pid .. '/cmdline', 'rb')
  if not file then return false end
  local line = file:read('a') or ''
  file:close()
  return line:find('\0-RunFolder\0' .. p.folder .. '\0', 1, true) ~= nil
end

-- What the model sends when it ends by itself: code 0 is 0, the model stopped.
local function sendStopped(p)
  local ok, core = pcall(require, 'socket.core')
  if not ok then return end
  local udp = core.udp()
  if udp then
    udp:sendto('0=0', '127.0.0.1', p.statusPort)
    udp:close()
  end
end

-- Ends the model process of the folder, if this vela started one. The pid file of a
-- process that an earlier session started and that has ended since is removed; a
-- model that still runs from an earlier session is left alone.
local function endModel(p, quiet)
  local pid = readPid(p)
  if not pid then
    if not quiet then print('Local folder: no model runs in ' .. p.folder) end
    return
  end
  -- process.stop refuses a process that this vela did not start.
  local ours, gone = pcall(process.stop, pid)
  if not ours then
    if runsFolder(pid, p) then
      print('Local folder: model process ' .. pid .. ' still runs from an earlier vela session and is not ended here')
      return
    end
    os.remove(pidFile(p))
    if not quiet then print('Local folder: no model runs in ' .. p.folder) end
  elseif gone then
    os.remove(pidFile(p))
    sendStopped(p)
    print('Local folder: model process ' .. pid .. ' ended')
  else
    print('Local folder: model process ' .. pid .. ' does not end')
  end
end

-- A path below the target folder: relative, without "..".
local function safe(remote)
  if remote == '' or remote:sub(1, 1) == '/' then return false end
  for part in remote:gmatch('[^/]+') do
    if part == '..' then return false end
  end
  return true
end

local function copy(from, to)
  local input = assert(io.open(from, 'rb'))
  local data = input:read('a')
  input:close()
  local output = assert(io.open(to, 'wb'))
  output:write(data)
  output:close()
end

function target:inject(files, listing, host)
  local p = settings()
  endModel(p, true)
  assert(process.makeFolder(p.folder), "Can't create the target folder '" .. p.folder .. "'")
  for _, f in ipairs(files) do
    if not safe(f.remote) then error("Refused to upload '" .. f.remote .. "': not below the run folder") end
    local at = p.folder .. '/' .. f.remote
    local parent = at:match('^(.*)/[^/]*$')
    assert(process.makeFolder(parent), "Can't create the folder '" .. parent .. "'")
    copy(f.host, at)
  end
  print('Local folder: ' .. #files .. ' files uploaded to ' .. p.folder)
  local program = p.program ~= '' and p.program or process.program()
  local pid, reason = process.start({program, '-RunFolder', p.folder, '-TerminateAtStop', '-CLI'}, p.folder,
                                    {QT_QPA_PLATFORM = 'offscreen'}, p.folder .. '/.vela-target.log')
  if not pid then error(reason) end
  local file = assert(io.open(pidFile(p), 'w'))
  file:write(tostring(pid), '\n')
  file:close()
  print('Local folder: model process ' .. pid .. ' started')
end

function target:stop()
  endModel(settings())
end

function target:reset()
  endModel(settings())
end
