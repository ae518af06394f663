// The base check of a block.

#include "Blocks/BlockCheck.h"

#include "Blocks/Block.h"
#include "Blocks/Issues.h"

namespace {
BlockCheck::TSettingsSource SettingsSource = nullptr;
}

void BlockCheck::SetSettingsSource(TSettingsSource source) { SettingsSource = source; }

bool BlockCheck::ReadSettings(TProject* project, TBlockCheckSettings& settings) {
  return project && SettingsSource && SettingsSource(project, settings);
}

void BlockCheck::Check(TBlock&, const TBlockCheckSettings&, TIssues&, bool) {}
