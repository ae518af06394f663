// The program's side of the "refresh tick" and "scroll" rows of bench/user_waits.py: the
// sub-system window shown on a grown level (bench_user_waits grow), timed as the user
// waits for it, paint included.
//   tick <folder> <times>    the window's 500 ms refresh step with nothing changed (the
//                            generic blocks' tick, the change stamps, block infos, wires,
//                            render), then the paint of the diagram onto the shown window
//                            and every other paint it left pending
//   scroll <folder> <times>  a wheel step on the diagram (down, then up again), then the
//                            same paints
// Prints the paint box's size ("size <w> <h>"), which the reference takes, and the median
// of the times in milliseconds ("ms <value>"). The clock stops when the paints are done:
// repaint() paints at once, then the posted events are handled (status panels, scroll bar).
// Run it on Xvfb (the xcb platform) or on the offscreen platform.
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/BlockForms.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowSubSystem.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

QString Repository(const QString& relative) { return QDir::cleanPath(QStringLiteral(VELA_SOURCE_DIR "/") + relative); }

// What the user waits for after a change of the window: every paint it asked for.
void PaintNow(QWidget* box) {
  box->repaint();
  QApplication::processEvents();
}

void Wheel(QWidget* target, int delta) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
}

int Run(const QString& folder, bool scroll, int times) {
  TProject project;
  project.Open(folder);
  auto* top = dynamic_cast<TBlockShowSubSystem*>(project.GetModel()->GetBlockPool()->FindByName("ShowSubSystem"));
  if (!top) return 1;
  top->ShowForm(false);
  auto* window = dynamic_cast<TFormShowSubSystem*>(top->GetForm());
  if (!window) return 1;
  window->resize(1600, 1000);
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return 1;
  TFrameDiagram* frame = window->Frame();
  frame->Timer()->stop();
  QWidget* box = frame->PaintBox();
  // The first steps draw every avatar and settle the layout: what a user sees once.
  for (int i = 0; i < 3; ++i) {
    window->TimerTimer();
    PaintNow(box);
  }
  if (scroll) {
    Wheel(frame, -120);
    PaintNow(box);
    Wheel(frame, 120);
    PaintNow(box);
  }
  std::printf("size %d %d\n", box->width(), box->height());
  std::vector<double> figures;
  for (int i = 0; i < std::max(times, 1); ++i) {
    QElapsedTimer clock;
    clock.start();
    if (scroll)
      Wheel(frame, i % 2 == 0 ? -120 : 120);  // one step down, then back up
    else
      window->TimerTimer();
    PaintNow(box);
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
  if (args.size() >= 3 && (args[0] == "tick" || args[0] == "scroll"))
    return Run(QString::fromStdString(args[1]), args[0] == "scroll", std::atoi(args[2].c_str()));
  std::fprintf(stderr, "usage: bench_refresh_tick tick|scroll <folder> <times>\n");
  return 2;
}
