/*
 * Opens a temporary copy of the sample project and answers the diagram frame's source calls from
 * its blocks. The constructor registers block kinds and sub-system code before it opens the
 * project, and FSubSystem stays null unless every step succeeds, so callers check Ok() before they
 * use a pool. The destructor closes and frees the project before it clears the global
 * registrations.
 */
#include "SampleLevel.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockServices.h"
#include "Core/Utils.h"
#include "Core/UUID.h"
#include "Model/Model.h"
#include "Model/SubSystemCode.h"
#include "common/TestSupport.h"

#include <QDir>
#include "Model/LuaLibBlock.h"

void TPoolSarvo::Execute(const std::string& script, std::string& result) {
  Scripts.push_back(script);
  result.clear();
  const std::string prefix = "return source('";
  if (script.rfind(prefix, 0) != 0) return;
  // The 36 characters after the 15-character prefix are the UUID; the closing quote and bracket
  // are cut off.
  const TUUID uuid(std::string_view(script).substr(prefix.size(), 36));
  for (const TUUID& gone : Gone)
    if (gone == uuid) return;
  if (TBlock* block = FPool->FindByUUID(uuid)) result = block->GetAvatarSource();
}

QString RepositoryPath(const QString& relative) { return QDir::cleanPath(TestDataPath("../../" + relative)); }

std::string RepositoryPackagePath() { return (RepositoryPath("resources/Lua") + "/?.lua").toStdString(); }

TSampleLevel::TSampleLevel() {
  RegisterBlockKinds();
  RegisterSubSystemCode();
  const QString folder = FDir.filePath("FirstRun");
  if (!CopyDirectory(RepositoryPath("samples/FirstRun"), folder)) return;
  FProject = std::make_unique<TProject>();
  FProject->Open(folder);
  TBlockPool& pool = *FProject->GetModel()->GetBlockPool();
  // A project with another number of top-level blocks, or with one that is no sub-system, leaves
  // Ok() false.
  if (pool.Count() == 1) FSubSystem = dynamic_cast<TBlockShowSubSystem*>(pool.Get(0));
}

TSampleLevel::~TSampleLevel() {
  if (FProject) FProject->Close();
  FProject.reset();
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::SetFallback(nullptr);
  BlockServices::SetSubSystemGenerator(nullptr);
}

TBlock* TSampleLevel::Block(const char* name) const { return Blocks()->FindByName(name); }

namespace {
// The library blocks (the sample's too) declare their pins in generic:init through the
// block library, whose functions the program registers at start.
const bool BlockFunctionsRegistered = [] {
  BlockScript::RegisterFunctionTable();
  return true;
}();
}  // namespace
