// Closes a top-level X window by its title as a window manager's close box does: the
// WM_DELETE_WINDOW message. Apart from the tests' Qt code: Xlib's macros clash with it.
#ifdef VELA_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

namespace {

// Searches depth first and returns the first window with exactly this title, or 0. The depth
// counts the levels still to go down: 3 at the root reaches the children of its grandchildren.
Window Find(Display* display, Window window, const std::string& title, int depth) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    // The name is compared before XFree releases it.
    const bool same = title == name;
    XFree(name);
    if (same) return window;
  }
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = Find(display, children[i], title, depth - 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

bool SendCloseToWindowTitled(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window window = Find(display, DefaultRootWindow(display), title, 3);
  if (window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the data an array of longs, which is why the atom and the time go into
    // data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server sends the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}
#else
#include <string>
// Without X11 no window is ever found, so the answer is false.
bool SendCloseToWindowTitled(const std::string&) { return false; }
#endif
