// A run whose block raises an error, started from the main window: the run's "Lua Error"
// window opens over the window the user works in and shows its text until the user
// closes it, also where that window goes away meanwhile (the progress window closes
// itself at the end of its countdown); vela runs on, and an edit made before the run is
// still offered by the quit's save query. The entry RunErrorWindow_xvfb runs these
// tests on a real X server as well.
#include "FormMainProjectFixture.h"

#include "RunErrorWatch.h"
#include "SampleWindow.h"
#include "Shell/FormGenerator.h"
#include "SubSystemWindow.h"

#include <QApplication>
#include <QKeySequence>

#include <tuple>

namespace {

enum class TRaise { AtStart, AtFirstStep, AtALaterStep };
// Where the error window opens: over the progress window that counts down (it closes
// itself while the error is open), after the user closed the progress window, or over
// the sub-system window the user works in (the progress window closing itself meanwhile).
enum class TOver { CountingGenerator, ClosedGenerator, BlockWindow };
enum class TStart { F9, StartButton };

// The gain block's generated run code, raising where the row says.
bool MakeGainRaise(const QString& project, TRaise raise) {
  const QString path = project + "/.ShowSubSystem--ShowSubSystem/Gain--gain";
  QByteArray text = ReadFile(path);
  const QByteArray start = "block.start = function() end";
  const QByteArray step = "block.step = function(u) return k * (u or 0) end";
  if (!text.contains(start) || !text.contains(step)) return false;
  switch (raise) {
    case TRaise::AtStart: text.replace(start, "block.start = function() error('boom at start') end"); break;
    case TRaise::AtFirstStep: text.replace(step, "block.step = function(u) error('boom at step') end"); break;
    case TRaise::AtALaterStep:
      text.replace(step, "local n = 0\nblock.step = function(u) n = n + 1 if n == 5 then error('boom at step 5') end "
                         "return k * (u or 0) end");
      break;
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

using TRow = std::tuple<TRaise, TOver, TStart>;

std::string RowName(const ::testing::TestParamInfo<TRow>& info) {
  static const char* const raises[] = {"RaisesAtStart", "RaisesAtTheFirstStep", "RaisesAtStep5"};
  static const char* const overs[] = {"OverTheGeneratorCountingDown", "AfterTheGeneratorClosed",
                                      "OverTheSubSystemWindow"};
  return std::string(raises[int(std::get<0>(info.param))]) + "_" + overs[int(std::get<1>(info.param))] +
         (std::get<2>(info.param) == TStart::F9 ? "_F9" : "_Start");
}

class RunErrorWindow : public FormMainProjectTest, public ::testing::WithParamInterface<TRow> {
protected:
  bool Answer(QDialog& dialog) override {
    if (!Watch.Watch(dialog)) return FormMainProjectTest::Answer(dialog);
    Shown << DialogTexts(dialog);
    return false;
  }

  TRunErrorWatch Watch;
};

}  // namespace

// Guards: a run whose block raises at its start, at its first step or at a later step,
// started with F9 or the button bar's Start, shows one "Lua Error" window with the
// block's message over the window the user works in: over the progress window while it
// counts down (which closes itself at the end of its countdown while the error is open:
// the error window stays), after the user closed the progress window, or over the
// sub-system window. It stays until the user closes it, the run ends, vela runs on (Start
// is offered again), and the edit applied to the block before the run is offered by the
// quit's save query.
TEST_P(RunErrorWindow, ARunsErrorShowsItsWindowUntilClosedAndVelaRunsOnWithItsEdits) {
  const auto [raise, over, how] = GetParam();
  Shown.clear();
  SaveAllEntries.clear();
  const QString project = Copy(QStringLiteral("Cell"));
  ASSERT_TRUE(MakeGainRaise(project, raise));
  Create(project);
  // An edit applied to gain through its window's Ok: offered by every save query.
  std::string edited;
  ASSERT_NO_FATAL_FAILURE(ApplyGainK3(edited));
  const QString gainFile = project + "/.ShowSubSystem--ShowSubSystem/Gain--gain";
  const QByteArray before = ReadFile(gainFile);
  ASSERT_NE(before.toStdString(), edited);
  QPointer<TFormShowSubSystem> level = OpenStartWindow(StartBlock());
  ASSERT_FALSE(level.isNull());
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QWidget* where = over == TOver::BlockWindow ? static_cast<QWidget*>(level.data()) : Window.get();
  ASSERT_TRUE(ActivateWindow(*where));
  QPushButton* start = Window->RunButton(QStringLiteral("ButtonSimulationStart"));
  ASSERT_TRUE(start->isEnabled());
  if (how == TStart::F9)
    QTest::keyClick(where->focusWidget() ? where->focusWidget() : where, Qt::Key_F9);
  else
    start->click();
  QPointer<TFormGenerator> progress = TFormGenerator::Current();
  ASSERT_FALSE(progress.isNull()) << "the start opened no progress window";
  switch (over) {
    case TOver::CountingGenerator: ASSERT_TRUE(ActivateWindow(*progress)); break;
    case TOver::ClosedGenerator:
      ASSERT_TRUE(progress->Button()->isEnabled());
      progress->Button()->click();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      ASSERT_TRUE(progress.isNull()) << "the progress window did not close";
      ASSERT_TRUE(ActivateWindow(*Window));
      break;
    case TOver::BlockWindow: ASSERT_TRUE(ActivateWindow(*level)); break;
  }
  ASSERT_TRUE(TickWindowUntil(*Window, [&] { return Watch.Seen.Windows > 0 && !Window->IsSimulationRunning(); }))
      << ConsoleText(*Window).toStdString();
  const TRunErrorWatch::TSeen& seen = Watch.Seen;
  EXPECT_EQ(seen.Windows, 1) << Shown.join('\n').toStdString();
  EXPECT_TRUE(seen.Problem.isEmpty()) << seen.Problem.toStdString();
  EXPECT_TRUE(seen.Texts.contains("Lua Error")) << seen.Texts.toStdString();
  EXPECT_TRUE(seen.Texts.contains(raise == TRaise::AtALaterStep ? "boom at step 5"
                                  : raise == TRaise::AtStart    ? "boom at start"
                                                                : "boom at step"))
      << seen.Texts.toStdString();
  EXPECT_TRUE(seen.OverFront) << "the error window stood over the window the user worked in";
  if (over != TOver::ClosedGenerator) {
    EXPECT_TRUE(seen.Counting) << "a progress window counted down when the error came";
    EXPECT_TRUE(seen.GeneratorWent) << "the progress window closed itself while the error was open";
    EXPECT_TRUE(seen.OpenAfter) << "the error window was still open after the progress window went";
  }
  EXPECT_TRUE(seen.ClosedByTest);
  // vela runs on: the window ticks, and Start is offered again.
  if (TFormGenerator* left = TFormGenerator::Current()) delete left;
  ASSERT_TRUE(TickWindowUntil(*Window, [&] { return start->isEnabled(); })) << ConsoleText(*Window).toStdString();
  ASSERT_FALSE(level.isNull()) << "the sub-system window stays";
  EXPECT_EQ(GainOf(StartBlock())->FileText().Bytes, edited) << "the edit is still in the block";
  // The quit's save query offers the edit; nothing ticked, nothing written.
  OnSaveAll = [](TDialogSaveAll& d) {
    d.ButtonNone()->click();
    d.ButtonOk()->click();
  };
  EXPECT_TRUE(Window->close());
  OnSaveAll = nullptr;
  EXPECT_EQ(SaveAllEntries, QList<QStringList>{QStringList{"Gain--gain"}}) << Shown.join('\n').toStdString();
  EXPECT_EQ(ReadFile(gainFile), before);
  Window.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunErrorWindow,
    ::testing::Combine(::testing::Values(TRaise::AtStart, TRaise::AtFirstStep, TRaise::AtALaterStep),
                       ::testing::Values(TOver::CountingGenerator, TOver::ClosedGenerator, TOver::BlockWindow),
                       ::testing::Values(TStart::F9, TStart::StartButton)),
    RowName);
