// The Simulation page's Settings button on a real copy of the sample project: the
// settings dialog opens for the open project, OK marks the project as changed, and the
// next run is generated and runs with the new step rate.
#include "Shell/FormMain.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogSimulationSettings.h"
#include "Model/Main.h"
#include "Model/Project.h"
#include "Base/ModalAnswerer.h"
#include "Shell/MainModel.h"
#include "SampleWindow.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The sample's window without a catch-all answerer: each test answers the dialogs it
// opens.
class FormMainSettingsTest : public TSampleWindowSuite {
protected:
  void SetUp() override {
    Usul->SettingsFile().WriteInteger("Licence", "Level", 2);
    Project = Folder.filePath("FirstRun");
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Project));
  }
};

TEST_F(FormMainSettingsTest, ANewStepRateFromTheSettingsButtonIsUsedByTheNextRun) {
  CreateWindow();
  QPushButton* settings = Window->RunButton("ButtonSimulationSettings");
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(settings->isEnabled());
  QStringList shown;
  {
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      shown << dialog.windowTitle();
      auto* simulation = dynamic_cast<TDialogSimulationSettings*>(&dialog);
      if (!simulation) return false;
      simulation->EditStepRateS()->setText("0.25");
      simulation->ButtonOkClick();
      return true;
    });
    settings->click();
  }
  EXPECT_EQ(shown, QStringList{"Simulation Settings"});
  EXPECT_TRUE(Window->MainModel().IsProjectModified());
  EXPECT_DOUBLE_EQ(Window->Main()->GetProject().GetSettings().StepRateS, 0.25);

  TScopedModalAnswerer others([](QDialog& dialog) {
    dialog.reject();
    return true;
  });
  Window->RunButton("ButtonSimulationStart")->click();
  QFile startup(Project + "/.run/startup.lua");
  ASSERT_TRUE(startup.open(QIODevice::ReadOnly));
  const QByteArray program = startup.readAll();
  EXPECT_TRUE(program.contains("stepRateS = 0.25")) << program.toStdString();
  ASSERT_TRUE(TickUntil([&] { return Console().contains("Model has stopped"); })) << Console().toStdString();
}

// A settings link of a lower window opens the settings of the main window's project.
TEST_F(FormMainSettingsTest, ASettingsLinkOpensTheDialogOnItsPage) {
  CreateWindow();
  QString page;
  TScopedModalAnswerer answer([&](QDialog& dialog) {
    if (auto* simulation = dynamic_cast<TDialogSimulationSettings*>(&dialog))
      page = simulation->PageControl()->currentWidget()->objectName();
    dialog.reject();
    return true;
  });
  EXPECT_TRUE(SimulationSettingsLink::Open("DialogSimulationSettings.TabSheetModules.json"));
  EXPECT_EQ(page, "TabSheetModules");
  EXPECT_FALSE(Window->MainModel().IsProjectModified()) << "Cancel";
}

}  // namespace
