// What the application does with an error that leaves a window's close handler: the
// window stays open and the error is shown; other events' errors are left to the caller.
// The program's application object does it where it delivers events: a child process
// (close_errors_child) runs it as the program's entry installs it.
#include "Shell/CloseErrors.h"

#include "Core/Error.h"
#include "common/TestSupport.h"

#include <QCloseEvent>
#include <QProcess>
#include <QShowEvent>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Guards: an error raised while a window closes (a save that fails at quitting) never
// ends the program: the close is refused and the error shown, whatever its kind.
TEST(CloseErrors, AnErrorWhileAWindowClosesKeepsItOpenAndIsShown) {
  TScopedServices services;
  struct TCase {
    const char* Name;
    std::exception_ptr Error;
    const char* Shown;
  };
  const TCase cases[] = {
      {"program error",
       std::make_exception_ptr(TError("Blocks\\Block", 1, "Can't write block file 'f': No space left on device")),
       "Can't write block file 'f': No space left on device"},
      {"other exception", std::make_exception_ptr(std::runtime_error("out of handles")), "out of handles"},
      {"anything else", std::make_exception_ptr(42), "Unknown error while a window closed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    services.ErrorDisplay.Errors.clear();
    QCloseEvent event;
    event.accept();
    EXPECT_TRUE(KeepWindowAfterCloseError(event, c.Error));
    EXPECT_FALSE(event.isAccepted()) << "the window stays open";
    ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
    EXPECT_NE(services.ErrorDisplay.Errors[0].find(c.Shown), std::string::npos) << services.ErrorDisplay.Errors[0];
  }

  // Another event's error is not this function's to handle.
  services.ErrorDisplay.Errors.clear();
  QShowEvent show;
  EXPECT_FALSE(KeepWindowAfterCloseError(show, cases[0].Error));
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
}

struct TChildRun {
  int Code = -1;
  QString Output, Errors;
};

TChildRun RunChild(const QStringList& arguments) {
  QProcess child;
  child.setProgram(QStringLiteral(VELA_CLOSE_ERRORS_CHILD));
  child.setArguments(arguments);
  child.start();
  TChildRun run;
  if (!child.waitForFinished(60000)) {
    child.kill();
    child.waitForFinished();
  }
  run.Code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  run.Output = QString::fromUtf8(child.readAllStandardOutput());
  run.Errors = QString::fromUtf8(child.readAllStandardError());
  return run;
}

// Guards: an error raised in a close handler, delivered through the program's own
// application object, keeps the window open and the program running, whether the
// program closed the window or the platform did (the window frame's close button); the
// error is shown each time, and the window closes once its handler lets it.
TEST(CloseErrors, ACloseErrorDeliveredByTheApplicationKeepsTheWindowOpenAndTheProgramRunning) {
  const struct {
    const char* Kind;
    const char* Shown;
  } cases[] = {
      {"error", "Can't write block file 'f': No space left on device"},
      {"exception", "out of handles"},
      {"anything", "Unknown error while a window closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    const TChildRun run = RunChild({QStringLiteral("close"), QString::fromLatin1(c.Kind)});
    EXPECT_EQ(run.Code, 0) << run.Errors.toStdString();
    EXPECT_EQ(run.Output.toStdString(), "close: open=1\nplatform close: open=1\nrunning\nexit 0\n")
        << run.Errors.toStdString();
    EXPECT_EQ(run.Errors.count(QString::fromLatin1(c.Shown)), 2) << run.Errors.toStdString();
  }
}

// An error of any other event ends the event loop with 1 and reaches the caller of
// exec, which the program's entry shows before it ends.
TEST(CloseErrors, AnotherEventsErrorEndsTheEventLoopAndReachesTheProgramsEntry) {
  const TChildRun run = RunChild({QStringLiteral("event")});
  EXPECT_EQ(run.Code, 1) << run.Errors.toStdString();
  EXPECT_EQ(run.Output.toStdString(), "exit 1\nescaped a handler failed\n") << run.Errors.toStdString();
}

}  // namespace
