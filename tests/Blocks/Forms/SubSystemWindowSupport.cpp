/*
 * Builds and tears down the surroundings that a sub-system window needs in a test: the
 * program-wide services, the window host, the block registrations and a project opened from a
 * temporary copy of the sample. The registrations and the package path are set before the project
 * opens, and they are taken back after it is closed. Windows go first in both teardown and
 * reopening, because they refer to blocks that the project owns. A failed setup shows only as a
 * null Top(), so tests check Ok() before they use the project.
 */
#include "SubSystemWindowSupport.h"

#include "Blocks/BlockKinds.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/BlockForms.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Core/NamePool.h"
#include "Core/Utils.h"
#include "Model/Model.h"
#include "Model/SubSystemCode.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include "Model/LuaLibBlock.h"

TWindowServices::TWindowServices() {
  Services::SetMessageBox(this);
  Services::SetErrorDisplay(this);
}

// The services are set to null and not to their former values, so two of these objects must not
// overlap.
TWindowServices::~TWindowServices() {
  Services::SetMessageBox(nullptr);
  Services::SetErrorDisplay(nullptr);
}

TWindowHost::TWindowHost() {
  FormServices::SetHost(this);
  BlockServices::SetWindows(&FormBaseWindowService());
}

TWindowHost::~TWindowHost() {
  // Windows still open go before the project that holds their blocks.
  while (!Forms.empty()) delete Forms.back();
  BlockServices::SetWindows(nullptr);
  FormServices::SetHost(nullptr);
}

QString RepositoryFile(const QString& relative) { return QDir::cleanPath(TestDataPath("../../" + relative)); }

std::string FileText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

TSampleProject::TSampleProject() {
  RegisterBlockKinds();
  RegisterSubSystemCode();
  RegisterBlockForms();
  SetDiagramPackagePath((RepositoryFile("resources/Lua") + "/?.lua").toStdString());
  GetNamePool().Reset();
  FFolder = FDir.filePath("FirstRun");
  // After a failed copy FProject stays null; Project() would then dereference null.
  if (!CopyDirectory(RepositoryFile("samples/FirstRun"), FFolder)) return;
  FProject = std::make_unique<TProject>();
  FProject->Open(FFolder);
}

TSampleProject::~TSampleProject() {
  while (!Host.Forms.empty()) delete Host.Forms.back();
  if (FProject) FProject->Close();
  FProject.reset();
  UnregisterBlockForms();
  SetDiagramPackagePath({});
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::Register("ShowDiagram", nullptr);
  BlockFactory::SetFallback(nullptr);
  BlockServices::SetSubSystemGenerator(nullptr);
}

// The block is found by its name, and each missing stage on the way gives null.
TBlockShowSubSystem* TSampleProject::Top() const {
  if (!FProject || !FProject->GetModel()) return nullptr;
  TBlockPool* pool = FProject->GetModel()->GetBlockPool();
  return pool->Count() > 0 ? dynamic_cast<TBlockShowSubSystem*>(pool->FindByName("ShowSubSystem")) : nullptr;
}

TBlock* TSampleProject::Inner(const char* name) const {
  return Top() ? Top()->GetNestedBlockPool()->FindByName(name) : nullptr;
}

TFormShowSubSystem* TSampleProject::OpenTop() {
  if (!Top()) return nullptr;
  Top()->ShowForm(false);
  return dynamic_cast<TFormShowSubSystem*>(Top()->GetForm());
}

// The folder is not copied again, so the edits saved there are what gets read. Pointers to blocks
// or windows taken earlier are invalid afterwards. The name pool is reset only once the assignment
// has destroyed the old project.
void TSampleProject::Reopen() {
  while (!Host.Forms.empty()) delete Host.Forms.back();
  FProject->Close();
  FProject = std::make_unique<TProject>();
  GetNamePool().Reset();
  FProject->Open(FFolder);
}

namespace {
// The library blocks (the sample's too) declare their pins in generic:init through the
// block library, whose functions the program registers at start.
const bool BlockFunctionsRegistered = [] {
  // Runs once during static initialization, ahead of the tests.
  BlockScript::RegisterFunctionTable();
  return true;
}();
}  // namespace
