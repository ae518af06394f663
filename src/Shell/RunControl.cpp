#include "Shell/RunControl.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/ProjectWorkFolder.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/Utils.h"
#include "Lua/LuaError.h"
#include "Shell/FormGenerator.h"
#include "Targets/Injector.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr const char* SourceName = "Shell\\RunControl";

QString CurrentDirectoryLine() { return QStringLiteral("Current directory is '%1'").arg(QDir::currentPath()); }

void Log(int level, const QString& text) { Services::Console().AddLine(level, text); }

// The message of the error being handled, for the progress window; the error itself
// goes on to the console and the error display.
QString CurrentErrorText() {
  try {
    throw;
  } catch (const TError& e) {
    return QString::fromStdString(e.Text()).trimmed();
  } catch (const std::exception& e) {  // TLuaError too: its display message
    return QString::fromUtf8(e.what()).trimmed();
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace

bool IsBlankScript(const std::string& script) {
  for (unsigned char c : script)
    if (c > ' ') return false;
  return true;
}

QString RunSettingsTime(const QDateTime& time) { return time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")); }

void WriteRunSettings(const QString& runFolder, const std::function<QDateTime()>& clock) {
  const QString path = QDir(runFolder).filePath(QStringLiteral(".Settings.cfg"));
  // Written new: nothing of an older file survives.
  if (QFileInfo::exists(path) && !DeleteFileAt(path))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't write '%1'").arg(path));
  TIniFile ini(path);
  ini.SetAutoUpdate(false);
  ini.SetCrLf(true);
  ini.WriteString(QStringLiteral("Info"), QStringLiteral("LastOpen"), RunSettingsTime(clock()));
  ini.WriteString(QStringLiteral("Settings"), QStringLiteral("StartupFile"), QStringLiteral("Startup.lua"));
  ini.WriteString(QStringLiteral("vela"), QStringLiteral("Generate"), RunSettingsTime(clock()));
  if (!ini.UpdateFile()) throw TError(SourceName, __LINE__, QStringLiteral("Can't write '%1'").arg(path));
}

void WriteRunSettings(const QString& runFolder) {
  WriteRunSettings(runFolder, [] { return QDateTime::currentDateTime(); });
}

TRunButtons RunButtonStates(bool running, bool progressOpen, bool endless, bool remote) {
  TRunButtons b;
  b.Start = !running && !progressOpen;
  b.Stop = running && !endless;
  b.Restart = running && !progressOpen && !endless;
  b.Terminate = running;
  b.Remote = remote && !progressOpen;
  return b;
}

QString RunFinishLine(const std::string& block, const std::string& level, const std::string& message) {
  QString line;
  if (!block.empty()) line += QStringLiteral("Block '%1' ").arg(QString::fromStdString(block));
  bool ok = false;
  const int value = QString::fromStdString(level).trimmed().toInt(&ok);
  if (ok && value > 0) line += QStringLiteral("Level %1 ").arg(value);
  return line + QString::fromStdString(message);
}

QString TRunControl::RunFolder(const QString& projectFolder) { return ProjectWorkFolder(projectFolder, TWorkFolder::Run); }

QString TRunControl::RemoteFolder(const QString& projectFolder) {
  return ProjectWorkFolder(projectFolder, TWorkFolder::Remote);
}

void TRunControl::StartSimulation() {
  // Only one progress window may exist. Restart runs while the window of the start
  // before may still count down (or was kept open): that start is over, so its window
  // goes. A window that is still busy belongs to a start in progress.
  if (TFormGenerator* earlier = TFormGenerator::Current()) {
    if (!(earlier->State() & TFormGenerator::StateFinished))
      throw TError(SourceName, __LINE__, "Another start is still in progress");
    delete earlier;
  }
  FShiftAtStart = FHost.IsLeftShiftHeld();
  FHost.BeforeRun();
  const QString projectFolder = FHost.ProjectDirectory();
  QString runFolder = RunFolder(projectFolder);
  TFormGenerator* progress = TFormGenerator::Open();
  try {
    progress->AddLabel(QStringLiteral("Local sim"));
    // A project this account may only read runs in the user's own cache.
    runFolder = PrepareProjectWorkFolder(projectFolder, TWorkFolder::Run);
    try {
      FHost.CreateSimulationEnvironment(runFolder, std::string(), progress->Progress());
      WriteRunSettings(runFolder);
    } catch (TError& e) {
      AddWorkFolderAdvice(e, projectFolder, TWorkFolder::Run);
      throw;
    }
    if (!IsBlankScript(FHost.StartScript())) {
      progress->AddLabel(QStringLiteral("Starting start script"));
      FHost.RunStartScript(projectFolder, runFolder, *progress);
    }
  } catch (...) {
    // The window says what failed, in its rows and its log, and is left closable in
    // front of the main window: while it is open no new start is possible.
    if (TFormGenerator::Current() == progress) {
      const QString what = CurrentErrorText();
      progress->AddLabel(QStringLiteral("<FONT color=\"clRed\"><B>Start failed</B></FONT>\n") + what.toHtmlEscaped());
      progress->AddLogLines(QStringLiteral("Start failed"), what.split(QLatin1Char('\n')));
      progress->SetState(TFormGenerator::StateStayOpen);
      progress->BringToFront();
    }
    throw;
  }
  if (TFormGenerator::Current() == progress) progress->SetState(TFormGenerator::StateCountdown);
  FHost.StartRun(runFolder);
}

void TRunControl::StopSimulation() {
  FHost.StopRun();
  if (FHost.IsLeftShiftHeld()) FHost.ShowThreadPoolBrowser();
}

template <class Work>
void TRunControl::Guarded(Work work, bool showLuaErrors) {
  try {
    work();
  } catch (TError& e) {
    Log(3, QString::fromStdString(e.Text()));
    e.AddLine(CurrentDirectoryLine());
    TError::Show(e);
    TFormGenerator::BringFinishedToFront();
  } catch (TLuaError& e) {
    if (!showLuaErrors) throw;
    Log(3, QString::fromStdString(e.Message()));
    e.AddTextObject(0, CurrentDirectoryLine());
    ShowLuaError(e);
    TFormGenerator::BringFinishedToFront();
  }
}

void TRunControl::ButtonSimulationStartClick() {
  Log(0, QStringLiteral("Simulation start"));
  Guarded([this] { StartSimulation(); }, true);
}

void TRunControl::ButtonSimulationStopClick() {
  Log(0, QStringLiteral("Simulation stop"));
  Guarded([this] { StopSimulation(); }, false);
}

void TRunControl::ButtonSimulationRestartClick() {
  Log(0, QStringLiteral("Simulation restart"));
  Guarded(
      [this] {
        StopSimulation();
        StartSimulation();
      },
      false);
}

void TRunControl::ButtonSimulationTerminateClick() {
  Log(0, QStringLiteral("Simulation terminate"));
  Guarded([this] { FHost.TerminateRun(); }, false);
}

void TRunControl::ButtonSimulationTargetInjectClick() {
  if (FHost.IsLeftShiftHeld()) {
    if (FHost.ShowRemoteSettings()) FHost.SetProjectModified();
    return;
  }
  if (FHost.IsAltHeld() && !FHost.ShowTargetSettings()) return;
  FHost.ClearTracer();
  Log(0, QStringLiteral("Remote simulation start"));
  // A failed upload leaves the progress window closable: a window left in its running
  // state would refuse every later start and upload.
  const auto leaveOpen = [] {
    if (TFormGenerator* progress = TFormGenerator::Current()) {
      progress->SetState(TFormGenerator::StateStayOpen);
      progress->BringToFront();
    }
  };
  const QString projectFolder = FHost.ProjectDirectory();
  const QString remoteFolder = projectFolder.isEmpty() ? QString() : RemoteFolder(projectFolder);
  try {
    Upload(remoteFolder);
  } catch (TLuaError& e) {
    leaveOpen();
    // What was generated before the failure is what the user looks at next.
    FHost.RefreshRunFiles(remoteFolder);
    ShowLuaError(e);
    TFormGenerator::BringFinishedToFront();
  } catch (TError& e) {
    leaveOpen();
    FHost.RefreshRunFiles(remoteFolder);
    Log(3, QString::fromStdString(e.Text()));
    e.AddLine(CurrentDirectoryLine());
    TError::Show(e);
    TFormGenerator::BringFinishedToFront();
    FHost.DiscardTFTPOffer();
  }
}

void TRunControl::Upload(const QString& remoteFolder) {
  // As for a start: a finished window of an earlier start or upload goes, a busy one
  // refuses.
  if (TFormGenerator* earlier = TFormGenerator::Current()) {
    if (!(earlier->State() & TFormGenerator::StateFinished))
      throw TError(SourceName, __LINE__, "Another start is still in progress");
    delete earlier;
  }
  FHost.BeforeRun();
  const QString projectFolder = FHost.ProjectDirectory();
  if (projectFolder.isEmpty()) throw TError(SourceName, __LINE__, "No project is open: nothing to upload");
  const TRunHost::TRemote remote = FHost.Remote();
  TFormGenerator* progress = TFormGenerator::Open();
  if (remote.ClearConsole) FHost.ClearConsole();
  progress->AddLabel(QStringLiteral("Remote target '") + QString::fromStdString(remote.Target) + QLatin1Char('\''));
  // A missing target name or script is named before anything is generated for it.
  TInjector(projectFolder, remoteFolder, remote.Target, remote.Parameters);
  // A project this account may only read uploads from the user's own cache.
  PrepareProjectWorkFolder(projectFolder, TWorkFolder::Remote);
  try {
    FHost.CreateSimulationEnvironment(remoteFolder, remote.Target, progress->Progress());
    FHost.Upload(projectFolder, remoteFolder, remote, *progress);
  } catch (TError& e) {
    AddWorkFolderAdvice(e, projectFolder, TWorkFolder::Remote);
    throw;
  }
  FHost.RefreshRunFiles(remoteFolder);
  if (TFormGenerator::Current() == progress) progress->SetState(TFormGenerator::StateCountdown);
}

void TRunControl::RemoteFunction(const char* line, const char* name) {
  Log(0, QString::fromLatin1(line));
  const QString projectFolder = FHost.ProjectDirectory();
  const QString remoteFolder = projectFolder.isEmpty() ? QString() : RemoteFolder(projectFolder);
  try {
    FHost.CallTargetFunction(projectFolder, RemoteFolder(projectFolder), FHost.Remote(), name);
  } catch (TError& e) {
    FHost.RefreshRunFiles(remoteFolder);
    Log(3, QString::fromStdString(e.Text()));
    e.AddLine(CurrentDirectoryLine());
    TError::Show(e);
    FHost.DiscardTFTPOffer();
    return;
  }
  // The target script may have written into the remote folder.
  FHost.RefreshRunFiles(remoteFolder);
}

void TRunControl::ButtonSimulationTargetStopClick() { RemoteFunction("Remote simulation stop", "stop"); }
void TRunControl::ButtonSimulationTargetResetClick() { RemoteFunction("Remote simulation reset", "reset"); }

TRunButtons TRunControl::Buttons(bool running, bool endless, bool remote) const {
  return RunButtonStates(running, TFormGenerator::IsOpen(), endless, remote);
}

bool TRunControl::RunStopped(bool hasError, const QString& stateText, TTokens& tokens) {
  const bool terminate = tokens.Get(".TerminateAtStop") == "true";
  TFormGenerator* progress = TFormGenerator::Current();
  if (progress) {
    progress->AddSeparator();
    progress->AddLabel(QStringLiteral("Model has stopped"));
  }
  Log(0, QStringLiteral("Model has stopped"));
  if (progress) {
    if (hasError)
      progress->AddLabel(QStringLiteral("<FONT color=\"#800000\"><b>%1</b></FONT>").arg(stateText.toHtmlEscaped()));
    else
      progress->AddLabel(RunFinishLine(tokens.Get("sim.finish.block"), tokens.Get("sim.finish.level"),
                                       tokens.Get("sim.finish.message")));
    progress->AddSeparator();
    progress->SetState(TFormGenerator::StateCountdown);
    // How the run ended is read there: over the windows opened since the start.
    progress->raise();
  }
  FHost.ReportProfiler();
  if (FShiftAtStart) FHost.ShowThreadPoolBrowser();
  return terminate;
}
