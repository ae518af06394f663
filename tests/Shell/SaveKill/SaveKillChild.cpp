// The process that the save tests kill or make fail (SaveKillTest.cpp): the main window
// opens a project as the program does on "-Project <folder>", and the user's Ctrl+S
// saves it, waited for until the backup thread is done.
//   grow <home> <folder> <blocks>   a copy of the sample project whose sub-system level
//                                   holds that many gain blocks, saved once
//   save <home> <folder> <round> [wait] [kill|fail|failfrom <step> <n> [<errno>]]...
//                                   every block of the level gets the round in its
//                                   output's signal name, then Ctrl+S; with "kill" the
//                                   process kills itself (SIGKILL) at the n-th call of
//                                   the step, with "fail" that call fails with the error
//                                   number (default ENOSPC), with "failfrom" that call
//                                   and every later one. Prints "ready" before the key
//                                   (with "wait", then waits for a line on its input),
//                                   then "saved", the calls of each step, and the text
//                                   of each dialog shown ("dialog <title>" and its
//                                   lines, each after "| "), the backup thread's
//                                   reports included.
//   open <home> <folder> [fail|failfrom <step> <n> [<errno>]]...
//                                   prints "ready", waits for a line on its input, then
//                                   opens the project as the program does (its levels'
//                                   recovery included, with the faults asked for), waits
//                                   for the backup thread, prints the backup thread's
//                                   reports as a dialog's lines and "opened".
//   saveas <home> <folder> [reader] [edit] [kill|fail|failfrom <step> <n> [<errno>]]...
//          [make <step> <n> <path>]...
//                                   Save as from the main window to the folder that its
//                                   dialog suggests, with the faults as for save (with
//                                   "make", the n-th call of the step makes the folder
//                                   path, as another program would, and goes on); prints
//                                   "ready", then "saved as <folder>" (the open project
//                                   afterwards), the calls and the dialogs. With "edit",
//                                   every block of the level gets "edited<i>" as its
//                                   output's signal name first (the project modified);
//                                   with "reader", the process meets the file modes as
//                                   any account does (root's override capabilities are
//                                   dropped before any thread starts).
// Steps: write, sync, rename, link, move, copy (each entry of a folder copy), remove (of
// a copy or temporaries that failed), flock, fcntl (the two locks of a ".backup"
// folder). <home> holds the program's and the user's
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
#include "Dialogs/DialogNewProject.h"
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
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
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

const char* const StepNames[] = {"write", "sync", "rename", "link", "move", "copy", "remove", "flock", "fcntl"};
constexpr int Steps = 9;

std::atomic<int> Calls[Steps];
// The faults asked for: at the At-th call of the step (and every later one with From),
// a kill (Error 0) or that error.
struct TFault {
  int Step = -1;
  int At = 0;
  int Error = 0;
  bool From = false;
  QString Make;  // the folder that the call makes instead
};
std::vector<TFault> Faults;
std::atomic<bool> Failed{false};
bool WaitForGo = false;
bool EditFirst = false;

// Drops the capabilities that pass over file modes from the calling thread's effective
// set; the threads it starts afterwards inherit that.
bool DropFileOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
  return syscall(SYS_capset, &header, data) == 0;
}

int Fault(TSaveStep step) {
  const int index = int(step);
  const int call = ++Calls[index];
  for (const TFault& fault : Faults) {
    if (index != fault.Step || call < fault.At || (call > fault.At && !fault.From)) continue;
    if (!fault.Make.isEmpty()) {
      if (!QDir().mkdir(fault.Make)) std::fprintf(stderr, "could not make '%s'\n", qPrintable(fault.Make));
      Failed = true;
      continue;
    }
    if (fault.Error == 0) ::kill(::getpid(), SIGKILL);
    Failed = true;
    return fault.Error;
  }
  return 0;
}

// Waits for a line on the standard input.
void WaitForLine() {
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) std::fprintf(stderr, "no go\n");
}

int Open(const QString& folder) {
  std::printf("ready\n");
  std::fflush(stdout);
  WaitForLine();
  TProject project;
  SetSaveFault(Fault);
  project.Open(folder);
  WaitForBackups();
  SetSaveFault(nullptr);
  const bool opened = !project.GetDirectory().isEmpty();
  project.Close();
  const QStringList reports = TakeBackupFailures();
  if (!reports.isEmpty()) {
    std::printf("dialog Backups\n");
    for (const QString& line : reports.join(QLatin1Char('\n')).split(QLatin1Char('\n'))) std::printf("| %s\n", qPrintable(line));
  }
  std::printf("opened\n");
  std::fflush(stdout);
  return opened ? 0 : 1;
}

// Every text a dialog shows, line by line.
void PrintDialog(QDialog& dialog) {
  std::printf("dialog %s\n", qPrintable(dialog.windowTitle()));
  QStringList texts;
  for (QLabel* label : dialog.findChildren<QLabel*>()) texts << QString(label->text()).remove(QChar(0x200B));
  for (QPlainTextEdit* edit : dialog.findChildren<QPlainTextEdit*>()) texts << edit->toPlainText();
  for (QTextEdit* edit : dialog.findChildren<QTextEdit*>()) texts << edit->toPlainText();
  for (const QString& text : texts)
    for (const QString& line : text.split(QLatin1Char('\n'))) std::printf("| %s\n", qPrintable(line));
  std::fflush(stdout);
}

// round < 0: Save as instead of a save.
int Save(const QString& folder, int round) {
  int result = 1;
  const bool saveAs = round < 0;
  TScopedModalAnswerer answerer([](QDialog& dialog) {
    // Save as takes the folder that its dialog suggests.
    if (auto* ask = qobject_cast<TDialogNewProject*>(&dialog)) {
      ask->ButtonOk()->click();
      return true;
    }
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
  QAction* save = window.MenuAction(saveAs ? QStringLiteral("MenuItemProjectSaveAs") : QStringLiteral("MenuItemProjectSave"));
  if (top && save && QTest::qWaitForWindowActive(&window)) {
    TBlockPool* level = top->GetNestedBlockPool();
    for (int i = 0; i < level->Count() && !saveAs; ++i) {
      TBlock* block = level->Get(i);
      if (block->Outputs().Count() > 0)
        block->Outputs().GetPin(0)->SetSignal("r" + std::to_string(round) + "s" + std::to_string(i), 0);
    }
    for (int i = 0; i < level->Count() && saveAs && EditFirst; ++i) {
      TBlock* block = level->Get(i);
      if (block->Outputs().Count() > 0) block->Outputs().GetPin(0)->SetSignal("edited" + std::to_string(i), 0);
    }
    if (EditFirst) window.MainModel().SetProjectModified(true);
    QCoreApplication::processEvents();
    int saves = 0;
    QObject::connect(save, &QAction::triggered, [&saves] { ++saves; });
    // The backups of the level's earlier opening are recovered before the clock runs.
    WaitForBackups();
    SetSaveFault(Fault);  // counts the calls of each step, and kills or fails where asked
    std::printf("ready\n");
    std::fflush(stdout);
    if (WaitForGo) WaitForLine();
    if (saveAs)
      save->trigger();
    else
      QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    WaitForBackups();
    SetSaveFault(nullptr);
    // What the backup thread reported after the save returned shows as the main thread's
    // event loop runs.
    QCoreApplication::processEvents();
    std::printf("saved %d\n", saves);
    if (saveAs) std::printf("saved as %s\n", qPrintable(window.MainModel().ProjectDirectory()));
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
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "reader") == 0 && !DropFileOverrides()) {
      std::fprintf(stderr, "the capabilities could not be dropped\n");
      return 2;
    }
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
  const bool saveAs = args[0] == "saveas";
  if (args[0] == "open" || (args[0] == "save" && args.size() >= 4) || saveAs) {
    bool failing = false;
    for (std::size_t i = args[0] == "save" ? 4 : 3; i < args.size(); ++i) {
      if (args[i] == "wait") {
        WaitForGo = true;
        continue;
      }
      if (args[i] == "reader") continue;
      if (args[i] == "edit") {
        EditFirst = true;
        continue;
      }
      if (i + 2 >= args.size()) break;
      TFault fault;
      for (int step = 0; step < Steps; ++step)
        if (args[i + 1] == StepNames[step]) fault.Step = step;
      fault.At = std::atoi(args[i + 2].c_str());
      fault.From = args[i] == "failfrom";
      fault.Error = args[i] == "kill" ? 0 : ENOSPC;
      if (args[i] == "make" && i + 3 < args.size()) {
        fault.Make = QString::fromStdString(args[i + 3]);
        fault.Error = 0;
        Faults.push_back(fault);
        failing = true;
        i += 3;
        continue;
      }
      i += 2;
      if (args[i - 2] != "kill" && i + 1 < args.size() && std::isdigit(static_cast<unsigned char>(args[i + 1][0])))
        fault.Error = std::atoi(args[++i].c_str());
      failing = failing || fault.Error != 0;
      Faults.push_back(fault);
    }
    result = args[0] == "open" ? Open(folder) : Save(folder, saveAs ? -1 : std::atoi(args[3].c_str()));
    if (failing && !Failed) std::printf("no fault\n");
  }
  std::fflush(stdout);
  SetUsul(nullptr);
  // Ended without the destructors and the leak check of a sanitizer's build: this
  // process only drives the save, and its exit code tells the test how the save went.
  std::_Exit(result);
}
