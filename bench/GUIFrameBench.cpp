// A script that fills a GUI page with 2,000 and 8,000 controls through gui.add, on a
// shown frame, until the page is laid out (the event loop has run). Adding a control must
// not cost more the more controls the page already has: the time per control stays flat.
// Three kinds of page: labels only; list boxes with caption labels, each given a value by
// gui.set right after it is added; and Info boxes (aligned to the top) between edits.
//
// Run on the offscreen platform, e.g.
//   QT_QPA_PLATFORM=offscreen bench_gui_frame --benchmark_repetitions=3
#include "BenchMain.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <clocale>
#include <memory>
#include <string>

namespace {

const char* const Pages[] = {
    "for i = 1, n do gui.add('Label', 'l' .. i, 'Label ' .. i) end",
    "for i = 1, n do gui.add('ListBox', 'c' .. i, 'Value ' .. i, 'a') gui.set('c' .. i, 0) end",
    "for i = 1, n do\n"
    "  if i % 10 == 0 then gui.add('Info', 'i' .. i, 'Part', 'Text of part ' .. i)\n"
    "  else gui.add('Edit', 'e' .. i, 'Edit ' .. i) end\n"
    "end",
};

void BM_GuiAdd(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string script = "local n = " + std::to_string(n) + "\n" + Pages[state.range(1)];
  for (auto _ : state) {
    TFrameGUI frame;
    frame.resize(800, 600);
    frame.show();
    auto lua = std::make_unique<TLua>(QStringLiteral("bench"), script, TLua::MaskAll);
    lua->AddLibrary(new TLuaLibGUI, true);
    TLuaLibGUI::SwapGUI(lua->State(), &frame);
    lua->Run(0);
    QCoreApplication::processEvents();  // the deferred layout
    benchmark::DoNotOptimize(frame.GetUsedRect().Bottom);
    TLuaLibGUI::SwapGUI(lua->State(), nullptr);
    lua.reset();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_GuiAdd)
    ->ArgNames({"controls", "page"})
    ->ArgsProduct({{2000, 8000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
