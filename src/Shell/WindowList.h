#pragma once
// TWindowList: a snapshot of the desktop's top-level windows by title, a look-up by
// wildcard mask and a way to send a key to the first matching window (sys.sendKeyToWindow
// makes one for each call).
//
// The windows come from a desktop (TWindowList::TDesktop). The X11 desktop lists the
// windows of the X server named by DISPLAY (or the given display name): the window
// manager's client list when there is one, else the children of the root window, in
// that order; a window is taken when no other window owns it (no WM_TRANSIENT_FOR) and
// its title is not empty. Unmapped windows are taken too. Without a display, or in a
// build without Xlib, the desktop has no windows, so every mask finds none.
//
// Sending a key raises and activates the window and sends it a key press and release
// of the key's character; no input is synthesised for other clients.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWindowList {
public:
  using THandle = std::uint64_t;  // 0 is no window

  struct TTopLevel {
    QString Title;
    THandle Handle = 0;
    bool Owned = false;  // another window owns it
  };

  class TDesktop {
  public:
    virtual ~TDesktop() = default;
    // The top-level windows in the platform's order.
    virtual std::vector<TTopLevel> TopLevelWindows() = 0;
    // Brings the window to the front and sends it the key as a character; the result
    // of the send (0 for a failure).
    virtual long SendKey(THandle window, int key) = 0;
  };

  // The X11 desktop of the display name (null: DISPLAY); a desktop without windows
  // when there is no such display.
  static std::unique_ptr<TDesktop> X11Desktop(const char* displayName = nullptr);

  // The windows of the X11 desktop of DISPLAY.
  TWindowList();
  // The windows of that desktop, which must outlive the list.
  explicit TWindowList(TDesktop& desktop);
  ~TWindowList();
  TWindowList(const TWindowList&) = delete;
  TWindowList& operator=(const TWindowList&) = delete;

  // Lists the desktop's windows again.
  void Refresh();

  struct TEntry {
    QString Title;
    THandle Handle;
  };
  const std::vector<TEntry>& Entries() const { return FEntries; }

  // The first window whose title matches the mask; 0 when none does.
  THandle Find(const QString& mask) const;
  // Sends the key to the first matching window: -1 when no window matches, else the
  // result of the send.
  long SendToWindow(const QString& mask, int key);
  // True unless the send failed; no matching window counts as true.
  bool SendKey(const QString& mask, int key);

  // Titles are cut to this many characters.
  static constexpr int TitleLimit = 511;

private:
  std::unique_ptr<TDesktop> FOwnDesktop;
  TDesktop* FDesktop;
  std::vector<TEntry> FEntries;
};

// True when the title matches the mask: "*" any run of characters, "?" one character,
// "[abc]", "[a-z]" and "[!abc]" one character of (not of) the set; letters without
// regard to case. A "[" without its "]" stands for itself.
bool MatchesWindowMask(const QString& title, const QString& mask);
