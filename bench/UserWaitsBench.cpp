// The program's side of bench/user_waits.py: one operation a user waits for, timed in
// the process, its time printed in milliseconds on one line ("ms <value>").
//   grow <folder> <blocks>        a copy of the sample project whose sub-system level
//                                 holds that many generic blocks, chained by signals
//   save <folder> unchanged       save-all of the opened project, nothing changed
//   save <folder> changed <round> save-all after every block of the level changed
//   repaint <folder> <times>      the sub-system window made on the level, then the
//                                 median of that many full renders of its diagram
// Run on the offscreen platform.
#include "Avatar/Avatar.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/BlockForms.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/NamePool.h"
#include "Core/Utils.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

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

int Save(const QString& folder, bool changed, int round) {
  TProject project;
  project.Open(folder);
  TBlockShowSubSystem* top = TopOf(project);
  if (!top) return 1;
  if (changed) {
    // Every block's output signal gets the round in its name (and the next block's input
    // with it): every block file changes.
    TBlockPool* level = top->GetNestedBlockPool();
    for (int i = 0; i < level->Count(); ++i) {
      TBlock* block = level->Get(i);
      if (block->Outputs().Count() > 0)
        block->Outputs().GetPin(0)->SetSignal("r" + std::to_string(round) + "s" + std::to_string(i), 0);
    }
  }
  QElapsedTimer clock;
  clock.start();
  project.Save();
  std::printf("ms %.3f\n", clock.nsecsElapsed() / 1e6);
  project.Close();
  return 0;
}

int Repaint(const QString& folder, int times) {
  TProject project;
  project.Open(folder);
  TBlockShowSubSystem* top = TopOf(project);
  if (!top) return 1;
  top->ShowForm(false);
  auto* window = dynamic_cast<TFormShowSubSystem*>(top->GetForm());
  window->resize(1600, 1000);
  TFrameDiagram* frame = window->Frame();
  frame->Timer()->stop();
  frame->TimerTimer();
  std::vector<double> figures;
  for (int i = 0; i < std::max(times, 1); ++i) {
    QElapsedTimer clock;
    clock.start();
    frame->Render();
    figures.push_back(clock.nsecsElapsed() / 1e6);
  }
  std::sort(figures.begin(), figures.end());
  std::printf("ms %.3f\n", figures[figures.size() / 2]);
  delete window;
  project.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  RegisterBlockKinds();
  RegisterSubSystemCode();
  BlockScript::RegisterFunctionTable();
  RegisterBlockForms();
  SetDiagramPackagePath((Repository(QStringLiteral("resources/Lua")) + QStringLiteral("/?.lua")).toStdString());
  BlockServices::SetWindows(&FormBaseWindowService());
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "grow") return Grow(QString::fromStdString(args[1]), std::atoi(args[2].c_str()));
  if (args.size() >= 3 && args[0] == "save")
    return Save(QString::fromStdString(args[1]), args[2] == "changed", args.size() > 3 ? std::atoi(args[3].c_str()) : 1);
  if (args.size() >= 3 && args[0] == "repaint")
    return Repaint(QString::fromStdString(args[1]), std::atoi(args[2].c_str()));
  std::fprintf(stderr, "usage: bench_user_waits grow|save|repaint <folder> ...\n");
  return 2;
}
