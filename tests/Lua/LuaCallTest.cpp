// Calls into Lua by path (f, T.f, T:f) and by format text.
#include "Lua/Lua.h"

#include "Core/Error.h"
#include "Core/UUID.h"
#include "Lua/LuaError.h"
#include "Lua/MessagePack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The script under test. count and types work with select('#', ...), so nil arguments are counted
// too, and the extra parentheses around select(i, ...) cut its results to one value. T:m reports
// whether it got T as self. The table a has a single key with a dot inside, to show where a path
// is split.
const char* const Functions = R"(
function add(a, b) return a + b end
function echo(...) return ... end
function count(...) return select('#', ...) end
function types(...)
  local t = {}
  for i = 1, select('#', ...) do t[#t + 1] = type((select(i, ...))) end
  return table.concat(t, ',')
end
function none() end
function two() return 5, true end
function fail() error('failed in fail') end
T = {}
function T.f(x) return x end
function T:m(x) return self == T, x end
a = {['b.c'] = function() return 'bc' end}
number = 5
userdata = io.stdout
)";

// Lua.Run(0) executes the script so that its globals exist before a test begins. TearDown demands
// an empty stack, so each test must clear the results it keeps, and calls that throw must have
// removed their own arguments and functions.
class LuaCallTest : public ::testing::Test {
protected:
  LuaCallTest() : Lua("Calls", Functions, TLua::MaskAll) { Lua.Run(0); }
  void TearDown() override { EXPECT_EQ(lua_gettop(Lua.State()), 0); }

  // The record's status and text of a call that must fail.
  std::pair<int, std::string> Failure(const std::function<void()>& call) {
    // Only TLuaError is caught. Another exception type passes through and fails the test instead
    // of being compared as a status and text.
    try {
      call();
    } catch (const TLuaError& e) {
      // Path and format errors carry no Lua message: the text is the display message.
      if (e.Text().rfind("Try to call", 0) != 0) {
        EXPECT_EQ(e.Message(), e.Text());
      }
      return {e.Status(), e.Text()};
    }
    // Reached when the call did not throw. Status 0 is LUA_OK, so the returned pair cannot match
    // an expected LUA_ERRRUN either.
    ADD_FAILURE() << "no error";
    return {0, ""};
  }

  TLua Lua;
};

// T.m is found although it was defined with a colon, because that form just stores a function in
// the field m. A path through a non-table such as number.f answers false and does not raise.
TEST_F(LuaCallTest, IsFunction) {
  EXPECT_TRUE(Lua.IsFunction("add"));
  EXPECT_TRUE(Lua.IsFunction("T.f"));
  EXPECT_TRUE(Lua.IsFunction("T.m"));
  EXPECT_FALSE(Lua.IsFunction("T:f"));  // only "." is a separator here
  EXPECT_FALSE(Lua.IsFunction("missing"));
  EXPECT_FALSE(Lua.IsFunction("number"));
  EXPECT_FALSE(Lua.IsFunction("T.missing"));
  EXPECT_FALSE(Lua.IsFunction("number.f"));
  EXPECT_TRUE(Lua.IsFunction("a.b.c"));  // one level: the field "b.c"
}

// Functions an __index supplies are found as an index finds them, with the look-up seen
// by the metamethod; a failing metamethod names no function.
TEST_F(LuaCallTest, IsFunctionLooksThroughMetatables) {
  // find counts each look-up and supplies only tick and made. The function of broken fails without
  // counting, so its expected count is 0. For "other.x" the count is 1: the global other is asked
  // for once, and as it is nil, x is not looked up.
  LuaDoString(Lua.State(),
              "looked = 0\n"
              "local function find(t, k) looked = looked + 1 if k == 'tick' or k == 'made' then return "
              "function() end end end\n"
              "generic = setmetatable({}, {__index = find})\n"
              "broken = setmetatable({}, {__index = function() error('no') end})\n"
              "setmetatable(_G, {__index = find})",
              0);
  const struct {
    const char* Path;
    bool Function;
    int Looked;  // look-ups the metamethod saw
  } cases[] = {
      {"generic.tick", true, 1}, {"generic.other", false, 1}, {"made", true, 1},   {"add", true, 0},
      {"T.f", true, 0},          {"broken.tick", false, 0},   {"other.x", false, 1}, {"number.f", false, 0},
  };
  for (const auto& c : cases) {
    LuaDoString(Lua.State(), "looked = 0", 0);
    EXPECT_EQ(Lua.IsFunction(c.Path), c.Function) << c.Path;
    // looked is read raw, so reading it cannot pass through the __index of _G and change the
    // count.
    LuaDoString(Lua.State(), "return rawget(_G, 'looked')", 1);
    EXPECT_EQ(lua_tointeger(Lua.State(), -1), c.Looked) << c.Path;
    lua_pop(Lua.State(), 1);
  }
  LuaDoString(Lua.State(), "setmetatable(_G, nil)", 0);
}

TEST_F(LuaCallTest, PathErrors) {
  const struct {
    const char* Path;
    const char* Text;
  } cases[] = {
      {"missing", "'missing' not found or not a function"},
      {"number", "'number' not found or not a function"},
      {"T.missing", "'missing' is not a function"},
      {"Missing.f", "'Missing' not found or not a table"},
      {"number.f", "'number' not found or not a table"},
      {"T:missing", "'T:missing' is not a function"},
      {"Missing:f", "'Missing' not found or not a table"},
      {"a.b", "'b' is not a function"},
  };
  // The three ways into a path must report the same error. With a dot the text names the part that
  // failed ('missing'), with a colon a missing method is named by the whole path ('T:missing').
  // "a.b" fails because the only key of a is "b.c".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(Failure([&] { Lua.Call(c.Path); }), std::make_pair(LUA_ERRRUN, std::string(c.Text)));
    EXPECT_EQ(Failure([&] { Lua.CallFormat(c.Path, "i", 1); }), std::make_pair(LUA_ERRRUN, std::string(c.Text)));
    EXPECT_EQ(Failure([&] { Lua.PushFunction(c.Path); }), std::make_pair(LUA_ERRRUN, std::string(c.Text)));
  }
}

// PushFunction returns how many arguments it pushed beside the function: 1 for T:m, where T
// follows the function as self, and 0 for a dot path. A caller has to add this number to its own
// argument count.
TEST_F(LuaCallTest, PushFunction) {
  lua_State* L = Lua.State();
  EXPECT_EQ(Lua.PushFunction("T:m"), 1);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_TRUE(lua_isfunction(L, 1));
  EXPECT_TRUE(lua_istable(L, 2));
  lua_settop(L, 0);
  EXPECT_EQ(Lua.PushFunction("T.f"), 0);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
  EXPECT_EQ(Lua.PushFunction("a.b.c"), 0);
  // Calling the pushed function proves that it is the one stored under "b.c".
  lua_call(L, 0, 1);
  EXPECT_STREQ(lua_tostring(L, -1), "bc");
  lua_settop(L, 0);
}

TEST_F(LuaCallTest, CallAndCallWithArguments) {
  lua_State* L = Lua.State();
  Lua.Call("two");
  EXPECT_EQ(Failure([&] { Lua.Call("fail"); }), std::make_pair(LUA_ERRRUN, std::string("Try to call function 'fail'")));

  lua_pushinteger(L, 2);
  lua_pushinteger(L, 3);
  // The arguments are taken off the stack and replaced by the results, whose count is returned: 2
  // and 3 go in, 5 comes out.
  EXPECT_EQ(Lua.CallWithArguments("add", 2, false), 1);
  EXPECT_EQ(lua_tointeger(L, -1), 5);
  lua_settop(L, 0);

  lua_pushinteger(L, 7);
  // Only one argument is pushed, but m receives two, as T is put in front as self. The results
  // true and 7 then lie at indexes 1 and 2.
  EXPECT_EQ(Lua.CallWithArguments("T:m", 1, false), 2);
  EXPECT_TRUE(lua_toboolean(L, 1));
  EXPECT_EQ(lua_tointeger(L, 2), 7);
  lua_settop(L, 0);

  lua_pushinteger(L, 1);
  lua_pushinteger(L, 2);
  lua_pushinteger(L, 3);
  // With true as the last argument the results are dropped, yet their number, 3, is still
  // returned.
  EXPECT_EQ(Lua.CallWithArguments("echo", 3, true), 3);
  EXPECT_EQ(lua_gettop(L), 0);

  lua_pushinteger(L, 1);
  EXPECT_EQ(Failure([&] { Lua.CallWithArguments("fail", 1, false); }),
            std::make_pair(LUA_ERRRUN, std::string("Try to call function 'fail'")));
}

TEST_F(LuaCallTest, FormatInputs) {
  TLua::TAny any;
  any.Type = TLua::TAny::TypePair;
  any.Pair[0] = 1.5f;
  any.Pair[1] = 2;
  TLua::TAny none;
  const TUUID uuid("0123abcd-0000-4000-8000-00000000beef");
  int object = 0;
  std::string types;
  const struct {
    const char* Name;
    std::function<int()> Call;
    const char* Types;
  } cases[] = {
      {"A D I b d i", [&] { return Lua.CallFormat("types", "ADIbdi>A", std::string("x"), 2.5, int64_t(1) << 40, true, 0.5f, 7, &types); }, "string,number,number,boolean,number,number"},
      {"s and null s", [&] { return Lua.CallFormat("types", "ss>A", "text", nullptr, &types); }, "string,nil"},
      {"l", [&] { return Lua.CallFormat("types", "l>A", &object, &types); }, "userdata"},
      {"# pair and none", [&] { return Lua.CallFormat("types", "##>A", &any, &none, &types); }, "table,nil"},
      {"U", [&] { return Lua.CallFormat("types", "U>A", uuid, &types); }, "string"},
  };
  // The return value is 1 in each case because types gives back one joined text. A null s and a
  // TAny without a value each still take up an argument, as nil. The text is cleared first so that
  // an earlier case's result cannot pass for this one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    types.clear();
    EXPECT_EQ(c.Call(), 1);
    EXPECT_EQ(types, c.Types);
  }

  // The values themselves.
  std::string text;
  Lua.CallFormat("echo", "U>A", uuid, &text);
  EXPECT_EQ(text, "0123abcd-0000-4000-8000-00000000beef");
  double d = 0;
  Lua.CallFormat("echo", "d>D", 0.1f, &d);
  // 0.1f widened to double is not the double 0.1, so the expected value is widened in the same
  // way.
  EXPECT_EQ(d, static_cast<double>(0.1f));
  int64_t big = 0;
  Lua.CallFormat("echo", "I>I", int64_t(1) << 40, &big);
  // 1 << 40 does not fit in 32 bits, so a narrowing anywhere on the way in or out would show.
  EXPECT_EQ(big, int64_t(1) << 40);
  Lua.CallFormat("echo", "A>A", std::string("a\0b", 3), &text);
  // The text has a zero byte in the middle. It survives only if its length of 3 is carried along,
  // not found by searching for the end.
  EXPECT_EQ(text, std::string("a\0b", 3));
  void* pointer = nullptr;
  Lua.CallFormat("echo", "l>l", &object, &pointer);
  EXPECT_EQ(pointer, &object);
  TLua::TAny back;
  Lua.CallFormat("echo", "#>#", &any, &back);
  // A pair goes in as a table, but reading it back gives just the Lua type, not TypePair.
  EXPECT_EQ(back.Type, LUA_TTABLE);
}

TEST_F(LuaCallTest, FormatOutputs) {
  // Against two() returning 5, true: l leaves its target, b stores true.
  void* pointer = &pointer;
  bool flag = false;
  // The return value counts the results of the Lua function, here 5 and true, not the outputs that
  // were stored.
  EXPECT_EQ(Lua.CallFormat("two", ">lb", &pointer, &flag), 2);
  EXPECT_EQ(pointer, &pointer);
  EXPECT_TRUE(flag);

  // A>A against nothing leaves the text; against two values takes the first.
  std::string text = "kept";
  EXPECT_EQ(Lua.CallFormat("none", "A>A", std::string("x"), &text), 0);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(Lua.CallFormat("echo", "AA>A", std::string("first"), std::string("second"), &text), 2);
  EXPECT_EQ(text, "first");

  // Conversions.
  double d = -1;
  int64_t i64 = -1;
  int32_t i32 = -1;
  float f = -1;
  bool b = true;
  // One result meets five outputs, so 1 is returned. D still reads 12 from the text "12", by Lua's
  // conversion of strings to numbers.
  EXPECT_EQ(Lua.CallFormat("echo", "A>DIidb", std::string("12"), &d, &i64, &i32, &f, &b), 1);
  EXPECT_EQ(d, 12);
  Lua.CallFormat("echo", "AAAA>DIib", std::string("x"), std::string("2.5"), std::string("2.5"), std::string("y"), &d, &i64, &i32, &b);
  // d held 12 before this call. A result that cannot be converted overwrites the target with 0,
  // while a missing result leaves it alone, as "kept" showed above.
  EXPECT_EQ(d, 0);  // not convertible
  EXPECT_EQ(i64, 0);  // 2.5 is no integer
  EXPECT_EQ(i32, 0);
  EXPECT_TRUE(b);  // a string is true
  // The value is 4294967301, which is 4294967296 + 5. Cutting it to 32 bits leaves 5.
  Lua.CallFormat("echo", "I>i", (int64_t(1) << 32) + 5, &i32);
  EXPECT_EQ(i32, 5);  // low 32 bits
  Lua.CallFormat("echo", "D>dA", 2.5, &f, &text);
  EXPECT_EQ(f, 2.5f);
  Lua.CallFormat("echo", "b>A", true, &text);
  // text still held "first", so the empty text was really written.
  EXPECT_EQ(text, "");  // a boolean has no text

  // # reads booleans, numbers and strings; other types give their type only.
  TLua::TAny any;
  Lua.CallFormat("echo", "s>#", "str", &any);
  EXPECT_EQ(any.Type, TLua::TAny::TypeString);
  EXPECT_EQ(any.Text, "str");
  Lua.CallFormat("echo", "D>#", 3.5, &any);
  EXPECT_EQ(any.Type, TLua::TAny::TypeNumber);
  EXPECT_EQ(any.Double, 3.5);

  // U parses the text; a bad text raises the UUID error.
  TUUID uuid(TUUID::Nil);
  Lua.CallFormat("echo", "s>U", "00000000-0000-4000-8000-000000000001", &uuid);
  EXPECT_EQ(UUIDToString(uuid), "00000000-0000-4000-8000-000000000001");
  EXPECT_THROW(Lua.CallFormat("echo", "s>U", "nonsense", &uuid), TError);

  // s points into the state's own copy.
  const char* s = nullptr;
  Lua.CallFormat("echo", "s>s", "pointed", &s);
  EXPECT_STREQ(s, "pointed");
  // A full collection frees strings that nothing refers to, so s stays readable after the call
  // only if the state still holds the string.
  lua_gc(Lua.State(), LUA_GCCOLLECT, 0);
  EXPECT_STREQ(s, "pointed");
}

TEST_F(LuaCallTest, FormatWithoutOutputsAndStar) {
  lua_State* L = Lua.State();
  // "iAA": three arguments, results dropped.
  EXPECT_EQ(Lua.CallFormat("echo", "iAA", 1, std::string("a"), std::string("b")), 3);
  // ">*" leaves all results on the stack.
  EXPECT_EQ(Lua.CallFormat("two", ">*"), 2);
  // Exactly 2 also shows that the three results of the "iAA" call above left nothing behind.
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_tointeger(L, 1), 5);
  lua_settop(L, 0);
  int first = 0;
  EXPECT_EQ(Lua.CallFormat("two", ">i*", &first), 2);
  EXPECT_EQ(first, 5);
  // The star keeps all results, including the 5 that i has already read.
  EXPECT_EQ(lua_gettop(L), 2);
  lua_settop(L, 0);
}

TEST_F(LuaCallTest, MethodAndFieldPaths) {
  bool isSelf = false;
  int value = 0;
  EXPECT_EQ(Lua.CallFormat("T:m", "i>bi", 4, &isSelf, &value), 2);
  EXPECT_TRUE(isSelf);
  EXPECT_EQ(value, 4);
  // The count is 2 here as well: m returns self == T and x, and a nil in the second place is still
  // a result.
  EXPECT_EQ(Lua.CallFormat("T.m", "i>bi", 4, &isSelf, &value), 2);
  EXPECT_FALSE(isSelf);  // T.m(4): self is 4, x is nil
  EXPECT_EQ(Lua.CallFormat("T.f", "i>i", 9, &value), 1);
  EXPECT_EQ(value, 9);
}

// Inputs are numbered from 0, so the X in "iX" is argument 1. Outputs are numbered by stack index
// from the top: two() leaves 5 at -2 and true at -1, so ">X" fails at -2 and ">iX" at -1.
TEST_F(LuaCallTest, FormatErrors) {
  const struct {
    const char* Format;
    const char* Text;
  } cases[] = {
      {"iX", "Wrong input argument 1: format char 'X' unknown"},
      {"?", "Wrong input argument 0: format char '?' unknown"},
      {">X", "Wrong output result -2: format char 'X' unknown"},
      {">iX", "Wrong output result -1: format char 'X' unknown"},
  };
  int value = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    // The arguments differ by format, so that known letters get a fitting value. The X in "iX"
    // gets none, and the unknown letter is still what the error names.
    auto call = [&] {
      if (c.Format[0] == '>')
        Lua.CallFormat("two", c.Format, &value);
      else if (c.Format[0] == 'i')
        Lua.CallFormat("two", c.Format, 1);
      else
        Lua.CallFormat("two", c.Format);
    };
    EXPECT_EQ(Failure(call), std::make_pair(LUA_ERRRUN, std::string(c.Text)));
  }
  // A failing call: the Lua status and an empty text.
  try {
    // Unlike Call, which sets the text "Try to call function 'fail'", CallFormat leaves the text
    // empty and the Lua error is found in the message.
    Lua.CallFormat("fail", "");
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_EQ(e.Status(), LUA_ERRRUN);
    EXPECT_EQ(e.Text(), "");
    EXPECT_NE(e.Message().find("failed in fail"), std::string::npos);
  }
  // Arguments that do not fit the letters are a fault of the calling code.
  EXPECT_THROW(Lua.CallFormat("echo", "i", std::string("x")), TError);
  // One argument too few, then one too many as input and as output.
  EXPECT_THROW(Lua.CallFormat("echo", "ii", 1), TError);
  EXPECT_THROW(Lua.CallFormat("echo", "i", 1, 2), TError);
  EXPECT_THROW(Lua.CallFormat("echo", ">i", &value, &value), TError);
  double d = 0;
  // i stores an int, so the address of a double is refused, not written with the wrong type.
  EXPECT_THROW(Lua.CallFormat("echo", "i>i", 1, &d), TError);

  // More inputs than the Lua stack can hold: an error, and the function looked up
  // for the call does not stay on the stack.
  const std::string many(LUAI_MAXSTACK, 'i');
  // LUAI_MAXSTACK is Lua's limit for stack slots. That many arguments plus the function itself
  // cannot fit.
  const std::vector<TLua::TCallArgument> arguments(many.size(), TLua::TCallArgument(1));
  EXPECT_THROW(Lua.CallFormatArgs("count", many.c_str(), arguments.data(), static_cast<int>(arguments.size())), TError);
  EXPECT_EQ(lua_gettop(Lua.State()), 0);
}

// In the data 0x01 is the integer 1, and 0xa2 opens a text of two bytes, "ab". The literal is
// split because a and b are hex digits and would otherwise join the escape. As inputs, M pushes
// all values as separate arguments and m only the first.
TEST_F(LuaCallTest, MessagePackLetters) {
  // Two values (1 and "ab") as MessagePack data.
  const std::string data("\x01\xa2" "ab", 4);
  int count = 0;
  EXPECT_EQ(Lua.CallFormat("count", "M>i", data, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Lua.CallFormat("count", "mi>i", data, 3, &count), 1);
  EXPECT_EQ(count, 2);  // the first value and the integer
  std::string text;
  Lua.CallFormat("echo", "M>iA", data, &count, &text);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(text, "ab");

  // Outputs: M takes this result and all after it, m one result.
  std::string packed;
  std::string single;
  Lua.CallFormat("echo", "M>M", data, &packed);
  EXPECT_EQ(packed, data);
  Lua.CallFormat("echo", "M>m", data, &single);
  EXPECT_EQ(single, "\x01");
  Lua.CallFormat("echo", "M>iM", data, &count, &packed);
  // i has taken the 1, so M packs from the second result on: 0xa2 and "ab", three bytes.
  EXPECT_EQ(packed, std::string("\xa2" "ab", 3));

  // No values, or bad data.
  EXPECT_EQ(Failure([&] { Lua.CallFormat("count", "M", std::string()); }),
            std::make_pair(LUA_ERRRUN, std::string("Wrong input argument M: no message pack data")));
  EXPECT_EQ(Failure([&] { Lua.CallFormat("count", "m", std::string()); }),
            std::make_pair(LUA_ERRRUN, std::string("Wrong input argument m: no message pack data")));
  try {
    // 0xd9 announces a text whose length is in the next byte. It says 5, but only two bytes
    // follow, so unpacking runs past the end.
    Lua.CallFormat("count", "M", std::string("\xd9\x05" "ab", 4));
    FAIL();
  } catch (const TLuaError& e) {
    EXPECT_NE(e.RawMessage().find("Try to read over the end of the buffer"), std::string::npos) << e.RawMessage();
  }
}

// Raises a C++ exception inside a function called by Lua. It is a plain TError, as the host's own
// code would throw, not a Lua error.
int Throws(lua_State*) { throw TError("Test\\Call", 1, std::string("thrown")); }

TEST_F(LuaCallTest, HostExceptionsLeaveTheCalls) {
  Lua.Register<Throws>("throws");
  // pcall in a script catches Lua errors and goes on. The host's exception must still reach the
  // C++ caller, so viaPcall may not swallow it.
  Lua.DoString("function viaPcall() pcall(throws) end");
  EXPECT_THROW(Lua.Call("throws"), TError);
  EXPECT_THROW(Lua.CallFormat("viaPcall", ""), TError);
  lua_pushinteger(Lua.State(), 1);
  EXPECT_THROW(Lua.CallWithArguments("viaPcall", 1, false), TError);
  // A look-up that runs script code is protected too.
  Lua.DoString("setmetatable(_G, {__index = function(t, k) if k == 'boom' then throws() end end})");
  // Here the exception comes from __index while the function is being looked up, before anything
  // is called.
  EXPECT_THROW(Lua.Call("boom"), TError);
  EXPECT_FALSE(Lua.IsFunction("nothing"));
  // An ordinary call afterwards shows that the state is still usable and that no earlier exception
  // is raised again.
  EXPECT_EQ(Lua.CallFormat("two", ">*"), 2);
  lua_settop(Lua.State(), 0);
}

TEST_F(LuaCallTest, FailingLookUpsAreErrorsNotCrashes) {
  Lua.DoString("setmetatable(_G, {__index = function(t, k) error('no global ' .. k) end})");
  try {
    Lua.Call("unknown");
    FAIL();
  } catch (const TLuaError& e) {
    // The script's own error from the look-up is reported, not the "not found" text of a missing
    // global. IsFunction turns the same failure into false.
    EXPECT_NE(e.RawMessage().find("no global unknown"), std::string::npos);
  }
  EXPECT_FALSE(Lua.IsFunction("unknown"));
}

TEST(LuaAny, PushAndGet) {
  TLua lua("Any", "", TLua::MaskAll);
  lua_State* L = lua.State();
  TLua::TAny any;
  EXPECT_EQ(any.Type, -1);
  EXPECT_FALSE(any.Push(L));
  any.Type = 99;
  EXPECT_FALSE(any.Push(L));
  // Neither the unset type -1 nor the unknown 99 pushed anything, so a caller must check the
  // result of Push before it counts on a value.
  EXPECT_EQ(lua_gettop(L), 0);
  any.Type = TLua::TAny::TypeNumber;
  any.Double = 3;
  ASSERT_TRUE(any.Push(L));
  EXPECT_TRUE(lua_isinteger(L, -1));
  any.Double = 3.5;
  any.Push(L);
  EXPECT_FALSE(lua_isinteger(L, -1));
  // 1e300 is a whole number but far beyond 64 bits, so it has to stay a float, while 3 above
  // becomes an integer.
  any.Double = 1e300;
  any.Push(L);
  EXPECT_FALSE(lua_isinteger(L, -1));
  any.Type = TLua::TAny::TypePair;
  any.Pair[0] = 2;
  any.Pair[1] = 0.5f;
  any.Push(L);
  lua_rawgeti(L, -1, 1);
  EXPECT_TRUE(lua_isinteger(L, -1));
  // The table has moved down to -2 because the first element now lies on top of it.
  lua_rawgeti(L, -2, 2);
  EXPECT_EQ(lua_tonumber(L, -1), 0.5);
  lua_settop(L, 0);

  TLua::TAny got;
  lua_pushboolean(L, 1);
  EXPECT_TRUE(got.Get(L, -1));
  EXPECT_EQ(got.Type, TLua::TAny::TypeBoolean);
  EXPECT_TRUE(got.Bool);
  lua_newtable(L);
  got.Double = 7;
  // Get returns false for a type it does not read, but still records that type.
  EXPECT_FALSE(got.Get(L, -1));
  EXPECT_EQ(got.Type, LUA_TTABLE);
  EXPECT_EQ(got.Double, 7);  // the other fields stay
  lua_settop(L, 0);
}

}  // namespace
