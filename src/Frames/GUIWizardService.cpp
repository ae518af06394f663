/*
 * Holds the slot through which the GUI wizard is reached. While no service is registered, a
 * default stands in whose Show raises TError, so no modal result comes back.
 */
#include "Frames/GUIWizardService.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

namespace {

class THeadlessGUIWizard final : public TGUIWizardService {
public:
  int Show(QWidget*, TFrameAdvMemo*) override {
    throw TError("Frames\\GUIWizardService", __LINE__, "The GUI wizard is not available here");
  }
};

TServiceSlot<TGUIWizardService, THeadlessGUIWizard> GUIWizardSlot;

}  // namespace

namespace FramesServices {

TGUIWizardService& GUIWizard() { return GUIWizardSlot.Get(); }
void SetGUIWizard(TGUIWizardService* service) { GUIWizardSlot.Set(service); }

}  // namespace FramesServices
