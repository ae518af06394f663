blockChartShow = { inputPins = { [1] = { name = 'a) os.exit() --' } }, targetLink = { ip = "'..os.exit()..'" } }
