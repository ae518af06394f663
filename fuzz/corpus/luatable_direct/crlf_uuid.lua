
project = {
  ["12345678-9abc-def0-1234-56789abcdef0"] = {
    id = regainUUID("12345678-9abc-def0-1234-56789abcdef0"),
    x = 10,
    y = -20,
  },
}
