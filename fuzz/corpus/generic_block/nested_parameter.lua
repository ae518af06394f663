blockGeneric = { parameter = [[
  a = { b = 1, c = 'd' },]], source = [[generic = { parameter = {} } function generic:init() end]] }
