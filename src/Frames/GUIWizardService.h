#pragma once
// The GUI code wizard as the code editor frame reaches it: the wizard lives with the
// script-built GUIs above the frames, so that layer registers the service that opens
// it. Headless (nothing registered) opening it raises TError "The GUI wizard is not
// available here".
//
// GUI thread only.

class QWidget;
class TFrameAdvMemo;

class TGUIWizardService {
public:
  virtual ~TGUIWizardService() = default;
  // Shows the wizard modally over owner and gives its modal result. With an editor its
  // Insert writes the generated lines into that editor; without one it only previews.
  virtual int Show(QWidget* owner, TFrameAdvMemo* editor) = 0;
};

namespace FramesServices {

TGUIWizardService& GUIWizard();
// Registers an implementation (null: the headless default); the caller keeps ownership.
void SetGUIWizard(TGUIWizardService* service);

}  // namespace FramesServices
