#pragma once
// The shell's own implementations of the services that lower code calls (console,
// error display, message box, progress window), registered in the service slots by
// one call that the main window makes at start-up. Destroying the returned object puts the headless
// defaults back, so the main window destroys it before the console frame.
//
// Calls from other threads are handed to the GUI thread: console output is queued,
// a message box or an error dialog makes the calling thread wait for the answer. The
// progress window is written from the GUI thread only.

#include <memory>

class TFrameConsole;

class TShellServices {
public:
  virtual ~TShellServices() = default;
};

// Registers the console frame as the console service, the shell's message box and
// error dialogs, the progress window, and the window of a save that waits for another
// vela (TSaveWait); the registration lasts as long as the
// returned object.
std::unique_ptr<TShellServices> RegisterShellServices(TFrameConsole& console);
