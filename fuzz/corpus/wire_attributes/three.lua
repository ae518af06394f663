blockFuzz = {
  wireAttributes = {
    speed = {
      type = 2,
      color = 255,
      width = 3,
    },
    ['end'] = {
      type = 255,
    },
    [7] = {
      width = 0,
    },
  },
}
