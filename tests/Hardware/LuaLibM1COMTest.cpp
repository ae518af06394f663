// The M1 controller module without the vendor's library, and the look-up of that library.
#include "Hardware/LuaLibM1COM.h"

#include "Lua/Lua.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The library name is shared by the whole process, so the fixture saves it and puts it back;
// otherwise later tests would look for a library that does not exist.
class M1COMModule : public ::testing::Test {
protected:
  void SetUp() override {
    Saved = M1COM::VendorLibraryName();
    M1COM::SetVendorLibraryName("libvela-test-no-such-m1com.so");
    Lua = std::make_unique<TLua>(QStringLiteral("m1 test"), std::string(), TLua::MaskAll);
    Lua->AddLibrary(new TLuaLibM1COM, true);
  }
  void TearDown() override { M1COM::SetVendorLibraryName(Saved); }
  // Evaluates one expression. The tostring call turns nil into the text "nil", so lua_tostring has
  // a string to give, and that string is copied before lua_settop drops the value that owns it.
  std::string Eval(const std::string& expression) {
    lua_State* L = Lua->State();
    const int top = lua_gettop(L);
    LuaDoString(L, "return tostring(" + expression + ")", 1);
    std::string text = lua_tostring(L, -1);
    lua_settop(L, top);
    return text;
  }
  std::string Saved;
  std::unique_ptr<TLua> Lua;
};

TEST_F(M1COMModule, WithoutTheVendorLibraryRequireSucceedsAndTheTableHasNoNewTarget) {
  EXPECT_EQ(Eval("type(require('bachmann_m1com'))"), "table");
  EXPECT_EQ(Eval("require('bachmann_m1com').newTarget"), "nil");
  EXPECT_EQ(Eval("require('bachmann_m1com').version"), "nil");
  EXPECT_EQ(Eval("require('bachmann_m1com').M1C_TCP"), "nil");
  EXPECT_EQ(Eval("type(require('bachmann_m1com').introduce)"), "function");
  // A table equals only itself in a plain comparison, so this shows that the second require hands
  // back the same module table.
  EXPECT_EQ(Eval("require('bachmann_m1com') == require('bachmann_m1com')"), "true");
}

TEST_F(M1COMModule, AScriptCanTestForTheControllerLibraryAndGoOn) {
  EXPECT_EQ(Eval("(function() local m1 = require('bachmann_m1com') "
                 "if not m1.newTarget then return 'no controller library' end return 'has it' end)()"),
            "no controller library");
}

TEST(M1COMVendorLibrary, RequireLoadsTheLibraryInARunButNotInAProjectBeingOpened) {
  const std::string saved = M1COM::VendorLibraryName();
  // Any library the loader finds by name stands in for the vendor's here.
  M1COM::SetVendorLibraryName("libc.so.6");
  {
    // The sandboxed state must come first: once the run below has loaded the library,
    // VendorLibraryLoaded could no longer show that the sandbox left it alone.
    TLua sandboxed(QStringLiteral("m1 sandboxed"), std::string(), TLua::MaskAll);
    sandboxed.Sandbox(10'000'000, 64 << 20);
    sandboxed.AddLibrary(new TLuaLibM1COM, true);
    LuaDoString(sandboxed.State(), "require('bachmann_m1com')", 0);
    EXPECT_FALSE(M1COM::VendorLibraryLoaded());
  }
  {
    TLua run(QStringLiteral("m1 run"), std::string(), TLua::MaskAll);
    run.AddLibrary(new TLuaLibM1COM, true);
    LuaDoString(run.State(), "require('bachmann_m1com')", 0);
    EXPECT_TRUE(M1COM::VendorLibraryLoaded());
  }
  M1COM::SetVendorLibraryName(saved);
}

TEST(M1COMVendorLibrary, AMissingLibraryIsNullWithTheLoadersReason) {
  const std::string saved = M1COM::VendorLibraryName();
  M1COM::SetVendorLibraryName("libvela-test-no-such-m1com.so");
  std::string why;
  EXPECT_EQ(M1COM::VendorLibrary(&why), nullptr);
  EXPECT_NE(why.find("libvela-test-no-such-m1com.so"), std::string::npos) << why;
  M1COM::SetVendorLibraryName(saved);
}

TEST(M1COMVendorLibrary, ALibraryOnTheLibraryPathIsFoundByItsNameAndKept) {
  const std::string saved = M1COM::VendorLibraryName();
  // Any library the loader finds by name stands in for the vendor's here.
  M1COM::SetVendorLibraryName("libc.so.6");
  // Setting a name loads nothing by itself; the first VendorLibrary call does, and the second must
  // return the same handle.
  EXPECT_FALSE(M1COM::VendorLibraryLoaded());
  void* first = M1COM::VendorLibrary();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(M1COM::VendorLibrary(), first);
  M1COM::SetVendorLibraryName(saved);
}

}  // namespace
