#pragma once
// A main window on a private copy of the sample project, driven tick by tick: the
// fixture of the tests that run the sample from the window.

#include "TestProgram.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class TFormMain;
class TScopedModalAnswerer;

// The lines of the window's console, one text.
QString ConsoleText(const TFormMain& window);
// Ticks the window's main loop until done holds (true) or 20 s passed (false).
bool TickWindowUntil(TFormMain& window, const std::function<bool()>& done);

class TSampleWindowSuite : public TTestProgramSuite {
protected:
  static void SetUpTestSuite();
  TSampleWindowSuite();
  ~TSampleWindowSuite() override;

  // Sets the user level, answers every modal dialog by rejecting it (its title goes to
  // Dialogs) and copies the sample project (a folder of samples/) into the test's
  // folder as Project.
  void PrepareSample(int level, const char* sample = "FirstRun");
  // The main window on Project after its first tick; its timer is stopped, the test
  // drives the ticks.
  TFormMain& CreateWindow();
  // Closes the progress window and the main window.
  void TearDown() override;

  QString Console() const;
  // Ticks the main loop until done holds or 20 s passed.
  bool TickUntil(const std::function<bool()>& done);

  QTemporaryDir Folder;
  QString Project;
  std::unique_ptr<TScopedModalAnswerer> Answerer;
  QStringList Dialogs;
  std::unique_ptr<TFormMain> Window;
};
