// The word library: its answers without an office, and a document with bookmarks
// filled through a headless LibreOffice whose text LibreOffice's own conversion then
// shows. The office test is skipped where LibreOffice or its Python bridge is missing.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibWord.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Each test gets a new fixture and so a new Lua state, which means that changes to the registry or
// to globals do not reach the next test.
class WordTest : public ::testing::Test {
protected:
  WordTest() { Open(); }

  // The err function is joined into the middle of the chunk, between the require and the final
  // return, so it becomes a global of this state.
  void Open() {
    lua = std::make_unique<TLua>("Word test", "", TLua::MaskAll);
    lua->AddLibrary(new TLuaLibWord, true);
    Eval(R"(
      word = require 'word')" + LuaErrFunction + R"(
      return 0)");
  }

  std::string Eval(const std::string& chunk) { return LuaResultText(*lua, chunk); }

  // Declared before the Lua state, so the services are built first and outlive it. The state is
  // held by pointer so that a test can destroy it before the fixture ends.
  TScopedServices services;
  std::unique_ptr<TLua> lua;
};

// The bridge is tried only when both programs exist. Python exits with 0 only if the import works,
// and -I keeps the user's environment variables and own packages out of the answer.
bool OfficeInstalled() {
  return QFile::exists("/usr/bin/soffice") && QFile::exists("/usr/bin/python3") &&
         QProcess::execute("/usr/bin/python3", {"-I", "-c", "import uno"}) == 0;
}

// A text document with two bookmarks, in LibreOffice's flat XML form.
constexpr const char* Document = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
  office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>Tester: <text:bookmark text:name="Tester"/>.</text:p>
<text:p>Result: <text:bookmark text:name="Result"/>!</text:p>
</office:text></office:body></office:document>
)";

}  // namespace

TEST_F(WordTest, WithoutAnAttachedOfficeEveryFunctionButAttacheAndDetacheIsNotConnected) {
  // Each entry is the argument list for err: "word.save, 1" becomes err(word.save, 1), so the
  // function is called in protected mode and its message returned.
  for (const char* call : {"word.visible, true", "word.save", "word.save, 1", "word.selectionGoToBookmark, 'a'",
                           "word.selectionTypeText, 'a'"})
    EXPECT_EQ(Eval(std::string("return err(") + call + ")"), "[sys.stopOnError == true]\nNot connected") << call;
  // Nothing attached: detache has nothing to let go.
  EXPECT_EQ(Eval("return tostring(word.detache())"), "true");
  // With the registry value stopOnError set to false, a failure no longer raises an error. The
  // function returns nil and the message instead, so the next chunk calls it without err.
  lua_pushboolean(lua->State(), 0);
  lua_setfield(lua->State(), LUA_REGISTRYINDEX, "stopOnError");
  EXPECT_EQ(Eval("local r, e = word.selectionTypeText('x') return tostring(r) .. '|' .. e"), "nil|Not connected");
}

// No office is attached here, yet the answers are about the counts and not "Not connected": the
// count is checked before the connection. These messages also lack the stopOnError prefix.
TEST_F(WordTest, ArgumentCountsAreChecked) {
  const struct {
    const char* Call;
    const char* Message;
  } cases[] = {
      {"word.visible", "Got 0 arguments expected 1 (.B)"},
      {"word.selectionTypeText, 'a', 'b'", "Got 2 arguments expected 1 (.S)"},
      {"word.selectionGoToBookmark", "Got 0 arguments expected 1 (.S)"},
      {"word.save, 1, 2", "Got 2 arguments expected 0 to 1 (.[S])"},
      {"word.attache, 'a', 'b'", "Got 2 arguments expected 0 to 1 (.[name])"},
      {"word.detache, 1", "Got 1 arguments expected 0 ()"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(std::string("return err(") + c.Call + ")"), c.Message) << c.Call;
}

TEST_F(WordTest, ADocumentWithBookmarksIsFilledThroughAHeadlessLibreOffice) {
  ASSERT_TRUE(OfficeInstalled())
      << "LibreOffice with python3-uno is not installed (scripts/install-deps.sh test installs it)";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string document = folder.filePath("report.fodt").toStdString();
  // The temporary stream is closed at the end of this statement, so the whole document is on disk
  // before the office opens it.
  std::ofstream(document) << Document;
  // Its own profile and pipe: no office of the user is touched, parallel runs stay apart.
  ::setenv("VELA_OFFICE_PROFILE", folder.filePath("profile").toLocal8Bit().constData(), 1);
  EXPECT_EQ(Eval("return err(word.attache, '" + document + "')"), "no error");
  // A second attache replaces the first.
  EXPECT_EQ(Eval("return err(word.attache, '" + document + "')"), "no error");
  // Typing continues where the last text ended, so the two calls at the first bookmark give "Ada
  // Lovelace". Each assert stops the chunk if a call returns nil or false. Saving comes last here
  // because the next step loses the connection, and only saved text reaches the conversion below.
  EXPECT_EQ(Eval(R"(
      assert(word.selectionGoToBookmark('Tester'))
      assert(word.selectionTypeText('Ada'))
      assert(word.selectionTypeText(' Lovelace'))
      assert(word.selectionGoToBookmark('Result'))
      assert(word.selectionTypeText('passed (grün)'))
      assert(word.visible(false))
      assert(word.save(1))
      return tostring(word.save()))"),
            "true");
  // An office error drops the connection.
  EXPECT_EQ(Eval("return err(word.selectionGoToBookmark, 'Missing')"),
            "[sys.stopOnError == true]\nBookmark 'Missing' not found");
  // The failed jump above has already let the office go, so a call that worked before now reports
  // no connection, while detach still succeeds.
  EXPECT_EQ(Eval("return err(word.selectionTypeText, 'x')"), "[sys.stopOnError == true]\nNot connected");
  EXPECT_EQ(Eval("return tostring(word.detache())"), "true");
  // The state goes before the profile variable is removed and before the conversion starts, so
  // that the first office is finished with the document when the second one reads it.
  lua.reset();  // the last library object ends the office it started
  ::unsetenv("VELA_OFFICE_PROFILE");

  QProcess convert;
  // The converter's error output goes to the test's own, where it helps to explain a failed
  // conversion.
  convert.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The conversion uses a profile folder of its own, since an office started on a profile in use
  // would hand its work to the running one. The output takes the base name of the input, so
  // report.fodt becomes report.txt.
  convert.start("/usr/bin/soffice",
                {"--headless", "--norestore", "--nolockcheck",
                 "-env:UserInstallation=" + QUrl::fromLocalFile(folder.filePath("convert")).toString(),
                 "--convert-to", "txt:Text (encoded):UTF8", "--outdir", folder.path(),
                 QString::fromStdString(document)});
  // Waits at most 180000 ms, which is three minutes. A program that cannot start also gives false
  // here.
  ASSERT_TRUE(convert.waitForFinished(180000));
  QFile text(folder.filePath("report.txt"));
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  // Decoded as UTF-8 to match the filter named in the conversion; the ü in the second line depends
  // on it.
  const QString content = QString::fromUtf8(text.readAll());
  // The full stop follows the bookmark in the document, so this also shows that the text went in
  // at the bookmark and not at the end of the paragraph.
  EXPECT_TRUE(content.contains("Tester: Ada Lovelace.")) << content.toStdString();
  EXPECT_TRUE(content.contains("Result: passed (grün)!")) << content.toStdString();
}
