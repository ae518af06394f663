// Whether the OpenGL window can open its display. freeglut ends the process when it
// cannot, so the window asks first. Apart from the window's file: Xlib's macros clash
// with Qt's headers.

#include <X11/Xlib.h>

#include <cstdlib>

bool OpenGLHaveDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}
