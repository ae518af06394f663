#include "Blocks/Forms/BlockForms.h"

#include "Blocks/BlockServices.h"
#include "Blocks/Forms/ShowDiagramFrm.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowDiagram.h"
#include "Blocks/ShowSubSystem.h"

void RegisterBlockForms() {
  BlockServices::RegisterFormCreator(TBlockShowSubSystem::ClassName, &TFormShowSubSystem::Create);
  BlockServices::RegisterFormCreator(TBlockShowDiagram::ClassName, &TFormShowDiagram::Create);
}

void UnregisterBlockForms() {
  BlockServices::RegisterFormCreator(TBlockShowSubSystem::ClassName, nullptr);
  BlockServices::RegisterFormCreator(TBlockShowDiagram::ClassName, nullptr);
}

namespace {

std::string& PackagePath() {
  static std::string path;
  return path;
}

}  // namespace

void SetDiagramPackagePath(const std::string& path) { PackagePath() = path; }

const std::string& DiagramPackagePath() { return PackagePath(); }
