blockShowDiagram = {
  uuid = '2f1b6c8e-54d3-4a77-9a0e-0b7e3c5d9a11',
  disabled = false,
  rateDivider = 0,
  avatars = {
    ['9dfab09a-0c06-489f-9497-6d1b74e6b454'] = {
      x = 40,
      y = 40,
      w = 51,
      h = 51,
    },
  },
  wireAttributes = {
  },
}
