// The table-read block: its block file, the run module it writes from a CSV file (row
// ranges, output shapes, the cache), the output pins named from the header, and files
// that cannot be read.
#include "Blocks/TableRead.h"

#include "Blocks/BlockServices.h"
#include "Core/Error.h"
#include "Core/History.h"
#include "Core/Loader.h"
#include "Core/Matrix.h"
#include "Core/Saver.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Lua/Lua.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records the captions of the progress bars as well.
class TBarProgress : public TProgressService {
public:
  void AddLabel(const QString& html, int) override { Labels.push_back(html); }
  void AddLogLines(const QString&, const QStringList&) override {}
  void AddSeparator() override {}
  int AddProgressBar(const QString& caption, int maximum, bool) override {
    // Caption and maximum are joined into one string, so a single comparison shows both which step
    // ran and how many rows it announced.
    Bars.push_back(caption + ":" + QString::number(maximum));
    // Hands out a running number from 1, so each bar has its own id.
    return int(Bars.size());
  }
  std::vector<QString> Labels;
  std::vector<QString> Bars;
};

// Writes CSV files into a temporary folder and generates run modules from them. The block and the
// progress recorder live for one test, so cached tables and captions never carry over to the next.
class TableReadTest : public ::testing::Test {
protected:
  // An existing file of that name is replaced. The file is closed when the function returns, so
  // its content is complete before the block reads it.
  QString Write(const QString& name, const std::string& text) {
    const QString path = Dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
    return path;
  }
  // The lines of the module between "local matrix = {" and its closing "}".
  std::string MatrixPart(const std::string& module) {
    const std::size_t begin = module.find("local matrix = {\n");
    // The search starts at the opening line itself, so an empty table is found too: the newline of
    // that line is then the one in front of the closing brace, and the result is "local matrix =
    // {\n}\n".
    const std::size_t end = module.find("\n}\n", begin);
    if (begin == std::string::npos || end == std::string::npos) return "<none>";
    // The extra 3 takes in the newline, the brace and the newline after it.
    return module.substr(begin, end + 3 - begin);
  }
  // Sets the file and all three shape settings on each call, so nothing is left over from a
  // previous one. The file is always t.csv; setting it drops the cached text, so the new content
  // is read although the path stays the same.
  std::string Module(const std::string& csv, int outputType = 0, int start = 1, int end = 0) {
    block.SetFile(Write("t.csv", csv));
    block.SetOutputType(outputType);
    block.SetStartRow(start);
    block.SetEndRow(end);
    return block.ModuleText(&progress, "run");
  }

  TScopedServices services;
  QTemporaryDir Dir;
  TBarProgress progress;
  TBlockTableRead block{"Table1"};
};

}  // namespace

TEST_F(TableReadTest, ANewBlockIsALocalSourceThatCanStopTheRun) {
  EXPECT_EQ(block.GetClassName(), "TableRead");
  EXPECT_TRUE(block.Flags().Test(TBlock::CanStopSimulation));
  EXPECT_TRUE(block.Flags().Test(TBlock::CanGenerateCode));
  EXPECT_EQ(block.Separator(), ';');
  EXPECT_EQ(block.HeaderMode(), 0);
  EXPECT_EQ(block.StartRow(), 1);
  // An end row of 0 means up to the last row.
  EXPECT_EQ(block.EndRow(), 0);
  EXPECT_EQ(block.OutputType(), 0);
  EXPECT_EQ(block.SupportsTarget(""), 1);
  EXPECT_EQ(block.SupportsTarget("NUC1"), 0);
  EXPECT_NE(block.GetAvatarSource().find("draw.line(px(10), py(y), px(70), py(y))"), std::string::npos);
}

TEST_F(TableReadTest, TheBlockFileKeepsSettingsPinsAndHistoryAndResetsSeparatorAndHeaderMode) {
  // Quotes in the path and a backslash in the history below check the escaping in the block file.
  block.SetFile("data/a 'b'.csv");
  block.SetProcessors("Number;Date DD.MM.YYYY HH:MM");
  block.SetStartRow(3);
  block.SetEndRow(7);
  block.SetOutputType(1);
  block.SetDisabled(true);
  block.History().Add("one.csv");
  block.History().Add("two\\x.csv");
  block.Outputs().Add(new TOutputPin("q", "sig"));
  // Set to values other than the defaults, so the checks after loading show that separator and
  // header mode are not restored from the file.
  block.SetSeparator(',');
  block.SetHeaderMode(2);
  TSaver saver;
  block.Save(saver, nullptr);
  const std::string text = saver.Text();
  EXPECT_NE(text.find("blockTableRead"), std::string::npos);
  EXPECT_EQ(text.find("inputPins"), std::string::npos);

  TLoader loader(text, TLoader::TFromText{});
  TBlockTableRead copy("Copy");
  copy.Load(loader, false);
  EXPECT_EQ(copy.GetUUID(), block.GetUUID());
  EXPECT_TRUE(copy.IsDisabled());
  EXPECT_EQ(copy.File(), "data/a 'b'.csv");
  EXPECT_EQ(copy.Processors(), "Number;Date DD.MM.YYYY HH:MM");
  EXPECT_EQ(copy.StartRow(), 3);
  EXPECT_EQ(copy.EndRow(), 7);
  EXPECT_EQ(copy.OutputType(), 1);
  EXPECT_EQ(copy.History().Entries(), QStringList({"one.csv", "two\\x.csv"}));
  ASSERT_EQ(copy.Outputs().Count(), 1);
  EXPECT_EQ(copy.Outputs().GetPin(0)->GetSignal(TPin::SlotSignal), "sig");
  EXPECT_EQ(copy.Separator(), ';');
  EXPECT_EQ(copy.HeaderMode(), 0);

  TSaver again;
  copy.Save(again, nullptr);
  // The first block still had ',' and 2, the copy has ';' and 0, and yet the texts are equal:
  // neither setting is written to the file.
  EXPECT_EQ(again.Text(), text);
}

TEST_F(TableReadTest, MissingSettingsReadAsTheDefaultsAndBadValuesAreBounded) {
  TLoader loader("blockTableRead = { settings = { startrow = -4, endrow = -1, outputType = 9 } }",
                 TLoader::TFromText{});
  // Set beforehand to show that loading resets a missing setting and does not leave the old value.
  block.SetProcessors("x");
  block.Load(loader, false);
  EXPECT_EQ(block.File(), "");
  EXPECT_EQ(block.Processors(), "");
  // Each bad value falls back to its default: start row -4 to 1, end row -1 to 0 and output type 9
  // to 0.
  EXPECT_EQ(block.StartRow(), 1);
  EXPECT_EQ(block.EndRow(), 0);
  EXPECT_EQ(block.OutputType(), 0);
}

TEST_F(TableReadTest, TheModuleWritesEveryRowAndEmitsThemThroughACoroutine) {
  const std::string module = Module("1;2.5;3\n4;5;6\n");
  EXPECT_EQ(module.rfind("--{" + block.GetUUIDText() + "} \n-- run\\TableRead--Table1.lua\n\n", 0), 0u) << module;
  // Several columns give one inner table per row, and numbers of ordinary size are written with
  // six decimals.
  EXPECT_EQ(MatrixPart(module),
            "local matrix = {\n  {1.000000, 2.500000, 3.000000},\n  {4.000000, 5.000000, 6.000000},\n}\n");
  EXPECT_NE(module.find("      finish('Table1', 'End of table reached (table has '..#matrix..' rows)')"),
            std::string::npos);
  EXPECT_NE(module.find("  return table.unpack(result or {})\n"), std::string::npos);
  EXPECT_NE(module.find("  print('stop TableRead--Table1')"), std::string::npos);
  // "return block" has 12 characters, so it must be the very end of the module, with no newline
  // after it.
  EXPECT_EQ(module.substr(module.size() - 12), "return block");
  EXPECT_EQ(progress.Labels.back(), "File " + block.File());
  // The maximum of the bar is the number of rows written.
  EXPECT_EQ(progress.Bars.back(), "Make table:2");
  // The hidden token of the block names the file it read.
  TTokens tokens;
  // The tokens object is local to this test, so the global pointer is set only around the call and
  // cleared again before the object goes away.
  SetProgramTokens(&tokens);
  Module("1\n");
  SetProgramTokens(nullptr);
  // The token's key is a dot followed by the block's UUID.
  EXPECT_EQ(tokens.Get("." + UUIDToString(block.GetUUID())), block.File().toStdString());
}

TEST_F(TableReadTest, RowRangesAndOutputTypesShapeTheModule) {
  struct TCase {
    const char* csv;
    int type, start, end;
    const char* matrix;
    const char* step;
  };
  // Rows count from 1 and both ends belong to the range: start 2, end 2 keeps one row. An end past
  // the table stops at its last row; a start past it gives an empty table. With type 0, one column
  // yields plain numbers and several are unpacked into separate results; type 1 returns the row as
  // a table and type 2 the whole matrix. The value -1e999 is beyond a double and becomes
  // -math.huge, and 1e300 gets 17 digits in place of six decimals.
  const TCase cases[] = {
      {"2.5\n3\n", 0, 1, 0, "local matrix = {\n  2.500000,\n  3.000000,\n}\n", "  return result\n"},
      {"1\n2\n3\n", 0, 2, 0, "local matrix = {\n  2.000000,\n  3.000000,\n}\n", "  return result\n"},
      {"1\n2\n3\n", 0, 2, 2, "local matrix = {\n  2.000000,\n}\n", "  return result\n"},
      {"1\n2\n3\n", 0, 1, 99, "local matrix = {\n  1.000000,\n  2.000000,\n  3.000000,\n}\n", "  return result\n"},
      {"1\n2\n3\n", 0, 9, 0, "local matrix = {\n}\n", "  return result\n"},
      {"1;2\n", 1, 1, 0, "local matrix = {\n  {1.000000, 2.000000},\n}\n", "  return result\n"},
      {"1;2\n", 2, 1, 0, "local matrix = {\n  {1.000000, 2.000000},\n}\n", "  return matrix\n"},
      {"-1e999;1e300\n", 0, 1, 0, "local matrix = {\n  {-math.huge, 1.0000000000000001e+300},\n}\n",
       "  return table.unpack(result or {})\n"},
  };
  for (const TCase& c : cases) {
    const std::string module = Module(c.csv, c.type, c.start, c.end);
    EXPECT_EQ(MatrixPart(module), c.matrix) << c.csv << " " << c.type << " " << c.start << " " << c.end;
    // Joining the return line to the end of the function and the start of block.stop proves that
    // it is the last line of step and does not just occur somewhere in the module.
    EXPECT_NE(module.find(std::string(c.step) + "end\n\nblock.stop"), std::string::npos) << module;
    // Both sides are true or false together: the coroutine is missing exactly for type 2, which
    // hands out everything at once and has no rows to step through.
    EXPECT_EQ(module.find("coroutine.create") == std::string::npos, c.type == 2) << module;
  }
}

TEST_F(TableReadTest, BlockNamesReachTheModuleOnlyAsQuotedData) {
  // A quote, a backslash and a line break in one name, each of which would end or change a Lua
  // string if written unescaped.
  TBlockTableRead odd("a'b\\c\nd");
  odd.SetFile(Write("t.csv", "1\n"));
  const std::string module = odd.ModuleText(&progress, "run");
  TLua lua("TableRead", "", TLua::MaskAll);
  lua_State* L = lua.State();
  // Mode "t" accepts source text only. The chunk is loaded but not run, which is enough to show
  // that it parses.
  ASSERT_EQ(luaL_loadbufferx(L, module.data(), module.size(), "module", "t"), LUA_OK) << lua_tostring(L, -1);
  EXPECT_NE(module.find("print(\"stop TableRead--a'b\\\\c\\nd\")"), std::string::npos) << module;
  // In the comment line the line break becomes a blank. Kept as it is, it would end the comment
  // and leave "d.lua" behind as code.
  EXPECT_NE(module.find("-- run\\TableRead--a'b\\c d.lua\n"), std::string::npos) << module;
}

TEST_F(TableReadTest, ATenThousandRowTableRunsThroughItsModuleAndTheCacheServesTheNextGeneration) {
  std::string csv = "Time;Value\n";
  // Row i holds i and 2i + 0.5, so each step's result can be foretold and the sum is exact in a
  // double.
  for (int i = 0; i < 10000; ++i) csv += std::to_string(i) + ";" + std::to_string(i * 2) + ".5\n";
  block.SetFile(Write("big.csv", csv));
  std::string shared;
  const QString run = Dir.filePath("run");
  QDir().mkpath(run);
  block.GenerateCode(&progress, shared, "", run, "");
  // The header line is not counted: 10001 lines in the file make 10000 rows.
  ASSERT_EQ(progress.Bars.back(), "Make table:10000");
  // The file goes: the second generation still writes the table, from the cache.
  QFile::remove(block.File());
  block.GenerateCode(&progress, shared, "", run, "");
  EXPECT_EQ(progress.Bars.back(), "Make table from cache:10000");
  QFile file(QDir(run).filePath("Table1.lua"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string module = file.readAll().toStdString();
  // First and last find agree, so the text occurs once: the second generation replaced the file
  // and did not append to it.
  EXPECT_EQ(module.find("return block"), module.rfind("return block"));

  TLua lua("TableRead", "", TLua::MaskAll);
  lua_State* L = lua.State();
  // Replaces the global finish that the module calls at the end of the table. Its second argument,
  // the message, is stored in a global so the test can see whether and with what text it was
  // called.
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_pushvalue(S, 2);
    lua_setglobal(S, "finished");
    return 0;
  });
  lua_setglobal(L, "finish");
  ASSERT_EQ(luaL_loadbufferx(L, module.data(), module.size(), "module", "t"), LUA_OK) << lua_tostring(L, -1);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  // The table returned by the module stays on the stack for the rest of the test; each call
  // removes its function, so index -1 is that table again.
  lua_getfield(L, -1, "start");
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  double sum = 0;
  for (int i = 0; i < 10000; ++i) {
    lua_getfield(L, -1, "step");
    // Two columns give two results, the time at -2 and the value at -1.
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), LUA_OK);
    ASSERT_EQ(lua_tonumber(L, -2), double(i));
    sum += lua_tonumber(L, -1);
    // Without this pop the next lua_getfield would look for step in a number instead of the
    // block's table.
    lua_pop(L, 2);
  }
  // The sum of 2i over 0 to 9999 is 9999 * 10000, and 10000 halves add 5000, together 99995000.
  EXPECT_EQ(sum, 10000.0 * 9999.0 + 5000.0);
  // Handing out the last row must not end the run; only the step after it does, as the call below
  // shows.
  EXPECT_EQ(lua_getglobal(L, "finished"), LUA_TNIL);
  lua_pop(L, 1);
  lua_getfield(L, -1, "step");
  // How many values the step past the end returns does not matter here, so all are accepted.
  ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
  lua_getglobal(L, "finished");
  EXPECT_STREQ(lua_tostring(L, -1), "End of table reached (table has 10000 rows)");
}

TEST_F(TableReadTest, SettingTheFileDropsTheCache) {
  Module("1\n2\n");
  EXPECT_TRUE(block.HasCachedText());
  // The path is the same as before, so the cache is dropped by the call itself and not by a
  // changed name.
  block.SetFile(Write("t.csv", "7\n"));
  EXPECT_FALSE(block.HasCachedText());
  EXPECT_EQ(MatrixPart(block.ModuleText(&progress, "run")), "local matrix = {\n  7.000000,\n}\n");
}

TEST_F(TableReadTest, FilesThatCannotBeReadRaiseAndLeaveTheLastGoodTableAndCache) {
  const std::string good = Module("1;2\n3;4\n");
  const QString oversize = Dir.filePath("huge.csv");
  {
    QFile file(oversize);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing the data. One byte over the limit is the
    // smallest size that must be refused.
    ASSERT_TRUE(file.resize(TBlockTableRead::MaxFileSize + 1));
  }
  struct TCase {
    QString file;
    std::string message;
  };
  // The cases cover a missing file, a folder, a device that never ends, a cell that is no number,
  // a row with too few cells, a blank line and a file over the size limit. Row and column in the
  // messages count from 1.
  const TCase cases[] = {
      {Dir.filePath("missing.csv"), "Can't open file '" + Dir.filePath("missing.csv").toStdString() + "'"},
      {Dir.filePath("."), "Can't open file"},
      {"/dev/zero", "Can't open file '/dev/zero'"},
      {Write("bad.csv", "1;2\n3;x\n"), "Can't convert row 2, columne 2 'x"},
      {Write("short.csv", "1;2\n3\n"), "Can't convert row 2"},
      {Write("ctrl.csv", "1;2\n\n3;4\n"), "Illegal end of line marker"},
      {oversize, "is larger than 64 MiB"},
  };
  for (const TCase& c : cases) {
    block.SetFile(c.file);
    try {
      block.ModuleText(&progress, "run");
      // Reached only if nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.file.toStdString();
    } catch (TError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
    // The cache was dropped by SetFile, and a failed read must not fill it with the bad text.
    EXPECT_FALSE(block.HasCachedText());
    EXPECT_EQ(block.Table().Columns(), 2);
    ASSERT_EQ(block.Table().Rows(), 2);
    // The table is filled only by a successful read, so it still holds the rows "1;2" and "3;4".
    // Get counts from 0, which makes (1, 1) the 4.
    EXPECT_EQ(block.Table().Get(1, 1), 4.0);
  }
}

TEST_F(TableReadTest, HeaderPiecesNameTheOutputPinsWhenTheyAreLuaNames) {
  block.SetFile(Write("t.csv", "Time s;Value A;1x;end;Times\n1;2;3;4;5\n"));
  const QString header = block.ReadTable(0, ';', {});
  EXPECT_EQ(header, "Time s;Value A;1x;end;Times");
  // Two connected pins are there beforehand, so the test can follow which connections survive the
  // renaming.
  block.Outputs().Add(new TOutputPin("old", "first"));
  block.Outputs().Add(new TOutputPin("old2", "second"));
  block.UpdateOutputPins(header, ';');
  std::vector<std::string> names;
  for (int i = 0; i < block.Outputs().Count(); ++i) {
    names.push_back(block.Outputs().GetPin(i)->GetName());
    // The word 8 is bit 3, Lua's type number for a number.
    EXPECT_EQ(block.Outputs().GetPin(i)->TypeRestraints().GetWord(), 8u);
  }
  // Blanks are dropped, so "Time s" becomes "Times". A piece that is no Lua name ("1x"), a
  // reserved word ("end") or a name already taken (the second "Times") falls back to the letter of
  // its position, counted from "q": the third is "s", then "t" and "u".
  EXPECT_EQ(names, (std::vector<std::string>{"Times", "ValueA", "s", "t", "u"}));
  // Connections go by position, not by name: the second pin keeps its signal under its new name.
  EXPECT_EQ(block.Outputs().GetPin(1)->GetSignal(TPin::SlotSignal), "second");

  // One table output keeps the first connection, and so does the way back.
  block.SetOutputType(1);
  block.UpdateOutputPins(header, ';');
  ASSERT_EQ(block.Outputs().Count(), 1);
  EXPECT_EQ(block.Outputs().GetPin(0)->GetName(), "q");
  // The word 32 is bit 5, Lua's type number for a table.
  EXPECT_EQ(block.Outputs().GetPin(0)->TypeRestraints().GetWord(), 32u);
  block.SetOutputType(0);
  block.UpdateOutputPins(header, ';');
  ASSERT_EQ(block.Outputs().Count(), 5);
  EXPECT_EQ(block.Outputs().GetPin(0)->GetSignal(TPin::SlotSignal), "first");

  // Fewer columns drop the pins beyond them.
  block.SetFile(Write("t.csv", "1\n"));
  // This file has no header texts to name a pin, so the one that is left gets the first letter,
  // "q".
  block.UpdateOutputPins(block.ReadTable(0, ';', {}), ';');
  ASSERT_EQ(block.Outputs().Count(), 1);
  EXPECT_EQ(block.Outputs().GetPin(0)->GetName(), "q");
}

// Without a folder (a block not in a project) the table path stays as written; the
// project test of the TableRead sample reads a relative path from a moved project.
TEST_F(TableReadTest, WithoutABlockFolderTheFilePathStaysAsWritten) {
  block.SetFile("t.csv");
  // The file does not have to exist, as the path is only put together here and not opened.
  EXPECT_EQ(block.FilePath(), "t.csv");
  const QString absolute = Dir.filePath("t.csv");
  block.SetFile(absolute);
  EXPECT_EQ(block.FilePath(), absolute);
}
