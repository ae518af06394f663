// The library browser and the block picker: symbols and their cache, search, the blocks
// made from entries, the picker's name refusals, and the control images.
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryFrm.h"
#include "Blocks/LibraryPath.h"

#include "Blocks/Block.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Core/Services.h"
#include "LibraryTestSupport.h"
#include "Base/ModalAnswerer.h"
#include "common/ControlImage.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// CheckName's text is compared whole with this one appended, so every blank line, quote and space
// here has to match what the dialog code adds after its first sentence.
const char* const Hint =
    "\n\nValid names start with a letter or '_' and continue with letter, digit or '_'.\n"
    "Also invalid are Lua keywords like 'if', 'then', 'for', 'function', ...\n"
    "and internal names like 'sys', 'sim', 'gui', 'profiler', ...\n\n"
    "Hint: Let names start with an uppercase letter to minimize conflicts with other names!";

// A library with a few drawable blocks, a built-in one, a sub-system and a hostile block.
void FillLibrary(TTestLibrary& library) {
  // Five entries go into the root and two into the folder Math. The root's list therefore holds 5
  // items, a count the first test relies on; Math shows up in the tree instead.
  library.Add("Gain", BoxBlockSource("gain"));
  library.Add("Integrator", BoxBlockSource("integrator"));
  library.Add("Source", BoxBlockSource("source"));
  library.Add("Unknown", "");
  library.Add("Math/Sine", BoxBlockSource("sine"));
  library.Add("Math/Cosine", BoxBlockSource("cosine"));
  // The loop never returns, so a listing that contains this entry ends only if running the block's
  // source is cut short.
  library.Add("Endless", "while true do end");
}

TEST(FrameLibrary, ListsTheRootWithSymbolsCachedAsPictures) {
  TTestLibrary library;
  FillLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  // Symbols may still be queued after Init; this draws the rest, so that the icons and the cache
  // file can be checked without waiting for a timer.
  frame.FinishSymbols();
  ASSERT_EQ(frame.List()->count(), 5);
  for (int i = 0; i < frame.List()->count(); ++i) EXPECT_FALSE(frame.List()->item(i)->icon().isNull());
  // A block Gain directly in a folder named Library.
  const QString cache = library.Path() + "/.BMPCache/D56B4E8328396DDA.png";
  EXPECT_TRUE(QFileInfo(cache).isFile());
  QImage symbol(cache);
  EXPECT_EQ(symbol.size(), QSize(90, 90));
  // A cached picture is used as it is: overwrite it and list again.
  QImage marked(90, 90, QImage::Format_RGB32);
  // Pure green marks the file. A symbol drawn afresh and saved over it would lose the colour at
  // the centre pixel.
  marked.fill(Qt::green);
  ASSERT_TRUE(marked.save(cache, "PNG"));
  frame.RefreshList();
  // The queue is emptied before the file is read again, otherwise a late redraw could overwrite it
  // unnoticed after the check.
  frame.FinishSymbols();
  EXPECT_EQ(QImage(cache).pixel(45, 45), qRgb(0, 255, 0));
}

TEST(FrameLibrary, AHostileBlockShowsAnErrorSymbolAndTheListingEnds) {
  TTestLibrary library;
  library.Add("Endless", "while true do end");
  // Appending i makes each string different, so Lua can't share them: 1e9 strings of over 1000
  // characters come to about 1 TB. Endless uses up time, this one memory, and Broken fails already
  // at compiling.
  library.Add("Greedy", "local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end");
  library.Add("Broken", "this is not Lua");
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  frame.FinishSymbols();
  ASSERT_EQ(frame.List()->count(), 3);
  for (int i = 0; i < frame.List()->count(); ++i) EXPECT_FALSE(frame.List()->item(i)->icon().isNull());
}

TEST(FrameLibrary, QuickSearchSelectsNodesAndBlocks) {
  TTestLibrary library;
  FillLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  // The part before the dot picks the node, the part after it the block, by prefix and ignoring
  // case. '*' stands for any characters, even none: "*sine" fits both Cosine and Sine, and the
  // first in the list, Cosine, wins. "S" without a star picks Sine, although Cosine has an s
  // inside.
  struct TCase {
    const char* Typed;
    const char* Node;
    const char* Block;  // current list item, or empty
  } cases[] = {
      {"ma", "Math", ""}, {"Math.co", "Math", "Cosine"}, {"Math.*sine", "Math", "Cosine"}, {"Math.S", "Math", "Sine"}, {"*ary", "Library", ""},
  };
  for (const TCase& c : cases) {
    // keyClicks adds to the text already there, so the previous case's text has to go first.
    frame.Search()->clear();
    QTest::keyClicks(frame.Search(), c.Typed);
    ASSERT_NE(frame.Tree()->currentItem(), nullptr) << c.Typed;
    EXPECT_EQ(frame.Tree()->currentItem()->text(0), c.Node) << c.Typed;
    // An empty Block leaves the list unchecked; it doesn't demand that nothing is selected.
    if (*c.Block) {
      ASSERT_NE(frame.List()->currentItem(), nullptr) << c.Typed;
      EXPECT_EQ(frame.List()->currentItem()->text(), c.Block) << c.Typed;
    }
  }
}

TEST(FrameLibrary, BlocksMadeFromEntries) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  library.Add("Unknown", "");
  library.Add("Nested", "-- blockShowSubSystem in a comment\nblockShowSubSystem = {}\n");
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  // No block has been selected yet, which gives null and not an exception.
  EXPECT_EQ(frame.CreateBlock("None"), nullptr);

  ASSERT_TRUE(frame.SelectBlock("Gain"));
  std::unique_ptr<TBlock> gain = frame.CreateBlock("MyGain");
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->GetName(), "MyGain");
  // An entry with source of its own becomes a TBlockGeneric. Its class name comes from the entry,
  // Gain, while its own name is the argument, MyGain.
  auto* generic = dynamic_cast<TBlockGeneric*>(gain.get());
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(generic->GetClassName(), "Gain");
  // Guards: the block stores its path relative to the library folder it came from, and
  // finds the file there again, so that the project survives a move.
  EXPECT_EQ(generic->GetLibraryPath(), "Gain");
  EXPECT_EQ(LibraryPath::Resolve(generic->GetLibraryPath()), QDir::cleanPath(library.Path() + "/Gain"));

  ASSERT_TRUE(frame.SelectBlock("Unknown"));
  // Selecting the entry works, as it is listed like the others, but its source is empty and no
  // kind goes by its name, so the result is null without an error.
  EXPECT_EQ(frame.CreateBlock("X"), nullptr);  // not a built-in kind

  // The test is a plain text search: a mention inside a Lua comment is enough.
  EXPECT_TRUE(TFrameLibrary::IsSubSystemSource("-- blockShowSubSystem"));
  EXPECT_FALSE(TFrameLibrary::IsSubSystemSource("blockShowDiagram"));
}

TEST(DialogLibrary, NameRefusalsCarryTheirHint) {
  TNamePool& pool = GetNamePool();
  // A valid identifier that is no keyword, so that only its presence in the shared pool can get it
  // refused.
  pool.Add("TakenByLibraryTest");
  struct TCase {
    const char* Name;
    std::string Message;  // empty: accepted
  } cases[] = {
      {"end", "The name 'end' is not a valid because it is a Lua keyword"},
      {"1abc", "The name '1abc' is not a valid identifier"},
      {"TakenByLibraryTest", "The name 'TakenByLibraryTest' already exists or is reserved"},
      {"My Gain", "The name 'My Gain' is not a valid identifier"},
      {"Gain_2", ""},
  };
  for (const TCase& c : cases) {
    // Stays empty if CheckName doesn't throw, which is how an accepted name is recognised below.
    std::string message;
    try {
      TDialogLibrary::CheckName(c.Name);
    } catch (const TError& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.Message.empty() ? std::string() : c.Message + Hint) << c.Name;
  }
}

TEST(DialogLibrary, NewBlockAsksForTheNameAndShowsARefusalOnce) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  TDialogLibrary dialog(nullptr, library.Path());
  EXPECT_FALSE(dialog.AddButton()->isEnabled());
  ASSERT_TRUE(dialog.FrameLibrary()->SelectBlock("Gain"));
  EXPECT_TRUE(dialog.AddButton()->isEnabled());

  struct TCase {
    const char* Typed;  // null: cancel the name box
    bool Block;
    size_t Errors;
  } cases[] = {{nullptr, false, 0}, {"end", false, 1}, {"Gain_B", true, 0}};
  for (const TCase& c : cases) {
    TRecordingErrors errors;
    QString proposed;
    // Has to exist before NewBlock is called, because the name box is modal and NewBlock returns
    // only once it is answered. Boxes other than the name box are left unhandled by returning
    // false.
    TScopedModalAnswerer answer([&](QDialog& box) {
      auto* input = dynamic_cast<QInputDialog*>(&box);
      if (!input) return false;
      proposed = input->textValue();
      EXPECT_EQ(input->windowTitle(), "New Gain");
      if (!c.Typed) {
        input->reject();
      } else {
        input->setTextValue(c.Typed);
        input->accept();
      }
      return true;
    });
    std::unique_ptr<TBlock> block = dialog.NewBlock();
    EXPECT_EQ(block != nullptr, c.Block) << (c.Typed ? c.Typed : "cancel");
    EXPECT_EQ(errors.Texts.size(), c.Errors);
    // Shows that the name box really opened with a proposal. Without this the cancel case would
    // also pass if NewBlock gave up early, since that too yields no block and no error.
    EXPECT_FALSE(proposed.isEmpty());
    if (block) {
      EXPECT_EQ(block->GetName(), c.Typed);
    }
  }
}

TEST(FrameLibraryScreenshot, TheRepositoryLibraryWithSymbols) {
  TTestLibrary library;
  CopyRepositoryLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.resize(800, 538);
  frame.Init();
  // The node comes first: SelectBlock then finds Gain among the entries of Math.
  frame.SelectNode({"Math"});
  frame.SelectBlock("Gain");
  frame.show();
  // The window has to be on screen and its pending events handled before the grab, so that layout
  // and selection are in the picture.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QApplication::processEvents();
  SaveControlImage(frame.grab().toImage());
}

TEST(DialogLibraryScreenshot, ThePicker) {
  TTestLibrary library;
  FillLibrary(library);
  TDialogLibrary dialog(nullptr, library.Path());
  dialog.FrameLibrary()->SelectNode({"Math"});
  // Selecting Math queues the symbols of its own entries; drawing them now keeps the picture
  // independent of the timer.
  dialog.FrameLibrary()->FinishSymbols();
  dialog.FrameLibrary()->SelectBlock("Sine");
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QApplication::processEvents();
  SaveControlImage(dialog.grab().toImage());
}

}  // namespace
