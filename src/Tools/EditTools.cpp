/*
 * Runs each editing tool as a dialog on the stack, centred over the owner's window, and hands its
 * result back through a reference. The wizards return true and write the result only after the
 * dialog was accepted; on cancel the caller's string keeps its old value. The drawing and hex
 * tools give nothing back, and the wiki page is passed on to another function.
 */
#include "Tools/EditTools.h"

#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Tools/DialogPatternWizard.h"
#include "Tools/DialogSmallTools.h"
#include "Tools/DialogUniCode.h"
#include "Tools/FrameHex.h"
#include "Tools/FrameWiki.h"
#include "Tools/MiniDraw.h"

#include <QByteArray>
#include <QString>

namespace {

// Without an owner the dialog is not moved. The centre of the dialog's own rectangle is subtracted
// because move sets the top left corner: a window centre of (500, 400) and a dialog of 200 by 100
// give (401, 351), as the rectangle's centre is (99, 49).
void Centre(QDialog& dialog, QWidget* owner) {
  if (QWidget* w = owner ? owner->window() : nullptr) dialog.move(w->geometry().center() - dialog.rect().center());
}

}  // namespace

bool TToolsEditService::DefaultAvatarWizard(QWidget* owner, std::string& code) {
  TDialogDefaultAvatarWizard dialog(owner);
  Centre(dialog, owner);
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  code = dialog.GetCode();
  return true;
}

bool TToolsEditService::PatternWizard(QWidget* owner, std::string& pattern) {
  TDialogPatternWizard dialog(owner);
  Centre(dialog, owner);
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  pattern = dialog.GetPattern();
  return true;
}

bool TToolsEditService::MiniHTMLWizard(QWidget* owner, QString& text) {
  // The text goes in as well as out: the dialog starts from what the caller already has.
  TDialogMiniHTMLWizard dialog(owner, text);
  Centre(dialog, owner);
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  text = dialog.GetText();
  return true;
}

bool TToolsEditService::UniCode(QWidget* owner, std::string& text) {
  TDialogUniCode dialog(owner);
  Centre(dialog, owner);
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  text = dialog.GetText(true);
  return true;
}

void TToolsEditService::MiniDraw(QWidget* owner) {
  TDialogMiniDraw dialog(owner);
  Centre(dialog, owner);
  ExecModal(dialog);
}

void TToolsEditService::HexView(QWidget* owner, const QByteArray& bytes) {
  TDialogHex dialog(owner);
  // The bytes are set before ExecModal, which returns only once the dialog is closed.
  dialog.SetData(bytes);
  Centre(dialog, owner);
  ExecModal(dialog);
}

void TToolsEditService::ShowWiki(QWidget* owner, const QString& name) {
  ShowWikiPage(owner ? owner->window() : nullptr, WikiFolder(name));
}
