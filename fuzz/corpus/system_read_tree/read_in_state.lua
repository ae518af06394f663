7[1] = {
  __expanded = tru,
  nme = 'Plant A',
 id = '1',
  [1] = {
    name = 'CCU 1',
    id = '1.1',
    wower= 12.5,
  },
},