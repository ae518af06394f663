
t = {
  x = 1.5,
  name = "it's",
  [1] = "one",
  [2] = 2,
  sub = {
    flag = true,
    code = [==[
print("]]")
]==],
  },
}
