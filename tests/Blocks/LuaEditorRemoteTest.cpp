// The remote Lua block: its block file and settings, the flags its target script sets,
// the generator's constants, the quantizer, and the proxy module and target script it
// writes (one datagram up to 1,200 characters, pieces beyond, both upload modes).
#include "Blocks/LuaEditorRemote.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockServices.h"
#include "Core/Loader.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Lua/LuaError.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using LuaEditorRemote::TConfig;
using LuaEditorRemote::TQuantizer;

namespace {

bool Compiles(const std::string& text, std::string* message = nullptr) {
  lua_State* L = luaL_newstate();
  const int status = luaL_loadbuffer(L, text.data(), text.size(), "text");
  if (status != LUA_OK && message) *message = lua_tostring(L, -1);
  lua_close(L);
  return status == LUA_OK;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LuaEditorRemoteTest : public ::testing::Test {
protected:
  TScopedServices services;
  TBlockLuaEditorRemote block{"Remote1"};
};

}  // namespace

TEST_F(LuaEditorRemoteTest, TheFactoryMakesTheKindWithItsDefaultsAndFlags) {
  RegisterBlockKinds();
  std::unique_ptr<TBlock> made = BlockFactory::Create("LuaEditorRemote", "R");
  ASSERT_NE(dynamic_cast<TBlockLuaEditorRemote*>(made.get()), nullptr);
  EXPECT_TRUE(block.Flags().Test(TBlock::Realtime));
  EXPECT_TRUE(block.Flags().Test(TBlock::RemoteBlock));
  EXPECT_EQ(block.GetEditableFlags(), (1u << 5) | (1u << 6) | (1u << 9));
  EXPECT_EQ(block.Config().TolmRemoteIP, "127.0.0.1");
  EXPECT_EQ(block.Config().TolmRemotePort, 11111);
  EXPECT_FALSE(block.Config().Debug);
  EXPECT_EQ(block.Config().TolmUploadMode, TConfig::Memory);
  QTemporaryDir dir;
  std::string shared;
  block.GenerateCode(nullptr, shared, QString(), dir.path(), "");
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(LuaEditorRemoteTest, TheBlockFileKeepsTextsAndSettingsAndTheOldLoopKey) {
  block.SetSource("return {step = function() end}");
  block.SourceGenerator() = "MAXV = 10 -- ]] ]==]";
  block.SourceAvatar() = "draw.line(0, 0, 1, 1)";
  block.Config().TolmRemoteIP = "10.1.2.3";
  block.Config().TolmRemotePort = 4000;
  block.Config().Debug = true;
  block.Config().TolmUploadMode = TConfig::SDCard;
  block.Inputs().Add(new TInputPin("u"));
  TSaver saver;
  block.Save(saver, nullptr);
  const std::string text = saver.Text();
  EXPECT_NE(text.find("tolmUploadMode = 'SDCard'"), std::string::npos) << text;
  EXPECT_LT(text.find("flags"), text.find("config"));
  EXPECT_LT(text.find("config"), text.find("source"));
  TBlockLuaEditorRemote loaded("x");
  TLoader loader(text, TLoader::TFromText{});
  loaded.Load(loader, false);
  EXPECT_EQ(loaded.GetSource(), block.GetSource());
  EXPECT_EQ(loaded.SourceGenerator(), block.SourceGenerator());
  EXPECT_EQ(loaded.SourceAvatar(), block.SourceAvatar());
  EXPECT_EQ(loaded.Config().TolmRemoteIP, "10.1.2.3");
  EXPECT_EQ(loaded.Config().TolmRemotePort, 4000);
  EXPECT_TRUE(loaded.Config().Debug);
  EXPECT_EQ(loaded.Config().TolmUploadMode, TConfig::SDCard);
  EXPECT_EQ(loaded.GetUUID(), block.GetUUID());
  TSaver again;
  loaded.Save(again, nullptr);
  EXPECT_EQ(again.Text(), text);

  // The old key sets the loop flag; a flag word wins over it.
  struct TCase {
    const char* Text;
    bool Flag;
  } cases[] = {{"blockLuaEditorRemote = { breakalgebraloop = true }", true},
               {"blockLuaEditorRemote = { breakalgebraloop = true, flags = 0 }", false},
               {"blockLuaEditorRemote = { flags = 32 }", true}};
  for (const TCase& c : cases) {
    TBlockLuaEditorRemote b("b");
    TLoader l(c.Text, TLoader::TFromText{});
    b.Load(l, true);
    EXPECT_EQ(b.Flags().Test(TBlock::BreakAlgebraLoop), c.Flag) << c.Text;
  }
}

TEST_F(LuaEditorRemoteTest, TheTargetScriptSetsFlagsAndMissingStepsAreShownWhateverThePins) {
  block.SetSource("return {breakAlgebraLoop = true, mouseReactiv = true, stepFirst = function() end, "
                  "stepLast = function() end, start = function() end}");
  EXPECT_TRUE(block.Flags().Test(TBlock::BreakAlgebraLoop));
  EXPECT_TRUE(block.Flags().Test(TBlock::MouseReactiv));
  EXPECT_FALSE(block.Flags().Test(TBlock::SupressStartFunctionCall));
  EXPECT_TRUE(block.Flags().Test(TBlock::SupressStopFunctionCall));
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  block.SetSource("return {breakAlgebraLoop = false}");
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(services.ErrorDisplay.Errors[0].find("Missing 'step' function"), std::string::npos);
  EXPECT_NE(services.ErrorDisplay.Errors[0].find("While the Lua block has an error the model is not able to run!"),
            std::string::npos);
  // A Lua error of the script reaches the caller; the text is stored.
  EXPECT_THROW(block.SetSource("return {"), TLuaError);
  EXPECT_EQ(block.GetSource(), "return {");
}

TEST_F(LuaEditorRemoteTest, GeneratorConstantsReplaceTheirTextAlsoInsideLongerNames) {
  block.SourceGenerator() = "MAXV = 10\nmaxv = 3\n_X = 5\nTBL = {}\nNAME = 'abc'";
  // Plain replacement, as stored blocks rely on: MAXVALUE becomes 10ALUE.
  EXPECT_EQ(block.SubstituteGeneratorConstants("a = MAXV; b = MAXVALUE; c = maxv; d = _X; e = TBL; f = NAME"),
            "a = 10; b = 10ALUE; c = maxv; d = _X; e = ; f = abc");
  block.SourceGenerator() = "error('bad generator')";
  EXPECT_THROW(block.SubstituteGeneratorConstants("x"), TLuaError);
}

TEST_F(LuaEditorRemoteTest, TheQuantizerCutsCommentsAndBlanksAndKeepsWholeLines) {
  TQuantizer q("  local a = 1 -- one\r\n-- only a comment\n\n\tprint('--inside')\r  b = 2");
  EXPECT_EQ(q.Lines(), (std::vector<std::string>{"local a = 1", "print('", "b = 2"}));
  EXPECT_EQ(q.Next(15), "local a = 1\n");
  EXPECT_EQ(q.Next(15), "print('\nb = 2\n");
  EXPECT_TRUE(q.AtEnd());
  // A line longer than any piece goes alone instead of stalling.
  TQuantizer longLine(std::string(30, 'x') + "\nshort");
  EXPECT_EQ(longLine.Next(10), std::string(30, 'x') + "\n");
  EXPECT_EQ(longLine.Next(10), "short\n");
  EXPECT_TRUE(longLine.AtEnd());
}

TEST_F(LuaEditorRemoteTest, TheProxyUploadsInOneDatagramUpTo1200CharactersAndInPiecesBeyond) {
  block.Inputs().Add(new TInputPin("u"));
  block.Outputs().Add(new TOutputPin("y"));
  const std::string head = "Remote1 = {step = function(u) return u end}\nreturn Remote1\n";
  for (const TConfig::TTolmUploadMode mode : {TConfig::Memory, TConfig::SDCard}) {
    block.Config().TolmUploadMode = mode;
    for (std::size_t size : {std::size_t(1200), std::size_t(1201), std::size_t(5000)}) {
      const std::string source = head + "--" + std::string(size - head.size() - 2, 'a');
      block.SetSource(source);
      const std::string proxy = block.ProxyText("run");
      std::string message;
      EXPECT_TRUE(Compiles(proxy, &message)) << message;
      const bool whole = size <= 1200;
      EXPECT_EQ(proxy.find("s = {}") != std::string::npos, !whole && mode == TConfig::Memory) << size;
      EXPECT_EQ(proxy.find("2:upload.lua") != std::string::npos, !whole && mode == TConfig::SDCard) << size;
      if (!whole && mode == TConfig::Memory) EXPECT_NE(proxy.find("Remote1 = load(s)()"), std::string::npos);
    }
  }
  EXPECT_NE(block.ProxyText("run").find("block.step = function(u)"), std::string::npos);
}

TEST_F(LuaEditorRemoteTest, TheProxyFollowsDebugPortAndLoopFlagAndRefusesNamesThatAreNoLuaNames) {
  block.Inputs().Add(new TInputPin("u"));
  block.SetSource("return {step = function(u) return u end}");
  std::string proxy = block.ProxyText("f");
  EXPECT_NE(proxy.find("block.log = function(...)\nend\n"), std::string::npos) << proxy;
  block.Config().Debug = true;
  block.Config().TolmRemotePort = 0;
  block.Config().TolmRemoteIP = "1.2.3.4'..os.exit()..'";
  proxy = block.ProxyText("f");
  EXPECT_NE(proxy.find(" print('[1.2.3.4\\'..os.exit()..\\':0]', ...)"), std::string::npos) << proxy;
  EXPECT_NE(proxy.find("block.udp:setsockname('*', -1)"), std::string::npos);
  EXPECT_TRUE(Compiles(proxy));
  block.Flags().Set(TBlock::BreakAlgebraLoop);
  proxy = block.ProxyText("f");
  EXPECT_NE(proxy.find("block.stepFirst = function()"), std::string::npos);
  EXPECT_NE(proxy.find("block.check = function(recv, text)"), std::string::npos);
  EXPECT_NE(proxy.find("block.send('return Remote1.step()')"), std::string::npos);
  EXPECT_TRUE(Compiles(proxy));
  TBlockLuaEditorRemote bad("a b");
  EXPECT_THROW(bad.ProxyText("f"), TError);
}

// A project that deploys to the shipped local target has its remote blocks put the key
// of the last upload in front of every text they send to this computer; other targets
// and other addresses get the texts as they are. A target that does not answer is named.
TEST_F(LuaEditorRemoteTest, TheProxyCarriesTheLocalTargetsKeyOnlyToThisComputerAndNamesATargetThatDoesNotAnswer) {
  block.Inputs().Add(new TInputPin("u"));
  block.SetSource("return {step = function(u) return u end}");
  struct TRestore {
    ~TRestore() { BlockServices::SetLocalTargetKeyQuery(nullptr); }
  } restore;
  BlockServices::SetLocalTargetKeyQuery([](const TBlock&) { return std::string("/p/.remote/.vela-target.key"); });
  struct TCase {
    const char* Address;
    bool Keyed;
  } const cases[] = {{"127.0.0.1", true}, {"localhost", true}, {"127.1.2.3", true}, {"10.0.0.5", false}};
  for (const TCase& c : cases) {
    block.Config().TolmRemoteIP = c.Address;
    const std::string proxy = block.ProxyText("f");
    EXPECT_TRUE(Compiles(proxy)) << proxy;
    EXPECT_EQ(proxy.find("require('sys.restricted').key('/p/.remote/.vela-target.key')") != std::string::npos, c.Keyed)
        << c.Address;
    EXPECT_EQ(proxy.find("block.udp:sendto(block.head .. s, '" + std::string(c.Address) + "', 11111)") !=
                  std::string::npos,
              c.Keyed)
        << c.Address;
    EXPECT_EQ(proxy.find("block.udp:sendto(s, '" + std::string(c.Address) + "', 11111)") != std::string::npos, !c.Keyed)
        << c.Address;
    EXPECT_NE(proxy.find("error('The target " + std::string(c.Address) +
                         " port 11111 does not answer (block.recv, Socket error ' .. message .. ')', 2)"),
              std::string::npos)
        << proxy;
  }
  BlockServices::SetLocalTargetKeyQuery(nullptr);
  block.Config().TolmRemoteIP = "127.0.0.1";
  EXPECT_EQ(block.ProxyText("f").find("block.head"), std::string::npos);

  // The message keeps its words for the error display, which cuts at the first colon.
  lua_State* L = luaL_newstate();
  lua_pushstring(L, "./ShowSubSystem/remote.lua:41: The target 127.0.0.1 port 11111 does not answer (block.recv, "
                    "Socket error timeout)");
  TLuaError error(L, LUA_ERRRUN, "", "");
  lua_close(L);
  EXPECT_EQ(std::string(error.what()),
            " The target 127.0.0.1 port 11111 does not answer (block.recv, Socket error timeout) in "
            "./ShowSubSystem/remote.lua line 41");
}

TEST_F(LuaEditorRemoteTest, BothWritersNameTheFileAfterTheBlock) {
  block.SourceGenerator() = "GAIN = 2";
  block.SetSource("Remote1 = {step = function(u) return u * GAIN end}\nreturn Remote1");
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("proxy");
  QDir(dir.path()).mkpath("target");
  block.GenerateProxyCode(dir.path(), "proxy");
  block.GenerateRemoteScript(dir.path(), "target");
  QFile proxy(dir.filePath("proxy/Remote1.lua")), target(dir.filePath("target/Remote1.lua"));
  ASSERT_TRUE(proxy.open(QIODevice::ReadOnly));
  ASSERT_TRUE(target.open(QIODevice::ReadOnly));
  const std::string script = target.readAll().toStdString();
  EXPECT_EQ(script.rfind("--{", 0), 0u);
  EXPECT_NE(script.find("u * 2"), std::string::npos) << script;
  EXPECT_EQ(Count(proxy.readAll().toStdString(), "return block"), 1u);
}
