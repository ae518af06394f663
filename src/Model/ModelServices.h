#pragma once
// Services that the model needs of the application shell. The shell registers its
// implementations at start-up; until then (tests, headless tools) each has a default
// that writes to standard error.

#include <string>

// The memo-edit dialog: shows a text modally in an editor; the text is not read back.
class TTextDialogService {
public:
  virtual ~TTextDialogService() = default;
  virtual void ShowText(const std::string& text) = 0;
};

namespace ModelServices {

TTextDialogService& TextDialog();
// Registers an implementation; null restores the headless default. The caller keeps
// ownership and unregisters before destroying it.
void SetTextDialog(TTextDialogService* service);

}  // namespace ModelServices
