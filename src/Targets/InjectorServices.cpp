/*
 * Keeps the one process-wide pointer to the window service and, while none is registered, hands
 * out a built-in service whose methods do nothing.
 */
#include "Targets/InjectorServices.h"

#include <atomic>

int TInjectorWindowService::OpenLuaConsole(const std::string&, const std::string&, int, int, int, int,
                                           const std::string&) {
  return 0;
}
void TInjectorWindowService::CloseLuaConsole(const QString&) {}
void TInjectorWindowService::ShowTree(const QString&, const TFatTreeNode&) {}
TFlags* TInjectorWindowService::ProjectFlags() { return nullptr; }

namespace {
TInjectorWindowService DefaultWindows;
std::atomic<TInjectorWindowService*> Windows{nullptr};
}  // namespace

namespace TargetsServices {
TInjectorWindowService& InjectorWindows() {
  // A single atomic load serves both the test and the dereference, so a reset to null on another
  // thread cannot fall between them.
  TInjectorWindowService* service = Windows.load();
  return service ? *service : DefaultWindows;
}
void SetInjectorWindows(TInjectorWindowService* service) { Windows.store(service); }
}  // namespace TargetsServices
