blockGeneric = {
  libraryPath = 'library/Evil',
  source = [[
generic = {}
function generic:init() end
local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end
]],
}
