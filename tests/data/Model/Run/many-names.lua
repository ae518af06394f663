--{0} <STARTUP>
--<GENERATOR_HEADER>

function mangle(name)
  return name
end

function foralli(a, f)
  local q = {}
  for i, v in ipairs(a) do
    q[i] = type(v) == 'table' and foralli(v, f) or f(v)
  end
  return q
end

function concat(t1, t2)
  if type(t1) ~= 'table' or type(t2) ~= 'table' then
    error('concat need two tables', 2)
  end
  for j = 1, #t2 do
    table.insert(t1, t2[j])
  end
  return t1
end
--</GENERATOR_HEADER>

--<GENERATOR_REQUIRE>

__require = require
require = function(path)
  local ok, modul = pcall(__require, path)
  if ok then
    return modul
  end
  error('<REQUIREFAIL:' .. path .. '>' .. modul, 2)
end

sys = require 'sys'
korva = require 'korva'
token = require 'token'
chartShow = require 'chartShow'
tableShow = require 'tableShow'
report = require 'report'
parallel = require 'parallel'
--</GENERATOR_REQUIRE>

--<GENERATOR_SIMULATION_LIST>
sim = {
  directory = '<RUN>',
  projectDirectory = '<PROJECT>',
  timeStamp = '<TIME>',
  assert = function(block, ok, message)
    assert(ok, '*** sim.assert ' .. (message or ''))
  end,
  stepRateS = 0.1,
  endTimeS = 1,
  timeS = 0,
  step = 0,
  stepT0 = 0,
  finish = false,
}
--</GENERATOR_SIMULATION_LIST>

--<GENERATOR_HELPER_FUNCTIONS>
token.set('sim.finish.block', false)
function finish(block, message, level)
  sim.finish = {['block'] = block, ['message'] = message, ['level'] = level or 0}
  token.set('sim.finish.block', block)
  token.set('sim.finish.message', message)
  token.set('sim.finish.level', level or 0)
end

block = {
  ellapsedS = 0.1
}
block.b = {}
block.w = {}
--</GENERATOR_HELPER_FUNCTIONS>

--<GENERATOR_BLOCK_REQUIRE_FUNCTION>
block.n0 = require 'n0' -- 0
block.n0.parent = block
block.n1 = require 'n1' -- 0
block.n1.parent = block
block.n2 = require 'n2' -- 0
block.n2.parent = block
block.n3 = require 'n3' -- 0
block.n3.parent = block
block.n4 = require 'n4' -- 0
block.n4.parent = block
block.n5 = require 'n5' -- 0
block.n5.parent = block
block.n6 = require 'n6' -- 0
block.n6.parent = block
block.n7 = require 'n7' -- 0
block.n7.parent = block
block.n8 = require 'n8' -- 0
block.n8.parent = block
block.n9 = require 'n9' -- 0
block.n9.parent = block
block.n10 = require 'n10' -- 0
block.n10.parent = block
block.n11 = require 'n11' -- 0
block.n11.parent = block
block.n12 = require 'n12' -- 0
block.n12.parent = block
block.n13 = require 'n13' -- 0
block.n13.parent = block
block.n14 = require 'n14' -- 0
block.n14.parent = block
block.n15 = require 'n15' -- 0
block.n15.parent = block
block.n16 = require 'n16' -- 0
block.n16.parent = block
block.n17 = require 'n17' -- 0
block.n17.parent = block
block.n18 = require 'n18' -- 0
block.n18.parent = block
block.n19 = require 'n19' -- 0
block.n19.parent = block
block.n20 = require 'n20' -- 0
block.n20.parent = block
block.n21 = require 'n21' -- 0
block.n21.parent = block
block.n22 = require 'n22' -- 0
block.n22.parent = block
block.n23 = require 'n23' -- 0
block.n23.parent = block
block.n24 = require 'n24' -- 0
block.n24.parent = block
block.n25 = require 'n25' -- 0
block.n25.parent = block
block.n26 = require 'n26' -- 0
block.n26.parent = block
block.n27 = require 'n27' -- 0
block.n27.parent = block
block.n28 = require 'n28' -- 0
block.n28.parent = block
block.n29 = require 'n29' -- 0
block.n29.parent = block
block.n30 = require 'n30' -- 0
block.n30.parent = block
block.n31 = require 'n31' -- 0
block.n31.parent = block
block.n32 = require 'n32' -- 0
block.n32.parent = block
block.n33 = require 'n33' -- 0
block.n33.parent = block
block.n34 = require 'n34' -- 0
block.n34.parent = block
block.n35 = require 'n35' -- 0
block.n35.parent = block
block.n36 = require 'n36' -- 0
block.n36.parent = block
block.n37 = require 'n37' -- 0
block.n37.parent = block
block.n38 = require 'n38' -- 0
block.n38.parent = block
block.n39 = require 'n39' -- 0
block.n39.parent = block
block.n40 = require 'n40' -- 0
block.n40.parent = block
block.n41 = require 'n41' -- 0
block.n41.parent = block
block.n42 = require 'n42' -- 0
block.n42.parent = block
block.n43 = require 'n43' -- 0
block.n43.parent = block
block.n44 = require 'n44' -- 0
block.n44.parent = block
block.n45 = require 'n45' -- 0
block.n45.parent = block
block.n46 = require 'n46' -- 0
block.n46.parent = block
block.n47 = require 'n47' -- 0
block.n47.parent = block
block.n48 = require 'n48' -- 0
block.n48.parent = block
block.n49 = require 'n49' -- 0
block.n49.parent = block
block.n50 = require 'n50' -- 0
block.n50.parent = block
block.n51 = require 'n51' -- 0
block.n51.parent = block
block.n52 = require 'n52' -- 0
block.n52.parent = block
block.n53 = require 'n53' -- 0
block.n53.parent = block
block.n54 = require 'n54' -- 0
block.n54.parent = block
block.n55 = require 'n55' -- 0
block.n55.parent = block
block.n56 = require 'n56' -- 0
block.n56.parent = block
block.n57 = require 'n57' -- 0
block.n57.parent = block
block.n58 = require 'n58' -- 0
block.n58.parent = block
block.n59 = require 'n59' -- 0
block.n59.parent = block
block.n60 = require 'n60' -- 0
block.n60.parent = block
block.n61 = require 'n61' -- 0
block.n61.parent = block
block.n62 = require 'n62' -- 0
block.n62.parent = block
block.n63 = require 'n63' -- 0
block.n63.parent = block
block.n64 = require 'n64' -- 0
block.n64.parent = block
block.n65 = require 'n65' -- 0
block.n65.parent = block
block.n66 = require 'n66' -- 0
block.n66.parent = block
block.n67 = require 'n67' -- 0
block.n67.parent = block
block.n68 = require 'n68' -- 0
block.n68.parent = block
block.n69 = require 'n69' -- 0
block.n69.parent = block
block.n70 = require 'n70' -- 0
block.n70.parent = block
block.n71 = require 'n71' -- 0
block.n71.parent = block
block.n72 = require 'n72' -- 0
block.n72.parent = block
block.n73 = require 'n73' -- 0
block.n73.parent = block
block.n74 = require 'n74' -- 0
block.n74.parent = block
block.n75 = require 'n75' -- 0
block.n75.parent = block
block.n76 = require 'n76' -- 0
block.n76.parent = block
block.n77 = require 'n77' -- 0
block.n77.parent = block
block.n78 = require 'n78' -- 0
block.n78.parent = block
block.n79 = require 'n79' -- 0
block.n79.parent = block
block.n80 = require 'n80' -- 0
block.n80.parent = block
block.n81 = require 'n81' -- 0
block.n81.parent = block
block.n82 = require 'n82' -- 0
block.n82.parent = block
block.n83 = require 'n83' -- 0
block.n83.parent = block
block.n84 = require 'n84' -- 0
block.n84.parent = block
block.n85 = require 'n85' -- 0
block.n85.parent = block
block.n86 = require 'n86' -- 0
block.n86.parent = block
block.n87 = require 'n87' -- 0
block.n87.parent = block
block.n88 = require 'n88' -- 0
block.n88.parent = block
block.n89 = require 'n89' -- 0
block.n89.parent = block
block.n90 = require 'n90' -- 0
block.n90.parent = block
block.n91 = require 'n91' -- 0
block.n91.parent = block
block.n92 = require 'n92' -- 0
block.n92.parent = block
block.n93 = require 'n93' -- 0
block.n93.parent = block
block.n94 = require 'n94' -- 0
block.n94.parent = block
block.n95 = require 'n95' -- 0
block.n95.parent = block
block.n96 = require 'n96' -- 0
block.n96.parent = block
block.n97 = require 'n97' -- 0
block.n97.parent = block
block.n98 = require 'n98' -- 0
block.n98.parent = block
block.n99 = require 'n99' -- 0
block.n99.parent = block
block.b['n100'] = require 'n100' -- 0
block.b['n100'].parent = block
block.b['n101'] = require 'n101' -- 0
block.b['n101'].parent = block
block.b['n102'] = require 'n102' -- 0
block.b['n102'].parent = block
block.b['n103'] = require 'n103' -- 0
block.b['n103'].parent = block
block.b['n104'] = require 'n104' -- 0
block.b['n104'].parent = block
block.b['n105'] = require 'n105' -- 0
block.b['n105'].parent = block
block.b['n106'] = require 'n106' -- 0
block.b['n106'].parent = block
block.b['n107'] = require 'n107' -- 0
block.b['n107'].parent = block
block.b['n108'] = require 'n108' -- 0
block.b['n108'].parent = block
block.b['n109'] = require 'n109' -- 0
block.b['n109'].parent = block
block.b['n110'] = require 'n110' -- 0
block.b['n110'].parent = block
block.b['n111'] = require 'n111' -- 0
block.b['n111'].parent = block
block.b['n112'] = require 'n112' -- 0
block.b['n112'].parent = block
block.b['n113'] = require 'n113' -- 0
block.b['n113'].parent = block
block.b['n114'] = require 'n114' -- 0
block.b['n114'].parent = block
block.b['n115'] = require 'n115' -- 0
block.b['n115'].parent = block
block.b['n116'] = require 'n116' -- 0
block.b['n116'].parent = block
block.b['n117'] = require 'n117' -- 0
block.b['n117'].parent = block
block.b['n118'] = require 'n118' -- 0
block.b['n118'].parent = block
block.b['n119'] = require 'n119' -- 0
block.b['n119'].parent = block
--</GENERATOR_BLOCK_REQUIRE_FUNCTION>

--<GENERATOR_START_FUNCTION>
block.start = function()
  -- Start all initial blocks in alphabetic ascending order
  -- Start all simulation blocks in dependency order
  block.n0.start()
  block.n1.start()
  block.n2.start()
  block.n3.start()
  block.n4.start()
  block.n5.start()
  block.n6.start()
  block.n7.start()
  block.n8.start()
  block.n9.start()
  block.n10.start()
  block.n11.start()
  block.n12.start()
  block.n13.start()
  block.n14.start()
  block.n15.start()
  block.n16.start()
  block.n17.start()
  block.n18.start()
  block.n19.start()
  block.n20.start()
  block.n21.start()
  block.n22.start()
  block.n23.start()
  block.n24.start()
  block.n25.start()
  block.n26.start()
  block.n27.start()
  block.n28.start()
  block.n29.start()
  block.n30.start()
  block.n31.start()
  block.n32.start()
  block.n33.start()
  block.n34.start()
  block.n35.start()
  block.n36.start()
  block.n37.start()
  block.n38.start()
  block.n39.start()
  block.n40.start()
  block.n41.start()
  block.n42.start()
  block.n43.start()
  block.n44.start()
  block.n45.start()
  block.n46.start()
  block.n47.start()
  block.n48.start()
  block.n49.start()
  block.n50.start()
  block.n51.start()
  block.n52.start()
  block.n53.start()
  block.n54.start()
  block.n55.start()
  block.n56.start()
  block.n57.start()
  block.n58.start()
  block.n59.start()
  block.n60.start()
  block.n61.start()
  block.n62.start()
  block.n63.start()
  block.n64.start()
  block.n65.start()
  block.n66.start()
  block.n67.start()
  block.n68.start()
  block.n69.start()
  block.n70.start()
  block.n71.start()
  block.n72.start()
  block.n73.start()
  block.n74.start()
  block.n75.start()
  block.n76.start()
  block.n77.start()
  block.n78.start()
  block.n79.start()
  block.n80.start()
  block.n81.start()
  block.n82.start()
  block.n83.start()
  block.n84.start()
  block.n85.start()
  block.n86.start()
  block.n87.start()
  block.n88.start()
  block.n89.start()
  block.n90.start()
  block.n91.start()
  block.n92.start()
  block.n93.start()
  block.n94.start()
  block.n95.start()
  block.n96.start()
  block.n97.start()
  block.n98.start()
  block.n99.start()
  block.b['n100'].start()
  block.b['n101'].start()
  block.b['n102'].start()
  block.b['n103'].start()
  block.b['n104'].start()
  block.b['n105'].start()
  block.b['n106'].start()
  block.b['n107'].start()
  block.b['n108'].start()
  block.b['n109'].start()
  block.b['n110'].start()
  block.b['n111'].start()
  block.b['n112'].start()
  block.b['n113'].start()
  block.b['n114'].start()
  block.b['n115'].start()
  block.b['n116'].start()
  block.b['n117'].start()
  block.b['n118'].start()
  block.b['n119'].start()
end
--</GENERATOR_START_FUNCTION>

--<GENERATOR_STEP_FUNCTION>
block.step = function()
  local block = block
    block.s0 = block.n0.step()
    block.s1 = block.n1.step(block.s0)
    block.s2 = block.n2.step(block.s1)
    block.s3 = block.n3.step(block.s2)
    block.s4 = block.n4.step(block.s3)
    block.s5 = block.n5.step(block.s4)
    block.s6 = block.n6.step(block.s5)
    block.s7 = block.n7.step(block.s6)
    block.s8 = block.n8.step(block.s7)
    block.s9 = block.n9.step(block.s8)
    block.s10 = block.n10.step(block.s9)
    block.s11 = block.n11.step(block.s10)
    block.s12 = block.n12.step(block.s11)
    block.s13 = block.n13.step(block.s12)
    block.s14 = block.n14.step(block.s13)
    block.s15 = block.n15.step(block.s14)
    block.s16 = block.n16.step(block.s15)
    block.s17 = block.n17.step(block.s16)
    block.s18 = block.n18.step(block.s17)
    block.s19 = block.n19.step(block.s18)
    block.s20 = block.n20.step(block.s19)
    block.s21 = block.n21.step(block.s20)
    block.s22 = block.n22.step(block.s21)
    block.s23 = block.n23.step(block.s22)
    block.s24 = block.n24.step(block.s23)
    block.s25 = block.n25.step(block.s24)
    block.s26 = block.n26.step(block.s25)
    block.s27 = block.n27.step(block.s26)
    block.s28 = block.n28.step(block.s27)
    block.s29 = block.n29.step(block.s28)
    block.s30 = block.n30.step(block.s29)
    block.s31 = block.n31.step(block.s30)
    block.s32 = block.n32.step(block.s31)
    block.s33 = block.n33.step(block.s32)
    block.s34 = block.n34.step(block.s33)
    block.s35 = block.n35.step(block.s34)
    block.s36 = block.n36.step(block.s35)
    block.s37 = block.n37.step(block.s36)
    block.s38 = block.n38.step(block.s37)
    block.s39 = block.n39.step(block.s38)
    block.s40 = block.n40.step(block.s39)
    block.s41 = block.n41.step(block.s40)
    block.s42 = block.n42.step(block.s41)
    block.s43 = block.n43.step(block.s42)
    block.s44 = block.n44.step(block.s43)
    block.s45 = block.n45.step(block.s44)
    block.s46 = block.n46.step(block.s45)
    block.s47 = block.n47.step(block.s46)
    block.s48 = block.n48.step(block.s47)
    block.s49 = block.n49.step(block.s48)
    block.s50 = block.n50.step(block.s49)
    block.s51 = block.n51.step(block.s50)
    block.s52 = block.n52.step(block.s51)
    block.s53 = block.n53.step(block.s52)
    block.s54 = block.n54.step(block.s53)
    block.s55 = block.n55.step(block.s54)
    block.s56 = block.n56.step(block.s55)
    block.s57 = block.n57.step(block.s56)
    block.s58 = block.n58.step(block.s57)
    block.s59 = block.n59.step(block.s58)
    block.s60 = block.n60.step(block.s59)
    block.s61 = block.n61.step(block.s60)
    block.s62 = block.n62.step(block.s61)
    block.s63 = block.n63.step(block.s62)
    block.s64 = block.n64.step(block.s63)
    block.s65 = block.n65.step(block.s64)
    block.s66 = block.n66.step(block.s65)
    block.s67 = block.n67.step(block.s66)
    block.s68 = block.n68.step(block.s67)
    block.s69 = block.n69.step(block.s68)
    block.s70 = block.n70.step(block.s69)
    block.s71 = block.n71.step(block.s70)
    block.s72 = block.n72.step(block.s71)
    block.s73 = block.n73.step(block.s72)
    block.s74 = block.n74.step(block.s73)
    block.s75 = block.n75.step(block.s74)
    block.s76 = block.n76.step(block.s75)
    block.s77 = block.n77.step(block.s76)
    block.s78 = block.n78.step(block.s77)
    block.s79 = block.n79.step(block.s78)
    block.s80 = block.n80.step(block.s79)
    block.s81 = block.n81.step(block.s80)
    block.s82 = block.n82.step(block.s81)
    block.s83 = block.n83.step(block.s82)
    block.s84 = block.n84.step(block.s83)
    block.s85 = block.n85.step(block.s84)
    block.s86 = block.n86.step(block.s85)
    block.s87 = block.n87.step(block.s86)
    block.s88 = block.n88.step(block.s87)
    block.s89 = block.n89.step(block.s88)
    block.s90 = block.n90.step(block.s89)
    block.s91 = block.n91.step(block.s90)
    block.s92 = block.n92.step(block.s91)
    block.s93 = block.n93.step(block.s92)
    block.s94 = block.n94.step(block.s93)
    block.s95 = block.n95.step(block.s94)
    block.s96 = block.n96.step(block.s95)
    block.s97 = block.n97.step(block.s96)
    block.s98 = block.n98.step(block.s97)
    block.s99 = block.n99.step(block.s98)
    block.w['s100'] = block.b['n100'].step(block.s99)
    block.w['s101'] = block.b['n101'].step(block.w['s100'])
    block.w['s102'] = block.b['n102'].step(block.w['s101'])
    block.w['s103'] = block.b['n103'].step(block.w['s102'])
    block.w['s104'] = block.b['n104'].step(block.w['s103'])
    block.w['s105'] = block.b['n105'].step(block.w['s104'])
    block.w['s106'] = block.b['n106'].step(block.w['s105'])
    block.w['s107'] = block.b['n107'].step(block.w['s106'])
    block.w['s108'] = block.b['n108'].step(block.w['s107'])
    block.w['s109'] = block.b['n109'].step(block.w['s108'])
    block.w['s110'] = block.b['n110'].step(block.w['s109'])
    block.w['s111'] = block.b['n111'].step(block.w['s110'])
    block.w['s112'] = block.b['n112'].step(block.w['s111'])
    block.w['s113'] = block.b['n113'].step(block.w['s112'])
    block.w['s114'] = block.b['n114'].step(block.w['s113'])
    block.w['s115'] = block.b['n115'].step(block.w['s114'])
    block.w['s116'] = block.b['n116'].step(block.w['s115'])
    block.w['s117'] = block.b['n117'].step(block.w['s116'])
    block.w['s118'] = block.b['n118'].step(block.w['s117'])
    block.w['s119'] = block.b['n119'].step(block.w['s118'])
end
--</GENERATOR_STEP_FUNCTION>

--<GENERATOR_STOP_FUNCTION>
block.stop = function()
  -- Stop all simulation blocks in reverse dependency order
  block.b['n119'].stop()
  block.b['n118'].stop()
  block.b['n117'].stop()
  block.b['n116'].stop()
  block.b['n115'].stop()
  block.b['n114'].stop()
  block.b['n113'].stop()
  block.b['n112'].stop()
  block.b['n111'].stop()
  block.b['n110'].stop()
  block.b['n109'].stop()
  block.b['n108'].stop()
  block.b['n107'].stop()
  block.b['n106'].stop()
  block.b['n105'].stop()
  block.b['n104'].stop()
  block.b['n103'].stop()
  block.b['n102'].stop()
  block.b['n101'].stop()
  block.b['n100'].stop()
  block.n99.stop()
  block.n98.stop()
  block.n97.stop()
  block.n96.stop()
  block.n95.stop()
  block.n94.stop()
  block.n93.stop()
  block.n92.stop()
  block.n91.stop()
  block.n90.stop()
  block.n89.stop()
  block.n88.stop()
  block.n87.stop()
  block.n86.stop()
  block.n85.stop()
  block.n84.stop()
  block.n83.stop()
  block.n82.stop()
  block.n81.stop()
  block.n80.stop()
  block.n79.stop()
  block.n78.stop()
  block.n77.stop()
  block.n76.stop()
  block.n75.stop()
  block.n74.stop()
  block.n73.stop()
  block.n72.stop()
  block.n71.stop()
  block.n70.stop()
  block.n69.stop()
  block.n68.stop()
  block.n67.stop()
  block.n66.stop()
  block.n65.stop()
  block.n64.stop()
  block.n63.stop()
  block.n62.stop()
  block.n61.stop()
  block.n60.stop()
  block.n59.stop()
  block.n58.stop()
  block.n57.stop()
  block.n56.stop()
  block.n55.stop()
  block.n54.stop()
  block.n53.stop()
  block.n52.stop()
  block.n51.stop()
  block.n50.stop()
  block.n49.stop()
  block.n48.stop()
  block.n47.stop()
  block.n46.stop()
  block.n45.stop()
  block.n44.stop()
  block.n43.stop()
  block.n42.stop()
  block.n41.stop()
  block.n40.stop()
  block.n39.stop()
  block.n38.stop()
  block.n37.stop()
  block.n36.stop()
  block.n35.stop()
  block.n34.stop()
  block.n33.stop()
  block.n32.stop()
  block.n31.stop()
  block.n30.stop()
  block.n29.stop()
  block.n28.stop()
  block.n27.stop()
  block.n26.stop()
  block.n25.stop()
  block.n24.stop()
  block.n23.stop()
  block.n22.stop()
  block.n21.stop()
  block.n20.stop()
  block.n19.stop()
  block.n18.stop()
  block.n17.stop()
  block.n16.stop()
  block.n15.stop()
  block.n14.stop()
  block.n13.stop()
  block.n12.stop()
  block.n11.stop()
  block.n10.stop()
  block.n9.stop()
  block.n8.stop()
  block.n7.stop()
  block.n6.stop()
  block.n5.stop()
  block.n4.stop()
  block.n3.stop()
  block.n2.stop()
  block.n1.stop()
  block.n0.stop()
  -- Stop all initial blocks in alphabetic descending order

end
--</GENERATOR_STOP_FUNCTION>

--<GENERATOR_MAIN>
block.start()

-- Main simulation loop
local simTime0, simStep0 = sim.timeS, sim.step
while not sim.finish do
  block.step()
  sim.step = sim.step + 1
  sim.timeS = simTime0 + (sim.step - simStep0) * sim.stepRateS
  sim.stepT0 = sim.stepT0 + 1
  token.set('sim.step', sim.step)
  if sim.endTimeS and sim.timeS >= sim.endTimeS then
    finish('', 'End time reached')
    break
  end
  if token.get('sim.stop') == 'yes' then
    finish('', 'Stop request')
    break
  end
  sys.idle()
end

block.stop()
--</GENERATOR_MAIN>
