t = {}
while true do end
