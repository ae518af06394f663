/*
 * Hands out the registered IP pool through one shared slot, with TNoIPPool as the default service.
 */
#include "Core/IPPoolService.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

namespace {

class TNoIPPool : public TIPPoolService {
public:
  void Add(const std::string&, const std::string&) override { Missing(); }
  void Write(const std::string&, const std::string&, const std::string&) override { Missing(); }
  // Unlike the other calls, this one raises nothing and leaves the box as it is.
  void FillComboBox(QComboBox&, const QString&) override {}
  bool SelectAddress(QWidget*, QString&) override {
    Missing();
    return false;
  }

private:
  [[noreturn]] static void Missing() { throw TError("Core\\IPPoolService", __LINE__, "The IP pool is not available here"); }
};

TServiceSlot<TIPPoolService, TNoIPPool>& Slot() {
  // Built on first use, so static initialisers elsewhere can already reach it.
  static TServiceSlot<TIPPoolService, TNoIPPool> slot;
  return slot;
}

}  // namespace

namespace Services {
TIPPoolService& IPPool() { return Slot().Get(); }
void SetIPPool(TIPPoolService* service) { Slot().Set(service); }
}  // namespace Services
