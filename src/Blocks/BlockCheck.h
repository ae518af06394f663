#pragma once
// The check that every block kind runs first (TBlock::Check): inputs without a wire and
// without a default value, realtime blocks in a project that does not run in
// realtime, and required modules that the project's settings do not provide.
//
// The block layer does not know the project: the model layer registers a source that
// reads the project's settings, the user level and the modules folder into a
// TBlockCheckSettings (TProject does so when it is made). Without a source, or without
// a project, the base check adds nothing.

#include <string>

#include <QString>
#include <QStringList>

class TBlock;
class TIssues;
class TProject;

struct TBlockCheckSettings {
  bool RunInRealtime = false;
  bool Endless = false;
  double EndTimeS = 1.0;
  // Module entries "<folder>\<module>".
  QStringList Modules;
  // The remote target's name, dots separating folders.
  std::string Target;
  // The standard libraries the local run may open, in the bit order of the Lua state.
  int LocalSimulationMask = 0;
  int UserLevel = 0;
  // The program's "Resources/Modules" folder with Common, Local, User and Remote.
  QString ModulesFolder;
};

namespace BlockCheck {

using TSettingsSource = bool (*)(TProject* project, TBlockCheckSettings& settings);
// Registers the source of the settings; null removes it.
void SetSettingsSource(TSettingsSource source);
// The settings of the project through the source; false without source or project.
bool ReadSettings(TProject* project, TBlockCheckSettings& settings);

// The base check of one block with the given settings.
void Check(TBlock& block, const TBlockCheckSettings& settings, TIssues& issues, bool modulesOnly);

}  // namespace BlockCheck
