// Block files and data folders: names and paths, storing with numbered backups,
// reloading, renaming and moving to ".deleted".
#include "Blocks/Block.h"

#include "Blocks/BlockKeptFiles.h"
#include "Blocks/BlockServices.h"
#include "Blocks/BlockPlaceholder.h"
#include "Blocks/BlockStoreGroup.h"
#include "Blocks/BlockTextsAhead.h"
#include "Blocks/ChartShow.h"
#include "Blocks/Generic.h"
#include "Blocks/LuaEditor.h"
#include "Blocks/LuaEditorRemote.h"
#include "Blocks/ShowDiagram.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/SystemRead.h"
#include "Blocks/TableRead.h"
#include "Blocks/TableShow.h"
#include "Core/Error.h"
#include "Core/Utils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include "TestKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

bool Exists(const QString& path) { return QFileInfo::exists(path); }

// A project folder with a block "gain" of the test kind in it.
class BlockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Owner.Adopt(Block);
  }
  QString Path(const QString& name) const { return Dir.path() + "/" + name; }

  // Expects a TError whose message holds the text.
  template <class F>
  void ExpectError(F&& f, const std::string& text) {
    try {
      f();
      ADD_FAILURE() << "no error, expected " << text;
    } catch (const TError& e) {
      EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
    }
  }

  TScopedServices Services;  // a failing load shows its error here, not on the console
  QTemporaryDir Dir;
  TFakeOwner Owner{Dir.path()};
  TTestKind Block{"gain"};
};

}  // namespace

TEST_F(BlockFiles, PathsJoinTheOwnersFolderClassAndName) {
  EXPECT_EQ(Block.GetOwnDataPath(false), Path("TestKind--gain"));
  EXPECT_EQ(Block.GetDataPath("other", false), Path("TestKind--other"));
  EXPECT_EQ(Block.GetOwnHiddenDataPath(false), Path(".TestKind--gain"));
  EXPECT_EQ(Block.GetHiddenDataPath("x", false), Path(".TestKind--x"));
  EXPECT_FALSE(Exists(Path(".TestKind--gain")));
  EXPECT_TRUE(QFileInfo(Block.GetOwnHiddenDataPath(true)).isDir());

  Owner.Folder = Dir.path() + "/";  // a folder given with its separator
  EXPECT_EQ(Block.GetOwnDataPath(false), Path("TestKind--gain"));

  TTestKind loose("loose");
  EXPECT_TRUE(loose.GetOwnDataPath(true).isEmpty());
  EXPECT_TRUE(loose.GetOwnHiddenDataPath(true).isEmpty());
}

TEST_F(BlockFiles, AMissingPoolFolderIsMadeOneLevelDeep) {
  Owner.Folder = Path("level");
  EXPECT_EQ(Block.GetOwnDataPath(false), Path("level/TestKind--gain"));
  EXPECT_FALSE(Exists(Path("level")));
  Block.GetOwnDataPath(true);
  EXPECT_TRUE(QFileInfo(Path("level")).isDir());

  // The hidden path makes the pool folder even without create, but not the hidden one.
  Owner.Folder = Path("level2");
  Block.GetOwnHiddenDataPath(false);
  EXPECT_TRUE(QFileInfo(Path("level2")).isDir());
  EXPECT_FALSE(Exists(Path("level2/.TestKind--gain")));

  Owner.Folder = Path("deep/er");
  Block.GetOwnDataPath(true);
  EXPECT_FALSE(Exists(Path("deep")));
}

TEST_F(BlockFiles, StoredTwelveTimesKeepsTenBackupsNewestFirst) {
  for (int i = 1; i <= 12; ++i) {
    Block.Note = "version " + std::to_string(i);
    Block.Store();
  }
  EXPECT_NE(ReadBytes(Path("TestKind--gain")).find("note = 'version 12',\r\n"), std::string::npos);
  const QStringList backups = QDir(Path(".backup")).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(backups.size(), 10) << backups.join(' ').toStdString();
  for (int n = 1; n <= 10; ++n) {
    const QString name = QStringLiteral("TestKind--gain.~%1").arg(n, 3, 10, QLatin1Char('0'));
    EXPECT_NE(ReadBytes(Path(".backup/" + name)).find("note = 'version " + std::to_string(12 - n) + "'"),
              std::string::npos)
        << name.toStdString();
  }
  // Nothing else was left beside the block file.
  EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"TestKind--gain"});
}

TEST_F(BlockFiles, StoredBlockReloadsEqual) {
  Block.SetDisabled(true);
  Block.StepRate().SetRequested(-3);
  Block.Note = "it's \"quoted\"\nand two lines";
  Block.Inputs().Flags().Set(0);
  Block.Inputs().Add(new TInputPin("a", "speed", "0.5", ""));
  Block.Inputs().GetPin(0)->TypeRestraints().SetWord(24);
  Block.Outputs().Add(new TOutputPin("q", "result", "", "innerResult"));
  Block.Outputs().GetPin(0)->Appearance().Tag = "top";
  Block.Store();
  const std::string stored = ReadBytes(Path("TestKind--gain"));

  TTestKind copy("gain");
  Owner.Adopt(copy);
  copy.Reload();
  EXPECT_EQ(copy.GetUUID(), Block.GetUUID());
  EXPECT_TRUE(copy.IsDisabled());
  EXPECT_EQ(copy.StepRate().GetRequested(), -3);
  EXPECT_EQ(copy.Note, Block.Note);
  EXPECT_EQ(copy.Inputs().Flags().GetWord(), 1u);
  ASSERT_EQ(copy.Inputs().Count(), 1);
  EXPECT_EQ(copy.Inputs().GetPin(0)->GetUUID(), Block.Inputs().GetPin(0)->GetUUID());
  EXPECT_EQ(copy.Inputs().GetPin(0)->GetSignal(TPin::SlotDefault), "0.5");
  EXPECT_EQ(copy.Inputs().GetPin(0)->TypeRestraints().GetWord(), 24u);
  ASSERT_EQ(copy.Outputs().Count(), 1);
  EXPECT_EQ(copy.Outputs().GetPin(0)->GetSignal(TPin::SlotInner), "innerResult");
  EXPECT_EQ(copy.Outputs().GetPin(0)->Appearance().Tag, "top");
  copy.Store();
  EXPECT_EQ(ReadBytes(Path("TestKind--gain")), stored);
}

TEST_F(BlockFiles, AStoredFileReadsAndWritesBackByteForByte) {
  ASSERT_TRUE(CopyFileTo(TestDataPath("Blocks/TestKind--gain"), Path("TestKind--gain"), false));
  Block.Reload();
  EXPECT_EQ(UUIDToString(Block.GetUUID()), "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
  EXPECT_EQ(Block.Inputs().Count(), 2);
  Block.Store();
  EXPECT_EQ(ReadBytes(Path("TestKind--gain")), ReadBytes(TestDataPath("Blocks/TestKind--gain")));
}

TEST_F(BlockFiles, LoadKeepsTheUUIDWhenAskedAndReadsNothingWithoutTheKindsTable) {
  Block.Store();
  TTestKind copy("gain");
  const TUUID own = copy.GetUUID();
  {
    TLoader loader(Path("TestKind--gain").toStdString());
    copy.Load(loader, true);
  }
  EXPECT_EQ(copy.GetUUID(), own);

  TLoader other("blockOtherKind = { uuid = '" + UUIDToString(TUUID()) + "', note = 'x' }", TLoader::TFromText{});
  copy.Note = "kept";
  copy.Load(other, false);
  EXPECT_EQ(copy.GetUUID(), own);
  EXPECT_EQ(copy.Note, "kept");
}

TEST_F(BlockFiles, ReloadRaisesForAMissingFileAndForHostileContent) {
  ExpectError([&] { Block.Reload(); }, "Loader failure");

  struct TCase {
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"blockTestKind = { uuid = 'x' }", "Invalid UUID: x"},
      {"blockTestKind = { inputPins = { [1] = { uuid = '11111111-2222-4333-8444-555555555555', "
       "signals = { \"a') os.exit() --\" } } } }",
       "is not a valid lua identifier or a keyword"},
      {"blockTestKind = { outputPins = { [1] = { name = 'q' } } }", "Invalid UUID: "},
      {"while true do end", "Loader failure"},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(WriteTextFile(Path("TestKind--gain"), c.Text));
    ExpectError([&] { Block.Reload(); }, c.Error);
  }
}

TEST_F(BlockFiles, ReloadKeepsAFreePinForAutoAddBlocksWhoseFileHasNoPins) {
  Block.Flags().Set(TBlock::AutoAddInputPin);
  ASSERT_TRUE(WriteTextFile(Path("TestKind--gain"), "blockOther = {}"));
  Block.Reload();
  EXPECT_EQ(Block.Inputs().Count(), 1);
}

TEST_F(BlockFiles, StoreWithoutOwnerWritesNothing) {
  TTestKind loose("gain");
  loose.Store();
  EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Guards that a failed save raises and leaves the block file and its backups as they were.
TEST_F(BlockFiles, AFailedWriteRaisesAndKeepsFileAndBackups) {
  Block.Note = "first";
  Block.Store();
  Block.Note = "second";
  Block.Store();
  const std::string file = ReadBytes(Path("TestKind--gain"));
  const std::string backup = ReadBytes(Path(".backup/TestKind--gain.~001"));

  // A file-size limit makes the write of a long note fail, whoever runs the test.
  Block.Note = std::string(64 * 1024, 'x');
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  ExpectError([&] { Block.Store(); }, "Can't write block file");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(ReadBytes(Path("TestKind--gain")), file);
  EXPECT_EQ(ReadBytes(Path(".backup/TestKind--gain.~001")), backup);
  EXPECT_FALSE(Exists(Path(".backup/TestKind--gain.~002")));
  EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"TestKind--gain"});

  // A folder in the place of the block file: its backups stay as they are too.
  ASSERT_TRUE(QDir().mkdir(Path("sub")));
  Owner.Folder = Path("sub");
  ASSERT_TRUE(QDir().mkdir(Path("sub/TestKind--gain")));
  ExpectError([&] { Block.Store(); }, "a folder has that name");
  EXPECT_FALSE(Exists(Path("sub/.backup")));

  // A pool folder that cannot be made (a file stands in its place).
  ASSERT_TRUE(WriteTextFile(Path("blocked"), "x"));
  Owner.Folder = Path("blocked");
  ExpectError([&] { Block.Store(); }, "Can't write block file");
}

// Sets or clears the immutable attribute of a file; false where the file system or the
// user's rights do not allow it.
bool SetImmutable(const QString& path, bool on) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Protects: a store whose final rename fails (here: the block file may not be replaced)
// keeps all ten backups; they move up only once the new file is in place.
TEST_F(BlockFiles, AFailedFinalRenameKeepsEveryBackup) {
  for (int i = 1; i <= 11; ++i) {
    Block.Note = "version " + std::to_string(i);
    Block.Store();
  }
  const auto backups = [&] {
    std::string text;
    for (const QString& name : QDir(Path(".backup")).entryList(QDir::Files | QDir::Hidden, QDir::Name))
      text += name.toStdString() + "=" + ReadBytes(Path(".backup/" + name)) + "\n";
    return text;
  };
  const std::string before = backups();
  ASSERT_NE(before.find("TestKind--gain.~010"), std::string::npos);
  if (!SetImmutable(Path("TestKind--gain"), true))
    GTEST_SKIP() << "not on this machine: no immutable files here (needs root and a file system that has them)";
  Block.Note = "version 12";
  ExpectError([&] { Block.Store(); }, "Can't write block file");
  SetImmutable(Path("TestKind--gain"), false);
  EXPECT_EQ(backups(), before);
  EXPECT_NE(ReadBytes(Path("TestKind--gain")).find("version 11"), std::string::npos);
}

TEST_F(BlockFiles, RenameOntoAnExistingBlockFailsAndChangesNothing) {
  Block.Store();
  TTestKind other("other");
  Owner.Adopt(other);
  other.Store();
  const auto stamp = Block.Stamp().Value();
  ExpectError([&] { Block.Rename("other"); }, "Block already exists");
  ExpectError([&] { Block.Rename("gain"); }, "Block already exists");  // its own file
  EXPECT_EQ(Block.GetName(), "gain");
  EXPECT_TRUE(Exists(Path("TestKind--gain")));
  EXPECT_NE(ReadBytes(Path("TestKind--other")).find(UUIDToString(other.GetUUID())), std::string::npos);
  EXPECT_EQ(Block.Stamp().Value(), stamp);
}

TEST_F(BlockFiles, RenameToAFreeNameMovesTheFileAndLeavesTheHiddenFolder) {
  Block.Store();
  Block.GetOwnHiddenDataPath(true);
  TOtherKind sameName("renamed");  // another class: its file name differs
  Owner.Adopt(sameName);
  sameName.Store();
  const auto stamp = Block.Stamp().Value();
  Block.Rename("renamed");
  EXPECT_EQ(Block.GetName(), "renamed");
  EXPECT_NE(Block.Stamp().Value(), stamp);
  EXPECT_FALSE(Exists(Path("TestKind--gain")));
  EXPECT_NE(ReadBytes(Path("TestKind--renamed")).find(UUIDToString(Block.GetUUID())), std::string::npos);
  EXPECT_TRUE(Exists(Path("OtherKind--renamed")));
  EXPECT_TRUE(QFileInfo(Path(".TestKind--gain")).isDir());

  TTestKind neverStored("fresh");
  Owner.Adopt(neverStored);
  neverStored.Rename("fresher");
  EXPECT_EQ(neverStored.GetName(), "fresher");
}

// Guards that a name which is no Lua name can never lead a block file out of its folder.
TEST_F(BlockFiles, RenameRefusesNamesThatAreNoLuaNames) {
  Block.Store();
  for (const char* name : {"../escaped", "a/b", "", "end", "1x", "a b"}) {
    ExpectError([&] { Block.Rename(name); }, "is not a valid lua identifier or a keyword");
    EXPECT_EQ(Block.GetName(), "gain");
  }
  EXPECT_TRUE(Exists(Path("TestKind--gain")));
}

// Guards that a failed move of the data folder leaves the name and both paths as they were.
TEST_F(BlockFiles, RenameWithTheDataFolderUndoesTheFileMoveWhenTheFolderCannotMove) {
  Block.Store();
  ASSERT_TRUE(QDir().mkdir(Block.GetOwnHiddenDataPath(false)));
  ASSERT_TRUE(QDir().mkdir(Path(".TestKind--taken")));
  ExpectError([&] { Block.RenameWithFolder("taken"); }, "Can't rename block folder");
  EXPECT_EQ(Block.GetName(), "gain");
  EXPECT_TRUE(Exists(Path("TestKind--gain")));
  EXPECT_FALSE(Exists(Path("TestKind--taken")));
  EXPECT_TRUE(QFileInfo(Path(".TestKind--gain")).isDir());

  Block.RenameWithFolder("free");
  EXPECT_EQ(Block.GetName(), "free");
  EXPECT_TRUE(Exists(Path("TestKind--free")));
  EXPECT_TRUE(QFileInfo(Path(".TestKind--free")).isDir());
  EXPECT_FALSE(Exists(Path(".TestKind--gain")));
}

TEST_F(BlockFiles, MoveToDeletedReplacesAnEarlierFileOfTheSameName) {
  Block.GetOwnHiddenDataPath(true);
  Block.Note = "first";
  Block.Store();
  Block.MoveToDeleted();
  EXPECT_FALSE(Exists(Path("TestKind--gain")));
  EXPECT_NE(ReadBytes(Path(".deleted/TestKind--gain")).find("'first'"), std::string::npos);
  EXPECT_TRUE(QFileInfo(Path(".TestKind--gain")).isDir());  // the folder stays

  Block.Note = "second";
  Block.Store();
  Block.MoveToDeleted();
  EXPECT_NE(ReadBytes(Path(".deleted/TestKind--gain")).find("'second'"), std::string::npos);
  EXPECT_EQ(QDir(Path(".deleted")).entryList(QDir::Files | QDir::Hidden).size(), 1);

  Block.MoveToDeleted();  // no file: nothing to move
  EXPECT_FALSE(Exists(Path("TestKind--gain")));
}

namespace {

// Stores the block as a save does: where a user answers (a TBlockStoresAsk open) or where
// nobody does, alone or in a group that puts its files in place together.
template <class TKind>
void StoreAsASave(TKind& block, bool userThere, bool inGroup) {
  std::optional<TBlockStoresAsk> asks;
  if (userThere) asks.emplace();
  if (inGroup) {
    TBlockStoreGroup group;
    block.Store();
    group.Commit();
  } else {
    block.Store();
  }
}

}  // namespace

// Guards: a block file edited outside vela while the project is open is not silently
// overwritten by the next save. Without a window of the block the file is kept and the
// block reloaded; with one the user is asked, and No does the same.
TEST_F(BlockFiles, AFileChangedOutsideIsKeptAndTheBlockReloadedUnlessTheUserSaysOverwrite) {
  struct TCase {
    const char* Name;
    bool Window;
    int Answer;  // of the message box: 6 Yes, 7 No
    bool InGroup;
    bool Overwritten;
    bool UserThere = false;  // a TBlockStoresAsk is open
  };
  const TCase cases[] = {
      {"no window", false, 0, false, false},
      {"no window, a whole level stored", false, 0, true, false},
      {"window, No", true, 7, false, false},
      {"window, Yes", true, 6, false, true},
      {"no window, a user there, No", false, 7, false, false, true},
      {"no window, a user there, Yes", false, 6, false, true, true},
      {"no window, a user there, a whole level stored, No", false, 7, true, false, true},
      {"no window, a user there, a whole level stored, Yes", false, 6, true, true, true},
  };
  TNoWindows windows;
  BlockServices::SetWindows(&windows);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Services.Console.Lines.clear();
    Services.MessageBox.Texts.clear();
    Services.MessageBox.Answer = c.Answer;
    // A block of its own name per case: its first store makes its file.
    const std::string name = "edited" + std::to_string(&c - cases);
    TWindowedKind block(name);
    Owner.Adopt(block);
    block.Note = "first";
    block.Store();
    if (c.Window) block.ShowForm(false);
    const QString path = Path(QString::fromStdString("TestKind--" + name));

    // An editor outside vela writes the file.
    {
      TTestKind outside(name);
      Owner.Adopt(outside);
      outside.Reload();
      outside.Note = "edited outside";
      outside.Store();
    }
    const std::string edited = ReadBytes(path);

    block.Note = "changed in vela";
    StoreAsASave(block, c.UserThere, c.InGroup);
    // The question where someone answers, or (stored outside a save that gathers them)
    // the message that names the kept file.
    ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
    EXPECT_TRUE(Services.MessageBox.Texts[0].contains(c.Window || c.UserThere ? "Overwrite" : "were not saved"))
        << Services.MessageBox.Texts[0].toStdString();
    if (c.Overwritten) {
      EXPECT_EQ(block.Note, "changed in vela");
      EXPECT_NE(ReadBytes(path), edited);
    } else {
      EXPECT_EQ(ReadBytes(path), edited) << "the file edited outside is kept";
      EXPECT_EQ(block.Note, "edited outside") << "the block is reloaded from it";
      ASSERT_FALSE(Services.Console.Lines.empty());
      EXPECT_EQ(Services.Console.Lines.back().first, 2);
      EXPECT_TRUE(Services.Console.Lines.back().second.contains("changed outside vela"));
    }

    // From then on the block's own saves go through as before.
    Services.MessageBox.Texts.clear();
    block.Note = "saved again";
    block.Store();
    EXPECT_TRUE(Services.MessageBox.Texts.empty());
    EXPECT_NE(ReadBytes(path).find("saved again"), std::string::npos);
    if (c.Window) block.FormClosed(block.GetForm());
  }
  BlockServices::SetWindows(nullptr);
}

// Guards: a save that keeps block files changed outside vela (another vela saved the
// same project meanwhile) tells the user once, after the save: one message names the
// blocks (the first twelve, then how many more) and says why their edits were not saved;
// each block keeps its console line and is reloaded from the kept file. An inner scope
// leaves the telling to the outermost, and a block whose window asked (the user said No)
// is not named again.
TEST_F(BlockFiles, FilesKeptInASaveAreNamedInOneMessageAfterIt) {
  constexpr int Count = 15;
  std::vector<std::unique_ptr<TTestKind>> blocks;
  for (int i = 0; i < Count; ++i) {
    blocks.push_back(std::make_unique<TTestKind>("k" + std::to_string(i)));
    Owner.Adopt(*blocks.back());
    blocks.back()->Note = "first";
    blocks.back()->Store();
  }
  TNoWindows windows;
  BlockServices::SetWindows(&windows);
  TWindowedKind asked("asked");
  Owner.Adopt(asked);
  asked.Note = "first";
  asked.Store();
  asked.ShowForm(false);
  // The other vela saves every one of them.
  for (int i = 0; i <= Count; ++i) {
    TTestKind outside(i < Count ? "k" + std::to_string(i) : std::string("asked"));
    Owner.Adopt(outside);
    outside.Reload();
    outside.Note = "outside";
    outside.Store();
  }
  Services.Console.Lines.clear();
  Services.MessageBox.Texts.clear();
  Services.MessageBox.Answer = 7;  // No: keep the file
  {
    TBlockKeptFiles kept(Dir.path() + "/");
    {
      TBlockKeptFiles inner;
      TBlockStoreGroup group;
      for (auto& block : blocks) {
        block->Note = "mine";
        block->Store();
      }
      asked.Note = "mine";
      asked.Store();
      group.Commit();
      inner.Report();
      EXPECT_TRUE(inner.Files().isEmpty()) << "the outermost scope collects";
    }
    ASSERT_EQ(Services.MessageBox.Texts.size(), 1u) << "only the window's question so far";
    ASSERT_EQ(kept.Files().size(), Count);
    EXPECT_EQ(kept.Files().first(), "TestKind--k0") << "named within the project folder";
    kept.Report();
    kept.Report();
  }
  ASSERT_EQ(Services.MessageBox.Texts.size(), 2u) << "one message for the whole save";
  const QString text = Services.MessageBox.Texts[1];
  EXPECT_TRUE(text.contains(QStringLiteral("The edits of %1 block(s) were not saved").arg(Count))) << text.toStdString();
  EXPECT_TRUE(text.contains("changed outside this vela")) << text.toStdString();
  EXPECT_TRUE(text.contains("\n  TestKind--k0\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\n  TestKind--k11\n")) << text.toStdString();
  EXPECT_FALSE(text.contains("TestKind--k12")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n  ... and 3 more")) << text.toStdString();
  EXPECT_FALSE(text.contains("asked")) << "the user was asked about that one";
  EXPECT_EQ(Services.Console.Lines.size(), std::size_t(Count + 1)) << "one console line per kept file";
  for (auto& block : blocks) EXPECT_EQ(block->Note, "outside");
  EXPECT_EQ(asked.Note, "outside");

  // Without a scope nothing is collected; a save with nothing kept says nothing.
  EXPECT_FALSE(TBlockKeptFiles::Note(Path("TestKind--k0")));
  Services.MessageBox.Texts.clear();
  {
    TBlockKeptFiles kept(Dir.path());
    blocks[0]->Note = "mine again";
    blocks[0]->Store();
    kept.Report();
  }
  EXPECT_TRUE(Services.MessageBox.Texts.empty());
  asked.FormClosed(asked.GetForm());
  BlockServices::SetWindows(nullptr);
}

// Guards: the project file kept in a save is told in the one message with the kept block
// files, first, by its name within the project folder; alone it is told alone.
TEST_F(BlockFiles, AKeptProjectFileIsToldInTheOneMessageWithTheKeptBlockFiles) {
  for (const bool blocks : {false, true}) {
    SCOPED_TRACE(blocks ? "with block files" : "alone");
    Services.MessageBox.Texts.clear();
    {
      TBlockKeptFiles kept(Dir.path());
      {
        TBlockKeptFiles inner;
        EXPECT_TRUE(TBlockKeptFiles::NoteProjectFile(Path("Project.vela")));
        if (blocks) EXPECT_TRUE(TBlockKeptFiles::Note(Path("TestKind--k0")));
        inner.Report();
      }
      EXPECT_TRUE(Services.MessageBox.Texts.empty()) << "the outermost scope tells";
      kept.Report();
    }
    ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
    const QString text = Services.MessageBox.Texts[0];
    EXPECT_TRUE(text.startsWith("The changes of the project's settings were not saved: the project file "
                                "'Project.vela' was changed outside this vela"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("the settings were reloaded from it")) << text.toStdString();
    EXPECT_EQ(text.contains("The edits of 1 block(s) were not saved"), blocks) << text.toStdString();
    EXPECT_EQ(text.endsWith("\n  TestKind--k0"), blocks) << text.toStdString();
  }
  EXPECT_FALSE(TBlockKeptFiles::NoteProjectFile(Path("Project.vela"))) << "no scope open";
}

// Guards: after another vela saved every block of a level, this vela's save tells only of
// its own edits. A block it did not change (its state is what it last read or wrote) is
// reloaded from the other file without a word: no question (also with its window open),
// no console line, not named in the message; the blocks it did edit are kept, named and
// counted. Alike whether the texts were made ahead on a helper or by the store itself.
TEST_F(BlockFiles, OnlyThisVelasOwnEditsAreToldAfterAnotherVelaSavedTheLevel) {
  struct TCase {
    const char* Name;
    int Edited;   // the first blocks this vela edits
    int Helpers;  // that make the texts ahead
    bool Window;  // the last block's window is open
  };
  const TCase cases[] = {
      {"nothing edited", 0, 0, false},
      {"nothing edited, texts made ahead", 0, 1, false},
      {"nothing edited, a window open", 0, 0, true},
      {"two edited", 2, 0, false},
      {"two edited, texts made ahead", 2, 1, false},
      {"two edited, a window open", 2, 0, true},
  };
  constexpr int Count = 6;
  TNoWindows windows;
  BlockServices::SetWindows(&windows);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string prefix = "c" + std::to_string(&c - cases) + "k";
    std::vector<std::unique_ptr<TTestKind>> blocks;
    std::vector<TBlock*> level;
    for (int i = 0; i < Count; ++i) {
      const std::string name = prefix + std::to_string(i);
      blocks.push_back(i + 1 == Count ? std::make_unique<TWindowedKind>(name) : std::make_unique<TTestKind>(name));
      Owner.Adopt(*blocks.back());
      blocks.back()->Ahead = true;
      blocks.back()->Note = "first";
      blocks.back()->Store();
      level.push_back(blocks.back().get());
    }
    if (c.Window) blocks.back()->ShowForm(false);
    // The other vela saves every one of them.
    for (int i = 0; i < Count; ++i) {
      TTestKind outside(prefix + std::to_string(i));
      Owner.Adopt(outside);
      outside.Reload();
      outside.Note = "outside";
      outside.Store();
    }
    for (int i = 0; i < c.Edited; ++i) blocks[std::size_t(i)]->Note = "mine";
    Services.Console.Lines.clear();
    Services.MessageBox.Texts.clear();
    Services.MessageBox.Answer = 7;  // a question would keep the file
    {
      TBlockKeptFiles kept(Dir.path());
      TBlockStoreGroup group;
      {
        const int saves = TTestKind::Saves;
        const TBlockTextsAhead ahead(level, c.Helpers);
        // Every text made ahead before the first store takes one.
        while (c.Helpers > 0 && TTestKind::Saves < saves + Count) std::this_thread::yield();
        for (TBlock* block : level) block->Store();
      }
      group.Commit();
      kept.Report();
    }
    for (int i = 0; i < Count; ++i) {
      const QString file = QString::fromStdString("TestKind--" + prefix + std::to_string(i));
      EXPECT_NE(ReadBytes(Path(file)).find("note = 'outside'"), std::string::npos) << "the other file is kept: " << i;
      EXPECT_EQ(blocks[std::size_t(i)]->Note, "outside") << "reloaded from it: " << i;
    }
    EXPECT_EQ(Services.Console.Lines.size(), std::size_t(c.Edited));
    if (c.Edited == 0) {
      EXPECT_TRUE(Services.MessageBox.Texts.empty()) << Services.MessageBox.Texts[0].toStdString();
    } else {
      ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
      const QString text = Services.MessageBox.Texts[0];
      EXPECT_TRUE(text.contains(QStringLiteral("The edits of %1 block(s) were not saved").arg(c.Edited)))
          << text.toStdString();
      for (int i = 0; i < Count; ++i)
        EXPECT_EQ(text.contains(QString::fromStdString("TestKind--" + prefix + std::to_string(i))), i < c.Edited)
            << i << ": " << text.toStdString();
    }
    // The next save of an unchanged block writes nothing and says nothing.
    Services.MessageBox.Texts.clear();
    blocks.back()->Store();
    EXPECT_TRUE(Services.MessageBox.Texts.empty());
    if (c.Window) blocks.back()->FormClosed(blocks.back()->GetForm());
  }
  BlockServices::SetWindows(nullptr);
}

// A save trusts a file that looks as it did when the block read it, and reads it only
// otherwise: an edit that keeps the size and puts the old modification time back still
// shows (the change time cannot be put back).
TEST_F(BlockFiles, AnEditThatKeepsSizeAndTimeIsStillFoundChangedOutside) {
  const QString path = Path("TestKind--kept");
  {
    TTestKind writer("kept");
    Owner.Adopt(writer);
    writer.Note = "aaaa";
    writer.Store();
  }
  // Written an hour ago: the look the block takes on reading is one it trusts.
  const timespec hourAgo{time(nullptr) - 3600, 0};
  const timespec times[2] = {hourAgo, hourAgo};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

  struct TCase {
    const char* Name;
    bool EditOutside;
  };
  for (const TCase c : {TCase{"untouched: saved as the block holds it", false}, TCase{"edited in place", true}}) {
    SCOPED_TRACE(c.Name);
    Services.Console.Lines.clear();
    TTestKind block("kept");
    Owner.Adopt(block);
    block.Reload();
    ASSERT_EQ(block.Note, "aaaa");
    if (c.EditOutside) {
      const std::string before = ReadBytes(path);
      std::string after = before;
      after.replace(after.find("aaaa"), 4, "bbbb");
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));  // in place: same inode, same size
      ASSERT_EQ(file.write(after.data(), qint64(after.size())), qint64(after.size()));
      file.close();
      ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    block.Note = "cccc";
    {
      TBlockStoreGroup group;
      block.Store();
      group.Commit();
    }
    if (c.EditOutside) {
      EXPECT_EQ(block.Note, "bbbb") << "the block is reloaded from the edited file";
      EXPECT_NE(ReadBytes(path).find("bbbb"), std::string::npos);
    } else {
      EXPECT_TRUE(Services.Console.Lines.empty());
      EXPECT_NE(ReadBytes(path).find("cccc"), std::string::npos);
    }
    // Back to the first state for the next case.
    TTestKind reset("kept");
    Owner.Adopt(reset);
    reset.Reload();
    reset.Note = "aaaa";
    reset.Store();
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
  }
}

namespace {

// Rewrites a block file as another vela's save does, behind this one's back: the rate
// divider 0 becomes 3. The new bytes.
std::string RewriteBehindTheBack(const QString& path) {
  std::string bytes = ReadBytes(path);
  const auto at = bytes.find("rateDivider = 0,");
  if (at == std::string::npos) return "(no rate divider)";
  bytes.replace(at, 16, "rateDivider = 3,");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
    return "(not written)";
  return bytes;
}

}  // namespace

// Guards: every kind that has a file of its own knows what it read from it, so that its
// very first store (before this process ever wrote the file) keeps a change another
// vela saved meanwhile instead of overwriting it, reloads the block from it and says so;
// so does a block that never read the file another vela saved under its name. A store
// outside any save names the kept file itself.
TEST_F(BlockFiles, EveryKindsFirstStoreKeepsAFileChangedAfterItWasRead) {
  struct TKind {
    const char* Name;
    std::function<std::unique_ptr<TBlock>(const std::string&)> Make;
  };
  const TKind kinds[] = {
      {"generic", [](const std::string& n) { return std::make_unique<TBlockGeneric>("Gain", n); }},
      {"sub-system", [](const std::string& n) { return std::make_unique<TBlockShowSubSystem>(n); }},
      {"diagram", [](const std::string& n) { return std::make_unique<TBlockShowDiagram>(n); }},
      {"chart", [](const std::string& n) { return std::make_unique<TBlockChartShow>(n); }},
      {"table show", [](const std::string& n) { return std::make_unique<TBlockTableShow>(n); }},
      {"table read", [](const std::string& n) { return std::make_unique<TBlockTableRead>(n); }},
      {"system read", [](const std::string& n) { return std::make_unique<TBlockSystemRead>(n); }},
      {"Lua source", [](const std::string& n) { return std::make_unique<TBlockLuaEditor>(n); }},
      {"remote Lua", [](const std::string& n) { return std::make_unique<TBlockLuaEditorRemote>(n); }},
      {"placeholder", [](const std::string& n) { return std::make_unique<TBlockPlaceholder>("Foo", n); }},
      {"test kind", [](const std::string& n) { return std::make_unique<TTestKind>(n); }},
  };
  struct TWay {
    const char* Name;
    bool Read;     // the block read the file (else another vela saved a block of its name)
    bool InGroup;  // stored as a level is
  };
  const TWay ways[] = {{"read, stored alone", true, false},
                       {"read, stored with its level", true, true},
                       {"never read", false, false}};
  int counter = 0;
  for (const TKind& kind : kinds)
    for (const TWay& way : ways) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + way.Name);
      const std::string name = "k" + std::to_string(++counter);
      std::unique_ptr<TBlock> first = kind.Make(name);
      Owner.Adopt(*first);
      first->Store();
      const QString path = first->GetOwnDataPath(false);
      ASSERT_TRUE(Exists(path));
      first.reset();

      std::unique_ptr<TBlock> block = kind.Make(name);
      Owner.Adopt(*block);
      if (way.Read) {
        block->Reload();
        EXPECT_FALSE(block->KnownFileHash().isEmpty()) << "the block knows what it read";
      }
      const std::string outside = RewriteBehindTheBack(path);
      ASSERT_NE(outside.front(), '(') << outside;
      block->StepRate().SetRequested(2);  // this vela's own edit
      Services.Console.Lines.clear();
      Services.MessageBox.Texts.clear();
      if (way.InGroup) {
        TBlockStoreGroup group;
        block->Store();
        group.Commit();
      } else {
        block->Store();
      }
      EXPECT_EQ(ReadBytes(path), outside) << "the other vela's file is kept";
      EXPECT_EQ(block->StepRate().GetRequested(), 3) << "the block is reloaded from it";
      // A placeholder that read its file writes the text it read: the step rate set here
      // is no edit of its file, and the other file is taken without a word.
      if (way.Read && dynamic_cast<TBlockPlaceholder*>(block.get())) {
        EXPECT_TRUE(Services.Console.Lines.empty());
        EXPECT_TRUE(Services.MessageBox.Texts.empty());
        continue;
      }
      ASSERT_EQ(Services.Console.Lines.size(), 1u);
      EXPECT_TRUE(Services.Console.Lines[0].second.contains("was changed outside vela"));
      ASSERT_EQ(Services.MessageBox.Texts.size(), 1u) << "the store tells it itself";
      EXPECT_TRUE(Services.MessageBox.Texts[0].contains("The edits of 1 block(s) were not saved"));
      EXPECT_TRUE(Services.MessageBox.Texts[0].contains(path)) << Services.MessageBox.Texts[0].toStdString();

      // From then on the block knows the file, and its saves go through (a placeholder
      // writes the text it read as it read it).
      Services.MessageBox.Texts.clear();
      block->StepRate().SetRequested(4);
      block->Store();
      EXPECT_TRUE(Services.MessageBox.Texts.empty());
      EXPECT_EQ(ReadBytes(path), block->FileText().Bytes);
      if (!dynamic_cast<TBlockPlaceholder*>(block.get()))
        EXPECT_NE(ReadBytes(path).find("rateDivider = 4,"), std::string::npos);
    }
}

namespace {

// How a path looks on disk: a replacing write gives it a new inode and a new time.
std::pair<ino_t, std::int64_t> LookOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {0, 0};
  return {st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

int DiskFull(TSaveStep) { return ENOSPC; }

}  // namespace

// Protects: a store of the bytes the file holds already writes nothing and pushes no
// backup, whether the block knows the file's content or never read it, alone or with a
// level; on a disk that takes no writes it fails nothing. A real change is written.
TEST_F(BlockFiles, AStoreOfTheBytesTheFileHoldsWritesNothingAndPushesNoBackup) {
  Block.Note = "first";
  Block.Store();
  Block.Note = "second";
  Block.Store();
  const QString path = Path("TestKind--gain");
  const auto state = [&] {
    std::string text = std::to_string(LookOf(path).first) + "/" + std::to_string(LookOf(path).second) + "\n";
    for (const QString& name : QDir(Path(".backup")).entryList(QDir::Files, QDir::Name))
      text += name.toStdString() + "=" + ReadBytes(Path(".backup/" + name)) + "\n";
    return text;
  };
  const std::string before = state();
  ASSERT_NE(before.find("TestKind--gain.~001="), std::string::npos);

  struct TCase {
    const char* Name;
    std::function<void()> Store;
  };
  const TCase cases[] = {
      {"the block that wrote it", [&] { Block.Store(); }},
      {"the block after reading it", [&] {
         Block.Reload();
         Block.Store();
       }},
      {"a block that never read it", [&] {
         TTestKind other("gain");
         Owner.Adopt(other);
         other.SetUUID(Block.GetUUID());
         other.Note = "second";
         other.Store();
         Owner.Adopt(Block);
       }},
      {"a level stored together", [&] {
         TBlockStoreGroup group;
         Block.Store();
         group.Commit();
       }},
      {"a block that never read it, with a level", [&] {
         TTestKind other("gain");
         Owner.Adopt(other);
         other.SetUUID(Block.GetUUID());
         other.Note = "second";
         TBlockStoreGroup group;
         other.Store();
         group.Commit();
         Owner.Adopt(Block);
       }},
  };
  struct TFaultScope {
    ~TFaultScope() { SetSaveFault(nullptr); }
  } const faultScope;
  for (const bool diskFull : {false, true}) {
    SetSaveFault(diskFull ? DiskFull : nullptr);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (diskFull ? ", disk full" : ""));
      EXPECT_NO_THROW(c.Store());
      EXPECT_EQ(state(), before);
    }
  }
  // A real change on that disk fails and says why; written where the disk takes it, with
  // the version before as the newest backup.
  Block.Note = "third";
  ExpectError([&] { Block.Store(); }, "The disk is full");
  SetSaveFault(nullptr);
  EXPECT_EQ(state(), before);
  const std::string second = ReadBytes(path);
  Block.Store();
  EXPECT_NE(ReadBytes(path).find("note = 'third'"), std::string::npos);
  EXPECT_EQ(ReadBytes(Path(".backup/TestKind--gain.~001")), second);
  EXPECT_NE(ReadBytes(Path(".backup/TestKind--gain.~002")).find("note = 'first'"), std::string::npos);
}

// Guards: a text a group of stores put in place is what the block knows its file holds,
// also once another writer replaced the file: the block offers nothing to save, and its
// next store takes the other file in without a word. Where the group was dropped (a
// failed save), the file still decides: the edit is offered, and its store keeps the
// other file and says so.
TEST_F(BlockFiles, ATextAGroupPutInPlaceStaysKnownAfterAnotherWriterReplacedTheFile) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "dropped");
    const std::string name = committed ? "placed" : "dropped";
    TTestKind block(name);
    Owner.Adopt(block);
    block.Note = "first";
    block.Store();
    const QString path = Path(QString::fromStdString("TestKind--" + name));
    block.Note = "mine";
    block.Touch();
    {
      TBlockStoreGroup group;
      block.Store();
      if (committed) group.Commit();
    }
    EXPECT_EQ(ReadBytes(path).find("note = 'mine'") != std::string::npos, committed);
    {
      TTestKind outside(name);
      Owner.Adopt(outside);
      outside.Reload();
      outside.Note = "outside";
      outside.Store();
    }
    const std::string others = ReadBytes(path);
    EXPECT_EQ(block.HasEditsNotInFile(), !committed);
    Services.MessageBox.Texts.clear();
    Services.Console.Lines.clear();
    {
      TBlockKeptFiles kept(Dir.path());
      block.Store();
      kept.Report();
    }
    EXPECT_EQ(ReadBytes(path), others);
    EXPECT_EQ(block.Note, "outside");
    if (committed) {
      EXPECT_TRUE(Services.MessageBox.Texts.empty()) << Services.MessageBox.Texts[0].toStdString();
      EXPECT_TRUE(Services.Console.Lines.empty());
    } else {
      ASSERT_EQ(Services.MessageBox.Texts.size(), 1u);
      EXPECT_TRUE(Services.MessageBox.Texts[0].contains("The edits of 1 block(s) were not saved"));
    }
  }
}

// Guards: a block file an open TBlockFilesLeftAlone names is neither written nor read by
// a store, alone or in a group, and gets no backup; a scope that names only its folder or
// another file of it leaves it to be stored as ever; with the scope closed the same store
// writes it.
TEST_F(BlockFiles, AFileLeftAloneIsNeitherWrittenNorBackedUp) {
  struct TCase {
    const char* Name;
    QString Named;  // relative to the folder; "." for the folder
    bool InGroup;
    bool Alone;  // the store leaves the file as it is
  };
  const TCase cases[] = {
      {"the file named", "TestKind--gain", false, true},
      {"the file named, in a group", "TestKind--gain", true, true},
      {"the folder named", ".", false, false},
      {"the folder named, in a group", ".", true, false},
      {"another file of the folder named", "TestKind--other", false, false},
  };
  Block.Note = "first";
  Block.Store();
  const QString path = Path("TestKind--gain");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = ReadBytes(path);
    const QStringList backups = QDir(Path(".backup")).entryList(QDir::Files);
    Block.Note = std::string("edited ") + c.Name;
    Block.Touch();
    {
      const TBlockFilesLeftAlone alone({QDir::cleanPath(Dir.path() + "/" + c.Named), Path("sub/TestKind--x")});
      EXPECT_EQ(TBlockFilesLeftAlone::Holds(path), c.Alone);
      EXPECT_FALSE(TBlockFilesLeftAlone::Holds(Path("sub/TestKind--gain")));
      if (c.InGroup) {
        TBlockStoreGroup group;
        Block.Store();
        group.Commit();
      } else {
        Block.Store();
      }
    }
    WaitForBackups();
    if (c.Alone) {
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_EQ(QDir(Path(".backup")).entryList(QDir::Files), backups);
      EXPECT_TRUE(Block.HasEditsNotInFile());
    } else {
      EXPECT_NE(ReadBytes(path).find(std::string("edited ") + c.Name), std::string::npos);
      EXPECT_FALSE(Block.HasEditsNotInFile());
    }
  }
  Block.Note = "edited after the scopes";
  Block.Touch();
  EXPECT_FALSE(TBlockFilesLeftAlone::Holds(path));
  Block.Store();
  EXPECT_NE(ReadBytes(path).find("edited after the scopes"), std::string::npos);
}

namespace {

// Another writer deletes a block file as vela deletes a block: it goes into ".deleted"
// beside it.
void DeleteBehindTheBack(TFakeOwner& owner, const std::string& name) {
  TTestKind outside(name);
  owner.Adopt(outside);
  outside.MoveToDeleted();
}

// The message box of a test that answers each text through Answer (0 where it is not
// set) and records it, with whether it came as a question asked for each of many files.
class TAnsweringBox : public TMessageBoxService {
public:
  int ShowMessageBox(const QString& text, const QString&, unsigned) override {
    Texts << text;
    ForEach << false;
    return Answer ? Answer(text) : 0;
  }
  int AskForEach(const QString& text, const QString&) override {
    Texts << text;
    ForEach << true;
    return Answer ? Answer(text) : 0;
  }
  QStringList Texts;
  QList<bool> ForEach;
  std::function<int(const QString&)> Answer;
};

const QString DeletedQuestion = QStringLiteral("was deleted outside vela. Write it again with the block's state in vela?");

}  // namespace

// Guards: a block file another writer deleted after the block read or wrote it is not
// written again unasked. Where a user answers (the block's window, or a save a user asked
// for, alone or with its level) Yes writes it again and No keeps it deleted; where nobody
// can, it stays deleted and the one message names it. Kept deleted, the block keeps its
// state, its console line says so, it offers nothing to save and its next stores say
// nothing, until its next edit, which is asked about again. Without an edit of this
// vela the deletion stands without a word. A file that was never there (a new block, or
// one whose first save was dropped) is written as ever.
TEST_F(BlockFiles, AFileDeletedOutsideIsWrittenAgainOnlyWhereTheUserSaysSo) {
  struct TCase {
    const char* Name;
    bool Window;
    bool UserThere;  // a TBlockStoresAsk is open
    bool InGroup;
    int Answer;      // 6 Yes, 7 No
    bool Edited = true;
  };
  const TCase cases[] = {
      {"nobody to answer", false, false, false, 0},
      {"nobody to answer, a whole level stored", false, false, true, 0},
      {"window, No", true, false, false, 7},
      {"window, Yes", true, false, false, 6},
      {"a user there, No", false, true, false, 7},
      {"a user there, Yes", false, true, false, 6},
      {"a user there, a whole level stored, No", false, true, true, 7},
      {"a user there, a whole level stored, Yes", false, true, true, 6},
      {"not edited, a user there", false, true, true, 6, false},
      {"not edited, nobody to answer", false, false, false, 0, false},
  };
  TNoWindows windows;
  BlockServices::SetWindows(&windows);
  TAnsweringBox box;
  ::Services::SetMessageBox(&box);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "deleted" + std::to_string(&c - cases);
    const QString path = Path(QString::fromStdString("TestKind--" + name));
    const QString deleted = Path(QString::fromStdString(".deleted/TestKind--" + name));
    TWindowedKind block(name);
    Owner.Adopt(block);
    block.Note = "first";
    block.Store();
    if (c.Window) block.ShowForm(false);
    DeleteBehindTheBack(Owner, name);
    ASSERT_FALSE(Exists(path));
    const std::string theirs = ReadBytes(deleted);
    if (c.Edited) {
      block.Note = "mine";
      block.Touch();
    }
    box.Texts.clear();
    box.ForEach.clear();
    box.Answer = [&c](const QString&) { return c.Answer; };
    Services.Console.Lines.clear();
    const auto store = [&] { StoreAsASave(block, c.UserThere, c.InGroup); };
    store();
    const bool asked = c.Edited && (c.Window || c.UserThere);
    const bool written = asked && c.Answer == 6;
    if (asked) {
      ASSERT_EQ(box.Texts.size(), 1) << box.Texts.join('\n').toStdString();
      EXPECT_EQ(box.Texts[0], QStringLiteral("Block file '%1' %2\nNo keeps it deleted and leaves the block's edits "
                                             "unsaved.")
                                  .arg(path, DeletedQuestion));
      EXPECT_EQ(box.ForEach[0], c.UserThere) << "for the rest of a save only within one";
    } else if (c.Edited) {
      ASSERT_EQ(box.Texts.size(), 1) << box.Texts.join('\n').toStdString();
      EXPECT_TRUE(box.Texts[0].startsWith("The edits of 1 block(s) were not saved: their block files were deleted "
                                          "outside this vela"))
          << box.Texts[0].toStdString();
      EXPECT_TRUE(box.Texts[0].endsWith("\n  " + path)) << box.Texts[0].toStdString();
    } else {
      EXPECT_TRUE(box.Texts.isEmpty()) << box.Texts.join('\n').toStdString();
    }
    EXPECT_EQ(ReadBytes(deleted), theirs) << "the deleted file stays where the other writer put it";
    EXPECT_EQ(block.Note, c.Edited ? "mine" : "first") << "the block keeps its state";
    if (written) {
      EXPECT_NE(ReadBytes(path).find("note = 'mine'"), std::string::npos);
      EXPECT_FALSE(block.HasEditsNotInFile());
      continue;
    }
    EXPECT_FALSE(Exists(path)) << "kept deleted";
    EXPECT_FALSE(block.HasEditsNotInFile()) << "the edits count as left unsaved";
    EXPECT_EQ(Services.Console.Lines.size(), c.Edited ? 1u : 0u);
    if (c.Edited) {
      EXPECT_TRUE(Services.Console.Lines.back().second.contains("was deleted outside vela")) << c.Name;
    }

    // Stored again without a change: it stays deleted without a word.
    box.Texts.clear();
    store();
    EXPECT_TRUE(box.Texts.isEmpty()) << box.Texts.join('\n').toStdString();
    EXPECT_FALSE(Exists(path));
    // The next edit is asked about again; Yes writes it.
    block.Note = "again";
    block.Touch();
    EXPECT_TRUE(block.HasEditsNotInFile());
    box.Answer = [](const QString&) { return 6; };
    {
      const TBlockStoresAsk asks;
      block.Store();
    }
    ASSERT_EQ(box.Texts.size(), 1) << box.Texts.join('\n').toStdString();
    EXPECT_TRUE(box.Texts[0].contains(DeletedQuestion)) << box.Texts[0].toStdString();
    EXPECT_NE(ReadBytes(path).find("note = 'again'"), std::string::npos);
    if (c.Window) block.FormClosed(block.GetForm());
  }

  // Never there: a new block, and one whose first save (in a group) was dropped.
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "its first save dropped" : "a new block");
    const std::string name = dropped ? "dropped" : "new";
    TTestKind block(name);
    Owner.Adopt(block);
    block.Note = "mine";
    box.Texts.clear();
    const TBlockStoresAsk asks;
    if (dropped) {
      TBlockStoreGroup group;
      block.Store();
    }
    block.Store();
    EXPECT_TRUE(box.Texts.isEmpty()) << box.Texts.join('\n').toStdString();
    EXPECT_NE(ReadBytes(Path(QString::fromStdString("TestKind--" + name))).find("note = 'mine'"), std::string::npos);
  }
  ::Services::SetMessageBox(&Services.MessageBox);
  BlockServices::SetWindows(nullptr);
}

// Guards: within one save a user asked for, each question about block files that another
// writer changed or deleted can be answered for the rest of the save: "Yes to all" writes
// every further one, "No to all" keeps every further one, unasked; each question is
// answered for itself (an answer about changed files answers nothing about deleted ones),
// a save opened within the save shares the answer, and the next save asks again. While
// a question waits for its user and the save holds the lock of the level's backups, the
// lock file says so, and says it no more once the question is answered.
TEST_F(BlockFiles, AQuestionAnsweredForTheRestOfTheSaveIsNotAskedAgain) {
  struct TCase {
    const char* Name;
    int Changed;  // the answer to each question about a changed file
    int Deleted;  // ... about a deleted file
    int Questions;
  };
  constexpr int Each = 6;
  const TCase cases[] = {
      {"Yes to all, Yes to all", TMessageBoxService::AnswerYesToAll, TMessageBoxService::AnswerYesToAll, 2},
      {"No to all, No to all", TMessageBoxService::AnswerNoToAll, TMessageBoxService::AnswerNoToAll, 2},
      {"No to all, Yes to each", TMessageBoxService::AnswerNoToAll, 6, 1 + Each},
      {"Yes to each, No to all", 6, TMessageBoxService::AnswerNoToAll, Each + 1},
  };
  TAnsweringBox box;
  ::Services::SetMessageBox(&box);
  const QString lockFile = Path(".backup/.lock");
  const auto lockSays = [&](bool& held, bool& asks) {
    const std::string text = ReadBytes(lockFile);
    held = !LockHolderText(text, ::getpid()).isEmpty();
    LockHolderText(text, ::getpid(), &asks);
  };
  int cell = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++cell;
    // The changed blocks are stored first, then the deleted ones.
    std::vector<std::unique_ptr<TTestKind>> blocks;
    for (int i = 0; i < 2 * Each; ++i) {
      blocks.push_back(std::make_unique<TTestKind>((i < Each ? "c" : "d") + std::to_string(cell) + "_" +
                                                   std::to_string(i)));
      Owner.Adopt(*blocks.back());
      blocks.back()->Note = "first";
      blocks.back()->Store();
    }
    for (int i = 0; i < 2 * Each; ++i) {
      const std::string name = blocks[std::size_t(i)]->GetName();
      if (i >= Each) {
        DeleteBehindTheBack(Owner, name);
        continue;
      }
      TTestKind outside(name);
      Owner.Adopt(outside);
      outside.Reload();
      outside.Note = "outside";
      outside.Store();
    }
    int underLock = 0, unmarked = 0;
    box.Texts.clear();
    box.ForEach.clear();
    box.Answer = [&](const QString& text) {
      bool held = false, asks = false;
      lockSays(held, asks);
      if (held) ++underLock;
      if (held && !asks) ++unmarked;
      return text.contains(DeletedQuestion) ? c.Deleted : c.Changed;
    };
    // Before each store the question of the store before is answered: no mark.
    int markedBetween = 0;
    for (auto& block : blocks) {
      block->Note = "mine";
      block->Touch();
      block->OnSave = [&](TTestKind&) {
        bool held = false, asks = false;
        lockSays(held, asks);
        if (asks) ++markedBetween;
      };
    }
    {
      const TBlockStoresAsk asks;
      TBlockStoreGroup group;
      for (int i = 0; i < 2 * Each; ++i) {
        // Every other store within a save of its own, as a window's save within the query.
        std::optional<TBlockStoresAsk> inner;
        if (i % 2 == 1) inner.emplace();
        blocks[std::size_t(i)]->Store();
      }
      group.Commit();
    }
    for (auto& block : blocks) block->OnSave = nullptr;
    EXPECT_EQ(box.Texts.size(), c.Questions) << box.Texts.join('\n').toStdString();
    EXPECT_EQ(box.ForEach.count(false), 0);
    EXPECT_EQ(box.Texts.filter(DeletedQuestion).size(),
              c.Deleted == TMessageBoxService::AnswerYesToAll || c.Deleted == TMessageBoxService::AnswerNoToAll ? 1 : Each);
    const bool changedWritten = c.Changed != TMessageBoxService::AnswerNoToAll;
    const bool deletedWritten = c.Deleted != TMessageBoxService::AnswerNoToAll;
    for (int i = 0; i < 2 * Each; ++i) {
      const TTestKind& block = *blocks[std::size_t(i)];
      const std::string bytes = ReadBytes(Path(QString::fromStdString("TestKind--" + block.GetName())));
      if (i < Each) {
        EXPECT_NE(bytes.find(changedWritten ? "note = 'mine'" : "note = 'outside'"), std::string::npos) << i;
        EXPECT_EQ(block.Note, changedWritten ? "mine" : "outside") << i;
      } else {
        EXPECT_EQ(bytes.find("note = 'mine'") != std::string::npos, deletedWritten) << i;
        EXPECT_EQ(bytes == "(missing)", !deletedWritten) << i;
      }
    }
    // A question was asked while the lock was held (after a first file was queued) and
    // said so there; between the questions the lock file says it no more.
    if (changedWritten) {
      EXPECT_GE(underLock, 1);
    }
    EXPECT_EQ(unmarked, 0);
    EXPECT_EQ(markedBetween, 0);
    bool held = false, asks = false;
    lockSays(held, asks);
    EXPECT_FALSE(asks) << "the lock file says no question waits";

    // The next save asks again.
    box.Texts.clear();
    box.Answer = [](const QString&) { return 7; };
    {
      TTestKind outside(blocks[0]->GetName());
      Owner.Adopt(outside);
      outside.Reload();
      outside.Note = "outside again";
      outside.Store();
    }
    blocks[0]->Note = "mine again";
    blocks[0]->Touch();
    {
      const TBlockStoresAsk asks;
      blocks[0]->Store();
    }
    EXPECT_EQ(box.Texts.size(), 1) << box.Texts.join('\n').toStdString();
  }
  ::Services::SetMessageBox(&Services.MessageBox);
}
