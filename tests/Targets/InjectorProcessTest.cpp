// The process table of injector states: a target script starts a program detached with
// an argument vector, asks whether it runs and ends it; it can end no other process.
#include "Targets/Injector.h"
#include "InjectorFixture.h"

#include "Core/Services.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class TQuietProgress : public TInjectorProgress {
public:
  void AddLabel(const QString&) override {}
  void SetState(unsigned char) override {}
  bool IsStopRequested() override { return false; }
};

using InjectorProcess = TInjectorFixture<TQuietProgress>;

TEST_F(InjectorProcess, AStartedProgramRunsUntilItIsStoppedAndGetsItsArgumentsAsTheyAre) {
  // The argument with blanks and a semicolon reaches the program as one argument.
  Run("local pid = assert(process.start({'/bin/sh', '-c', 'printf \"%s %s\" \"$1\" \"$VELA_TEST\"; exec sleep 30', "
      "'sh', 'a b; c'}, '" + Host.path().toStdString() + "', {VELA_TEST = 'yes'}, 'out.txt'))\n"
      "local text\n"
      "for i = 1, 1000000 do\n"
      "  local f = io.open('out.txt') text = f and f:read('a') if f then f:close() end\n"
      "  if text and #text > 0 then break end\n"
      "end\n"
      "print(text)\n"
      "print(process.running(pid))\n"
      "print(process.stop(pid, 2000))\n"
      "print(process.running(pid))\n");
  EXPECT_EQ(Services.Console.Printed, "a b; c yes\ntrue\ntrue\nfalse\n");
}

TEST_F(InjectorProcess, NoOtherProcessCanBeAskedAboutOrEnded) {
  Run("print(process.running(1))\n"
      "print(pcall(process.stop, 1))\n"
      "print(process.start({'/nonexistent/program'}))\n");
  EXPECT_NE(Services.Console.Printed.find("false\n"), std::string::npos);
  EXPECT_NE(Services.Console.Printed.find("was not started by this program"), std::string::npos)
      << Services.Console.Printed;
  EXPECT_NE(Services.Console.Printed.find("Can't start '/nonexistent/program'"), std::string::npos)
      << Services.Console.Printed;
}

}  // namespace
