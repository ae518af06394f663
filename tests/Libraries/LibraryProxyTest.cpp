// The library tree entries: hash values and symbol keys, the tree a library folder
// gives, the blocks a folder, an archive and a synchronised folder list, and the texts
// of entries that have no source.
#include "Libraries/LibraryProxy.h"

#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/TextHash.h"
#include "LibraryTestSupport.h"
#include "Lua/LuaError.h"

#include <QListWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>


namespace {

// Records the keys the entries ask symbols for.
class TRecordingOwner : public TProxyOwner {
public:
  void MakeSymbol(QListWidgetItem* item, std::uint64_t key) override { Keys.emplace_back(item->text(), key); }
  std::vector<std::pair<QString, std::uint64_t>> Keys;
};

struct TTree {
  explicit TTree(const QString& folder, TProxyOwner* owner) {
    Root = new TProxyTreeItem(&Widget);
    Root->Entry = std::make_unique<TProxyNodeRoot>(owner, Root, folder);
  }
  QTreeWidgetItem* Child(const QString& text) const {
    for (int i = 0; i < Root->childCount(); ++i)
      if (Root->child(i)->text(0) == text) return Root->child(i);
    return nullptr;
  }
  QStringList ChildTexts() const {
    QStringList texts;
    for (int i = 0; i < Root->childCount(); ++i) texts << Root->child(i)->text(0);
    return texts;
  }
  QTreeWidget Widget;
  TProxyTreeItem* Root;
};

QStringList Captions(const QListWidget& list) {
  QStringList captions;
  for (int i = 0; i < list.count(); ++i) captions << list.item(i)->text();
  return captions;
}

TEST(HashText, ValuesOfTheOneTextHash) {
  EXPECT_EQ(HashText(""), 37u);
  EXPECT_EQ(HashText("abc"), 0x004BD147499F72D7u);
  // A byte from 0x80 upward enters negative: its product fills the upper 32 bits.
  EXPECT_EQ(HashText("\x80") >> 32, 0xFFFFFFFFu);
  EXPECT_EQ(HashText("Gain") + HashText("Library"), 0xD56B4E8328396DDAu);
}

TEST(LibraryGroupId, FirstLetterOrOther) {
  struct TCase {
    const char* Name;
    int Group;
  } cases[] = {{"Gain", 'G'}, {"math", 'M'}, {"zeta", 'Z'}, {"_x", 0}, {"1abc", 0}, {"", 0}, {"\xc3\x84rger", 0}};
  for (const TCase& c : cases) EXPECT_EQ(LibraryGroupId(QString::fromUtf8(c.Name)), c.Group) << c.Name;
}

TEST(IsSafeEntryName, RefusesNamesThatClimbOut) {
  struct TCase {
    const char* Name;
    bool Safe;
  } cases[] = {{"Gain", true},       {"Math/Gain", true},  {"a..b", true},      {"../Gain", false},
               {"Math/../../x", false}, {"/etc/passwd", false}, {"\\x", false}, {"C:/x", false},
               {"Math\\..\\x", false}, {"..", false},      {"", false}};
  for (const TCase& c : cases) EXPECT_EQ(IsSafeEntryName(c.Name), c.Safe) << c.Name;
}

TEST(LibraryTree, FoldersArchivesAndSynchronisedFoldersMakeNodesDotNamesNever) {
  TTestLibrary library;
  library.Add("Math/Gain", "x");
  library.Add("Math/Deep/Other", "x");
  library.Add(".BMPCache/ABC.png", "x");
  library.Add(".hidden/Gain", "x");
  library.Add("Lib.ZIP", "not a zip");
  library.Add("Lib.DLL", "x");
  library.Add("Cloud.nextcloud", "function getPath() return '/' end");
  library.Add("Gain", "");
  TTree tree(library.Path(), nullptr);
  EXPECT_EQ(tree.Root->text(0), "Library");
  EXPECT_EQ(tree.ChildTexts(), (QStringList{"Cloud.nextcloud", "Lib.ZIP", "Math"}));
  ASSERT_NE(tree.Child("Math"), nullptr);
  ASSERT_EQ(tree.Child("Math")->childCount(), 1);
  EXPECT_EQ(tree.Child("Math")->child(0)->text(0), "Deep");

  struct TCase {
    QTreeWidgetItem* Item;
    QString Description;
    QString Key;
    unsigned Flags;
  } cases[] = {
      {tree.Root, "<u>Root</u><br<br>" + library.Path(), ";" + library.Path() + ";" + library.Path(),
       ProxyIsNode | ProxyCanAddFolder | ProxyCanDelete},
      {tree.Child("Math"), "<u>Local directory</u><br<br>Math", ";" + library.Path() + "/Math",
       ProxyIsNode | ProxyCanAddFolder | ProxyCanDelete},
      {tree.Child("Lib.ZIP"), "<u>Zip archive</u><br<br>Lib.ZIP", ";" + library.Path() + "/Lib.ZIP", ProxyIsNode},
      {tree.Child("Cloud.nextcloud"), "<u>Next Cloud</u><br<br>Cloud.nextcloud",
       ";" + library.Path() + "/Cloud.nextcloud;" + library.Path() + "/Cloud.nextcloud",
       ProxyIsNode | ProxyCanAddFolder | ProxyCanDelete},
  };
  for (const TCase& c : cases) {
    TProxyNode* node = ProxyNodeOf(c.Item);
    ASSERT_NE(node, nullptr) << c.Description.toStdString();
    EXPECT_EQ(node->GetDescription(), c.Description);
    EXPECT_EQ(node->GetKey(), c.Key);
    EXPECT_EQ(node->Flags(), c.Flags) << c.Description.toStdString();
  }
}

TEST(LibraryList, BlockFilesWithoutExtensionAreListedEmptyOnesAsBuiltIn) {
  TTestLibrary library;
  library.Add("Gain", "");
  library.Add("Integrator", BoxBlockSource("I"));
  library.Add("Gain.lua", "x");
  library.Add(".States", "[Integrator]\r\nState=3\r\n");
  library.Add("_private", "x");
  library.Add("Lib.dll", "x");
  library.Add("Sub/Inner", "x");
  TRecordingOwner owner;
  TTree tree(library.Path(), &owner);
  QListWidget list;
  ProxyNodeOf(tree.Root)->UpdateListView(&list);
  EXPECT_EQ(Captions(list), (QStringList{"Gain", "Integrator", "_private"}));

  struct TCase {
    int Row;
    QString Description;
    QString Key;
    QString FileName;
    unsigned Flags;
    int Group;
    int State;
  } cases[] = {
      {0, "TProxyItemIntrinsic", ";" + library.Path() + "/Gain", "", ProxyIsIntrinsic, 'G', 0},
      {1, "TProxyLibraryFile", ";" + library.Path() + "/Integrator", library.Path() + "/Integrator", 0, 'I', 3},
      {2, "TProxyLibraryFile", ";" + library.Path() + "/_private", library.Path() + "/_private", 0, 0, 0},
  };
  for (const TCase& c : cases) {
    auto* item = dynamic_cast<TProxyListItem*>(list.item(c.Row));
    ASSERT_NE(item, nullptr);
    TProxyLibrary* entry = ProxyOf(item);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetDescription(), c.Description);
    EXPECT_EQ(entry->GetKey(), c.Key);
    EXPECT_EQ(entry->GetFileName(), c.FileName);
    EXPECT_EQ(entry->Flags(), c.Flags);
    EXPECT_EQ(item->Group, c.Group);
    EXPECT_EQ(item->data(Qt::UserRole + 2).toInt(), c.State);
  }
  EXPECT_EQ(ProxyOf(list.item(1))->LoadSource(), BoxBlockSource("I").toStdString());

  // Symbol keys: the name's hash plus the hashes of the tree path.
  ASSERT_EQ(owner.Keys.size(), 3u);
  EXPECT_EQ(owner.Keys[0].second, HashText("Gain") + HashText("Library"));
}

TEST(LibraryList, BuiltInBlocksHaveNoSourceToLoadOrSave) {
  TProxyLibraryIntrinsic entry(nullptr, nullptr, "/x/Gain");
  try {
    entry.LoadSource();
    ADD_FAILURE();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "This is a intrinsic library, so there is no source code to load");
  }
  try {
    entry.SaveSource("x");
    ADD_FAILURE();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "This is a intrinsic library, so there now way to save source code");
  }
}

// A block file is saved whole through the replacing writer: no temporary stays behind.
TEST(LibraryList, ABlockFileIsSavedWholeAndReadBack) {
  TTestLibrary library;
  library.Add("Gain", "-- old");
  TProxyLibraryFile entry(nullptr, nullptr, library.Path() + "/Gain");
  entry.SaveSource("-- new\r\nreturn 1");
  EXPECT_EQ(entry.LoadSource(), "-- new\r\nreturn 1");
  EXPECT_EQ(QDir(library.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Gain"});
}

TEST(LibraryList, AZipArchiveListsItsEntriesRefusesClimbingNamesAndIsReadOnly) {
  TTestLibrary library;
  ASSERT_TRUE(WriteTestZip(library.Path() + "/Blocks.zip",
                           {{"Gain", "-- gain"}, {"../Evil", "x"}, {"Math/Sin", "-- sin"}, {"/abs", "y"}}));
  TRecordingOwner owner;
  TTree tree(library.Path(), &owner);
  QTreeWidgetItem* node = tree.Child("Blocks.zip");
  ASSERT_NE(node, nullptr);
  QListWidget list;
  ProxyNodeOf(node)->UpdateListView(&list);
  EXPECT_EQ(Captions(list), (QStringList{"Gain", "Math/Sin"}));
  TProxyLibrary* sin = ProxyOf(list.item(1));
  EXPECT_EQ(sin->LoadSource(), "-- sin");
  EXPECT_EQ(sin->GetKey(), ";Math/Sin");
  EXPECT_EQ(sin->Flags(), unsigned(ProxyReadOnly));
  try {
    sin->SaveSource("x");
    ADD_FAILURE();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Can't save to zip archive");
  }
  // Listed again from the copy in memory.
  ProxyNodeOf(node)->UpdateListView(&list);
  EXPECT_EQ(list.count(), 2);
}

TEST(LibraryList, ADamagedArchiveFailsWithAnError) {
  TTestLibrary library;
  library.Add("Bad.zip", "PK no archive");
  TTree tree(library.Path(), nullptr);
  QListWidget list;
  EXPECT_THROW(ProxyNodeOf(tree.Child("Bad.zip"))->UpdateListView(&list), TError);
  EXPECT_EQ(list.count(), 0);
}

TEST(LibraryList, SynchronisedFolders) {
  TTestLibrary library;
  library.Add("Shared/Remote/Gain", "x");
  const QString shared = library.Path() + "/../Shared/Remote";
  library.Add("Good.nextcloud", ("function getPath() return '" + shared + "' end").toUtf8());
  library.Add("Missing.nextcloud", "function getPath() return '/no/such/folder' end");
  library.Add("NoFunction.nextcloud", "x = 1");
  library.Add("Endless.nextcloud", "while true do end");
  library.Add("Greedy.nextcloud", "local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end");
  WriteTestFile(shared + "/Gain", "-- gain");
  TTree tree(library.Path(), nullptr);

  struct TCase {
    const char* Node;
    QStringList Captions;
    std::string Error;  // shown through the error display
    bool Raises;        // a Lua error reaches the caller
  } cases[] = {
      {"Good.nextcloud", {"Gain"}, "", false},
      {"Missing.nextcloud", {}, "Can't find directory '/no/such/folder'", false},
      {"NoFunction.nextcloud", {}, "Can't find function 'getPath'", false},
      {"Endless.nextcloud", {}, "", true},
      {"Greedy.nextcloud", {}, "", true},
  };
  for (const TCase& c : cases) {
    TRecordingErrors errors;
    QListWidget list;
    if (c.Raises)
      EXPECT_THROW(ProxyNodeOf(tree.Child(c.Node))->UpdateListView(&list), TLuaError) << c.Node;
    else
      ProxyNodeOf(tree.Child(c.Node))->UpdateListView(&list);
    EXPECT_EQ(Captions(list), c.Captions) << c.Node;
    if (c.Error.empty())
      EXPECT_TRUE(errors.Texts.empty()) << c.Node;
    else
      EXPECT_EQ(errors.Texts, std::vector<std::string>{c.Error}) << c.Node;
  }
}

}  // namespace
