blockFuzz = { inputPins = { flags = 1, [1] = { uuid = '11111111-2222-4333-8444-555555555555', name = 'a', signals = { 'x' } }, [3] = {} }, outputPins = { [1] = { uuid = 'bad' } } }
