// The libraries the program loads on first use, missing: each feature that needs one
// fails with a clear error naming it and the program goes on. This program refuses to
// load them (its own dlopen stands in front of the system's); every other library
// loads as usual.
#include "Core/Crypto.h"
#include "Core/Error.h"
#include "Core/Memory.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Lua/LuaLibs/Python/LuaLibPython.h"
#include "Lua/LuaLibs/SV/SharedMemory.h"
#include "Lua/LuaLibs/ZipFile.h"
#include "Model/ZipProject.h"
#include "Shell/OpenGL.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

bool OpenGLHaveDisplay();

// Defined in the program itself, this is found before the system's dlopen when the dynamic linker
// resolves the name, so library code calling dlopen lands here too.
extern "C" void* dlopen(const char* file, int mode) {
  using TDlopen = void* (*)(const char*, int);
  // RTLD_NEXT asks for the definition after this one; looking up the plain name could find this
  // function again and recurse without end. The static keeps the result for later calls.
  static const auto system = reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
  // A null file asks for the main program's handle and must not reach strncmp. Names match by
  // prefix, so "libcrypto.so.3" is refused through "libcrypto.so", but a name starting with a
  // directory would pass.
  if (file)
    for (const char* refused : {"libpython", "libzip.so", "libcrypto.so", "libglut.so"})
      if (std::strncmp(file, refused, std::strlen(refused)) == 0) return nullptr;
  return system(file, mode);
}

namespace {

// Turns the outcome into text, so that a call that raises nothing fails the comparison with "no
// error". Exceptions other than TError pass through to the test framework.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(MissingLibraries, DigestsRaiseThatLibcryptoCannotBeLoaded) {
  TMD5Context context;
  // Runs outside ErrorOf, so the test also requires that setting up the context does not raise;
  // the error is expected from the update.
  MD5Init(context);
  const std::uint8_t block[64] = {};
  EXPECT_EQ(ErrorOf([&] { MD5Update(context, block, sizeof block); }), "Can't load libcrypto.so.3");
  EXPECT_EQ(ErrorOf([] { CryptoSha256("vela", 4); }), "Can't load libcrypto.so.3");
}

TEST(MissingLibraries, SharedMemoryTellsThatLibcryptoCannotBeLoaded) {
  QTemporaryDir dir;
  TSharedMemory memory;
  EXPECT_FALSE(memory.Open(dir.filePath("pool.sv"), 4096, false));
  EXPECT_EQ(memory.ErrorText(), "Can't load libcrypto.so.3");
}

TEST(MissingLibraries, ArchivesRaiseThatLibzipCannotBeLoadedAndLeaveNothingBehind) {
  QTemporaryDir dir;
  TZipFile zip;
  EXPECT_EQ(ErrorOf([&] { zip.Open(dir.filePath("a.zip").toStdString(), TZipFile::TMode::Write); }),
            "Can't load libzip.so.4");
  QDir(dir.path()).mkdir("Project");
  QFile file(dir.filePath("Project/Project.vela"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_EQ(ErrorOf([&] { ZipProject(dir.filePath("Project")); }), "Can't load libzip.so.4");
  // Hidden entries are listed too, so a leftover archive or temporary file beside the project
  // folder would fail the test, whichever of the two calls made it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"Project"});
}

TEST(MissingLibraries, PythonsFunctionsTellThatLibpythonCannotBeLoaded) {
  TScopedServices services;
  TLua lua("Python test", "", TLua::MaskAll);
  lua.AddLibrary(new TLuaLibPython, true);
  // Sets the global python, which the later chunks run in the same state rely on.
  LuaResultText(lua, "python = require 'python'" + LuaErrFunction + "return 0");
  EXPECT_EQ(LuaResultText(lua, "return err(python.import, 'math')"),
            "[sys.stopOnError == true]\ncan't import module 'math'\nCan't load libpython3.11.so.1.0");
  EXPECT_EQ(LuaResultText(lua, "return err(python.execute, nil, 'f', 1)"),
            "[sys.stopOnError == true]\nCan't load libpython3.11.so.1.0");
  // With stopOnError false in the registry, import returns nil and the message instead of raising,
  // hence the "nil|" in front of the expected text.
  lua_pushboolean(lua.State(), 0);
  lua_setfield(lua.State(), LUA_REGISTRYINDEX, "stopOnError");
  EXPECT_EQ(LuaResultText(lua, "local r, e = python.import('math') return tostring(r) .. '|' .. e"),
            "nil|can't import module 'math'\nCan't load libpython3.11.so.1.0");
}

TEST(MissingLibraries, TheOpenGLWindowRaisesThatFreeglutCannotBeLoaded) {
  if (!OpenGLHaveDisplay()) GTEST_SKIP() << "runs in the entry test_missing_libraries_xvfb (under Xvfb)";
  EXPECT_EQ(ErrorOf([] { TOpenGL::Get().Open(); }), "Can't load libglut.so.3.12 (the OpenGL window needs freeglut)");
  EXPECT_FALSE(TOpenGL::Get().IsOpen());
  TOpenGL::Release();
}

}  // namespace
