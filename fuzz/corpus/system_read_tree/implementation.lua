[1] = {
  __expanded = true,
  name = 'Plant A',
  id = '1',
  [1] = {
    name = 'CCU 1',
    id = '1.1',
    power = 12.5,
  },
},