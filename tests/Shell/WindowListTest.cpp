// The window list: title masks, which windows are listed and which one gets the key,
// over a recording desktop and over a private X server when one can be started.
#include "Shell/WindowList.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#ifdef VELA_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A mask has to cover the whole title: "Edit?" stands for five characters, so the six of "Editor"
// do not match. A bracket that is never closed counts as an ordinary character, and a trailing
// space in the mask is not trimmed, which is why "calc " misses "Calc".
TEST(WindowListMask, MatchesLikeAFileMaskWithSetsAndWithoutCase) {
  const struct {
    const char* Title;
    const char* Mask;
    bool Matches;
  } cases[] = {
      {"Editor - a.lua", "editor*", true},  {"Editor - a.lua", "*A.LUA", true},
      {"Editor", "Edit?r", true},           {"Editor", "Edit?", false},
      {"Editor", "*", true},                {"", "*", true},
      {"abc", "a*b*c", true},               {"abxc", "a*b*c", true},
      {"abx", "a*b*c", false},              {"Beta 2", "[ab]eta [0-9]", true},
      {"Zeta 2", "[ab]eta [0-9]", false},   {"Zeta 2", "[!ab]eta ?", true},
      {"[x", "[x", true},                   {"Calc", "calc ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWindowMask(QString::fromUtf8(c.Title), QString::fromUtf8(c.Mask)), c.Matches)
        << c.Title << " ~ " << c.Mask;
  }
}

// Stands in for the real desktop: it serves the windows a test puts in, records each key with its
// target in order, and returns the answer the test has set.
class TRecordingDesktop : public TWindowList::TDesktop {
public:
  std::vector<TWindowList::TTopLevel> TopLevelWindows() override { return Windows; }
  long SendKey(TWindowList::THandle window, int key) override {
    Sent.push_back({window, key});
    return Answer;
  }
  std::vector<TWindowList::TTopLevel> Windows;
  std::vector<std::pair<TWindowList::THandle, int>> Sent;
  long Answer = 1;
};

TEST(WindowList, ListsUnownedTitledWindowsAndSendsToTheFirstMatch) {
  TRecordingDesktop desktop;
  desktop.Windows = {
      {"Tool", 1, true},       // owned by another window: never listed
      {"", 2, false},          // no title
      {"Tool", 3, false},      // the first of two equal titles
      {"Tool", 4, false},
      {QString(600, u'x'), 5, false},
  };
  TWindowList list(desktop);
  // Five windows go in and handles 3, 4 and 5 remain, so index 2 is the 600-character title, cut
  // to the limit.
  ASSERT_EQ(list.Entries().size(), 3u);
  EXPECT_EQ(list.Entries()[2].Title.size(), TWindowList::TitleLimit);
  EXPECT_EQ(list.Find("tool"), 3u);
  EXPECT_EQ(list.Find("Other*"), 0u);
  EXPECT_EQ(list.SendToWindow("Other*", 65), -1);
  EXPECT_TRUE(list.SendKey("Other*", 65));  // no window found counts as sent
  EXPECT_TRUE(desktop.Sent.empty());
  EXPECT_EQ(list.SendToWindow("T*", 65), 1);
  // An answer of 0 from the desktop turns into false, yet the key was still delivered: the second
  // record is key 66 for window 3, again the first match.
  desktop.Answer = 0;
  EXPECT_FALSE(list.SendKey("T*", 66));
  ASSERT_EQ(desktop.Sent.size(), 2u);
  EXPECT_EQ(desktop.Sent[1], (std::pair<TWindowList::THandle, int>(3, 66)));
}

TEST(WindowList, ADisplayThatCannotBeOpenedHasNoWindows) {
  auto desktop = TWindowList::X11Desktop("unix:4711.0");
  TWindowList list(*desktop);
  EXPECT_TRUE(list.Entries().empty());
  EXPECT_EQ(list.SendToWindow("*", 13), -1);
}

#ifdef VELA_HAVE_X11

// A private X server (Xvfb) on a display number it chooses itself; skipped where none
// can be started.
class WindowListX11 : public ::testing::Test {
protected:
  // The server runs as a child process and reports its display number through a pipe. A received
  // "57" and newline, for example, becomes the display name ":57".
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FServer = fork();
    ASSERT_GE(FServer, 0);
    if (FServer == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
             static_cast<char*>(nullptr));
      // Reached only when exec failed. Leaving by _exit keeps the forked copy from running the
      // test program's exit handlers or flushing its buffers a second time.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies gives end of file at once; otherwise
    // the read loop would sit out its ten-second timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "no X server could be started (scripts/install-deps.sh test installs Xvfb)";
    FDisplayName = ":" + number;
    FDisplay = XOpenDisplay(FDisplayName.c_str());
    ASSERT_NE(FDisplay, nullptr);
  }

  void TearDown() override {
    // The connection is closed while the server still runs, since Xlib by default ends the process
    // when it loses its server.
    if (FDisplay) XCloseDisplay(FDisplay);
    // The guard matters because kill with -1, the initial value, would signal every process the
    // user may signal. The wait then reaps the child.
    if (FServer > 0) {
      kill(FServer, SIGTERM);
      waitpid(FServer, nullptr, 0);
    }
  }

  Window Make(const char* title, Window owner = 0, bool map = true) {
    const Window w = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(FDisplay, w, title);
    if (owner) XSetTransientForHint(FDisplay, w, owner);
    if (map) XMapWindow(FDisplay, w);
    // The window list looks through a connection of its own, so the server must have processed
    // these requests before the test goes on.
    XSync(FDisplay, False);
    return w;
  }

  pid_t FServer = -1;
  std::string FDisplayName;
  Display* FDisplay = nullptr;
};

TEST_F(WindowListX11, TheFirstUnownedWindowWithAMatchingTitleGetsTheKey) {
  const Window first = Make("Alpha one");
  const Window second = Make("Alpha two");
  Make("Alpha owned", first);
  const Window hidden = Make("Beta", 0, false);
  // The server reports key events to this connection only after it has selected them, so the
  // selection is synchronised before the key is sent.
  XSelectInput(FDisplay, second, KeyPressMask | KeyReleaseMask);
  XSync(FDisplay, False);

  auto desktop = TWindowList::X11Desktop(FDisplayName.c_str());
  TWindowList list(*desktop);
  std::map<QString, TWindowList::THandle> listed;
  for (const auto& entry : list.Entries()) listed[entry.Title] = entry.Handle;
  EXPECT_EQ(listed.count("Alpha owned"), 0u);
  EXPECT_EQ(listed["Alpha one"], first);
  // "Beta" was never mapped, so being found shows that unmapped windows are listed too.
  EXPECT_EQ(list.Find("beta"), hidden);
  EXPECT_EQ(list.Find("alpha*"), first);
  EXPECT_EQ(list.Find("[a]lpha t*"), second);

  EXPECT_TRUE(list.SendKey("*two", 'x'));
  XEvent event;
  bool received = false;
  // Delivery is asynchronous and the check does not block, so it polls up to 500 times at 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && !received; ++i) {
    received = XCheckWindowEvent(FDisplay, second, KeyPressMask, &event);
    if (!received) usleep(10000);
  }
  ASSERT_TRUE(received);
  char text[8] = {};
  KeySym symbol = 0;
  // Translates the received key code back through the keyboard mapping; exactly one character, a
  // lower-case x, shows that code and modifiers both fit.
  ASSERT_EQ(XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr), 1);
  EXPECT_EQ(text[0], 'x');
  EXPECT_TRUE(event.xany.send_event);
}

#endif

}  // namespace
