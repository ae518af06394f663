#pragma once
// Lets the event loop run until a condition holds, bounded against a hang.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

// Processes events until done() is true (true) or limitMs have passed (false).
template <class F>
bool WaitFor(F done, int limitMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
