#pragma once
// TProjectMainModel: the main window's project and run, on the core object's project
// and its runnable model. A local start rebuilds the run folder ".run" of the project
// (ProjectWorkFolder: in the user's cache for a project this account may only read) and
// starts its "startup.lua" on the run thread.
//
// GUI thread only.

#include "Shell/MainModel.h"

class TMain;

class TProjectMainModel : public TMainModel {
public:
  explicit TProjectMainModel(TMain& main);

  // Makes projects hold a runnable model; call before the core object is made.
  static void RegisterRunnableModelFactory();

  bool OpenProject(const QString& folder) override;
  void CloseProject() override;
  QString ProjectDirectory() override;
  bool IsProjectModified() override;
  void SetProjectModified(bool modified) override;
  bool HasProjectFile() override;
  void CreateProject(const QString& folder) override;
  bool SaveProject() override;
  void AddStartBlock() override;
  void AddTopLevelBlock(const std::string& className, const std::string& name) override;
  void ShowTopLevelWindow(bool lock) override;
  void StartSimulation() override;
  void CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                   TProgressService& progress) override;
  void StartRun(const QString& runFolder) override;
  std::string StartScript() override;
  void StopSimulation() override;
  void TerminateSimulation() override;
  TLuaThread* RunThread() override;
  bool IsRunning() override;
  bool TakeStopped() override;
  bool HasError() override;
  std::string StateText() override;
  void ShowErrorOnce() override;
  void ReportProfiler() override;
  bool IsEndless() override;
  TProject* Project() override;
  std::function<void()> FindBlockToShow(const std::string& path) override;

private:
  TMain& FMain;
};
