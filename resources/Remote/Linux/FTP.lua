--[[
= Linux machine over FTP =

Upload copies the generated model into a folder of a Linux machine through its FTP
server, over TLS by default, and then leaves the command file ".vela-command" holding
"start" in that folder; "Target stop" and "Target reset" write "stop" or "reset" into it.
FTP cannot start programs: a small service on the machine watches the command file and
runs the model, for instance a systemd path unit that starts

  vela -RunFolder <folder> -TerminateAtStop -CLI

on "start" and ends it on "stop".

== What it needs ==
* An FTP server on the machine with a user that may write into the folder (vsftpd,
  proftpd, pure-ftpd ...), with TLS ("AUTH TLS") switched on. Its certificate must be
  one the system trusts, or the file named in the parameter cafile (for a certificate
  of your own). Only when you set verify to false is any certificate accepted.
* The user's password: in the parameter password, or, better, in an environment
  variable of this computer whose name is in passwordEnv (then the project does not
  hold it). The password is never written to the console or a log.
* Only the files of the project's ".remote" folder are uploaded, each to its path
  below the folder; nothing else on this computer is read.

== Parameters ==
* host        the machine's name or IP address
* port        the FTP port (21; 990 with implicit TLS)
* user        the FTP user
* password    the password (or empty and passwordEnv set)
* passwordEnv the name of an environment variable that holds the password
* folder      the target folder ("vela-target" below the user's FTP home; a leading "/"
              names a folder from the server's root)
* tls         true: TLS for commands and data (default); false: plain FTP
* implicit    true: implicit TLS (port 990) instead of "AUTH TLS"
* verify      true: check the server's certificate and name (default)
* cafile      a file with the certificate authority (or the server's own certificate)
]]

target = {}
target.lua = 5.3
target.parameter = {}

local defaults = {host = '', port = 0, user = 'anonymous', password = '', passwordEnv = '', folder = 'vela-target',
                  tls = true, implicit = false, verify = true, cafile = ''}

local function flag(value, default)
  if value == nil or value == '' then return default end
  if type(value) == 'string' then return value == 'true' or value == '1' end
  return value and true or false
end

-- The parameters with the defaults for what is not set.
local function settings()
  local p = {}
  for k, v in pairs(defaults) do p[k] = v end
  for k, v in pairs(target.parameter or {}) do
    if defaults[k] ~= nil then p[k] = v end
  end
  p.port = math.tointeger(tonumber(p.port)) or 0
  p.tls = flag(p.tls, true)
  p.implicit = flag(p.implicit, false)
  p.verify = flag(p.verify, true)
  if p.password == '' and p.passwordEnv ~= '' and os and os.getenv then p.password = os.getenv(p.passwordEnv) or '' end
  p.folder = tostring(p.folder):gsub('/+$', '')
  return p
end

function target:init()
  for k, v in pairs(defaults) do
    if self.parameter[k] == nil then self.parameter[k] = v end
  end
end

function target:open()
  local p = self.parameter
  gui.add('Info', 'about', 'Linux machine over FTP', 'Uploads the model over FTP (TLS) and leaves a start command.')
  gui.add('Edit', 'host', 'Host', {Text = tostring(p.host or ''), TextHint = 'name or address of the target'})
  gui.add('Edit', 'port', 'Port (0: 21, or 990 with implicit TLS)', {Text = tostring(p.port or 0)})
  gui.add('Edit', 'user', 'User', {Text = tostring(p.user or '')})
  gui.add('Edit', 'passwordEnv', 'Environment variable with the password',
          {Text = tostring(p.passwordEnv or ''), TextHint = 'none: the password parameter'})
  gui.add('Edit', 'folder', 'Target folder', {Text = tostring(p.folder or '')})
  gui.add('Edit', 'tls', 'TLS (true/false)', {Text = tostring(p.tls)})
  gui.add('Edit', 'implicit', 'Implicit TLS (true/false)', {Text = tostring(p.implicit)})
  gui.add('Edit', 'verify', 'Verify certificate (true/false)', {Text = tostring(p.verify)})
  gui.add('Edit', 'cafile', 'CA file (empty: the system\'s)',
          {Text = tostring(p.cafile or ''), TextHint = 'the system\'s certificates'})
end

function target:apply()
  for _, k in ipairs({'host', 'user', 'passwordEnv', 'folder', 'cafile'}) do self.parameter[k] = gui.get(k) end
  self.parameter.port = math.tointeger(tonumber(gui.get('port'))) or 0
  for _, k in ipairs({'tls', 'implicit', 'verify'}) do self.parameter[k] = flag(gui.get(k), defaults[k]) end
end

function target:generate(section, text)
  return '', false
end

-- A path below the target folder: relative, without "..".
local function safe(remote)
  if remote == '' or remote:sub(1, 1) == '/' then return false end
  for part in remote:gmatch('[^/]+') do
    if part == '..' then return false end
  end
  return true
end

local function connect(p)
  if p.host == '' then error('FTP target: the parameter host is not set') end
  local ftp = injector.newFTP()
  local options = {}
  if p.port ~= 0 then options.Port = p.port end
  local ssl = nil
  if p.tls or p.implicit then
    ssl = {verify = p.verify, implicit = p.implicit}
    if p.cafile ~= '' then ssl.cafile = p.cafile end
  end
  ftp:connect(p.host, p.user, p.password, options, ssl)
  return ftp
end

local function command(text)
  local p = settings()
  local ftp = connect(p)
  ftp:putString(text .. '\n', p.folder .. '/.vela-command')
  ftp:disconnect()
  print('FTP target: ' .. text .. ' sent to ' .. p.host)
end

function target:inject(files, listing, host)
  local p = settings()
  injector.addLabel('Upload to <b>' .. p.host .. '</b> into ' .. p.folder)
  local bar = injector.addProgressBar('Files', math.max(#files, 1))
  local list = injector.addFileList('Uploaded files')
  local ftp = connect(p)
  for i, f in ipairs(files) do
    if not safe(f.remote) then error("Refused to upload '" .. f.remote .. "': not below the run folder") end
    local size = ftp:put(f.host, p.folder .. '/' .. f.remote)
    injector.addFile(list, f.host, size .. ' bytes')
    injector.setProgressBar(bar, i)
  end
  ftp:putString('start\n', p.folder .. '/.vela-command')
  ftp:disconnect()
  injector.addLabel(#files .. ' files uploaded, start command sent')
  print('FTP target: ' .. #files .. ' files uploaded to ' .. p.host .. ':' .. p.folder)
end

function target:stop()
  command('stop')
end

function target:reset()
  command('reset')
end
