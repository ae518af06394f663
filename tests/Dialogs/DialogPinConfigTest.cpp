// The pin configuration and appearance dialogs.
#include "Dialogs/DialogPinConfig.h"

#include "DialogsTestSupport.h"
#include "Frames/FramePinAppearance.h"
#include "Frames/FrameTypeRestrains.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

TEST(DialogPinConfig, ShowsThePinAndHidesTheDefaultValueOfOutputs) {
  TInputPin input("u", "wire");
  input.SetSignal("0.5", TPin::SlotDefault);
  TDialogPinConfig dialog(nullptr, &input, nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Pin Configuration"));
  EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("u"));
  EXPECT_EQ(dialog.SignalEdit()->text(), QStringLiteral("wire"));
  EXPECT_EQ(dialog.DefaultEdit()->text(), QStringLiteral("0.5"));
  // The dialog is never shown, so isVisible would be false for every field; isHidden tells whether
  // this one was hidden on purpose.
  EXPECT_FALSE(dialog.DefaultEdit()->isHidden());
  EXPECT_EQ(dialog.Pages()->currentIndex(), 0);
  EXPECT_EQ(dialog.Pages()->tabText(1), QStringLiteral("Type restrains"));

  TOutputPin output("y");
  TDialogPinConfig outputs(nullptr, &output, nullptr);
  EXPECT_TRUE(outputs.DefaultEdit()->isHidden());
}

TEST(DialogPinConfig, ResetBringsBackTheStoredTextsButDefaultTypesAndLooks) {
  TInputPin pin("u", "wire");
  // The word and the tag are set away from their defaults, so that a reset to the defaults can be
  // told from a reset to the pin's own values.
  pin.TypeRestraints().SetWord(0x30);
  pin.Appearance().Tag = "t1";
  TDialogPinConfig dialog(nullptr, &pin, nullptr);
  dialog.NameEdit()->setText(QStringLiteral("changed"));
  dialog.AppearanceFrame()->TagEdit()->setText(QStringLiteral("other"));
  dialog.ButtonResetClick();
  EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("u"));
  // The name returned to the pin's "u", but the types go to the default word 8, not to the pin's
  // 0x30, and the tag becomes empty, not "t1".
  EXPECT_EQ(dialog.TypeFrame()->Types(), 8u);
  EXPECT_EQ(dialog.AppearanceFrame()->TagEdit()->text(), QString());
  EXPECT_EQ(dialog.AppearanceFrame()->LengthBox()->currentText(), QStringLiteral("Default"));
}

TEST(DialogPinConfig, OkWritesTypesAppearanceNameAndSignals) {
  TInputPinPool pool;
  pool.Add(new TInputPin("a"));
  // The pointer is kept beside the pool so that the pin can be read after OK.
  TPin* pin = new TInputPin("b");
  pool.Add(pin);
  TDialogPinConfig dialog(nullptr, pin, &pool);
  dialog.NameEdit()->setText(QStringLiteral("speed"));
  dialog.SignalEdit()->setText(QStringLiteral("v"));
  dialog.DefaultEdit()->setText(QStringLiteral("1.5"));
  dialog.TypeFrame()->CheckAll();
  dialog.AppearanceFrame()->DirectionBox()->setCurrentText(QStringLiteral("N"));
  ASSERT_TRUE(dialog.ButtonOkClick());
  EXPECT_EQ(pin->GetName(), "speed");
  EXPECT_EQ(pin->GetSignal(TPin::SlotSignal), "v");
  EXPECT_EQ(pin->GetSignal(TPin::SlotDefault), "1.5");
  // 511 is nine set bits, one for each type when all are ticked.
  EXPECT_EQ(pin->TypeRestraints().GetWord(), 511u);
  // N is stored as 270 degrees; a later test gets 180 for W.
  EXPECT_EQ(pin->Appearance().Direction.GetDegrees(), 270);
  EXPECT_EQ(pin->Appearance().Fan, 1) << "inputs always get fan 1";
}

TEST(DialogPinConfig, RefusedNamesApplyNothing) {
  TRecordingErrors errors;
  TOutputPinPool pool;
  pool.Add(new TOutputPin("a"));
  TPin* pin = new TOutputPin("b");
  pool.Add(pin);
  // The first entry spells out std::pair, and the braces of the others take their type from it.
  // "a" is refused because the pool's other pin has that name, the rest because of their form.
  for (const auto& [name, error] : {std::pair{"a", "Pin name already exists"},
                                    {"1a", "Name must be a valid Lua or c identifier"},
                                    {"a-b", "Name must be a valid Lua or c identifier"},
                                    {"", "Name must be a valid Lua or c identifier"}}) {
    // Emptied for each case, so the comparison below sees just the message of this one.
    errors.Messages.clear();
    TDialogPinConfig dialog(nullptr, pin, &pool);
    dialog.NameEdit()->setText(QString::fromUtf8(name));
    dialog.SignalEdit()->setText(QStringLiteral("s"));
    // Signal and types are changed along with the bad name: if OK wrote anything before refusing,
    // the empty signal or the word 8 below would differ.
    dialog.TypeFrame()->CheckNone();
    EXPECT_FALSE(dialog.ButtonOkClick());
    EXPECT_EQ(errors.Messages, std::vector<std::string>{error});
    EXPECT_EQ(pin->GetName(), "b");
    EXPECT_EQ(pin->GetSignal(TPin::SlotSignal), "");
    EXPECT_EQ(pin->TypeRestraints().GetWord(), 8u);
  }
}

TEST(FramePinAppearance, ShowsAndAppliesEachField) {
  TPin::TAppearance look;
  look.Length = 20;
  look.Direction = TAngle(45);
  look.Fan = 3;
  look.Class = "SI.m";
  TFramePinAppearance frame(nullptr);
  frame.SetAppearance(TPin::KindOutput, &look);
  EXPECT_EQ(frame.LengthBox()->currentText(), QStringLiteral("20"));
  EXPECT_EQ(frame.DirectionBox()->currentIndex(), -1) << "45 degrees is none of the four sides";
  EXPECT_EQ(frame.FanBox()->currentText(), QStringLiteral("3"));
  EXPECT_TRUE(frame.FanBox()->isEnabled());
  frame.FanBox()->setCurrentText(QStringLiteral("Default"));
  // Text with a number in front is not cut down to 12; the whole entry counts as unreadable.
  frame.LengthBox()->setCurrentText(QStringLiteral("12x"));
  frame.Apply();
  EXPECT_TRUE(look.Direction.IsUnset()) << "no side chosen clears the direction";
  EXPECT_EQ(look.Fan, TPin::TAppearance::Unset);
  EXPECT_EQ(look.Length, TPin::TAppearance::Unset) << "unreadable numbers become the default";
  EXPECT_EQ(look.Class, "SI.m");

  TPin::TAppearance input;
  // A fan of 5 on an input is neither shown nor kept: the box stands disabled on Default, and
  // Apply writes 1 over it.
  input.Fan = 5;
  TFramePinAppearance inputs(nullptr);
  inputs.SetAppearance(TPin::KindInput, &input);
  EXPECT_EQ(inputs.FanBox()->currentText(), QStringLiteral("Default"));
  EXPECT_FALSE(inputs.FanBox()->isEnabled());
  inputs.DirectionBox()->setCurrentText(QStringLiteral("W"));
  inputs.Apply();
  EXPECT_EQ(input.Fan, 1);
  EXPECT_EQ(input.Direction.GetDegrees(), 180);
}

TEST(DialogPinAppearance, OkAppliesAndCancelWritesNothing) {
  // Both dialogs get a pointer to this one object, so a write by the cancelled dialog would show
  // in the check between them.
  TPin::TAppearance look;
  {
    TDialogPinAppearance dialog(nullptr, &look, TPin::KindOutput);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Pin appearance"));
    dialog.AppearanceFrame()->TagEdit()->setText(QStringLiteral("top"));
    dialog.reject();
  }
  EXPECT_EQ(look.Tag, "");
  TDialogPinAppearance dialog(nullptr, &look, TPin::KindOutput);
  dialog.AppearanceFrame()->TagEdit()->setText(QStringLiteral("top"));
  // The button is looked up by its object name; findChild gives null when no child has it, so the
  // name must stay ButtonOk.
  dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
  EXPECT_EQ(look.Tag, "top");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
