/*
 * Runs a model on a temporary folder and checks both its block pool and the files it leaves there.
 * Blocks added through the model are written to the folder at once, under a name made of class and
 * block name; snapshots and deletions then copy or move that file, and the block's data folder if
 * there is one, under a time stamp. Lookups by path, UUID and class go down into nested pools. The
 * last part covers the block list, a sequence of block pointers that can repeat and be sorted.
 */
#include "Model/Model.h"
#include "Model/ModelServices.h"

#include "Avatar/Avatar.h"
#include "Blocks/AvatarPoolHolder.h"
#include "Blocks/Block.h"
#include "Blocks/BlockList.h"
#include "Blocks/BlockPool.h"
#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Core/UUID.h"
#include "common/TestSupport.h"
#include "TestKinds.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// A file that can't be opened gives "<missing>", so it can't be mistaken for an empty one.
std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Hidden entries have to be asked for, because the names of data folders begin with a dot. The
// result is sorted by name, which the tests rely on when they take entries by index.
QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The order of the members matters: the services and kinds are set up before the model and outlive
// it, the folder exists before the model is pointed at it, and Pool is a reference into Model and
// so has to follow it.
struct ModelTest : ::testing::Test {
  ModelTest() { Model.SetDirectory(Folder.path()); }
  // Without a pool the block goes into the model's own. The cast holds because the registered test
  // kinds create TTestBlock objects.
  TTestBlock* Add(const std::string& className, const std::string& name, TBlockPool* pool = nullptr) {
    return static_cast<TTestBlock*>(Model.AddBlock(pool ? pool : &Pool, className, false, name));
  }
  // Returns the message of the error thrown by Add, or an empty string when nothing is thrown. It
  // also checks that the error names the model as its source.
  std::string AddError(const std::string& className, const std::string& name) {
    try {
      Add(className, name);
    } catch (const TError& e) {
      EXPECT_EQ(e.SourceName(), "Model\\Model");
      return e.Message();
    }
    return {};
  }
  QString Path(const QString& name) const { return Folder.path() + "/" + name; }

  TScopedServices Services;
  TScopedTestKinds Kinds;
  QTemporaryDir Folder;
  TModel Model{nullptr};
  TBlockPool& Pool = *Model.GetBlockPool();
};

}  // namespace

TEST_F(ModelTest, ANewModelHasAnEmptyPoolAndNoBytecodeSizes) {
  TModel model(nullptr);
  ASSERT_NE(model.GetBlockPool(), nullptr);
  EXPECT_EQ(model.GetBlockPool()->Count(), 0);
  EXPECT_EQ(model.GetBlockPool()->GetModel(), &model);
  EXPECT_EQ(model.GetProject(), nullptr);
  EXPECT_EQ(model.GetBytecodeSize(), -1);
  EXPECT_EQ(model.GetStrippedBytecodeSize(), -1);
}

TEST_F(ModelTest, TheFactoryKnowsRegisteredClassesByTheirExactName) {
  EXPECT_EQ(TModel::CreateBlock("TableShow", "t")->GetClassName(), "TableShow");
  // The match is case sensitive, and an unknown class gives null instead of an error.
  EXPECT_EQ(TModel::CreateBlock("tableShow", "t"), nullptr);
  EXPECT_EQ(TModel::CreateBlock("showSubSystem", "t"), nullptr);
  EXPECT_EQ(TModel::CreateBlock("Foo", "t"), nullptr);
  // For a file of an unknown class the factory makes a placeholder instead of null. It keeps the
  // class name it was asked for and supports no target.
  const auto placeholder = BlockFactory::CreateForFile("Foo", "t");
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->GetClassName(), "Foo");
  EXPECT_EQ(placeholder->SupportsTarget(""), 0);
}

TEST_F(ModelTest, AddBlockStoresTheNewBlockAtOnce) {
  TTestBlock* block = Add("TableShow", "table1");
  EXPECT_EQ(Pool.Get(0), block);
  EXPECT_EQ(block->GetIndex(), 0);
  EXPECT_TRUE(QFileInfo(Path("TableShow--table1")).isFile());
  // The stored file uses CR LF line ends, and the UUID is the first entry after the opening line.
  EXPECT_NE(ReadBytes(Path("TableShow--table1")).find("blockTableShow = {\r\n  uuid = '" + UUIDToString(block->GetUUID())),
            std::string::npos);
  EXPECT_TRUE(GetNamePool().Contains("table1"));
}

TEST_F(ModelTest, AddBlockChecksInOrderAndLeavesThePoolAsItWas) {
  Add("TableShow", "a");
  // The listing is taken once the first block is stored. Comparing it at the end shows that none
  // of the failing calls left a file or folder behind.
  const QStringList entries = Entries(Folder.path());
  ASSERT_TRUE(entries.contains("TableShow--a"));
  const struct {
    const char* className;
    const char* name;
    const char* error;
  } cases[] = {
      {"Table Show", "b", "Class name is not valid"},
      {"end", "b", "Class name is not valid"},
      {"", "b", "Class name is not valid"},
      {"Table Show", "end", "Class name is not valid"},  // the class is checked first
      {"TableShow", "end", "Name is not valid"},
      {"TableShow", "1x", "Name is not valid"},
      {"TableShow", "", "Name is not valid"},
      {"Foo", "a", "Block 'a' already exists"},  // the name before the class
      {"LuaEditor", "a", "Block 'a' already exists"},
      {"Foo", "b", "Unknown block class name 'Foo'"},
      {"tableShow", "b", "Unknown block class name 'tableShow'"},
  };
  // The cases fix the order of the checks: valid class name, valid block name, name not yet taken,
  // class known. "Foo" with the name "a" fails on the taken name, and with "b" on the class.
  for (const auto& c : cases) {
    const int constructed = TTestBlock::Constructed;
    EXPECT_EQ(AddError(c.className, c.name), c.error) << c.className << " " << c.name;
    EXPECT_EQ(TTestBlock::Constructed, constructed) << "no object before the checks pass";
    EXPECT_EQ(Pool.Count(), 1);
  }
  EXPECT_EQ(Entries(Folder.path()), entries);
}

TEST_F(ModelTest, FindBlockByPathWalksNestedPools) {
  TTestBlock* sub = Add("ShowSubSystem", "Sub");
  TTestBlock* chart = Add("LuaEditor", "Chart");
  // Nested pools are searched through their parent block, so `inner` is reached as Sub.Inner and
  // does not appear in the model's own pool.
  sub->Nested = std::make_unique<TBlockPool>(&Model);
  TBlock* inner = sub->Nested->Get(sub->Nested->Add(std::make_unique<TTestBlock>("LuaEditor", "Inner")));
  const struct {
    const char* path;
    TBlock* found;
  } cases[] = {
      {"Sub.Inner", inner}, {"Sub", sub},      {"Sub.", sub},          {"Chart", chart},
      {".Sub", nullptr},    {"", nullptr},     {".", nullptr},         {"Chart.x", nullptr},
      {"Sub.x", nullptr},   {"Sub..", nullptr}, {"Sub.Inner.x", nullptr}, {"sub.Inner", nullptr},
      {"Sub.Inner.", inner},
  };
  // One dot at the end is accepted, as in "Sub.", but an empty part elsewhere finds nothing. Names
  // are case sensitive, and a path that goes below a block without a nested pool, such as
  // "Chart.x", gives null.
  for (const auto& c : cases) EXPECT_EQ(Model.FindBlockByPath(c.path), c.found) << c.path;

  EXPECT_EQ(Model.FindBlockByUUID(inner->GetUUID()), inner);
  EXPECT_EQ(Model.FindBlockByUUID(chart->GetUUID()), chart);
  // Each TUUID made this way is a new value, so it matches no block.
  EXPECT_EQ(Model.FindBlockByUUID(TUUID()), nullptr);
  // Pre-order: a block, then its nested pool, then the next block.
  const QStringList editors = Model.FindBlocksByClassName("LuaEditor");
  EXPECT_EQ(editors, (QStringList{QString::fromStdString(UUIDToString(inner->GetUUID())),
                                  QString::fromStdString(UUIDToString(chart->GetUUID()))}));
  EXPECT_TRUE(Model.FindBlocksByClassName("luaEditor").isEmpty());
}

namespace {

// A sub-system block with an avatar pool of its own, reached by the model through the
// TAvatarPoolHolder interface.
class TTestSubSystem : public TTestBlock, public TAvatarPoolHolder {
public:
  TTestSubSystem(const std::string& name) : TTestBlock("ShowSubSystem", name) {}
  TAvatarPool* GetAvatarPool() override { return &Avatars; }
  TAvatarPool Avatars{"ShowSubSystem"};
};

}  // namespace

TEST_F(ModelTest, AvatarsAreFoundInTheSubSystemsOfEveryLevel) {
  auto outer = std::make_unique<TTestSubSystem>("outer");
  TTestSubSystem* o = outer.get();
  Pool.Add(std::move(outer));
  o->Nested = std::make_unique<TBlockPool>(&Model);
  auto inner = std::make_unique<TTestSubSystem>("inner");
  TTestSubSystem* i = inner.get();
  o->Nested->Add(std::move(inner));
  const TUUID a, b;
  // This avatar comes first so that the one searched for is at index 1, which shows that the
  // search goes beyond the first entry.
  o->Avatars.Add(new TAvatar(10, 10, 60, 60));
  o->Avatars.Add(new TAvatar(a));
  i->Avatars.Add(new TAvatar(b));
  EXPECT_EQ(Model.FindAvatarByUUID(a), o->Avatars.Get(1));
  EXPECT_EQ(Model.FindAvatarByUUID(b), i->Avatars.Get(0));
  EXPECT_EQ(Model.FindAvatarByUUID(TUUID()), nullptr);
  EXPECT_EQ(TModel(nullptr).FindAvatarByUUID(a), nullptr);
}

TEST_F(ModelTest, ASnapshotCopiesTheFileAndTheDataFolder) {
  TTestBlock* block = Add("LuaEditor", "a");
  // Passing true creates the data folder, which the file below needs.
  const QString hidden = block->GetOwnHiddenDataPath(true);
  QFile data(hidden + "/data.csv");
  ASSERT_TRUE(data.open(QIODevice::WriteOnly));
  data.write("1;2\n");
  data.close();
  // The clock may pass to the next second during the snapshot, so the time is taken before and
  // after, and either stamp is accepted.
  const QString before = Model.TimeStamp(QDateTime::currentDateTime());
  Model.SnapshotBlock("LuaEditor--a");
  const QString after = Model.TimeStamp(QDateTime::currentDateTime());

  const QStringList entries = Entries(Path(".snapshoot"));
  ASSERT_EQ(entries.size(), 2) << entries.join("|").toStdString();
  // Entry 0 is the data folder and entry 1 the file, since after the same stamp and space a dot
  // sorts before a letter. The stamp is the text up to the first space.
  const QString stamp = entries[1].section(' ', 0, 0);
  EXPECT_TRUE(stamp == before || stamp == after) << stamp.toStdString();
  EXPECT_EQ(entries, (QStringList{stamp + " .LuaEditor--a", stamp + " LuaEditor--a"}));
  EXPECT_EQ(ReadBytes(Path(".snapshoot/" + stamp + " LuaEditor--a")), ReadBytes(Path("LuaEditor--a")));
  EXPECT_EQ(ReadBytes(Path(".snapshoot/" + stamp + " .LuaEditor--a/data.csv")), "1;2\n");
  EXPECT_EQ(Pool.Count(), 1);
}

// Guards that a second snapshot within the same second keeps the first one.
TEST_F(ModelTest, TwoSnapshotsWithinOneSecondAreBothKept) {
  TTestBlock* block = Add("LuaEditor", "a");
  block->Source = "first";
  block->Store();
  const std::string first = ReadBytes(Path("LuaEditor--a"));
  Model.SnapshotBlock("LuaEditor--a");
  block->Source = "second";
  block->Store();
  const std::string second = ReadBytes(Path("LuaEditor--a"));
  Model.SnapshotBlock("LuaEditor--a");
  // Without a data folder only the files are copied.
  const QStringList entries = Entries(Path(".snapshoot"));
  ASSERT_EQ(entries.size(), 2) << entries.join("|").toStdString();
  std::vector<std::string> contents;
  for (const QString& name : entries) contents.push_back(ReadBytes(Path(".snapshoot/" + name)));
  // The listing gives the copies in the order they were made. Within one second the second name
  // has "-1" after the stamp, and a space sorts before a hyphen; otherwise its stamp is later.
  EXPECT_EQ(contents, (std::vector<std::string>{first, second}));
}

TEST_F(ModelTest, ATakenTimeStampGetsTheFirstFreeCounter) {
  const QString folder = Path("service");
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString stamp = "20261214101500";
  EXPECT_EQ(TModel::FreeTimeStamp(folder, stamp, "LuaEditor--a"), stamp);
  // Opening for writing creates an empty file, which is enough to make the stamp taken for this
  // block name.
  QFile(folder + "/" + stamp + " LuaEditor--a").open(QIODevice::WriteOnly);
  EXPECT_EQ(TModel::FreeTimeStamp(folder, stamp, "LuaEditor--a"), stamp + "-1");
  // The stamp is taken per block file, so another name can still use it without a counter.
  EXPECT_EQ(TModel::FreeTimeStamp(folder, stamp, "LuaEditor--b"), stamp);
  // A data folder alone takes the stamp too.
  QDir().mkdir(folder + "/" + stamp + "-1 .LuaEditor--a");
  // The plain stamp is taken by a file and "-1" by a folder, so counting goes on to "-2".
  EXPECT_EQ(TModel::FreeTimeStamp(folder, stamp, "LuaEditor--a"), stamp + "-2");
  EXPECT_EQ(TModel::TimeStamp(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "20260102030405");
}

TEST_F(ModelTest, DeletingMovesFileAndDataFolderAndRemovesTheBlock) {
  TTestBlock* a = Add("LuaEditor", "a");
  TTestBlock* b = Add("TableShow", "b");
  // The content is read while the file is still in place, to compare it with the moved copy.
  const std::string file = ReadBytes(Path("LuaEditor--a"));
  a->GetOwnHiddenDataPath(true);
  // The block leaves the pool here, so `a` must not be used after this call.
  Model.MoveBlockToDeleted("LuaEditor--a");
  EXPECT_EQ(Pool.Count(), 1);
  EXPECT_EQ(Pool.Get(0), b);
  // Removal closes the gap in the pool, so b goes from index 1 to 0.
  EXPECT_EQ(b->GetIndex(), 0);
  EXPECT_FALSE(QFileInfo::exists(Path("LuaEditor--a")));
  EXPECT_FALSE(QFileInfo::exists(Path(".LuaEditor--a")));
  const QStringList deleted = Entries(Path(".deleted"));
  ASSERT_EQ(deleted.size(), 2) << deleted.join("|").toStdString();
  const QString stamp = deleted[0].section(' ', 0, 0);
  EXPECT_EQ(deleted, (QStringList{stamp + " .LuaEditor--a", stamp + " LuaEditor--a"}));
  EXPECT_EQ(ReadBytes(Path(".deleted/" + stamp + " LuaEditor--a")), file);

  // Guards that a block of the same name deleted again within the same second keeps the
  // earlier copy; without a data folder only the file moves.
  Add("LuaEditor", "a");
  Model.MoveToDeleted(&Pool, Pool.FindByName("a"));
  EXPECT_EQ(Pool.Count(), 1);
  // Two entries from the first deletion and one file from the second.
  EXPECT_EQ(Entries(Path(".deleted")).size(), 3);
}

TEST_F(ModelTest, OperationsOnAMissingBlockNameTheFile) {
  Add("LuaEditor", "a");
  // Both functions take the file name alone, so one loop can run them through a member pointer and
  // expect the same message.
  for (auto operation : {&TModel::SnapshotBlock, &TModel::MoveBlockToDeleted}) {
    try {
      (Model.*operation)("LuaEditor--zz");
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_EQ(e.Message(), "Block 'LuaEditor--zz' not found");
    }
  }
  // Only the name part counts, and without "--" it is empty.
  EXPECT_THROW(Model.SnapshotBlock("a"), TError);
  // The class part is not compared: "Other--a" finds the block named a, although its class is
  // LuaEditor.
  EXPECT_NO_THROW(Model.SnapshotBlock("Other--a"));
  EXPECT_EQ(Pool.Count(), 1);
}

namespace {

// Keeps the texts it is given instead of opening a window, so the test can run without a user and
// look at them afterwards.
class TRecordingTextDialog : public TTextDialogService {
public:
  void ShowText(const std::string& text) override { Texts.push_back(text); }
  std::vector<std::string> Texts;
};

class TAvatarSourceBlock : public TTestBlock {
public:
  using TTestBlock::TTestBlock;
  std::string GetAvatarSource() override { return "avatar of " + GetName(); }
};

}  // namespace

TEST_F(ModelTest, TheAvatarSourceIsShownInTheTextDialog) {
  TRecordingTextDialog dialog;
  // The service keeps a pointer to this local object, so it has to be reset before the test
  // returns.
  ModelServices::SetTextDialog(&dialog);
  Pool.Add(std::make_unique<TAvatarSourceBlock>("LuaEditor", "a"));
  Model.ShowAvatarSource(&Pool, "a");
  try {
    Model.ShowAvatarSource(&Pool, "b");
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Block 'b' not found");
  }
  ModelServices::SetTextDialog(nullptr);
  // One entry shows that the failed call for "b" did not reach the dialog.
  EXPECT_EQ(dialog.Texts, std::vector<std::string>{"avatar of a"});
}

TEST_F(ModelTest, SetDirectoryFreesTheBlocksAndStoreAllWritesThem) {
  Add("LuaEditor", "a");
  QTemporaryDir other;
  // Changing the folder empties the pool but keeps the pool object, so the reference Pool stays
  // usable while pointers to the old blocks do not.
  Model.SetDirectory(other.path());
  EXPECT_EQ(Pool.Count(), 0);
  EXPECT_EQ(Pool.GetFolder(), other.path());
  Pool.Add(std::make_unique<TTestBlock>("LuaEditor", "b"));
  // The result is the number of blocks written.
  EXPECT_EQ(Model.StoreAll(), 1);
  EXPECT_TRUE(QFileInfo(other.path() + "/LuaEditor--b").isFile());
}

// The list holds pointers to blocks that live on the stack here, so it must not delete them.
TEST(BlockList, KeepsEntriesInOrderWithDuplicates) {
  TTestBlock a("LuaEditor", "a"), b("LuaEditor", "b");
  TBlockList list;
  for (TBlock* block : {&a, &b, &a, &a}) list.Add(block);
  const int expected[] = {0, 0, 1, 2};
  // For each position the list counts the earlier entries with the same block. In a, b, a, a the
  // last a has two before it. A position outside the list gives 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.DuplicatesBefore(i), expected[i]) << i;
  EXPECT_EQ(list.DuplicatesBefore(4), 0);
  EXPECT_EQ(list.DuplicatesBefore(-1), 0);
  EXPECT_EQ(list.Get(4), nullptr);
  // Removes the first entry of a and leaves the later ones, so the list becomes b, a, a.
  list.Remove(&a);
  EXPECT_EQ(list.Get(0), &b);
  EXPECT_EQ(list.Count(), 3);
  // Adding a list to itself has to stop at the old end, or it would keep reading what it adds.
  // From 3 entries it gets 6, and index 3 is b again.
  list.AddAll(list);
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Get(3), &b);
}

TEST(BlockList, SortsByByteOrderOfNamesAndByPriority) {
  TTestBlock lower("LuaEditor", "a"), upper("LuaEditor", "B"), under("LuaEditor", "_x"), two("LuaEditor", "a2");
  TBlockList names;
  for (TBlock* block : {&two, &lower, &under, &upper}) names.Add(block);
  // Names are compared by character code and not by the rules of a language: 'B' is 66, '_' is 95
  // and 'a' is 97. A name that is the start of another comes first.
  names.SortByName();
  EXPECT_EQ(names.Get(0), &upper);  // "B" < "_x" < "a" < "a2"
  EXPECT_EQ(names.Get(1), &under);
  EXPECT_EQ(names.Get(2), &lower);
  EXPECT_EQ(names.Get(3), &two);

  TTestBlock p1("LuaEditor", "p1"), p5("LuaEditor", "p5"), p3("LuaEditor", "p3"), q5("LuaEditor", "q5");
  p1.SetPriority(1);
  p5.SetPriority(5);
  p3.SetPriority(3);
  q5.SetPriority(5);
  TBlockList priorities;
  for (TBlock* block : {&p1, &p5, &p3, &q5}) priorities.Add(block);
  // The highest priority comes first. p5 and q5 both have 5, and p5 was added earlier, so it stays
  // ahead.
  priorities.SortByPriority();
  // Equal priorities keep their order, so every preparation orders the same.
  EXPECT_EQ(priorities.Get(0), &p5);
  EXPECT_EQ(priorities.Get(1), &q5);
  EXPECT_EQ(priorities.Get(2), &p3);
  EXPECT_EQ(priorities.Get(3), &p1);
}

TEST_F(ModelTest, ABlockListFromAPoolHoldsItsBlocksInOrder) {
  Add("LuaEditor", "z");
  Add("LuaEditor", "y");
  // The names are added as z, then y, so a list sorted by name would fail the checks below.
  const TBlockList list = TBlockList::FromPool(Pool);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(0), Pool.Get(0));
  EXPECT_EQ(list.Get(1), Pool.Get(1));
}
