
blockFuzz = {
  uuid = '0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0',
  disabled = true,
  rateDivider = 4,
  inputPins = {
    flags = 1,
    [1] = {
      uuid = '11111111-2222-4333-8444-555555555555',
      name = 'a',
      typeRestains = 24,
      appearance = {
        direction = 180,
        position = {
          x = 0,
          y = 12,
        },
        class = 'bus',
      },
      signals = {
        [1] = 'speed',
        [3] = '0.5',
      },
    },
    [2] = {
      uuid = '21111111-2222-4333-8444-555555555555',
      name = 'b',
      typeRestains = 8,
      appearance = {
      },
      signals = {
        [3] = 'nil',
      },
    },
  },
  outputPins = {
    flags = 0,
    [1] = {
      uuid = '31111111-2222-4333-8444-555555555555',
      name = 'q',
      typeRestains = 8,
      appearance = {
        length = 20,
        tag = 'top',
        fan = 3,
      },
      signals = {
        [1] = 'result',
        [2] = 'innerResult',
      },
    },
  },
  note = 'a note',
}
