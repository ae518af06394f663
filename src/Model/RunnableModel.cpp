#include "Model/RunnableModel.h"
#include "Lua/LuaThread.h"
#include "Model/Profiler.h"

TRunnableModel::TRunnableModel(TProject* project) : TModel(project) {}
TRunnableModel::~TRunnableModel() = default;
void TRunnableModel::Start(const QString&) {}
void TRunnableModel::Stop() {}
void TRunnableModel::Terminate() {}
bool TRunnableModel::IsRunning() { return false; }
bool TRunnableModel::TakeStopped() { bool s = FStopped; FStopped = false; return s; }
bool TRunnableModel::HasError() const { return false; }
std::string TRunnableModel::StateText() const { return {}; }
void TRunnableModel::ShowErrorOnce() {}
TProfiler* TRunnableModel::GetProfiler() {
  if (!FProfiler) FProfiler = std::make_unique<TProfiler>(this);
  return FProfiler.get();
}
int TRunnableModel::TimerPeriodFor(double) { return 0; }
