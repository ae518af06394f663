// Listing a library draws each block's symbol with its avatar script: a crafted
// library must not hang the browser or read files through it.
#include "Libraries/LibraryFrm.h"

#include "LibraryTestSupport.h"
#include "Lua/LuaReadable.h"

#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A library block whose avatar source runs the code while the symbol is drawn.
QByteArray BlockWithAvatarDoing(const char* label, const std::string& code) {
  return BoxBlockSource(label) + "function generic:avatar()\n  return [[(function() " + QByteArray::fromStdString(code) +
         " return {onDraw = function() draw.rect(0, 0, 10, 10) end} end)()]]\nend\n";
}

// Finalizers run without hooks: a symbol whose avatar sets an endless one and calls the
// collector would hang the browser for good. Files outside the readable folders are
// refused as well, and a pattern that would backtrack for minutes ends after a bounded
// number of matching steps; each such block shows an error symbol, and the listing ends.
TEST(FrameLibrarySymbols, CraftedAvatarsShowAnErrorSymbolInsteadOfHangingOrReading) {
  TTestLibrary library;
  library.Add("Finalizer",
              BlockWithAvatarDoing("finalizer", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()"));
  library.Add("Reader", BlockWithAvatarDoing("reader", "dofile('/etc/passwd')"));
  library.Add("Pattern", BlockWithAvatarDoing("pattern", "(('a'):rep(200000)):find('a*a*a*a*b')"));
  library.Add("Plain", BlockWithAvatarDoing("plain", "setmetatable({}, {__index = {}})"));
  TRecordingErrors errors;
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_EQ(frame.List()->count(), 4);
  const QDir cache(library.Path() + "/.BMPCache");
  const QStringList symbols = cache.entryList({"*.png", "*.bmp"}, QDir::Files);
  ASSERT_EQ(symbols.size(), 4);
  int failed = 0;
  for (const QString& name : symbols) {
    const QImage symbol(cache.filePath(name));
    ASSERT_FALSE(symbol.isNull());
    // The error symbol is filled light red; its corner stays so.
    if (symbol.pixel(89, 89) == qRgb(0xFF, 0xC0, 0xC0)) ++failed;
  }
  EXPECT_EQ(failed, 3);
}

// A library folder the browser lists (not only the program's own Library folder) is
// readable for its blocks' scripts while the browser lives, and no longer after.
TEST(FrameLibrarySymbols, TheListedFolderIsReadableWhileTheBrowserLives) {
  TTestLibrary library;  // the program's own Library folder
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  const QString module = other.path() + "/shapes.lua";
  {
    QFile file(module);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("return 1\n");
  }
  EXPECT_FALSE(LuaReadRefusal(module).empty());
  {
    TFrameLibrary frame(nullptr, other.path());
    EXPECT_EQ(LuaReadRefusal(module), "");
  }
  EXPECT_FALSE(LuaReadRefusal(module).empty());
}

}  // namespace
