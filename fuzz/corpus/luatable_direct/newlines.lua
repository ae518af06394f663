t = { s = "a\
b", [ [[k]] ] = [[

x
y]], 007, 0xffffffffffffffff, 1e400 }
