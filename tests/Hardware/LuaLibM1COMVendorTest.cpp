// The M1 controller module with a vendor library: a stand-in shared object plays the
// library, and every function of the module is driven against it.
#include "Hardware/LuaLibM1COM.h"
#include "Lua/LuaLibs/LuaScriptText.h"

#include "Lua/Lua.h"
#include "Lua/LuaLib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

class M1COMWithLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    Saved = M1COM::VendorLibraryName();
    Open(VELA_M1COM_STANDIN);
  }
  void TearDown() override {
    // The state goes before the name is restored, so its objects are finalized while the library
    // they came from is still the current one.
    Lua.reset();
    M1COM::SetVendorLibraryName(Saved);
  }
  // Also called by a test that swaps the library midway, so it drops the old state first and looks
  // up the control functions anew; pointers from the earlier library must not be used with the new
  // one.
  void Open(const char* library) {
    Lua.reset();
    M1COM::SetVendorLibraryName(library);
    void* handle = M1COM::VendorLibrary();
    ASSERT_NE(handle, nullptr) << dlerror();
    Reset = reinterpret_cast<void (*)()>(dlsym(handle, "StandIn_Reset"));
    Once = reinterpret_cast<void (*)(const char*, int64_t)>(dlsym(handle, "StandIn_Once"));
    Set = reinterpret_cast<void (*)(const char*, int64_t)>(dlsym(handle, "StandIn_Set"));
    LogText = reinterpret_cast<const char* (*)()>(dlsym(handle, "StandIn_Log"));
    LiveVariables = reinterpret_cast<int (*)()>(dlsym(handle, "StandIn_LiveVariables"));
    SetState = reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(handle, "StandIn_SetState"));
    ASSERT_TRUE(Reset && Once && Set && LogText && LiveVariables && SetState);
    Reset();
    Lua = std::make_unique<TLua>(QStringLiteral("m1 test"), std::string(), TLua::MaskAll);
    Lua->AddLibrary(new TLuaLibM1COM, true);
    // err strips the "[sys.stopOnError == true]" line that precedes error texts in this mode, so
    // tests compare the bare message. The extra parentheses around gsub drop its second result,
    // the number of replacements.
    Eval("m1 = require('bachmann_m1com')\n"
         "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end "
         "return (tostring(e):gsub('^%[sys.stopOnError == true%]\\n', '')) end\n"
         "t = m1:newTarget('127.0.0.1', m1.M1C_TCP, 2.5) return 0");
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(*Lua, chunk); }
  std::string Log() { return LogText(); }
  std::string Saved;
  std::unique_ptr<TLua> Lua;
  void (*Reset)() = nullptr;
  // Prepares the answer for one call of the named entry point; the call after it behaves normally
  // again. Zero plays a null handle, and a code such as 0x81100014 plays a failure.
  void (*Once)(const char*, int64_t) = nullptr;
  // Unlike Once, the setting stays in force for the calls that follow.
  void (*Set)(const char*, int64_t) = nullptr;
  const char* (*LogText)() = nullptr;
  // Counts the variable handles not yet released; tests expect 0 after work that should leave none
  // behind.
  int (*LiveVariables)() = nullptr;
  void (*SetState)(const char*, int32_t) = nullptr;
};

TEST_F(M1COMWithLibrary, TheModuleCarriesItsFunctionsAndConstants) {
  EXPECT_EQ(Eval("return type(m1.newTarget)"), "function");
  EXPECT_EQ(Eval("return m1.version()"), "stand-in 1.0");
  EXPECT_EQ(Eval("return table.concat({m1.M1C_TCP, m1.M1C_QSOAP, m1.M1C_SSL, m1.M1C_UDP}, ',')"), "0,1,2,4");
  EXPECT_EQ(Eval("return table.concat({m1.PROXY_PORT, m1.PROXY_HOST, m1.VHD_SESSIONNAME, m1.SMI_PROC_RUN, "
                 "m1.SMI_PROC_NULL2, m1.SMI_GETINFO_R_SIZE, m1.SMI_XLOGIN2_R_SIZE, m1.SMI_XLOGOUT_C_SIZE}, ',')"),
            "1,65536,65540,20,98,120,184,164");
  // The timeout travels in whole milliseconds.
  EXPECT_EQ(Log(), "TARGET_Create(127.0.0.1,0,2500)");
  // Without a timeout argument the library gets 1000, that is one second.
  EXPECT_EQ(Eval("m1:newTarget('10.0.0.2', m1.M1C_UDP) return 0"), "0");
  EXPECT_NE(Log().find("TARGET_Create(10.0.0.2,4,1000)"), std::string::npos);
}

// Opening or viewing a project runs in a sandboxed state: it never reaches the library,
// even once a run has loaded it.
TEST_F(M1COMWithLibrary, ASandboxedStateGetsTheEmptyModuleEvenWithTheLibraryLoaded) {
  ASSERT_TRUE(M1COM::VendorLibraryLoaded());
  TLua sandboxed(QStringLiteral("m1 sandboxed"), std::string(), TLua::MaskAll);
  sandboxed.Sandbox(10'000'000, 64 << 20);
  sandboxed.AddLibrary(new TLuaLibM1COM, true);
  lua_State* L = sandboxed.State();
  LuaDoString(L, "local m = require('bachmann_m1com') return tostring(m.newTarget) .. tostring(m.version)", 1);
  EXPECT_STREQ(lua_tostring(L, -1), "nilnil");
  lua_settop(L, 0);
}

TEST_F(M1COMWithLibrary, NewTargetRefusesAnUnknownProtocolBeforeAnyLibraryCall) {
  // The fixture has already created a target, so the log is emptied first; the empty log below
  // then proves that the protocol check comes before the library call. The value 3 is the gap
  // between the valid 0, 1, 2 and 4.
  Reset();
  EXPECT_EQ(Eval("return err(m1.newTarget, m1, '127.0.0.1', 3)"),
            "Protocoll must be M1C_TCP, M1C_QSOAP, M1C_SSL or M1C_UDP");
  EXPECT_EQ(Log(), "");
  Once("TARGET_Create", 0);
  EXPECT_EQ(Eval("return err(m1.newTarget, m1, '127.0.0.1', 0)"), "TARGET_Create fails");
}

TEST_F(M1COMWithLibrary, ATargetConnectsAndReportsItsStates) {
  EXPECT_EQ(Eval("return t:connect()"), "true");
  EXPECT_EQ(Eval("return t:connect('user', 'secret', 'tool')"), "true");
  // Called without arguments, connect sends an empty user and password and the name "vela".
  EXPECT_NE(Log().find("TARGET_Connect(,,vela);TARGET_Connect(user,secret,tool)"), std::string::npos);
  EXPECT_EQ(Eval("return t:getConnectionState()"), "ONLINE");
  Set("connectionState", 2);
  EXPECT_EQ(Eval("return t:getConnectionState()"), "ERROR");
  // A state without a known name is reported with its number instead of raising an error.
  Set("connectionState", 7);
  EXPECT_EQ(Eval("return t:getConnectionState()"), "UNKNOWN:7");
  // getTargetState returns two values, the state's name and the reboot count, which table.concat
  // joins here.
  EXPECT_EQ(Eval("return table.concat({t:getTargetState()}, ',')"), "RUN,3");
  Set("targetState", 8);
  Set("reboots", 65535);
  EXPECT_EQ(Eval("return table.concat({t:getTargetState()}, ',')"), "WARNING,65535");
  Set("targetState", 9);
  // The parentheses keep only the first of the two results.
  EXPECT_EQ(Eval("return (t:getTargetState())"), "UNKNOWN:9");
  EXPECT_EQ(Eval("return t:close()"), "true");
  EXPECT_NE(Log().find("TARGET_Close"), std::string::npos);
}

TEST_F(M1COMWithLibrary, FailuresCarryTheCodeTheLibrarysSourceAndTheDescription) {
  // The code has its top bit set, so it is cast to a negative 32-bit value, the form in which the
  // library reports failures. The two blanks at the end of the expected text belong to the
  // description and are compared too.
  Once("TARGET_Connect", static_cast<int32_t>(0x81100014));
  EXPECT_EQ(Eval("return err(t.connect, t)"),
            "TARGET_Connect fails: 0x81100014 stand-in(81100014): Module with that number not found on controller  ");
  // A code outside the library's own family gets no description.
  Once("TARGET_Close", static_cast<int32_t>(0x80000005));
  EXPECT_EQ(Eval("return err(t.close, t)"), "TARGET_Close fails: 0x80000005 stand-in(80000005)");
  Once("TARGET_GetConnectionState", static_cast<int32_t>(0x81100018));
  EXPECT_EQ(Eval("return err(t.getConnectionState, t)"),
            "TARGET_GetConnectionState fails: 0x81100018 stand-in(81100018): No connection established");
  Once("TARGET_GetTargetState", static_cast<int32_t>(0x81100010));
  EXPECT_EQ(Eval("return err(t.getTargetState, t)"),
            "TARGET_GetTargetState fails: 0x81100010 stand-in(81100010): Connection timed out");
  // The text for the string call has no "fails", while the one for the number call below does;
  // both are compared exactly.
  Once("TARGET_SetStringParam", static_cast<int32_t>(0x8110001C));
  EXPECT_EQ(Eval("return err(t.setParam, t, m1.PROXY_HOST, 'proxy')"),
            "TARGET_SetStringParam: 0x8110001C stand-in(8110001C): Invalid parameter");
  Once("TARGET_SetUintParam", static_cast<int32_t>(0x8110001C));
  EXPECT_EQ(Eval("return err(t.setParam, t, m1.PROXY_PORT, 1)"),
            "TARGET_SetUintParam fails: 0x8110001C stand-in(8110001C): Invalid parameter");
}

// The library's source text may fill its buffer without a terminator: the text stays bounded.
TEST_F(M1COMWithLibrary, ASourceTextWithoutTerminatorIsCutToItsBuffer) {
  Set("longErrorSource", 1);
  Once("TARGET_Close", static_cast<int32_t>(0x81100001));
  const std::string text = Eval("return err(t.close, t)");
  const std::string head = "TARGET_Close fails: 0x81100001 ";
  // A match at position 0 means the text starts with head. Stopping here otherwise also guards the
  // substr below, whose start would wrap around if the text were shorter than tail.
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  const std::string tail = ": Not enough memory";
  // The head takes 31 of the 1023 characters, which leaves 992 for the source text; the 19
  // characters of the description follow uncut, 1042 in all.
  EXPECT_EQ(text.size(), 1023 + tail.size()) << text.size();
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(M1COMWithLibrary, SetParamPicksTheCallByTheValuesTypeAndParametersReadBack) {
  EXPECT_EQ(Eval("return t:setParam(m1.PROXY_PORT, 8080)"), "true");
  EXPECT_EQ(Eval("return t:setParam(m1.PROXY_HOST, 'proxy.local')"), "true");
  EXPECT_NE(Log().find("TARGET_SetUintParam(1,8080);TARGET_SetStringParam(65536,proxy.local)"), std::string::npos);
  EXPECT_EQ(Eval("return t:getUintParam(m1.PROXY_PORT)"), "8080");
  EXPECT_EQ(Eval("return t:getStringParam(m1.PROXY_HOST)"), "proxy.local");
  // A parameter the library has no text for (a null answer) reads as an empty text.
  EXPECT_EQ(Eval("return '[' .. t:getStringParam(m1.QSOAP_PATH) .. ']'"), "[]");
  EXPECT_EQ(Eval("return err(t.setParam, t, m1.PROXY_PORT, {})"), "The value must be a string or a number");
}

TEST_F(M1COMWithLibrary, ReadVariableConvertsEachFormat) {
  // The values are chosen to expose a wrong width or sign: 4000000000 does not fit a signed 32-bit
  // number, 65000 does not fit a signed 16-bit one, and -5000000000 needs 64 bits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bBool", "true"}, {"u8", "200"},          {"s8", "-100"},          {"u16", "65000"},
      {"s16", "-1234"},  {"u32", "4000000000"},  {"s32", "-100000"},      {"f32", "1.5"},
      {"c", "A"},        {"text", "hello"},      {"i64", "-5000000000"},  {"f64", "2.25"},
      {"raw", "nil"},    {"ro", "7"},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(Eval("return t:readVariable('" + name + "')"), value) << name;
  EXPECT_EQ(LiveVariables(), 0);
}

TEST_F(M1COMWithLibrary, WriteVariableSendsEachFormatByteForByte) {
  // The right side is the written buffer in hex, lowest byte first, so 0x1234 becomes 3412.
  // Integers keep their low bytes: 300 is 0x12C and leaves 2C in a u8. Fractions are cut towards
  // zero: -2.9 becomes -2, or FEFF. A function is called for its value, a character variable takes
  // the first letter or a character code, and raw data is cut or filled with zeros to 6 bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'bBool', false", "bBool=00"},
      {"'u8', 300", "u8=2C"},
      {"'s8', -2", "s8=FE"},
      {"'u16', 0x1234", "u16=3412"},
      {"'s16', -2.9", "s16=FEFF"},
      {"'u32', 0xDEADBEEF", "u32=EFBEADDE"},
      {"'s32', function() return 9 end", "s32=09000000"},
      {"'f32', 0.5", "f32=0000003F"},
      {"'c', 'Zebra'", "c=5A"},
      {"'c', 66", "c=42"},
      {"'text', 'bye'", "text=0000000000"},
      {"'i64', 1 << 40", "i64=0000000000010000"},
      {"'f64', 1.0", "f64=000000000000F03F"},
      {"'raw', 'abcdefgh'", "raw=616263646566"},
      {"'raw', 'ab'", "raw=616200000000"},
      {"'wo', -1", "wo=FFFFFFFF"},
  };
  for (const auto& [arguments, written] : cases) {
    // Clearing the log for each case allows an exact comparison, which also shows that one call
    // makes one write. The target survives the reset.
    Reset();
    EXPECT_EQ(Eval("return t:writeVariable(" + arguments + ")"), "true") << arguments;
    EXPECT_EQ(Log(), "TARGET_WriteVariables(" + written + ")") << arguments;
  }
  EXPECT_EQ(Eval("t:writeVariable('s16', 321) return t:readVariable('s16')"), "321");
  EXPECT_EQ(LiveVariables(), 0);
}

TEST_F(M1COMWithLibrary, SingleVariableFailuresReleaseTheirHandles) {
  EXPECT_EQ(Eval("return err(t.readVariable, t, 'nope')"), "Variable 'nope' not found");
  EXPECT_EQ(Eval("return err(t.writeVariable, t, 'nope', 1)"), "Variable 'nope' not found");
  EXPECT_EQ(Eval("return err(t.readVariable, t, 'wo')"), "Variable is not readable");
  EXPECT_EQ(Eval("return err(t.writeVariable, t, 'ro', 1)"), "Variable is not writable");
  // State 1 stands for a variable that is not online; the check comes before the read itself.
  SetState("s32", 1);
  EXPECT_EQ(Eval("return err(t.readVariable, t, 's32')"), "Variable not in the state ONLINE");
  // From here on the failures strike one step later each time: creating the handle, initializing
  // it, then reading or writing. The single count at the end covers them all, so a handle leaked
  // on any of these paths shows there.
  Once("TARGET_CreateVariable", 0);
  EXPECT_EQ(Eval("return err(t.readVariable, t, 'u8')"), "TARGET_CreateVariable fails");
  Once("TARGET_InitVariables", static_cast<int32_t>(0x8110001F));
  EXPECT_EQ(Eval("return err(t.readVariable, t, 'u8')"),
            "TARGET_IniVariables failed: 0x8110001F stand-in(8110001F): Not initialized");
  Once("TARGET_ReadVariables", static_cast<int32_t>(0x81100002));
  EXPECT_EQ(Eval("return err(t.readVariable, t, 'u8')"),
            "TARGET_ReadVariables fails: 0x81100002 stand-in(81100002): Network connection closed by partner");
  Once("TARGET_WriteVariables", static_cast<int32_t>(0x81100024));
  EXPECT_EQ(Eval("return err(t.writeVariable, t, 'u8', 1)"),
            "TARGET_WriteVariables fails: 0x81100024 stand-in(81100024): Access denied");
  // A buffer length past any variable's is the library's fault, not a reason to allocate it.
  Once("VARIABLE_GetBufferLen", 0xFFFFFFFFu);
  EXPECT_EQ(Eval("return err(t.readVariable, t, 'u8')"), "Buffer length 2147483647 is too large");
  EXPECT_EQ(LiveVariables(), 0);
}

TEST_F(M1COMWithLibrary, ABlockReadsGetsSetsAndWritesItsVariables) {
  Eval("b = t:newBlock({'u16', 's32', 'f64'}) return 0");
  EXPECT_EQ(Eval("return b:getNames()"), "u16;s32;f64");
  // getNameIndex counts from 0, but get and set count from 1: u16 has name index 0 and is read
  // with get(1).
  EXPECT_EQ(Eval("return b:getNameIndex('u16')"), "0");
  EXPECT_EQ(Eval("return err(b.getNameIndex, b, 'nope')"), "Variable 'nope' not found");
  // A write is refused until the block has been read once.
  EXPECT_EQ(Eval("return err(b.write, b)"), "Block must read once befor write is possible");
  EXPECT_EQ(Eval("return b:read()"), "true");
  EXPECT_EQ(Eval("return b:get(1)"), "65000");
  EXPECT_EQ(Eval("return b:get('s32')"), "-100000");
  // Without an argument, get returns a table keyed by variable name.
  EXPECT_EQ(Eval("local v = b:get() return v.u16 .. ',' .. v.s32 .. ',' .. v.f64"), "65000,-100000,2.25");
  // 0 and 4 lie just outside the valid positions 1 to 3 of this block.
  EXPECT_EQ(Eval("return err(b.get, b, 0)"), "Bad index value");
  EXPECT_EQ(Eval("return err(b.get, b, 4)"), "Bad index value");
  EXPECT_EQ(Eval("return err(b.get, b, 'nope')"), "Variable 'nope' not found");
  // A function value gets the variable's position counted from 0.
  EXPECT_EQ(Eval("return b:set(2, function(i) return i * 100 end)"), "true");
  // The keys of the table may mix names and positions counted from 1, so [3] addresses f64.
  EXPECT_EQ(Eval("return b:set({u16 = 1, [3] = 0.5})"), "true");
  EXPECT_EQ(Eval("return err(b.set, b, {[5] = 1})"), "Bad index value 5");
  EXPECT_EQ(Eval("return err(b.set, b, 'nope', 1)"), "Variable 'nope' not found");
  // Position 2 was set by the function, which received 1 and returned 1 * 100. The block holds the
  // new value before anything is written.
  EXPECT_EQ(Eval("return b:get(2)"), "100");
  EXPECT_EQ(Eval("return b:write()"), "true");
  const std::string written = "TARGET_WriteVariables(u16=0100,s32=64000000,f64=000000000000E03F)";
  // Only the end of the log is compared, because the read is logged before it. The s32 value 100
  // is 0x64, and 0.5 as a double ends in E03F with the lowest byte first.
  EXPECT_EQ(Log().substr(Log().size() - written.size()), written);
  // The odd results are counters, and only successful calls count: one read and one write, then
  // four gets (1, 's32', the whole table and 2) and two sets. The refused calls above add nothing.
  EXPECT_EQ(Eval("local r = {b:performanceInfo()} return r[1] .. ',' .. r[3] .. ',' .. r[5] .. ',' .. r[7]"),
            "1,1,4,2");
  EXPECT_EQ(Eval("local r = {b:performanceInfo()} return math.type(r[1]) .. ',' .. math.type(r[2])"), "integer,float");
  // Passing true clears the counters; the floats beside them go back to 0.0 as well.
  EXPECT_EQ(Eval("b:performanceInfo(true) local r = {b:performanceInfo()} return table.concat(r, ',')"),
            "0,0.0,0,0.0,0,0.0,0,0.0");
  Eval("b:dispose() return 0");
}

TEST_F(M1COMWithLibrary, ABlockChecksTheStatesUnlessTold) {
  Eval("b = t:newBlock({'u16', 's32'}) return 0");
  SetState("s32", 1);
  // The message counts from 1, so variable 2 is s32.
  EXPECT_EQ(Eval("return err(b.read, b)"), "Variable 2 not in the state ONLINE");
  // With the state check switched off, the same block reads and writes although s32 is still in
  // state 1. Errors of the read call itself are still raised, as the last case shows.
  Eval("b:setSupressGetStateCall(true) return 0");
  EXPECT_EQ(Eval("return b:read()"), "true");
  EXPECT_EQ(Eval("return b:write()"), "true");
  Once("TARGET_ReadVariables", static_cast<int32_t>(0x81100002));
  EXPECT_EQ(Eval("return err(b.read, b)"),
            "TARGET_ReadVariables fails: 0x81100002 stand-in(81100002): Network connection closed by partner");
  Eval("b:dispose() return 0");
}

TEST_F(M1COMWithLibrary, ATargetWithABlockCannotBeDisposedUntilTheBlockIs) {
  Eval("b = t:newBlock({'u8'}) return 0");
  // The target counts its blocks and refuses to go while one is attached, since the block works on
  // the target's connection.
  EXPECT_EQ(Eval("return err(t.dispose, t)"),
            "Can't dispose target, there are still 1 block(s) attached to this target");
  EXPECT_EQ(Eval("b:dispose() return 0"), "0");
  // Disposing a block twice is an error, whereas a module accepts it quietly.
  EXPECT_EQ(Eval("return err(b.dispose, b)"), "Block is already disposed");
  EXPECT_EQ(Eval("return err(b.read, b)"), "Block is already disposed");
  EXPECT_EQ(Eval("return err(b.write, b)"), "Block is already disposed");
  EXPECT_EQ(Eval("t:dispose() return 0"), "0");
  EXPECT_NE(Log().find("TARGET_Dispose"), std::string::npos);
  // The Lua object outlives the handle it wraps, so these methods must check for a disposed target
  // before they call the library.
  EXPECT_EQ(Eval("return err(t.connect, t)"), "Not created");
  EXPECT_EQ(Eval("return err(t.newBlock, t, {'u8'})"), "Not created");
  EXPECT_EQ(Eval("return err(t.readVariable, t, 'u8')"), "Not created");
  EXPECT_EQ(Eval("return err(t.copyToTarget, t, 'a', 'b')"), "Not created");
}

TEST_F(M1COMWithLibrary, AValueFunctionThatDisposesTheTargetStopsTheWrite) {
  Reset();
  // The value function runs script code in the middle of a write, so the target has to be checked
  // again after it returns. Without that, the write would go on with a disposed target.
  EXPECT_EQ(Eval("return err(t.writeVariable, t, 's32', function() t:dispose() return 1 end)"), "Not created");
  EXPECT_EQ(Log().find("TARGET_WriteVariables"), std::string::npos);
}

// A newBlock that fails leaves nothing behind: the target can still be disposed.
TEST_F(M1COMWithLibrary, AFailedNewBlockDoesNotHoldItsTarget) {
  // Both tables fail the same check: the first holds a number, the second has a named key instead
  // of array entries.
  EXPECT_EQ(Eval("return err(t.newBlock, t, {'u8', 5})"), "variables must be an array of strings");
  EXPECT_EQ(Eval("return err(t.newBlock, t, {x = 'u8'})"), "variables must be an array of strings");
  EXPECT_EQ(Eval("return err(t.newBlock, t, {'u8', 'nope'})"), "Variable not found");
  Once("TARGET_CreateVariable", 0);
  EXPECT_EQ(Eval("return err(t.newBlock, t, {'u8'})"), "TARGET_CreateVariable 'u8' fails");
  Once("TARGET_InitVariables", static_cast<int32_t>(0x8110001E));
  EXPECT_EQ(Eval("return err(t.newBlock, t, {'u8'})"),
            "TARGET_IniVariables failed: 0x8110001E stand-in(8110001E): Invalid handle");
  Once("VARIABLE_GetBufferLen", 0);
  EXPECT_EQ(Eval("return err(t.newBlock, t, {'u8'})"), "Buffer length is zero");
  // 1 << 30 is 1073741824, a length that is refused instead of allocated.
  Once("VARIABLE_GetBufferLen", 1 << 30);
  EXPECT_EQ(Eval("return err(t.newBlock, t, {'u8'})"), "Buffer length 1073741824 is too large");
  EXPECT_EQ(LiveVariables(), 0);
  // This is the real check: dispose would complain about attached blocks if one of the failed
  // attempts had stayed counted.
  EXPECT_EQ(Eval("t:dispose() return 0"), "0");
}

TEST_F(M1COMWithLibrary, ModulesAreListedCreatedAndCalled) {
  // The third name fills its whole 12-byte entry without a terminator.
  EXPECT_EQ(Eval("return table.concat(t:getModules(), ',')"), "RES,SVIWRT,ABCDEFGHIJKL");
  Once("TARGET_GetCountModules", -1);
  EXPECT_EQ(Eval("return err(t.getModules, t)"), "TARGET_GetCountModules fails");
  // The limit of 1048576 stops an absurd count before memory is reserved for it; at 12 bytes an
  // entry, 2147483647 modules would take about 25.8 billion bytes.
  Once("TARGET_GetCountModules", 0x7FFFFFFF);
  EXPECT_EQ(Eval("return err(t.getModules, t)"),
            "TARGET_GetCountModules gives 2147483647 modules, more than 1048576");
  Once("TARGET_GetModules", static_cast<int32_t>(0x81100016));
  EXPECT_EQ(Eval("return err(t.getModules, t)"),
            "TARGET_GetModules fails: 0x81100016 stand-in(81100016): Invalid response");
  Once("TARGET_CreateModule", 0);
  EXPECT_EQ(Eval("return err(t.createModul, t, 'RES')"), "TARGET_CreateModule fails");

  Eval("mod = t:createModul('RES') return 0");
  EXPECT_EQ(Eval("return mod:connect()"), "true");
  // The 15 names are the 14 that the read test goes through, plus the write-only wo at the end.
  EXPECT_EQ(Eval("local v = mod:getVariables() return #v .. ',' .. v[1] .. ',' .. v[#v]"), "15,bBool,wo");
  Once("MODULE_GetCountVariables", static_cast<int32_t>(0x81100027));
  EXPECT_EQ(Eval("return err(mod.getVariables, mod)"),
            "MODULE_GetCountVariables: 0x81100027 stand-in(81100027): Unspecified");
  // The reply is always recvSize bytes long: the 7 characters "10/2:ab" are followed by two zero
  // bytes, which gsub shows as dots.
  EXPECT_EQ(Eval("local r = mod:sendCall(m1.SMI_PROC_GETINFO, 2, 'ab', 9) return #r .. '|' .. r:gsub('%z', '.')"),
            "9|10/2:ab..");
  // The payload is logged in hex, 'ab' as 6162, and the last number is the default timeout of 1000
  // milliseconds.
  EXPECT_NE(Log().find("MODULE_SendCall(10,2,6162,9,1000)"), std::string::npos);
  // A timeout of 0.25 seconds is sent as 250 milliseconds, and a receive size of 3 cuts the reply
  // short.
  EXPECT_EQ(Eval("return #mod:sendCall(m1.SMI_PROC_ALIVE, 2, '', 3, 0.25)"), "3");
  EXPECT_NE(Log().find("MODULE_SendCall(92,2,,3,250)"), std::string::npos);
  // 65536 is one past the limit, both for the receive size and for the length of the data sent
  // below.
  EXPECT_EQ(Eval("return err(mod.sendCall, mod, 10, 2, '', 65536)"), "recvSize must be 0 to 65535");
  EXPECT_EQ(Eval("return err(mod.sendCall, mod, 10, 2, string.rep('x', 65536), 4)"), "send is longer than 65535 bytes");
  Once("MODULE_SendCall", static_cast<int32_t>(0x8110001A));
  EXPECT_EQ(Eval("return err(mod.sendCall, mod, 10, 2, '', 4)"),
            "MODULE_SendCall fails: 0x8110001A stand-in(8110001A): SMI: negative response");
  Once("MODULE_Connect", static_cast<int32_t>(0x81100017));
  EXPECT_EQ(Eval("return err(mod.connect, mod)"),
            "MODULE_Connect fails: 0x81100017 stand-in(81100017): Authentication failed");
  EXPECT_EQ(Eval("mod:dispose() mod:dispose() return 0"), "0");
  EXPECT_EQ(Eval("return err(mod.sendCall, mod, 10, 2, '', 4)"), "Not created");
  const std::string log = Log();
  EXPECT_EQ(log.find("MODULE_Dispose"), log.rfind("MODULE_Dispose")) << "disposed once";
}

TEST_F(M1COMWithLibrary, FilesAreCopiedAndRemovedOnTheController) {
  // The first two calls name the receiving side's path first: the controller's for copyToTarget,
  // the local one for copyFromTarget. The library gets the arguments in the script's order.
  EXPECT_EQ(Eval("return t:copyToTarget('/cfa0/app.m', 'app.m')"), "true");
  EXPECT_EQ(Eval("return t:copyFromTarget('log.txt', '/cfa0/log.txt')"), "true");
  EXPECT_EQ(Eval("return t:copyRemote('/cfa0/b', '/cfa0/a')"), "true");
  EXPECT_EQ(Eval("return t:remove('/cfa0/b')"), "true");
  EXPECT_NE(Log().find("RFS_CopyToTarget(/cfa0/app.m,app.m);RFS_CopyFromTarget(log.txt,/cfa0/log.txt);"
                       "RFS_CopyRemote(/cfa0/b,/cfa0/a);RFS_Remove(/cfa0/b)"),
            std::string::npos);
  Once("RFS_CopyFromTarget", static_cast<int32_t>(0x81100022));
  EXPECT_EQ(Eval("return err(t.copyFromTarget, t, 'a', 'b')"),
            "RFS_CopyFromTarget fails: 0x81100022 stand-in(81100022): Error accessing the local file");
  Once("RFS_Remove", static_cast<int32_t>(0x81100026));
  EXPECT_EQ(Eval("return err(t.remove, t, 'a')"),
            "RFS_Remove fails: 0x81100026 stand-in(81100026): Error accessing the remote file");
}

TEST_F(M1COMWithLibrary, WithStopOnErrorOffFailuresReturnNilAndTheText) {
  lua_State* L = Lua->State();
  lua_pushboolean(L, 0);
  // The flag lives in the registry of this one state, so the next test starts with errors raised
  // again. The texts below have no prefix to strip, which is why err is not used.
  lua_setfield(L, LUA_REGISTRYINDEX, LuaLibStopOnErrorKey);
  EXPECT_EQ(Eval("local v, e = t:readVariable('nope') return tostring(v) .. '|' .. e"), "nil|Variable 'nope' not found");
  Once("TARGET_Close", static_cast<int32_t>(0x81100004));
  EXPECT_EQ(Eval("local v, e = t:close() return tostring(v) .. '|' .. e"),
            "nil|TARGET_Close fails: 0x81100004 stand-in(81100004): Network is down");
}

TEST_F(M1COMWithLibrary, ObjectsRefuseTablesOfAnotherKind) {
  // A block is passed as self to a target's method; without a type check its data would be taken
  // for a target. The block is disposed inside the chunk so that it does not stay attached to t.
  EXPECT_EQ(Eval("local b = t:newBlock({'u8'}) local ok = pcall(t.connect, b) b:dispose() return ok"), "false");
  EXPECT_EQ(Eval("return (pcall(t.connect, {}))"), "false");
}

TEST_F(M1COMWithLibrary, AnEntryPointTheLibraryLacksGivesAClearError) {
  // This library loads although it has no RFS_CopyRemote. The gap is reported when that function
  // is called, and the functions that are present keep working before and after.
  Open(VELA_M1COM_STANDIN_PARTIAL);
  EXPECT_EQ(Eval("return t:copyToTarget('/cfa0/a', 'a')"), "true");
  EXPECT_EQ(Eval("return err(t.copyRemote, t, '/cfa0/b', '/cfa0/a')"),
            std::string("Function 'RFS_CopyRemote' not found in the controller library ") + VELA_M1COM_STANDIN_PARTIAL);
  EXPECT_EQ(Eval("return t:connect()"), "true");
}

}  // namespace
