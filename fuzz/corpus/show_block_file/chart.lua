
blockChartShow = {
  uuid = 'b4999954-43ad-46cc-b860-62ee592e7d4b',
  disabled = false,
  rateDivider = 0,
  inputPins = {
    flags = 0,
    [1] = {
      uuid = 'b9bc8376-de37-48ef-a134-c50610dc3ca0',
      name = 'a',
      typeRestains = 42,
      appearance = {
      },
      signals = {
        [1] = 'w',
      },
    },
  },
  settingsX = {
    mode = 0,
    axisMode = 0,
    axisFormula = '',
    axisMaxPoints = 0,
  },
  settingsY = {
    axis = {
      [1] = {
        automatic = true,
        min = 0,
        max = 100,
      },
      [2] = {
        automatic = true,
        min = 0,
        max = 100,
      },
      [3] = {
        automatic = true,
        min = 0,
        max = 100,
      },
    },
    inputSettingsPool = {
    },
  },
  targetLink = {
    link = '',
    ip = '',
  },
}
