// The block settings dialog: what it shows, what OK writes, and what it refuses.
#include "Dialogs/DialogBlockSettings.h"

#include "Blocks/TestKind.h"
#include "Core/NamePool.h"
#include "Core/UUID.h"
#include "DialogsTestSupport.h"
#include "common/ControlImage.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A test block whose mask of editable flags is a plain member, so each test decides which lines of
// the flag list the user may change. Bit n of the mask stands for flag n, as in 1u <<
// TBlock::Realtime.
class TSettingsKind : public TTestKind {
public:
  using TTestKind::TTestKind;
  std::uint32_t GetEditableFlags() const override { return Editable; }
  // Zero leaves no flag editable, which is what a test gets unless it sets a bit before it builds
  // the dialog.
  std::uint32_t Editable = 0;
};

// One block named Gain, held by a fake owner that works in a temporary folder, with its name
// entered in the pool that checks new names. The block can generate code from the start, because
// without that flag the dialog does not let the user disable it.
class DialogBlockSettingsTest : public ::testing::Test {
protected:
  DialogBlockSettingsTest() {
    SetNamePool(&Names);
    Names.Add("Gain");
    Owner.Adopt(Block);
    Block.Flags().Set(TBlock::CanGenerateCode);
  }
  // The block leaves its owner while both are alive, and the global pool pointer is reset before
  // the member it points to is destroyed.
  ~DialogBlockSettingsTest() override {
    Block.ClearOwner();
    SetNamePool(nullptr);
  }

  QTemporaryDir Temp;
  TNamePool Names;
  TRecordingErrors Errors;
  // Built from the path of Temp, so Temp has to stay declared above it.
  TFakeOwner Owner{Temp.path()};
  TSettingsKind Block{"Gain"};
};

// The dialog is built after the block has been set up, and a second one is built to see the
// inherited rate.
TEST_F(DialogBlockSettingsTest, ShowsTheBlocksSettings) {
  Block.StepRate().SetRequested(4);
  Block.SetDisabled(true);
  Block.Flags().Set(TBlock::Realtime);
  Block.Editable = 1u << TBlock::Realtime;
  TDialogBlockSettings dialog(nullptr, &Block);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Block Settings TestKind--Gain"));
  EXPECT_EQ(dialog.UUIDLabel()->text().toStdString(), "UUID: " + UUIDToString(Block.GetUUID()));
  EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("Gain"));
  EXPECT_TRUE(dialog.DisabledBox()->isChecked());
  EXPECT_TRUE(dialog.DividerItem()->isChecked());
  EXPECT_EQ(dialog.DividerEdit()->text(), QStringLiteral("4"));
  // A row of the list has the same number as its flag, which is why the checks below can use
  // TBlock constants as row numbers.
  ASSERT_EQ(dialog.FlagList()->count(), 20);
  EXPECT_EQ(dialog.FlagList()->item(0)->text(), QStringLiteral("Can place to diagram"));
  EXPECT_EQ(dialog.FlagList()->item(11)->text(), QStringLiteral("Remoteb block"));
  EXPECT_EQ(dialog.FlagList()->item(19)->text(), QStringLiteral("Inline the source as step function call"));
  EXPECT_EQ(dialog.FlagList()->item(TBlock::Realtime)->checkState(), Qt::Checked);
  EXPECT_TRUE(dialog.FlagList()->item(TBlock::Realtime)->flags() & Qt::ItemIsEnabled);
  // The mask holds the Realtime bit alone, so this line is greyed out, yet it still shows the flag
  // as set.
  EXPECT_FALSE(dialog.FlagList()->item(TBlock::CanGenerateCode)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(dialog.FlagList()->item(TBlock::CanGenerateCode)->checkState(), Qt::Checked);
  EXPECT_FALSE(dialog.DividerEdit()->isEnabled()) << "a disabled block has no divider to edit";
  EXPECT_FALSE(dialog.ChangeNameButton()->isEnabled()) << "the current name";

  // A requested rate of 0 means the divider is inherited. The edit then shows 1 instead of 0, as 0
  // would be refused as a divider.
  Block.StepRate().SetRequested(0);
  TDialogBlockSettings inherited(nullptr, &Block);
  EXPECT_TRUE(inherited.InheritedItem()->isChecked());
  EXPECT_EQ(inherited.DividerEdit()->text(), QStringLiteral("1"));
}

// One divider text, the choice between inherited and own divider, and what OK makes of the two.
struct TDividerCase {
  const char* Text;
  bool Inherited;
  int Stored;          // -1: refused
  const char* Error;
};

TEST_F(DialogBlockSettingsTest, DividerTextsAreEvaluatedAndRefusedValuesChangeNothing) {
  // The text is evaluated as a Lua expression and the fraction is cut off: 2*3 stores 6 and 2.9
  // stores 2. A result below 1 is refused, so 0.5 fails as a divider, while with the inherited
  // item chosen the same text is not looked at and 0 is stored.
  const TDividerCase cases[] = {
      {"2*3", false, 6, ""},
      {"2.9", false, 2, ""},
      {"1", false, 1, ""},
      {"0.5", false, -1, "Rate must be >= 1"},
      {"-3", false, -1, "Rate must be >= 1"},
      {"'x'", false, -1, "Divider: Evaluation gives not a number"},
      {"2+", false, -1, "<lua error>"},
      {"0.5", true, 0, ""},
  };
  for (const TDividerCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Errors.Messages.clear();
    // No case stores 7, so finding 7 afterwards proves that a refused OK wrote nothing.
    Block.StepRate().SetRequested(7);
    Block.SetDisabled(false);
    TDialogBlockSettings dialog(nullptr, &Block);
    dialog.DisabledBox()->setChecked(true);
    // The item is chosen after the text is set, so the case's choice holds whatever the change of
    // text did to the two items.
    dialog.DividerEdit()->setText(QString::fromUtf8(c.Text));
    (c.Inherited ? dialog.InheritedItem() : dialog.DividerItem())->setChecked(true);
    const bool ok = dialog.ButtonOkClick();
    EXPECT_EQ(ok, c.Stored >= 0);
    if (c.Stored >= 0) {
      EXPECT_EQ(Block.StepRate().GetRequested(), c.Stored);
      EXPECT_TRUE(Block.IsDisabled());
      EXPECT_TRUE(dialog.IsModified());
      EXPECT_TRUE(Errors.Messages.empty());
    } else {
      // Guards validate-then-write: a refused OK writes not even the disabled state.
      EXPECT_EQ(Block.StepRate().GetRequested(), 7);
      EXPECT_FALSE(Block.IsDisabled());
      EXPECT_EQ(Errors.Messages, std::vector<std::string>{c.Error});
    }
  }
}

// The key is sent as a user would type it. Qt reports such an edit with textEdited, a signal that
// setText does not give.
TEST_F(DialogBlockSettingsTest, TypingADividerSelectsTheDividerItem) {
  TDialogBlockSettings dialog(nullptr, &Block);
  ASSERT_TRUE(dialog.InheritedItem()->isChecked());
  QTest::keyClicks(dialog.DividerEdit(), "3");
  EXPECT_TRUE(dialog.DividerItem()->isChecked());
}

// The block is disabled although it has no code, so its state and the box disagree: the box is
// greyed out and unticked, and OK must not carry that unticked box over to the block.
TEST_F(DialogBlockSettingsTest, ABlockWithoutCodeCannotBeDisabledAndOkLeavesItsStateAlone) {
  Block.Flags().Clear(TBlock::CanGenerateCode);
  Block.SetDisabled(true);
  TDialogBlockSettings dialog(nullptr, &Block);
  EXPECT_FALSE(dialog.DisabledBox()->isEnabled());
  EXPECT_FALSE(dialog.DisabledBox()->isChecked());
  EXPECT_TRUE(dialog.ButtonOkClick());
  // Guards the mended rule: OK used to clear the state of a box the user could not use.
  EXPECT_TRUE(Block.IsDisabled());
  EXPECT_FALSE(dialog.IsModified());
}

// Protected is set but not editable and Realtime is editable but not set. The first OK changes
// nothing and leaves the dialog unmodified; the second follows a ticked line and writes that flag.
TEST_F(DialogBlockSettingsTest, OnlyEditableFlagsChangeAndAClickMarksModified) {
  Block.Editable = 1u << TBlock::Realtime;
  Block.Flags().Set(TBlock::Protected);
  TDialogBlockSettings dialog(nullptr, &Block);
  EXPECT_TRUE(dialog.ButtonOkClick());
  EXPECT_FALSE(dialog.IsModified());
  EXPECT_TRUE(Block.Flags().Test(TBlock::Protected)) << "a disabled line keeps its value";
  dialog.FlagList()->item(TBlock::Realtime)->setCheckState(Qt::Checked);
  EXPECT_TRUE(dialog.ButtonOkClick());
  EXPECT_TRUE(dialog.IsModified());
  EXPECT_TRUE(Block.Flags().Test(TBlock::Realtime));
}

// The name gain differs from the pool's Gain in case alone and still counts as taken. The others
// are a Lua keyword, a leading digit, a hyphen, the name sys and an empty text.
TEST_F(DialogBlockSettingsTest, TakenReservedOrInvalidNamesAreRefusedBeforeAnythingIsRenamed) {
  // Writes the block's file, so that the loop can see that a refused name leaves it in place.
  Block.Store();
  const QString file = Temp.path() + "/TestKind--Gain";
  ASSERT_TRUE(QFileInfo(file).isFile());
  TDialogBlockSettings dialog(nullptr, &Block);
  for (const char* name : {"gain", "if", "1x", "a-b", "sys", ""}) {
    SCOPED_TRACE(name);
    Errors.Messages.clear();
    dialog.NameEdit()->setText(QString::fromUtf8(name));
    dialog.ButtonChangeNameClick();
    ASSERT_EQ(Errors.Messages.size(), 1u);
    // Calling rfind with position 0 tests for a prefix: the message must begin with this text, and
    // what follows the empty line is left open.
    EXPECT_EQ(Errors.Messages[0].rfind(std::string("The name '") + name + "' already exists or is not valid.\n\n", 0),
              0u);
    EXPECT_EQ(Block.GetName(), "Gain");
    EXPECT_TRUE(QFileInfo(file).isFile());
  }
}

// A new name passes two gates: the name pool, then the block itself, which looks at the files.
// Taken passes the first and fails at the second, so name and file stay; Amplifier passes both.
TEST_F(DialogBlockSettingsTest, ARenameMovesTheFileOrLeavesEverythingAsItWas) {
  Block.Store();
  // A file of the new name that the name pool does not know: the block refuses.
  QFile other(Temp.path() + "/TestKind--Taken");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  TDialogBlockSettings dialog(nullptr, &Block);
  dialog.NameEdit()->setText(QStringLiteral("Taken"));
  EXPECT_TRUE(dialog.ChangeNameButton()->isEnabled());
  dialog.ButtonChangeNameClick();
  EXPECT_EQ(Errors.Messages, std::vector<std::string>{"Block already exists"});
  EXPECT_EQ(Block.GetName(), "Gain");
  EXPECT_TRUE(QFileInfo(Temp.path() + "/TestKind--Gain").isFile());

  // The same dialog is used again, which shows that a refused rename does not stop a later one.
  dialog.NameEdit()->setText(QStringLiteral("Amplifier"));
  dialog.ButtonChangeNameClick();
  EXPECT_EQ(Block.GetName(), "Amplifier");
  EXPECT_TRUE(QFileInfo(Temp.path() + "/TestKind--Amplifier").isFile());
  EXPECT_FALSE(QFileInfo::exists(Temp.path() + "/TestKind--Gain"));
  EXPECT_TRUE(Names.Contains("Amplifier")) << "the new name is taken from now on";
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Block Settings TestKind--Amplifier"));
  // The edit now holds the block's current name once more, so there is nothing to change.
  EXPECT_FALSE(dialog.ChangeNameButton()->isEnabled());
}

// Uses a block of its own without the fixture, as the picture needs neither an owner nor a name
// pool.
TEST(DialogBlockSettingsScreenshot, TheSettingsDialogIsSavedAsAPicture) {
  TTestKind block("Integrator1");
  block.Flags().Set(TBlock::CanPlaceToDiagram);
  block.Flags().Set(TBlock::CanGenerateCode);
  block.StepRate().SetRequested(2);
  TDialogBlockSettings dialog(nullptr, &block);
  SaveControlImageOf(dialog);
}

}  // namespace
