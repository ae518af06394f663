// The process of the close-error tests (CloseErrorsTest.cpp): the program's application
// object, as the program's entry installs it, with one window.
//   close <kind>   the window's close handler throws (kind: "error" a program error,
//                  "exception" another exception, "anything" an int). The window is
//                  closed by close() and then by the platform, as the window frame's
//                  close button closes it; after each the child prints
//                  "<how>: open=<0|1>". Then the handler throws no more, and a last
//                  close ends the program as closing the last window does.
//   event          the window's handler of a posted event throws.
// Prints "exit <code>" once the event loop has ended, and "escaped <text>" for an error
// that ended it. The errors shown go to the headless error display (stderr). Ends with
// the event loop's code.
#include "Core/Error.h"
#include "Shell/CloseErrors.h"

#include <QCloseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

class TFailingWindow : public QWidget {
public:
  explicit TFailingWindow(std::string kind) : FKind(std::move(kind)) {}
  bool Failing = true;

protected:
  void closeEvent(QCloseEvent* event) override {
    if (Failing) {
      if (FKind == "error") throw TError("Blocks\\Block", 1, "Can't write block file 'f': No space left on device");
      if (FKind == "exception") throw std::runtime_error("out of handles");
      throw 42;
    }
    event->accept();
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("a handler failed");
    return QWidget::event(event);
  }

private:
  std::string FKind;
};

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  TApplication app(argc, argv);
  TFailingWindow window(argc > 2 ? argv[2] : "");
  window.setWindowTitle(QStringLiteral("Failing window"));
  window.resize(200, 100);
  window.show();
  if (mode == "close") {
    QTimer::singleShot(0, &window, [&window] {
      window.close();
      Say(std::string("close: open=") + (window.isVisible() ? "1" : "0"));
      if (QWindow* handle = window.windowHandle()) handle->close();
      Say(std::string("platform close: open=") + (window.isVisible() ? "1" : "0"));
      // The program runs on: a later turn of the event loop comes.
      QTimer::singleShot(0, &window, [&window] {
        Say("running");
        window.Failing = false;
        window.close();
      });
    });
  } else {
    QTimer::singleShot(0, &window, [&window] { QCoreApplication::postEvent(&window, new QEvent(QEvent::User)); });
  }
  const int code = app.exec();
  Say("exit " + std::to_string(code));
  try {
    app.RethrowEscaped();
  } catch (const std::exception& e) {
    Say(std::string("escaped ") + e.what());
  }
  return code;
}
