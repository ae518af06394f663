// The main window's project and run on the core object.
#include "Shell/ProjectMainModel.h"

#include "Blocks/Block.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Core/ProjectWorkFolder.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Model/Main.h"
#include "Model/Profiler.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"

#include <memory>

namespace {

const char Source[] = "Shell\\ProjectMainModel";

// The unique_ptr owns the new model, and runnable points at the same object under its derived
// type, which spares a cast when the run methods are needed. That plain pointer is valid only
// while the owner keeps the model.
std::unique_ptr<TModel> MakeRunnableModel(TProject* project, TRunnableModel*& runnable) {
  auto model = std::make_unique<TRunnableModel>(project);
  runnable = model.get();
  return model;
}

}  // namespace

TProjectMainModel::TProjectMainModel(TMain& main) : FMain(main) {}

void TProjectMainModel::RegisterRunnableModelFactory() { TProject::SetModelFactory(&MakeRunnableModel); }

bool TProjectMainModel::OpenProject(const QString& folder) {
  // The project shows its own errors and leaves no project open after one.
  FMain.GetProject().Open(folder);
  // Success is read from the state left behind: an empty folder after Open means that no project
  // is open.
  return !FMain.GetProject().GetDirectory().isEmpty();
}

void TProjectMainModel::CloseProject() { FMain.GetProject().Close(); }

QString TProjectMainModel::ProjectDirectory() { return FMain.GetProject().GetDirectory(); }

bool TProjectMainModel::IsProjectModified() { return FMain.IsProjectModified(); }

void TProjectMainModel::SetProjectModified(bool modified) { FMain.SetProjectModified(modified); }

bool TProjectMainModel::HasProjectFile() { return FMain.GetProject().HasProjectFile(); }

void TProjectMainModel::CreateProject(const QString& folder) { FMain.GetProject().CreateDirectory(folder); }

// The project file is written, with a backup of the file as it was, only where it does
// not hold its text already (marked changed or not).
bool TProjectMainModel::SaveProject() { return FMain.GetProject().Save(); }

// Needs a model but, unlike AddTopLevelBlock, tests neither the project folder nor the class
// registration, and does not set the modified mark itself. The cast gives null where the block has
// no window or one of another class; the block then stays added and no panels are folded.
void TProjectMainModel::AddStartBlock() {
  TModel* model = FMain.GetProject().GetModel();
  if (!model) throw TError(Source, __LINE__, "The project has no model");
  TBlock* block = model->AddBlock(model->GetBlockPool(), "ShowSubSystem", true, "ShowSubSystem");
  // A new project starts with the pin lists of its top level folded away.
  if (auto* window = block ? dynamic_cast<TFormShowSubSystem*>(block->GetForm()) : nullptr)
    window->CollapsePinPanels();
}

// Only the first block of the top-level pool is shown. Without a model, an open project or a block
// the call does nothing, and the model is tested first because the pool count is read through it.
// A block that already has a window is left as it is, so lock has no effect on it.
void TProjectMainModel::ShowTopLevelWindow(bool lock) {
  TModel* model = FMain.GetProject().GetModel();
  if (!model || FMain.GetProject().GetDirectory().isEmpty() || model->GetBlockPool()->Count() == 0) return;
  TBlock* block = model->GetBlockPool()->Get(0);
  if (block->GetForm()) return;
  block->ShowForm(false);
  // The lock follows ShowForm because until then the block had no window, as the test above
  // established.
  if (lock) block->LockForm();
}

// Both checks come before AddBlock, so a refused call leaves the model and the modified mark as
// they were. The mark is set last: if AddBlock throws, the project is not marked for a block that
// was not added.
void TProjectMainModel::AddTopLevelBlock(const std::string& className, const std::string& name) {
  TModel* model = FMain.GetProject().GetModel();
  if (!model || FMain.GetProject().GetDirectory().isEmpty()) throw TError(Source, __LINE__, "No project is open");
  // An unknown class would become a placeholder block that cannot be edited or run.
  if (!BlockFactory::IsRegistered(className))
    throw TError(Source, __LINE__, "Blocks of class '" + className + "' are not registered");
  model->AddBlock(model->GetBlockPool(), className, true, name);
  FMain.SetProjectModified(true);
}

// The local start in one call: check the project, prepare its run folder, build the environment
// there, then start from that same folder. Each step throws on failure, so Start is reached only
// with a finished environment. The target is passed empty here, while CreateSimulationEnvironment
// lets its caller choose one.
void TProjectMainModel::StartSimulation() {
  TProject& project = FMain.GetProject();
  const QString folder = project.GetDirectory();
  if (folder.isEmpty()) throw TError(Source, __LINE__, "No project is open: nothing to start");
  TRunnableModel* runnable = project.GetRunnableModel();
  if (!runnable) throw TError(Source, __LINE__, "The project's model can't run");
  // In the user's cache for a project this account may only read.
  const QString runFolder = PrepareProjectWorkFolder(folder, TWorkFolder::Run);
  // Only building the environment gets the work folder advice; errors of preparing the folder or
  // of Start pass unchanged. The error is caught by reference and rethrown with a bare throw, so
  // the caller receives the same object with the advice in it.
  try {
    runnable->CreateSimulationEnvironment(runFolder, std::string());
  } catch (TError& e) {
    AddWorkFolderAdvice(e, folder, TWorkFolder::Run);
    throw;
  }
  runnable->Start(runFolder);
}

namespace {

// For the calls that cannot go on without a run model: it throws where the queries further down
// return false, null or an empty text instead. The reference belongs to the project's current
// model, so fetch it anew for each call rather than keeping it.
TRunnableModel& RunnableOf(TProject& project) {
  if (project.GetDirectory().isEmpty()) throw TError(Source, __LINE__, "No project is open: nothing to start");
  TRunnableModel* runnable = project.GetRunnableModel();
  if (!runnable) throw TError(Source, __LINE__, "The project's model can't run");
  return *runnable;
}

}  // namespace

// First half of a start in two steps, with progress reported. The caller supplies the folder and
// passes the same one to StartRun afterwards; neither half prepares it or adds the work folder
// advice, as StartSimulation does.
void TProjectMainModel::CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                                    TProgressService& progress) {
  RunnableOf(FMain.GetProject()).CreateSimulationEnvironment(runFolder, target, &progress);
}

void TProjectMainModel::StartRun(const QString& runFolder) { RunnableOf(FMain.GetProject()).Start(runFolder); }

std::string TProjectMainModel::StartScript() { return FMain.GetProject().GetSettings().StartScriptSource; }

// Without a runnable model there is nothing to stop, so this does nothing instead of throwing, and
// so does TerminateSimulation.
void TProjectMainModel::StopSimulation() {
  if (TRunnableModel* runnable = FMain.GetProject().GetRunnableModel()) runnable->Stop();
}

void TProjectMainModel::TerminateSimulation() {
  if (TRunnableModel* runnable = FMain.GetProject().GetRunnableModel()) runnable->Terminate();
}

TLuaThread* TProjectMainModel::RunThread() {
  TRunnableModel* runnable = FMain.GetProject().GetRunnableModel();
  return runnable ? runnable->GetThread() : nullptr;
}

bool TProjectMainModel::IsRunning() {
  TRunnableModel* runnable = FMain.GetProject().GetRunnableModel();
  return runnable && runnable->IsRunning();
}

bool TProjectMainModel::TakeStopped() {
  TRunnableModel* runnable = FMain.GetProject().GetRunnableModel();
  return runnable && runnable->TakeStopped();
}

bool TProjectMainModel::HasError() {
  TRunnableModel* runnable = FMain.GetProject().GetRunnableModel();
  return runnable && runnable->HasError();
}

std::string TProjectMainModel::StateText() {
  TRunnableModel* runnable = FMain.GetProject().GetRunnableModel();
  return runnable ? runnable->StateText() : std::string();
}

void TProjectMainModel::ShowErrorOnce() {
  if (TRunnableModel* runnable = FMain.GetProject().GetRunnableModel()) runnable->ShowErrorOnce();
}

void TProjectMainModel::ReportProfiler() {
  TRunnableModel* runnable = FMain.GetProject().GetRunnableModel();
  // HasProfiler is asked first because the result of GetProfiler is used without a null test.
  if (runnable && runnable->HasProfiler()) runnable->GetProfiler()->Report(Services::Console());
}

bool TProjectMainModel::IsEndless() { return FMain.GetProject().GetSettings().Flags.Test(TProject::TSimulationSettings::Endless); }

// The core object hands out a project object even when none is open, so an empty folder is turned
// into null here and callers need to test only the pointer.
TProject* TProjectMainModel::Project() { return ProjectDirectory().isEmpty() ? nullptr : &FMain.GetProject(); }

// An empty function means that no block has this path, so the caller must test the result before
// calling it.
std::function<void()> TProjectMainModel::FindBlockToShow(const std::string& path) {
  // Called on the console's thread: the look-up reads the model, the window opens on
  // the GUI thread, where the block is looked up again in case it went meanwhile.
  TModel* model = FMain.GetProject().GetModel();
  if (!model || !model->FindBlockByPath(path)) return {};
  TMain* main = &FMain;
  // Path is captured by value because the caller's string may be gone when the function runs. The
  // block pointer found above is not captured, since the block could be deleted meanwhile; the
  // core object is held by plain pointer and must outlive the function.
  return [main, path] {
    if (TModel* m = main->GetProject().GetModel())
      if (TBlock* block = m->FindBlockByPath(path)) block->ShowForm(false);
  };
}
