/*
 * Runs the main window on a throwaway copy of a sample project, with the test instead of the timer
 * supplying the ticks. PrepareSample must come first, since it sets the Project path that
 * CreateWindow passes on the command line. Console and TickUntil dereference Window, so they need
 * CreateWindow before them.
 */
#include "SampleWindow.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/FrameConsole.h"
#include "Shell/CommandLine.h"
#include "Shell/FormGenerator.h"
#include "Shell/FormMain.h"
#include "Base/ModalAnswerer.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QThread>
#include <QTimer>

void TSampleWindowSuite::SetUpTestSuite() {
  RegisterProgramBlocks();
  TTestProgramSuite::SetUpTestSuite();
}

TSampleWindowSuite::TSampleWindowSuite() = default;
TSampleWindowSuite::~TSampleWindowSuite() = default;

void TSampleWindowSuite::PrepareSample(int level, const char* sample) {
  Usul->SettingsFile().WriteInteger("Licence", "Level", level);
  Answerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
    Dialogs << dialog.windowTitle();
    dialog.reject();
    return true;
  });
  Project = Folder.filePath(QString::fromLatin1(sample));
  // A failed copy ends only this method; the calling test runs on unless it checks
  // HasFatalFailure.
  ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/") + QString::fromLatin1(sample), Project));
}

TFormMain& TSampleWindowSuite::CreateWindow() {
  Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-Project", Project}, QDir::currentPath()));
  Window->SetTerminator([](int) {});
  Window->FormCreate();
  Window->FinishStart();
  // Stopped before the first manual tick, so that later ticks come only from the test.
  Window->Timer()->stop();
  Window->TimerTimer();
  return *Window;
}

void TSampleWindowSuite::TearDown() {
  // Answerer still lives here, so a dialog raised during closing is still answered.
  if (TFormGenerator* progress = TFormGenerator::Current()) delete progress;
  Window.reset();
}

QString ConsoleText(const TFormMain& window) {
  QStringList lines;
  for (int i = 0; i < window.Console()->LineCount(); ++i) lines << window.Console()->LineText(i);
  return lines.join('\n');
}

bool TickWindowUntil(TFormMain& window, const std::function<bool()>& done) {
  QDeadlineTimer deadline(20000);
  // The deadline is checked only between rounds: a slow tick can overrun it, and done is first
  // asked after one tick.
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents();
    window.TimerTimer();
    if (done()) return true;
    QThread::msleep(10);
  }
  return false;
}

QString TSampleWindowSuite::Console() const { return ConsoleText(*Window); }

bool TSampleWindowSuite::TickUntil(const std::function<bool()>& done) { return TickWindowUntil(*Window, done); }
