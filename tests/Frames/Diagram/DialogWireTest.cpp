// The wire dialog and TFrameDiagram::EditWire: the look goes into the attribute at once,
// every close but "&Ok" restores it, "&Ok" needs a Lua name, a rename goes to the owner
// as signalEdit and is taken over only when the owner answers "true".
#include "Frames/Diagram/DialogWire.h"

#include "Avatar/Avatar.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Base/ModalAnswerer.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"
#include "common/TestSupport.h"

#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <gtest/gtest.h>

namespace {

// Records what the frame sends and answers signalEdit with a fixed text.
class TRenameSarvo : public TFrameDiagram::TSarvo {
public:
  // The script list belongs to the test, which can read it after the sarvo has been handed to the
  // frame.
  TRenameSarvo(std::vector<std::string>& scripts, std::string answer) : FScripts(scripts), FAnswer(std::move(answer)) {}
  // Every script is recorded, but the fixed answer goes only to those that contain signalEdit. The
  // others get an empty result, so an answer of "true" cannot leak into another request.
  void Execute(const std::string& script, std::string& result) override {
    FScripts.push_back(script);
    result = script.find("signalEdit") != std::string::npos ? FAnswer : std::string();
  }

private:
  std::vector<std::string>& FScripts;
  std::string FAnswer;
};

// Changes the look in every way the dialog offers.
void ChangeEverything(TDialogWire& dialog) {
  QTest::mouseClick(dialog.TypeButton(2), Qt::LeftButton);  // Zee
  dialog.ColorBox()->setCurrentIndex(dialog.ColorBox()->findText(QStringLiteral("Red")));
  // Setting the index from code does not make QComboBox emit activated, which it keeps for choices
  // by the user, so the signal is sent by hand.
  emit dialog.ColorBox()->activated(dialog.ColorBox()->currentIndex());
  // Setting the text is enough here: the attribute has the new width without a further signal.
  dialog.ComboBoxWidth()->setEditText(QStringLiteral("5"));
}

TEST(DialogWire, ShowsTheLookAndWritesChangesAtOnce) {
  // The dialog works on this object itself, so the checks below read the attribute and not a
  // result of the dialog.
  TWireAttribute attribute("u");
  attribute.SetType(TWireAttribute::Invisible);
  attribute.SetColor(0x123456);  // no entry of its own: a custom entry shows it
  attribute.SetWidth(3);
  TDialogWire dialog(nullptr, attribute);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Wire propertys"));
  EXPECT_EQ(dialog.EditSignal()->text(), QStringLiteral("u"));
  // The button index stands for the wire type: 6 is Invisible here and 2 is Zee further down. The
  // loop also proves that no second button is checked.
  for (int i = 0; i < TDialogWire::TypeCount; ++i) EXPECT_EQ(dialog.TypeButton(i)->isChecked(), i == 6) << i;
  EXPECT_EQ(dialog.TypeButton(4)->toolTip(), QStringLiteral("Below"));
  EXPECT_EQ(dialog.ColorBox()->currentData().toInt(), 0x123456);
  EXPECT_EQ(dialog.ComboBoxWidth()->currentText(), QStringLiteral("3"));
  // There are eight entries but none reads 8, so the list is not simply the widths 1 to 8.
  EXPECT_EQ(dialog.ComboBoxWidth()->count(), 8);
  EXPECT_EQ(dialog.ComboBoxWidth()->findText(QStringLiteral("8")), -1);

  ChangeEverything(dialog);
  EXPECT_EQ(attribute.GetType(), TWireAttribute::Zee);
  // Colours have red in the lowest byte, so Red is 0x0000FF.
  EXPECT_EQ(attribute.GetColor(), 0x0000FF);
  EXPECT_EQ(attribute.GetWidth(), 5);
  for (int i = 0; i < TDialogWire::TypeCount; ++i) EXPECT_EQ(dialog.TypeButton(i)->isChecked(), i == 2) << i;

  // A width that is no number is 1.
  dialog.ComboBoxWidth()->setEditText(QStringLiteral("x"));
  EXPECT_EQ(attribute.GetWidth(), 1);
  // Reset goes back to the look of a new attribute and not to the one the dialog was opened with,
  // which was Invisible with width 3. The signal name stays "u".
  QTest::mouseClick(dialog.ButtonReset(), Qt::LeftButton);
  EXPECT_EQ(attribute, TWireAttribute("u"));
  EXPECT_TRUE(dialog.TypeButton(0)->isChecked());
}

TEST(DialogWire, CustomColourComesFromTheColourChooser) {
  TWireAttribute attribute("u");
  TDialogWire dialog(nullptr, attribute);
  // The refused choice comes first, while the colour is still the initial 0; after an accepted one
  // the check for "unchanged" would need another value.
  for (const bool ok : {false, true}) {
    TScopedModalAnswerer answer([&](QDialog& chooser) {
      auto& colours = dynamic_cast<QColorDialog&>(chooser);
      colours.setCurrentColor(QColor(0x12, 0x34, 0x56));
      ok ? colours.accept() : colours.reject();
      return true;
    });
    // The chooser opens and closes inside this emit, so the answerer above has to be in place
    // already. Red 0x12, green 0x34 and blue 0x56 are stored as 0x563412.
    emit dialog.ColorBox()->activated(0);  // "Custom..."
    EXPECT_EQ(attribute.GetColor(), ok ? 0x563412 : 0) << ok;
  }
  EXPECT_EQ(dialog.ColorBox()->currentData().toInt(), 0x563412);
  // A colour without an entry of its own is shown as "$" and eight hex digits, here with two
  // leading zeros.
  EXPECT_EQ(dialog.ColorBox()->currentText(), QStringLiteral("$00563412"));
}

TEST(DialogWire, OkNeedsALuaName) {
  TWireAttribute attribute("u");
  TDialogWire dialog(nullptr, attribute);
  struct TCase {
    const char* text;
    bool ok;
  };
  // Refused are an empty text, a leading digit and a space inside; a leading underscore is fine.
  // "Speed" has to stay last, because the rename check below uses the text it leaves in the field.
  for (const TCase& c : {TCase{"", false}, TCase{"1u", false}, TCase{"a b", false}, TCase{"_x1", true},
                         TCase{"Speed", true}}) {
    dialog.EditSignal()->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(dialog.ButtonOk()->isEnabled(), c.ok) << c.text;
  }
  std::string oldName, newName;
  EXPECT_TRUE(dialog.GetRename(oldName, newName));
  EXPECT_EQ(oldName, "u");
  EXPECT_EQ(newName, "Speed");
  // Typing the original name again counts as no rename, so GetRename gives false.
  dialog.EditSignal()->setText(QStringLiteral("u"));
  EXPECT_FALSE(dialog.GetRename(oldName, newName));
}

TEST(DialogWire, EveryCloseButOkRestoresTheLook) {
  // The three ways are the button, the Escape key and a direct reject, which stands for closing by
  // the window frame.
  const std::vector<std::pair<const char*, std::function<void(TDialogWire&)>>> closes = {
      {"cancel", [](TDialogWire& d) { QTest::mouseClick(d.ButtonCancel(), Qt::LeftButton); }},
      {"escape", [](TDialogWire& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"frame", [](TDialogWire& d) { d.reject(); }},
  };
  for (const auto& [how, close] : closes) {
    TWireAttribute attribute("w");
    attribute.SetType(TWireAttribute::Taged);
    attribute.SetColor(0x00FF00);
    attribute.SetWidth(2);
    // This is a copy, since the dialog changes the attribute itself.
    const TWireAttribute before = attribute;
    TDialogWire dialog(nullptr, attribute);
    ChangeEverything(dialog);
    // Without this check the test would also pass if ChangeEverything had no effect, as there
    // would be nothing to restore.
    ASSERT_NE(attribute, before) << how;
    close(dialog);
    EXPECT_EQ(attribute, before) << how;
    EXPECT_NE(dialog.result(), 1) << how;
  }
}

// Avatars and Pool are declared before Frame, so the frame is destroyed first and what it was
// bound to is still there.
class EditWire : public ::testing::Test {
protected:
  void Bind(const std::string& answer) {
    Frame.SetModel(true, &Avatars, new TRenameSarvo(Scripts, answer), &Pool);
  }
  TScopedServices Services;
  TAvatarPool Avatars{"test"};
  TWireAttributePool Pool;
  TFrameDiagram Frame;
  std::vector<std::string> Scripts;
};

TEST_F(EditWire, OkKeepsTheLookAndRenamesWhenTheOwnerAgrees) {
  struct TCase {
    const char* name;    // typed name
    const char* answer;  // the owner's answer to signalEdit
    const char* signal;  // the attribute's signal afterwards
    bool sent;
  };
  for (const TCase& c : {TCase{"u", "true", "u", false}, TCase{"speed", "true", "speed", true},
                         TCase{"speed", "no such signal", "u", true}}) {
    // Each case has its own pool and frame, so a rename or a modified flag from one case cannot
    // satisfy the checks of the next.
    TAvatarPool avatars("test");
    TWireAttributePool pool;
    auto own = std::make_unique<TWireAttribute>("u");
    // The pool takes over the attribute, and this plain pointer stays to read it after the dialog
    // has closed. Looking it up by name would depend on whether the rename went through.
    TWireAttribute* attribute = own.get();
    pool.Add(std::move(own));
    TFrameDiagram frame;
    std::vector<std::string> scripts;
    frame.SetModel(true, &avatars, new TRenameSarvo(scripts, c.answer), &pool);
    // Drops whatever was sent while the model was being set, so that the size check below counts
    // the scripts from EditWire alone.
    scripts.clear();
    TScopedModalAnswerer answer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TDialogWire&>(d);
      QTest::mouseClick(dialog.TypeButton(1), Qt::LeftButton);
      dialog.EditSignal()->setText(QString::fromLatin1(c.name));
      QTest::mouseClick(dialog.ButtonOk(), Qt::LeftButton);
      return true;
    });
    EXPECT_TRUE(frame.EditWire("u")) << c.name;
    EXPECT_TRUE(frame.IsModified());
    // An answer other than "true" leaves the signal at "u", although the request was sent and the
    // new look is kept.
    EXPECT_EQ(attribute->GetSignal(), c.signal) << c.answer;
    EXPECT_EQ(attribute->GetType(), TWireAttribute::Rubberband) << "the look stays either way";
    if (c.sent) {
      ASSERT_EQ(scripts.size(), 1u);
      // The old name comes first and the new one second. With the name unchanged no script is sent
      // at all.
      EXPECT_EQ(scripts[0], "return signalEdit('u', 'speed')");
    } else {
      EXPECT_TRUE(scripts.empty());
    }
  }
}

TEST_F(EditWire, ANewSignalGetsAnAttributeOnlyAfterOk) {
  Bind("true");
  // Cancel has to come first: it must leave the pool without "v" and the frame unmodified, which
  // could not be checked after an OK on the same frame.
  for (const bool ok : {false, true}) {
    TScopedModalAnswerer answer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TDialogWire&>(d);
      QTest::mouseClick(dialog.TypeButton(3), Qt::LeftButton);
      QTest::mouseClick(ok ? dialog.ButtonOk() : dialog.ButtonCancel(), Qt::LeftButton);
      return true;
    });
    EXPECT_EQ(Frame.EditWire("v"), ok);
    EXPECT_EQ(Frame.IsModified(), ok);
    const TWireAttribute* found = Pool.Find("v");
    ASSERT_EQ(found != nullptr, ok);
    if (found) {
      EXPECT_EQ(found->GetType(), TWireAttribute::Taged);
    }
  }
  // The cancelled round left nothing behind, so the one attribute comes from the OK round.
  EXPECT_EQ(Pool.Count(), 1);
}

}  // namespace
