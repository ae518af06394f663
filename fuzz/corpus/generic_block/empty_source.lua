blockGeneric = { libraryPath = 'x', source = '' }
