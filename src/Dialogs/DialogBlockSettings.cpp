/*
 * Shows a block's name, disabled state, step rate and flags, and writes the edited values back.
 * The constructor loads the controls from the block and connects them last. From then on there are
 * two separate ways to the block: ButtonChangeNameClick renames it at once, while everything else
 * waits in the controls until ButtonOkClick has checked the divider and stores them together.
 * UpdateControls brings the enabled states in line with the block and the controls.
 */
#include "Dialogs/DialogBlockSettings.h"

#include "Blocks/Block.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/NamePool.h"
#include "Core/UUID.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QScrollBar>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Given to each TError raised here, together with the line, as the place of the error.
const char Source[] = "Dialogs\\BlockSettingsDlg";

}  // namespace

// The block must outlive the dialog: the pointer is kept and used again by the slots.
TDialogBlockSettings::TDialogBlockSettings(QWidget* owner, TBlock* block)
    : QDialog(owner),
      FBlock(block),
      FLabelUUID(new QLabel(this)),
      FEditName(new QLineEdit(this)),
      FButtonChangeName(new QPushButton(QStringLiteral("Change name"), this)),
      FLabelSecondName(new QLabel(this)),
      FCheckBoxDisabled(new QCheckBox(QStringLiteral("Disabled block (code generations is disabled)"), this)),
      FRadioInherited(new QRadioButton(QStringLiteral("Inherited from previus block (#)"), this)),
      FRadioDivider(new QRadioButton(QStringLiteral("\u25CA Divider (/n)"), this)),
      FEditDivider(new QLineEdit(QStringLiteral("1"), this)),
      FFlagList(new QListWidget(this)) {
  setObjectName(QStringLiteral("DialogBlockSettings"));
  // Taller than the classic layout so that the whole flag list shows with this font.
  resize(400, 640);
  FEditName->setObjectName(QStringLiteral("EditName"));
  FEditName->setPlaceholderText(QStringLiteral("Lua style block name"));
  FButtonChangeName->setObjectName(QStringLiteral("ButtonChangeName"));
  FCheckBoxDisabled->setObjectName(QStringLiteral("CheckBoxDisabled"));
  FEditDivider->setObjectName(QStringLiteral("EditDivider"));
  FFlagList->setObjectName(QStringLiteral("CheckListFlags"));
  FFlagList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* column = new QVBoxLayout(this);
  auto* groupName = new QGroupBox(QStringLiteral("Name"), this);
  auto* nameGrid = new QGridLayout(groupName);
  nameGrid->addWidget(FLabelUUID, 0, 0, 1, 2);
  nameGrid->addWidget(FEditName, 1, 0);
  nameGrid->addWidget(FButtonChangeName, 1, 1);
  nameGrid->addWidget(FLabelSecondName, 2, 0, 1, 2);
  column->addWidget(groupName);

  auto* groupExecution = new QGroupBox(QStringLiteral("Execution"), this);
  auto* execution = new QVBoxLayout(groupExecution);
  execution->addWidget(FCheckBoxDisabled);
  column->addWidget(groupExecution);

  auto* groupRate = new QGroupBox(QStringLiteral("Rate"), this);
  auto* rate = new QGridLayout(groupRate);
  // The group is exclusive, so one radio button unchecks the other; ButtonOkClick therefore asks
  // only FRadioDivider.
  auto* items = new QButtonGroup(this);
  items->addButton(FRadioInherited);
  items->addButton(FRadioDivider);
  rate->addWidget(FRadioInherited, 0, 0, 1, 2);
  rate->addWidget(FRadioDivider, 1, 0);
  FEditDivider->setMaximumWidth(80);
  rate->addWidget(FEditDivider, 1, 1, Qt::AlignLeft);
  rate->setColumnStretch(1, 1);
  column->addWidget(groupRate);

  auto* groupFlags = new QGroupBox(QStringLiteral("Flags"), this);
  auto* flags = new QVBoxLayout(groupFlags);
  flags->addWidget(FFlagList);
  column->addWidget(groupFlags, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("ButtonOk"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  column->addWidget(buttons);

  // The flag lines, in flag order, up to the first without a text.
  const std::uint32_t editable = FBlock->GetEditableFlags();
  // Stopping at the first empty text, not skipping it, keeps each row number equal to its flag
  // number. ButtonOkClick relies on this when it writes the rows back.
  for (int bit = 0; bit < TBlock::FlagCount; ++bit) {
    const std::string text = TBlock::FlagDescription(bit);
    if (text.empty()) break;
    auto* item = new QListWidgetItem(QString::fromStdString(text), FFlagList);
    Qt::ItemFlags itemFlags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    // A flag outside the editable mask still shows its state but cannot be toggled.
    if (editable & (1u << bit)) itemFlags |= Qt::ItemIsEnabled;
    item->setFlags(itemFlags);
    item->setCheckState(FBlock->Flags().Test(bit) ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(item->text());
  }
  // The list is as wide as its longest flag, so that none is cut (the dialog grows with it).
  FFlagList->setMinimumWidth(FFlagList->sizeHintForColumn(0) + 2 * FFlagList->frameWidth() +
                             FFlagList->verticalScrollBar()->sizeHint().width() + 4);

  setWindowTitle(QStringLiteral("Block Settings ") + QString::fromStdString(FBlock->GetClassName()) +
                 QStringLiteral("--") + QString::fromStdString(FBlock->GetName()));
  FLabelUUID->setText(QStringLiteral("UUID: ") + QString::fromStdString(UUIDToString(FBlock->GetUUID())));
  FLabelUUID->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FEditName->setText(QString::fromStdString(FBlock->GetName()));
  FLabelSecondName->setText(FBlock->GetSecondName());
  FLabelSecondName->setVisible(!FBlock->GetSecondName().isEmpty());
  // A block that cannot generate code shows an unchecked box, whatever its disabled state is.
  FCheckBoxDisabled->setChecked(FBlock->Flags().Test(TBlock::CanGenerateCode) && FBlock->IsDisabled());
  const int divider = FBlock->StepRate().GetRequested();
  (divider > 0 ? FRadioDivider : FRadioInherited)->setChecked(true);
  // A request of 0 means inherited; the field then shows 1, a valid start should the user switch
  // to the divider.
  FEditDivider->setText(QString::number(std::max(divider, 1)));

  connect(FEditName, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  connect(FButtonChangeName, &QPushButton::clicked, this, &TDialogBlockSettings::ButtonChangeNameClick);
  // Typing a divider selects its radio button, so that Ok does not ignore the number. The signal
  // textEdited comes from user input only, not from setText.
  connect(FEditDivider, &QLineEdit::textEdited, this, [this] { FRadioDivider->setChecked(true); });
  connect(FCheckBoxDisabled, &QCheckBox::clicked, this, [this] {
    FRadioDivider->setChecked(true);
    UpdateControls();
  });
  // Connected only after the list is filled, because setCheckState on a listed item emits
  // itemChanged too. The mark stays set even when a flag is toggled back.
  connect(FFlagList, &QListWidget::itemChanged, this, [this] { FFlagsClicked = true; });
  // The dialog stays open when the divider is refused, so that it can be corrected.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (ButtonOkClick()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  UpdateControls();
}

// Judges by the flags stored in the block, not by the ticks in the list, so a flag toggled there
// has no effect on these controls before Ok.
void TDialogBlockSettings::UpdateControls() {
  FButtonChangeName->setEnabled(FEditName->text().toStdString() != FBlock->GetName());
  FCheckBoxDisabled->setEnabled(FBlock->Flags().Test(TBlock::CanGenerateCode));
  FEditDivider->setEnabled(!FCheckBoxDisabled->isChecked() && !FBlock->Flags().Test(TBlock::BreakAlgebraLoop));
}

// Takes effect immediately: a later Cancel closes the dialog but does not undo the rename.
void TDialogBlockSettings::ButtonChangeNameClick() {
  const std::string name = FEditName->text().toStdString();
  try {
    // Both checks run before the block is touched; a taken name and a malformed one share the same
    // message.
    if (GetNamePool().Contains(name) || !IsLuaName(name))
      throw TError(Source, __LINE__,
                   "The name '" + name +
                       "' already exists or is not valid.\n\nValid names start with a letter or '_' and continue with "
                       "letter, digit or '_'.\nAlso invalid are Lua keywords like 'if', 'then', 'for', 'function', "
                       "...\nand internal names like 'sys', 'sim', 'gui', 'profiler', ...\n\nHint: Let names start "
                       "with an uppercase letter to minimize conflicts with other names!");
    // The block checks its files itself and stays as it was when it refuses.
    FBlock->Rename(name);
    // Reached only when Rename did not throw, so a refused name does not enter the pool.
    GetNamePool().Add(name);
    setWindowTitle(QStringLiteral("Block Settings ") + QString::fromStdString(FBlock->GetClassName()) +
                   QStringLiteral("--") + QString::fromStdString(FBlock->GetName()));
  } catch (const TError& e) {
    TError::Show(e);
  }
  // Once the block bears the typed name the button goes grey; after a refusal the text stays and
  // the button remains usable.
  UpdateControls();
}

// Returns false, with the block untouched, when the divider cannot be used. With the inherited
// rate chosen, divider stays 0 and the text in its field is not even evaluated.
bool TDialogBlockSettings::ButtonOkClick() {
  // Everything is checked before anything is written.
  int divider = 0;
  if (FRadioDivider->isChecked()) {
    try {
      // Fractions are cut, not rounded: 2.9 becomes 2, and 0.5 becomes 0, which the next check
      // refuses.
      const double value = std::trunc(EvaluateNumber(QStringLiteral("Divider"), FEditDivider->text().toStdString()));
      // Written as a negation so that NaN, for which every comparison is false, is refused as
      // well.
      if (!(value >= 1)) throw TError(Source, __LINE__, "Rate must be >= 1");
      // Limited before the cast, since converting a double beyond the range of int is undefined;
      // 3e9 becomes 2147483647.
      divider = value > 2147483647.0 ? 2147483647 : int(value);
    } catch (const TLuaError& e) {
      ShowLuaError(e);
      return false;
    } catch (const TError& e) {
      TError::Show(e);
      return false;
    }
  }
  bool changed = FFlagsClicked;
  // A block that generates no code keeps its disabled state.
  if (FBlock->Flags().Test(TBlock::CanGenerateCode)) {
    // Compared before SetDisabled, as afterwards both sides would agree and the change would go
    // unnoticed. The step rate below follows the same order.
    changed = changed || FBlock->IsDisabled() != FCheckBoxDisabled->isChecked();
    FBlock->SetDisabled(FCheckBoxDisabled->isChecked());
  }
  changed = changed || FBlock->StepRate().GetRequested() != divider;
  FBlock->StepRate().SetRequested(divider);
  // Rows that cannot be edited are written too, with the state loaded at the start. Flags beyond
  // the last row are not touched by this loop.
  for (int row = 0; row < FFlagList->count(); ++row)
    FBlock->Flags().Put(row, FFlagList->item(row)->checkState() == Qt::Checked);
  // Set only on this successful path; a refused divider returns earlier and leaves it as it was.
  FModified = changed;
  return true;
}
