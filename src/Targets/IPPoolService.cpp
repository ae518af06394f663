/*
 * Forwards the service's calls to the program's one pool, turning std::string text into QString on
 * the way. The same dialog class serves for choosing an address and for browsing.
 */
#include "Targets/IPPoolService.h"

#include "Base/ModalAnswerer.h"
#include "Targets/DialogIPPool.h"
#include "Targets/IPPool.h"

#include <QComboBox>

void TIPPoolServiceTargets::Add(const std::string& address, const std::string& group) {
  TIPPool::Instance().Add(QString::fromStdString(address), QString::fromStdString(group));
}

void TIPPoolServiceTargets::Write(const std::string& address, const std::string& key, const std::string& value) {
  TIPPool::Instance().Write(QString::fromStdString(address), QString::fromStdString(key), QString::fromStdString(value));
}

void TIPPoolServiceTargets::FillComboBox(QComboBox& box, const QString& mask) {
  // clear() also empties the text of an editable box, so what was typed is kept aside and put back
  // afterwards.
  const QString text = box.currentText();
  box.clear();
  for (const TIPPool::TEntry& entry : TIPPool::Instance().Entries(mask)) box.addItem(entry.Address);
  box.setEditText(text);
}

bool TIPPoolServiceTargets::SelectAddress(QWidget* parent, QString& address) {
  TDialogIPPool dialog(parent, address, false);
  // Without acceptance the caller's address stays untouched.
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  address = dialog.GetSelectedAddress();
  return true;
}

void ShowIPPoolWindow(QWidget* parent) {
  TDialogIPPool dialog(parent, QString(), true);
  ExecModal(dialog);
}
