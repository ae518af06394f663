#include "Model/ProgramParts.h"

#include "Blocks/Block.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockServices.h"
#include "Core/Generator.h"
#include "Core/ProjectWorkFolder.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/SubSystemCode.h"

#include <QDir>

namespace {

// A block writes its run module under the name the run program requires it by: the
// UUID short code when the settings its model runs with ask for name mangling.
bool UsesSimulationFlag(const TBlock& block, int flag) {
  if (TModel* model = block.GetModel()) return model->GetSimulationSettings().Flags.Test(flag);
  const TProject* project = block.GetProject();
  return project && project->GetSettings().Flags.Test(flag);
}

bool SupressesComments(const TBlock& block) {
  return UsesSimulationFlag(block, TProject::TSimulationSettings::SupressCommends);
}

bool UsesNameMangling(const TBlock& block) {
  constexpr int Flag = TProject::TSimulationSettings::NameMangling;
  if (TModel* model = block.GetModel()) return model->GetSimulationSettings().Flags.Test(Flag);
  const TProject* project = block.GetProject();
  return project && project->GetSettings().Flags.Test(Flag);
}

// The project's simulation settings as key lines, without leading control characters.
std::string SimulationSettingsLua(const TBlock& block) {
  const TProject* project = block.GetProject();
  if (!project) return {};
  TGenerator generator;
  project->GetSettings().GenerateLua(generator);
  std::string text = generator.Text();
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 32) ++start;
  return text.substr(start);
}

// The key file of the local target's last upload in the project's remote folder (where
// the upload put it: ProjectWorkFolder), when
// the project deploys to the shipped local target.
std::string LocalTargetKeyFile(const TBlock& block) {
  const TProject* project = block.GetProject();
  if (!project || !project->GetSettings().Remote) return {};
  if (project->GetSettings().Remote->FTarget != QLatin1String("Local.Folder")) return {};
  const QString directory = project->GetDirectory();
  if (directory.isEmpty()) return {};
  return QDir(ProjectWorkFolder(directory, TWorkFolder::Remote)).filePath(QStringLiteral(".vela-target.key")).toStdString();
}

}  // namespace

void RegisterProgramParts() {
  RegisterBlockKinds();
  RegisterSubSystemCode();
  BlockScript::RegisterFunctionTable();
  BlockServices::SetNameManglingQuery(&UsesNameMangling);
  BlockServices::SetSupressCommendsQuery(&SupressesComments);
  BlockServices::SetSimulationSettingsQuery(&SimulationSettingsLua);
  BlockServices::SetLocalTargetKeyQuery(&LocalTargetKeyFile);
}
