// The diagram block and its window on a copy of the sample: the block file, the view's
// script state (remove, paste, rename), the timer that drops avatars of blocks gone.
#include "Blocks/Forms/ShowDiagramFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/ShowDiagram.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Core/UUID.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "SubSystemWindowSupport.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"

#include <QDialog>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// These UUIDs must match the ones stored in the sample project, because the tests look up its
// blocks by identity and not by name.
const TUUID SourceUUID("05c4c705-9a47-450a-a71e-07bb4795ef4d");
const TUUID GainUUID("9dfab09a-0c06-489f-9497-6d1b74e6b454");
const TUUID IntegratorUUID("8b72ef73-a3e4-4fca-b6b2-1e5c7b7c8fa8");

// Puts a diagram block that shows two of the sample's five blocks on the top level, and opens its
// window. Level owns the block after SetUp; the members here are plain pointers into the sample.
class ShowDiagramWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Sample.Ok());
    Level = Sample.Top()->GetNestedBlockPool();
    auto block = std::make_unique<TBlockShowDiagram>("overview");
    // The pointer is taken before the move, since block is empty once Level->Add has received it.
    Diagram = block.get();
    Level->Add(std::move(block));
    // Gain and integrator get avatars while source, sink and chart stay out, which leaves three
    // blocks for the add dialog to offer.
    Diagram->GetAvatarPool()->Add(new TAvatar(TRect{40, 40, 91, 91}, GainUUID));
    Diagram->GetAvatarPool()->Add(new TAvatar(TRect{180, 40, 231, 91}, IntegratorUUID));
    Diagram->ShowForm(false);
    Window = dynamic_cast<TFormShowDiagram*>(Diagram->GetForm());
    ASSERT_NE(Window, nullptr);
    Frame = Window->Frame();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
    // With the timer stopped, ticks happen when a test calls for them. One tick is made by hand
    // before the script state is checked, and Run depends on that state.
    Frame->Timer()->stop();
    Frame->TimerTimer();
    ASSERT_TRUE(Frame->HasScript());
  }
  std::string Run(const std::string& script) {
    std::string result;
    Window->RunSarvo(script, result);
    return result;
  }

  TSampleProject Sample;
  TBlockPool* Level = nullptr;
  TBlockShowDiagram* Diagram = nullptr;
  TFormShowDiagram* Window = nullptr;
  TFrameDiagram* Frame = nullptr;
};

TEST(ShowDiagramBlock, IsNeverPlacedGeneratesNoCodeAndRoundTripsItsFile) {
  TBlockShowDiagram block("d");
  EXPECT_FALSE(block.Flags().Test(TBlock::CanPlaceToDiagram));
  EXPECT_FALSE(block.Flags().Test(TBlock::CanGenerateCode));
  EXPECT_EQ(block.GetClassName(), "ShowDiagram");
  // The four values differ, so an edge swapped on writing or reading would show up in the
  // comparison below.
  block.GetAvatarPool()->Add(new TAvatar(TRect{1, 2, 31, 42}, GainUUID));
  block.GetWireAttributePool()->Add(std::make_unique<TWireAttribute>("s"));
  TSaver saver;
  block.Save(saver, nullptr);
  const std::string text = saver.Text();
  EXPECT_NE(text.find("blockShowDiagram = {"), std::string::npos);
  EXPECT_EQ(text.find("inputPins"), std::string::npos);
  // Loading goes into a second block with a name of its own, so the avatar and the wire attribute
  // found in it can have come from the text alone.
  TBlockShowDiagram read("e");
  TLoader loader(text, TLoader::TFromText{});
  read.Load(loader, false);
  EXPECT_EQ(read.GetUUID(), block.GetUUID());
  ASSERT_NE(read.GetAvatarPool()->FindByUUID(GainUUID), nullptr);
  EXPECT_EQ(read.GetAvatarPool()->FindByUUID(GainUUID)->GetRect(), (TRect{1, 2, 31, 42}));
  EXPECT_NE(read.GetWireAttributePool()->Find("s"), nullptr);
}

TEST_F(ShowDiagramWindow, RemovingBlocksTakesOnlyTheirAvatarsOutOfTheView) {
  // 7 answers No: the asking call returns false and removes nothing. The second call passes false,
  // asks no question and returns the number of removed avatars. The block itself stays in Level.
  Sample.Services.Answer = 7;
  EXPECT_EQ(Run("return delete({'" + UUIDToString(GainUUID) + "'}, true)"), "false");
  EXPECT_EQ(Sample.Services.Texts.back(), QStringLiteral("Remove blocks?\n'gain'"));
  EXPECT_EQ(Run("return delete({'" + UUIDToString(GainUUID) + "'}, false)"), "1");
  EXPECT_EQ(Diagram->GetAvatarPool()->FindByUUID(GainUUID), nullptr);
  EXPECT_NE(Level->FindByUUID(GainUUID), nullptr);
}

TEST_F(ShowDiagramWindow, TheTimerDropsTheAvatarOfABlockThatLeftThePool) {
  // The block is taken from the pool behind the view's back, so its avatar is left over until the
  // next tick compares the two.
  Level->Remove(Level->FindByUUID(IntegratorUUID));
  Window->TimerTimer();
  Frame->Timer()->stop();
  EXPECT_EQ(Diagram->GetAvatarPool()->FindByUUID(IntegratorUUID), nullptr);
  EXPECT_NE(Diagram->GetAvatarPool()->FindByUUID(GainUUID), nullptr);
}

TEST_F(ShowDiagramWindow, OffersSignalEditAndRenamesEveryPinOfTheSignal) {
  // Signal v joins the gain's output to the integrator's input, so both pins must follow the
  // rename. Renaming u to w is refused because w is in use, and the error arrives as the returned
  // text.
  EXPECT_EQ(Run("return signalEdit('v', 'speed')"), "true");
  EXPECT_EQ(Level->FindByUUID(GainUUID)->Outputs().GetPin(0)->GetSignal(0), "speed");
  EXPECT_EQ(Level->FindByUUID(IntegratorUUID)->Inputs().GetPin(0)->GetSignal(0), "speed");
  EXPECT_NE(Run("return signalEdit('u', 'w')").find("already exists"), std::string::npos);
}

TEST_F(ShowDiagramWindow, PasteAddsCopiesToThePoolTheWindowShows) {
  Diagram->GetAvatarPool()->SelectNone();
  Diagram->GetAvatarPool()->FindByUUID(GainUUID)->SetSelected(true);
  Diagram->GetAvatarPool()->FindByUUID(IntegratorUUID)->SetSelected(true);
  Frame->Copy();
  // Pasted blocks are appended, so the old count is the index of the first copy. With the sample's
  // five blocks and the diagram that is 6, and the copies sit at 6 and 7.
  const int before = Level->Count();
  EXPECT_EQ(Run("return paste()"), "true");
  ASSERT_EQ(Level->Count(), before + 2);
  EXPECT_EQ(Diagram->GetAvatarPool()->Count(), 4);
  TBlock* gain = Level->Get(before);
  TBlock* integrator = Level->Get(before + 1);
  EXPECT_NE(gain->GetUUID(), GainUUID);
  // The wire between the two copies survives under a shared signal. The gain's input was fed by
  // source, which was not copied, so it comes out empty.
  EXPECT_FALSE(gain->Outputs().GetPin(0)->GetSignal(0).empty());
  EXPECT_EQ(gain->Outputs().GetPin(0)->GetSignal(0), integrator->Inputs().GetPin(0)->GetSignal(0));
  EXPECT_EQ(gain->Inputs().GetPin(0)->GetSignal(0), "");
}

TEST_F(ShowDiagramWindow, AddListsOnlyPlaceableBlocksNotShownYet) {
  QStringList listed;
  // The answerer has to exist before AddBlocks is called, because that call does not return until
  // its modal dialog is closed.
  TScopedModalAnswerer answer([&](QDialog& dialog) {
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("CheckListBox"));
    EXPECT_NE(list, nullptr);
    if (!list) return false;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add blocks to diagram"));
    for (int i = 0; i < list->count(); ++i) {
      listed << list->item(i)->text();
      list->item(i)->setCheckState(Qt::Checked);
    }
    dialog.accept();
    return true;
  });
  Window->AddBlocks();
  // Sorting keeps the check independent of the dialog's order. Gain and integrator are missing
  // because they are shown already, and the diagram block because it lacks CanPlaceToDiagram.
  listed.sort();
  EXPECT_EQ(listed, QStringList({QStringLiteral("ChartShow--chart"), QStringLiteral("Print--sink"),
                                 QStringLiteral("Sine--source")}));
  EXPECT_NE(Diagram->GetAvatarPool()->FindByUUID(SourceUUID), nullptr);
  EXPECT_TRUE(Window->IsModified());
}

TEST_F(ShowDiagramWindow, SaveWritesTheViewAndReadsBack) {
  Diagram->GetAvatarPool()->FindByUUID(GainUUID)->SetRect(TRect{100, 100, 151, 151});
  Window->Save();
  Sample.Reopen();
  // The block is looked up afresh, as Reopen does not update the fixture's pointers from SetUp.
  auto* read = dynamic_cast<TBlockShowDiagram*>(Sample.Top()->GetNestedBlockPool()->FindByName("overview"));
  ASSERT_NE(read, nullptr);
  ASSERT_NE(read->GetAvatarPool()->FindByUUID(GainUUID), nullptr);
  EXPECT_EQ(read->GetAvatarPool()->FindByUUID(GainUUID)->GetRect(), (TRect{100, 100, 151, 151}));
}

}  // namespace
