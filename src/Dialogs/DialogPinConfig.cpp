/*
 * Builds modal pin dialogs around shared editing frames. The constructors load the pin's or the
 * caller's data into edits and frames; OK pulls the values back out, while Cancel just closes.
 * AddButtons supplies the button row for two of the dialogs, and its OK closes the dialog only
 * when the callback it was given returns true. The pin, pool, appearance and flags passed in are
 * kept as plain pointers, not owned, and have to outlive the dialog.
 */
#include "Dialogs/DialogPinConfig.h"

#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Frames/FramePinAppearance.h"
#include "Frames/FrameTypeRestrains.h"
#include "Pins/PinPool.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>

namespace {

const char Source[] = "Dialogs\\PinConfigDlg";

QLineEdit* MakeEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromUtf8(name));
  return edit;
}

// "Reset to default", "&Ok" (default) and "&Cancel" in a row; the reset button returned.
QPushButton* AddButtons(QDialog* dialog, QVBoxLayout* column, const std::function<bool()>& ok) {
  // The buttons are wired one by one through clicked, not through the box's accepted signal, so a
  // further button here needs its own connection.
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* reset = buttons->addButton(QStringLiteral("Reset to default"), QDialogButtonBox::ResetRole);
  reset->setObjectName(QStringLiteral("ButtonReset"));
  QPushButton* okButton = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
  okButton->setObjectName(QStringLiteral("ButtonOk"));
  okButton->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  // The callback is captured by value: the parameter refers to a temporary made from the caller's
  // lambda, which is gone by the time the button is clicked. A false result leaves the dialog open
  // with the input still in it.
  QObject::connect(okButton, &QPushButton::clicked, dialog, [dialog, ok] {
    if (ok()) dialog->accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  column->addWidget(buttons);
  return reset;
}

}  // namespace

namespace {
// Read while a TDialogPinConfig is constructed, so a change reaches the next dialog, not one
// already open.
bool StayOnTop = false;
}  // namespace

void TDialogPinConfig::SetStayOnTop(bool on) { StayOnTop = on; }
bool TDialogPinConfig::StaysOnTop() { return StayOnTop; }

// pin must not be null: its appearance is copied before the body runs. Working on that copy lets
// Cancel drop the appearance edits.
TDialogPinConfig::TDialogPinConfig(QWidget* owner, TPin* pin, TPinPool* pool)
    : QDialog(owner),
      FPin(pin),
      FPool(pool),
      FAppearance(pin->Appearance()),
      FPages(new QTabWidget(this)),
      FEditName(MakeEdit("EditName", this)),
      FEditSignal(MakeEdit("EditSignal", this)),
      FEditDefault(MakeEdit("EditDefault", this)),
      FTypes(new TFrameTypeRestrains(this)),
      FAppearanceFrame(new TFramePinAppearance(this)) {
  setObjectName(QStringLiteral("DialogPinConfig"));
  setWindowTitle(QStringLiteral("Pin Configuration"));
  if (StayOnTop) setWindowFlag(Qt::WindowStaysOnTopHint);
  resize(360, 380);
  auto* main = new QWidget(FPages);
  main->setObjectName(QStringLiteral("TabSheetMain"));
  auto* form = new QFormLayout(main);
  form->addRow(QStringLiteral("Name"), FEditName);
  form->addRow(QStringLiteral("Signal"), FEditSignal);
  form->addRow(QStringLiteral("Default value"), FEditDefault);
  FPages->addTab(main, QStringLiteral("Main"));
  FPages->addTab(FTypes, QStringLiteral("Type restrains"));
  FPages->addTab(FAppearanceFrame, QStringLiteral("Appearance"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(FPages, 1);
  QPushButton* reset = AddButtons(this, column, [this] { return ButtonOkClick(); });
  connect(reset, &QPushButton::clicked, this, &TDialogPinConfig::ButtonResetClick);

  FEditName->setText(QString::fromStdString(pin->GetName()));
  FEditSignal->setText(QString::fromStdString(pin->GetSignal(TPin::SlotSignal)));
  FEditDefault->setText(QString::fromStdString(pin->GetSignal(TPin::SlotDefault)));
  // The default value is for inputs only.
  const bool input = pin->GetKind() == TPin::KindInput;
  // For other kinds the edit is hidden but still filled, so OK writes the stored default back
  // unchanged.
  FEditDefault->setVisible(input);
  // addRow made this label from the text, so it has to be looked up to be hidden along with its
  // edit.
  if (QWidget* label = form->labelForField(FEditDefault)) label->setVisible(input);
  FTypes->SetTypes(pin->TypeRestraints());
  FAppearanceFrame->SetAppearance(pin->GetKind(), &FAppearance);
  FPages->setCurrentIndex(0);
}

// Reads the pin again instead of keeping the first texts: the dialog writes nothing to the pin
// before OK, so the pin still holds the stored values.
void TDialogPinConfig::ButtonResetClick() {
  FEditName->setText(QString::fromStdString(FPin->GetName()));
  FEditSignal->setText(QString::fromStdString(FPin->GetSignal(TPin::SlotSignal)));
  FEditDefault->setText(QString::fromStdString(FPin->GetSignal(TPin::SlotDefault)));
  FTypes->Reset();
  FAppearanceFrame->Reset();
}

bool TDialogPinConfig::ButtonOkClick() {
  const std::string name = FEditName->text().toStdString();
  try {
    if (FPool) {
      // Finding the pin itself is no clash, since keeping the name unchanged must pass.
      const TPin* other = FPool->FindByName(name);
      if (other && other != FPin) throw TError(Source, __LINE__, "Pin name already exists");
    }
    if (!IsIdentifier(name)) throw TError(Source, __LINE__, "Name must be a valid Lua or c identifier");
  } catch (const TError& e) {
    TError::Show(e);
    return false;
  }
  FTypes->GetTypes(FPin->TypeRestraints());
  // Apply has to run before FAppearance is copied into the pin, or the copy would miss the frame's
  // input.
  FAppearanceFrame->Apply();
  FPin->Appearance() = FAppearance;
  FPin->SetName(name);
  FPin->SetSignal(FEditDefault->text().toStdString(), TPin::SlotDefault);
  // The connected signal goes last: with it the pool's spare-pin upkeep may add or free
  // pins, this one included.
  FPin->SetSignal(FEditSignal->text().toStdString(), TPin::SlotSignal);
  return true;
}

TDialogPinAppearance::TDialogPinAppearance(QWidget* owner, TPin::TAppearance* appearance, int kind)
    : QDialog(owner), FFrame(new TFramePinAppearance(this)) {
  setObjectName(QStringLiteral("DialogPinAppearance"));
  setWindowTitle(QStringLiteral("Pin appearance"));
  FFrame->SetClassHint(QStringLiteral("Pin class. It is only possible to connect pins with the same or empty class"));
  // The frame gets the caller's appearance directly, without a working copy as in
  // TDialogPinConfig, so OK needs no copying back after Apply.
  FFrame->SetAppearance(kind, appearance);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FFrame, 1);
  QPushButton* reset = AddButtons(this, column, [this] {
    FFrame->Apply();
    return true;
  });
  connect(reset, &QPushButton::clicked, FFrame, &TFramePinAppearance::Reset);
}

TDialogTypeRestrains::TDialogTypeRestrains(QWidget* owner, TFlags* flags)
    : QDialog(owner), FTypes(new TFrameTypeRestrains(this)) {
  setObjectName(QStringLiteral("DialogTypeRestrains"));
  setWindowTitle(QStringLiteral("Type restrains"));
  FTypes->SetTypes(*flags);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FTypes, 1);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  // flags is read once above and written through the captured pointer on Ok; Cancel leaves it as
  // it was.
  connect(ok, &QPushButton::clicked, this, [this, flags] {
    FTypes->GetTypes(*flags);
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  column->addWidget(buttons);
}
