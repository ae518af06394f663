// The process that the save tests kill or make fail (SaveKillTest.cpp): the main window
// opens a project as the program does on "-Project <folder>", and the user's Ctrl+S
// saves it, waited for until the backup thread is done.
//   grow <home> <folder> <blocks>   a copy of the sample project whose sub-system level
//                                   holds that many gain blocks, saved once
//   save <home> <folder> <round> [kill|fail <step> <n> [<errno>]]
//                                   every block of the level gets the round in its
//                                   output's signal name, then Ctrl+S; with "kill" the
//                                   process kills itself (SIGKILL) at the n-th call of
//                                   the step, with "fail" that call fails with the error
//                                   number (default ENOSPC). Prints "ready" before the
//                                   key, then "saved", the calls of each step, and the
//                                   text of each dialog shown ("dialog <title>" and its
//                                   lines, each after "| ").
// Steps: write, sync, rename, link, move. <home> holds the program's and the user's
// folders (kept between runs: a killed process leaves nothing to clean up elsewhere).
#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/IniFile.h"
#include "Core/NamePool.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Model/Model.h"
#include "Model/ProgramParts.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

QString Repository(const QString& relative) { return QDir::cleanPath(QStringLiteral(VELA_SOURCE_DIR "/") + relative); }

TBlockShowSubSystem* TopOf(TProject& project) {
  return dynamic_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->FindByName("ShowSubSystem"));
}

// The program folder as the build lays it out (the console script and the code font,
// without which the environment check opens no project) and the user's folders.
std::unique_ptr<TUsul> MakeProgram(const QString& home) {
  const QString program = home + "/prog";
  for (const char* folder : {"Resources/Lua", "Resources/Modules", "Resources/TTF", "Library"})
    QDir().mkpath(program + "/" + folder);
  if (!QFile::exists(program + "/Resources/Lua/console.lua"))
    QFile::copy(Repository(QStringLiteral("resources/Lua/console.lua")), program + "/Resources/Lua/console.lua");
  for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"}) {
    const QString name = QString("Hack-%1.ttf").arg(style);
    if (!QFile::exists(program + "/Resources/TTF/" + name))
      QFile::copy("/usr/share/fonts/truetype/hack/" + name, program + "/Resources/TTF/" + name);
  }
  auto usul = std::make_unique<TUsul>(program + "/vela", home + "/user", home + "/docs");
  TIniFile& settings = usul->SettingsFile();
  settings.WriteInteger("Licence", "Level", 4);
  for (const char* server : {"Syslog51514", "Tracer", "BlockLink", "NetCat"}) {
    settings.WriteString("Persistent", QString("%1Address").arg(server), "127.0.0.1");
    settings.WriteInteger("Persistent", QString("%1Port").arg(server), 0);
  }
  return usul;
}

int Grow(const QString& folder, int blocks) {
  if (!CopyDirectory(Repository(QStringLiteral("samples/FirstRun")), folder)) return 1;
  TProject project;
  project.Open(folder);
  TBlockShowSubSystem* top = TopOf(project);
  if (!top) return 1;
  TBlockPool* level = top->GetNestedBlockPool();
  TBlock* gain = level->FindByName("gain");
  for (int i = level->Count(); i < blocks; ++i) {
    std::unique_ptr<TBlock> copy = CloneBlock(*gain, GetNamePool().MakeUnique("g"), TUUID());
    copy->RenewPinUUIDs();
    const int x = 20 + (i % 40) * 60, y = 140 + (i / 40) * 60;
    top->GetAvatarPool()->Add(new TAvatar(TRect{x, y, x + 51, y + 51}, copy->GetUUID()));
    level->Add(std::move(copy));
  }
  project.Save();
  project.Close();
  WaitForBackups();
  return 0;
}

const char* const StepNames[] = {"write", "sync", "rename", "link", "move"};
constexpr int Steps = 5;

std::atomic<int> Calls[Steps];
int FaultStep = -1;
int FaultAt = 0;
int FaultError = 0;  // 0: kill
std::atomic<bool> Failed{false};

int Fault(TSaveStep step) {
  const int index = int(step);
  const int call = ++Calls[index];
  if (index != FaultStep || call != FaultAt) return 0;
  if (FaultError == 0) ::kill(::getpid(), SIGKILL);
  Failed = true;
  return FaultError;
}

// Every text a dialog shows, line by line.
void PrintDialog(QDialog& dialog) {
  std::printf("dialog %s\n", qPrintable(dialog.windowTitle()));
  QStringList texts;
  for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  for (QPlainTextEdit* edit : dialog.findChildren<QPlainTextEdit*>()) texts << edit->toPlainText();
  for (QTextEdit* edit : dialog.findChildren<QTextEdit*>()) texts << edit->toPlainText();
  for (const QString& text : texts)
    for (const QString& line : text.split(QLatin1Char('\n'))) std::printf("| %s\n", qPrintable(line));
  std::fflush(stdout);
}

int Save(const QString& folder, int round) {
  int result = 1;
  TScopedModalAnswerer answerer([](QDialog& dialog) {
    PrintDialog(dialog);
    dialog.reject();
    return true;
  });
  TFormMain window(TCommandLine::Parse({QStringLiteral("-Project"), folder}, QDir::currentPath()));
  window.SetTerminator([](int) {});
  window.FormCreate();
  window.FinishStart();
  window.Timer()->stop();
  window.TimerTimer();
  window.show();
  window.activateWindow();
  TProject* project = window.MainModel().Project();
  TBlockShowSubSystem* top = project && !project->GetDirectory().isEmpty() ? TopOf(*project) : nullptr;
  QAction* save = window.MenuAction(QStringLiteral("MenuItemProjectSave"));
  if (top && save && QTest::qWaitForWindowActive(&window)) {
    TBlockPool* level = top->GetNestedBlockPool();
    for (int i = 0; i < level->Count(); ++i) {
      TBlock* block = level->Get(i);
      if (block->Outputs().Count() > 0)
        block->Outputs().GetPin(0)->SetSignal("r" + std::to_string(round) + "s" + std::to_string(i), 0);
    }
    QCoreApplication::processEvents();
    int saves = 0;
    QObject::connect(save, &QAction::triggered, [&saves] { ++saves; });
    // The backups of the level's earlier opening are recovered before the clock runs.
    WaitForBackups();
    SetSaveFault(Fault);  // counts the calls of each step, and kills or fails where asked
    std::printf("ready\n");
    std::fflush(stdout);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    WaitForBackups();
    SetSaveFault(nullptr);
    std::printf("saved %d\n", saves);
    std::printf("calls");
    for (int i = 0; i < Steps; ++i) std::printf(" %s=%d", StepNames[i], Calls[i].load());
    std::printf("\n");
    result = saves == 1 ? 0 : 1;
  } else {
    std::fprintf(stderr, "the main window did not open the project '%s'\n", qPrintable(folder));
  }
  window.FormCloseQuery();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: save_kill_child grow|save <home> <folder> ...\n");
    return 2;
  }
  const QString home = QString::fromStdString(args[1]), folder = QString::fromStdString(args[2]);
  const std::unique_ptr<TUsul> usul = MakeProgram(home);
  SetUsul(usul.get());
  RegisterProgramParts();
  int result = 2;
  if (args[0] == "grow" && args.size() >= 4) result = Grow(folder, std::atoi(args[3].c_str()));
  if (args[0] == "save" && args.size() >= 4) {
    if (args.size() >= 7) {
      for (int i = 0; i < Steps; ++i)
        if (args[5] == StepNames[i]) FaultStep = i;
      FaultAt = std::atoi(args[6].c_str());
      FaultError = args[4] == "kill" ? 0 : args.size() >= 8 ? std::atoi(args[7].c_str()) : ENOSPC;
    }
    result = Save(folder, std::atoi(args[3].c_str()));
    if (FaultStep >= 0 && FaultError != 0 && !Failed) std::printf("no fault\n");
  }
  std::fflush(stdout);
  SetUsul(nullptr);
  // Ended without the destructors and the leak check of a sanitizer's build: this
  // process only drives the save, and its exit code tells the test how the save went.
  std::_Exit(result);
}
