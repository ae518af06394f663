blockTableShow = {
  uuid = '5b0d7f0e-6a33-4a57-9d1c-2b8e4f9a1c01',
  disabled = false,
  rateDivider = 0,
  inputPins = {
    flags = 0,
    [1] = {
      uuid = '6c1e8a1f-7b44-4b68-8e2d-3c9f5a0b2d12',
      name = 'x',
      typeRestains = 42,
    },
  },
  settings = {
    rowHeaderFormula = 'function convert(r) return r end',
  },
}
