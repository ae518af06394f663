// Control images of the dialogs a user meets on the way: an error, a question, the user
// level, a new project, save-all, a text viewer, a stack trace, the thread browser, the
// pin configuration and appearance, the type restraints.
#include "Core/Error.h"
#include "Core/Flags.h"
#include "Core/IniFile.h"
#include "Dialogs/DialogError.h"
#include "Dialogs/DialogLuaThreadPoolListBrowser.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogMessageBox.h"
#include "Dialogs/DialogNewProject.h"
#include "Dialogs/DialogPinConfig.h"
#include "Dialogs/DialogSaveAll.h"
#include "Dialogs/DialogStackTrace.h"
#include "Dialogs/DialogUserLevel.h"
#include "Model/Licence.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "common/ControlImage.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The error is built from fixed values and never thrown, so place and text are the same in each
// picture.
TEST(DialogErrorScreenshot, AnErrorWithItsPlaceAndText) {
  const TError error("Model\\Project", 412, "The project file 'Project.vela' could not be read: line 7 is no entry");
  TDialogError dialog(nullptr, error);
  SaveControlImageOf(dialog);
}

TEST(DialogMessageBoxScreenshot, AQuestionWithYesAndNo) {
  // Declared before the settings so that the directory is removed after the settings object is
  // gone.
  QTemporaryDir temp;
  TIniFile settings(temp.filePath("settings.ini"));
  TDialogMessageBox dialog(nullptr, QStringLiteral("Delete blocks"), MB_YESNO | 32, settings);
  dialog.SetText(QStringLiteral("Delete blocks?\n'gain'\n'integrator'"));
  SaveControlImageOf(dialog);
}

// The question a save asks for each of many block files, with the answers for all of them.
TEST(DialogMessageBoxForEachScreenshot, AQuestionForEachOfManyFiles) {
  QTemporaryDir temp;
  TIniFile settings(temp.filePath("settings.ini"));
  TDialogMessageBox dialog(nullptr, QStringLiteral("vela"), MB_YESNO | MB_ICONQUESTION, settings);
  // Adds the answers that hold for all files to the plain Yes and No. The long text with a path
  // also shows how the box copes with wide lines.
  dialog.AddToAllButtons();
  dialog.SetText(QStringLiteral("Block file '/home/ada/Projects/Pump/.ShowSubSystem--ShowSubSystem/Integrator--integrator' was "
                                "changed outside vela. Overwrite it with the block's state in vela?\n"
                                "No keeps the file and reloads the block from it."));
  SaveControlImageOf(dialog);
}

TEST(DialogUserLevelScreenshot, TheFourLevelsWithTheStoredOneChosen) {
  QTemporaryDir temp;
  TIniFile settings(temp.filePath("settings.ini"));
  // Written before the licence is constructed, since the licence takes its level from the
  // settings; the picture then shows level 2 chosen. The callbacks can be empty because nothing is
  // clicked.
  settings.WriteInteger("Licence", "Level", 2);
  TLicence licence(settings);
  TDialogUserLevel dialog(nullptr, licence, [](int) {}, [](int) {});
  SaveControlImageOf(dialog);
}

TEST(DialogNewProjectScreenshot, ANewProjectInAFolderWithProjects) {
  QTemporaryDir temp;
  const QString root = QDir::cleanPath(temp.path());
  // mkpath also creates the missing parent "Work". A failure ends the test here instead of giving
  // a picture of an empty folder.
  for (const char* name : {"Work/Pump", "Work/Heater", "Work/New project"}) ASSERT_TRUE(QDir().mkpath(root + "/" + name));
  TDialogNewProject dialog(nullptr, root + QStringLiteral("/Work"), true);
  SaveControlImageOf(dialog);
}

// The entry of a level's blocks names them below its first line.
TEST(DialogSaveAllScreenshot, ModifiedThingsAndALevelsBlocksTicked) {
  TDialogSaveAll dialog(nullptr);
  // Four entries, not six lines of equal rank: the line breaks belong to the second entry, whose
  // two blocks are indented below its heading.
  dialog.Fill({QStringLiteral("ChartShow--chart"),
               QStringLiteral("Level of ShowSubSystem--ShowSubSystem: 2 blocks\n  Integrator--integrator\n  Print--sink"),
               QStringLiteral("LuaEditor--controller"), QStringLiteral("vela project")});
  SaveControlImageOf(dialog);
}

TEST(DialogMemoEditScreenshot, ASummaryText) {
  TDialogMemoEdit dialog(nullptr);
  dialog.setWindowTitle(QStringLiteral("Summery"));
  // A fixed sample with an empty line and several short ones; no block is summarised here.
  dialog.SetText(QStringLiteral("Block 'controller' (LuaEditor)\nInputs: u, v\nOutputs: y\n\nCode size: 412 / 288 (69%)\n"));
  SaveControlImageOf(dialog);
}

TEST(DialogStackTraceScreenshot, TheStackOfAnException) {
  // The exception is wrapped without a throw statement in the test, so the dialog receives it as a
  // pointer and nothing has to be caught.
  TDialogStackTrace dialog(nullptr, std::make_exception_ptr(std::runtime_error("bad value")));
  SaveControlImageOf(dialog);
}

TEST(DialogLuaThreadPoolListBrowserScreenshot, TheBrowserWithoutThreads) {
  // No thread is created before, so the picture shows the browser in its empty state.
  TDialogLuaThreadPoolListBrowser dialog(nullptr);
  SaveControlImageOf(dialog);
}

TEST(DialogPinConfigScreenshot, AnInputPinWithSignalAndDefault) {
  TInputPin pin("setpoint", "w");
  // Sets the default slot in addition to the signal "w" from the constructor, so that both are
  // filled. The dialog gets a pointer to the pin, which therefore has to be declared first and
  // outlive it.
  pin.SetSignal("0.5", TPin::SlotDefault);
  TDialogPinConfig dialog(nullptr, &pin, nullptr);
  SaveControlImageOf(dialog);
}

TEST(DialogPinAppearanceScreenshot, AnOutputPinsLook) {
  TOutputPin pin("y");
  // The dialog works on the appearance inside the pin and not on an object of its own, so the pin
  // must live as long as the dialog.
  TDialogPinAppearance dialog(nullptr, &pin.Appearance(), TPin::KindOutput);
  SaveControlImageOf(dialog);
}

TEST(DialogTypeRestrainsScreenshot, NumbersAndStringsAllowed) {
  // Two of the nine type bits are set, 8 + 16 = 24, so the picture shows ticked and unticked
  // entries together.
  TFlags flags(8 | 16);
  TDialogTypeRestrains dialog(nullptr, &flags);
  SaveControlImageOf(dialog);
}

}  // namespace
