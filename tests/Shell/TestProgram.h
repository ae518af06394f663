#pragma once
// A program folder for main-window tests, laid out in a temporary folder as the build
// places it beside the program: "prog/Resources/Lua" with the console script,
// "prog/Resources/Modules", "prog/Resources/TTF" with the code font (without it the
// environment check fails and no start project is opened) and "prog/Library"; the user
// and documents folders lie beside it.

#include <gtest/gtest.h>

#include <memory>

class QTemporaryDir;
class TUsul;

// The program environment on that folder; the caller registers it with SetUsul. Its
// settings put the syslog, tracer, block-link and netcat receivers on loopback, each on
// a free port. With portable false the settings file lies in the user folder, as an
// installed program's does, so that the program folder may be made read-only.
std::unique_ptr<TUsul> MakeTestProgram(const QTemporaryDir& temp, bool portable = true);

// What the program registers at start (RegisterProgramParts, the routine main calls):
// block kinds, the sub-system code writer, the block-function table and the name
// mangling query.
void RegisterProgramBlocks();

// A suite whose tests share one program folder, registered as the program environment
// from the suite's start to its end.
class TTestProgramSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static QTemporaryDir* Temp;
  static TUsul* Usul;
};
