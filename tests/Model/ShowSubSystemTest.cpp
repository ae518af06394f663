// The sub-system block: its nested level on disk, renaming and deleting it with its
// folder, copies, and library block texts with fresh UUIDs.
#include "Blocks/ShowSubSystem.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Lua/Lua.h"
#include "Model/Model.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Builds a small tree of sub-systems in a temporary folder and checks that blocks, pins and
// avatars still belong together after the tree is stored, reloaded, renamed, deleted, copied or
// written out as a library text. Apart from the first and the last test, the tests start from
// BuildLevel, act on the returned block and then look at the folder, at the reread objects or at
// both. An avatar is found through the UUID of its block or pin, so a lookup by UUID is how the
// tests prove that the two still match. Block kinds are registered globally, which is why the
// fixture undoes this after each test.
const char* const Gain = R"(
generic = { parameter = { k = 2 } }
function generic:init() end
)";

class SubSystem : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs with an unusable
  // folder. The pool gets its folder before a block is added, because Store and Rename work on
  // paths below it.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    RegisterBlockKinds();
    Pool.SetFolder(Dir.path());
  }
  // The factory is reached through static functions, so its entries outlive the fixture. Putting
  // null in place of the class entry and the fallback keeps one test's registrations from reaching
  // the next.
  void TearDown() override {
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
  }

  // top { gain (generic), inner { sink (generic) } } with avatars and an input pin.
  TBlockShowSubSystem& BuildLevel() {
    // Add takes over the unique_ptr and returns the index that Get needs, so the raw pointers in
    // this method don't own their blocks.
    auto* top = static_cast<TBlockShowSubSystem*>(Pool.Get(Pool.Add(std::make_unique<TBlockShowSubSystem>("top"))));
    top->Inputs().Add(new TInputPin("u", "outside"));
    // The avatar of a pin lies in the same pool as those of the nested blocks and is likewise
    // keyed by UUID. Reload has to tell them apart, since it moves the block avatars but leaves
    // this one in place.
    top->GetAvatarPool()->Add(new TAvatar(TRect{0, 0, 10, 10}, top->Inputs().GetPin(0)->GetUUID()));
    TBlockPool& nested = *top->GetNestedBlockPool();
    TBlock* gain = nested.Get(nested.Add(std::make_unique<TBlockGeneric>("Gain", "gain", "lib/gain.lua", Gain)));
    top->GetAvatarPool()->Add(new TAvatar(TRect{100, 40, 150, 90}, gain->GetUUID()));
    auto* inner = static_cast<TBlockShowSubSystem*>(nested.Get(nested.Add(std::make_unique<TBlockShowSubSystem>("inner"))));
    top->GetAvatarPool()->Add(new TAvatar(TRect{200, 40, 250, 90}, inner->GetUUID()));
    TBlockPool& deeper = *inner->GetNestedBlockPool();
    TBlock* sink = deeper.Get(deeper.Add(std::make_unique<TBlockGeneric>("Sink", "sink", "lib/sink.lua", Gain)));
    // The sink's avatar goes into inner's pool, not top's: each level holds the avatars of its own
    // direct blocks.
    inner->GetAvatarPool()->Add(new TAvatar(TRect{5, 6, 56, 57}, sink->GetUUID()));
    return *top;
  }

  QString Path(const QString& relative) const { return QDir(Dir.path()).filePath(relative); }

  TScopedServices Services;
  QTemporaryDir Dir;
  // Members are destroyed in reverse order, so the model goes before the folder and the services
  // declared above it. Pool is a reference into Model and must stay declared after it.
  TModel Model{nullptr};
  TBlockPool& Pool = *Model.GetBlockPool();
};

TEST_F(SubSystem, ANewSubSystemIsEmptyWithItsFlags) {
  TBlockShowSubSystem block("s", &Model);
  EXPECT_EQ(block.GetGrid(), 0);
  EXPECT_FALSE(block.IsLocked());
  EXPECT_EQ(block.GetNestedBlockPool()->Count(), 0);
  EXPECT_EQ(block.GetAvatarPool()->Count(), 0);
  for (int bit : {0, 1, 2, 3}) EXPECT_TRUE(block.Flags().Test(bit)) << bit;
  EXPECT_TRUE(block.IsInitial());
  // The count includes the sub-system itself, so an empty one gives 1. The tree from BuildLevel
  // gives 4: top, gain, inner and sink.
  EXPECT_EQ(block.CountBlocks(), 1);
}

TEST_F(SubSystem, StoreAndReloadKeepTheNestedLevels) {
  TBlockShowSubSystem& top = BuildLevel();
  // Grid and lock both differ from the values of a new block, 0 and unlocked, so a reload that
  // dropped them would be noticed.
  top.SetGrid(0x01020304);
  top.SetLocked(true);
  top.Store();
  EXPECT_TRUE(QFileInfo(Path("ShowSubSystem--top")).isFile());
  EXPECT_TRUE(QFileInfo(Path(".ShowSubSystem--top/Gain--gain")).isFile());
  EXPECT_TRUE(QFileInfo(Path(".ShowSubSystem--top/.ShowSubSystem--inner/Sink--sink")).isFile());

  // A second model that shares no objects with the first: what it holds after Load can only have
  // come from the files.
  TModel again(nullptr);
  again.GetBlockPool()->Load(Dir.path());
  ASSERT_EQ(again.GetBlockPool()->Count(), 1);
  auto* copy = dynamic_cast<TBlockShowSubSystem*>(again.GetBlockPool()->Get(0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetUUID(), top.GetUUID());
  EXPECT_EQ(copy->GetGrid(), 0x01020304);
  EXPECT_TRUE(copy->IsLocked());
  EXPECT_EQ(copy->Inputs().Count(), 1);
  EXPECT_EQ(copy->CountBlocks(), 4);
  TBlock* gain = copy->GetNestedBlockPool()->FindByName("gain");
  ASSERT_NE(dynamic_cast<TBlockGeneric*>(gain), nullptr);
  EXPECT_EQ(static_cast<TBlockGeneric*>(gain)->GetLibraryPath(), "lib/gain.lua");
  // The parentheses around TRect are needed: the preprocessor doesn't treat braces as grouping and
  // would split the macro argument at the commas.
  EXPECT_EQ(copy->GetAvatarPool()->FindByUUID(gain->GetUUID())->GetRect(), (TRect{100, 40, 150, 90}));
  auto* inner = dynamic_cast<TBlockShowSubSystem*>(copy->GetNestedBlockPool()->FindByName("inner"));
  ASSERT_NE(inner, nullptr);
  TBlock* sink = inner->GetNestedBlockPool()->FindByName("sink");
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(inner->GetAvatarPool()->FindByUUID(sink->GetUUID())->GetRect(), (TRect{5, 6, 56, 57}));
}

// The move is one common offset for all block avatars of the level. The smallest left edge is
// gain's -30 and the smallest top edge is inner's -5, so everything shifts by (30, 5): gain's
// (-30, 20) becomes (0, 25) and inner's (10, -5) becomes (40, 0).
TEST_F(SubSystem, ReloadMovesInnerAvatarsToTheOriginAndGivesMissingOnesTheDefault) {
  TBlockShowSubSystem& top = BuildLevel();
  TBlock* gain = top.GetNestedBlockPool()->FindByName("gain");
  TBlock* inner = top.GetNestedBlockPool()->FindByName("inner");
  top.GetAvatarPool()->FindByUUID(gain->GetUUID())->SetRect(TRect{-30, 20, 20, 70});
  top.GetAvatarPool()->FindByUUID(inner->GetUUID())->SetRect(TRect{10, -5, 60, 45});
  top.Store();
  // A block whose avatar went missing.
  top.GetNestedBlockPool()->Add(std::make_unique<TBlockGeneric>("Gain", "extra", "", Gain));
  // Only the new block is stored, not top. On disk the nested folder now holds a block for which
  // the level file, written before, has no avatar.
  top.GetNestedBlockPool()->FindByName("extra")->Store();

  top.Reload();
  // Blocks are looked up again by name, as the pointers taken before Reload may no longer be those
  // of the level's blocks.
  const auto rect = [&](const char* name) {
    return top.GetAvatarPool()->FindByUUID(top.GetNestedBlockPool()->FindByName(name)->GetUUID())->GetRect();
  };
  EXPECT_EQ(rect("gain"), (TRect{0, 25, 50, 75}));
  EXPECT_EQ(rect("inner"), (TRect{40, 0, 90, 50}));
  // Taking off the offset (30, 5) gives the default rectangle {50, 50, 101, 101}. It is assigned
  // before the move, otherwise extra would end up at (50, 50).
  EXPECT_EQ(rect("extra"), (TRect{80, 55, 131, 106}));  // the default, moved with the others
  // The pin avatar stays where it was.
  EXPECT_EQ(top.GetAvatarPool()->FindByUUID(top.Inputs().GetPin(0)->GetUUID())->GetRect(), (TRect{0, 0, 10, 10}));
}

// A level file with avatars at the far ends of 32 bits (x = -2147483648 and x = 320)
// opens without overflow: its rectangles are clamped on reading, then moved to the origin.
TEST_F(SubSystem, ALevelWithAvatarsAtTheEndsOf32BitsOpensWithinTheCoordinateRange) {
  TBlockShowSubSystem& top = BuildLevel();
  TBlock* gain = top.GetNestedBlockPool()->FindByName("gain");
  TBlock* inner = top.GetNestedBlockPool()->FindByName("inner");
  // These two coordinates appear nowhere else in the level, so the text replacement below changes
  // gain's avatar alone. Its size of 50 by 50 is left as it is.
  top.GetAvatarPool()->FindByUUID(gain->GetUUID())->SetRect(TRect{-12345, -23456, -12295, -23406});
  top.GetAvatarPool()->FindByUUID(inner->GetUUID())->SetRect(TRect{320, 0, 370, 50});
  top.Store();
  // The crafted file: the gain's place and size as only a hostile file has them.
  QFile file(Path("ShowSubSystem--top"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // QByteArray::replace silently does nothing if it finds no match. This check stops the test here
  // if the number format on disk changes, instead of letting it fail later with puzzling
  // rectangles.
  ASSERT_TRUE(text.contains("x = -12345,")) << text.toStdString();
  text.replace("x = -12345,", "x = -2147483648,");
  // This value doesn't fit in 32 bits at all. Cutting it down to its low 32 bits would give 1, a
  // harmless looking coordinate, so the result below also shows that the value is clamped and not
  // truncated.
  text.replace("y = -23456,", "y = -9223372036854775807,");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();

  top.Reload();
  const auto rect = [&](const char* name) {
    return top.GetAvatarPool()->FindByUUID(top.GetNestedBlockPool()->FindByName(name)->GetUUID())->GetRect();
  };
  // Both coordinates of gain are clamped to -1000000, so the level moves by 1000000 each way.
  // Inner goes from (320, 0) to (1000320, 1000000). With the unclamped x the sum 320 + 2147483648
  // would not fit in 32 bits.
  EXPECT_EQ(rect("gain"), (TRect{0, 0, 50, 50}));
  EXPECT_EQ(rect("inner"), (TRect{1'000'320, 1'000'000, 1'000'370, 1'000'050}));
}

TEST_F(SubSystem, RenameMovesFileAndFolderTogether) {
  TBlockShowSubSystem& top = BuildLevel();
  top.Store();
  top.Rename("renamed");
  EXPECT_FALSE(QFileInfo::exists(Path("ShowSubSystem--top")));
  EXPECT_FALSE(QFileInfo::exists(Path(".ShowSubSystem--top")));
  EXPECT_TRUE(QFileInfo(Path("ShowSubSystem--renamed")).isFile());
  EXPECT_TRUE(QFileInfo(Path(".ShowSubSystem--renamed/Gain--gain")).isFile());
  // The nested pool keeps its own folder path, which has to follow the rename. With the old path
  // the next Store would create the old folder again.
  EXPECT_EQ(top.GetNestedBlockPool()->GetFolder(), Path(".ShowSubSystem--renamed"));
  top.Store();  // the level goes on being stored in the new folder
  EXPECT_FALSE(QFileInfo::exists(Path(".ShowSubSystem--top")));

  // A name whose folder exists fails and changes nothing.
  ASSERT_TRUE(QDir(Dir.path()).mkdir(".ShowSubSystem--taken"));
  try {
    // Only the hidden folder of that name exists, no block file, so the check has to look at the
    // folder too. It must also come before the first move, or file and folder could end up under
    // different names.
    top.Rename("taken");
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(e.Message().find("Block already exists"), std::string::npos);
  }
  EXPECT_EQ(top.GetName(), "renamed");
  EXPECT_TRUE(QFileInfo(Path(".ShowSubSystem--renamed/Gain--gain")).isFile());
}

TEST_F(SubSystem, MoveToDeletedTakesTheFolderAlongAndReplacesAnOlderOne) {
  // The second round meets the file and folder that the first one left in .deleted, so the move
  // has to replace a folder that isn't empty.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TBlockShowSubSystem& top = BuildLevel();
    top.Store();
    top.MoveToDeleted();
    EXPECT_FALSE(QFileInfo::exists(Path("ShowSubSystem--top")));
    EXPECT_FALSE(QFileInfo::exists(Path(".ShowSubSystem--top")));
    EXPECT_TRUE(QFileInfo(Path(".deleted/ShowSubSystem--top")).isFile());
    EXPECT_TRUE(QFileInfo(Path(".deleted/.ShowSubSystem--top/.ShowSubSystem--inner/Sink--sink")).isFile());
    // MoveToDeleted deals with the files, while the block itself is still there. Remove takes it
    // away so that the next round can build a block named top again; the reference isn't used
    // after this.
    top.Remove();
  }
}

TEST_F(SubSystem, ACopyHasTheLevelWithNewBlocksAndTheirAvatars) {
  TBlockShowSubSystem& top = BuildLevel();
  // NewInstance hands over ownership and the copy is put in no pool, so the unique_ptr has to
  // delete it.
  std::unique_ptr<TBlock> copy(top.NewInstance("copy"));
  auto* sub = dynamic_cast<TBlockShowSubSystem*>(copy.get());
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->GetNestedBlockPool()->Count(), 2);
  // Taken by index because the nested blocks of a copy get new names, so a search for "gain" would
  // not find it.
  TBlock* gain = sub->GetNestedBlockPool()->Get(0);
  EXPECT_NE(gain->GetName(), "gain");  // the name pool holds "gain" already
  EXPECT_NE(gain->GetUUID(), top.GetNestedBlockPool()->Get(0)->GetUUID());
  EXPECT_EQ(sub->GetAvatarPool()->FindByUUID(gain->GetUUID())->GetRect(), (TRect{100, 40, 150, 90}));
  auto* inner = dynamic_cast<TBlockShowSubSystem*>(sub->GetNestedBlockPool()->Get(1));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetNestedBlockPool()->Count(), 1);
}

TEST_F(SubSystem, RenewedPinUUIDsKeepTheirAvatars) {
  TBlockShowSubSystem& top = BuildLevel();
  const TUUID old = top.Inputs().GetPin(0)->GetUUID();
  // The avatar has to receive the new UUID together with its pin. The two lookups below show that
  // it was changed over and not duplicated: the new UUID finds an avatar, the old one finds none.
  top.RenewPinUUIDs();
  const TUUID fresh = top.Inputs().GetPin(0)->GetUUID();
  EXPECT_NE(fresh, old);
  ASSERT_NE(top.GetAvatarPool()->FindByUUID(fresh), nullptr);
  EXPECT_EQ(top.GetAvatarPool()->FindByUUID(old), nullptr);
}

// Collects the UUIDs of the sub-system, its input pins and its nested blocks, going down through
// nested sub-systems. A nested sub-system is entered twice, here and by its own call, which the
// set absorbs. For BuildLevel the result has 5 entries: top, its pin, gain, inner and sink.
std::set<std::string> AllUUIDs(TBlockShowSubSystem& block) {
  std::set<std::string> uuids{UUIDToString(block.GetUUID())};
  for (int i = 0; i < block.Inputs().Count(); ++i) uuids.insert(UUIDToString(block.Inputs().GetPin(i)->GetUUID()));
  for (int i = 0; i < block.GetNestedBlockPool()->Count(); ++i) {
    TBlock* inner = block.GetNestedBlockPool()->Get(i);
    uuids.insert(UUIDToString(inner->GetUUID()));
    if (auto* sub = dynamic_cast<TBlockShowSubSystem*>(inner)) uuids.merge(AllUUIDs(*sub));
  }
  return uuids;
}

// A content class names the block's file and kind: one that is no Lua name could not
// be written back, so the whole text is refused when read.
TEST_F(SubSystem, ALibraryTextWhoseContentClassIsNoLuaNameIsRefused) {
  const std::string text = BuildLevel().LibraryText();
  const std::string marker = "class = 'Gain'";
  ASSERT_NE(text.find(marker), std::string::npos) << text;
  // The cases cover a space, the "--" that separates class and name in file names, a reserved
  // word, an empty name and a path. The last one, on the next line, puts a backslash and an n into
  // the text, which Lua turns into a line break, so the check has to look at the value read and
  // not at the written text.
  for (const char* bad : {"class = 'a b'", "class = 'x--y'", "class = 'end'", "class = ''", "class = '../x'",
                          "class = 'G\\nain'"}) {
    SCOPED_TRACE(bad);
    std::string crafted = text;
    crafted.replace(crafted.find(marker), marker.size(), bad);
    try {
      TBlockShowSubSystem copy("copy", crafted, &Model);
      ADD_FAILURE() << "read";
    } catch (const TError& e) {
      EXPECT_NE(e.Message().find("is not a valid lua identifier"), std::string::npos) << e.Message();
    }
  }
}

TEST_F(SubSystem, ALibraryTextGivesFreshUUIDsEachTimeItIsRead) {
  TBlockShowSubSystem& top = BuildLevel();
  const std::string text = top.LibraryText();
  EXPECT_NE(text.find("-- Orginal subsystem name top"), std::string::npos);
  // The text passes its UUIDs through a function call instead of stating them as plain values.
  // That lets each reading hand out new ones while the references within one reading still agree.
  EXPECT_NE(text.find("regainUUID("), std::string::npos);
  // The content is a flat list: an entry states its depth and, below the first level, the
  // sub-system it belongs to. Here sink is the entry with level 1 and nesting inner.
  EXPECT_NE(text.find("nesting = 'inner'"), std::string::npos) << text;
  EXPECT_NE(text.find("level = 1"), std::string::npos);

  TBlockShowSubSystem first("first", text, &Model);
  TBlockShowSubSystem second("second", text, &Model);
  const std::set<std::string> original = AllUUIDs(top), a = AllUUIDs(first), b = AllUUIDs(second);
  // Two equal UUIDs within one copy would make its set smaller than the original's, so the sizes
  // are compared before the contents.
  ASSERT_EQ(a.size(), original.size());
  ASSERT_EQ(b.size(), original.size());
  for (const std::string& uuid : a) {
    EXPECT_EQ(original.count(uuid), 0u);
    EXPECT_EQ(b.count(uuid), 0u);
  }
  for (TBlockShowSubSystem* copy : {&first, &second}) {
    EXPECT_EQ(copy->CountBlocks(), 4);
    TBlock* gain = copy->GetNestedBlockPool()->FindByName("gain");
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(copy->GetAvatarPool()->FindByUUID(gain->GetUUID()), nullptr);
    EXPECT_EQ(copy->GetAvatarPool()->FindByUUID(gain->GetUUID())->GetRect(), (TRect{100, 40, 150, 90}));
    EXPECT_NE(copy->GetAvatarPool()->FindByUUID(copy->Inputs().GetPin(0)->GetUUID()), nullptr);
    auto* inner = dynamic_cast<TBlockShowSubSystem*>(copy->GetNestedBlockPool()->FindByName("inner"));
    ASSERT_NE(inner, nullptr);
    TBlock* sink = inner->GetNestedBlockPool()->FindByName("sink");
    ASSERT_NE(sink, nullptr);
    EXPECT_NE(inner->GetAvatarPool()->FindByUUID(sink->GetUUID()), nullptr);
  }
  EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
}

// Protects: a sub-system built from a library text while it stands in no project yet
// writes nothing: its nested sub-systems' hidden folders do not land in the current
// folder.
TEST_F(SubSystem, ALibraryTextOutsideAProjectWritesNothing) {
  const std::string text = BuildLevel().LibraryText();
  QTemporaryDir elsewhere;
  const QString previous = QDir::currentPath();
  // The current folder belongs to the whole process. It is set back below, before the temporary
  // folder is removed and other tests run.
  ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
  {
    TBlockShowSubSystem loose("loose", text, &Model);
    EXPECT_EQ(loose.CountBlocks(), 4);
    // The pool has no project folder here, so a path built from its empty folder would be relative
    // and land in the current one. The scope ends before the listing, so anything written on
    // destruction would be seen as well.
    loose.GetNestedBlockPool()->StoreAll();
  }
  QDir::setCurrent(previous);
  // QDir::Hidden matters, since the folders of sub-systems start with a dot and would otherwise be
  // missed. Joining the names makes a failure print what was written.
  EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(),
            "");
}

TEST_F(SubSystem, AContentEntryWithAnUnknownNestingIsReportedAndLeftOut) {
  const std::string text = R"(
blockShowSubSystem = { uuid = regainUUID('6f1c2a52-0d5e-4c36-9d1a-3c2b7c7e0001') }
content = {
  [1] = { level = 1, nesting = 'nowhere', class = 'Gain', name = 'lost', source = "blockGeneric = {}" },
  [2] = { level = 0, class = 'Gain', name = 'kept', source = "blockGeneric = {}" },
  [3] = { level = 0, class = 'Gain', name = 'noSource' },
}
)";
  // Unlike a bad class name, a faulty entry costs only itself. Entry 1 names a parent that doesn't
  // exist and is reported, entry 3 has no source and is left out without a message, and entry 2
  // remains.
  TBlockShowSubSystem block("lib", text, &Model);
  ASSERT_EQ(block.GetNestedBlockPool()->Count(), 1);
  EXPECT_EQ(block.GetNestedBlockPool()->Get(0)->GetName(), "kept");
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("nowhere"), std::string::npos);
}

}  // namespace
