// The sys library driven from Lua: value texts both ways, the formatter, pacing,
// running programs, the error rule, the services of higher layers and breakpoints.
#include "Lua/LuaLibs/LuaLibSys.h"

#include "Lua/LuaError.h"
#include "Lua/LuaThread.h"
#include "Lua/ResultWithin.h"
#include "SysTokenFixture.h"

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One row of a table test: a Lua chunk and the exact text that evaluating it must give.
struct TCase {
  const char* Chunk;
  // A plain C string, so the comparison ends at the first zero byte. Answers that hold one need a
  // std::string with an explicit length, as the clipboard check in ARegisteredServiceGetsTheCalls
  // does.
  const char* Answer;
};

// Takes the evaluator as a function, so the loop itself needs no fixture. A wrong row does not end
// the loop; the chunk is printed with the failure to tell the rows apart.
void CheckCases(const std::function<std::string(const std::string&)>& eval,
                std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) EXPECT_EQ(eval(c.Chunk), c.Answer) << c.Chunk;
}

// Adds the table check to the shared fixture. Eval calls within one test run in the same Lua
// state, so a mode or global set by one chunk is still there for the next.
class LuaLibSysTest : public SysTokenTest {
protected:
  void Check(std::initializer_list<TCase> cases) {
    CheckCases([this](const std::string& chunk) { return Eval(chunk); }, cases);
  }
};

// ----------------------------------------------------------------------------
// norm

TEST_F(LuaLibSysTest, NormScalesAndClampsToZeroToOne) {
  // One argument is only clamped, two divide by the range, three give (value - min) / (max - min).
  // For 3, 2, 6 that is 1 / 4 = 0.25, and for 7, 2, 6 it is 1.25, clamped to 1. A range that is
  // zero or negative, or equal min and max, gives 0 instead of a division by zero.
  Check({
      {"return all(sys.norm(0.5))", "0.5f"},
      {"return all(sys.norm(5))", "1.0f"},
      {"return all(sys.norm(-2))", "0.0f"},
      {"return all(sys.norm(3, 4))", "0.75f"},
      {"return all(sys.norm(3, 0))", "0.0f"},
      {"return all(sys.norm(3, -4))", "0.0f"},
      // Guards the mended three-argument form: the value is measured from min.
      {"return all(sys.norm(3, 2, 6))", "0.25f"},
      {"return all(sys.norm(-5, -10, 10))", "0.25f"},
      {"return all(sys.norm(7, 2, 6))", "1.0f"},
      {"return all(sys.norm(3, 6, 6))", "0.0f"},
  });
}

// ----------------------------------------------------------------------------
// toString and fromString

TEST_F(LuaLibSysTest, ToStringWritesEachValueKindInItsForm) {
  // Single quotes are the first choice, double quotes serve text with a single quote, and long
  // brackets serve text with both kinds. The bracket level starts at one and must also allow for
  // the end of the text: after '"]= a closing ]=] would already match one character early, so
  // level two is used. Tables and functions are left out together with their comma.
  Check({
      {"return sys.toString(1, nil, 'a', true)", "1,nil,'a',true"},
      {"return sys.toString(2.5, 1.0, -3, false)", "2.5,1.0,-3,false"},
      {"return sys.toString(\"it's\")", "\"it's\""},
      {"return sys.toString('say \"hi\"')", "'say \"hi\"'"},
      {"return sys.toString([[it's \"x\"]])", "[=[it's \"x\"]=]"},
      // A string that holds the closing bracket gets a longer one.
      {"return sys.toString('\\' \" ]=]')", "[==[' \" ]=]]==]"},
      {"return sys.toString('\\'\"]=')", "[==['\"]=]==]"},
      {"return sys.toString('\\'\"]')", "[=['\"]]=]"},
      {"return sys.toString({})", ""},
      {"return sys.toString({}, 1, print, 2)", "1,2"},
      {"return sys.toString()", ""},
  });
}

TEST_F(LuaLibSysTest, FromStringReadsValuesWithFirstAndCount) {
  // The optional numbers are the first value to return, counted from 1, and how many to return; a
  // count of 0 gives nothing. A comma inside quotes does not separate values. 1e3 comes back as
  // the integer 1000, while 4294967296, which is 2^32, comes back as a float, shown by the
  // trailing f.
  Check({
      {"return all(sys.fromString(\"1,2.5,'x',true,nil\"))", "1 2.5f 'x' true nil"},
      {"return all(sys.fromString('1,2,3', 2))", "2 3"},
      {"return all(sys.fromString('1,2,3', 1, 2))", "1 2"},
      {"return all(sys.fromString('1,2,3', 1, 0))", ""},
      {"return all(sys.fromString(''))", ""},
      {"return all(sys.fromString('\"a,b\",false'))", "'a,b' false"},
      {"return all(sys.fromString('1e3, -7, 4294967296, 0x10'))", "1000 -7 4294967296.0f 16"},
      {"return all(sys.fromString('[=[a\\'b\"c]=],[[x]]'))", "'a'b\"c' 'x'"},
  });
}

// The raw C++ string leaves the backslashes to Lua, which turns \' and \0 into the real
// characters. The list holds no nil, because #values is compared with the count from table.pack.
// math.type is compared as well, since 1 == 1.0 is true in Lua and a changed number kind would
// slip through.
TEST_F(LuaLibSysTest, FromStringReadsBackWhatToStringWrites) {
  // Guards the mended round trip of strings that hold both quote kinds.
  const std::string chunk = R"(
    local values = {1, -2.25, 'plain', "it's", 'say "hi"', [[both ' and "]], '\' " ]=]', '\'"]=', '\'"]==', 'zero\0byte', true, false}
    local back = table.pack(sys.fromString(sys.toString(table.unpack(values))))
    if back.n ~= #values then return 'count ' .. back.n end
    for i = 1, #values do
      if back[i] ~= values[i] or math.type(back[i]) ~= math.type(values[i]) then return 'value ' .. i end
    end
    return 'same')";
  // On a mismatch the chunk answers with the index of the bad value, so the failure text already
  // tells which one did not survive.
  EXPECT_EQ(Eval(chunk), "same");
  // Infinities and NaN come back from the words Lua writes for them.
  EXPECT_EQ(Eval("return all(sys.fromString(sys.toString(1/0, -1/0)))"), "inff -inff");
  // NaN is the one value that differs from itself, so a ~= a proves that a NaN came back. Both
  // signs are tried because their written forms can differ.
  EXPECT_EQ(Eval("local a, b = sys.fromString(sys.toString(0/0, -(0/0))) return all(a ~= a, b ~= b)"), "true true");
}

TEST_F(LuaLibSysTest, FromStringRejectsMalformedTextWithItsPosition) {
  // The message quotes the rest of the text from where reading failed, not the whole input:
  // '1,maybe' reports only maybe. For an unclosed long bracket the quote begins after the opening
  // bracket. A wrong argument count is reported without the stopOnError prefix.
  Check({
      {"return err(sys.fromString, \"'abc\")", "[sys.stopOnError == true]\nError at 'abc'"},
      {"return err(sys.fromString, '1,maybe')", "[sys.stopOnError == true]\nError at 'maybe'"},
      {"return err(sys.fromString, 'x')", "[sys.stopOnError == true]\nError at 'x'"},
      {"return err(sys.fromString, '[==[open]=]')", "[sys.stopOnError == true]\nError at 'open]=]'"},
      // Text is data: a call is not run, it is a reading error.
      {"return err(sys.fromString, 'os.exit(1)')", "[sys.stopOnError == true]\nError at 'os.exit(1)'"},
      {"return err(sys.fromString)", "Got 0 arguments expected 1 to 3 ()"},
  });
}

// ----------------------------------------------------------------------------
// format

TEST_F(LuaLibSysTest, FormatFollowsItsDirectives) {
  // The directives differ from string.format in several places. A width on %s also cuts, so %3s of
  // abcdef gives abc; a missing %s argument prints nil; an unknown letter prints itself; and an
  // unfinished directive at the end prints nothing. %d drops the fraction, so -3.9 gives -3, and
  // %c keeps the low byte, so 256 + 66 gives B.
  Check({
      {"return sys.format('%5d', -42)", "  -42"},
      {"return sys.format('%-5d|', 42)", "42   |"},
      {"return sys.format('%05d', -42)", "-0042"},
      {"return sys.format('%d %i', 3.9, -3.9)", "3 -3"},
      {"return sys.format('%x', -1)", "ffffffffffffffff"},
      {"return sys.format('%X|%o|%u', 255, 8, 7)", "FF|10|7"},
      {"return sys.format('%04x|%-4x|%4x', 10, 10, 10)", "000a|a   |   a"},
      {"return sys.format('%3s', 'abcdef')", "abc"},
      {"return sys.format('%s %s %s', true, 12, {})", "true 12 table"},
      {"return sys.format('%s')", "nil"},
      {"return sys.format('%q')", "q"},
      {"return sys.format('%.2f', 1)", "1.00"},
      {"return sys.format('%08.3f', 3.14159)", "0003.142"},
      {"return sys.format('%e|%G', 12345.678, 0.5)", "1.234568e+04|0.5"},
      {"return sys.format('%*d|%.*f', 5, 42, 1, 2.25)", "   42|2.2"},
      {"return sys.format('%c%c', 65, 256 + 66)", "AB"},
      {"return sys.format('100%%')", "100%"},
      {"return sys.format('end%')", "end"},
      {"return sys.format('%5')", ""},
  });
}

TEST_F(LuaLibSysTest, FormatPadsTextWithBlanksAndHonoursPrecisionZero) {
  // Text is filled on the right, numbers given to %s included, so 7 in a width of 4 becomes 7 and
  // three blanks. The last row keeps the default of six decimals apart from an explicit precision
  // of 0.
  Check({
      // Guards the mended fill of "%s": blanks, never zero bytes.
      {"return sys.format('[%2s]', 'x')", "[x ]"},
      {"return sys.format('[%4s]', 7)", "[7   ]"},
      // Guards the mended precision 0: no decimals instead of six.
      {"return sys.format('%.0f', 2.75)", "3"},
      {"return sys.format('%.0e', 1234)", "1e+03"},
      {"return sys.format('%f', 0.5)", "0.500000"},
  });
}

TEST_F(LuaLibSysTest, FormatRaisesArgumentErrorsForMissingNumbersAndHugeWidths) {
  // The format string is argument 1, so the first missing or unsuitable value is argument 2. In
  // the next check the star itself asks for that argument. Only this part of the message is
  // compared, as the rest is Lua's wording.
  EXPECT_NE(Eval("return err(sys.format, '%d')").find("bad argument #2"), std::string::npos);
  EXPECT_NE(Eval("return err(sys.format, '%*d')").find("bad argument #2"), std::string::npos);
  EXPECT_NE(Eval("return err(sys.format, '%f', 'x')").find("bad argument #2"), std::string::npos);
  // The digits exceed a 32-bit integer, so the limit has to hold while the width is read and not
  // after an overflow. The next check shows that the same limit applies to a precision passed as
  // an argument.
  EXPECT_EQ(Eval("return err(sys.format, '%99999999999d', 1)"), "Width or precision above 4095 in format");
  EXPECT_EQ(Eval("return err(sys.format, '%.*f', 5000, 1)"), "Width or precision above 4095 in format");
}

// ----------------------------------------------------------------------------
// The error rule and argument counts

TEST_F(LuaLibSysTest, StopOnErrorDecidesBetweenRaisingAndReturningTheMessage) {
  // A fresh state raises errors, with the mode named in front of the message.
  EXPECT_EQ(Eval("return err(sys.fromString, 'x')"), "[sys.stopOnError == true]\nError at 'x'");
  // With the mode off, the function returns nil and the bare message, without the prefix. The mode
  // stays off for the execute check on the next line.
  EXPECT_EQ(Eval("sys.setStopOnError(false) return all(sys.fromString('x'))"), "nil 'Error at 'x''");
  EXPECT_EQ(Eval("return all(sys.execute('echo', {Foo = 1}))"), "nil 'Unknown option 'Foo''");
  // The argument is judged by Lua truth: nil turns raising off like false, and 1 turns it on like
  // true.
  EXPECT_EQ(Eval("sys.setStopOnError(nil) return err(sys.fromString, 'x')"), "no error");
  EXPECT_EQ(Eval("sys.setStopOnError(1) return err(sys.fromString, 'x')"), "[sys.stopOnError == true]\nError at 'x'");
  // Each state has its own mode.
  TLua other("Other", "", TLua::MaskAll);
  AddLibraries(other);
  // Only the fixture's state is switched off here. The other state must still raise, which a mode
  // shared by both would prevent.
  Eval("sys.setStopOnError(false) return 0");
  // The other state needs the helper functions too, because the next chunk calls err there.
  EXPECT_EQ(Eval(other, Helpers()), "0");
  EXPECT_EQ(Eval(other, "return err(sys.fromString, 'x')"), "[sys.stopOnError == true]\nError at 'x'");
}

TEST_F(LuaLibSysTest, WrongArgumentCountsQuoteTheSignature) {
  // The text in parentheses is the signature registered with each function, quoted as it stands,
  // so changing a signature means changing its row here.
  Check({
      {"return err(sys.norm)", "Got 0 arguments expected 1 to 3 (.V/.V,range/.V,min,max)"},
      {"return err(sys.sleep)", "Got 0 arguments expected 1 (.time)"},
      {"return err(sys.idle, 1, 2)", "Got 2 arguments expected 0 to 1 (B.[time])"},
      {"return err(sys.isTicked, 1)", "Got 1 arguments expected 0 (false|true,ellapsedS.)"},
      {"return err(sys.setWatchdog)", "Got 0 arguments expected 1 (.)"},
      {"return err(sys.stop, 1)", "Got 1 arguments expected 0 ()"},
      {"return err(sys.execute)", "Got 0 arguments expected 1 to 2 (.S,{options})"},
      {"return err(sys.sendKeyToWindow, 'x')", "Got 1 arguments expected 2 ()"},
      {"return err(sys.getStatusCodes)", "Got 0 arguments expected 1 to 2 (statuscodes,time,info.ip,always=true)"},
      {"return err(sys.setCurrentDirectory)", "Got 0 arguments expected 1 (T|E.S)"},
  });
  // Here the count is right and the type is wrong, so the error is Lua's own argument error and
  // not the count message.
  EXPECT_NE(Eval("return err(sys.show, 5)").find("bad argument #1"), std::string::npos);
}

TEST_F(LuaLibSysTest, IntroduceListsEveryFunction) {
  const std::string text = Eval("return sys:introduce()");
  for (const char* name : {"idle()", "sleep()", "getTickRate()", "isTicked()", "setWatchdog()", "clearWatchdog()",
                           "norm()", "setStopOnError()", "show()", "stop()", "breakpoint()", "execute()", "toString()",
                           "fromString()", "format()", "formatDateTime()", "debug()", "sendKeyToWindow()",
                           "typeOfExpression()", "clipboardGet()", "clipboardSet()", "getStatusCodes()",
                           "getCurrentDirectory()", "setCurrentDirectory()", "absolutePath()", "introduce()"}) {
    // The quotes belong to the search, so a name matches only as a complete entry. Without them
    // idle() would also be found at the end of a longer name.
    EXPECT_NE(text.find(std::string("\"") + name + "\""), std::string::npos) << name << " in " << text;
  }
  EXPECT_NE(Eval("return sys:introduce('norm')").find("sys.norm(value,min,max)"), std::string::npos)
      << Eval("return sys:introduce('norm')");
}

// ----------------------------------------------------------------------------
// Pacing and timing

TEST_F(LuaLibSysTest, IsTickedReportsOnceAMillisecondHasPassed) {
  EXPECT_EQ(Eval("return sys.getTickRate()"), "0.001");
  // The sleep of 3 ms is longer than the tick of 1 ms, so the call reports true together with the
  // elapsed seconds.
  const std::string first = Eval("sys.sleep(0.003) local t, e = sys.isTicked() return tostring(t) .. ' ' .. tostring(e >= 0.001)");
  EXPECT_EQ(first, "true true");
  // The first call takes the tick and restarts the measurement. The second follows at once and
  // returns a single false, with no elapsed time.
  EXPECT_EQ(Eval("sys.isTicked() return all(sys.isTicked())"), "false");
}

TEST_F(LuaLibSysTest, IdlePacesALoopFromTheEndOfOneIdleToTheNext) {
  // Outside a Lua thread idle always goes on; the first one does not wait.
  const auto start = std::chrono::steady_clock::now();
  // Three calls contain two waits of 40 ms, about 80 ms together; the bound of 75 ms below leaves
  // some room for timer tolerance.
  EXPECT_EQ(Eval("return all(sys.idle(0.04), sys.idle(0.04), sys.idle(0.04))"), "true true true");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 75ms);
}

TEST_F(LuaLibSysTest, TwoStatesPacingThemselvesDoNotShareTheirReference) {
  // Guards the per-state timing reference: another state's idle just now must not make
  // this state's first paced idle wait.
  TLua other("Other", "", TLua::MaskAll);
  AddLibraries(other);
  // This state has not run the helpers, so the chunk loads sys itself before its idle sets a
  // reference time.
  Eval(other, "sys = require('sys') return sys.idle()");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Eval("return sys.idle(5)"), "true");
  // With a shared reference the call would wait nearly the full 5 seconds. The bound of 2 seconds
  // separates the two cases clearly even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(LuaLibSysTest, WatchdogStopsTheStateUnlessClearedInTime) {
  // The sleep of 40 ms passes the 20 ms deadline, and the loop then gives a watchdog that was not
  // cleared the chance to strike.
  EXPECT_EQ(Eval("sys.setWatchdog(0.02) sys.clearWatchdog() sys.sleep(0.04) local n = 0 "
                 "for i = 1, 100000 do n = n + 1 end return n"),
            "100000");
  try {
    Eval("sys.setWatchdog(0.02) while true do end");
    FAIL() << "the loop ended";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Watchdog expired after 0.02 seconds"), std::string::npos) << e.what();
  }
  // A sleep ends with the watchdog.
  lua.SetWatchdog(nullptr);
  try {
    // The limit of 5 seconds lies far above the 50 ms watchdog and far below the sleep of 60
    // seconds, so a sleep that ignores the watchdog shows up as a failure.
    ResultWithin(5000ms, "sleep", [&] { return Eval("sys.setWatchdog(0.05) sys.sleep(60) return 0"); });
    FAIL() << "the sleep ended without error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Watchdog expired after 0.05 seconds"), std::string::npos) << e.what();
  }
  lua.SetWatchdog(nullptr);
}

// ----------------------------------------------------------------------------
// Programs, directories, expressions, debugger output

TEST_F(LuaLibSysTest, ExecuteRunsAProgramWithoutAShell) {
  // The results are the success flag, the standard output and the standard error. A string is
  // split at blanks into program and arguments, while a table passes each element as one argument,
  // so 'a b' keeps its blank and $HOME is not expanded. Shell features need an explicit sh, as in
  // the fourth row.
  Check({
      {"return all(sys.execute('echo hi'))", "true 'hi\n' ''"},
      {"return all(sys.execute({'echo', 'a b', '$HOME'}))", "true 'a b $HOME\n' ''"},
      // Shell syntax reaches the program as plain text.
      {"return all(sys.execute('echo a;echo b && ls'))", "true 'a;echo b && ls\n' ''"},
      {"return all(sys.execute({'sh', '-c', 'echo out; echo err >&2'}, {WindowShow = false}))",
       "true 'out\n' 'err\n'"},
      {"return err(sys.execute, 'echo', {Foo = true})", "[sys.stopOnError == true]\nUnknown option 'Foo'"},
  });
  const std::string missing = Eval("return err(sys.execute, 'no-such-program-4711 x')");
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // reason after the prefix depends on the system, so the next line only demands that there is
  // one.
  EXPECT_EQ(missing.rfind("[sys.stopOnError == true]\nCan't execute 'no-such-program-4711 x':\n", 0), 0u) << missing;
  EXPECT_GT(missing.size(), std::string("[sys.stopOnError == true]\nCan't execute 'no-such-program-4711 x':\n").size());
}

TEST_F(LuaLibSysTest, CurrentDirectoryCanBeReadChangedAndReported) {
  // The current directory belongs to the whole process. It is put back at the end, before the
  // temporary folder is removed and before other tests run.
  const std::filesystem::path saved = std::filesystem::current_path();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The temporary folder may be reached through a symbolic link, while the system reports the
  // resolved directory. Without canonical the comparisons below could fail on such a machine.
  const std::string path = std::filesystem::canonical(folder.path().toStdString()).string();
  EXPECT_EQ(Eval("return all(sys.setCurrentDirectory('" + path + "'))"), "true");
  EXPECT_EQ(Eval("return sys.getCurrentDirectory()"), path);
  // The dots are resolved in the text alone: a and b do not exist in the folder.
  EXPECT_EQ(Eval("return sys.absolutePath('a/./b/../c')"), path + "/a/c");
  EXPECT_EQ(Eval("return sys.absolutePath('/x/y')"), "/x/y");
  EXPECT_EQ(Eval("return err(sys.absolutePath, '')"), "The path is empty");
  // Paths longer than the system takes are refused by absolutePath before any work; a
  // change of directory to one fails as any other change that the system refuses.
  EXPECT_EQ(Eval("return #sys.absolutePath('/' .. string.rep('a', 4095))"), "4096");
  // The slash adds one byte, so this path has 4097 bytes, just over the limit, and the one before
  // has exactly 4096 and is accepted. The next one has 8 million bytes.
  EXPECT_EQ(Eval("return err(sys.absolutePath, '/' .. string.rep('a', 4096))"), "The path is longer than 4096 bytes");
  EXPECT_EQ(Eval("return err(sys.absolutePath, string.rep('a/', 4e6))"), "The path is longer than 4096 bytes");
  for (const char* longPath : {"string.rep('a/', 4e6)", "'/' .. string.rep('a', 4096)"}) {
    // The expected message contains the long path, so it is built and compared inside Lua. A
    // mismatch then returns just the first 200 characters instead of megabytes of text.
    EXPECT_EQ(Eval(std::string("local p = ") + longPath +
                   " local e = err(sys.setCurrentDirectory, p) "
                   "return e == \"[sys.stopOnError == true]\\nCan't set current directory '\" .. p .. \"'\" or e:sub(1, 200)"),
              "true")
        << longPath;
  }
  // The refused changes must have left the directory as it was.
  EXPECT_EQ(Eval("return sys.getCurrentDirectory()"), path);
  EXPECT_EQ(Eval("return err(sys.setCurrentDirectory, '" + path + "/missing')"),
            "[sys.stopOnError == true]\nCan't set current directory '" + path + "/missing'");
  EXPECT_EQ(Eval("return sys.getCurrentDirectory()"), path);
  std::filesystem::current_path(saved);
}

TEST_F(LuaLibSysTest, TypeOfExpressionGivesTheTypeCodesOfItsValues) {
  // The numbers are Lua's own type constants: 0 nil, 1 boolean, 3 number, 4 string, 5 table. An
  // expression that does not compile gives no values instead of an error, and os is nil because
  // the sandbox lacks it.
  Check({
      {"return all(sys.typeOfExpression(\"1, 'a', nil, {}, true\"))", "3 4 0 5 1"},
      {"return all(sys.typeOfExpression('1 +'))", ""},
      // The expression is evaluated in a sandbox without libraries.
      {"return all(sys.typeOfExpression('os'))", "0"},
  });
}

TEST_F(LuaLibSysTest, DebugWritesOneLineWithTheCallersLine) {
  testing::internal::CaptureStderr();
  Eval("\n\nsys.debug('a', 1, true, {}, nil, 2.5) return 0");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lua[    3] a 1 true   2.5\n");
}

TEST_F(LuaLibSysTest, ShowPrintsTheFieldsOfATable) {
  Eval("sys.show({[1] = 'one', flag = true}) return 0");
  const std::string& printed = services.Console.Printed;
  // Each field is searched on its own because Lua does not define the order in which a table is
  // traversed.
  EXPECT_NE(printed.find(" [1]='one'\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" ['flag']=true\n"), std::string::npos) << printed;
}

TEST_F(LuaLibSysTest, FormatDateTimeCountsDaysFrom1899) {
  // mm means months, but minutes when it follows the hours, as the second row shows. In a negative
  // value the whole part counts days back and the fraction still runs forward through the day:
  // -1.25 is 29 December at 06:00. Quoted text is copied, and single letters print without a
  // leading zero.
  Check({
      {"return sys.formatDateTime(0, 'yyyy-mm-dd hh:nn:ss')", "1899-12-30 00:00:00"},
      {"return sys.formatDateTime(45000.75, 'dd.mm.yy hh:mm')", "15.03.23 18:00"},
      {"return sys.formatDateTime(45000.5 + 1/86400, [[h:n:s \"o'clock\" am/pm]])", "12:0:1 o'clock pm"},
      {"return sys.formatDateTime(-1.25, 'yyyy-mm-dd hh:nn')", "1899-12-29 06:00"},
      {"return err(sys.formatDateTime, 1e12)", "[sys.stopOnError == true]\nDate-time value out of range"},
  });
}

// ----------------------------------------------------------------------------
// Services of higher layers

class TFakeSysService : public TSysService {
public:
  // Returning true reports success; the fake clipboard is just the text last set.
  bool ClipboardGet(std::string& text) override {
    text = Clipboard;
    return true;
  }
  bool ClipboardSet(const std::string& text) override {
    Clipboard = text;
    return true;
  }
  void StopModel() override { ++Stops; }
  int SendKeyToWindow(const std::string& mask, int key) override {
    Mask = mask;
    Key = key;
    // A negative result stands for no matching window, which the library turns into false and a
    // message. The mask none lets a test choose that case.
    return mask == "none" ? -1 : 1;
  }
  bool HandlesBreakpoints() override { return true; }
  // Follows the Lua C convention of returning how many values were pushed. An unknown address
  // pushes nothing and returns 0; otherwise lua_setfield pops the 7 into the table, leaving the
  // table, the time and the text as three results.
  int PushStatusCodes(lua_State* L, const std::string& ip, bool always) override {
    if (ip != "10.0.0.1") return 0;
    lua_createtable(L, 0, 1);
    lua_pushinteger(L, 7);
    lua_setfield(L, -2, "code");
    lua_pushnumber(L, 1.5);
    lua_pushstring(L, always ? "always" : "changed");
    return 3;
  }
  std::string Clipboard;
  int Stops = 0;
  std::string Mask;
  int Key = 0;
};

// Registers a service for one scope and always takes it out again, even when an assertion leaves
// the test early. Declare it after the service, so that it is destroyed first and no pointer to a
// dead object stays registered.
struct TScopedSysService {
  explicit TScopedSysService(TSysService& service) { SetSysService(&service); }
  ~TScopedSysService() { SetSysService(nullptr); }
};

TEST_F(LuaLibSysTest, WithoutAShellTheServicesAnswerHeadless) {
  Check({
      {"return err(sys.clipboardGet)", "[sys.stopOnError == true]\nThe clipboard is not available"},
      {"return err(sys.clipboardSet, 'x')", "[sys.stopOnError == true]\nThe clipboard is not available"},
      {"return all(sys.sendKeyToWindow('Editor*', 13))", "false 'No window was found for 'Editor*''"},
      {"return err(sys.getStatusCodes, '10.0.0.1')",
       "[sys.stopOnError == true]\nStatus codes are not available here"},
      {"return err(sys.breakpoint)", "[sys.stopOnError == true]\nA breakpoint needs a Lua thread"},
  });
  // With no service registered, the request to stop is left as a token for others to read.
  EXPECT_EQ(Eval("sys.stop() return token.get('sim.stop')"), "yes");
}

TEST_F(LuaLibSysTest, ARegisteredServiceGetsTheCalls) {
  TFakeSysService fake;
  TScopedSysService scope(fake);
  // The status code rows show that the second argument defaults to true. select('#', ...) counts
  // the results, which tells no value at all from a single nil.
  Check({
      {"return all(sys.sendKeyToWindow('Calc*', 65.9))", "true"},
      {"return all(sys.sendKeyToWindow('none', 1))", "false 'No window was found for 'none''"},
      {"local t, time, info = sys.getStatusCodes('10.0.0.1') return all(t.code, time, info)", "7 1.5f 'always'"},
      {"local t, time, info = sys.getStatusCodes('10.0.0.1', false) return info", "changed"},
      {"return select('#', sys.getStatusCodes('10.0.0.2'))", "0"},
  });
  // The zero byte must survive both directions, so the expected texts are given with their
  // lengths: 5 with the quotes and 3 without.
  EXPECT_EQ(Eval("sys.clipboardSet('a\\0b') return all(sys.clipboardGet())"), std::string("'a\0b'", 5));
  EXPECT_EQ(fake.Clipboard, std::string("a\0b", 3));
  // The last call in the table above passed key 1.
  EXPECT_EQ(fake.Key, 1);
  Eval("sys.sendKeyToWindow('Calc*', 65.9) sys.stop() return 0");
  // The key is cut to a whole number, 65.9 to 65, not rounded to 66.
  EXPECT_EQ(fake.Key, 65);
  EXPECT_EQ(fake.Stops, 1);
  // The service took the stop request, so the token used without a service stays unset.
  EXPECT_EQ(tokens.Get("sim.stop"), "");
}

// ----------------------------------------------------------------------------
// Lua threads

bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  // The condition is tested before the time, and it is called again every millisecond, so it may
  // do work of its own, such as fetching messages.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts failure as an end too, so a script error is noticed at once and not after the full
// waiting time. Callers that need success check the state afterwards.
bool Ended(const TLuaThread& thread) {
  const auto code = thread.State().Get();
  return code == TLuaThread::TState::Finished || code == TLuaThread::TState::Failed;
}

TEST_F(LuaLibSysTest, BreakpointPausesTheThreadUntilTheHandlerClearsThePause) {
  TFakeSysService handler;
  TScopedSysService scope(handler);
  auto* thread = new TLuaThread("Breaking", false, TLua::MaskAll,
                                "local sys, token = require('sys'), require('token')\n"
                                "token.set('before', 1)\n"
                                "sys.breakpoint()\n"
                                "token.set('after', 1)\n");
  // The libraries must be in the thread's state before Start, since the script requires them in
  // its first line.
  AddLibraries(thread->Lua());
  ASSERT_TRUE(thread->Start());
  TMessageBreakpoint* breakpoint = nullptr;
  // Other messages that the thread sends first are released and skipped. The breakpoint message is
  // kept, because the pause is examined and cleared through it below.
  ASSERT_TRUE(WaitFor([&] {
    TLuaThread::TMessage* message = thread->Fetch();
    if (!message) return false;
    breakpoint = dynamic_cast<TMessageBreakpoint*>(message);
    if (!breakpoint) message->Release();
    return breakpoint != nullptr;
  }));
  EXPECT_EQ(breakpoint->Thread(), thread);
  EXPECT_TRUE(thread->Paused());
  std::this_thread::sleep_for(50ms);  // nothing must happen: the paused thread must not go on
  EXPECT_EQ(tokens.Get("before"), "1");
  EXPECT_EQ(tokens.Get("after"), "");
  // The pause is cleared before the release, because the thread is reached through the message,
  // which must not be used once it is released.
  breakpoint->Thread()->SetPaused(false);
  breakpoint->Release();
  ASSERT_TRUE(WaitFor([&] { return Ended(*thread); }));
  EXPECT_EQ(thread->State().Get(), TLuaThread::TState::Finished) << thread->State().Text();
  EXPECT_EQ(tokens.Get("after"), "1");
  delete thread;
}

TEST_F(LuaLibSysTest, WithoutAnAnsweringShellABreakpointFailsInsteadOfPausingForEver) {
  auto* thread = new TLuaThread("Breaking", false, TLua::MaskAll,
                                "local sys = require('sys')\n"
                                "sys.breakpoint()\n");
  AddLibraries(thread->Lua());
  ASSERT_TRUE(thread->Start());
  // No service is registered in this test. A thread that paused here would never end, and the wait
  // would give up after its 10 seconds.
  ASSERT_TRUE(WaitFor([&] { return Ended(*thread); }));
  EXPECT_FALSE(thread->Paused());
  const auto record = thread->State().Record();
  ASSERT_TRUE(record);
  EXPECT_NE(record->RawMessage().find("Breakpoints are not available here"), std::string::npos)
      << record->RawMessage();
  delete thread;
}

TEST_F(LuaLibSysTest, AThreadWaitingInALongIdleEndsWhenAskedTo) {
  // The first idle does not wait, the second one would wait half a minute.
  auto* thread = new TLuaThread("Pacing", false, TLua::MaskAll,
                                "local sys, token = require('sys'), require('token')\n"
                                "while sys.idle(30) do token.set('running', 'yes') end\n");
  AddLibraries(thread->Lua());
  ASSERT_TRUE(thread->Start());
  // The token is set after the first idle has returned, so from here on the thread is in, or about
  // to enter, the 30 second wait that Terminate has to cut short.
  ASSERT_TRUE(WaitFor([&] { return tokens.Get("running") == "yes"; }));
  EXPECT_TRUE(thread->Terminate());
  delete thread;
}

}  // namespace
