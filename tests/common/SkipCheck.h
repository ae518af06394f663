#pragma once
// Tests run on a machine that scripts/install-deps.sh test has set up: a display (Xvfb),
// chromium, the fetched files and the Debian packages are all there, so a case that
// skips for want of one of them hides a fault, and ctest counts a skipped case as passed
// where one entry runs many cases. A case may only skip for one of two reasons, and its
// skip message opens with it:
//   "runs ..."                  it runs inside another entry (a peer started by a test,
//                               the entry under Xvfb), met in a program's whole run;
//   "not on this machine: ..."  what the set-up cannot give (the kernel, the file system,
//                               the user's rights).
// Any other skip fails the case, naming what is missing.

#include <gtest/gtest.h>

#include <string>

class TSkipCheck : public ::testing::EmptyTestEventListener {
 public:
  // Whether a skip with this message is one of the two kinds above.
  static bool Allowed(const std::string& message);
  // Appends the check to GoogleTest's listeners (after InitGoogleTest).
  static void Install();

  void OnTestEnd(const ::testing::TestInfo& test) override;
};
