// The diagram frame's clipboard commands on two copies of the sample level: copy in
// one frame and paste in another, cut with its expiring flags, and the lock.
#include "Frames/Diagram/FrameDiagram.h"

#include "Avatar/Avatar.h"
#include "Core/NamePool.h"
#include "Core/UUID.h"
#include "Frames/Diagram/DiagramClipboard.h"
#include "SampleLevel.h"
#include "common/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <set>

namespace {

// The owner's side of a paste as the owner windows do it: read the clipboard with the
// strict reader, and place a copy of each source block under a fresh UUID and a name
// made unique in the target level.
class TPasteSarvo : public TPoolSarvo {
public:
  TPasteSarvo(TBlockPool* own, TBlockPool* sources, TAvatarPool* avatars)
      : TPoolSarvo(own), FSources(sources), FAvatars(avatars) {
    for (int i = 0; i < own->Count(); ++i) Names.Add(own->Get(i)->GetName());
  }
  void Execute(const std::string& script, std::string& result) override {
    TPoolSarvo::Execute(script, result);
    if (script != "paste()") return;
    std::string table;
    Kind = ReadDiagramClipboard(table);
    if (Kind == 0) return;
    for (const TDiagramClipboardItem& item : ReadDiagramPasteTable(table)) {
      const TBlock* source = FSources->FindByUUID(item.Uuid);
      if (!source) continue;
      TUUID uuid(TUUID::Nil);
      CreateUUID(uuid);
      PastedNames[uuid] = Names.AddUnique(source->GetName());
      FAvatars->Add(new TAvatar(item.Rect, uuid));
    }
  }
  TNamePool Names;
  std::unordered_map<TUUID, std::string> PastedNames;
  int Kind = -1;

private:
  TBlockPool* FSources;
  TAvatarPool* FAvatars;
};

class FrameDiagramClipboard : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(A.Ok());
    ASSERT_TRUE(B.Ok());
    QGuiApplication::clipboard()->clear();
    FrameA = std::make_unique<TFrameDiagram>();
    FrameB = std::make_unique<TFrameDiagram>();
    for (TFrameDiagram* frame : {FrameA.get(), FrameB.get()}) {
      frame->resize(600, 300);
      frame->SetPackagePath(RepositoryPackagePath());
    }
    FrameA->SetModel(true, A.Avatars(), new TPoolSarvo(A.Blocks()), A.WireAttributes());
    SarvoB = new TPasteSarvo(B.Blocks(), A.Blocks(), B.Avatars());
    FrameB->SetModel(true, B.Avatars(), SarvoB, B.WireAttributes());
  }
  void Select(TAvatarPool* pool, std::initializer_list<int> indexes) {
    pool->SelectNone();
    for (int i : indexes) pool->Get(i)->SetSelected(true);
  }
  static std::string Clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
  static std::set<int> Flagged(const TAvatarPool* pool) {
    std::set<int> flagged;
    for (int i = 0; i < pool->Count(); ++i)
      if (pool->Get(i)->IsScheduledToCut()) flagged.insert(i);
    return flagged;
  }
  static int SelectedCount(const TAvatarPool* pool) {
    int count = 0;
    for (int i = 0; i < pool->Count(); ++i) count += pool->Get(i)->IsSelected();
    return count;
  }

  TScopedServices Services;
  TSampleLevel A, B;
  std::unique_ptr<TFrameDiagram> FrameA, FrameB;
  TPasteSarvo* SarvoB = nullptr;
};

TEST_F(FrameDiagramClipboard, CopyInOneFramePastesNewBlocksWithNewUUIDsAndUniqueNamesInAnother) {
  ASSERT_GE(A.Avatars()->Count(), 2);
  EXPECT_FALSE(FrameB->CanPaste());
  Select(A.Avatars(), {0, 1});
  FrameA->Copy();
  EXPECT_EQ(SelectedCount(A.Avatars()), 0);
  EXPECT_TRUE(Flagged(A.Avatars()).empty());
  EXPECT_EQ(FrameA->CutHash(), 0u);
  {
    // What copy wrote is the text of those two placements.
    TAvatarPool expected("ShowSubSystem");
    for (int i : {0, 1}) {
      auto* avatar = new TAvatar(A.Avatars()->Get(i)->GetRect(), A.Avatars()->Get(i)->GetUUID());
      avatar->SetSelected(true);
      expected.Add(avatar);
    }
    EXPECT_EQ(Clipboard(), DiagramClipboardText(expected, false));
  }
  ASSERT_TRUE(FrameB->CanPaste());

  const int before = B.Avatars()->Count();
  std::unordered_set<TUUID> existing;
  std::set<std::string> existingNames;
  for (int i = 0; i < before; ++i) existing.insert(B.Avatars()->Get(i)->GetUUID());
  for (int i = 0; i < B.Blocks()->Count(); ++i) existingNames.insert(B.Blocks()->Get(i)->GetName());
  FrameB->Paste();
  EXPECT_EQ(SarvoB->Kind, 1);
  EXPECT_EQ(SarvoB->Scripts.back(), "paste()");
  ASSERT_EQ(B.Avatars()->Count(), before + 2);
  ASSERT_EQ(SarvoB->PastedNames.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const TAvatar* pasted = B.Avatars()->Get(before + k);
    EXPECT_EQ(existing.count(pasted->GetUUID()), 0u);
    EXPECT_NE(pasted->GetUUID(), A.Avatars()->Get(k)->GetUUID());
    EXPECT_EQ(pasted->GetRect(), A.Avatars()->Get(k)->GetRect());
    const std::string& name = SarvoB->PastedNames[pasted->GetUUID()];
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(existingNames.count(name), 0u) << name;  // the sample's names are taken in B already
  }
  // Pasting twice gives two more blocks, again under names of their own.
  FrameB->Paste();
  EXPECT_EQ(B.Avatars()->Count(), before + 4);
  std::set<std::string> names;
  for (const auto& [uuid, name] : SarvoB->PastedNames) names.insert(name);
  EXPECT_EQ(names.size(), 4u);
}

TEST_F(FrameDiagramClipboard, CutFlagsTheSelectedBlocksUntilSomethingElseIsOnTheClipboard) {
  ASSERT_GE(A.Avatars()->Count(), 3);
  Select(A.Avatars(), {0, 2});
  FrameA->Cut();
  EXPECT_EQ(Flagged(A.Avatars()), (std::set<int>{0, 2}));
  EXPECT_EQ(SelectedCount(A.Avatars()), 0);
  std::string table;
  EXPECT_EQ(ReadDiagramClipboard(table), 2);
  // The hash is taken over the UTF-8 bytes of the text the clipboard gives back.
  EXPECT_EQ(FrameA->CutHash(), ClipboardHash(Clipboard()));

  FrameA->CheckCutExpiry();
  EXPECT_EQ(Flagged(A.Avatars()).size(), 2u);
  QGuiApplication::clipboard()->setText(QString::fromStdString(Clipboard()));  // the same text again
  FrameA->CheckCutExpiry();
  EXPECT_EQ(Flagged(A.Avatars()).size(), 2u);

  // A second cut joins the first; the kept hash is the second text's.
  Select(A.Avatars(), {1});
  FrameA->Cut();
  EXPECT_EQ(Flagged(A.Avatars()), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(FrameA->CutHash(), ClipboardHash(Clipboard()));

  // The clipboard's change signal expires the cut; no idle call is needed.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else \u00e4"));
  EXPECT_TRUE(Flagged(A.Avatars()).empty());
  EXPECT_EQ(FrameA->CutHash(), 0u);
}

// Protects: the Edit command and a finished rubber band end a pending cut; a mode that
// Copy or Cut ends does not (a second cut keeps the first one's flags).
TEST_F(FrameDiagramClipboard, TheEditCommandAndARubberBandClearTheCutFlags) {
  Select(A.Avatars(), {0});
  FrameA->Cut();
  FrameA->SetWireAddMode();
  Select(A.Avatars(), {1});
  FrameA->Cut();  // ends the wire mode
  EXPECT_EQ(Flagged(A.Avatars()), (std::set<int>{0, 1}));
  FrameA->SetEditMode();
  EXPECT_TRUE(Flagged(A.Avatars()).empty());
  EXPECT_EQ(FrameA->CutHash(), 0u);

  Select(A.Avatars(), {2});
  FrameA->Cut();
  ASSERT_EQ(Flagged(A.Avatars()).size(), 1u);
  // A rubber band over empty ground.
  FrameA->PaintBoxMouseDown({560, 250}, Qt::LeftButton, {});
  FrameA->PaintBoxMouseMove({520, 220}, Qt::LeftButton, {});
  FrameA->PaintBoxMouseUp({500, 200}, Qt::LeftButton, {});
  EXPECT_TRUE(Flagged(A.Avatars()).empty());
}

TEST_F(FrameDiagramClipboard, PasteOfACutClearsTheCutFlags) {
  Select(A.Avatars(), {0});
  FrameA->Cut();
  FrameB->Paste();
  EXPECT_EQ(SarvoB->Kind, 2);
  FrameA->Paste();  // the owner of A reads the same clipboard; its frame drops the flags
  EXPECT_TRUE(Flagged(A.Avatars()).empty());
  EXPECT_EQ(FrameA->CutHash(), 0u);
}

TEST_F(FrameDiagramClipboard, ALockedFrameCopiesButNeitherCutsNorPastes) {
  Select(A.Avatars(), {0});
  FrameA->SetLocked(true);
  FrameA->Cut();
  EXPECT_TRUE(Flagged(A.Avatars()).empty());
  EXPECT_EQ(Clipboard(), "");
  FrameA->Copy();
  std::string table;
  EXPECT_EQ(ReadDiagramClipboard(table), 1);
  EXPECT_FALSE(FrameA->CanPaste());
  EXPECT_TRUE(FrameB->CanPaste());
  FrameB->SetLocked(true);
  const std::size_t scripts = SarvoB->Scripts.size();
  FrameB->Paste();
  FrameB->PasteAsSubSystem();
  EXPECT_EQ(SarvoB->Scripts.size(), scripts);
  FrameB->SetLocked(false);
  FrameB->PasteAsSubSystem();
  EXPECT_EQ(SarvoB->Scripts.back(), "pasteAsSubSystem()");
}

TEST_F(FrameDiagramClipboard, AHostileClipboardTextIsRefusedByThePasteAndAddsNothing) {
  QGuiApplication::clipboard()->setText(QStringLiteral("copy{} os.execute('touch /tmp/x') local t = {}"));
  ASSERT_TRUE(FrameB->CanPaste());  // it looks like a copy from outside
  const int before = B.Avatars()->Count();
  FrameB->Paste();
  EXPECT_EQ(B.Avatars()->Count(), before);
  ASSERT_FALSE(Services.ErrorDisplay.Errors.empty());
  EXPECT_NE(Services.ErrorDisplay.Errors.back().find("no diagram copy"), std::string::npos);
}

TEST_F(FrameDiagramClipboard, CopyRemoteAvatarPutsALuaTextWithEveryBlockOnTheClipboard) {
  FrameA->CopyRemoteAvatar();
  const std::string text = Clipboard();
  EXPECT_NE(text.find("function onDraw()"), std::string::npos);
  for (int i = 0; i < A.Avatars()->Count(); ++i)
    EXPECT_NE(text.find(UUIDToString(A.Avatars()->Get(i)->GetUUID())), std::string::npos);
  std::string table;
  EXPECT_EQ(ReadDiagramClipboard(table), 0);
  // The sample's avatar sources make a text that compiles as it stands.
  lua_State* L = luaL_newstate();
  EXPECT_EQ(luaL_loadstring(L, text.c_str()), LUA_OK) << lua_tostring(L, -1);
  lua_close(L);
}

}  // namespace
