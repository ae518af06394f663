// The control image of the progress window while a local run is prepared.
#include "Shell/FormGenerator.h"

#include "common/ControlImage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(FormGeneratorScreenshot, PreparingALocalRun) {
  TFormGenerator* form = TFormGenerator::Open();
  ASSERT_NE(form, nullptr);
  form->AddLabel(QStringLiteral("<b>Generate code</b> for the project 'Pump'"));
  QProgressBar* bar = form->AddProgressBar(QStringLiteral("Blocks"), 12, false);
  // Seven of twelve leaves the bar partly filled, so the picture shows both the done and the open
  // part.
  form->SetProgress(bar, 7);
  form->AddSeparator();
  QComboBox* files = form->AddFileList(QStringLiteral("Files written"));
  form->AddFile(files, QStringLiteral("/tmp/Pump/Run/Run.lua"), QStringLiteral("the run script"));
  form->AddFile(files, QStringLiteral("/tmp/Pump/Run/Model.lua"), QStringLiteral("the model"));
  form->SetState(TFormGenerator::StateStop);
  SaveControlImageOf(*form);
  form->SetState(TFormGenerator::StateStayOpen);
  form->close();
  // Closing leaves the deletion behind as a posted event, and no event loop runs in a test body to
  // deliver it. Sending it here frees the window before another test opens one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(TFormGenerator::IsOpen());
}

}  // namespace
