// The run program: golden texts of small models, the block call writers, copies into
// the run folder, target scripts, and the faults mended on the way.
#include "RunTestSupport.h"

#include "Blocks/BlockPool.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Usul.h"
#include "Lua/LuaError.h"
#include "Model/BlockCalls.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/Sequencer.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using TSettings = TProject::TSimulationSettings;

// An unopenable file reads as "<missing>", so a comparison fails with a telling text and an absent
// file differs from an empty one.
std::string ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll().toStdString();
}

// QFile does not create folders, so the parent path is made first. A failed ASSERT_TRUE leaves
// only this helper: the test is marked failed but its remaining lines still run.
void WriteAll(const QString& path, const std::string& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.data(), qint64(text.size()));
}

// Generates the program text without running it. Model is declared last and therefore destroyed
// first, while the settings, tokens and libraries it was given still exist.
class RunProgram : public ::testing::Test {
protected:
  // The services are registered as plain pointers to members of this fixture. The fixed generation
  // time keeps the clock out of the generated text.
  void SetUp() override {
    RunServices::SetLibraries(&Libraries);
    SetProgramTokens(&Tokens);
    Usul = std::make_unique<TUsul>(Root.path() + "/bin/vela", Root.path() + "/user", Root.path() + "/docs");
    SetUsul(Usul.get());
    Project = Root.path() + "/project";
    QDir().mkpath(Project);
    RunFolder = Project + "/.run";
    QDir().mkpath(RunFolder);
    Model.SetSimulationSettings(&Settings);
    Model.SetDirectory(Project);
    Model.SetGenerationTime(1);
  }
  // The registered objects die with the fixture, so the global pointers are set back to null
  // before that.
  void TearDown() override {
    SetUsul(nullptr);
    SetProgramTokens(nullptr);
    RunServices::SetLibraries(nullptr);
  }

  // The raw pointer is taken before the move empties the unique_ptr. The pool owns the block from
  // then on, and the returned reference lets a test chain In, Out and Flag on a block that is
  // already in the pool.
  TRunBlock& Add(const std::string& name, const std::string& module = PassModule()) {
    auto block = std::make_unique<TRunBlock>(name);
    block->Module = module;
    TRunBlock* raw = block.get();
    Model.GetBlockPool()->Add(std::move(block));
    return *raw;
  }

  std::vector<TBlock*> Pool() {
    std::vector<TBlock*> pool;
    for (int i = 0; i < Model.GetBlockPool()->Count(); ++i) pool.push_back(Model.GetBlockPool()->Get(i));
    return pool;
  }

  // The sequencer works on the pool as it is now, so blocks must be added and wired before the
  // call. Sequencer and generator are new each time, which lets a test change a setting and
  // generate again. A TError passes through to the test.
  std::string Generate(const std::string& target = {}) {
    const std::vector<TBlock*> pool = Pool();
    TSequencer sequencer(pool, nullptr, "Model", target);
    TGenerator generator;
    Model.GenerateLua(RunFolder, target, generator, sequencer);
    return Normalize(generator.Text());
  }

  // Paths and the time stamp replaced by fixed marks.
  std::string Normalize(std::string text) {
    // The search resumes behind the inserted mark, so a mark is never searched itself and the loop
    // ends even if the new text contains the old one.
    auto replaceAll = [&](const std::string& from, const std::string& to) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    };
    // The longest path goes first, because each one is the beginning of the one before it. With
    // the root first, the run folder would become "<ROOT>/project/.run" and the other two marks
    // would never appear.
    replaceAll(RunFolder.toStdString(), "<RUN>");
    replaceAll(Project.toStdString(), "<PROJECT>");
    replaceAll(Root.path().toStdString(), "<ROOT>");
    static const QRegularExpression stamp("timeStamp = '[^']*'");
    // Without the multiline option "^" matches only at the start of the text, so a later comment
    // that ends in startup.lua is left as it is.
    static const QRegularExpression first("^--\\{0\\} [^\n]*startup\\.lua\n");
    return QString::fromStdString(text)
        .replace(stamp, "timeStamp = '<TIME>'")
        .replace(first, "--{0} <STARTUP>\n")
        .toStdString();
  }

  // Compares with tests/data/Model/Run/<name>.lua; VELA_UPDATE_GOLDEN=1 rewrites it.
  void ExpectGolden(const char* name, const std::string& text) {
    const QString path = TestDataPath(QString("Model/Run/%1.lua").arg(name));
    // In update mode the file is written before it is read back, so the comparison below then
    // holds for whatever was generated. The new golden text has to be checked by eye.
    if (qEnvironmentVariableIsSet("VELA_UPDATE_GOLDEN")) WriteAll(path, text);
    EXPECT_EQ(ReadAll(path), text) << name;
  }

  QTemporaryDir Root;
  QString Project, RunFolder;
  std::unique_ptr<TUsul> Usul;
  TFakeRunLibraries Libraries;
  TTokens Tokens;
  TSettings Settings;
  TModel Model{nullptr};
};

TEST_F(RunProgram, AnEmptyModelGetsThreeFunctionsWithoutCalls) { ExpectGolden("empty", Generate()); }

// A model of one block is called as any other: its step gets its input's default.
TEST_F(RunProgram, OneBlockGetsTheCallsOfAnyModel) {
  Add("gen").In("", "5").Out("x");
  ExpectGolden("one-block", Generate());
}

// The two blocks feed each other: delay reads y and writes x, gain reads x and writes y. The flag
// on delay opens the loop, so x is given out before gain runs and y is taken in after it.
TEST_F(RunProgram, ALoopBreakerIsRequiredTwiceSteppedInTwoHalvesAndStoppedOnce) {
  Add("delay").In("y").Out("x").Flag(TBlock::BreakAlgebraLoop);
  Add("gain").In("x").Out("y");
  const std::string text = Generate();
  ExpectGolden("loop-breaker", text);
  EXPECT_NE(text.find("block.x = block.delay.stepFirst()"), std::string::npos);
  EXPECT_NE(text.find("block.delay.stepLast(block.y)"), std::string::npos);
}

// Covers a block with requested rate 2, a gate with 4 that passes its signal on, and a sink with
// no rate request whose second input has only a default.
TEST_F(RunProgram, RateGatesWrapCallsInStepTests) {
  Settings.Flags.Set(TSettings::OutputNilCheck);
  auto& slow = Add("slow");
  slow.Out("x");
  slow.StepRate().SetRequested(2);
  auto& gate = Add("gate");
  gate.In("x").Out("y").Flag(TBlock::SampleRateGate);
  gate.StepRate().SetRequested(4);
  Add("sink").In("y").In("", "0.5");
  ExpectGolden("rate-gates", Generate());
}

TEST_F(RunProgram, EndlessHasNoFinishNoStopSectionAndAnOpenLoop) {
  Settings.Flags.Set(TSettings::Endless);
  Add("a").Out("x");
  Add("b").In("x");
  const std::string text = Generate();
  ExpectGolden("endless", text);
  EXPECT_EQ(text.find("finish = false"), std::string::npos);
  EXPECT_NE(text.find("while true do"), std::string::npos);
}

TEST_F(RunProgram, CommentsOffLeaveOnlyTheFirstCommentLine) {
  Settings.Flags.Set(TSettings::SupressCommends);
  Add("a").Out("x");
  // A suppressed stop call normally stays in the text as a commented-out line, so this flag checks
  // that such lines vanish too.
  Add("b").In("x").Flag(TBlock::SupressStopFunctionCall);
  const std::string text = Generate();
  ExpectGolden("comments-off", text);
  const QStringList lines = QString::fromStdString(text).split('\n');
  for (int i = 1; i < lines.size(); ++i) EXPECT_FALSE(lines[i].trimmed().startsWith("--")) << lines[i].toStdString();
}

// Protects: models with more than 200 names run, through block.b and block.w.
TEST_F(RunProgram, NamesBeyondTwoHundredGoThroughBlockBAndBlockW) {
  std::string previous;
  // 120 blocks and 120 signals give 240 names, so the limit is passed only by both together. Each
  // block reads the signal of the one before it; the first has no input.
  for (int i = 0; i < 120; ++i) {
    auto& block = Add("n" + std::to_string(i), CounterModule("n" + std::to_string(i)));
    if (!previous.empty()) block.In(previous);
    previous = "s" + std::to_string(i);
    block.Out(previous);
  }
  const std::string text = Generate();
  ExpectGolden("many-names", text);
  EXPECT_NE(text.find("block.b['n119']"), std::string::npos);
  EXPECT_NE(text.find("block.w['s119']"), std::string::npos);
  EXPECT_NE(text.find("block.b = {}"), std::string::npos);
  EXPECT_NE(text.find("block.w = {}"), std::string::npos);
}

TEST_F(RunProgram, RealtimeBlocksNeedRunInRealtime) {
  Add("clock").Out("x").RealtimeBlock = true;
  // Caught by hand rather than with EXPECT_THROW because the message is checked too. FAIL covers
  // the case that nothing is thrown.
  try {
    Generate();
    FAIL() << "no error";
  } catch (const TError& error) {
    EXPECT_NE(error.Message().find("This model has realtime block(s)."), std::string::npos);
  }
  // The same model is generated again with only this flag changed, so the flag alone makes the
  // difference.
  Settings.Flags.Set(TSettings::RunInRealtime);
  EXPECT_NE(Generate().find("sys.idle(sim.stepRateS)"), std::string::npos);
}

TEST_F(RunProgram, ModulesAndProjectFilesAreCopiedIntoTheRunFolder) {
  const QString modules = GetResourcesModulesPath();
  WriteAll(modules + "/Common/filter.lua", "return 1");
  WriteAll(modules + "/Local/pack/a.lua", "return 2");
  WriteAll(modules + "/Remote/r.lua", "return 3");
  WriteAll(Project + "/lib/x.lua", "return 4");
  // Of these only data.CSV may be copied. The others stand for the kinds left out: project files
  // in either letter case, a hidden file, desktop.ini and a name without a suffix.
  for (const char* name : {"data.CSV", "Project.vela", "model.VELA", ".hidden.txt", "desktop.ini", "README"})
    WriteAll(Project + "/" + name, name);
  // The first part of an entry selects the source folder. A single file lands directly in the run
  // folder, so Project\lib\x.lua becomes x.lua, while the folder pack keeps its name. The Remote
  // entry is not copied, and the unknown root and the missing file do not stop generation.
  Settings.Modules = {"Common\\filter.lua", "Local\\pack", "Remote\\r.lua", "Project\\lib\\x.lua", "Other\\y.lua",
                      "Common\\missing.lua"};
  const std::string text = Generate();
  ExpectGolden("modules", text);
  EXPECT_EQ(ReadAll(RunFolder + "/filter.lua"), "return 1");
  EXPECT_EQ(ReadAll(RunFolder + "/pack/a.lua"), "return 2");
  EXPECT_EQ(ReadAll(RunFolder + "/x.lua"), "return 4");
  EXPECT_EQ(ReadAll(RunFolder + "/data.CSV"), "data.CSV");
  EXPECT_FALSE(QFile::exists(RunFolder + "/r.lua"));
  for (const char* name : {"Project.vela", "model.VELA", ".hidden.txt", "desktop.ini", "README"})
    EXPECT_FALSE(QFile::exists(RunFolder + "/" + name)) << name;
}

// Protects: a file that cannot be copied stops generation with its name.
TEST_F(RunProgram, AFileThatCannotBeCopiedStopsGenerationNamingIt) {
  WriteAll(GetResourcesModulesPath() + "/Common/filter.lua", "return 1");
  Settings.Modules = {"Common\\filter.lua"};
  // The inner folder keeps filter.lua from being empty, so it cannot be removed like an empty
  // folder to make room for the file.
  QDir().mkpath(RunFolder + "/filter.lua/blocker");  // a folder where the copy must go
  try {
    Generate();
    FAIL() << "no error";
  } catch (const TError& error) {
    EXPECT_NE(error.Message().find("filter.lua"), std::string::npos) << error.Message();
  }
}

// Protects: text put in by a substitution is not substituted again.
TEST(BlockCallsInline, TheTemplateIsSubstitutedInOnePass) {
  // A and B stand for the first and second reference, INPUTS for the whole argument list. In the
  // second case, replacing A and then B in separate passes would turn "A * B" into "block.block.A
  // * block.A". In the last case C has no reference and stays as written.
  struct TCase {
    const char* Code;
    std::vector<std::string> References;
    const char* Expected;
  };
  const TCase cases[] = {
      {"A + B", {"block.x", "block.y"}, "block.x + block.y"},
      {"A * B", {"block.B", "block.A"}, "block.B * block.A"},
      {"f(INPUTS)", {"block.A", "block.B"}, "f(block.A, block.B)"},
      {"C + A", {"block.x"}, "C + block.x"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(BlockCalls::SubstituteInlineTemplate(c.Code, "block.A, block.B", c.References), c.Expected) << c.Code;
}

// 24 characters stay whole. The 45 characters of the third text lose their first ten and become
// "..." plus the last 35, 38 in all.
TEST(BlockCallsComment, LongTextsKeepTheirLastCharacters) {
  TGenerator generator;
  BlockCalls::GenerateBlockComment(generator, "0", "short");
  BlockCalls::GenerateBlockComment(generator, "1", std::string(24, 'a'));
  BlockCalls::GenerateBlockComment(generator, "2", std::string(10, 'b') + std::string(35, 'c'));
  EXPECT_EQ(generator.Text(), "--{0} short\n--{1} " + std::string(24, 'a') + "\n--{2} ..." + std::string(35, 'c'));
}

TEST_F(RunProgram, ARemoteTargetPassesEverySectionThroughItsScript) {
  // The dot in the target name "test.board" separates folder and file. For sections other than the
  // two named here the function returns nothing, and the golden text records what becomes of them.
  WriteAll(GetResourcesPath() + "/Remote/test/board.lua",
           "target = {}\n"
           "function target:generate(name, text)\n"
           "  if name == 'GENERATOR_MAIN' then\n"
           "    return 'while true do block.step() end -- ' .. tostring(self.parameter.rate), false\n"
           "  elseif name == 'GENERATOR_HEADER' then\n"
           "    return '-- board header ' .. self.parameter.name, true\n"
           "  end\n"
           "end\n");
  Settings.Remote->FTarget = "test.board";
  // The parameter text reaches the script as the table self.parameter, so rate and name can be
  // read there as fields.
  Settings.Remote->SetParameter("test.board", "rate = 10, name = 'b1'");
  Add("a").Out("x");
  Add("b").In("x");
  const std::string text = Generate("test.board");
  ExpectGolden("remote", text);
}

TEST_F(RunProgram, TargetErrorsNameTheCause) {
  // Two causes are told apart: a target without a script file, and below a script that loads but
  // defines no generate function.
  EXPECT_THROW(Generate("no.such"), TError);
  WriteAll(GetResourcesPath() + "/Remote/bare.lua", "target = {}\n");
  try {
    Generate("bare");
    FAIL();
  } catch (const TError& error) {
    EXPECT_EQ(error.Message(), "Missing 'target.generate' function");
  }
}

// Protects: the target parameters are data; a text that runs code is refused.
TEST_F(RunProgram, TargetParametersAreReadAsData) {
  WriteAll(GetResourcesPath() + "/Remote/t.lua",
           "target = {}\nfunction target:generate(name, text) return nil end\n");
  Settings.Remote->FTarget = "t";
  // If this text were run as code, the endless loop would hang the test instead of failing it.
  // Only the refusal is checked, not the type of the exception.
  Settings.Remote->SetParameter("t", "x = (function() while true do end end)()");
  EXPECT_ANY_THROW(Generate("t"));
}

}  // namespace

namespace {

TEST(BlockCallsStep, ASampleRateGateStepsInAndOutAtItsTwoDividers) {
  struct TCase {
    int Input, Output;
    const char* Expected;
  };
  // With 2 and 4, step 2 takes a value in but gives none out, since 2 % 4 is not 0; step 4 does
  // both. A divider of 1 needs no test around the call, and equal dividers merge both halves into
  // one step call.
  const TCase cases[] = {
      {2, 4,
       "    if sim.step % 2 == 0 then\n      block.g.stepIn(block.x)\n    end\n"
       "    if sim.step % 4 == 0 then\n      block.y = block.g.stepOut()\n    end"},
      {1, 3, "    block.g.stepIn(block.x)\n    if sim.step % 3 == 0 then\n      block.y = block.g.stepOut()\n    end"},
      {2, 2, "    if sim.step % 2 == 0 then\n      block.y = block.g.step(block.x)\n    end"},
  };
  for (const TCase& c : cases) {
    TRunBlock gate("g");
    gate.In("x").Out("y").Flag(TBlock::SampleRateGate);
    // The dividers are set directly because no sequencer runs here to work them out.
    gate.StepRate().Input = c.Input;
    gate.StepRate().Output = c.Output;
    TGenerator generator(1);
    BlockCalls::GenerateStepCalls(generator, TFlags(), {&gate}, "");
    EXPECT_EQ(generator.Text(), c.Expected) << c.Input << "/" << c.Output;
  }
}

// A block or signal named like a field of the block table itself ("b", "step", "w",
// ...) is reached through the long-reference table, whatever the count of names; other
// names keep the short form. Field names are compared exactly, as Lua does.
TEST(BlockCallsAccess, NamesOfTheBlockTablesOwnFieldsTakeTheLongForm) {
  // Fewer than twenty names are used in all, so a long form here cannot come from the count of
  // names.
  TGenerator generator;
  for (const char* name : {"b", "w", "step", "start", "stop", "ellapsedS", "lastS", "uuid", "parent", "name",
                           "stepFirst", "stepLast", "stepIn", "stepOut", "ilteration"})
    EXPECT_EQ(BlockCalls::BlockAccessName(generator, name), std::string("block.b['") + name + "']");
  EXPECT_EQ(BlockCalls::LuaSignalReference(generator, "w"), "block.w['w']");
  EXPECT_EQ(BlockCalls::LuaSignalReference(generator, "W"), "block.W");
  EXPECT_EQ(BlockCalls::LuaSignalReference(generator, "w"), "block.w['w']");  // "W" registered: still long
  EXPECT_EQ(BlockCalls::BlockAccessName(generator, "Step"), "block.Step");
}

TEST(BlockCallsStop, StopsRunLastToFirstOnceEachAndSuppressedOnesLeaveAComment) {
  // The second block is called "m" because the name "b" would take the long form and change the
  // expected text.
  TRunBlock a("a"), b("m"), c("c");
  b.Flag(TBlock::SupressStopFunctionCall);
  TGenerator generator;
  // Block a is listed twice. Its stop belongs to its first place in the list, so in reverse order
  // it comes after c and m, and only once.
  BlockCalls::GenerateStopCalls(generator, TFlags(), {&a, &b, &c, &a});
  EXPECT_EQ(generator.Text(), "block.c.stop()\n-- block.m.stop()\nblock.a.stop()");
}

}  // namespace

namespace {

TEST(BlockCallsEnable, AnEnabledWrapperCallsItsBodyWhenAnyEnableBlockSaysSo) {
  TRunBlock e1("e1"), e2("e2");
  e1.In("x");
  e2.In("y").In("", "1");
  TGenerator generator;
  // Begin leaves the block and the function open, and End closes them and adds the call, so
  // everything generated between the two becomes the body. If the enable result is a function, it
  // receives the body and decides how often to run it; any other true value runs it once.
  BlockCalls::GenerateEnableBegin(generator, {&e1, &e2});
  generator.Line("body()");
  BlockCalls::GenerateEnableEnd(generator);
  EXPECT_EQ(generator.Text(),
            "do\n  local enabled = block.e1.step(block.x) or block.e2.step(block.y, 1)\n"
            "  local f = function(ilteration)\n    block.ilteration = ilteration\n    body()\n  end\n"
            "  if enabled then\n    if type(enabled) == 'function' then\n      enabled(f)\n    else\n      f()\n"
            "    end\n  end\nend");
}

// Protects: a module entry with a line break cannot put code into the program.
TEST_F(RunProgram, AModuleEntryWithALineBreakStaysInsideItsComment) {
  // The line break would end the comment and leave os.exit() as a statement of its own. It is
  // expected to come out as a space.
  Settings.Modules = {"Common\\x\nos.exit()"};
  const std::string text = Generate();
  EXPECT_EQ(text.find("\nos.exit()"), std::string::npos);
  EXPECT_NE(text.find("-- Copy modul Common\\x os.exit()"), std::string::npos);
}

TEST_F(RunProgram, TheUserSettingsHookAddsStartAndStopCode) {
  // The hook returns two texts: the first becomes the start code, the second the stop code, each
  // wrapped in its own do block.
  Settings.UserSettings->FSource =
      "userSettings = {}\n"
      "function userSettings:generate(target) return 'token.set(\"user\", \"start\")', 'token.set(\"user\", \"stop\")' end\n";
  Add("a").Out("x");
  Add("b").In("x");
  const std::string text = Generate();
  EXPECT_NE(text.find("do -- user settings start\n  token.set(\"user\", \"start\")\nend\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  do -- user settings stop\n    token.set(\"user\", \"stop\")\n  end\n"), std::string::npos)
      << text;
}

TEST_F(RunProgram, AFailingUserSettingsScriptIsShownAndGenerationGoesOn) {
  // The script fails while it loads, before userSettings exists. That block.start is still written
  // shows that generation went past it.
  Settings.UserSettings->FSource = "error('broken')";
  EXPECT_NE(Generate().find("block.start = function()"), std::string::npos);
}

}  // namespace

namespace {

// Keeps the raw messages in the order they arrive, so a test can check how many errors were shown
// as well as their text.
class TRecordingLuaErrorDisplay final : public TLuaErrorDisplayService {
public:
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.RawMessage()); }
  std::vector<std::string> Messages;
};

// Protects: the user settings script runs on the GUI thread during Start; an endless
// one (even one that catches its own errors) is stopped by its watchdog, shown, and
// generation goes on.
TEST_F(RunProgram, AnEndlessUserSettingsScriptIsStoppedByItsWatchdog) {
  TRecordingLuaErrorDisplay display;
  LuaServices::SetLuaErrorDisplay(&display);
  // The short limit keeps both endless scripts brief, and the same number must return in the
  // message checked below.
  TModel::SetGuiScriptTimeLimit(0.05);
  // The first script hangs while it loads, the second only when generate is called. There pcall
  // swallows an error raised in the inner loop and the outer loop starts it again, so a single
  // error would not end it.
  for (const char* source : {"while true do end",
                             "userSettings = {}\n"
                             "function userSettings:generate() while true do pcall(function() while true do end end) end end"}) {
    SCOPED_TRACE(source);
    // Cleared for each script, so that the count of one below applies to this script alone.
    display.Messages.clear();
    Settings.UserSettings->FSource = source;
    EXPECT_NE(Generate().find("block.start = function()"), std::string::npos);
    ASSERT_EQ(display.Messages.size(), 1u);
    EXPECT_NE(display.Messages[0].find("Watchdog expired after 0.05 seconds"), std::string::npos) << display.Messages[0];
  }
  TModel::SetGuiScriptTimeLimit(10);
  LuaServices::SetLuaErrorDisplay(nullptr);
}

}  // namespace
