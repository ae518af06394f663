// What the program's start-up (RegisterProgramParts, the routine main calls) gives the
// blocks: the block functions of block scripts and module names that follow the
// NameMangling setting. Each test first undoes what other tests of this program may
// have registered, so that only the start-up routine can make it pass.
#include "Model/ProgramParts.h"

#include "RunTestSupport.h"

#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Core/UUID.h"
#include "Lua/LuaError.h"
#include "Lua/LuaThread.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <sys/stat.h>

namespace {

// Waits until a file written now gets a later time than reference, so that a rewrite
// shows in the times whatever the file system's clock steps (bounded against a hang).
// The probe lies beside the folder, outside what the tests compare.
bool WaitForLaterFileTime(const QString& folder, const struct stat& reference) {
  const QString probe = folder + ".probe";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool later = false;
  while (!later && std::chrono::steady_clock::now() < limit) {
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write("probe");
    file.close();
    struct stat now {};
    if (::stat(QFile::encodeName(probe).constData(), &now) != 0) return false;
    later = now.st_mtim.tv_sec > reference.st_mtim.tv_sec ||
            (now.st_mtim.tv_sec == reference.st_mtim.tv_sec && now.st_mtim.tv_nsec > reference.st_mtim.tv_nsec);
    if (!later) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QFile::remove(probe);
  return later;
}

using TSettings = TProject::TSimulationSettings;

// A library block that shapes its pins in generic.init with the block functions and
// writes a module that marks its start and gives 1 on its output.
const std::string WideningSource = R"(generic = {}
function generic:init()
  block.setInputsPinCount(2)
  block.setOutputsPinCount(1)
  block.setInputPinName(1, 'left')
end
function generic:apply() return true end
function generic:close() end
function generic:generate(target)
  return "return {start = function() token.set('generic.start', 'yes') end,\n" ..
         "  step = function(a, b) return (a or 0) + (b or 0) + 1 end, stop = function() end}"
end
)";

void ForgetStartUp() {
  TBlock::SetLuaFunctionTable(nullptr, 0);
  BlockServices::SetNameManglingQuery(nullptr);
}

TEST(ProgramParts, AGenericBlockScriptReachesTheBlockFunctions) {
  ForgetStartUp();
  RegisterProgramParts();
  TBlockGeneric block("Widening", "wide", "", WideningSource);
  ASSERT_NE(block.GetLua(), nullptr) << "the block's script failed";
  ASSERT_EQ(block.Inputs().Count(), 2);
  EXPECT_EQ(block.Inputs().GetPin(0)->GetName(), "left");
  EXPECT_EQ(block.Outputs().Count(), 1);
  RegisterProgramParts();  // again: nothing changes
  TBlockGeneric again("Widening", "wide2", "", WideningSource);
  EXPECT_EQ(again.Inputs().Count(), 2);
}

class ProgramPartsRun : public TRunModelTest {};

// A run with NameMangling and a generic block: the block writes its module under the
// UUID short code that the run program requires it by.
TEST_F(ProgramPartsRun, ARunWithNameManglingFindsTheGenericBlocksModule) {
  ForgetStartUp();
  RegisterProgramParts();
  Settings.Flags.Set(TSettings::NameMangling);
  auto created = std::make_unique<TBlockGeneric>("Widening", "wide", "", WideningSource);
  TBlockGeneric* block = created.get();
  Model.GetBlockPool()->Add(std::move(created));
  block->Inputs().GetPin(0)->SetSignal("1", TPin::SlotDefault);
  block->Inputs().GetPin(1)->SetSignal("2", TPin::SlotDefault);
  block->Outputs().GetPin(0)->SetSignal("sum", TPin::SlotSignal);
  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  const std::string code = block->GetName(true);
  ASSERT_NE(code, "wide");
  EXPECT_TRUE(QFileInfo::exists(RunFolder + "/" + QString::fromStdString(code) + ".lua"));
  EXPECT_FALSE(QFileInfo::exists(RunFolder + "/wide.lua"));
  Model.Start(RunFolder);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("generic.start"), "yes");
  EXPECT_EQ(Tokens.Get("sim.finish.message"), "End time reached");
}

// Starting again rebuilds the run folder with exactly what a fresh one would hold,
// but a module that did not change is the same file as before (not written again),
// a changed one is written anew, and what the last run or a removed block left there
// is gone.
TEST_F(ProgramPartsRun, ARebuiltRunFolderKeepsUnchangedModulesAndDropsTheRest) {
  ForgetStartUp();
  RegisterProgramParts();
  std::map<std::string, TBlock*> blocks;
  std::string changedSource = WideningSource;
  changedSource.replace(changedSource.find("+ 1"), 3, "+ 7");
  const auto add = [&](const char* name, const std::string& source) {
    auto created = std::make_unique<TBlockGeneric>("Widening", name, "", source);
    TBlockGeneric* block = created.get();
    blocks[name] = block;
    Model.GetBlockPool()->Add(std::move(created));
    block->Inputs().GetPin(0)->SetSignal("1", TPin::SlotDefault);
    block->Inputs().GetPin(1)->SetSignal("2", TPin::SlotDefault);
    block->Outputs().GetPin(0)->SetSignal(std::string("out_") + name, TPin::SlotSignal);
  };
  struct stat before {};
  const auto statOf = [&](const char* name, struct stat& st) {
    return ::stat(QFile::encodeName(RunFolder + "/" + name).constData(), &st) == 0;
  };
  add("kept", WideningSource);
  add("changed", WideningSource);
  add("removed", WideningSource);
  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  struct stat kept {}, changed {};
  ASSERT_TRUE(statOf("kept.lua", kept) && statOf("changed.lua", changed) && statOf("removed.lua", before));
  // What a run leaves behind.
  ASSERT_TRUE(QDir(RunFolder).mkpath("left/deeper"));
  for (const char* name : {"left.txt", "left/deeper/file.txt"}) {
    QFile file(RunFolder + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("run output");
  }
  ASSERT_TRUE(WaitForLaterFileTime(RunFolder, changed));  // a rewrite would show a newer time

  Model.GetBlockPool()->Remove(blocks["changed"]);
  Model.GetBlockPool()->Remove(blocks["removed"]);
  add("changed", changedSource);
  add("added", WideningSource);
  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  struct stat now {};
  ASSERT_TRUE(statOf("kept.lua", now));
  EXPECT_EQ(now.st_ino, kept.st_ino);
  EXPECT_EQ(now.st_mtim.tv_sec, kept.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
  ASSERT_TRUE(statOf("changed.lua", now));
  EXPECT_TRUE(now.st_mtim.tv_sec != changed.st_mtim.tv_sec || now.st_mtim.tv_nsec != changed.st_mtim.tv_nsec);
  QFile module(RunFolder + "/changed.lua");
  ASSERT_TRUE(module.open(QIODevice::ReadOnly));
  EXPECT_TRUE(module.readAll().contains("+ 7"));
  QStringList names = QDir(RunFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  names.sort();
  EXPECT_EQ(names, QStringList({"added.lua", "changed.lua", "kept.lua", "startup.lua"}));
  EXPECT_FALSE(QFileInfo::exists(PreviousRunFolder(RunFolder)));
  // The run finds what a fresh folder would give it.
  Model.Start(RunFolder);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_FALSE(Model.HasError()) << Model.StateText();
  EXPECT_EQ(Tokens.Get("generic.start"), "yes");
}

// Files of the project copied into the run folder: one that did not change since the
// last start is the last copy still (not written again); one edited since, or whose copy
// the last run changed, is copied anew.
TEST_F(ProgramPartsRun, CopiedProjectFilesAreTakenOverOnlyWhileTheyMatchTheirSource) {
  ForgetStartUp();
  RegisterProgramParts();
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  const auto statOf = [](const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
  };
  const auto contents = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  };
  for (const char* name : {"kept.txt", "edited.txt", "used.txt"}) write(Project + "/" + name, "first");
  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  struct stat kept {};
  ASSERT_TRUE(statOf(RunFolder + "/kept.txt", kept));

  ASSERT_TRUE(WaitForLaterFileTime(RunFolder, kept));  // a new write shows a newer time
  write(Project + "/edited.txt", "later");       // the same size, another time
  write(RunFolder + "/used.txt", "run output");  // the run changed its copy
  Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
  struct stat now {};
  ASSERT_TRUE(statOf(RunFolder + "/kept.txt", now));
  EXPECT_EQ(now.st_ino, kept.st_ino);
  EXPECT_EQ(contents(RunFolder + "/kept.txt"), "first");
  EXPECT_EQ(contents(RunFolder + "/edited.txt"), "later");
  EXPECT_EQ(contents(RunFolder + "/used.txt"), "first");
  EXPECT_FALSE(QFileInfo::exists(PreviousRunFolder(RunFolder)));
}

// A library block whose module fails in its step (or, broken, does not compile): the
// error names the block file and the line of the failing code in it.
std::string FailingSource(const std::string& stepLine) {
  return "generic = {}\n"
         "function generic:init() block.setOutputsPinCount(1) end\n"
         "function generic:apply() return true end\n"
         "function generic:close() end\n"
         "function generic:generate(target)\n"
         "  return [[\n"
         "return {start = function() end,\n" +
         stepLine +
         "\n"
         "  stop = function() end}]]\n"
         "end\n";
}

// The 1-based line of the block file that holds the text; 0 when none does.
int LineOf(const QString& path, const std::string& text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  for (int n = 1; !file.atEnd(); ++n)
    if (file.readLine().trimmed().toStdString() == text) return n;
  return 0;
}

TEST_F(ProgramPartsRun, AnErrorInAGenericBlocksModuleNamesTheLineInTheBlockFile) {
  ForgetStartUp();
  RegisterProgramParts();
  struct TCase {
    std::string StepLine;
    std::string Expected;  // with <place> for "<block file> line <n> (block 'bad')"
  };
  const TCase cases[] = {
      {"  step = function() error('broken on purpose') end,", " broken on purpose in <place>"},
      {"  step = = function() end,", "Module 'bad' of block 'bad' failed to load: <place>: unexpected symbol near '='"},
  };
  for (const TCase& c : cases) {
    Model.GetBlockPool()->Clear();
    auto created = std::make_unique<TBlockGeneric>("Failing", "bad", "", FailingSource(c.StepLine));
    TBlockGeneric* block = created.get();
    Model.GetBlockPool()->Add(std::move(created));
    block->Outputs().GetPin(0)->SetSignal("y", TPin::SlotSignal);
    // The file of the case before is no file this new block read: it goes first.
    QFile::remove(block->GetOwnDataPath(false));
    block->Store();
    const QString file = block->GetOwnDataPath(false);
    const int line = LineOf(file, c.StepLine.substr(2));
    ASSERT_GT(line, 0);
    Model.CreateSimulationEnvironment(RunFolder, "", nullptr);
    Model.Start(RunFolder);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(Model.HasError());
    auto record = Model.GetThread()->State().Record();
    ASSERT_TRUE(record);
    std::string expected = c.Expected;
    expected.replace(expected.find("<place>"), 7,
                     file.toStdString() + " line " + std::to_string(line) + " (block 'bad')");
    EXPECT_EQ(record->Message(), expected);
    EXPECT_EQ(record->Message().find("REQUIREFAIL"), std::string::npos);
  }
}

}  // namespace
