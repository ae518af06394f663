#pragma once
// The generic block editor as the library browser reaches it (its "New" block button):
// the editor lives with the block windows above the libraries, so that layer registers
// the service that opens it. Headless (nothing registered) opening it raises TError
// "The generic block editor is not available here".
//
// GUI thread only.

class QString;
class QWidget;

class TGenericBlockEditorService {
public:
  virtual ~TGenericBlockEditorService() = default;
  // Shows the editor modally over owner with the template source; "Save as..." starts in
  // folder (empty: the program's Library folder).
  virtual void OpenEditor(QWidget* owner, const QString& folder) = 0;
};

namespace LibraryServices {

TGenericBlockEditorService& GenericBlockEditor();
// Registers an implementation (null: the headless default); the caller keeps ownership.
void SetGenericBlockEditor(TGenericBlockEditorService* service);

}  // namespace LibraryServices
