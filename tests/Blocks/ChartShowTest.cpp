// The chart and table-show blocks: the values a run collects through the chartShow and
// tableShow libraries (matrix shapes, conversions, the row cap), their run modules for
// every target, SupportsTarget, and their block files.
#include "Blocks/ChartShow.h"
#include "Blocks/ShowData.h"
#include "Blocks/TableShow.h"
#include "Blocks/BlockServices.h"

#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/Matrix.h"
#include "Core/Saver.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibChartShow.h"
#include "Lua/LuaLibs/LuaLibTableShow.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QDate>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Runs Lua chunks against one chart and one table block. A chunk names a block by its id, and the
// values it adds then show up in that block's Data(), which is how the tests check what the
// libraries did. Members are built in the order declared, so services exists before lua and the
// two blocks and is destroyed after them.
class ShowBlocksTest : public ::testing::Test {
protected:
  ShowBlocksTest() : lua("Show blocks", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibChartShow, true);
    lua.AddLibrary(new TLuaLibTableShow, true);
    // The script assigns without local, so both names become globals of this Lua state and later
    // chunks can call them without their own require.
    lua.RunScript("chartShow = require 'chartShow' tableShow = require 'tableShow' return 0", 0);
  }

  // Runs the chunk with C the chart's id and T the table's.
  void Run(const std::string& chunk) {
    // C and T are locals of this one chunk, so each Run hands them in again. The line break keeps
    // the prefix apart from the chunk's own first line.
    lua.RunScript("local C, T = " + std::to_string(chart.Id()) + ", " + std::to_string(table.Id()) + "\n" + chunk, 0);
  }
  // Replaces the pin a new block starts with, so the block has exactly these inputs in this order;
  // an empty list leaves it with none. The names also become the parameters of the generated step
  // function.
  void SetInputs(TBlock& block, std::initializer_list<const char*> names) {
    block.Inputs().Clear();
    for (const char* name : names) block.Inputs().Add(new TInputPin(name));
  }
  // Column comes first and both indexes count from 0. Matrix() is null before the first row and
  // again after start or clear, so call this only once a row has been written.
  double At(TShowData& data, int column, int row) { return data.Matrix()->Get(column, row); }

  TScopedServices services;
  TLua lua;
  TBlockChartShow chart{"Chart1"};
  TBlockTableShow table{"Table1"};
};

}  // namespace

TEST_F(ShowBlocksTest, NewBlocksHaveOneInputTakingBooleansNumbersAndTables) {
  // The element type is spelled out because &chart and &table are pointers to different classes,
  // from which a plain braced list could not deduce one type.
  for (TBlock* block : std::initializer_list<TBlock*>{&chart, &table}) {
    ASSERT_EQ(block->Inputs().Count(), 1);
    EXPECT_EQ(block->Inputs().GetPin(0)->GetName(), "a");
    EXPECT_EQ(block->Inputs().GetPin(0)->TypeRestraints().GetWord(), 42u);
    EXPECT_TRUE(block->Flags().Test(TBlock::CanGenerateCode));
  }
  EXPECT_EQ(chart.GetClassName(), "ChartShow");
  EXPECT_EQ(table.GetClassName(), "TableShow");
  // Scripts address the blocks by id alone, so two blocks sharing one would mix their rows.
  EXPECT_NE(chart.Id(), table.Id());
}

TEST_F(ShowBlocksTest, AddFixesTheShapeOnTheFirstCallAndWritesOneRowPerCall) {
  SetInputs(chart, {"a", "b", "c"});
  chart.ModuleText("");  // hands the input count to the run's data
  // Three inputs of widths 1, 2 and 1 make four columns: 1 goes to column 0, the table to columns
  // 1 and 2, and true to column 3 as 1.
  Run("chartShow.start(C) chartShow.add(C, 1, {2, 3}, true)");
  TShowData& data = chart.Data();
  ASSERT_NE(data.Matrix(), nullptr);
  EXPECT_EQ(data.Matrix()->Columns(), 4);
  EXPECT_EQ(data.Matrix()->Rows(), 65536);
  EXPECT_EQ(data.Widths(), (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(data.RowCount(), 1);
  EXPECT_EQ((std::vector<double>{At(data, 0, 0), At(data, 1, 0), At(data, 2, 0), At(data, 3, 0)}),
            (std::vector<double>{1, 2, 3, 1}));
  // A table of another length writes zeros; values beyond the inputs are dropped.
  Run("chartShow.add(C, 4, {5, 6, 7}, false, 99, 100)");
  // The second input was fixed at width 2, so the three-element table leaves 0 in both its columns
  // instead of spilling into column 3, where false gives the last 0. The extra 99 and 100 have no
  // input.
  EXPECT_EQ((std::vector<double>{At(data, 0, 1), At(data, 1, 1), At(data, 2, 1), At(data, 3, 1)}),
            (std::vector<double>{4, 0, 0, 0}));
  EXPECT_EQ(data.RowCount(), 2);
  // The 65537th row doubles the capacity.
  Run("for i = 3, 65537 do chartShow.add(C, i, {1, 2}, true) end");
  EXPECT_EQ(data.RowCount(), 65537);
  EXPECT_EQ(data.Matrix()->Rows(), 131072);
  EXPECT_EQ(At(data, 0, 65536), 65537);
  // Stop sets the flag, start drops the values and clears it.
  Run("chartShow.stop(C)");
  EXPECT_TRUE(data.IsStopped());
  Run("chartShow.start(C)");
  EXPECT_FALSE(data.IsStopped());
  // Start lets go of the matrix itself rather than emptying it, so the next add can fix a new
  // shape. The TShowData object stays the same, which is why the reference taken above is still
  // good.
  EXPECT_EQ(data.Matrix(), nullptr);
  EXPECT_EQ(chart.GetPendingRows(), 0);
}

TEST_F(ShowBlocksTest, ChartValuesConvertAsTheBlockDefines) {
  SetInputs(chart, {"a", "b", "c", "d", "e", "f"});
  chart.ModuleText("");
  // No start is needed before add. Text is read by its leading number, so '2.5x' gives 2.5 and
  // 'abc' gives 0, while 'true' and 'false' count as 1 and 0. The nil keeps its column as NaN, so
  // 7 still lands in column 5.
  Run("chartShow.add(C, 'true', 'false', 'abc', '2.5x', nil, 7)");
  TShowData& data = chart.Data();
  EXPECT_EQ(At(data, 0, 0), 1.0);
  EXPECT_EQ(At(data, 1, 0), 0.0);
  EXPECT_EQ(At(data, 2, 0), 0.0);
  EXPECT_EQ(At(data, 3, 0), 2.5);
  EXPECT_TRUE(std::isnan(At(data, 4, 0)));
  EXPECT_EQ(At(data, 5, 0), 7.0);
}

TEST_F(ShowBlocksTest, SetAddressesRowsByTableKeysAndRefusesFarRows) {
  chart.ModuleText("");
  // Keys are row numbers counted from 0. The negative key, the fraction and 2^31, one more than a
  // 32-bit int can hold, are passed over without an error.
  Run("chartShow.set(C, {[1] = 5, [3] = 7, [-1] = 1, [1.5] = 2, [2^31] = 3})");
  TShowData& data = chart.Data();
  ASSERT_NE(data.Matrix(), nullptr);
  EXPECT_EQ(data.Matrix()->Rows(), 256);
  // The row count is the highest key taken plus one, 3 + 1, not the number of values written. Rows
  // 0 and 2, which no key named, read as NaN.
  EXPECT_EQ(data.RowCount(), 4);
  EXPECT_TRUE(std::isnan(At(data, 0, 0)));
  EXPECT_EQ(At(data, 0, 1), 5.0);
  EXPECT_TRUE(std::isnan(At(data, 0, 2)));
  EXPECT_EQ(At(data, 0, 3), 7.0);
  // A scalar goes to row 0; a key beyond the cap is an error, not a huge allocation.
  Run("chartShow.set(C, 9)");
  EXPECT_EQ(At(data, 0, 0), 9.0);
  // Unlike 2^31 this key fits a 32-bit int, so it is not passed over but meets the cap. The matrix
  // keeps its 256 rows after the error.
  EXPECT_THROW(Run("chartShow.set(C, {[1000000000] = 1})"), TError);
  EXPECT_EQ(data.Matrix()->Rows(), 256);
  // Reset refills with NaN and sets the row count back.
  Run("chartShow.reset(C)");
  EXPECT_TRUE(std::isnan(At(data, 0, 1)));
  EXPECT_EQ(data.RowCount(), 0);
  Run("chartShow.clear(C)");
  EXPECT_EQ(data.Matrix(), nullptr);
}

// A window may keep reading a matrix that a new run has dropped: it stays valid.
TEST_F(ShowBlocksTest, AMatrixTakenByAReaderOutlivesANewStart) {
  chart.ModuleText("");
  Run("chartShow.add(C, 3)");
  // The copied shared_ptr is what keeps the old matrix alive: start gives up only the block's own
  // hold on it, and the following add writes into a new matrix.
  std::shared_ptr<TMatrix<double>> kept = chart.Data().Matrix();
  Run("chartShow.start(C) chartShow.add(C, 4)");
  EXPECT_EQ(kept->Get(0, 0), 3.0);
  EXPECT_EQ(chart.Data().Matrix()->Get(0, 0), 4.0);
}

TEST_F(ShowBlocksTest, TableAddTakesAtMostItsInputsAndConvertsNonNumbersToZero) {
  SetInputs(table, {"a", "b", "c"});
  table.ModuleText();
  // Five values meet three inputs, so 4 and 5 are dropped. The rest have widths 1, 1 and 0, which
  // makes two columns.
  Run("tableShow.start(T) tableShow.add(T, true, '12', {}, 4, 5)");
  TShowData& data = table.Data();
  EXPECT_TRUE(data.TakeRefresh());
  EXPECT_EQ(data.Matrix()->Columns(), 2);  // the empty table has width 0
  EXPECT_EQ(At(data, 0, 0), 1.0);
  EXPECT_EQ(At(data, 1, 0), 12.0);
  Run("tableShow.add(T, 'abc', {1})");
  EXPECT_EQ(At(data, 0, 1), 0.0);
  EXPECT_EQ(data.RowCount(), 2);
  Run("tableShow.stop(T)");
  EXPECT_TRUE(data.TakeRefresh());
}

TEST_F(ShowBlocksTest, ChartSupportsEveryTargetAndTableOnlyTheLocalRun) {
  // Chart answers 9 for any target named here except two: the empty one gives 1, and Tolm.CN
  // followed by 1 also sets bit 0x10000. Neither the lower case of nuc nor the x after CN1 changes
  // the result.
  const struct {
    const char* Target;
    int Chart;
    int Table;
  } cases[] = {{"", 1, 1}, {"NUC-7", 9, 0}, {"nuc", 9, 0}, {"Tolm.CN1x", 0x10009, 0}, {"Tolm.CN", 9, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(chart.SupportsTarget(c.Target), c.Chart) << c.Target;
    EXPECT_EQ(table.SupportsTarget(c.Target), c.Table) << c.Target;
  }
}

TEST_F(ShowBlocksTest, LocalModulesHandTheInputsToTheLibraries) {
  SetInputs(chart, {"a", "b"});
  const std::string id = std::to_string(chart.Id());
  // The whole text is compared, so any change to the generated module, even in spacing, has to be
  // made here too. The input names appear twice, as parameters of step and as arguments of add.
  EXPECT_EQ(chart.ModuleText(""), "--{" + chart.GetUUIDText() + "} \nlocal block = {id = " + id +
                                      "}\n\nblock.start = function ()\n  chartShow.start(block.id)\nend\n\n"
                                      "block.step = function(a, b)\n  chartShow.add(block.id, a, b)\nend\n\n"
                                      "block.stop = function ()\n  chartShow.stop(block.id)\nend\n\nreturn block");
  // Mode 1 makes step call set instead of add, so table keys choose the rows rather than each call
  // appending one.
  chart.SettingsX().Mode = 1;
  EXPECT_NE(chart.ModuleText("").find("  chartShow.set(block.id, a, b)\n"), std::string::npos);
  SetInputs(table, {"x"});
  EXPECT_EQ(table.ModuleText(), "--{" + table.GetUUIDText() + "} \nlocal block = {}\nlocal id = " +
                                    std::to_string(table.Id()) +
                                    "\n\nblock.start = function ()\n  tableShow.start(id)\nend\n\n"
                                    "block.step = function(x)\n  tableShow.add(id, x)\nend\n\n"
                                    "block.stop = function ()\n  print('stop TableShow--Table1')\n"
                                    "  tableShow.stop(id)\nend\n\nreturn block\n\n-- Copyright (c) 2015-" +
                                    std::to_string(QDate::currentDate().year()) +
                                    " the vela authors\n-- Licensed under the GNU General Public License, version 3 or "
                                    "later\n-- Generated by vela");
  // A project that suppresses comments ends the module with its return.
  BlockServices::SetSupressCommendsQuery([](const TBlock&) { return true; });
  const std::string bare = table.ModuleText();
  // The query is static and outlives this test, so it is taken back before the result is checked.
  BlockServices::SetSupressCommendsQuery(nullptr);
  // "\nreturn block" is 13 characters long; comparing the tail shows that not even a line break
  // follows it.
  EXPECT_EQ(bare.substr(bare.size() - 13), "\nreturn block");
  // Without inputs every variant has an empty step.
  SetInputs(chart, {});
  SetInputs(table, {});
  // The four targets reach four variants: the local library, UDP, the W5500 module and Redis,
  // which also serves names without a variant of their own.
  for (const char* target : {"", "NUC1", "Tolm.CN1", "other"})
    EXPECT_NE(chart.ModuleText(target).find("block.step = function()\nend\n"), std::string::npos) << target;
  EXPECT_NE(table.ModuleText().find("block.step = function()\nend\n"), std::string::npos);
}

TEST_F(ShowBlocksTest, TargetModulesSendToTheConfiguredHostAndNeverRunWhatTheyReceive) {
  SetInputs(chart, {"a"});
  chart.TargetLink().Ip = "10.0.0.5";
  const std::string nuc = chart.ModuleText("NUC-7");
  EXPECT_NE(nuc.find("  block.udp:setpeername('10.0.0.5', 13538)\n"), std::string::npos) << nuc;
  EXPECT_NE(nuc.find("local uuid = '" + UUIDToString(chart.GetUUID()) + "'"), std::string::npos);
  // 0xD3 is MessagePack's mark for a signed 64-bit integer, and '>i8' packs the eight big-endian
  // bytes that must follow it.
  EXPECT_NE(nuc.find("string.char(0xD3) .. string.pack('>i8', v)"), std::string::npos);
  const std::string w5500 = chart.ModuleText("Tolm.CN1");
  EXPECT_NE(w5500.find("block.w5500.stringToIP('10.0.0.5'), 13538)"), std::string::npos) << w5500;
  const std::string redis = chart.ModuleText("Linux");
  EXPECT_NE(redis.find("  if (block.tcp:connect('10.0.0.5', 6379)) then\n"), std::string::npos) << redis;
  // Each row is appended to one Redis string under the block's name plus ":Chart", with a
  // semicolon to end the row.
  EXPECT_NE(redis.find("    block.redis('append', 'Chart1:Chart', s .. ';')\n"), std::string::npos) << redis;
  for (const std::string& text : {nuc, w5500, redis}) {
    EXPECT_EQ(text.find("load("), std::string::npos) << text;
    // The generated program calls stop on every block: each target module offers it.
    EXPECT_NE(text.find("\nblock.stop = function()\n"), std::string::npos) << text;
    // Every module is valid Lua.
    TLua check("check", "", TLua::MaskAll);
    EXPECT_NO_THROW(check.RunScript("return load(" + TGenerator::Quote(text) + ") ~= nil", 1)) << text;
  }
  // An empty IP gives two adjacent quotes; a hostile one stays a string.
  chart.TargetLink().Ip = "";
  EXPECT_NE(chart.ModuleText("x").find("connect('', 6379)"), std::string::npos);
  // Pasted between quotes unchanged, this text would close the string and leave os.exit() as a
  // call in the module.
  chart.TargetLink().Ip = "'..os.exit()..'";
  const std::string hostile = chart.ModuleText("x");
  EXPECT_EQ(hostile.find("connect(''..os.exit()"), std::string::npos) << hostile;
}

TEST_F(ShowBlocksTest, InputNamesThatAreNoLuaNamesStopTheGeneration) {
  // Names are written into step's parameter list, where this one would close the list and turn the
  // rest of the line into a comment.
  SetInputs(chart, {"a", "b) os.exit() --"});
  EXPECT_THROW(chart.ModuleText(""), TError);
  // This one is made of letters only, yet it is a reserved word in Lua and cannot name a
  // parameter.
  SetInputs(table, {"end"});
  EXPECT_THROW(table.ModuleText(), TError);
}

TEST_F(ShowBlocksTest, BlockFilesKeepTheSettingsAndMendWhatTheyMustNotHold) {
  chart.SettingsX() = {1, 6, "function convert() return 'x' end", 100};
  chart.SettingsY().Axis[1] = {false, -5, 5};
  auto settings = std::make_unique<ChartShow::TInputSettings>("a");
  settings->Type = ChartShow::TInputSettings::FastLine;
  settings->Color = clRed;
  settings->Marks = true;
  chart.SettingsY().Pool.Add(std::move(settings));
  chart.TargetLink() = {"redis.lua", "192.168.1.2"};
  // Deliberately not the 42 that inputs must have, so that the load below has something to mend.
  chart.Inputs().GetPin(0)->TypeRestraints().SetWord(8);
  TSaver saver;
  chart.Save(saver, nullptr);
  const std::string text = saver.Text();
  EXPECT_NE(text.find("type = 'FastLine'"), std::string::npos) << text;
  EXPECT_NE(text.find("color = 'clRed'"), std::string::npos) << text;

  TBlockChartShow loaded("other");
  TLoader loader(text, TLoader::TFromText{});
  loaded.Load(loader, false);
  EXPECT_EQ(loaded.GetUUID(), chart.GetUUID());
  EXPECT_EQ(loaded.SettingsX().Mode, 1);
  EXPECT_EQ(loaded.SettingsX().AxisMode, 6);
  EXPECT_EQ(loaded.SettingsX().AxisFormula, "function convert() return 'x' end");
  EXPECT_EQ(loaded.SettingsX().AxisMaxPoints, 100);
  EXPECT_FALSE(loaded.SettingsY().Axis[1].Automatic);
  EXPECT_EQ(loaded.SettingsY().Axis[1].Min, -5);
  EXPECT_TRUE(loaded.SettingsY().Axis[0].Automatic);
  ASSERT_EQ(loaded.SettingsY().Pool.Count(), 1);
  EXPECT_EQ(loaded.SettingsY().Pool.GetItem(0)->Type, ChartShow::TInputSettings::FastLine);
  EXPECT_EQ(loaded.SettingsY().Pool.GetItem(0)->Color, clRed);
  EXPECT_TRUE(loaded.SettingsY().Pool.GetItem(0)->Marks);
  EXPECT_EQ(loaded.TargetLink().Ip, "192.168.1.2");
  // Inputs always take booleans, numbers and tables.
  EXPECT_EQ(loaded.Inputs().GetPin(0)->TypeRestraints().GetWord(), 42u);
  // Its own file would be written again byte for byte.
  TSaver again;
  loaded.Save(again, nullptr);
  std::string mended = text;
  // "typeRestains = 8" is 16 characters, spelled as the file's key is. After this one replacement
  // the second save must match the first text exactly.
  mended.replace(mended.find("typeRestains = 8"), 16, "typeRestains = 42");
  EXPECT_EQ(again.Text(), mended);

  // The block still holds modes 1 and 6 from the load before, so the zeros below come from this
  // text and not from a new block's defaults.
  TLoader negative("blockChartShow = { settingsX = { mode = -3, axisMode = -1 } }", TLoader::TFromText{});
  loaded.Load(negative, true);
  EXPECT_EQ(loaded.SettingsX().Mode, 0);
  EXPECT_EQ(loaded.SettingsX().AxisMode, 0);

  table.SetRowHeaderFormula("function convert(r) return r end");
  TSaver tableSaver;
  table.Save(tableSaver, nullptr);
  TBlockTableShow tableLoaded("t");
  TLoader tableLoader(tableSaver.Text(), TLoader::TFromText{});
  tableLoaded.Load(tableLoader, false);
  EXPECT_EQ(tableLoaded.RowHeaderFormula(), "function convert(r) return r end");
}

// The label formula keeps one kind of line end, whatever the editor or an old file gave
// it, so that its file diffs cleanly.
TEST_F(ShowBlocksTest, TheLabelFormulaIsStoredWithLineFeedsOnly) {
  // The first formula mixes both kinds of line end and the second has line feeds alone; both must
  // give the same file and the same loaded text. The space before the middle line end has to
  // survive.
  for (const char* formula : {"function convert()\r\n  return 1 \nend\r\n", "function convert()\n  return 1 \nend\n"}) {
    chart.SettingsX().AxisFormula = formula;
    TSaver saver;
    chart.Save(saver, nullptr);
    // The file holds a backslash and an n for each line feed, so the formula stays on one line
    // there.
    EXPECT_NE(saver.Text().find("axisFormula = 'function convert()\\n  return 1 \\nend\\n',"), std::string::npos)
        << saver.Text();
    TBlockChartShow loaded("other");
    TLoader loader(saver.Text(), TLoader::TFromText{});
    loaded.Load(loader, false);
    EXPECT_EQ(loaded.SettingsX().AxisFormula, "function convert()\n  return 1 \nend\n");
    TSaver again;
    loaded.Save(again, nullptr);
    EXPECT_EQ(again.Text(), saver.Text());
  }
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(TBlockChartShow::LabelPreset(i).find('\r'), std::string::npos) << i;
}

TEST_F(ShowBlocksTest, LabelPresetsFormatTheirTimes) {
  // Worked through: 125 s is 2 min 5 s; 3725 is 3600 + 2 * 60 + 5; 90000 is 86400 + 3600, one day
  // and one hour; 90120 adds two minutes to that.
  const struct {
    int Index;
    double Time;
    const char* Text;
  } cases[] = {{1, 0.3, "0.3"}, {2, 125, "2:05"}, {3, 3725, "1:02:05"}, {4, 90000, "1-01"}, {5, 90120, "1-01:02"}};
  for (const auto& c : cases) {
    TLua lua("preset", TBlockChartShow::LabelPreset(c.Index), TLua::MaskAll);
    // A preset is a script that defines convert, so it has to run once before the function can be
    // called.
    lua.Run(0);
    std::string text;
    lua.CallFormat("convert", "iiD>A", 1, 1, c.Time, &text);
    EXPECT_EQ(text, c.Text) << c.Index;
  }
  EXPECT_EQ(TBlockChartShow::LabelPreset(0), "");
}

TEST_F(ShowBlocksTest, DayHourDateFormulaLabelsRowsAsHours) {
  TLua lua("dd hh date", TBlockTableShow::DayHourDateFormula(), TLua::MaskAll);
  lua.Run(0);
  // Row 0 is the header and row n stands for hour n - 1. Row 25 is hour 24, so day 2 at 0; row
  // 8761 is hour 8760, or 365 * 24, which is day 366 and gets a question mark for its date.
  const struct {
    int Row;
    const char* Text;
  } cases[] = {{0, "dd hh date"}, {1, " 1  0  1.Jan"}, {25, " 2  0  2.Jan"}, {8761, "366  0 ?"}};
  for (const auto& c : cases) {
    std::string text;
    lua.CallFormat("convert", "i>A", c.Row, &text);
    EXPECT_EQ(text, c.Text) << c.Row;
  }
}
