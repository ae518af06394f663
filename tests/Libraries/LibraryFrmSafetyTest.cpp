// The library browser with library folders made to hurt it: huge block files and
// archives, named pipes where files belong, an archive of thousands of entries, and a
// symbol cache whose folder or files are symbolic links. Also how it looks: symbols
// drawn from the blocks' own avatars, no class name under the list, and a letter strip
// that fits beside the open preview.
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryFrm.h"

#include "Blocks/Block.h"
#include "Core/Error.h"
#include "Base/ModalAnswerer.h"
#include "LibraryTestSupport.h"
#include "common/ControlImage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRgb ErrorColour = qRgb(0xFF, 0xC0, 0xC0);

// A sparse file of that many bytes: no real write.
bool MakeSparseFile(const QString& path, qint64 size) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool MakePipe(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool SelectNodeNamed(TFrameLibrary& frame, const QString& text) {
  for (QTreeWidgetItemIterator it(frame.Tree()); *it; ++it)
    if ((*it)->text(0) == text) {
      frame.Tree()->setCurrentItem(*it);
      return true;
    }
  return false;
}

QListWidgetItem* ItemNamed(TFrameLibrary& frame, const QString& caption) {
  const QList<QListWidgetItem*> found = frame.List()->findItems(caption, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.first();
}

// Should the code under test wait on one of the pipes, the pipes are opened for writing
// after a generous time, which lets the waiting reader go, and the test fails.
class TPipeWatchdog {
public:
  explicit TPipeWatchdog(QStringList pipes) : FPipes(std::move(pipes)), FThread([this] { Watch(); }) {}
  ~TPipeWatchdog() {
    {
      const std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
    EXPECT_FALSE(FFired) << "the browser waited on a named pipe";
  }

private:
  void Watch() {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FWake.wait_for(lock, std::chrono::seconds(30), [this] { return FDone; })) return;
    FFired = true;
    for (const QString& pipe : FPipes) {
      const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  QStringList FPipes;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FDone = false;
  std::atomic<bool> FFired{false};
  std::thread FThread;
};

// A 3 GB block file is neither read whole nor drawn: its symbol and the block made from
// it give the error.
TEST(FrameLibraryReading, AHugeBlockFileIsRefusedWithoutBeingRead) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  ASSERT_TRUE(MakeSparseFile(library.Path() + "/Huge", qint64(3) << 30));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  frame.FinishSymbols();
  QListWidgetItem* huge = ItemNamed(frame, "Huge");
  ASSERT_NE(huge, nullptr);
  try {
    ProxyOf(huge)->LoadSource();
    ADD_FAILURE();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Block file '" + (library.Path() + "/Huge").toStdString() + "' is too large");
  }
  // The error symbol: light red behind the text.
  EXPECT_EQ(TFrameLibrary::DrawSymbol(ProxyOf(huge), "Huge").pixel(88, 88), ErrorColour);
  ASSERT_TRUE(frame.SelectBlock("Huge"));
  EXPECT_THROW(frame.CreateBlock("H"), TError);
  {
    // The picker shows the error and hands out no block.
    TRecordingErrors errors;
    TDialogLibrary dialog(nullptr, library.Path());
    ASSERT_TRUE(dialog.FrameLibrary()->SelectBlock("Huge"));
    TScopedModalAnswerer answer([](QDialog& box) {
      box.accept();
      return true;
    });
    EXPECT_EQ(dialog.NewBlock(), nullptr);
    ASSERT_EQ(errors.Texts.size(), 1u);
    EXPECT_NE(errors.Texts[0].find("is too large"), std::string::npos) << errors.Texts[0];
  }
  // The rest of the folder is unharmed.
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  EXPECT_NE(frame.CreateBlock("G"), nullptr);
}

// Named pipes called like an archive, a synchronised folder, a folder picture, a cached
// symbol and a block file are refused or passed over at once.
TEST(FrameLibraryReading, NamedPipesInALibraryAreNeverWaitedOn) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  library.Add("Folder/Sine", BoxBlockSource("sine"));
  ASSERT_TRUE(MakeSparseFile(library.Path() + "/Huge.zip", qint64(3) << 30));
  const QStringList pipes = {library.Path() + "/Pipe.zip", library.Path() + "/Pipe.nextcloud",
                             library.Path() + "/Folder.bmp", library.Path() + "/.BMPCache/D56B4E8328396DDA.png",
                             library.Path() + "/Folder/Pipe"};
  for (const QString& pipe : pipes) ASSERT_TRUE(MakePipe(pipe)) << pipe.toStdString();
  TPipeWatchdog watchdog(pipes);
  TRecordingErrors errors;
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  frame.FinishSymbols();
  ASSERT_NE(ItemNamed(frame, "Gain"), nullptr);
  // The pipe in the cached symbol's place is now a picture.
  const QString cached = library.Path() + "/.BMPCache/D56B4E8328396DDA.png";
  ASSERT_TRUE(QFileInfo(cached).isFile() && !QFileInfo(cached).isSymLink());
  EXPECT_EQ(QImage(cached).size(), QSize(90, 90));
  struct TCase {
    const char* Node;
    std::string Error;
  } cases[] = {
      {"Pipe.zip", "Can't open zip archive '" + (library.Path() + "/Pipe.zip").toStdString() + "': not a regular file"},
      {"Pipe.nextcloud", "Can't load '" + (library.Path() + "/Pipe.nextcloud").toStdString() + "'"},
      {"Huge.zip", "Can't open zip archive '" + (library.Path() + "/Huge.zip").toStdString() + "': Not a zip archive"},
      {"Folder", ""},
  };
  for (const TCase& c : cases) {
    errors.Texts.clear();
    ASSERT_TRUE(SelectNodeNamed(frame, c.Node)) << c.Node;
    frame.FinishSymbols();
    if (c.Error.empty())
      EXPECT_TRUE(errors.Texts.empty()) << c.Node;
    else
      EXPECT_EQ(errors.Texts, std::vector<std::string>{c.Error}) << c.Node;
  }
  // The pipe without extension lists as a built-in name; nothing reads it.
  EXPECT_NE(ItemNamed(frame, "Pipe"), nullptr);
}

// An archive of 20,000 entries is listed at once; the symbols fill in from a timer, a
// slice at a time, so the window keeps answering.
TEST(FrameLibraryReading, AnArchiveOfThousandsOfEntriesFillsInWithoutBlockingTheWindow) {
  TTestLibrary library;
  constexpr int Count = 20000;
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(Count);
  for (int i = 0; i < Count; ++i) entries.emplace_back("B" + std::to_string(100000 + i), "x");
  ASSERT_TRUE(WriteTestZip(library.Path() + "/Many.zip", entries));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(SelectNodeNamed(frame, "Many.zip"));
  ASSERT_EQ(frame.List()->count(), Count);
  EXPECT_EQ(frame.List()->item(Count - 1)->text(), "B119999");
  // A screenful is drawn at once, top down; the rest waits for the timer.
  EXPECT_EQ(frame.PendingSymbols(), Count - TFrameLibrary::SymbolsAtOnce);
  EXPECT_FALSE(frame.List()->item(TFrameLibrary::SymbolsAtOnce - 1)->icon().isNull());
  EXPECT_TRUE(frame.List()->item(TFrameLibrary::SymbolsAtOnce)->icon().isNull());
  QCoreApplication::processEvents();
  EXPECT_LT(frame.PendingSymbols(), Count - TFrameLibrary::SymbolsAtOnce);
  EXPECT_GT(frame.PendingSymbols(), 0);
  // Another node drops what is still queued.
  ASSERT_TRUE(SelectNodeNamed(frame, "Library"));
  EXPECT_EQ(frame.PendingSymbols(), 0);
}

// ---------------------------------------------------------------------------------------
// The symbol cache and links

// Writes never pass through a link: a linked cache folder is not used, a linked cache
// file is replaced by a file of its own, and "Remake symbols" deletes nothing behind a
// linked folder.
TEST(FrameLibrarySymbolCache, LinksInTheCacheAreNeverWrittenThrough) {
  const char* const Gain = "D56B4E8328396DDA.png";
  {
    SCOPED_TRACE("the cache folder is a link");
    TTestLibrary library;
    library.Add("Gain", BoxBlockSource("gain"));
    const QString outside = library.Path() + "/../Outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    WriteTestFile(outside + "/Other.png", "mine");
    ASSERT_TRUE(QFile::link(outside, library.Path() + "/.BMPCache"));
    TFrameLibrary frame(nullptr, library.Path());
    frame.Init();
    frame.FinishSymbols();
    EXPECT_FALSE(ItemNamed(frame, "Gain")->icon().isNull());
    EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList{"Other.png"});
    frame.MenuItemListViewRemakeSymbolsClick();
    frame.FinishSymbols();
    EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList{"Other.png"});
  }
  {
    SCOPED_TRACE("a cached picture is a link");
    TTestLibrary library;
    library.Add("Gain", BoxBlockSource("gain"));
    const QString outside = library.Path() + "/../Precious.txt";
    WriteTestFile(outside, "precious");
    ASSERT_TRUE(QDir().mkpath(library.Path() + "/.BMPCache"));
    const QString cache = library.Path() + "/.BMPCache/" + Gain;
    ASSERT_TRUE(QFile::link(outside, cache));
    TFrameLibrary frame(nullptr, library.Path());
    frame.Init();
    frame.FinishSymbols();
    QFile precious(outside);
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), "precious");
    EXPECT_FALSE(QFileInfo(cache).isSymLink());
    EXPECT_EQ(QImage(cache).size(), QSize(90, 90));
  }
}

// ---------------------------------------------------------------------------------------
// How it looks

// Symbols show each block's own avatar: its pins and its text, not an empty box.
TEST(FrameLibrarySymbols, ASymbolShowsTheBlocksOwnAvatarWithItsPins) {
  TTestLibrary library;
  library.Add("Pinned", AvatarBlockSource("k"));
  library.Add("Plain", BoxBlockSource("plain"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  frame.FinishSymbols();
  auto darkLeftOfTheBox = [](const QImage& symbol) {
    for (int y = 0; y < symbol.height(); ++y)
      for (int x = 0; x < 19; ++x)
        if (qGray(symbol.pixel(x, y)) < 100) return true;
    return false;
  };
  const QImage pinned = TFrameLibrary::DrawSymbol(ProxyOf(ItemNamed(frame, "Pinned")), "Pinned");
  const QImage plain = TFrameLibrary::DrawSymbol(ProxyOf(ItemNamed(frame, "Plain")), "Plain");
  EXPECT_NE(pinned.pixel(88, 88), ErrorColour);
  EXPECT_TRUE(darkLeftOfTheBox(pinned));
  EXPECT_FALSE(darkLeftOfTheBox(plain));
  EXPECT_NE(pinned, plain);
  // A built-in name without a kind here shows the default box, not an error.
  library.Add("Mystery", "");
  frame.RefreshList();
  const QImage mystery = TFrameLibrary::DrawSymbol(ProxyOf(ItemNamed(frame, "Mystery")), "Mystery");
  EXPECT_EQ(mystery.pixel(1, 1), qRgb(255, 255, 255));
  EXPECT_EQ(mystery.pixel(45, 45), plain.pixel(45, 45));
}

// The entry's class name is a tool tip, never a label under the list.
TEST(FrameLibraryLook, TheEntrysDescriptionIsAToolTipOnly) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  EXPECT_EQ(frame.List()->currentItem()->toolTip(), "TProxyLibraryFile");
  for (QLabel* label : frame.findChildren<QLabel*>())
    EXPECT_FALSE(label->text().contains("TProxy")) << label->text().toStdString();
}

// With the preview open the letter strip still holds all 26 letters: a click at its
// bottom picks Z.
TEST(FrameLibraryLook, TheLetterStripFitsBesideTheOpenPreview) {
  TTestLibrary library;
  library.Add("Alpha", BoxBlockSource("alpha"));
  library.Add("Zeta", BoxBlockSource("zeta"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.resize(800, 538);
  frame.Init();
  frame.SetPreviewExpanded(true);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QWidget* strip = frame.LetterStrip();
  struct TCase {
    int Y;
    const char* Selected;
  } cases[] = {{strip->height() - 2, "Zeta"}, {1, "Alpha"}};
  for (const TCase& c : cases) {
    frame.ClearSelection();
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(9, c.Y));
    EXPECT_EQ(frame.GetSelectedName(), c.Selected) << c.Y;
  }
}

TEST(FrameLibrarySymbolsScreenshot, BlocksWithAvatarsOfTheirOwn) {
  TTestLibrary library;
  library.Add("Amplifier", AvatarBlockSource("k"));
  library.Add("Limit", AvatarBlockSource("lim"));
  library.Add("Sum", AvatarBlockSource("+"));
  library.Add("Plain", BoxBlockSource("plain"));
  library.Add("Broken", "this is not Lua");
  library.Add("Math/Sine", AvatarBlockSource("sin"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.resize(800, 538);
  frame.Init();
  frame.SelectBlock("Limit");
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QApplication::processEvents();
  SaveControlImage(frame.grab().toImage());
}

}  // namespace
