avatars = {}

function attach(uuid, source)
  local chunk, info = load(
    'avatars["' .. uuid .. '"] = ' .. source
  )
  if chunk then
    local ok
    ok, info = pcall(chunk)
    if ok then
      return true
    end
  end
  avatars[uuid] = {
    onDraw = function()
      error(info)
    end,
  }
  return false, info
end

function detach(uuid)
  if avatars[uuid] then
    avatars[uuid] = nil
    return true
  end
  return false
end

function onDraw()
  local t = {}
  for uuid, avatar2 in pairs(avatars) do
    avatar.find(uuid)
    local _, _, w, h = avatar.getRect()
    table.insert(t, {area = w * h, avatar = avatar2, uuid = uuid})
  end
  table.sort(t, function (a, b) return a.area > b.area end)
  local count = 0
  for i, item in ipairs(t) do
    local ok, message = pcall(item.avatar.onDraw, item.avatar)
    if ok then
      count = count + 1
    else
      avatar.find(item.uuid)
      local x, y, w, h = avatar.getRect()
      draw.setOrgin(x, y)
      draw.setColorA(1.0, 0.5, 0.5)
      local r = w > h and w or h
      draw.circle(w / 2, h / 2, r / 1.9, 3)
      draw.setColorA(1.0, 0.0, 0.0)
      draw.text(0, -30, w, 0, 'avatars[\'' .. item.uuid .. '\'].onDraw()', 1)
      draw.text(0, -15, w, 0, message, 1)
    end
  end
  return count
end

function onGetBlockInfos()
  local blockInfos = {}
  for uuid, avatar in pairs(avatars) do
    blockInfos[uuid] =
      avatar.onGetPinInfos and avatar:onGetPinInfos() or {}
    blockInfos[uuid].name = avatar.name
  end
  return blockInfos
end

function onGetDragInfo(uuid)
  if avatars[uuid] and avatars[uuid].onGetDragInfo then
    return avatars[uuid]:onGetDragInfo()
  end
  return 0x1FF, true
end
