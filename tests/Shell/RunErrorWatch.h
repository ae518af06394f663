#pragma once
// The run's "Lua Error" window, watched while it is open as a user meets it: the watch
// lets it run modally, waits until it shows, notes the window it stands over, lets the
// progress window count down to its end where one counts down (it closes and frees
// itself while the error is open), and then closes the error window with its Close
// button. The tests of runs whose block raises share it.

#include "Dialogs/DialogLuaError.h"
#include "MainWindowStart.h"
#include "Shell/FormGenerator.h"
#include "WindowStack.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// Makes the window the active one, as a click into it does.
inline bool ActivateWindow(QWidget& window) {
  window.raise();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window) &&
         QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 10000);
}

class TRunErrorWatch {
public:
  struct TSeen {
    int Windows = 0;             // error windows opened
    QString Texts;               // the first one's title and texts
    bool OverFront = false;      // it stood over the window that was active when it came
    bool Counting = false;       // a progress window counted down when it came
    bool GeneratorWent = false;  // the progress window closed itself while it was open
    bool OpenAfter = false;      // ... and the error window was still open then
    bool ClosedByTest = false;   // the watch's click on its Close button closed it
    QString Problem;
  };

  // For a modal answerer: true where dialog is the run's error window, which the answerer
  // then leaves to run modally (it returns false) while the watch acts.
  bool Watch(QDialog& dialog) {
    if (!qobject_cast<TDialogLuaError2*>(&dialog)) return false;
    if (++Seen.Windows > 1) return true;  // a second window waits: the test fails on its count
    Seen.Texts = DialogTexts(dialog);
    QPointer<QDialog> error(&dialog);
    QPointer<TFormGenerator> progress = TFormGenerator::Current();
    QPointer<QWidget> front = QApplication::activeWindow();
    Seen.Counting = progress && progress->State() == TFormGenerator::StateCountdown;
    auto* step = new QTimer;
    step->setInterval(10);
    int waited = 0;
    bool placed = false;
    QObject::connect(step, &QTimer::timeout, step, [this, step, error, progress, front, waited, placed]() mutable {
      const auto done = [step](QString& problem, const char* text) {
        if (text) problem = QString::fromLatin1(text);
        step->stop();
        step->deleteLater();
      };
      if (!error) return done(Seen.Problem, "the error window went away by itself");
      if (!error->isVisible()) {
        if (++waited > 2000) done(Seen.Problem, "the error window never showed");
        return;
      }
      if (!placed) {
        placed = true;
        Seen.OverFront = front && IsTransientOf(*error, *front);
        if (Seen.OverFront && CanReadStacking()) Seen.OverFront = bool(StandsAbove(*error, *front));
      }
      // The progress window's own countdown, stepped: at its end it closes and frees
      // itself while the error window is open.
      if (Seen.Counting && !progress.isNull()) {
        if (progress->State() == TFormGenerator::StateCountdown) progress->TimerTimer();
        else if (++waited > 2000) done(Seen.Problem, "the progress window stopped counting down");
        return;
      }
      if (Seen.Counting && !Seen.GeneratorWent) {
        Seen.GeneratorWent = true;
        // A few turns of the event loop for whatever the close left behind.
        for (int i = 0; i < 5 && error; ++i) QCoreApplication::processEvents();
        Seen.OpenAfter = error && error->isVisible();
        if (!error) return done(Seen.Problem, "the error window went with the progress window");
      }
      auto* close = error->findChild<QPushButton*>(QStringLiteral("ButtonClose"));
      if (!close) return done(Seen.Problem, "the error window has no Close button");
      close->click();
      Seen.ClosedByTest = true;
      done(Seen.Problem, nullptr);
    });
    step->start();
    return true;
  }

  TSeen Seen;
};
