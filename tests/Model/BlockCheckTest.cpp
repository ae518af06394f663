// The base block check: its entries, texts and severities through a recording issue
// collector, with a modules folder on disk for the hints.
#include "Blocks/BlockCheck.h"
#include "Blocks/Issues.h"
#include "Blocks/BlockPool.h"
#include "Blocks/LuaEditor.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/TableShow.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "TestKinds.h"

#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// Keeps what the check reports as a list, in call order, so a test can compare a whole run with
// one string from Kinds() and look into Entries where the wording or the severity matters.
class TRecordingIssues : public TIssues {
public:
  // Only an "issue" entry carries a severity chosen by the check. The 3 and 2 of the realtime,
  // endless and security entries are set by this recorder, so comparing them proves nothing about
  // the check.
  struct TEntry {
    std::string Kind;
    std::string Text;
    int Severity;  // -1 for a text entry
  };
  // The colours are tested here and not stored, so each test that provokes a text also fails if it
  // is not red on no background.
  void AddText(TBlock*, const std::string& text, std::uint32_t marker, std::uint32_t background) override {
    EXPECT_EQ(marker, Red);
    EXPECT_EQ(background, NoColor);
    Entries.push_back({"text", text, -1});
  }
  void AddIssue(TBlock*, const std::string& text, int severity) override { Entries.push_back({"issue", text, severity}); }
  void AddRealtimeRequired(TBlock*) override { Entries.push_back({"realtime", "", 3}); }
  void AddEndlessRunAdvice(TBlock*) override { Entries.push_back({"endless", "", 2}); }
  void AddSecurityDisabledLibrary(TBlock*, const std::string& library) override {
    Entries.push_back({"security", library, 3});
  }
  // Every entry ends in a space, which is why the expected strings do too. The text of an issue is
  // left out because it is long: a run with one issue gives "issue " whatever its wording.
  std::string Kinds() const {
    std::string kinds;
    for (const TEntry& e : Entries) kinds += e.Kind + (e.Text.empty() || e.Kind == "issue" ? "" : ":" + e.Text) + " ";
    return kinds;
  }
  std::vector<TEntry> Entries;
};

// googletest builds a new fixture for each test, so module folders made in one test are not there
// in the next.
class BlockCheckTest : public ::testing::Test {
protected:
  BlockCheckTest() {
    Settings.ModulesFolder = Temp.path();
    Settings.LocalSimulationMask = 0x5CF;
  }
  std::string Run(bool modulesOnly = false) {
    // Without this, the entries of an earlier Run() in the same test would be counted again, and
    // Entries[0] would still be the old issue.
    Issues.Entries.clear();
    BlockCheck::Check(Block, Settings, Issues, modulesOnly);
    return Issues.Kinds();
  }
  // A failed ASSERT leaves only this helper: the test is marked as failed but runs on. mkpath also
  // creates the missing parent folders.
  void MakeModule(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Temp.path() + u'/' + relative)); }

  QTemporaryDir Temp;
  TBlockCheckSettings Settings;
  TTestBlock Block{"LuaEditor", "k1"};
  TRecordingIssues Issues;
};

TEST_F(BlockCheckTest, InputsWithoutWireAndDefaultGiveUncountedRedTexts) {
  Block.Inputs().Add(new TInputPin("a"));
  auto* withDefault = new TInputPin("b");
  // The text "nil" in the default slot counts as a default value, so pin b stays unreported
  // although it has no wire.
  withDefault->SetSignal("nil", TPin::SlotDefault);
  Block.Inputs().Add(withDefault);
  Block.Inputs().Add(new TInputPin("c", "wire"));
  EXPECT_EQ(Run(), "text:Pin 'a' has no connected wire nor a default value ");
  EXPECT_EQ(Run(true), "");
}

TEST_F(BlockCheckTest, RealtimeBlocksNeedTheRealtimeSettingAndGetEndlessAdvice) {
  // The advice comes only together with the realtime entry, and only for a run with an end:
  // Endless or an end time of -1 suppresses it, and so does a run that is already in realtime.
  struct TCase {
    bool Realtime, RunInRealtime, Endless;
    double EndTimeS;
    const char* Kinds;
  } cases[] = {
      {true, false, false, 1.0, "realtime endless "},
      {true, false, true, 1.0, "realtime "},
      {true, false, false, -1.0, "realtime "},
      {true, true, false, 1.0, ""},
      {false, false, false, 1.0, ""},
  };
  for (const TCase& c : cases) {
    // All rows share one block, so the flag must also be cleared; otherwise the last row would
    // inherit it from the row before.
    if (c.Realtime)
      Block.Flags().Set(TBlock::Realtime);
    else
      Block.Flags().Clear(TBlock::Realtime);
    Settings.RunInRealtime = c.RunInRealtime;
    Settings.Endless = c.Endless;
    Settings.EndTimeS = c.EndTimeS;
    EXPECT_EQ(Run(), c.Kinds) << c.Realtime << c.RunInRealtime << c.Endless << c.EndTimeS;
    EXPECT_EQ(Run(true), "");
  }
}

TEST_F(BlockCheckTest, StandardLibrariesAreCheckedAgainstTheSecurityMask) {
  Block.Modules() = {QStringLiteral("IO"), QStringLiteral("math"), QStringLiteral("debug")};
  // Under the fixture's mask math passes. The refused library is reported as the block spells it,
  // and no "issue" asks for it in the module list.
  EXPECT_EQ(Run(true), "security:IO security:debug ");
}

TEST_F(BlockCheckTest, ModulesInTheSettingsAreFoundWithoutRegardToCase) {
  Block.Modules() = {QStringLiteral("Filter")};
  Settings.Modules = {QStringLiteral("Common\\filter")};
  EXPECT_EQ(Run(), "");
  Settings.Modules = {QStringLiteral("filter")};  // an entry without folder matches nothing
  EXPECT_EQ(Run(), "issue ");
}

TEST_F(BlockCheckTest, AMissingModuleGetsTheDialogLinkAndAHintPerPlaceItExists) {
  Block.Modules() = {QStringLiteral("Filter")};
  const std::string head =
      "This block requires the module <b>Filter</b> but this modul is not included in the simulation settings.\n\n"
      "Open the <a href=\"DialogSimulationSettings.TabSheetModules.Filter\">simulation settings dialog</a> to adjust "
      "the include list\n";
  EXPECT_EQ(Run(), "issue ");
  EXPECT_EQ(Issues.Entries[0].Text, head);
  EXPECT_EQ(Issues.Entries[0].Severity, 3);

  // One folder for each place that is searched. The dot in the target "ctl.arm" becomes a folder
  // level below Remote.
  MakeModule(QStringLiteral("Common/Filter"));
  MakeModule(QStringLiteral("User/Filter"));
  MakeModule(QStringLiteral("Remote/ctl/arm/Filter"));
  Settings.Target = "ctl.arm";
  Settings.UserLevel = 1;
  // The returned kinds would be "issue " with or without hints, so the text itself is compared.
  Run();
  EXPECT_EQ(Issues.Entries[0].Text, head + "Fix this by including <a>Common/Filter" + "Fix this by including  <a>User/Filter");
  Settings.UserLevel = 2;
  Run();
  // Level 2 adds the Remote hint that level 1 withheld.
  EXPECT_THAT(Issues.Entries[0].Text, EndsWith("Fix this by including  <a>User/FilterFix this by including  <a>Remote/ctl/arm/Filter"));
}

TEST(BlockCheckProject, TheBlockReadsItsProjectsSettings) {
  TProject project;
  project.GetSettings().Modules = {QStringLiteral("Common\\x")};
  project.GetSettings().Security->FLocalSimulation = 0;
  TTestBlock block("LuaEditor", "k1");
  block.Modules() = {QStringLiteral("x"), QStringLiteral("string")};
  TRecordingIssues issues;
  block.Check(&project, &issues, true);
  EXPECT_EQ(issues.Kinds(), "security:string ");
  issues.Entries.clear();
  // Without a project the same block reports nothing, not even the refused library.
  block.Check(nullptr, &issues, false);
  EXPECT_EQ(issues.Kinds(), "");
}

}  // namespace

// Guards: a table-show input on a signal that its level never writes (one of another
// level) is named by the check instead of showing zeros silently.
TEST(TableShowCheck, AnInputOnASignalOfAnotherLevelIsWarnedAbout) {
  TModel model(nullptr);
  TBlockPool top(&model);
  auto writer = std::make_unique<TBlockLuaEditor>("writer");
  writer->Outputs().Add(TPin::Create("y", "here", TPin::KindOutput));
  top.Add(std::move(writer));
  auto sub = std::make_unique<TBlockShowSubSystem>("sub");
  // Taken before the move, which leaves sub empty.
  TBlockShowSubSystem* subSystem = sub.get();
  top.Add(std::move(sub));
  // The outer signal "here" enters the nested level under the name "inner", so inside only "inner"
  // has a source.
  subSystem->Inputs().Add(TPin::CreateWithSignals("in", "here", "inner", TPin::KindInput, ""));
  TBlockPool* inner = subSystem->GetNestedBlockPool();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->ParentBlock(), subSystem);

  // Each call leaves its block in the pool, hence a new name every time. The entries are returned
  // as a copy, since the recorder ends with the call.
  const auto check = [](TBlockPool& pool, const char* name, const std::string& signal) {
    auto show = std::make_unique<TBlockTableShow>(name);
    show->Inputs().GetPin(0)->SetSignal(signal, TPin::SlotSignal);
    TBlockTableShow* block = show.get();
    pool.Add(std::move(show));
    TRecordingIssues issues;
    block->Check(nullptr, &issues, false);
    return issues.Entries;
  };
  EXPECT_TRUE(check(top, "t1", "here").empty()) << "written in its own level";
  EXPECT_TRUE(check(*inner, "t2", "inner").empty()) << "fed by the sub-system's input";
  const auto other = check(*inner, "t3", "here");
  // Stops the test before other[0] is read from an empty list.
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].Severity, 2);
  EXPECT_THAT(other[0].Text, StartsWith("Input 'a' shows the signal 'here', which no block of this level writes"));
  EXPECT_TRUE(check(top, "t4", "").size() <= 1u) << "an open input is the base check's matter";
}
