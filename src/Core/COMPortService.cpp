/*
 * Hands out the registered COM-port list from a single slot, or a default object that leaves the
 * combo box as it is.
 */
#include "Core/COMPortService.h"

#include "Core/ServiceSlot.h"

namespace {

class TNoCOMPorts : public TCOMPortListService {
public:
  void FillComboBox(QComboBox&, const QString&) override {}
};

TServiceSlot<TCOMPortListService, TNoCOMPorts>& Slot() {
  // Built on the first call, whichever function comes first.
  static TServiceSlot<TCOMPortListService, TNoCOMPorts> slot;
  return slot;
}

}  // namespace

namespace Services {
TCOMPortListService& COMPorts() { return Slot().Get(); }
void SetCOMPorts(TCOMPortListService* service) { Slot().Set(service); }
}  // namespace Services
