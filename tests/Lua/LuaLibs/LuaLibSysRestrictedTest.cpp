// The restricted state of sys.restricted, driven from a run's state: texts share its
// globals and nothing of the run, what reaches outside the program refuses, the watchdog
// ends a runaway text whatever it does and the state answers the next one, and with a
// key file only datagrams that carry the key run; the others are counted.
#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include "Lua/ResultWithin.h"
#include "SysTokenFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

class LuaLibSysRestrictedTest : public SysTokenTest {
protected:
  LuaLibSysRestrictedTest() {
    Eval("restricted = require('sys.restricted') space = restricted.new() "
         "function ask(text, seconds) local answer, ok = space:run(text, seconds or 1) "
         "return tostring(ok) .. ' ' .. tostring(answer) end return 0");
  }
  std::string Ask(const std::string& text) { return Eval("return ask(" + LuaQuoted(text) + ")"); }
  static std::string LuaQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\\' || c == '\'') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "'";
  }
};

TEST_F(LuaLibSysRestrictedTest, TextsShareTheStateAndGetTheirAnswersAsToStringWritesThem) {
  EXPECT_EQ(Ask("x = 20 return x + 1, 'a'"), "true true,21,'a'");
  EXPECT_EQ(Ask("return x * 2"), "true true,40");
  // The run's own globals are not there, nor is the text's state the run's.
  EXPECT_EQ(Eval("return tostring(x)"), "nil");
  EXPECT_EQ(Ask("return token"), "true true,nil");
  EXPECT_EQ(Ask("error('bad')"), "false false,'remote:1: bad'");
  EXPECT_EQ(Ask("(((").rfind("false false,", 0), 0u) << Ask("(((");
  // A result without a text form is left out.
  EXPECT_EQ(Ask("return 1, print"), "true true,1");
}

TEST_F(LuaLibSysRestrictedTest, WhatReachesOutsideTheProgramRefuses) {
  struct TCase {
    const char* Text;
    const char* Part;
  } const cases[] = {
      {"return sys.execute('id')", "sys.execute is not available"},
      {"return sys.setWatchdog(100)", "sys.setWatchdog is not available"},
      {"return sys.clearWatchdog()", "sys.clearWatchdog is not available"},
      {"return io.open('/etc/hostname')", "global 'io'"},
      {"return os.remove('x')", "global 'os'"},
      {"return debug.sethook()", "global 'debug'"},
      {"return require('sys')", "global 'require'"},
      {"return package.loadlib", "global 'package'"},
      {"return dofile('/etc/hostname')", "global 'dofile'"},
      {"return assert(load(string.dump(function() end)))", "binary chunk"},
      {"setmetatable({}, {__gc = function() end})", "__gc"},
  };
  for (const TCase& c : cases) {
    const std::string answer = Ask(c.Text);
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << c.Text << ": " << answer;
    EXPECT_NE(answer.find(c.Part), std::string::npos) << c.Text << ": " << answer;
  }
  // The state answers on after each of them.
  EXPECT_EQ(Ask("return 'still here'"), "true true,'still here'");
}

TEST_F(LuaLibSysRestrictedTest, TheWatchdogEndsARunawayTextWhateverItDoesAndTheNextTextRuns) {
  for (const char* text : {"while true do end",
                           "while true do pcall(function() while true do end end) end",
                           "pcall(sys.clearWatchdog) while true do end",
                           "local c = coroutine.wrap(function() while true do end end) c()",
                           "local t = {} for i = 1, 1e9 do t[i] = i end"}) {
    const std::string answer = Eval("return ask(" + LuaQuoted(text) + ", 0.2)");
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << text << ": " << answer;
    // The refusal that a text caught still ends it, under its own message.
    EXPECT_TRUE(answer.find("Watchdog expired after 0.2 seconds") != std::string::npos ||
                answer.find("not enough memory") != std::string::npos ||
                answer.find("sys.clearWatchdog is not available") != std::string::npos)
        << text << ": " << answer;
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2") << text;
  }
}

TEST_F(LuaLibSysRestrictedTest, TextsThatLoopInsideLuasFunctionsOrAHandlerAreEndedAndTheNextTextRuns) {
  // Loops that raise no hook event: inside a function of Lua's libraries, in a message
  // handler after the watchdog's error, or in the making of an absolute path. Each text
  // gets its answer (the limit's error) in time, and the state answers the next one.
  const std::string longLength = "setmetatable({}, {__len = function() return 1e15 end})";
  struct TCase {
    std::string Text;
    const char* Part;
  } const cases[] = {
      {"xpcall(function() while true do end end, function() while true do end end)",
       "Watchdog expired after 1 seconds"},
      {"table.move({}, 1, 1e15, 2)", "Watchdog expired after 1 seconds"},
      {"table.insert(" + longLength + ", 1, 'x')", "Watchdog expired after 1 seconds"},
      {"table.remove(" + longLength + ", 1)", "Watchdog expired after 1 seconds"},
      {"table.sort(setmetatable({}, {__len = function() return 2^31 - 2 end, "
       "__index = rawlen, __newindex = rawequal}))",
       "Watchdog expired after 1 seconds"},
      {"return sys.absolutePath(string.rep('a/', 4e6))", "The path is longer than 4096 bytes"},
      {"return #string.rep('ab', 1e9)", "not enough memory"},
  };
  for (const TCase& c : cases) {
    const std::string answer = ResultWithin(2000ms, c.Text, [&] { return Ask(c.Text); });
    EXPECT_EQ(answer.rfind("false false,", 0), 0u) << c.Text << ": " << answer;
    EXPECT_NE(answer.find(c.Part), std::string::npos) << c.Text << ": " << answer;
    EXPECT_EQ(Ask("return 1 + 1"), "true true,2") << c.Text;
  }
  // An empty text repeated is the empty text, at once.
  EXPECT_EQ(ResultWithin(2000ms, "rep", [&] { return Ask("return #string.rep('', 1e15)"); }), "true true,0");
}

TEST_F(LuaLibSysRestrictedTest, WithAKeyOnlyDatagramsThatCarryItRunAndTheOthersAreCounted) {
  QTemporaryDir dir;
  const std::string key(64, 'b');
  const QString keyFile = dir.filePath("key");
  {
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(key + "\n"));
  }
  Eval("keyed = restricted.new(" + LuaQuoted(keyFile.toStdString()) + ") return 0");
  EXPECT_EQ(Eval("return restricted.key(" + LuaQuoted(keyFile.toStdString()) + ")"), key);
  const std::string head = "--key " + key + "\n";
  struct TCase {
    std::string Datagram;
    const char* Answer;
  } const cases[] = {
      {head + "marker = 1 return marker", "true,1"},
      {"marker = 2 return marker", "nil"},
      {"--key " + std::string(64, 'a') + "\nmarker = 3", "nil"},
      {"--key " + key.substr(0, 63) + "\nmarker = 4", "nil"},
      {"--key " + key + " marker = 5", "nil"},
      {"--key " + key, "nil"},
      {"", "nil"},
      {head + "return marker", "true,1"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Eval("return tostring((keyed:run(" + LuaQuoted(c.Datagram) + ", 1)))"), c.Answer) << c.Datagram;
  EXPECT_EQ(Eval("return keyed:dropped()"), "6");

  // Without a key file, or with a link in its place, everything is dropped.
  ASSERT_TRUE(QFile::link(keyFile, dir.filePath("link")));
  for (const char* name : {"missing", "link"}) {
    const std::string path = dir.filePath(name).toStdString();
    EXPECT_EQ(Eval("local s = restricted.new(" + LuaQuoted(path) + ") return tostring(s:run(" + LuaQuoted(head + "return 1") +
                   ", 1)) .. ' ' .. s:dropped()"),
              "nil 1")
        << name;
    EXPECT_EQ(Eval("return tostring(restricted.key(" + LuaQuoted(path) + "))"), "nil") << name;
  }
}

}  // namespace
