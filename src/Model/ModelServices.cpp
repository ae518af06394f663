/*
 * Hands out the model's text dialog from one slot that getter and setter share, with standard
 * error as fallback.
 */
#include "Model/ModelServices.h"

#include "Core/ServiceSlot.h"

namespace {

class TStandardErrorTextDialog : public TTextDialogService {
public:
  void ShowText(const std::string& text) override { WriteToStandardError(text + "\n"); }
};

TServiceSlot<TTextDialogService, TStandardErrorTextDialog>& TextDialogSlot() {
  // Built on the first call, so initialisers elsewhere may use it in any order.
  static TServiceSlot<TTextDialogService, TStandardErrorTextDialog> slot;
  return slot;
}

}  // namespace

namespace ModelServices {

TTextDialogService& TextDialog() { return TextDialogSlot().Get(); }
void SetTextDialog(TTextDialogService* service) { TextDialogSlot().Set(service); }

}  // namespace ModelServices
