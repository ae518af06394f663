// The zip module: round trips through archives, the argument rules, and the refusals of
// entries that would leave the target folder.
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibZip.h"
#include "Lua/LuaLibs/ZipFile.h"
#include "Core/Error.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <gtest/gtest.h>

namespace {

// Members are destroyed in reverse order: the Lua state closes first, and the temporary folder is
// removed last, when no archive of the state can still be open in it.
class LuaLibZipTest : public ::testing::Test {
protected:
  LuaLibZipTest() : lua("Zip test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibSys, true);
    lua.AddLibrary(new TLuaLibZip, true);
    // The folder path is placed in a Lua string with single quotes. err removes the leading
    // "chunk:line: " from a message, and the brackets around gsub drop its second result, the
    // count.
    Eval("zip = require('zip'); sys = require('sys'); folder = '" + dir.path().toStdString() + "'\n"
         "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end return (tostring(e):gsub('^.-:%d+: ', '')) end\n"
         "return 0");
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  // The message of the host error that the chunk ends with ("no error" without one):
  // errors of the archive pass to the host as they are.
  std::string HostError(const std::string& chunk) {
    // A TError passes through the Lua call as a C++ exception, so err, which relies on pcall, is
    // not the tool for these messages.
    try {
      Eval(chunk);
    } catch (const TError& e) {
      // The exception skips the normal end of the call, so values may remain on the Lua stack.
      // Clearing it lets the next chunk start from an empty one.
      lua_settop(lua.State(), 0);
      return e.Message();
    }
    return "no error";
  }
  // An archive written by libzip directly, with entries of any name.
  void MakeArchive(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // The ASSERT macros leave only this helper and need it to return void; the calling test goes
    // on after a failure here.
    int error = 0;
    // ZIP_TRUNCATE drops the old content, so a loop can write the same path again with other
    // entries.
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries) {
      // The last argument 0 means that libzip neither copies nor frees the data. It is read only
      // in zip_close, so the entries must live until then.
      zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
      // ZIP_FL_ENC_RAW keeps the bytes of the name as given.
      ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
  }
  QTemporaryDir dir;
  TScopedServices services;
  TLua lua;
};

TEST_F(LuaLibZipTest, DataAndFilesMakeTheRoundTrip) {
  QFile file(dir.filePath("input.bin"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The length is given because of the zero byte: 4 + 1 + 5 = 10. Without it the array would end
  // after "file".
  file.write(QByteArray("file\0bytes", 10));
  file.close();
  // The list shows that an add with an empty name or with empty data leaves no entry: five adds
  // and one addFile give three names, in the order of adding. The text has 1000 * 3 = 3000 bytes,
  // and 'a\0b' keeps its 3. The same object is closed and opened again to change from writing to
  // reading.
  EXPECT_EQ(Eval(R"(
    local z = zip.new()
    z:open(folder .. '/a.zip', 'w')
    z:add('text.txt', string.rep('abc', 1000))
    z:add('sub/zero.bin', 'a\0b')
    z:add('', 'ignored'); z:add('empty', '')
    z:addFile('copy/input.bin', folder .. '/input.bin')
    z:close()
    z:open(folder .. '/a.zip', 'r')
    local list = table.concat(z:fileList(), ',')
    local text = z:extract('text.txt')
    local zero = z:extract('sub/zero.bin')
    z:extractAllFiles(folder .. '/out', 'ignored')
    z:extractFile('sub/zero.bin', folder .. '/one')
    z:close()
    return list .. ' ' .. #text .. ' ' .. #zero)"),
            "text.txt,sub/zero.bin,copy/input.bin 3000 3");
  // Neither out/copy nor one/sub existed before, so extraction has to create the folders in an
  // entry's name.
  QFile copied(dir.filePath("out/copy/input.bin"));
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), QByteArray("file\0bytes", 10));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("one/sub/zero.bin")));
  // Read and write: an existing archive gains an entry.
  EXPECT_EQ(Eval("local z = zip.new(); z:open(folder .. '/a.zip'); z:add('more', 'x'); z:close()\n"
                 "z:open(folder .. '/a.zip', 'r'); local n = #z:fileList(); z:close(); return n"),
            "4");
  EXPECT_EQ(Eval("local z = zip.new(); z:open(folder .. '/empty.zip', 'w'); local n = #z:fileList(); z:close(); return n"), "0");
}

TEST_F(LuaLibZipTest, ArgumentsAndOpenErrors) {
  struct TCase {
    const char* Chunk;
    const char* Result;
  };
  // Calls on an object count the object itself, so z and folder are 2 arguments. An open error
  // arrives as a Lua error that err can catch.
  const TCase cases[] = {
      {"local z = zip.new(); return err(z.extractAllFiles, z, folder)", "Got 2 arguments expected 3 ((null))"},
      {"return err(zip.new, 1)", "Got 1 arguments expected 0 (.)"},
      {"local z = zip.new(); return err(z.open, z, folder .. '/missing.zip', 'r')",
       "[sys.stopOnError == true]\nCan't load zip file: '"},
      {"local z = zip.new(); return err(z.open, z, folder .. '/x.zip', 'a')",
       "[sys.stopOnError == true]\nCan't load zip file: Unknown open mode 'a'"},
      {"return err(zip.new().open, {}, 'x')", "First argument must be the class 'self' pointer"},
  };
  for (const TCase& c : cases) {
    const std::string result = Eval(c.Chunk);
    // Only the start is compared, because the message for the absent file goes on with a path that
    // differs in each run.
    EXPECT_EQ(result.substr(0, std::string(c.Result).size()), c.Result) << c.Chunk;
  }
  // Reading an unknown entry and using an object that was not opened both end in a TError, hence
  // HostError in place of err.
  EXPECT_EQ(HostError("local z = zip.new(); z:open(folder .. '/e.zip', 'w'); z:add('a', 'b'); z:close()\n"
                      "z:open(folder .. '/e.zip', 'r'); z:extract('missing')"),
            "Entry 'missing' not found in zip file");
  EXPECT_EQ(HostError("zip.new():fileList()"), "Zip file is not open");
}

TEST_F(LuaLibZipTest, EntriesThatLeaveTheFolderAreRefused) {
  // Each crafted archive holds one hostile entry: nothing may be written outside out/,
  // and extracting the whole archive writes nothing at all.
  const char* hostile[] = {"../escape.txt", "a/../../escape.txt", "/tmp/absolute.txt", "..\\escape.txt", "C:escape.txt"};
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    const QString archive = dir.filePath("hostile.zip");
    // The harmless entry comes first, so an extraction that checked names one by one while writing
    // would leave out/fine.txt behind.
    MakeArchive(archive, {{"fine.txt", "ok"}, {name, "bad"}});
    // The name goes in as a global, not as source text: in a Lua string the backslash of
    // "..\escape.txt" would start an escape sequence.
    lua_pushstring(lua.State(), name);
    lua_setglobal(lua.State(), "hostileName");
    // z is a global because the following chunks use it too. It is closed before the next round
    // writes the archive anew.
    Eval("z = zip.new(); z:open(folder .. '/hostile.zip', 'r'); return 0");
    const std::string all = HostError("z:extractAllFiles(folder .. '/out', 0)");
    const std::string one = HostError("z:extractFile(hostileName, folder .. '/out')");
    Eval("z:close(); return 0");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // reason after the name open.
    EXPECT_EQ(all.rfind("Refused to extract '" + std::string(name) + "'", 0), 0u) << all;
    EXPECT_EQ(one.rfind("Refused to extract '" + std::string(name) + "'", 0), 0u) << one;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape.txt")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/absolute.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out/fine.txt")));
  }
}

TEST_F(LuaLibZipTest, ALinkInTheTargetFolderIsNotFollowedOutside) {
  ASSERT_TRUE(QDir(dir.path()).mkpath("out"));
  ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
  // The first argument is the target and the second the link, so out/link leads to the folder
  // elsewhere.
  ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("out/link")));
  // This target does not exist yet. A write that followed the link would create it, which the last
  // check would notice.
  ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/target.txt"), dir.filePath("out/file.txt")));
  MakeArchive(dir.filePath("links.zip"), {{"link/inside.txt", "bad"}, {"file.txt", "bad"}});
  Eval("z = zip.new(); z:open(folder .. '/links.zip', 'r'); return 0");
  // The entry name has no parent step and passes the name rule, so the refusal has to come from
  // where the folder really leads.
  EXPECT_EQ(HostError("z:extractFile('link/inside.txt', folder .. '/out')"),
            "Refused to extract 'link/inside.txt': the folder leads outside the target folder");
  EXPECT_EQ(HostError("z:extractFile('file.txt', folder .. '/out')").rfind("Can't create file", 0), 0u);
  Eval("z:close(); return 0");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere/inside.txt")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere/target.txt")));
}

TEST(ZipFileNames, SafeNames) {
  struct TCase {
    const char* Name;
    bool Safe;
  };
  // Two dots are refused only as a whole path part: "a..b" passes and "a/.." does not. A slash at
  // the end is allowed, one at the start is not, and the empty name is refused.
  const TCase cases[] = {{"a.txt", true},   {"a/b/c", true},    {"a..b", true},  {"..", false},    {"a/..", false},
                         {"/a", false},     {"\\a", false},     {"C:/a", false}, {"", false},      {"dir/", true}};
  for (const TCase& c : cases) EXPECT_EQ(TZipFile::IsSafeName(c.Name), c.Safe) << c.Name;
}

}  // namespace
