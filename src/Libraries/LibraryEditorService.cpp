/*
 * Keeps the generic block editor behind one slot: code that opens it goes through
 * GenericBlockEditor, and SetGenericBlockEditor installs the implementation.
 */
#include "Libraries/LibraryEditorService.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

namespace {

class THeadlessEditor final : public TGenericBlockEditorService {
public:
  // Throws instead of returning quietly, so a caller cannot take the absent editor for an opened
  // one.
  void OpenEditor(QWidget*, const QString&) override {
    throw TError("Libraries\\LibraryEditorService", __LINE__, "The generic block editor is not available here");
  }
};

TServiceSlot<TGenericBlockEditorService, THeadlessEditor> EditorSlot;

}  // namespace

namespace LibraryServices {

TGenericBlockEditorService& GenericBlockEditor() { return EditorSlot.Get(); }
void SetGenericBlockEditor(TGenericBlockEditorService* service) { EditorSlot.Set(service); }

}  // namespace LibraryServices
