// Texts of a level's blocks made ahead on helpers while the level is stored: the files
// hold what storing one by one writes, an error surfaces at its own block, and nothing
// made before the user was asked (or a block reloaded) is written afterwards.
#include "Blocks/BlockTextsAhead.h"

#include "Blocks/BlockServices.h"
#include "Blocks/BlockStoreGroup.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "common/TestSupport.h"

#include "TestKind.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

bool Holds(const QString& path, const std::string& note) {
  return ReadBytes(path).find("note = '" + note + "',\r\n") != std::string::npos;
}

// A question to the user that runs code while it is open, as the event loop would.
class TBusyMessageBox : public TMessageBoxService {
 public:
  int ShowMessageBox(const QString&, const QString&, unsigned) override {
    ++Asked;
    if (WhileAsked) WhileAsked();
    return 6;  // Yes
  }
  std::function<void()> WhileAsked;
  int Asked = 0;
};

// A level of blocks of the test kind that save on a helper, block 0 with a window.
class BlockTextsAhead : public ::testing::Test {
 protected:
  static constexpr int Count = 40;

  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    TTestKind::Saves = 0;
    for (int i = 0; i < Count; ++i) {
      const std::string name = "b" + std::to_string(i);
      Blocks.push_back(i == 0 ? std::make_unique<TWindowedKind>(name) : std::make_unique<TTestKind>(name));
      TTestKind& block = *Blocks.back();
      Owner.Adopt(block, i);
      block.Ahead = true;
      block.Note = "note " + std::to_string(i);
    }
  }
  void TearDown() override {
    for (auto& block : Blocks) block->OnSave = nullptr;
    WaitForBackups();  // a large level's backups rotate on the backup thread
  }

  std::vector<TBlock*> Pointers() const {
    std::vector<TBlock*> pointers;
    for (const auto& block : Blocks) pointers.push_back(block.get());
    return pointers;
  }
  QString Path(int i) const { return Dir.path() + "/TestKind--b" + QString::number(i); }

  // Stores every block in one group, as a pool stores its level.
  void StoreLevel(int helpers) {
    TBlockStoreGroup group;
    const TBlockTextsAhead ahead(Pointers(), helpers);
    for (auto& block : Blocks) block->Store();
    group.Commit();
  }
  // Waits until the saves so far reach the count.
  static bool WaitForSaves(int count) {
    for (int i = 0; i < 500 && TTestKind::Saves < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TTestKind::Saves >= count;
  }

  TScopedServices Services;
  QTemporaryDir Dir;
  TFakeOwner Owner{Dir.path()};
  std::vector<std::unique_ptr<TTestKind>> Blocks;
};

}  // namespace

TEST_F(BlockTextsAhead, EveryFileHoldsItsBlocksTextWhateverTheNumberOfHelpers) {
  for (const int helpers : {0, 1, 3}) {
    SCOPED_TRACE(helpers);
    TTestKind::Saves = 0;
    for (int i = 0; i < Count; ++i) Blocks[std::size_t(i)]->Note = "round " + std::to_string(helpers) + " " + std::to_string(i);
    // With helpers, the first block's save waits until a save ran on another thread:
    // the texts are made side by side.
    std::atomic<bool> elsewhere{false};
    if (helpers > 0) {
      Blocks[0]->OnSave = [&elsewhere](TTestKind&) {
        for (int i = 0; i < 500 && !elsewhere; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(elsewhere) << "no other thread saved a block meanwhile";
      };
      for (int i = 1; i < Count; ++i) Blocks[std::size_t(i)]->OnSave = [&elsewhere](TTestKind&) { elsewhere = true; };
    }
    StoreLevel(helpers);
    for (int i = 0; i < Count; ++i)
      EXPECT_TRUE(Holds(Path(i), "round " + std::to_string(helpers) + " " + std::to_string(i))) << i;
    EXPECT_EQ(TTestKind::Saves, Count) << "each text is made once";
    for (auto& block : Blocks) block->OnSave = nullptr;
  }
  // Stored again unchanged: no file is queued.
  TBlockStoreGroup group;
  const TBlockTextsAhead ahead(Pointers(), 2);
  for (auto& block : Blocks) block->Store();
  EXPECT_EQ(group.Count(), 0);
}

// The first failure is raised at its own block, as storing one by one would: the blocks
// before it are queued, the ones after it are not stored.
TEST_F(BlockTextsAhead, ASaveThatFailsOnAHelperRaisesAtItsOwnBlock) {
  Blocks[20]->FailSave = true;
  // All texts are made (the failing one among them) before the first store.
  TBlockStoreGroup group;
  const TBlockTextsAhead ahead(Pointers(), 2);
  ASSERT_TRUE(WaitForSaves(Count));
  const auto [stored, error] = StoreUntilError(Pointers());
  EXPECT_EQ(stored, 20);
  EXPECT_NE(error.find("The save of 'b20' failed"), std::string::npos) << error;
  EXPECT_EQ(group.Count(), 20);
}

// The user is asked about a file changed outside vela while the other texts are made:
// what the question's event loop changes is what gets written.
TEST_F(BlockTextsAhead, ABlockChangedWhileTheUserIsAskedIsWrittenAsChanged) {
  TNoWindows windows;
  BlockServices::SetWindows(&windows);
  TBusyMessageBox box;
  Services::SetMessageBox(&box);
  StoreLevel(0);
  Blocks[0]->ShowForm(false);
  // An editor outside vela rewrites the first block's file.
  {
    TTestKind outside("b0");
    Owner.Adopt(outside);
    outside.Reload();
    outside.Note = "edited outside";
    outside.Store();
  }
  for (int i = 0; i < Count; ++i) Blocks[std::size_t(i)]->Note = "second " + std::to_string(i);
  box.WhileAsked = [&] { Blocks[30]->Note = "changed while asked"; };
  {
    TTestKind::Saves = 0;
    TBlockStoreGroup group;
    const TBlockTextsAhead ahead(Pointers(), 2);
    // The helpers have made every text before the first block is stored.
    ASSERT_TRUE(WaitForSaves(Count));
    for (auto& block : Blocks) block->Store();
    group.Commit();
  }
  EXPECT_EQ(box.Asked, 1);
  EXPECT_TRUE(Holds(Path(0), "second 0")) << "Yes overwrites the file edited outside";
  EXPECT_TRUE(Holds(Path(30), "changed while asked"));
  EXPECT_TRUE(Holds(Path(31), "second 31"));
  Blocks[0]->FormClosed(Blocks[0]->GetForm());
  Services::SetMessageBox(&Services.MessageBox);
  BlockServices::SetWindows(nullptr);
}

// A level of a few blocks, or blocks that do not save on a helper, starts no helper.
TEST_F(BlockTextsAhead, FewBlocksOrNoneThatSaveOnAHelperStartNoHelper) {
  for (auto& block : Blocks) block->OnSave = [main = std::this_thread::get_id()](TTestKind&) {
    EXPECT_EQ(std::this_thread::get_id(), main);
  };
  const std::vector<TBlock*> all = Pointers();
  const std::vector<TBlock*> few(all.begin(), all.begin() + TBlockTextsAhead::MinBlocks - 1);
  {
    TBlockTextsAhead ahead(few);
    for (TBlock* block : few) EXPECT_FALSE(ahead.Take(block)) << block->GetName();
  }
  for (auto& block : Blocks) block->Ahead = false;
  {
    TBlockTextsAhead ahead(all, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing must happen: no block asks for its text ahead
    for (TBlock* block : all) EXPECT_FALSE(ahead.Take(block)) << block->GetName();
  }
  EXPECT_EQ(TTestKind::Saves, 0);
}

// A text made ahead is handed out once; asked again (or for a block the storing thread
// made itself), the caller makes it.
TEST_F(BlockTextsAhead, ATextIsHandedOutOnce) {
  TBlockTextsAhead ahead(Pointers(), 2);
  ASSERT_TRUE(WaitForSaves(Count));
  const std::optional<TBlock::TFileText> first = ahead.Take(Blocks[3].get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Bytes, Blocks[3]->FileText().Bytes);
  EXPECT_FALSE(ahead.Take(Blocks[3].get()));
  TTestKind outside("outside");
  EXPECT_FALSE(ahead.Take(&outside));
  TBlockTextsAhead::HaltAll();
  EXPECT_FALSE(ahead.Take(Blocks[4].get())) << "dropped when halted";
}

// Stored again with nothing changed, a helper lets go of each text that the block's file
// holds already and hands out its hash alone; a file this vela moved away meanwhile (its
// block deleted it) is written whole again from a text made anew, one that another writer
// deleted stays deleted, and a block changed since its last store keeps its text.
TEST_F(BlockTextsAhead, TextsTheFilesHoldAlreadyAreHandedOutAsTheirHashAlone) {
  StoreLevel(0);
  Blocks[7]->Note = "changed";
  {
    TBlockTextsAhead ahead(Pointers(), 2);
    ASSERT_TRUE(WaitForSaves(2 * Count));
    const std::optional<TBlock::TFileText> same = ahead.Take(Blocks[3].get());
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->Dropped);
    EXPECT_TRUE(same->Bytes.empty());
    // Let go on the helper, not only emptied: the storing thread would free the buffer.
    EXPECT_EQ(same->Bytes.capacity(), std::string().capacity());
    EXPECT_EQ(same->Hash, Blocks[3]->FileText().Hash);
    const std::optional<TBlock::TFileText> changed = ahead.Take(Blocks[7].get());
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->Dropped);
    EXPECT_EQ(changed->Bytes, Blocks[7]->FileText().Bytes);
  }
  Blocks[7]->Note = "note 7";
  constexpr int Moved = 5, Deleted = 17;
  Blocks[Moved]->MoveToDeleted();
  ASSERT_TRUE(QFile::remove(Path(Deleted)));
  {
    TTestKind::Saves = 0;
    TBlockStoreGroup group;
    const TBlockTextsAhead ahead(Pointers(), 2);
    ASSERT_TRUE(WaitForSaves(Count));
    for (auto& block : Blocks) block->Store();
    EXPECT_EQ(group.Count(), 1);
    group.Commit();
  }
  for (int i = 0; i < Count; ++i) {
    if (i == Deleted) {
      EXPECT_EQ(ReadBytes(Path(i)), "(missing)");
      continue;
    }
    EXPECT_EQ(ReadBytes(Path(i)), Blocks[std::size_t(i)]->FileText().Bytes) << i;
    EXPECT_TRUE(Holds(Path(i), "note " + std::to_string(i))) << i;
  }
}
