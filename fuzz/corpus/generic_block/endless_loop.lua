blockGeneric = {
  libraryPath = 'library/Evil',
  source = [[
generic = {}
function generic:init() end
while true do pcall(function() while true do end end) end
]],
}
