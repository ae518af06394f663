#pragma once
// The script libraries of a run, of the user-settings hook and of a target script, in
// the order they are opened. Each comes from the run library service; one this build
// lacks is registered under its Lua names and fails on use with "Library '<name>' is
// not available in this build" on use: require of its module gives a table whose every
// field fails so, a global table fails on any index, math.solve fails when called. A
// run that only loads such a module goes on.

#include <functional>
#include <span>
#include <string_view>

class TLuaLibrary;

namespace RunLibraries {

// The class names without "TLuaLib", in opening order.
std::span<const char* const> RunNames();
std::span<const char* const> UserSettingsNames();
std::span<const char* const> TargetScriptNames();

// A new library of that name: the service's, else the stand-in that fails on use.
TLuaLibrary* Create(std::string_view name);
// Creates each library of the list and hands it to add (which takes ownership).
void AddAll(std::span<const char* const> names, const std::function<void(TLuaLibrary*)>& add);

}  // namespace RunLibraries
