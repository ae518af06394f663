list = {
  "a",
  "b\0c\xFF",
  3e300,
  -0.0,
  0x7fffffffffffffff,
}
