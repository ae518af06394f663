// The sample project run from its window: the window hands its edits over before the
// run, and hovering a pin shows the value the run program wrote for its signal.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Shell/ScriptLibraries.h"
#include "SubSystemWindowSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class TRecordingProgressForRun : public TProgressService {
public:
  void AddLabel(const QString&, int) override {}
  void AddLogLines(const QString&, const QStringList&) override {}
  void AddSeparator() override {}
};

TEST(ShowSubSystemRun, RunFromTheWindowAndSeeTheProbedValue) {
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
  TProject::TSimulationSettings& settings = sample.Project().GetSettings();
  settings.Flags.Set(TProject::TSimulationSettings::SignalProbing);
  settings.Flags.Set(TProject::TSimulationSettings::RunInRealtime);
  settings.StepRateS = 0.02;
  settings.EndTimeS = 1.0;

  // The mouse over the gain's input: the window asks for u.
  QTest::mouseMove(frame->PaintBox(), {120, 66});
  frame->MouseMoveAt({120, 66});
  ASSERT_EQ(frame->HoverOverPin().Signal, "u");
  frame->SetWireAddMode();
  window->BeforeRun();
  EXPECT_TRUE(frame->IsEditMode());

  TRunnableModel* model = sample.Project().GetRunnableModel();
  ASSERT_NE(model, nullptr);
  const QString runFolder = sample.Folder() + "/.run";
  TRecordingProgressForRun progress;
  model->CreateSimulationEnvironment(runFolder, std::string(), &progress);
  model->Start(runFolder);
  // The window's timer asks while the run goes on (a start forgets volatile tokens).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (model->IsRunning() && std::chrono::steady_clock::now() < end) {
    window->TimerTimer();
    frame->Timer()->stop();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(tokens.Get(".probe.signal"), window->ProbeName("u"));
  ASSERT_FALSE(model->IsRunning());
  EXPECT_FALSE(model->HasError()) << model->StateText();
  window->TimerTimer();
  frame->Timer()->stop();
  EXPECT_FALSE(window->LastProbeHint().isEmpty()) << tokens.Get(".probe.value");
  bool number = false;
  window->LastProbeHint().toDouble(&number);
  EXPECT_TRUE(number) << window->LastProbeHint().toStdString();
  SetProgramTokens(nullptr);
}

}  // namespace
