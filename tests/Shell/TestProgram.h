#pragma once
// A program folder for main-window tests, laid out in a temporary folder as the build
// places it beside the program: "prog/Resources/Lua" with the console script,
// "prog/Resources/Modules", "prog/Resources/TTF" with the code font (without it the
// environment check fails and no start project is opened) and "prog/Library"; the user
// and documents folders lie beside it.

#include <memory>

class QTemporaryDir;
class TUsul;

// The program environment on that folder; the caller registers it with SetUsul.
std::unique_ptr<TUsul> MakeTestProgram(const QTemporaryDir& temp);
