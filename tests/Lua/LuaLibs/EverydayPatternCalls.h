#pragma once
// Calls of string.find, match, gmatch and gsub that scripts make every day, on texts of
// a given size: the pattern guard's test runs them in a restricted state against Lua's
// own, and its benchmark times both.

// What a state defines before the calls: prose (words, numbers, punctuation, line ends) and lines of
// "key = value" as texts of a given size, out(...) that gives the values of a call as
// one text, and digest(r) that sums a text up (its length and a byte in 4,093).
inline constexpr const char* EverydayPatternSetup = R"(
  function text(kind, size)
    local t, seed = {}, 7
    if kind == 'prose' then
      local words = {'the', 'value', 'of', 'Pin', 'x_1', 'is', 'set', 'to', '42.5,', 'and', 'then;', 'read:',
                     'again.', 'Block', 'gain', 'output', '(ms)', 'a-b', 'u<v', '&', 'Über', 'rate=3'}
      for i = 1, 4000 do
        seed = (seed * 1103515245 + 12345) % 2147483648
        t[i] = words[seed % #words + 1] .. ((seed // 64) % 9 == 0 and '\n' or ' ')
      end
    else
      for i = 1, 1000 do t[i] = 'key' .. i .. ' = value ' .. (i * 7919 % 1000) .. ' of line ' .. i .. '\n' end
    end
    local base = table.concat(t)
    return base:rep(size // #base + 1):sub(1, size)
  end
  function out(...)
    local t = table.pack(...)
    for i = 1, t.n do t[i] = tostring(t[i]) end
    return table.concat(t, ' ')
  end
  function digest(r)
    local h = #r
    for i = 1, #r, 4093 do h = (h * 31 + r:byte(i)) % 2147483647 end
    return h
  end
  return 0)";

// Calls that scripts make every day, on prose (P) or "key = value" lines (K).
inline constexpr const char* EverydayPatternCalls[] = {
    "local r, k = P:gsub('[^%s,;:%.]+', 'X') return out(k, digest(r))",
    "return out(P:find('[%w_]+'))",
    "local c, h = 0, 0 for k, v in K:gmatch('(%w+)%s*=%s*([^\\n]*)') do c = c + 1 h = (h * 31 + #k * 7 + #v) % "
    "2147483647 end return out(c, h)",
    "local r, k = P:gsub('[aeiouAEIOU]', '') return out(k, digest(r))",
    "local c = 0 for v in P:gmatch('[aeiouy]+') do c = c + 1 end return out(c)",
    "return out(P:find('[aeiou][aeiou]'))",
    "local r, k = P:gsub('%s+', ' ') return out(k, digest(r))",
    "local c = 0 for w in P:gmatch('%a+') do c = c + 1 end return out(c)",
    "local c = 0 for line in P:gmatch('[^\\n]*') do c = c + #line end return out(c)",
    "return out(#P:match('^%s*(.-)%s*$'))",
    "local r, k = P:gsub('%f[%w]%w+', {the = 'THE', gain = 'GAIN'}) return out(k, digest(r))",
    "return out(P:find('%d+%.%d+'))",
    "local r, k = P:gsub('[<>&]', {['<'] = '&lt;', ['>'] = '&gt;', ['&'] = '&amp;'}) return out(k, digest(r))",
    "local r, k = K:gsub('(%w+) = (%w+)', '%2 = %1') return out(k, digest(r))",
    "local r, k = P:gsub('%s*([,;:])%s*', '%1 ') return out(k, digest(r))",
    "return out(P:find('[%.!?]%s+%u'))",
    "return out(K:match('key(%d+) = value (%d+) of line 77\\n'))",
    "return out(select(2, K:gsub('\\n', '\\n')))",
    "return out(P:upper():find('BLOCK%s+GAIN'))",
    "return out(#P:gsub('^%s+', ''))",
    "return out(K:find('line 99999', 1, true))",
    "return out(K:match('=%s*(%d+)', -200))",
};

// The last word of a text: Lua's matcher scans the rest of each word from each of its
// bytes and tries the end after each length, about 35 and 55 ns per byte of prose on a
// busy machine (136 and 232 ms for 4 MB under a load of 20).
inline constexpr const char* EverydayLastWordCalls[] = {
    "return out(P:find('[%w_]+$'))",
    "return out(P:match('(%a+)%s*$'))",
};

// Calls with captures, position captures, back references, balances and replacement
// functions, as scripts write them.
inline constexpr const char* EverydayCaptureCalls[] = {
    "local r, k = P:gsub('(.-)\\n', 'X') return out(k, digest(r))",
    "local c = 0 for a, b in K:gmatch('()(%w+)%s*=') do c = c + a + #b end return out(c)",
    "local r, k = P:gsub('(%a+)', function(w) return w end) return out(k, digest(r))",
    "local c = 0 for w in P:gmatch('%b()') do c = c + #w end return out(c)",
    "local c = 0 for w in P:gmatch('(%a)%1') do c = c + 1 end return out(c)",
    "return out(K:find('(key(%d+)) = value (%d+) of line (%2)\\n', 1000))",
    "local r, k = K:gsub('(%d+)()', '<%2:%1>', 5000) return out(k, digest(r))",
    "return out(K:match('^(k)(e)(y)()((%d)(%d?))'))",
};

inline constexpr int EverydayPatternSizes[] = {256 << 10, 1 << 20, 4 << 20};
