// The main loop of the main window: every 100 ms it drains the queues of the main Lua
// thread and the run thread, notices the end of a run and shows the step rate.
#include "Shell/PictureWindows.h"
#include "Shell/FormMain.h"

#include "Core/Error.h"
#include "Core/Tokens.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMessageBox.h"
#include "Hardware/COMPortService.h"
#include "Shell/FormPool.h"
#include "Shell/MenuManager.h"
#include "Dialogs/DialogUserLevel.h"
#include "Dialogs/DialogBreakpoint.h"
#include "Dialogs/DialogLuaConsole.h"
#include "Frames/FrameConsole.h"
#include "Frames/FramePerformanceGraph.h"
#include "Lua/LuaLibs/LuaLibProject.h"
#include "Lua/LuaLibs/LuaLibReport.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Model/Licence.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "Shell/RunControl.h"
#include "Shell/ActivityMonitor.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

// At most this many messages of one thread per tick, so that a script printing in a
// tight loop cannot freeze the window.
constexpr int MessagesPerTick = 100;

int64_t ParseStep(const std::string& text) {
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    return used == text.size() ? value : 0;
  } catch (...) {
    return 0;
  }
}

int ParseLevel(const std::string& text) {
  const int64_t value = ParseStep(text);
  return value > 0 && value < 1000000 ? int(value) : 0;
}

}  // namespace

bool TFormMain::HandleThreadMessage(const QString& threadName, TLuaThread::TMessage* message) {
  if (!message) return false;
  message->Received();
  bool stop = false;
  if (auto* print = dynamic_cast<TLuaThread::TMessagePrint*>(message)) {
    FFrameConsole->Print(print->Text());
    if (FEchoToStdout) {
      std::fwrite(print->Text().data(), 1, print->Text().size(), stdout);
      std::fflush(stdout);
    }
  } else if (auto* error = dynamic_cast<TLuaThread::TMessageError*>(message)) {
    const std::string line = "[" + threadName.toStdString() + "] Error:" + error->Text();
    FFrameConsole->Print(line);
    if (FEchoToStdout) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  } else if (auto* request = dynamic_cast<TMessageProject*>(message)) {
    // The script learns nothing of a failure: the main window reports it.
    try {
      FModel->AddTopLevelBlock(request->ClassName(), request->BlockName());
    } catch (...) {
      ShowError(std::current_exception());
    }
  } else if (auto* report = dynamic_cast<TMessageReport*>(message)) {
    // The report window keeps the message.
    FReportWindows->ShowReport(std::unique_ptr<TMessageReport>(report), this);
    return false;
  } else if (auto* breakpoint = dynamic_cast<TMessageBreakpoint*>(message)) {
    stop = AnswerBreakpoint(threadName, *breakpoint);
  } else if (auto* work = dynamic_cast<TLuaThread::TMessageDelegate*>(message)) {
    try {
      work->Execute();
    } catch (...) {
      message->Release();
      throw;
    }
  }
  message->Release();
  return stop;
}

bool TFormMain::AnswerBreakpoint(const QString& threadName, TMessageBreakpoint& breakpoint) {
  TLuaThread* thread = breakpoint.Thread();
  TDialogBreakpoint dialog(this, QString::fromStdString(breakpoint.Place()));
  const int result = ExecModal(dialog);
  if (result == TDialogBreakpoint::Continue) {
    if (thread) thread->SetPaused(false);
    return false;
  }
  // Stop: the run is asked to stop first, then the pause ends, so that the script goes
  // on to its stop instead of waiting for ever.
  if (threadName == QLatin1String("Run")) FModel->StopSimulation();
  if (thread) thread->SetPaused(false);
  return true;
}

void TFormMain::TimerTimer() {
  // The button bar's panels become menus once, on the first tick.
  if (!FMenuManager) MakeMenuManager();
  UpdateEmptyHints();
  RefreshCOMPool();
  // The ports present are active, then every word ages.
  ReportSerialActivity();
  ActivityMonitor().Tick();
  PictureWindows::Pump(*this, FMain.get());
  UpdateServerItems();
  if (!FEnvironmentOk && !FIssuesShown) {
    FIssuesShown = true;
    if (!ModalAnswerer::IsBatch())
      ShowMessageBox(QStringLiteral("There are some system issues! Please check the console log."),
                     QStringLiteral("Error"), 16);
  }
  const bool wasActive = FTimer->isActive();
  try {
    bool stopRequest = false;
    if (FMainThread) {
      // No tick runs inside a modal dialog that a message opens.
      FTimer->stop();
      for (int i = 0; i < MessagesPerTick; ++i) {
        TLuaThread::TMessage* message = FMainThread->Fetch();
        if (!message) break;
        HandleThreadMessage(QStringLiteral("Main"), message);
      }
      const QString state = QStringLiteral("Main Lua Thread: ") + QString::fromStdString(FMainThread->State().Text());
      if (FEditMainLuaState->text() != state) {
        FEditMainLuaState->setText(state);
        FEditMainLuaState->setCursorPosition(0);  // the start of the text, not its end
      }
      if (TLuaThread* run = FModel->RunThread()) {
        for (int i = 0; i < MessagesPerTick; ++i) {
          TLuaThread::TMessage* message = run->Fetch();
          if (!message) break;
          stopRequest |= HandleThreadMessage(QStringLiteral("Run"), message);
        }
      }
      if (wasActive) FTimer->start();
    }
    if (stopRequest) StopSimulation();
    const bool running = IsSimulationRunning();
    if (FModel->TakeStopped()) {
      if (FButtonRun) {
        // A run from the buttons reports through the run control and its progress window.
        FButtonRun = false;
        FStepRateMeter.Update(false, 0);
        const bool failed = FModel->HasError();
        if (FRunControl->RunStopped(failed, QString::fromStdString(FModel->StateText()), *FTokens))
          Terminate(failed ? 1 : 0);
      } else {
        ReportRunEnd();
      }
    } else if (FRunStarted && FCommandLine.TerminateAtStop && !running && !FModel->RunThread()) {
      // A start that made no run thread has nothing that would ever end: batch use
      // must not wait for it.
      FRunStarted = false;
      Log(3, QStringLiteral("The run has no run thread"));
      Terminate(1);
    }
    if (FModel->HasError()) {
      FModel->ShowErrorOnce();
      FModel->TerminateSimulation();
    }
    UpdateStep(running);
    UpdateRunButtons(running);
  } catch (...) {
    // One failing tick is shown; the loop goes on with the next.
    if (wasActive && !FTimer->isActive() && !FClosed) FTimer->start();
    ShowError(std::current_exception());
  }
  try {
    KeepFirstBlockWindow();
  } catch (...) {
    ShowError(std::current_exception());
  }
  ApplicationEventsIdle();
}

void TFormMain::ReportRunEnd() {
  FRunStarted = false;
  const bool terminate = FTokens->Get(".TerminateAtStop") == "true";
  FStepRateMeter.Update(false, 0);
  Log(0, QStringLiteral("Model has stopped"));
  const bool failed = FModel->HasError();
  if (failed) {
    Log(3, QString::fromStdString(FModel->StateText()));
  } else {
    const std::string block = FTokens->Get("sim.finish.block");
    const std::string message = FTokens->Get("sim.finish.message");
    const int level = ParseLevel(FTokens->Get("sim.finish.level"));
    std::string line;
    if (!block.empty()) line += "Block '" + block + "' ";
    if (level > 0) line += "Level " + std::to_string(level) + " ";
    line += message;
    if (!line.empty()) Log(level, QString::fromStdString(line));
  }
  FModel->ReportProfiler();
  if (terminate) Terminate(failed ? 1 : 0);
}

void TFormMain::UpdateStep(bool running) {
  FStepRateMeter.Update(running, running ? ParseStep(FTokens->Get("sim.step")) : 0);
  if (FStepRateMeter.Running()) {
    FSimulationLabel1->setText(QStringLiteral("Step ") + QString::number(FStepRateMeter.Step()));
    FSimulationLabel2->setText(FormatSI(FStepRateMeter.Rate()) + QStringLiteral(" steps/sec"));
    // The chart keeps its own picture: it gets the rate, nothing of the run.
    const double rate = FStepRateMeter.Rate();
    FFramePerformanceGraph->AddValue(TTheme::Get().DarkGreen,
                                     rate >= 9.0e18 ? int64_t(9.0e18) : rate > 0 ? int64_t(rate) : 0);
    FFramePerformanceGraph->Update();
  } else {
    FSimulationLabel1->clear();
    FSimulationLabel2->clear();
  }
}

void TFormMain::ApplicationEventsIdle() {
  UpdateProjectButtons();
  UpdatePanels();
  UpdateButtonBar();
  if (QAction* reopen = MenuAction(QStringLiteral("MenuItemReopenLastLuaConsole")))
    reopen->setEnabled(TDialogLuaConsole::Last() != nullptr);
  // Batch use asks nothing: the level stays unchosen rather than stored unseen.
  if (!FLicence || FLicence->GetLevel() != 0 || FUserLevelDialogOpen || ModalAnswerer::IsBatch())
    return;
  FUserLevelDialogOpen = true;
  ShowUserLevelDialog(
      this, *FLicence, [this](int level) { ApplyUserLevel(level); }, [this](int) { ApplyStoredUserLevel(); });
  FUserLevelDialogOpen = false;
}
