blockFuzz = { wireAttributes = { s = 5, t = { type = 300, color = -1, width = 1e300 }, [''] = {} } }
