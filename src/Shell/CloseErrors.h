#pragma once
// What the application does with an error that leaves an event handler. An error of a
// window's close handler keeps that window open and is shown, so that no failure while
// windows close (a save that fails at quitting or closing a project) ever ends the
// program; any other error ends the event loop, and the program's entry shows it and
// ends. TApplication is the program's application object that does both in its event
// delivery, so that no exception passes through Qt's own frames.
//
// GUI thread only.

#include <QApplication>

#include <exception>

class QEvent;

// For a close event: ignores it (the window stays open), shows the error (a TLuaError in
// the Lua error window, a TError or other exception in the error box) and answers true.
// For any other event it does nothing and answers false.
bool KeepWindowAfterCloseError(QEvent& event, const std::exception_ptr& error);

// The program's application object. An exception that an event handler lets escape is
// caught where the event is delivered: one of a close event only keeps its window open
// (KeepWindowAfterCloseError) and the program runs on; the first of any other event
// ends the event loop with 1, and RethrowEscaped hands it to the caller of exec.
class TApplication : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override;

  // Throws the error that ended the event loop, if any (once).
  void RethrowEscaped();

private:
  std::exception_ptr FEscaped;
};
