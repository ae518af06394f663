#include "Blocks/BlockPool.h"

#include "Blocks/Block.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPlaceholder.h"
#include "Blocks/Generic.h"
#include "Blocks/BlockStoreGroup.h"
#include "Blocks/SearchTree.h"
#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Model/Model.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/TestSupport.h"
#include "TestKinds.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <set>

#include <sched.h>

namespace {

// The files of a ".backup" folder other than its lock file, which every save keeps there.
int BackupEntries(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  names.removeAll(QStringLiteral(".lock"));
  return int(names.size());
}


std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

void WriteBytes(const QString& path, const std::string& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.data(), qint64(text.size()));
}

std::string BlockText(const std::string& className, const std::string& uuid, const std::string& more = {}) {
  return "block" + className + " = {\r\n  uuid = '" + uuid + "',\r\n" + more + "}\r\n";
}

std::string Names(const TBlockPool& pool) {
  std::string names;
  for (int i = 0; i < pool.Count(); ++i) {
    if (!names.empty()) names += " ";
    names += pool.Get(i)->GetClassName() + "--" + pool.Get(i)->GetName();
  }
  return names;
}

struct BlockPoolTest : ::testing::Test {
  QString File(const QString& name) const { return Folder.path() + "/" + name; }
  void Write(const QString& name, const std::string& text) { WriteBytes(File(name), text); }
  // The message of the TError that loading the folder raises, or "" when it loads.
  std::string LoadError() {
    try {
      Model.Load(Folder.path());
    } catch (const TError& e) {
      return e.Message();
    }
    return {};
  }

  // A copy of the level of the test data: loading a level takes the lock of its backups,
  // which writes the lock file, and the test data stay as they are.
  QString DataLevel() {
    const QString level = Folder.filePath(QStringLiteral("Level"));
    if (!QDir(level).exists()) EXPECT_TRUE(CopyDirectory(TestDataPath("Model/Level"), level));
    return level;
  }

  TScopedServices Services;
  TScopedTestKinds Kinds;
  QTemporaryDir Folder;
  TModel Model{nullptr};
  TBlockPool& Pool = *Model.GetBlockPool();
};

}  // namespace

TEST_F(BlockPoolTest, LoadsExactlyTheBlockFilesOfTheFolderInNameOrder) {
  const QString level = DataLevel();
  Model.Load(level);
  EXPECT_EQ(Pool.GetFolder(), level);
  // Not loaded: the hidden data folder and what is in it, ".deleted", ".backup", a
  // hidden file, notes--x.txt, readme, a name with a dot, a folder named like a block.
  EXPECT_EQ(Names(Pool), "Foo--bar LuaEditor--gain TableShow--table");
  for (int i = 0; i < Pool.Count(); ++i) {
    EXPECT_EQ(Pool.Get(i)->GetIndex(), i);
    EXPECT_EQ(Pool.Get(i)->GetOwner(), &Pool);
    EXPECT_EQ(Pool.Get(i)->GetModel(), &Model);
    EXPECT_EQ(Pool.Get(i)->Stamp().Parent(), &Pool.GetStamp());
  }
  auto* gain = dynamic_cast<TTestBlock*>(Pool.FindByName("gain"));
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(UUIDToString(gain->GetUUID()), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(gain->Source, "return 1");
  EXPECT_EQ(gain->StepRate().GetRequested(), 2);
  EXPECT_TRUE(Pool.FindByName("table")->IsDisabled());

  // A class no kind carries loads as a placeholder that read the common keys.
  auto* bar = dynamic_cast<TBlockPlaceholder*>(Pool.Get(0));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetClassName(), "Foo");
  ASSERT_EQ(bar->Outputs().Count(), 1);
  EXPECT_EQ(bar->Outputs().GetPin(0)->GetSignal(0), "speed");
  EXPECT_TRUE(GetNamePool().Contains("bar"));
  EXPECT_TRUE(Services.ErrorDisplay.LuaTextErrors.empty());
}

TEST_F(BlockPoolTest, FindsByNameUUIDAndClassExactly) {
  Model.Load(DataLevel());
  TBlock* gain = Pool.Get(1);
  EXPECT_EQ(Pool.FindByName("gain"), gain);
  EXPECT_EQ(Pool.FindByName("Gain"), nullptr);
  EXPECT_EQ(Pool.FindByUUID(TUUID("3F2504E0-4F89-41D3-9A0C-0305E82C3301")), gain);
  EXPECT_EQ(Pool.FindByUUID(TUUID()), nullptr);
  EXPECT_EQ(Pool.FindByClassAndName("LuaEditor", "gain"), gain);
  EXPECT_EQ(Pool.FindByClassAndName("TableShow", "gain"), nullptr);
  EXPECT_EQ(Pool.Get(3), nullptr);
  EXPECT_EQ(Pool.Get(-1), nullptr);
}

TEST_F(BlockPoolTest, BadNamesAndDuplicatesEndTheLoad) {
  const struct {
    std::vector<std::string> files;
    std::string error;
    std::string loaded;
  } cases[] = {
      {{"LuaEditor--1x"}, "Block '1x' is not a valid lua identifier or a keyword", ""},
      {{"LuaEditor--end"}, "Block 'end' is not a valid lua identifier or a keyword", ""},
      {{"LuaEditor--"}, "Block '' is not a valid lua identifier or a keyword", ""},
      {{"LuaEditor--a-b"}, "Block 'a-b' is not a valid lua identifier or a keyword", ""},
      // The class part is not checked; the name is all after the first "--".
      {{"--x"}, "", "--x"},
      {{"Lua--Editor--x"}, "Block 'Editor--x' is not a valid lua identifier or a keyword", ""},
      // Two classes, one name: the file listed second fails, the first stays.
      {{"LuaEditor--a", "TableShow--a"}, "Block 'a' already exists", "LuaEditor--a"},
      {{"A--z", "LuaEditor--1"}, "Block '1' is not a valid lua identifier or a keyword", "A--z"},
  };
  for (const auto& c : cases) {
    QTemporaryDir folder;
    for (const std::string& name : c.files)
      WriteBytes(folder.path() + "/" + QString::fromStdString(name), BlockText("X", UUIDToString(TUUID())));
    TModel model(nullptr);
    std::string error;
    try {
      model.Load(folder.path());
    } catch (const TError& e) {
      error = e.Message();
      EXPECT_EQ(e.SourceName(), "Blocks\\BlockPool");
    }
    EXPECT_EQ(error, c.error) << c.files[0];
    EXPECT_EQ(Names(*model.GetBlockPool()), c.loaded) << c.files[0];
  }
}

TEST_F(BlockPoolTest, ALoadedNameCollidesWithABlockThePoolHoldsAlready) {
  Write("LuaEditor--a", BlockText("LuaEditor", UUIDToString(TUUID())));
  Pool.Add(std::make_unique<TTestBlock>("TableShow", "a"));
  EXPECT_EQ(LoadError(), "Block 'a' already exists");
  EXPECT_EQ(Names(Pool), "TableShow--a");
}

TEST_F(BlockPoolTest, TheSecondOfTwoFilesWithOneUUIDGetsAFreshOne) {
  const std::string uuid = "11111111-2222-4333-8444-555555555555";
  Write("LuaEditor--first", BlockText("LuaEditor", uuid));
  Write("LuaEditor--second", BlockText("LuaEditor", uuid));
  Write("Foo--third", BlockText("Foo", uuid, "  extra = { 1, 2 },\r\n"));
  Pool.Add(std::make_unique<TTestBlock>("TableShow", "before"));
  const TUUID before = Pool.Get(0)->GetUUID();
  Model.Load(Folder.path());
  ASSERT_EQ(Names(Pool), "TableShow--before Foo--third LuaEditor--first LuaEditor--second");
  EXPECT_EQ(Pool.Get(0)->GetUUID(), before);
  EXPECT_EQ(UUIDToString(Pool.Get(1)->GetUUID()), uuid);
  EXPECT_NE(UUIDToString(Pool.Get(2)->GetUUID()), uuid);
  EXPECT_NE(UUIDToString(Pool.Get(3)->GetUUID()), uuid);
  EXPECT_NE(Pool.Get(2)->GetUUID(), Pool.Get(3)->GetUUID());

  // Stored and loaded again, the blocks keep their distinct UUIDs; the placeholder
  // writes its text back unchanged.
  const std::string third = ReadBytes(File("Foo--third"));
  Pool.Remove(Pool.Get(0));
  EXPECT_EQ(Model.StoreAll(), 3);
  EXPECT_EQ(ReadBytes(File("Foo--third")), third);
  std::map<std::string, TUUID> uuids;
  for (int i = 0; i < Pool.Count(); ++i) uuids[Pool.Get(i)->GetName()] = Pool.Get(i)->GetUUID();
  TModel again(nullptr);
  again.Load(Folder.path());
  for (int i = 0; i < again.GetBlockPool()->Count(); ++i)
    EXPECT_EQ(again.GetBlockPool()->Get(i)->GetUUID(), uuids[again.GetBlockPool()->Get(i)->GetName()]);
}

TEST_F(BlockPoolTest, APlaceholderWritesARenewedUUIDIntoItsKeptText) {
  const std::string uuid = "11111111-2222-4333-8444-555555555555";
  Write("Bar--a", BlockText("Bar", uuid));
  Write("Foo--b", BlockText("Foo", uuid, "  note = \"uuid = '" + uuid + "'\",\r\n"));
  Model.Load(Folder.path());
  const TUUID renewed = Pool.Get(1)->GetUUID();
  ASSERT_NE(UUIDToString(renewed), uuid);
  Model.StoreAll();
  EXPECT_EQ(ReadBytes(File("Foo--b")),
            BlockText("Foo", UUIDToString(renewed), "  note = \"uuid = '" + uuid + "'\",\r\n"));
}

std::unique_ptr<TBlock> CreateGenericBlock(const std::string& className, const std::string& name) {
  return std::make_unique<TBlockGeneric>(className, name);
}

// Guards: a block file of a kind this vela does not know stays byte for byte through a
// level's save with nothing changed, whatever its text holds (its kind's table, another
// table, another value under its kind's name, no table, a comment, no byte), and no
// backup of it is pushed: as the generic block takes it in the program and as the
// placeholder takes it where the generic kind is missing. Only a real edit writes it:
// given a script, the generic block is written as one, its old text the newest backup.
TEST_F(BlockPoolTest, AFileOfAnUnknownKindIsKeptByteForByteByASaveWithNothingChanged) {
  const std::string uuid = "11111111-2222-4333-8444-555555555555";
  const struct {
    const char* Name;
    std::string Text;
  } forms[] = {
      {"its kind's table", BlockText("Foo", uuid, "  extra = { 1, 2 },\r\n")},
      {"its kind's table, written otherwise", "blockFoo={uuid='" + uuid + "',rateDivider=0}"},
      {"another table", BlockText("Bar", uuid)},
      {"another value under its kind's name", "blockFoo = 5\r\n"},
      {"no table", "x = 1\n"},
      {"a comment only", "-- nothing here\r\n"},
      {"no byte", ""},
  };
  struct TMaker {
    const char* Name;
    BlockFactory::TFallbackCreator Create;
  };
  struct TFallbackScope {
    ~TFallbackScope() { BlockFactory::SetFallback(nullptr); }
  } const scope;
  for (const TMaker maker : {TMaker{"generic block", &CreateGenericBlock}, TMaker{"placeholder", nullptr}}) {
    SCOPED_TRACE(maker.Name);
    BlockFactory::SetFallback(maker.Create);
    int n = 0;
    for (const auto& form : forms) {
      SCOPED_TRACE(form.Name);
      const QString level = Folder.filePath(QStringLiteral("%1-%2").arg(maker.Create ? "g" : "p").arg(++n));
      ASSERT_TRUE(QDir().mkpath(level));
      const QString file = level + "/Foo--k";
      WriteBytes(file, form.Text);
      TModel model(nullptr);
      model.Load(level);
      ASSERT_EQ(Names(*model.GetBlockPool()), "Foo--k");
      TBlock* block = model.GetBlockPool()->Get(0);
      ASSERT_EQ(dynamic_cast<TBlockGeneric*>(block) != nullptr, maker.Create != nullptr);
      EXPECT_FALSE(block->HasEditsNotInFile());
      for (int save = 0; save < 2; ++save) {
        EXPECT_EQ(model.StoreAll(), 1);
        WaitForBackups();
        EXPECT_EQ(ReadBytes(file), form.Text);
        EXPECT_EQ(BackupEntries(level + "/.backup"), 0) << "no backup pushed";
      }
      if (auto* generic = dynamic_cast<TBlockGeneric*>(block)) {
        // The user gives it a script: now it is a generic block and is written as one.
        generic->SetSource("generic = {}\nfunction generic:init() end\n");
        generic->Touch();
        EXPECT_TRUE(block->HasEditsNotInFile());
        model.StoreAll();
        WaitForBackups();
        EXPECT_NE(ReadBytes(file).find("blockGeneric"), std::string::npos) << ReadBytes(file);
        EXPECT_EQ(ReadBytes(level + "/.backup/Foo--k.~001"), form.Text);
      }
    }
  }
}

// Guards that a block file that cannot be read is not left behind as an empty block
// that a later save would write over the file.
TEST_F(BlockPoolTest, ABlockWhoseFileFailsToReadIsTakenOutAgain) {
  Write("LuaEditor--a", BlockText("LuaEditor", UUIDToString(TUUID())));
  Write("LuaEditor--b", "blockLuaEditor = { uuid = ");
  Write("LuaEditor--c", BlockText("LuaEditor", UUIDToString(TUUID())));
  EXPECT_NE(LoadError().find("Loader failure"), std::string::npos);
  EXPECT_EQ(Names(Pool), "LuaEditor--a");
  Model.StoreAll();
  EXPECT_EQ(ReadBytes(File("LuaEditor--b")), "blockLuaEditor = { uuid = ");
}

TEST_F(BlockPoolTest, RemovingRenumbersAndStepsThePoolStampAddingDoesNot) {
  for (const char* name : {"a", "b", "c"}) Pool.Add(std::make_unique<TTestBlock>("LuaEditor", name));
  const std::int64_t added = Pool.GetStamp().Value();
  TBlock* b = Pool.Get(1);
  TBlock* c = Pool.Get(2);
  Pool.Remove(Pool.Get(0));
  EXPECT_NE(Pool.GetStamp().Value(), added);
  EXPECT_EQ(Pool.Get(0), b);
  EXPECT_EQ(b->GetIndex(), 0);
  EXPECT_EQ(c->GetIndex(), 1);
  const std::int64_t removed = Pool.GetStamp().Value();
  Pool.Remove(nullptr);
  EXPECT_EQ(Pool.GetStamp().Value(), removed);
  // A block's own Remove goes through its owner.
  c->Remove();
  EXPECT_EQ(Names(Pool), "LuaEditor--b");
  Pool.Clear();
  EXPECT_EQ(Pool.Count(), 0);
}

TEST_F(BlockPoolTest, StoreAllWritesEveryBlockAndLoadingReadsItBack) {
  auto block = std::make_unique<TTestBlock>("LuaEditor", "gain");
  block->Source = "return 'x'";
  block->SetDisabled(true);
  const TUUID uuid = block->GetUUID();
  Pool.SetFolder(Folder.path());
  Pool.Add(std::move(block));
  Pool.Add(std::make_unique<TTestBlock>("TableShow", "t"));
  EXPECT_EQ(Pool.StoreAll(), 2);
  TModel again(nullptr);
  again.Load(Folder.path());
  ASSERT_EQ(Names(*again.GetBlockPool()), "LuaEditor--gain TableShow--t");
  auto* gain = dynamic_cast<TTestBlock*>(again.GetBlockPool()->Get(0));
  EXPECT_EQ(gain->GetUUID(), uuid);
  EXPECT_EQ(gain->Source, "return 'x'");
  EXPECT_TRUE(gain->IsDisabled());
}

namespace {

// Records the tree as indented lines "text [image]".
class TRecordingTree : public TSearchTree {
public:
  struct TNodeData {
    std::string Text;
    int Image;
    TNodeData* Parent;
    std::vector<std::unique_ptr<TNodeData>> Children;
  };
  void SetText(TNode node, const std::string& text) override { static_cast<TNodeData*>(node)->Text = text; }
  TNode AddChild(TNode parent, const std::string& text, int image, int, bool) override {
    TNodeData* p = parent ? static_cast<TNodeData*>(parent) : &Root;
    p->Children.push_back(std::make_unique<TNodeData>(TNodeData{text, image, p, {}}));
    return p->Children.back().get();
  }
  void BeginUpdate() override { Log += "begin;"; }
  void EndUpdate() override { Log += "end;"; }
  int ChildCount(TNode node) override { return int(static_cast<TNodeData*>(node)->Children.size()); }
  void DeleteNode(TNode node) override {
    auto* n = static_cast<TNodeData*>(node);
    auto& siblings = n->Parent->Children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
      if (it->get() == n) {
        siblings.erase(it);
        return;
      }
  }
  std::string Text() const {
    std::string out;
    Dump(Root, 0, out);
    return out;
  }
  void Dump(const TNodeData& node, int depth, std::string& out) const {
    for (const auto& child : node.Children) {
      out += std::string(std::size_t(depth) * 2, ' ') + child->Text + " [" + std::to_string(child->Image) + "]\n";
      Dump(*child, depth + 1, out);
    }
  }
  TNodeData Root{"", 0, nullptr, {}};
  std::string Log;
};

// A kind whose search finds its own source text.
class TSearchableBlock : public TTestBlock {
public:
  using TTestBlock::TTestBlock;
  void FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) override {
    if (Source.find(text) != std::string::npos) tree.AddChild(node, "source", TStructureTree::NoImage, 0, false);
  }
};

}  // namespace

TEST_F(BlockPoolTest, FillsTheStructureTreeAndKeepsOnlyBlocksWithSearchHits) {
  auto a = std::make_unique<TSearchableBlock>("LuaEditor", "a");
  a->Source = "print(speed)";
  Pool.Add(std::move(a));
  Pool.Add(std::make_unique<TSearchableBlock>("TableShow", "b"));
  TRecordingTree structure;
  Model.FillStructureTree(structure, true);
  EXPECT_EQ(structure.Text(), "Model [1]\n  Blocks [2]\n    a [3]\n    b [3]\n");

  TRecordingTree search;
  Model.FindText(search, "speed");
  EXPECT_EQ(search.Text(), "LuaEditor--a [-1]\n  source [-1]\n");
  EXPECT_EQ(search.Log, "begin;end;");
}

TEST(BlockPoolDeathTest, APoolNeedsAModel) {
  EXPECT_DEATH(TBlockPool(nullptr), "Assertion failed: Model, file Blocks.BlockPool, line [0-9]+");
}

TEST_F(BlockPoolTest, StoringALevelKeepsTheEarlierVersionsAsBackups) {
  Pool.SetFolder(Folder.path());
  auto* block = static_cast<TTestBlock*>(Pool.Get(Pool.Add(std::make_unique<TTestBlock>("LuaEditor", "a"))));
  std::vector<std::string> versions;
  for (const char* source : {"one", "two", "three"}) {
    block->Source = source;
    const std::int64_t stamp = block->Stamp().Value();
    Pool.StoreAll();
    EXPECT_NE(block->Stamp().Value(), stamp);
    versions.push_back(ReadBytes(File("LuaEditor--a")));
  }
  EXPECT_NE(versions[2].find("source = 'three'"), std::string::npos) << versions[2];
  EXPECT_EQ(ReadBytes(File(".backup/LuaEditor--a.~001")), versions[1]);
  EXPECT_EQ(ReadBytes(File(".backup/LuaEditor--a.~002")), versions[0]);
  EXPECT_FALSE(QFile::exists(File(".backup/LuaEditor--a.~003")));
  // Guards that saving an unchanged level keeps the real earlier versions in the backups.
  Pool.StoreAll();
  Pool.StoreAll();
  EXPECT_EQ(ReadBytes(File("LuaEditor--a")), versions[2]);
  EXPECT_EQ(ReadBytes(File(".backup/LuaEditor--a.~001")), versions[1]);
  EXPECT_FALSE(QFile::exists(File(".backup/LuaEditor--a.~003")));
  // No temporary is left beside the files.
  EXPECT_EQ(QDir(Folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"LuaEditor--a"});
}

TEST_F(BlockPoolTest, FilesOfAStoreGroupAreInPlaceOnlyAfterTheOutermostCommit) {
  {
    TBlockStoreGroup outer;
    {
      TBlockStoreGroup inner;
      EXPECT_EQ(TBlockStoreGroup::Current(), &outer);
      inner.Add(File("LuaEditor--a"), "a");
      inner.Commit();
    }
    EXPECT_FALSE(QFile::exists(File("LuaEditor--a")));
    EXPECT_EQ(outer.Count(), 1);
    outer.Commit();
    EXPECT_EQ(ReadBytes(File("LuaEditor--a")), "a");
  }
  EXPECT_EQ(TBlockStoreGroup::Current(), nullptr);
  {
    TBlockStoreGroup dropped;
    dropped.Add(File("LuaEditor--b"), "b");
  }
  EXPECT_FALSE(QFile::exists(File("LuaEditor--b")));
}

// Protects: a group whose files cannot be put in place keeps every numbered backup, for
// one file and for a level of many, whose backups move up while the group writes and go
// back when it fails.
TEST_F(BlockPoolTest, AStoreGroupThatFailsToPutItsFilesInPlaceKeepsTheBackups) {
  for (const int files : {1, 60}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    QTemporaryDir folder;
    const auto path = [&](const QString& name) { return folder.filePath(name); };
    const auto file = [&](int f) { return path(QStringLiteral("LuaEditor--a%1").arg(f)); };
    const auto backup = [&](int f, int n) {
      return ReadBytes(path(QString(".backup/LuaEditor--a%1.~%2").arg(f).arg(n, 3, 10, QLatin1Char('0'))));
    };
    ASSERT_TRUE(QDir().mkpath(path(".backup")));
    for (int f = 0; f < files; ++f) {
      for (int n = 1; n <= 10; ++n)
        ASSERT_TRUE(WriteTextFile(path(QString(".backup/LuaEditor--a%1.~%2").arg(f).arg(n, 3, 10, QLatin1Char('0'))),
                                  "version " + std::to_string(11 - n)));
      ASSERT_TRUE(WriteTextFile(file(f), "version 11"));
    }
    const auto backups = [&](int f) {
      std::string text;
      for (const QString& name : QDir(path(".backup")).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (name.contains(QStringLiteral("--a%1.").arg(f))) text += name.toStdString() + "=" + ReadBytes(path(".backup/" + name)) + " ";
      return text;
    };
    const int last = files - 1;
    const std::string before = backups(last);
    {
      TBlockStoreGroup group;
      for (int f = 0; f < files; ++f) group.Add(file(f), "version 12");
      // Another program puts a folder in the last file's place before the group commits.
      ASSERT_TRUE(QFile::remove(file(last)));
      ASSERT_TRUE(QDir().mkpath(file(last) + "/inside"));
      EXPECT_THROW(group.Commit(), TError);
    }
    WaitForBackups();
    // The files put in place before the failure have their previous version as the
    // newest backup; the one that could not be put in place keeps its backups as they
    // were. No pending copy is left.
    for (int f = 0; f < last; ++f) {
      SCOPED_TRACE(f);
      EXPECT_EQ(ReadBytes(file(f)), "version 12");
      EXPECT_EQ(backup(f, 1), "version 11");
      EXPECT_EQ(backup(f, 2), "version 10");
      EXPECT_EQ(backup(f, 10), "version 2");
    }
    EXPECT_EQ(backups(last), before);
    EXPECT_EQ(BackupEntries(path(".backup")), 10 * files);

    // The same save once more succeeds for the last file: its old content is the newest
    // backup, the oldest goes; the others hold their text already and stay as they are.
    ASSERT_TRUE(QDir(file(last)).removeRecursively());
    ASSERT_TRUE(WriteTextFile(file(last), "version 11"));
    {
      TBlockStoreGroup group;
      for (int f = 0; f < files; ++f) group.Add(file(f), "version 12");
      group.Commit();
    }
    WaitForBackups();
    for (const int f : {0, last}) {
      EXPECT_EQ(ReadBytes(file(f)), "version 12");
      EXPECT_EQ(backup(f, 1), "version 11");
      EXPECT_EQ(backup(f, 2), "version 10");
      EXPECT_EQ(backup(f, 10), "version 2");
    }
    EXPECT_EQ(BackupEntries(path(".backup")), 10 * files);
  }
}

// Loads a level of enough generic blocks that their states are made ahead and their
// files read ahead on helper threads (where the process may use two processors).
// What a block's state reaches of its libraries: the block table, the window library
// (which opens on first use), the modules require finds, and how many entries the
// registry holds.
std::string LibrariesOf(lua_State* L) {
  const char* probe =
      "local names = {}\n"
      "for name in pairs(package.preload) do names[#names + 1] = name end\n"
      "table.sort(names)\n"
      "return type(block) .. ' ' .. type(gui) .. ' ' .. table.concat(names, ',')";
  if (LuaDoString(L, probe, 1) != 1) return "probe failed";
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  int entries = 0;
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
    ++entries;
    lua_pop(L, 1);
  }
  return text + " registry " + std::to_string(entries);
}

// Loads a level of 150 generic blocks and checks each; gives what each block's state
// reaches of its libraries (the same for every block).
std::string LoadAndCheckLargeGenericLevel(BlockPoolTest& test) {
  // Enough blocks that their states are made ahead on a helper thread: each block still
  // runs its own script with its own parameters, and one that fails fails alone.
  const std::string gain = "generic = { parameter = { k = 0 } }\n"
                           "function generic:init() inits = (inits or 0) + 1; seen = self.parameter.k end\n";
  const std::string other = "generic = { parameter = { k = 0 } }\n"
                            "function generic:init() other = true; seen = self.parameter.k * 2 end\n";
  const std::string failing = "generic = {}\nfunction generic:init() error('no way') end\n";
  struct TGenericFallback {
    TGenericFallback() {
      BlockFactory::SetFallback([](const std::string& className, const std::string& name) -> std::unique_ptr<TBlock> {
        return std::make_unique<TBlockGeneric>(className, name);
      });
    }
    ~TGenericFallback() { BlockFactory::SetFallback(nullptr); }
  } fallback;
  constexpr int Count = 150;
  for (int i = 0; i < Count; ++i) {
    const std::string& source = i == 77 ? failing : i % 7 == 3 ? other : gain;
    char name[32];
    std::snprintf(name, sizeof name, "Gain--g%03d", i);
    TUUID uuid;
    test.Write(name, "blockGeneric = {\r\n  libraryPath = 'lib/gain',\r\n  uuid = '" + UUIDToString(uuid) +
                    "',\r\n  parameter = [[\r\n  k = " + std::to_string(i) + ",]],\r\n  source = [=[\r\n" + source +
                    "]=],\r\n}\r\n");
  }
  test.Model.Load(test.Folder.path());
  std::set<std::string> libraries;
  EXPECT_EQ(test.Pool.Count(), Count);
  if (test.Pool.Count() != Count) return {};
  for (int i = 0; i < Count; ++i) {
    SCOPED_TRACE(i);
    auto* block = dynamic_cast<TBlockGeneric*>(test.Pool.Get(i));
    EXPECT_NE(block, nullptr);
    if (!block) continue;
    if (i == 77) {
      EXPECT_EQ(block->Lua(), nullptr);  // fault state
      continue;
    }
    EXPECT_NE(block->Lua(), nullptr);
    if (!block->Lua()) continue;
    lua_State* L = block->Lua()->State();
    if (LuaDoString(L, "return tostring(seen) .. ' ' .. tostring(inits) .. ' ' .. tostring(other)", 1) != 1) {
      ADD_FAILURE() << "the script's values cannot be read";
      continue;
    }
    const std::string expected = i % 7 == 3 ? std::to_string(2 * i) + " nil true" : std::to_string(i) + " 1 nil";
    EXPECT_EQ(std::string(lua_tostring(L, -1)), expected);
    lua_pop(L, 1);
    libraries.insert(LibrariesOf(L));
  }
  EXPECT_EQ(libraries.size(), 1u);
  return libraries.empty() ? std::string() : *libraries.begin();
}

// Restricts this process to the first processor it may use, for the scope.
class TOneProcessor {
public:
  TOneProcessor() {
    CPU_ZERO(&FAll);
    EXPECT_EQ(sched_getaffinity(0, sizeof FAll, &FAll), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &FAll)) {
        CPU_SET(cpu, &one);
        break;
      }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~TOneProcessor() { sched_setaffinity(0, sizeof FAll, &FAll); }

private:
  cpu_set_t FAll;
};

TEST_F(BlockPoolTest, ALargeLevelOfGenericBlocksGivesEachBlockItsOwnState) { LoadAndCheckLargeGenericLevel(*this); }

// On a single processor the load makes no helpers (they could only take turns with the
// loading thread); the blocks come out the same.
TEST_F(BlockPoolTest, OnOneProcessorALargeLevelLoadsTheSameWithoutHelpers) {
  const TOneProcessor one;
  LoadAndCheckLargeGenericLevel(*this);
}

// States made ahead get their libraries on the helper: a block reaches the same
// libraries, and its registry holds as much, as where the loading thread made it.
TEST_F(BlockPoolTest, StatesMadeAheadReachTheLibrariesOfStatesMadeOnTheSpot) {
  const std::string ahead = LoadAndCheckLargeGenericLevel(*this);
  Pool.Clear();
  std::string onTheSpot;
  {
    const TOneProcessor one;
    onTheSpot = LoadAndCheckLargeGenericLevel(*this);
  }
  EXPECT_EQ(ahead, onTheSpot);
  EXPECT_EQ(ahead.rfind("table ", 0), 0u) << ahead;
  EXPECT_NE(ahead.find(",sys,"), std::string::npos) << ahead;
}
