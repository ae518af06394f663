content = { [1] = { level = 1, nesting = 'a.b', class = 'X', name = 'y', source = '' } }
