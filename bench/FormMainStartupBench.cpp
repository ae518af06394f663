// Start-up of the main window on the offscreen platform: construction, the start-up
// sequence (checks, tokens, main Lua thread with its console library) and the first
// show, against a plain main window shown the same way as the reference.
#include "BenchMain.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Gives the window program, user and document folders inside a temporary directory. The resources
// are put in place before TUsul is created on those paths.
struct TEnvironment {
  TEnvironment() {
    const QString program = Temp.filePath("prog");
    for (const char* folder : {"Resources/Lua", "Resources/Modules", "Resources/TTF", "Library"})
      QDir().mkpath(program + "/" + folder);
    QFile::copy(QStringLiteral(VELA_SOURCE_DIR "/resources/Lua/console.lua"), program + "/Resources/Lua/console.lua");
    for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"}) {
      const QString name = QString("Hack-%1.ttf").arg(style);
      // QFile::copy only returns false when the font is not installed, so the benchmark then runs
      // without it.
      QFile::copy("/usr/share/fonts/truetype/hack/" + name, program + "/Resources/TTF/" + name);
    }
    Usul = std::make_unique<TUsul>(program + "/vela", Temp.filePath("user"), Temp.filePath("docs"));
    SetUsul(Usul.get());
    Usul->SettingsFile().WriteInteger("Licence", "Level", 4);
  }
  // Declared before Usul and so destroyed after it: the folders still exist while Usul is torn
  // down.
  QTemporaryDir Temp;
  std::unique_ptr<TUsul> Usul;
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

void BM_FormMainStartUpToShown(benchmark::State& state) {
  // Builds the environment on the first call, outside the timed loop; later calls reuse it.
  Environment();
  TNoMainModel model;
  for (auto _ : state) {
    TFormMain window(TCommandLine::Parse({}, QDir::currentPath()), &model);
    window.FormCreate();
    window.show();
    benchmark::DoNotOptimize(QTest::qWaitForWindowExposed(&window));
    // The close query is left out of the time, but the window's destructor runs after timing
    // resumes and is counted, as it is for the plain window.
    state.PauseTiming();
    window.FormCloseQuery();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FormMainStartUpToShown)->Unit(benchmark::kMillisecond);

void BM_PlainMainWindowShown(benchmark::State& state) {
  for (auto _ : state) {
    QMainWindow window;
    window.resize(1024, 700);
    window.show();
    benchmark::DoNotOptimize(QTest::qWaitForWindowExposed(&window));
  }
}
BENCHMARK(BM_PlainMainWindowShown)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks the platform plugin in its constructor.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RunBenchmarks(argc, argv);
}
