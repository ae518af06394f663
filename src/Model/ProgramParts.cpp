#include "Model/ProgramParts.h"

#include "Blocks/Block.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockServices.h"
#include "Model/LuaLibBlock.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"

namespace {

// A block writes its run module under the name the run program requires it by: the
// UUID short code when its project's settings ask for name mangling.
bool UsesNameMangling(const TBlock& block) {
  const TProject* project = block.GetProject();
  return project && project->GetSettings().Flags.Test(TProject::TSimulationSettings::NameMangling);
}

}  // namespace

void RegisterProgramParts() {
  RegisterBlockKinds();
  RegisterSubSystemCode();
  BlockScript::RegisterFunctionTable();
  BlockServices::SetNameManglingQuery(&UsesNameMangling);
}
