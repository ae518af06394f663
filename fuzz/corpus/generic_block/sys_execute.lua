blockGeneric = {
  libraryPath = 'library/Evil.lua',
  source = [[
generic = {}
function generic:init() end
require('sys').execute('touch /tmp/vela-fuzz-witness')
]],
}
