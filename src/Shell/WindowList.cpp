/*
 * Finds a top-level window by a title mask and sends it a key, through a desktop object that hides
 * the platform. Refresh asks the desktop for its windows and keeps the titled ones without an
 * owner; Find walks that snapshot in order, and SendToWindow passes the handle found back to the
 * same desktop. The snapshot can be out of date by then, so the X11 desktop counts protocol errors
 * instead of letting them end the program. Where no display can be opened, an empty desktop takes
 * its place and the list code needs no special case.
 */
#include "Shell/WindowList.h"

#ifdef VELA_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <mutex>

// ----------------------------------------------------------------------------
// Masks

namespace {

QChar Folded(QChar c) { return c.toCaseFolded(); }

// Whether the mask element at i (a character, "?" or a set) matches c; length gets the
// element's length in the mask.
bool ElementMatches(const QString& mask, int i, QChar c, int& length) {
  const QChar m = mask[i];
  length = 1;
  if (m == u'?') return true;
  if (m == u'[') {
    int start = i + 1;
    const bool negated = start < mask.size() && mask[start] == u'!';
    if (negated) ++start;
    const int close = mask.indexOf(u']', start);
    // The set needs at least one character: for "[]" and "[!]" close equals start, and the "[" is
    // then compared as an ordinary character.
    if (close > start) {
      length = close - i + 1;
      bool inSet = false;
      const QChar f = Folded(c);
      for (int k = start; k < close; ++k) {
        // A "-" makes a range only with a character after it inside the set. In "[a-c]" start is 1
        // and close is 4, so k = 1 takes the range a to c and skips to the end; in "[a-]" close is
        // 3, so "a" and "-" are compared one by one.
        if (k + 2 < close && mask[k + 1] == u'-') {
          inSet = inSet || (f >= Folded(mask[k]) && f <= Folded(mask[k + 2]));
          k += 2;
        } else {
          inSet = inSet || f == Folded(mask[k]);
        }
      }
      return inSet != negated;
    }
  }
  return Folded(m) == Folded(c);
}

}  // namespace

bool MatchesWindowMask(const QString& title, const QString& mask) {
  int t = 0;
  int m = 0;
  int star = -1;  // the mask position of the last "*"
  int mark = 0;   // the title position that "*" has reached
  // On a mismatch the last "*" takes one more title character and the mask resumes just after it;
  // earlier stars need no second try. With title "abcbd" and mask "*bd", the "b" at 1 matches but
  // "c" is not "d", so mark moves on to 2 and then 3, where "bd" fits to the end.
  while (t < title.size()) {
    int length = 1;
    if (m < mask.size() && mask[m] == u'*') {
      star = m++;
      mark = t;
    } else if (m < mask.size() && ElementMatches(mask, m, title[t], length)) {
      m += length;
      ++t;
    } else if (star >= 0) {
      m = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

// ----------------------------------------------------------------------------
// Desktops

namespace {

class TEmptyDesktop final : public TWindowList::TDesktop {
public:
  std::vector<TWindowList::TTopLevel> TopLevelWindows() override { return {}; }
  long SendKey(TWindowList::THandle, int) override { return 0; }
};

#ifdef VELA_HAVE_X11

// Xlib reports protocol errors (a window that went away meanwhile) through one
// process-wide handler, which by default ends the program. While a desktop talks to
// the server the handler only counts them.
std::mutex XErrorMutex;
// Reset and read while a TXErrorScope holds XErrorMutex, so one desktop call does not count the
// errors of another.
int XErrors = 0;
int CountXError(Display*, XErrorEvent*) {
  ++XErrors;
  return 0;
}

class TXErrorScope {
public:
  TXErrorScope() : FLock(XErrorMutex) {
    XErrors = 0;
    FPrevious = XSetErrorHandler(&CountXError);
  }
  // The old handler is put back before FLock is released, as members are destroyed after this
  // body. Another scope therefore cannot save CountXError as its previous handler.
  ~TXErrorScope() { XSetErrorHandler(FPrevious); }

private:
  std::lock_guard<std::mutex> FLock;
  int (*FPrevious)(Display*, XErrorEvent*) = nullptr;
};

class TX11Desktop final : public TWindowList::TDesktop {
public:
  explicit TX11Desktop(Display* display) : FDisplay(display) {}
  ~TX11Desktop() override { XCloseDisplay(FDisplay); }

  std::vector<TWindowList::TTopLevel> TopLevelWindows() override {
    TXErrorScope scope;
    std::vector<TWindowList::TTopLevel> result;
    for (Window w : Candidates()) {
      TWindowList::TTopLevel top;
      top.Handle = w;
      top.Title = Title(w);
      Window owner = 0;
      top.Owned = XGetTransientForHint(FDisplay, w, &owner) && owner != 0;
      result.push_back(top);
    }
    // Waits until the server has handled all requests, so late errors still reach the counting
    // handler before the scope ends.
    XSync(FDisplay, False);
    return result;
  }

  long SendKey(TWindowList::THandle handle, int key) override {
    TXErrorScope scope;
    const Window w = static_cast<Window>(handle);
    const Window root = DefaultRootWindow(FDisplay);
    XRaiseWindow(FDisplay, w);
    // Activation goes through the window manager, which may refuse it.
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = w;
    activate.xclient.message_type = XInternAtom(FDisplay, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // a request of a tool, not of an application
    activate.xclient.data.l[1] = CurrentTime;
    XSendEvent(FDisplay, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    // The character as key symbol: Latin-1 directly, other characters as Unicode.
    const unsigned code = static_cast<unsigned>(key);
    // Character 0xE9 stays 0xE9, while 0x20AC becomes the key symbol 0x010020AC.
    const KeySym symbol = code < 0x100 ? code : (0x01000000u | (code & 0xFFFFFF));
    XKeyEvent event{};
    event.display = FDisplay;
    event.window = w;
    event.root = root;
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(FDisplay, symbol);
    event.type = KeyPress;
    Status status = XSendEvent(FDisplay, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
    event.type = KeyRelease;
    status = status && XSendEvent(FDisplay, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
    XSync(FDisplay, False);
    // XSendEvent's status does not tell whether the server accepted the window; such an error
    // arrives later. The XSync above brings it in before XErrors is read, and an error from
    // raising or activating the window also makes the result 0.
    return status && XErrors == 0 ? 1 : 0;
  }

private:
  // The window manager's client list, else the children of the root.
  std::vector<Window> Candidates() {
    std::vector<Window> windows;
    const Window root = DefaultRootWindow(FDisplay);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // With True the atom is looked up but not created; None means that no client has used the name
    // on this server, so the property cannot exist.
    const Atom clientList = XInternAtom(FDisplay, "_NET_CLIENT_LIST", True);
    if (clientList != None &&
        XGetWindowProperty(FDisplay, root, clientList, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
      // Xlib hands over format 32 data as an array of long, even where long has 64 bits, so it
      // must not be read as 32-bit integers.
      const auto* list = reinterpret_cast<const unsigned long*>(data);
      windows.assign(list, list + count);
    }
    // The buffer may be set even when the type or format was not the wanted one, so it is freed
    // outside the check.
    if (data) XFree(data);
    if (!windows.empty()) return windows;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (XQueryTree(FDisplay, root, &rootReturn, &parent, &children, &childCount) && children) {
      windows.assign(children, children + childCount);
    }
    if (children) XFree(children);
    return windows;
  }

  QString Title(Window w) {
    QString title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(FDisplay, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
    // The length counts 32-bit units, so 1024 reads up to 4096 bytes of the title.
    if (XGetWindowProperty(FDisplay, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == utf8 && format == 8) {
      title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
    }
    if (data) XFree(data);
    // Windows that set no UTF-8 title may still have the older WM_NAME, which is read as text in
    // the local encoding.
    if (title.isEmpty()) {
      char* name = nullptr;
      if (XFetchName(FDisplay, w, &name) && name) title = QString::fromLocal8Bit(name);
      if (name) XFree(name);
    }
    return title.left(TWindowList::TitleLimit);
  }

  Display* FDisplay;
};

#endif

}  // namespace

std::unique_ptr<TWindowList::TDesktop> TWindowList::X11Desktop(const char* displayName) {
#ifdef VELA_HAVE_X11
  if (Display* display = XOpenDisplay(displayName)) return std::make_unique<TX11Desktop>(display);
#else
  (void)displayName;
#endif
  return std::make_unique<TEmptyDesktop>();
}

// ----------------------------------------------------------------------------
// The list

TWindowList::TWindowList() : FOwnDesktop(X11Desktop()), FDesktop(FOwnDesktop.get()) { Refresh(); }

// FOwnDesktop stays null here, so the destructor leaves the caller's desktop alone.
TWindowList::TWindowList(TDesktop& desktop) : FDesktop(&desktop) { Refresh(); }

TWindowList::~TWindowList() = default;

void TWindowList::Refresh() {
  FEntries.clear();
  for (const TTopLevel& top : FDesktop->TopLevelWindows()) {
    // Skipping untitled windows also keeps a mask such as "*" from choosing one of them.
    if (top.Owned || top.Title.isEmpty()) continue;
    FEntries.push_back({top.Title.left(TitleLimit), top.Handle});
  }
}

TWindowList::THandle TWindowList::Find(const QString& mask) const {
  for (const TEntry& entry : FEntries) {
    if (MatchesWindowMask(entry.Title, mask)) return entry.Handle;
  }
  return 0;
}

long TWindowList::SendToWindow(const QString& mask, int key) {
  const THandle window = Find(mask);
  if (!window) return -1;
  return FDesktop->SendKey(window, key);
}

bool TWindowList::SendKey(const QString& mask, int key) { return SendToWindow(mask, key) != 0; }
