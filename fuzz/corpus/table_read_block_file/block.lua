Time s;Value AblockTableRead = {
  uuid = '5b0d7f0e-6a33-4a57-9d1c-2b8e4f9a1c02',
  disabled = false,
  rateDivider = 0,
  outputPins = {
    flags = 0,
    [1] = {
      uuid = '6c1e8a1f-7b44-4b68-8e2d-3c9f5a0b2d13',
      name = 'q',
      typeRestains = 8,
    },
  },
  settings = {
    file = 'table.csv',
    processors = 'Number;Number',
    startrow = 2,
    endrow = 3,
    outputType = 0,
  },
  history = {
    'table.csv',
  },
}
