end;1x;a a;;	qblockTableRead = { settings = { startrow = 99999999999, endrow = -5, outputType = 2, processors = "Date DD.MM.YYYY HH:MM" }, history = { 1, {}, "x\0y" } }
