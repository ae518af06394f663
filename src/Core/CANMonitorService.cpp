/*
 * Hands out the registered CAN monitor from a single slot, or a default object whose OpenToken
 * raises a TError.
 */
#include "Core/CANMonitorService.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

namespace {

class TNoCANMonitor : public TCANMonitorService {
public:
  void OpenToken(QWidget*, const std::string&) override {
    throw TError("Core\\CANMonitorService", __LINE__, "The CAN monitor is not available here");
  }
};

TServiceSlot<TCANMonitorService, TNoCANMonitor>& Slot() {
  // Built on the first call, so it is ready even during static initialisation elsewhere.
  static TServiceSlot<TCANMonitorService, TNoCANMonitor> slot;
  return slot;
}

}  // namespace

namespace Services {
TCANMonitorService& CANMonitor() { return Slot().Get(); }
void SetCANMonitor(TCANMonitorService* service) { Slot().Set(service); }
}  // namespace Services
