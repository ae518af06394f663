// The program's side of bench/user_waits.py: one operation a user waits for, timed in
// the process, its time printed in milliseconds on one line ("ms <value>").
//   grow <folder> <blocks>        a copy of the sample project whose sub-system level
//                                 holds that many generic blocks, chained by signals
//   save <folder> unchanged       Ctrl+S in the main window with the project open,
//                                 nothing changed, timed until the backups are rotated
//   save <folder> changed <round> the same after every block of the level changed
// A save also prints the processor time of the process in the timed part, all threads,
// in milliseconds ("cpu <value>", and "sys <value>" for the system's part).
// Run on the offscreen platform.
#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/BlockForms.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/IniFile.h"
#include "Core/NamePool.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogSaveAll.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/ProgramParts.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// Processor time of the whole process (every thread), user and system, in milliseconds.
double ProcessorMs(bool systemOnly = false) {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const double system = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
  return systemOnly ? system : system + usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
}

QString Repository(const QString& relative) { return QDir::cleanPath(QStringLiteral(VELA_SOURCE_DIR "/") + relative); }

TBlockShowSubSystem* TopOf(TProject& project) {
  return dynamic_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->FindByName("ShowSubSystem"));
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
    copy->Inputs().GetPin(0)->SetSignal("s" + std::to_string(i - 1), 0);
    copy->Outputs().GetPin(0)->SetSignal("s" + std::to_string(i), 0);
    const int x = 20 + (i % 40) * 60, y = 140 + (i / 40) * 60;
    top->GetAvatarPool()->Add(new TAvatar(TRect{x, y, x + 51, y + 51}, copy->GetUUID()));
    level->Add(std::move(copy));
  }
  project.Save();
  project.Close();
  return 0;
}

// The program folder beside a program file as the build lays it out (the console script
// and the code font, without which the environment check opens no project), and the
// user's folders, all in a temporary folder; the receivers listen on loopback, free ports.
std::unique_ptr<TUsul> MakeProgram(const QTemporaryDir& temp) {
  const QString program = temp.filePath("prog");
  for (const char* folder : {"Resources/Lua", "Resources/Modules", "Resources/TTF", "Library"})
    QDir().mkpath(program + "/" + folder);
  QFile::copy(Repository(QStringLiteral("resources/Lua/console.lua")), program + "/Resources/Lua/console.lua");
  for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"}) {
    const QString name = QString("Hack-%1.ttf").arg(style);
    QFile::copy("/usr/share/fonts/truetype/hack/" + name, program + "/Resources/TTF/" + name);
  }
  auto usul = std::make_unique<TUsul>(program + "/vela", temp.filePath("user"), temp.filePath("docs"));
  TIniFile& settings = usul->SettingsFile();
  settings.WriteInteger("Licence", "Level", 4);
  for (const char* server : {"Syslog51514", "Tracer", "BlockLink", "NetCat"}) {
    settings.WriteString("Persistent", QString("%1Address").arg(server), "127.0.0.1");
    settings.WriteInteger("Persistent", QString("%1Port").arg(server), 0);
  }
  return usul;
}

// The main window opens the project as the program does on "-Project <folder>"; then the
// user's Ctrl+S (the save-all question answered "Ok" should one come), timed until the
// backup thread has rotated the last backup.
int Save(const QString& folder, bool changed, int round) {
  QTemporaryDir temp;
  const std::unique_ptr<TUsul> usul = MakeProgram(temp);
  SetUsul(usul.get());
  RegisterProgramParts();
  int result = 1;
  {
    int questions = 0;
    TScopedModalAnswerer answerer([&](QDialog& dialog) {
      if (auto* saveAll = qobject_cast<TDialogSaveAll*>(&dialog)) {
        ++questions;
        saveAll->ButtonOk()->click();
      } else {
        std::fprintf(stderr, "dialog: %s\n", qPrintable(dialog.windowTitle()));
        dialog.reject();
      }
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
      if (changed) {
        // Every block's output signal gets the round in its name (and the next block's
        // input with it): every block file changes.
        TBlockPool* level = top->GetNestedBlockPool();
        for (int i = 0; i < level->Count(); ++i) {
          TBlock* block = level->Get(i);
          if (block->Outputs().Count() > 0)
            block->Outputs().GetPin(0)->SetSignal("r" + std::to_string(round) + "s" + std::to_string(i), 0);
        }
      }
      QCoreApplication::processEvents();
      int saves = 0;
      QObject::connect(save, &QAction::triggered, [&saves] { ++saves; });
      const double cpu = ProcessorMs(), system = ProcessorMs(true);
      QElapsedTimer clock;
      clock.start();
      QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
      WaitForBackups();
      const double ms = clock.nsecsElapsed() / 1e6;
      if (saves == 1) {
        std::printf("ms %.3f\n", ms);
        std::printf("cpu %.3f\nsys %.3f\n", ProcessorMs() - cpu, ProcessorMs(true) - system);
        if (questions > 0) std::printf("save-all questions %d\n", questions);
        result = 0;
      } else {
        std::fprintf(stderr, "Ctrl+S saved %d times\n", saves);
      }
    } else {
      std::fprintf(stderr, "the main window did not open the project '%s'\n", qPrintable(folder));
    }
    window.FormCloseQuery();
  }
  SetUsul(nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The main window registers what the program registers itself.
  if (args.size() >= 3 && args[0] == "save")
    return Save(QString::fromStdString(args[1]), args[2] == "changed", args.size() > 3 ? std::atoi(args[3].c_str()) : 1);
  RegisterBlockKinds();
  RegisterSubSystemCode();
  BlockScript::RegisterFunctionTable();
  RegisterBlockForms();
  SetDiagramPackagePath((Repository(QStringLiteral("resources/Lua")) + QStringLiteral("/?.lua")).toStdString());
  BlockServices::SetWindows(&FormBaseWindowService());
  if (args.size() >= 3 && args[0] == "grow") return Grow(QString::fromStdString(args[1]), std::atoi(args[2].c_str()));
  std::fprintf(stderr, "usage: bench_user_waits grow|save <folder> ...\n");
  return 2;
}
