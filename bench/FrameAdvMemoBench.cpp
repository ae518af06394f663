// The code editor with a 10,000-line script: opening it (a new frame, the text set, the
// first paint), one live check (compile only) against luaL_loadbuffer alone on the same
// text, and one key stroke in the middle of the text at 1,000 and 10,000 lines (the cost
// of typing must not grow with the text).
//
// Run on the offscreen platform, interleaved, and compare medians, e.g.
//   QT_QPA_PLATFORM=offscreen bench_frame_adv_memo --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "BenchMain.h"
#include "Frames/FrameAdvMemo.h"

#include <lua.hpp>

#include <Qsci/qscilexerlua.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <string>

namespace {

// A script of block functions with comments, strings, tables and a long-bracket help
// text now and then; lines lines long.
std::string Script(int lines) {
  std::string text;
  int n = 0;
  while (true) {
    const std::string i = std::to_string(n++);
    const std::string block = "function f" + i + "(a, b)\n  local x = a * 2 + b -- scaled input\n  if x > 10 then\n" +
                              "    x = x - 1\n  end\n  local s = \"value \" .. tostring(x)\n  t" + i +
                              " = {1, 2, 3, name = s}\n  return x\nend\n" +
                              (n % 10 == 0 ? "help" + i + " = [[\nA help text\n]]\n" : "\n");
    if (int(std::count(text.begin(), text.end(), '\n') + std::count(block.begin(), block.end(), '\n')) > lines) break;
    text += block;
  }
  while (int(std::count(text.begin(), text.end(), '\n')) < lines) text += "\n";
  return text;
}

const std::string& Script10k() {
  static const std::string text = Script(10000);
  return text;
}

void BM_AdvMemoOpen(benchmark::State& state) {
  const std::string& text = Script10k();
  for (auto _ : state) {
    TFrameAdvMemo memo(nullptr);
    memo.resize(800, 600);
    memo.SetSource(text);
    memo.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(memo.LineCount());
  }
}

void BM_AdvMemoLiveCheck(benchmark::State& state) {
  TFrameAdvMemo memo(nullptr);
  memo.resize(800, 600);
  memo.SetSource(Script10k());
  memo.show();
  QCoreApplication::processEvents();
  for (auto _ : state) benchmark::DoNotOptimize(memo.LiveCheck());
}

void BM_LoadBufferAloneReference(benchmark::State& state) {
  const std::string& text = Script10k();
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    benchmark::DoNotOptimize(luaL_loadbufferx(L, text.data(), text.size(), "=Lua", "t"));
    lua_close(L);
  }
}

void BM_AdvMemoKeyStroke(benchmark::State& state) {
  TFrameAdvMemo memo(nullptr);
  memo.resize(800, 600);
  memo.SetSource(Script(int(state.range(0))));
  memo.show();
  QCoreApplication::processEvents();
  const int middle = memo.LineCount() / 2;
  memo.SetCursor(middle, 2);
  for (auto _ : state) {
    memo.MemoEdit()->insert(QStringLiteral("x"));
    QCoreApplication::processEvents();  // the deferred nesting update and the paint
    memo.MemoEdit()->SendScintilla(QsciScintillaBase::SCI_DELETEBACK);
    memo.MemoEdit()->SendScintilla(QsciScintillaBase::SCI_CHARRIGHT);
    memo.MemoEdit()->SendScintilla(QsciScintillaBase::SCI_DELETEBACK);
    memo.MemoEdit()->insert(QStringLiteral(" "));
    QCoreApplication::processEvents();
  }
}

// The same strokes in a bare editor with the Lua lexer: what the editor costs by itself.
void BM_ScintillaKeyStrokeReference(benchmark::State& state) {
  QsciScintilla editor;
  editor.setUtf8(true);
  editor.setLexer(new QsciLexerLua(&editor));
  editor.setMarginType(0, QsciScintilla::NumberMargin);
  editor.setMarginWidth(0, 50);
  editor.resize(800, 600);
  editor.setText(QString::fromStdString(Script(int(state.range(0)))));
  editor.show();
  QCoreApplication::processEvents();
  const int middle = editor.lines() / 2;
  editor.setCursorPosition(middle, 2);
  for (auto _ : state) {
    editor.insert(QStringLiteral("x"));
    QCoreApplication::processEvents();
    editor.SendScintilla(QsciScintillaBase::SCI_DELETEBACK);
    editor.SendScintilla(QsciScintillaBase::SCI_CHARRIGHT);
    editor.SendScintilla(QsciScintillaBase::SCI_DELETEBACK);
    editor.insert(QStringLiteral(" "));
    QCoreApplication::processEvents();
  }
}

}  // namespace

BENCHMARK(BM_AdvMemoOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdvMemoLiveCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBufferAloneReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdvMemoKeyStroke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScintillaKeyStrokeReference)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
