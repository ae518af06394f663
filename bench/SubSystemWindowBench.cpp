// The sub-system window on a copy of the sample project whose level was grown to 1,000
// generic blocks (copies of its gain, chained by signals) and stored:
//   BM_OpenWindow  the project read from disk (every block file and library source),
//                  the window made on the top level (the 1,000 avatars attached) and its
//                  first timer step (block infos, wires, render);
//   BM_LoadOnly    the project read from disk alone (the share of the load in the above);
//   BM_Paste100    100 selected blocks copied once, then pasted into the level: clones
//                  with fresh identities, signal map, avatars attached (the pasted
//                  blocks are taken away again outside the timing).
// Goals: open <= 0.5 s; paste of 100 blocks <= 0.2 s.
//
// Run on the offscreen platform, interleaved, medians of the repetitions:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_sub_system_window --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The load average of the machine is printed in the context.
#include "BenchMain.h"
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
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int Blocks = 1000;

QString Repository(const QString& relative) { return QDir::cleanPath(QStringLiteral(VELA_SOURCE_DIR "/") + relative); }

// The grown project, made once.
struct TGrownProject {
  TGrownProject() {
    Folder = Dir.filePath(QStringLiteral("Big"));
    CopyDirectory(Repository(QStringLiteral("samples/FirstRun")), Folder);
    TProject project;
    project.Open(Folder);
    auto* top = dynamic_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->FindByName("ShowSubSystem"));
    TBlockPool* level = top->GetNestedBlockPool();
    TBlock* gain = level->FindByName("gain");
    for (int i = level->Count(); i < Blocks; ++i) {
      std::unique_ptr<TBlock> copy = CloneBlock(*gain, GetNamePool().MakeUnique("g"), TUUID());
      copy->RenewPinUUIDs();
      copy->Inputs().GetPin(0)->SetSignal("s" + std::to_string(i - 1), 0);
      copy->Outputs().GetPin(0)->SetSignal("s" + std::to_string(i), 0);
      const int x = 20 + (i % 40) * 60, y = 140 + (i / 40) * 60;
      top->GetAvatarPool()->Add(new TAvatar(TRect{x, y, x + 51, y + 51}, copy->GetUUID()));
      level->Add(std::move(copy));
    }
    top->Store();
    project.Close();
  }
  QTemporaryDir Dir;
  QString Folder;
};

TGrownProject& Grown() {
  static TGrownProject* grown = new TGrownProject;
  return *grown;
}

TBlockShowSubSystem* TopOf(TProject& project) {
  return dynamic_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->FindByName("ShowSubSystem"));
}

void BM_OpenWindow(benchmark::State& state) {
  const QString folder = Grown().Folder;
  int avatars = 0;
  for (auto _ : state) {
    TProject project;
    GetNamePool().Reset();
    project.Open(folder);
    TBlockShowSubSystem* top = TopOf(project);
    top->ShowForm(false);
    auto* window = dynamic_cast<TFormShowSubSystem*>(top->GetForm());
    window->Frame()->Timer()->stop();
    window->Frame()->TimerTimer();
    avatars = window->Frame()->Avatars()->Count();
    state.PauseTiming();
    delete window;
    project.Close();
    state.ResumeTiming();
  }
  state.counters["avatars"] = avatars;
}

// The share of reading the project from disk alone.
void BM_LoadOnly(benchmark::State& state) {
  const QString folder = Grown().Folder;
  for (auto _ : state) {
    TProject project;
    GetNamePool().Reset();
    project.Open(folder);
    state.PauseTiming();
    project.Close();
    state.ResumeTiming();
  }
}

void BM_Paste100(benchmark::State& state) {
  static TProject* project = nullptr;
  if (!project) {
    project = new TProject;
    project->Open(Grown().Folder);
  }
  TBlockShowSubSystem* top = TopOf(*project);
  top->ShowForm(false);
  auto* window = dynamic_cast<TFormShowSubSystem*>(top->GetForm());
  TFrameDiagram* frame = window->Frame();
  frame->Timer()->stop();
  frame->TimerTimer();
  TAvatarPool* avatars = top->GetAvatarPool();
  TBlockPool* level = top->GetNestedBlockPool();
  avatars->SelectNone();
  for (int i = 0; i < 100; ++i) avatars->FindByUUID(level->Get(10 + i)->GetUUID())->SetSelected(true);
  frame->Copy();
  const int before = level->Count();
  for (auto _ : state) {
    std::string result;
    window->RunSarvo("return paste()", result);
    state.PauseTiming();
    if (result != "true" || level->Count() != before + 100) state.SkipWithError("paste failed");
    while (level->Count() > before) {
      TBlock* block = level->Get(level->Count() - 1);
      frame->DetachAvatar(block->GetUUID());
      avatars->RemoveByUUID(block->GetUUID());
      level->Remove(block);
    }
    state.ResumeTiming();
  }
  delete window;
}

BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Paste100)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  RegisterBlockKinds();
  RegisterSubSystemCode();
  // The sample's library blocks declare their pins through the block library.
  BlockScript::RegisterFunctionTable();
  RegisterBlockForms();
  SetDiagramPackagePath((Repository(QStringLiteral("resources/Lua")) + QStringLiteral("/?.lua")).toStdString());
  BlockServices::SetWindows(&FormBaseWindowService());
  Grown();
  return RunBenchmarks(argc, argv);
}
