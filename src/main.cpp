// vela: the program's entry routine. It starts the GUI application, settles the
// program's environment, builds the main window, runs the start-up the window needs to
// be shown, shows it and runs the event loop, in which the window's first paint brings
// the rest of the start-up. An exception
// that escapes (from start-up or from an event handler) is shown in an error box and
// ends the program with exit code 1, except one from a window's close handler: that
// window stays open and the error is shown.
//
// "--help" and "--version" are answered before the application object exists (so
// they work without a display) and end with 0. In batch use (-TerminateAtStop) a switch
// the program does not know ends it with 2 and the list of switches: a mistyped
// "-Start" would otherwise leave a window waiting for nobody.
#include "Base/StandardIcons.h"
#include "Base/WindowPlacement.h"
#include "Core/Error.h"
#include "Core/Usul.h"
#include "Model/ProgramParts.h"
#include "Core/Utils.h"
#include "Lua/LuaPool.h"
#include "Shell/CloseErrors.h"
#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <clocale>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include <dlfcn.h>

namespace {

// The font configuration takes milliseconds to read and the window's first text needs
// it: it is read on another thread while the application connects to the display. The
// library takes either reader's result, whichever comes first.
std::jthread ReadFontConfiguration() {
  using TInit = int (*)();
  const auto init = reinterpret_cast<TInit>(dlsym(RTLD_DEFAULT, "FcInit"));
  if (!init) return {};
  try {
    return std::jthread([init] { init(); });
  } catch (const std::system_error&) {
    return {};  // no thread: the first text reads it
  }
}

void ShowFatal(const QString& text) {
  std::fprintf(stderr, "vela: fatal error: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  {
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw.append(QString::fromLocal8Bit(argv[i]));
    if (TCommandLine::AsksForHelp(raw)) {
      std::fputs(TCommandLine::HelpText().toLocal8Bit().constData(), stdout);
      return 0;
    }
    if (TCommandLine::AsksForVersion(raw)) {
      std::fputs(TCommandLine::VersionText().toLocal8Bit().constData(), stdout);
      return 0;
    }
  }
  // A save beyond the file-size limit fails and is reported; the signal would end the
  // program in the middle of it.
  IgnoreFileSizeSignal();
  std::jthread fonts = ReadFontConfiguration();
  TApplication app(argc, argv);
  if (fonts.joinable()) fonts.join();
  // Generated Lua, stored files and datagrams never carry a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  try {
    // A style that is missing is ignored.
    if (QStyle* style = NewLazyIconStyle(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    // No window opens past the screen's edges or larger than the screen holds.
    PlaceEveryWindowOnFirstShow();
    GetUsul();  // settled before any window or thread
    RegisterProgramParts();
    // The application object has taken its own options ("-platform", "-style") out.
    const QStringList arguments = app.arguments().mid(1);
    const TCommandLine commandLine = TCommandLine::Parse(arguments, QDir::currentPath());
    if (const QStringList unknown = TCommandLine::UnknownSwitches(arguments); !unknown.isEmpty()) {
      for (const QString& argument : unknown)
        std::fprintf(stderr, "vela: unknown switch '%s'\n", argument.toLocal8Bit().constData());
      if (commandLine.TerminateAtStop) {
        std::fputs(TCommandLine::HelpText().toLocal8Bit().constData(), stderr);
        return 2;
      }
    }
    int result = 0;
    {
      TFormMain window(commandLine);
      window.FormCreate();
      window.show();
      result = app.exec();
      // The backups of the last save may still rotate on the backup thread; a failure
      // there is told before the program ends, as the event loop no longer shows it.
      WaitForBackups();
      ShowBackupFailures();
      // The program ends with the window: the states it closes need not hand their
      // memory back.
      LuaPoolKeepFreedMemory();
    }
    app.RethrowEscaped();
    return result;
  } catch (const TError& e) {
    ShowFatal(QString::fromStdString(e.Text()));
  } catch (const std::exception& e) {
    ShowFatal(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowFatal(QString());
  }
  return 1;
}
