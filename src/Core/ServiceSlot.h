#pragma once
// The place where a higher layer registers its implementation of a service: lock-free
// look-up, and a headless default while nothing is registered.

#include <atomic>
#include <string_view>

template <class Service, class Default>
class TServiceSlot {
public:
  Service& Get() {
    Service* s = FService.load(std::memory_order_acquire);
    return s ? *s : FDefault;
  }
  void Set(Service* service) { FService.store(service, std::memory_order_release); }

private:
  std::atomic<Service*> FService{nullptr};
  Default FDefault;
};

// Writes text to standard error in one piece; the headless services share it, so their
// lines never interleave.
void WriteToStandardError(std::string_view text);
