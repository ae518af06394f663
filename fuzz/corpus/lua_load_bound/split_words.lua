do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
do goto a --[==[ goto a ::a:: ]] ]=] ]==] goto b ::b::
  local s = "goto \"a\" ::a:: \\" .. 'goto a\'' .. [[goto a ]=] ]] .. [=[::b:: ]]]=] -- goto a ::a::
  local x = 1e+5 + 0x1p-3 + 3. - -1 --[[ ::c:: ]]
  while x do if s then break end x = nil end
  goto a
::a:: end
return 1
