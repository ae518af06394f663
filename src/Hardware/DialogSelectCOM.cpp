/*
 * Lets the user choose a COM port from a pool's list. The chosen number is not stored:
 * SelectedPort reads it back out of the checked entry's text, so the wording of the entries and
 * PortOfEntryText depend on each other. The same pool listing also fills plain combo boxes through
 * FillCOMComboBox.
 */
#include "Hardware/DialogSelectCOM.h"

#include "Hardware/COMPool.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

TDialogSelectCOM::TDialogSelectCOM(QWidget* owner, const QString& mask, TCOMPool* pool) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogSelectCOM"));
  setWindowTitle(QStringLiteral("Select COM port"));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* text = new QLabel(
      QStringLiteral("The COM port is not set or it is not avail. Select one of the avail ports below."), this);
  text->setWordWrap(true);
  top->addWidget(text, 1);
  layout->addLayout(top);

  FGroup = new QGroupBox(QStringLiteral("Avail COM ports"), this);
  FGroup->setObjectName(QStringLiteral("RadioGroupPorts"));
  auto* groupLayout = new QVBoxLayout(FGroup);
  FButtons = new QButtonGroup(this);
  const TCOMPool& ports = pool ? *pool : TCOMPool::Instance();
  for (const auto& [port, device] : ports.Ports(mask.toStdString())) {
    // The port must be the first number in the text, as PortOfEntryText takes the first digits it
    // meets; digits in the device path come later.
    auto* entry = new QRadioButton(
        QStringLiteral("COM%1 (%2)").arg(port).arg(QString::fromStdString(device)), FGroup);
    groupLayout->addWidget(entry);
    FButtons->addButton(entry);
  }
  // Checked before buttonToggled is connected below, which is why UpdateOk has to be called once
  // by hand at the end.
  if (!FButtons->buttons().isEmpty()) FButtons->buttons().front()->setChecked(true);
  layout->addWidget(FGroup, 1);

  if (!mask.isEmpty()) {
    auto* filter = new QLabel(mask, this);
    filter->setObjectName(QStringLiteral("LabelFilter"));
    layout->addWidget(filter);
  }

  auto* buttons = new QDialogButtonBox(this);
  FOk = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
  FCancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  FOk->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(FButtons, &QButtonGroup::buttonToggled, this, [this] { UpdateOk(); });
  UpdateOk();
}

std::vector<QRadioButton*> TDialogSelectCOM::Entries() const {
  std::vector<QRadioButton*> entries;
  // The cast holds because the constructor adds nothing but radio buttons to the group.
  for (QAbstractButton* button : FButtons->buttons()) entries.push_back(static_cast<QRadioButton*>(button));
  return entries;
}

int TDialogSelectCOM::SelectedPort() const {
  QAbstractButton* checked = FButtons->checkedButton();
  return checked ? PortOfEntryText(checked->text()) : -1;
}

int TDialogSelectCOM::PortOfEntryText(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && !(text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))) ++i;
  if (i == text.size()) return -1;
  const QString digits = text.mid(i, 16);
  // "COM12 (/dev/ttyS3)" gives 1, then 1 * 10 + 2 = 12, and stops at the space. The limit is
  // tested after each digit, so value cannot overflow: 2147483648 is refused at its tenth digit.
  long long value = 0;
  for (QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    value = value * 10 + (c.unicode() - '0');
    if (value > 0x7FFFFFFF) return -1;
  }
  return static_cast<int>(value);
}

void TDialogSelectCOM::UpdateOk() { FOk->setEnabled(FButtons->checkedButton() != nullptr); }

void FillCOMComboBox(QComboBox& box, const QString& mask, const TCOMPool& pool) {
  // clear() and the first added item both change the edit text, so it is saved here and restored
  // after filling.
  const QString text = box.currentText();
  box.setUpdatesEnabled(false);
  box.clear();
  for (const auto& [port, device] : pool.Ports(mask.toStdString())) {
    box.addItem(QStringLiteral("COM%1").arg(port));
    box.setItemData(box.count() - 1, QString::fromStdString(device), Qt::ToolTipRole);
  }
  box.setEditText(text);
  box.setUpdatesEnabled(true);
}
