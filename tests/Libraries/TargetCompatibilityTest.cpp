// Block target compatibility and the library map: the Lua versions the target scripts
// ask for, the cell texts for a block's answers, the dialog over the shipped target
// scripts (and a Lua 5.1 one, a removed one) with a library block, the map over the
// repository's library, and the control images of both dialogs.
#include "Libraries/DialogLibraryMap.h"
#include "Libraries/DialogTargetCompatibility.h"
#include "Libraries/LibraryFrm.h"
#include "Libraries/TargetCompatibility.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "LibraryTestSupport.h"
#include "Targets/Injector.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace TargetCompatibility;

namespace {

QByteArray ReadRepositoryFile(const char* relative) {
  QFile file(QStringLiteral(VELA_SOURCE_DIR "/") + QString::fromLatin1(relative));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}

// A block that answers its code-info bits for every target but one.
class TAnsweringBlock : public TBlock {
public:
  TAnsweringBlock() : TBlock("b", QString()) {}
  std::string GetClassName() const override { return "Answering"; }
  TBlock* NewInstance(const std::string&) override { return nullptr; }
  TBlock* NewInstanceWithUUID(const std::string&, const TUUID&) override { return nullptr; }
  void Load(TLoader&, bool) override {}
  void Save(TSaver&, TGenericUUID*) override {}
  void Reload() override {}
  void Store() override {}
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
  int SupportsTarget(const std::string& target) override {
    if (target == "Old.Lua51") return 9;
    return target.empty() ? 1 : 0x10009;
  }
};

// A program folder with the shipped target scripts, a Lua 5.1 target and a target that
// is removed after the tree was filled.
class TargetCompatibilityTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* target : {"Local.Folder", "Linux.FTP"}) {
      QString relative = QString::fromLatin1(target).replace('.', '/');
      WriteTestFile(TInjector::TargetScriptPath(target),
                    ReadRepositoryFile(("resources/Remote/" + relative + ".lua").toLatin1().constData()));
    }
    WriteTestFile(TInjector::TargetScriptPath("Old.Lua51"), "target = {lua = 5.1}\n");
    WriteTestFile(TInjector::TargetScriptPath("Old.Gone"), "target = {lua = 5.4}\n");
  }

  TTestLibrary library;
  TRecordingErrors errors;
};

}  // namespace

TEST(TargetCompatibilityTexts, VersionNumbersAndCellTextsFollowTheBits) {
  const struct {
    double Number;
    int Bits;
  } numbers[] = {{5.1, 2}, {5.2, 4}, {5.3, 8}, {5.35, 16}, {5.4, 16}, {5.0, 0}, {5.5, 0}, {1e300, 0}};
  for (const auto& n : numbers) EXPECT_EQ(VersionBitsOfNumber(n.Number), n.Bits) << n.Number;
  EXPECT_EQ(LuaVersionName(10), "Lua 5.1");
  EXPECT_EQ(LuaVersionNames(10), "Lua 5.1 Lua 5.3 ");
  const struct {
    int D, Bits;
    const char* Text;
  } cells[] = {
      {0, 8, "<font color=\"clGray\">No code generation, block ignored</font>"},
      {1, 2, "<font color=\"clGreen\">Universal code</font>"},
      {9, 8, "<font color=\"clGreen\">Universal code: <b><font color=\"clNavy\">Lua 5.3</font></b></font>"},
      {0x10009, 8,
       "<font color=\"clGreen\">Special target code: <b><font color=\"clNavy\">Lua 5.3</font></b></font>"},
      {9, 2,
       "<font color=\"clOlive\">Universal code: <b><font color=\"clNavy\">Lua 5.3</font><b><font color=\"clRed\"> ~ "
       "Lua 5.1</font></b>. Block is possible incompatible to this target!</font>"},
  };
  for (const auto& c : cells) EXPECT_EQ(CellText(c.D, c.Bits), QString::fromLatin1(c.Text)) << c.D << " " << c.Bits;
}

TEST_F(TargetCompatibilityTest, TheDialogAnalysesEveryTargetScriptForTheBlock) {
  TAnsweringBlock block;
  TDialogBlockTargetCompatiblity dialog(nullptr, &block);
  QTreeWidget* tree = dialog.TreeList();
  ASSERT_EQ(tree->topLevelItem(0)->text(0), "Local simulation");
  // A script removed after the tree was filled is named on its node; the rest go on.
  ASSERT_TRUE(QFile::remove(TInjector::TargetScriptPath("Old.Gone")));
  dialog.Analyse();
  EXPECT_EQ(dialog.CellOf(tree->topLevelItem(0)), CellText(1, 8));
  EXPECT_EQ(dialog.CellOf(Find(tree, "Folder")), CellText(0x10009, 8));
  EXPECT_EQ(dialog.CellOf(Find(tree, "FTP")), CellText(0x10009, 8));
  EXPECT_TRUE(dialog.CellOf(Find(tree, "Lua51")).contains("possible incompatible")) << dialog.CellOf(Find(tree, "Lua51")).toStdString();
  EXPECT_TRUE(dialog.CellOf(Find(tree, "Gone")).startsWith("<font color=\"clRed\">Can't open '"));
  for (const char* folder : {"Local", "Linux", "Old"}) EXPECT_TRUE(dialog.CellOf(Find(tree, folder)).isEmpty()) << folder;
}

TEST_F(TargetCompatibilityTest, ALibraryBlockIsAnsweredForTheShippedTargetsAndABrokenScriptIsShownRed) {
  WriteTestFile(TInjector::TargetScriptPath("Old.Broken"), "target = {lua = 5.3\n");
  TBlockGeneric gain("Gain", "", QString(), ReadRepositoryFile("library/Math/Gain").toStdString());
  ASSERT_NE(gain.Lua(), nullptr);
  const int local = gain.SupportsTarget("");
  ASSERT_NE(local, 0);
  TDialogBlockTargetCompatiblity dialog(nullptr, &gain);
  dialog.Analyse();
  QTreeWidget* tree = dialog.TreeList();
  EXPECT_EQ(dialog.CellOf(tree->topLevelItem(0)), CellText(local, 8));
  EXPECT_EQ(dialog.CellOf(Find(tree, "Folder")), CellText(gain.SupportsTarget("Local.Folder"), 8));
  EXPECT_TRUE(dialog.CellOf(Find(tree, "Broken")).startsWith("<font color=\"clRed\">")) << dialog.CellOf(Find(tree, "Broken")).toStdString();
}

TEST_F(TargetCompatibilityTest, TheMapListsPerBlockTheTargetsWhoseLuaItsCodeRunsOn) {
  RegisterBlockKinds();
  CopyRepositoryLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  TDialogLibraryMap map(nullptr, &frame);
  map.AnalyseTargets();
  EXPECT_TRUE(map.Grid()->isVisibleTo(&map));
  QTreeWidget* tree = map.TreeList();
  EXPECT_EQ(Find(tree, "Lua51")->data(0, Qt::UserRole).toInt(), 2);
  EXPECT_EQ(Find(tree, "Folder")->data(0, Qt::UserRole).toInt(), 8);
  EXPECT_EQ(Find(tree, "Gone")->data(0, Qt::UserRole).toInt(), 16);
  const std::vector<TTarget> targets = map.Targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets[0].Name, "");
  EXPECT_EQ(targets[0].VersionBits, 8);

  // The Gain block's cell: its Lua 5.3 code runs locally and on the 5.3 targets only.
  QString gain;
  for (int c = 1; c < map.Grid()->columnCount(); ++c)
    for (int r = 1; r < map.Grid()->rowCount(); ++r)
      if (map.CellText(r, c).startsWith("<b>Gain</b>")) gain = map.CellText(r, c);
  ASSERT_FALSE(gain.isEmpty());
  EXPECT_TRUE(gain.contains("<li>Local simulation")) << gain.toStdString();
  EXPECT_TRUE(gain.contains("<li>Local.Folder")) << gain.toStdString();
  EXPECT_TRUE(gain.contains("<li>Linux.FTP")) << gain.toStdString();
  EXPECT_FALSE(gain.contains("Old.Lua51")) << gain.toStdString();
  EXPECT_TRUE(map.CellText(0, 1).contains("Vela2-")) << map.CellText(0, 1).toStdString();
  // The built map's progress bar is back at its start and shows no "0%".
  QProgressBar* progress = map.findChild<QProgressBar*>();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(progress->text(), "");

  map.HideColumn(1);
  EXPECT_TRUE(map.Grid()->isColumnHidden(1));
  EXPECT_FALSE(map.GridHtml().contains(map.CellText(0, 1)));
  map.UnhideAllColumns();
  EXPECT_FALSE(map.Grid()->isColumnHidden(1));
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::SetFallback(nullptr);
}

TEST(TargetCompatibilityBlockCell, BlocksAreGroupedByTheirLuaVersions) {
  // A block whose target code runs on Lua 5.1 and 5.3 (bits 2 and 8), special code for
  // one target.
  const std::string source =
      "generic = {}\nfunction generic:init() end\n"
      "function generic:generate(target)\n"
      "  if not target then return 'return {}' end\n"
      "  if target == 'Special' then return 'return {}', block.codeInfo('Lua51', 'Lua53', 'TargetSpecial') end\n"
      "  return 'return {}', block.codeInfo('Lua51', 'Lua53')\nend\n";
  const std::vector<TTarget> targets = {{"", 8}, {"A", 2}, {"B", 16}, {"Special", 8}};
  const QString cell = BlockCellText(source, targets);
  // The local simulation's code is Lua 5.3 only; the Lua 5.4 target runs neither version.
  EXPECT_EQ(cell, "<br><b><font color=\"clNavy\">Lua 5.3 </font></b><ul><li>Local simulation</ul>"
                  "<br><b><font color=\"clNavy\">Lua 5.1 Lua 5.3 </font></b><ul><li>A<li>Special (special code)</ul>")
      << cell.toStdString();
}

TEST_F(TargetCompatibilityTest, ControlImageCompatibility) {
  TAnsweringBlock block;
  ASSERT_TRUE(QFile::remove(TInjector::TargetScriptPath("Old.Gone")));
  TDialogBlockTargetCompatiblity dialog(nullptr, &block);
  dialog.Analyse();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(200);  // a short settle for late paints before the picture
  SaveControlImage(dialog.grab().toImage());
}

TEST_F(TargetCompatibilityTest, ControlImageMap) {
  RegisterBlockKinds();
  CopyRepositoryLibrary(library);
  {
    TFrameLibrary frame(nullptr, library.Path());
    frame.Init();
    TDialogLibraryMap map(nullptr, &frame);
    map.AnalyseTargets();
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    QTest::qWait(200);  // a short settle for late paints before the picture
    SaveControlImage(map.grab().toImage());
  }
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::SetFallback(nullptr);
}
