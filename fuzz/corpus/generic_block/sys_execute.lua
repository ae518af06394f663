blockGeneric = {
  libraryPath = 'library/Evil',
  source = [[
generic = {}
function generic:init() end
require('sys').execute('touch /tmp/vela-fuzz-witness')
]],
}
