// The korva library driven from Lua: default pin names, CSV loading, the type check of
// the run program, and the main-window questions through a recording service.
#include "Lua/LuaLibs/LuaLibKorva.h"

#include "SysTokenFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

// Lua chunks call the korva functions, and their results or error texts are compared as strings.
// The constructor stores the library in a global, so later chunks of the same test can use it
// directly. Failures are checked in two modes: with stopOnError set they are raised, and after
// sys.setStopOnError(false) they come back as nil plus a message. CSV input is written to a
// temporary folder that lives as long as the fixture, and the window functions are checked first
// without a service and then with a recording one.
class LuaLibKorvaTest : public SysTokenTest {
protected:
  LuaLibKorvaTest() {
    lua.AddLibrary(new TLuaLibKorva, true);
    Eval("korva = require('korva') return 0");
  }

  // Writes a file into the temporary folder; its path with "/".
  std::string WriteFile(const char* name, const char* text) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    // A failed open is reported but does not end the test. The QFile destructor closes and flushes
    // the file on return, so the caller's Lua code reads complete content.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path.toStdString();
  }

  QTemporaryDir folder;
};

TEST_F(LuaLibKorvaTest, PinNamesFollowTheIndex) {
  struct TCase {
    const char* Call;
    const char* Name;
  };
  // The index modulo 10 picks one of ten letters, from "a" for inputs and from "q" for outputs.
  // The index divided by 10 follows as a suffix unless it is 0. Input 23 gives "d" and 2, so "d2";
  // input 105 gives "f" and 10, so "f10".
  const TCase cases[] = {
      {"orderedInputName(0)", "a"},   {"orderedInputName(9)", "j"},   {"orderedInputName(10)", "a1"},
      {"orderedInputName(11)", "b1"}, {"orderedInputName(23)", "d2"}, {"orderedInputName(25)", "f2"},
      {"orderedOutputName(0)", "q"},  {"orderedOutputName(9)", "z"},  {"orderedOutputName(10)", "q1"},
      {"orderedOutputName(12)", "s1"}, {"orderedInputName(105)", "f10"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(std::string("return korva.") + c.Call), c.Name) << c.Call;
}

TEST_F(LuaLibKorvaTest, ArgumentErrorsNameTheSignature) {
  struct TCase {
    const char* Call;
    const char* Error;
  };
  // Each entry is pasted into err(...), so the function and its arguments are passed separately
  // and the call happens inside err. Too many arguments are refused just like too few.
  const TCase cases[] = {
      {"korva.orderedInputName", "Got 0 arguments expected 1 (S.I)"},
      {"korva.orderedOutputName, 1, 2", "Got 2 arguments expected 1 (S.I)"},
      {"korva.dataTypeToString", "Got 0 arguments expected 1 (.L)"},
      {"korva.computerInfoGet", "Got 0 arguments expected 1 (.S)"},
      {"korva.csvLoad", "Got 0 arguments expected 1 to 2 (table|E.name[,seperator],)"},
      {"korva.guiSet, 'FormMain'", "Got 1 arguments expected 2 ()"},
      {"korva.isSimpleMode, 1", "Got 1 arguments expected 0 ()"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(std::string("return err(") + c.Call + ")"), c.Error) << c.Call;
  EXPECT_NE(Eval("return err(korva.orderedInputName, 1.5)").find("number has no integer representation"),
            std::string::npos);
  // The arguments come in groups of value, mask and location, so the 'x' here stands where a
  // numeric mask is required.
  EXPECT_NE(Eval("return err(korva.dataTypeRestrains, 1, 'x', 'L')").find("bad argument #2"), std::string::npos);
}

TEST_F(LuaLibKorvaTest, CsvLoadReadsRowsOfNumbersAfterAHeader) {
  const std::string header = WriteFile("header.csv", "x;y;z\n1;2;3\n4;5;6\n");
  const std::string bars = WriteFile("bar.csv", "1|2\r\n3|4\r\n5.5|-6e1\r\n");
  // The text reads row count, rows, then the number subtype of the first cell. Whole numbers print
  // as "1.0" because cells are floats, and "-6e1" becomes -60.0.
  const std::string show = "local t = korva.csvLoad(...) local rows = {} "
                           "for i, row in ipairs(t) do rows[i] = table.concat(row, ' ') end "
                           "return #t .. ':' .. table.concat(rows, '|') .. ':' .. math.type(t[1][1])";
  // The snippet reads its arguments through "...", so it is wrapped in a vararg function that
  // receives the path and the optional separator.
  auto load = [&](const std::string& arguments) {
    return Eval("local f = function(...) " + show + " end return f(" + arguments + ")");
  };
  EXPECT_EQ(load("'" + header + "'"), "2:1.0 2.0 3.0|4.0 5.0 6.0:float");
  // Three rows of two columns, no header, another separator (only its first character).
  EXPECT_EQ(load("'" + bars + "', '|;'"), "3:1.0 2.0|3.0 4.0|5.5 -60.0:float");
  // An empty separator means ";"; backslashes separate folders as slashes do.
  EXPECT_EQ(load("'" + header + "', ''"), "2:1.0 2.0 3.0|4.0 5.0 6.0:float");
  std::string backslashed = header;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // Long brackets keep the backslashes literal; in a quoted string Lua would take them as escapes.
  EXPECT_EQ(load("[[" + backslashed + "]]"), "2:1.0 2.0 3.0|4.0 5.0 6.0:float");
}

TEST_F(LuaLibKorvaTest, CsvLoadFailuresFollowTheStopOnErrorRule) {
  const std::string missing = folder.filePath(QStringLiteral("missing.csv")).toStdString();
  // The second row has one column where the first has two, which makes the whole load fail.
  const std::string ragged = WriteFile("ragged.csv", "1;2\n3\n");
  const std::string raised = Eval("return err(korva.csvLoad, '" + missing + "')");
  // rfind with position 0 matches only at the start, so this is a prefix test. The reason after
  // the path is left unchecked.
  EXPECT_EQ(raised.rfind("[sys.stopOnError == true]\nCan't read CSV file '" + missing + "': '", 0), 0u) << raised;
  Eval("sys.setStopOnError(false) return 0");
  EXPECT_EQ(Eval("local t, e = korva.csvLoad('" + missing + "') return tostring(t) .. '|' .. e")
                .rfind("nil|Can't read CSV file '" + missing + "': '", 0),
            0u);
  EXPECT_EQ(Eval("local t, e = korva.csvLoad('" + ragged + "') return tostring(t) .. '|' .. e")
                .rfind("nil|Can't read CSV file '" + ragged + "': '", 0),
            0u);
}

TEST_F(LuaLibKorvaTest, DataTypeToStringListsKeyAndTypeCode) {
  // The codes are Lua's own type constants: boolean 1, number 3, string 4, table 5, function 6. A
  // value that is not a table gives an empty text.
  EXPECT_EQ(Eval("return korva.dataTypeToString({a = 1})"), "a=3");
  EXPECT_EQ(Eval("return korva.dataTypeToString({'x', true, {}})"), "1=4;2=1;3=5");
  EXPECT_EQ(Eval("return korva.dataTypeToString({f = print})"), "f=6");
  EXPECT_EQ(Eval("return korva.dataTypeToString(5)"), "");
  EXPECT_EQ(Eval("return korva.dataTypeToString(nil)"), "");
}

TEST_F(LuaLibKorvaTest, DataTypeRestrainsPassesAllowedTypesAndNamesTheFirstRefused) {
  struct TCase {
    const char* Arguments;
    const char* Result;
  };
  // A mask has bit (1 << type code) set for each allowed type: nil is 1, number 8, table 0x20,
  // function 0x40, and 0x1FF covers codes 0 to 8. In the three-group case the number passes 8, the
  // table fails it at 'second', and the string with mask 0 is not reported because the first
  // refusal ends the check.
  const TCase cases[] = {
      {"1.5, 8, 'L1'", "no error"},
      {"'x', 8, 'L1'", "[sys.stopOnError == true]\nRestrained datatype found 'string'. Location L1"},
      {"nil, 1, 'L2'", "no error"},
      {"nil, 8, 'L2'", "[sys.stopOnError == true]\nRestrained datatype found 'nil'. Location L2"},
      {"true, 0x1FF, 'a', {}, 0x20, 'b', print, 0x40, 'c'", "no error"},
      {"1, 8, 'first', {}, 8, 'second', 'x', 0, 'third'",
       "[sys.stopOnError == true]\nRestrained datatype found 'table'. Location second"},
      {"", "no error"},
  };
  // The comma is added only when arguments follow, since a trailing one would be a Lua syntax
  // error in the empty case.
  for (const TCase& c : cases)
    EXPECT_EQ(Eval(std::string("return err(korva.dataTypeRestrains") + (*c.Arguments ? ", " : "") + c.Arguments +
                   ")"),
              c.Result)
        << c.Arguments;
  Eval("sys.setStopOnError(false) return 0");
  EXPECT_EQ(Eval("return all(korva.dataTypeRestrains('x', 8, 'L1'))"),
            "nil 'Restrained datatype found 'string'. Location L1'");
  // Success returns no values at all, which select('#') tells apart from a returned nil.
  EXPECT_EQ(Eval("return select('#', korva.dataTypeRestrains(2, 8, 'L1'))"), "0");
}

TEST_F(LuaLibKorvaTest, ComputerInfoGetReadsPublishedFactsAndReportsUnknownPaths) {
  // Only the types are compared, because the values differ from one machine to the next.
  EXPECT_EQ(Eval("return type(korva.computerInfoGet('CPU.ProcessorCount'))"), "number");
  EXPECT_EQ(Eval("return type(korva.computerInfoGet('Identification.LocalComputerName'))"), "string");
  const std::string raised = Eval("return err(korva.computerInfoGet, 'CPU.%s%d')");
  EXPECT_EQ(raised.rfind("[sys.stopOnError == true]\n", 0), 0u) << raised;
  EXPECT_NE(raised.find("%s%d"), std::string::npos) << "the path is shown as given, never read as a format";
  Eval("sys.setStopOnError(false) return 0");
  EXPECT_EQ(Eval("local v, e = korva.computerInfoGet('Nothing') return tostring(v) .. '|' .. tostring(e ~= nil)"),
            "nil|true");
}

// Records what korva asks of the shell.
class TRecordingKorva : public TKorvaService {
public:
  bool IsSimpleMode() override { return true; }
  std::string GuiDump() override { return "FormMain.PanelTop\nFormMain.PanelTop.PageControlButtonBar\n"; }
  // Knows a single path; false for any other is what the library turns into its "Can't find"
  // error. The field is popped after reading so the caller's stack stays as it was.
  bool GuiSet(lua_State* L, const std::string& path, int tableIndex) override {
    if (path != "FormMain.PanelTop") return false;
    lua_getfield(L, tableIndex, "Visible");
    Set.push_back(path + " Visible=" + (lua_toboolean(L, -1) ? "true" : "false"));
    lua_pop(L, 1);
    return true;
  }
  // Holds accepted calls only, since a refused path returns before the push.
  std::vector<std::string> Set;
};

TEST_F(LuaLibKorvaTest, MainWindowQuestionsGoToTheShellService) {
  // Headless: no GUI layout, no controls.
  EXPECT_EQ(Eval("return korva.isSimpleMode()"), "false");
  EXPECT_EQ(Eval("return all(korva.guiDump())"), "''");
  EXPECT_EQ(Eval("return err(korva.guiSet, 'FormMain.PanelTop', {Visible = false})"),
            "[sys.stopOnError == true]\nCan't find 'FormMain.PanelTop'");

  TRecordingKorva shell;
  // The service is registered by address and shell is a local, so it has to be unregistered before
  // the test ends.
  SetKorvaService(&shell);
  EXPECT_EQ(Eval("return korva.isSimpleMode()"), "true");
  EXPECT_EQ(Eval("return korva.guiDump()"), "FormMain.PanelTop\nFormMain.PanelTop.PageControlButtonBar\n");
  EXPECT_EQ(Eval("return err(korva.guiSet, 'FormMain.PanelTop', {Visible = false})"), "no error");
  EXPECT_EQ(Eval("return err(korva.guiSet, 'FormMain.Nothing', {})"),
            "[sys.stopOnError == true]\nCan't find 'FormMain.Nothing'");
  // A non-table is rejected before the service is asked, so it adds nothing to the record.
  EXPECT_NE(Eval("return err(korva.guiSet, 'FormMain.PanelTop', 5)").find("bad argument #2"), std::string::npos);
  SetKorvaService(nullptr);
  // ASSERT stops here if the record is empty, because the next line indexes it. One entry also
  // shows that the headless call did not reach the shell.
  ASSERT_EQ(shell.Set.size(), 1u);
  EXPECT_EQ(shell.Set[0], "FormMain.PanelTop Visible=false");
}

}  // namespace
