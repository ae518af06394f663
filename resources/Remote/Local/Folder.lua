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
* A folder of the user's own (parameter folder). By default "vela-target" in
  XDG_RUNTIME_DIR, or in the user's state folder ($XDG_STATE_HOME, else
  ~/.local/state) where there is none; made with mode 0700. A folder named here is
  used only when it is the user's own, no one else may write to it, and every folder
  above it belongs to root or the user and lets no one else write to it (unless it has
  the sticky bit, as /tmp has; group write counts as another user's), every link on the
  way belongs to root or the user and lies in such a folder, and neither the folder nor
  a folder above it lies on a file system whose owners a server tells (a FUSE mount
  counts only when the user mounted it; NFS, CIFS, 9p and the like never), so that no
  one else can put another folder in its place or see and change its files; otherwise
  Upload refuses and says why. Upload checks the folder once and then
  holds it open: every file goes into the folder it checked and the model starts
  there. Only the files of the project's ".remote" folder are copied there, each to
  its path below the folder as a new file, never through a link: a link in the folder
  where a file goes makes Upload refuse before it writes anything.
* What the model prints goes to the file ".vela-target.log" in the folder. Upload
  waits until the model has started its blocks (it then prints "Local folder: model
  started"); a model that ends before, for example because another program holds its
  port, makes Upload fail with the last line of that log and, for a port in use, which
  program holds it where the system tells (one of the user's by its name and process
  id, or another account by its user id).
* Each Upload makes a new random key (32 bytes of the system's random source, as 64
  hex digits) and keeps it in ".vela-target.key" in the target folder and in the
  project's ".remote" folder, readable by the user alone (mode 0600), and the target
  folder's path in ".vela-target.folder" there. A model that takes commands over the
  network (the command loop of the sample RemoteLua) runs only those that prove it (a
  digest of the text under the key); vela's remote Lua blocks prove every text they
  send to this target, and the key never leaves the user's processes.
* There is one model per folder. Upload, "Target stop" and "Target reset" end the
  model that runs in the folder, also one that an earlier vela session started (a
  process of this user that runs the program itself and whose command line runs this
  folder, in any form of the switch -RunFolder), and say so; the model this vela
  session started for the folder setting ends through the process it holds, even where
  a link on the way leads elsewhere by now. Quitting vela leaves the model running. Its process id is in ".vela-target.pid", which the model removes when
  it ends by itself.

== Parameters ==
* folder      the target folder (empty: the default above)
* statusPort  the UDP port on 127.0.0.1 the status codes go to (13536)
* statusEvery a status datagram every that many steps (1)
* program     the vela program (empty: the one of this installation)
]]

target = {}
target.lua = 5.3
target.parameter = {}

local defaults = {folder = '', statusPort = 13536, statusEvery = 1, program = ''}

-- The folder of the user's own where the model goes when none is named: below
-- XDG_RUNTIME_DIR, or below the user's state folder where there is none.
local function defaultFolder()
  local getenv = os and os.getenv or function() return nil end
  local function absolute(path) return path and path:sub(1, 1) == '/' and path or nil end
  local runtime = absolute(getenv('XDG_RUNTIME_DIR'))
  if runtime then return runtime .. '/vela-target' end
  local state = absolute(getenv('XDG_STATE_HOME')) or ((absolute(getenv('HOME')) or '') .. '/.local/state')
  return state .. '/vela-target'
end

-- The parameters with the defaults for what is not set.
local function settings()
  local p = {}
  for k, v in pairs(defaults) do p[k] = v end
  for k, v in pairs(target.parameter or {}) do
    if defaults[k] ~= nil then p[k] = v end
  end
  if p.folder == '' then p.folder = defaultFolder() end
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
  local folder = defaultFolder()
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
    -- The blocks have started: Upload waits for this line in the model's log, or for
    -- the model's end, to tell whether the model started. A target runs its steps in
    -- real time until the end time or a stop request.
    return [[

print('Local folder: model started')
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

local PidName, KeyName, LogName = '.vela-target.pid', '.vela-target.key', '.vela-target.log'
local FolderName, StartedLine = '.vela-target.folder', 'Local folder: model started'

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

-- The reason goes to the console and ends the step; it names no place in this script
-- (a person reads it in the error window).
local function fail(reason)
  print('Local folder: ' .. reason)
  error(reason, 0)
end

-- The folder of the settings, checked and held open: every later step works in the
-- folder checked here, whatever its path names meanwhile. An error that names the
-- folder and the reason when it may not hold a model.
local function targetFolder(p)
  local folder, reason = process.privateFolder(p.folder)
  if not folder then fail(reason) end
  p.folder = folder.path
  return folder
end

local function program(p) return p.program ~= '' and p.program or process.program() end

-- Ends every model of the folder: the one this session started, and one that an
-- earlier vela session of this user left running there (the program itself, its
-- command line runs this folder). Each ended model gets one line; a pid file that
-- names no model goes. The number of models that still run.
local function endModels(p, folder, quiet)
  local ended, left = 0, 0
  local model = program(p)
  for _, pid in ipairs(process.models(folder, model)) do
    local ours = process.running(pid)
    local ok, gone = pcall(process.stop, pid, 3000, folder, model)
    if ok and gone then
      ended = ended + 1
      sendStopped(p)
      if ours then
        print('Local folder: model process ' .. pid .. ' ended')
      else
        print('Local folder: model process ' .. pid .. ' of an earlier vela session ended')
      end
    else
      -- A model that ended by itself meanwhile is no longer there to end.
      for _, still in ipairs(process.models(folder, model)) do
        if still == pid then
          left = left + 1
          print('Local folder: model process ' .. pid .. ' does not end')
        end
      end
    end
  end
  if left == 0 and process.checkFile(folder, PidName) then process.removeFile(folder, PidName) end
  if ended == 0 and left == 0 and not quiet then print('Local folder: no model runs in ' .. p.folder) end
  return left
end

-- Ends the models this vela started for the folder setting, found by the process
-- descriptors it holds, whatever the folder's path names by now (a link on the way may
-- have moved since). The number ended.
local function endStarted(p)
  local ended = 0
  for _, pid in ipairs(process.started(p.folder)) do
    if process.stop(pid, 3000) then
      ended = ended + 1
      sendStopped(p)
      print('Local folder: model process ' .. pid .. ' ended')
    else
      print('Local folder: model process ' .. pid .. ' does not end')
    end
  end
  return ended
end

-- A path below the target folder: relative, without "..".
local function safe(remote)
  if remote == '' or remote:sub(1, 1) == '/' then return false end
  for part in remote:gmatch('[^/]+') do
    if part == '..' then return false end
  end
  return true
end

local function read(path)
  local input = assert(io.open(path, 'rb'))
  local data = input:read('a')
  input:close()
  return data
end

-- Writes below the folder, never through a link; an error that says why it could not.
local function write(folder, remote, data)
  local ok, reason = process.writeFile(folder, remote, data, 384)  -- mode 0600
  if not ok then fail(reason) end
end

function target:inject(files, listing, host)
  local p = settings()
  endStarted(p)
  local folder = targetFolder(p)
  -- One model per folder: a model that does not end keeps the new one from starting.
  if endModels(p, folder, true) > 0 then error("A model still runs in '" .. p.folder .. "', Upload refused") end
  -- Every place a file goes is checked before the first one is written.
  local places = {PidName, KeyName, LogName}
  for _, f in ipairs(files) do
    if not safe(f.remote) then error("Refused to upload '" .. f.remote .. "', it is not below the run folder") end
    places[#places + 1] = f.remote
  end
  for _, remote in ipairs(places) do
    local ok, reason = process.checkFile(folder, remote)
    if not ok then fail("Refused to upload into '" .. p.folder .. "', " .. reason) end
  end
  for _, f in ipairs(files) do write(folder, f.remote, read(f.host)) end
  print('Local folder: ' .. #files .. ' files uploaded to ' .. p.folder)
  -- The key of this upload: the model runs only commands that prove it, and vela's
  -- remote Lua blocks find it, and the folder of the model, in the project's remote
  -- folder.
  local key = process.randomKey()
  write(folder, KeyName, key)
  for name, text in pairs({[KeyName] = key, [FolderName] = p.folder}) do
    local ok, reason = process.writeFile(host, name, text, 384)
    if not ok then error(reason) end
  end
  write(folder, LogName, '')
  -- The model's keeper writes its pid file and removes it when the model ends. The
  -- model starts in the folder checked above; a folder that its path no longer names
  -- is refused.
  local pid, reason = process.start({program(p), '-RunFolder', p.folder, '-TerminateAtStop', '-CLI'}, folder,
                                    {QT_QPA_PLATFORM = 'offscreen'}, LogName, PidName)
  if not pid then fail(reason) end
  -- A model that ends while it starts (a port another program holds, a script error)
  -- says why in its log.
  local ready, line = process.waitReady(pid, folder, LogName, StartedLine)
  if not ready then
    local text = line ~= '' and line or 'its log ' .. p.folder .. '/' .. LogName .. ' is empty'
    -- A port that is in use: who holds it, where the system tells.
    local port = text:match('127%.0%.0%.1 port (%d+)')
    if port and text:find('in use', 1, true) then
      local holder = process.portHolder(tonumber(port))
      if holder then text = text .. '; the port is held by ' .. holder end
    end
    fail('model process ' .. pid .. ' ended at its start: ' .. text)
  end
  print('Local folder: model process ' .. pid .. ' started')
end

local function stopAll(p)
  local ended = endStarted(p)
  local folder, reason = process.privateFolder(p.folder)
  if not folder then
    -- The models this vela started have ended; the folder is not looked into.
    if ended > 0 then print('Local folder: ' .. reason) return end
    fail(reason)
  end
  p.folder = folder.path
  endModels(p, folder, ended > 0)
end

function target:stop()
  stopAll(settings())
end

function target:reset()
  stopAll(settings())
end
