#include "Model/Model.h"
#include "Blocks/BlockPool.h"
#include "Core/Generator.h"
#include "Lua/Lua.h"
#include "Model/Sequencer.h"

TProject::TSimulationSettings& TModel::GetSimulationSettings() {
  if (FSettings) return *FSettings;
  if (!FDefaultSettings) FDefaultSettings = std::make_unique<TProject::TSimulationSettings>();
  return *FDefaultSettings;
}

QString TModel::GetProjectDirectory() const { return FBlockPool ? FBlockPool->GetFolder() : QString(); }

void TModel::GenerateLua(const QString&, const std::string&, TGenerator&, TSequencer&) {}
void TModel::CallTargetGenerate(TLua&, TGenerator&, const std::string&, bool) {}
void TModel::CreateSimulationEnvironment(const QString&, const std::string&, TProgressService*) {}
