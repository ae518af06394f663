// The script library "h2p": sections of an H2P plant file as Lua tables, values as
// integers, floats or strings, ground-model points, and the errors of unreadable and
// malformed files under both stopOnError settings.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibH2P.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LuaLibH2PTest : public ::testing::Test {
protected:
  LuaLibH2PTest() : lua("H2P test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibH2P, true);
    // dump(t): the sections as one line each: type, then the code fields in order of
    // their keys (values with their Lua type), or the points.
    Eval(R"(
      h2p = require('h2p')
      function show(v)
        if math.type(v) == 'integer' then return 'i' .. v end
        if type(v) == 'number' then return 'f' .. v end
        return "'" .. tostring(v) .. "'"
      end
      function dump(t)
        local out = {}
        for i, s in ipairs(t) do
          local line = s.type
          if s.xyz then
            for _, p in ipairs(s.xyz) do line = line .. ' (' .. p[1] .. ',' .. p[2] .. ',' .. p[3] .. ')' end
          else
            local keys = {}
            for k in pairs(s) do if k ~= 'type' then keys[#keys + 1] = k end end
            table.sort(keys)
            for _, k in ipairs(keys) do line = line .. ' ' .. k .. '=' .. show(s[k]) end
          end
          out[#out + 1] = line
        end
        return table.concat(out, ' | ')
      end)" + LuaErrFunction + R"(
      return 0)");
  }

  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }

  // Writes the text as a file and gives its name as a Lua string literal.
  std::string File(const std::string& text) {
    const QString path = folder.filePath(QString("f%1.h2p").arg(++count));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text.data(), qint64(text.size()));
    return "'" + path.toStdString() + "'";
  }

  TScopedServices services;
  TLua lua;
  QTemporaryDir folder;
  int count = 0;
};

}  // namespace

TEST_F(LuaLibH2PTest, SectionsBecomeTablesWithTheirValues) {
  struct TCase {
    const char* Text;
    const char* Dump;
  };
  const TCase cases[] = {
      {"START\nEND\n", ""},
      {"START\nTABLE\n10\n1.5\nEND", "TABLE 10=f1.5"},
      {"START\nTABLE\n10\n3\nEND", "TABLE 10=i3"},
      {"START\nTABLE\n10\n2,4\nEND", "TABLE 10=i4"},
      {"START\nTABLE\n10\n2,,\nEND", "TABLE 10=i2"},
      {"START\nTABLE\n30\n Mono 250 \n10\n4400,2200\nINSERT\n10\n1,2,0.5\n50\n180\nEND\n",
       "TABLE 10=i2200 30=' Mono 250 ' | INSERT 10=f0.5 50=i180"},
      {"START\r\nDGM\r\n1,2,3;4,5,6\r\n7,8,9;\r\nTABLE\r\n10\r\nx\r\nEND\r\n", "DGM (1.0,2.0,3.0) (4.0,5.0,6.0) (7.0,8.0,9.0) | TABLE 10='x'"},
      // A DGM that runs to the end is bounded by END itself.
      {"START\nDGM\n1,2,3\nEND", "DGM (1.0,2.0,3.0)"},
      // A code that is no integer ends the section; the line is the next header.
      {"START\nINSERT\n10\n1\nabc\n10\n2\nEND", "INSERT 10=i1 | abc 10=i2"},
      // A lone header right before END is not read.
      {"START\nTABLE\nEND", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Eval("return dump(h2p.load(" + File(c.Text) + "))"), c.Dump);
  }
}

TEST_F(LuaLibH2PTest, UnreadableAndMalformedFilesFailByTheStopOnErrorRule) {
  const std::string missing = "'" + folder.filePath("missing.h2p").toStdString() + "'";
  const std::string bad = File("START\nTABLE\nEND   \n");
  EXPECT_EQ(Eval("return err(h2p.load, " + missing + ")"),
            "[sys.stopOnError == true]\nCan't load file '" + folder.filePath("missing.h2p").toStdString() + "'");
  EXPECT_EQ(Eval("return err(h2p.load, " + bad + ")"), "[sys.stopOnError == true]\nMalformed file content");
  EXPECT_EQ(Eval("return err(h2p.load, " + File("") + ")"), "[sys.stopOnError == true]\nMalformed file content");
  EXPECT_EQ(Eval("return err(h2p.load, '" + folder.path().toStdString() + "')"),
            "[sys.stopOnError == true]\nCan't load file '" + folder.path().toStdString() + "'");
  Eval("debug.getregistry().stopOnError = false return 0");
  EXPECT_EQ(Eval("local t, e = h2p.load(" + bad + ") return tostring(t) .. ' ' .. e"), "nil Malformed file content");
  EXPECT_EQ(Eval("return err(h2p.load)"), "Got 0 arguments expected 1 (.name)");
}
