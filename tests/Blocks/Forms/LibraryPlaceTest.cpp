// A block picked from a library joins the sub-system window's level at the first free
// place for its size, and the run that follows runs it.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockPool.h"
#include "Core/Tokens.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryFrm.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Generic.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Shell/ScriptLibraries.h"
#include "SubSystemWindowSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class TQuietProgress : public TProgressService {
public:
  void AddLabel(const QString&, int) override {}
  void AddLogLines(const QString&, const QStringList&) override {}
  void AddSeparator() override {}
};

TEST(LibraryPlace, APickedBlockLandsAtTheFreePlaceAndRuns) {
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  TTokens tokens;
  SetProgramTokens(&tokens);
  TRunLibraryRegistration libraries;
  TFormShowSubSystem* window = sample.OpenTop();
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  TFrameDiagram* frame = window->Frame();
  frame->Timer()->stop();
  frame->TimerTimer();

  // A library with the sample's gain as a block file without extension.
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Library";
  QDir().mkpath(folder);
  ASSERT_TRUE(QFile::copy(RepositoryFile("library/Math/Gain"), folder + "/Gain"));
  TDialogLibrary dialog(window, folder);
  ASSERT_TRUE(dialog.FrameLibrary()->SelectBlock("Gain"));
  std::unique_ptr<TBlock> block;
  {
    TScopedModalAnswerer answer([](QDialog& box) {
      auto* input = dynamic_cast<QInputDialog*>(&box);
      if (!input) return false;
      input->setTextValue("LibGain");
      input->accept();
      return true;
    });
    block = dialog.NewBlock();
  }
  ASSERT_NE(block, nullptr);
  const TRect size = block->GetDefaultRect();
  const TRect expected = frame->FindFreePlace(50, 50, 50, 50, 25, 25, size.Width(), size.Height());
  TBlock* placed = window->PlaceNewBlock(std::move(block));
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->GetName(), "LibGain");
  // The block comes with the pins its script uses, and its library path relative to the
  // library folder.
  ASSERT_EQ(placed->Inputs().Count(), 1);
  ASSERT_EQ(placed->Outputs().Count(), 1);
  EXPECT_EQ(static_cast<TBlockGeneric*>(placed)->GetLibraryPath(), "Gain");
  placed->Inputs().GetPin(0)->SetSignal("u", TPin::SlotSignal);
  EXPECT_NE(sample.Top()->GetNestedBlockPool()->FindByName("LibGain"), nullptr);
  TAvatar* avatar = sample.Top()->GetAvatarPool()->FindByUUID(placed->GetUUID());
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->GetRect(), expected);
  // The place is free: no other inner avatar overlaps it (frames 5 times as large may).
  const long long large = 5LL * (size.Width() + 25) * (size.Height() + 25);
  for (int i = 0; i < sample.Top()->GetAvatarPool()->Count(); ++i) {
    TAvatar* other = sample.Top()->GetAvatarPool()->Get(i);
    if (other == avatar) continue;
    const TRect r = other->GetRect();
    if (static_cast<long long>(r.Width()) * r.Height() >= large) continue;
    EXPECT_FALSE(r.Left < expected.Right && expected.Left < r.Right && r.Top < expected.Bottom && expected.Top < r.Bottom);
  }

  TProject::TSimulationSettings& settings = sample.Project().GetSettings();
  settings.StepRateS = 0.02;
  settings.EndTimeS = 0.2;
  window->BeforeRun();
  TRunnableModel* model = sample.Project().GetRunnableModel();
  ASSERT_NE(model, nullptr);
  const QString runFolder = sample.Folder() + "/.run";
  TQuietProgress progress;
  model->CreateSimulationEnvironment(runFolder, std::string(), &progress);
  EXPECT_TRUE(QFileInfo(runFolder + "/ShowSubSystem/LibGain.lua").isFile());
  model->Start(runFolder);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (model->IsRunning() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(model->IsRunning());
  EXPECT_FALSE(model->HasError()) << model->StateText();
  SetProgramTokens(nullptr);
}

}  // namespace
