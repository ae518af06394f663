// The library browser's service slot (see LibraryServices.h).

#include "Libraries/LibraryServices.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

namespace {

// Routes the library's project requests through one shared slot, which pairs the service interface
// with a headless class whose methods throw TError.
const char* const SourceName = "Libraries\\LibraryServices";

class THeadlessProject final : public TLibraryProjectService {
public:
  void OpenProject(const QString&) override { Fail(); }
  void CreateProject(const QString&, std::function<void(TModel&)>) override { Fail(); }

private:
  [[noreturn]] static void Fail() {
    throw TError(SourceName, __LINE__, "Test-case projects are not available here");
  }
};

// The slot is a local static, so it is built on first use and works even when called during static
// initialisation.
TServiceSlot<TLibraryProjectService, THeadlessProject>& Slot() {
  static TServiceSlot<TLibraryProjectService, THeadlessProject> slot;
  return slot;
}

}  // namespace

TLibraryProjectService& LibraryServices::Project() { return Slot().Get(); }

void LibraryServices::SetProject(TLibraryProjectService* service) { Slot().Set(service); }
