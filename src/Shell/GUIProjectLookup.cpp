/*
 * Answers the GUI library's block and directory queries from the main object's project, through a
 * service registered with GUIServices. The project and model are fetched anew at each call, so
 * nothing of them is cached here.
 */
#include "Shell/GUIProjectLookup.h"

#include "Blocks/Forms/FormGeneric.h"
#include "Blocks/Forms/GenericBlockEditorDlg.h"
#include "Frames/GUI/DialogGUIWizard.h"
#include "Core/UUID.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"

class TGUIProjectLookup::TService final : public TGUIProjectService {
public:
  explicit TService(TMain* main) : FMain(main) {}
  TBlock* FindBlock(const std::string& path) override {
    TModel* model = FMain ? FMain->GetProject().GetModel() : nullptr;
    return model ? model->FindBlockByPath(path) : nullptr;
  }
  TBlock* FindBlockByUUID(const std::string& text) override {
    TModel* model = FMain ? FMain->GetProject().GetModel() : nullptr;
    if (!model) return nullptr;
    // Text that does not parse as a UUID counts as a block not found; the exception must not reach
    // the caller.
    try {
      TUUID uuid;
      ParseUUIDString(uuid, text);
      return model->FindBlockByUUID(uuid);
    } catch (...) {
      return nullptr;
    }
  }
  QString ProjectDirectory() override { return FMain ? FMain->GetProject().GetDirectory() : QString(); }

private:
  TMain* FMain;
};

TGUIProjectLookup::TGUIProjectLookup(TMain* main) : FService(std::make_unique<TService>(main)) {
  GUIServices::SetProject(FService.get());
  TFormGeneric::Register();
  TDialogGenericBlockEditor::Register();
  TDialogGUIWizard::Register();
}

// Undoes the constructor in reverse. The service is withdrawn in the body because FService is
// destroyed only after it, so GUIServices never holds a dead pointer.
TGUIProjectLookup::~TGUIProjectLookup() {
  TDialogGUIWizard::Unregister();
  TDialogGenericBlockEditor::Unregister();
  TFormGeneric::Unregister();
  GUIServices::SetProject(nullptr);
}
