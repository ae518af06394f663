// A case skips only when it runs inside another entry or for what no machine set-up gives;
// any other skip fails the case, so that a missing package or file is seen.
#include "common/SkipCheck.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The near misses fix the wording a reason needs: "runsafter" fails for want of a space after
// "runs", and "not on this machine" for want of the colon and what follows it. The case with a
// leading newline must still pass.
TEST(SkipCheck, OnlyTheTwoKindsOfSkipAreAllowed) {
  const struct {
    const char* Message;
    bool Allowed;
  } cases[] = {
      {"runs as the peer of SharedVariables.TwoProcesses", true},
      {"runs in the OpenGLWindow_screenshot entry (under Xvfb)", true},
      {"\nruns as one case of HostileLevelWindows", true},
      {"not on this machine: no huge pages in this kernel", true},
      {"chromium is not installed", false},
      {"no X display", false},
      {"", false},
      {"runsafter", false},
      {"not on this machine", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TSkipCheck::Allowed(c.Message), c.Allowed) << c.Message;
}

// The two sides, each started by the test below.
TEST(SkipCheckSide, SkipsForAReasonTheSetUpGives) {
  // In an ordinary run of the whole program the variable is unset, so this side skips with a
  // reason that starts with "runs " and does not fail the run.
  if (qEnvironmentVariableIsEmpty("VELA_SKIP_SIDE")) GTEST_SKIP() << "runs as a side of SkipCheck.ASkip*";
  GTEST_SKIP() << "socat is not installed";
}

TEST(SkipCheckSide, SkipsAsItRunsElsewhere) {
  if (qEnvironmentVariableIsEmpty("VELA_SKIP_SIDE")) GTEST_SKIP() << "runs as a side of SkipCheck.ASkip*";
  GTEST_SKIP() << "runs in another entry";
}

// Runs each side as a child process, since a failure provoked on purpose in this process would
// fail this run too.
TEST(SkipCheck, ASkipForAReasonTheSetUpGivesFailsTheCaseAndOneThatRunsElsewhereStaysASkip) {
  const struct {
    const char* Side;
    int ExitCode;
    const char* Shows;
  } cases[] = {
      {"SkipsForAReasonTheSetUpGives", 1, "[  FAILED  ] SkipCheckSide.SkipsForAReasonTheSetUpGives"},
      {"SkipsAsItRunsElsewhere", 0, "[  SKIPPED ] SkipCheckSide.SkipsAsItRunsElsewhere"},
  };
  for (const auto& c : cases) {
    QProcess side;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELA_SKIP_SIDE", "1");
    side.setProcessEnvironment(environment);
    // readAll() below reads standard output only, so merging brings in whatever the child writes
    // to standard error.
    side.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names one side, so the child never starts this test again.
    side.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SkipCheckSide.") + c.Side});
    ASSERT_TRUE(side.waitForFinished(120000)) << c.Side;
    const QByteArray output = side.readAll();
    EXPECT_EQ(side.exitCode(), c.ExitCode) << output.toStdString();
    EXPECT_TRUE(output.contains(c.Shows)) << output.toStdString();
    // Only the failed side must also quote the reason it gave for skipping.
    if (c.ExitCode != 0) {
      EXPECT_TRUE(output.contains("(\"socat is not installed\")")) << output.toStdString();
    }
  }
}

}  // namespace
