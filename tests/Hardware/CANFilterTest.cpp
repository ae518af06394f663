// The acceptance filter: its test of identifier and echo bit, the named filters of
// "Misc/CANFilter.cfg", and the editor's boxes, function fields, ignore list and test
// field.
#include "Hardware/CANRecord.h"
#include "Hardware/DialogCANMonitorFilter.h"

#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CANAcceptanceFilter, AcceptsByClassEchoIgnoreListAndPattern) {
  TCANAcceptanceFilter all;
  TCANAcceptanceFilter nothing;
  // The default mask covers all 29 bits, so each identifier matches; Select false turns that match
  // into a rejection, and the filter accepts nothing.
  nothing.Select = false;
  TCANAcceptanceFilter echoOnly;
  // Bit 2 of CaptureFlags demands an echo, and the two lower bits admit the identifier classes.
  // With 4 no class is admitted, so even an echo fails; with 7 both classes pass, but only as
  // echoes.
  echoOnly.CaptureFlags = 4;
  TCANAcceptanceFilter echoAll;
  echoAll.CaptureFlags = 7;
  TCANAcceptanceFilter ignoring;
  ignoring.Ignore = {0x123, 0x1000};
  TCANAcceptanceFilter pattern;  // bit 0 must be 1, bit 1 must be 0
  // Code holds the inverse of the wanted bits, and Mask marks the free ones. Identifier 1 gives 1
  // ^ 2 = 3, which fills the two bits the mask leaves open, so the result is 0x1FFFFFFF and
  // matches. Identifier 3 gives 1 and leaves bit 1 open, so it does not.
  pattern.Code = 0x00000002;
  pattern.Mask = 0x1FFFFFFC;
  TCANAcceptanceFilter inverse = pattern;
  inverse.Select = false;
  const struct {
    const char* What;
    // A reference, so the filters above must outlive the table.
    const TCANAcceptanceFilter& Filter;
    std::uint32_t Id;
    bool Echo;
    bool Accepted;
  } cases[] = {
      {"default, lowest 11-bit id", all, 0x000, false, true},
      {"default, largest frame id", all, 0x1FFFFFFE, false, true},
      {"default, 0x1FFFFFFF", all, 0x1FFFFFFF, false, false},
      {"default, above 29 bits", all, 0x20000000, false, false},
      {"all grayed and Select false", nothing, 0x123, false, false},
      {"all grayed and Select false, extended", nothing, 0x1234567, true, false},
      {"capture 4, echo", echoOnly, 0x123, true, false},
      {"capture 4, no echo", echoOnly, 0x123, false, false},
      {"capture 7, no echo", echoAll, 0x123, false, false},
      {"capture 7, echo", echoAll, 0x123, true, true},
      {"capture 7, echo, extended", echoAll, 0x800, true, true},
      {"ignored", ignoring, 0x123, false, false},
      {"ignored extended", ignoring, 0x1000, true, false},
      {"not ignored", ignoring, 0x124, false, true},
      {"pattern match", pattern, 0x1, false, true},
      {"pattern match, upper bits free", pattern, 0x1FFFFFF1, false, true},
      {"pattern mismatch", pattern, 0x3, false, false},
      {"pattern mismatch bit 0", pattern, 0x0, false, false},
      {"inverse of a match", inverse, 0x1, false, false},
      {"inverse of a mismatch", inverse, 0x3, false, true},
  };
  // 0x1FFFFFFF would satisfy the default formula but is still refused: the largest identifier
  // accepted is 0x1FFFFFFE.
  for (const auto& c : cases) EXPECT_EQ(c.Filter.Accepts(c.Id, c.Echo), c.Accepted) << c.What;
  EXPECT_EQ(pattern.Formula(), "((Id ^ 0x00000002) | 0x1FFFFFFC) == 0x1FFFFFFF");
  EXPECT_EQ(inverse.Formula(), "((Id ^ 0x00000002) | 0x1FFFFFFC) != 0x1FFFFFFF");
}

TEST(CANAcceptanceFilter, NamedFiltersAreWrittenAndReadAsIniSections) {
  QTemporaryDir dir;
  const QString name = CANFilterFileName(dir.path());
  EXPECT_TRUE(name.endsWith(QStringLiteral("/Misc/CANFilter.cfg")));
  QDir(dir.path()).mkpath(QStringLiteral("Misc"));
  TIniFile file(name);
  TCANAcceptanceFilter five;
  five.Code = 2;
  five.Mask = 0x1FFFFFFC;
  five.Select = false;
  five.Ignore = {1, 2, 3, 4, 5};
  five.CaptureFlags = 6;
  five.Write(file, QStringLiteral("motor"));
  TCANAcceptanceFilter three = five;
  three.Ignore = {7, 8, 9};
  three.Select = true;
  // Writing the shorter list into the same section sets Ignore.Count to 3 and overwrites only
  // Ignore0 to Ignore2, so the count alone tells the reader where the list ends.
  three.Write(file, QStringLiteral("motor"));
  // Keys of the earlier, longer list stay in the section but are not read.
  EXPECT_EQ(file.ReadInteger(QStringLiteral("motor"), QStringLiteral("Ignore3"), -1), 4);
  EXPECT_EQ(file.ReadInteger(QStringLiteral("motor"), QStringLiteral("Ignore4"), -1), 5);
  // Keys keep the place of their first writing, so the second Write does not change the order.
  EXPECT_EQ(file.ReadSection(QStringLiteral("motor")),
            QStringList({"Code", "Mask", "Select", "Ignore.Count", "Ignore0", "Ignore1", "Ignore2", "Ignore3",
                         "Ignore4", "CaptureFlags"}));
  EXPECT_EQ(file.ReadString(QStringLiteral("motor"), QStringLiteral("Mask"), {}), QStringLiteral("536870908"));
  TCANAcceptanceFilter read;
  read.Read(file, QStringLiteral("motor"));
  EXPECT_EQ(read.Code, 2u);
  EXPECT_EQ(read.Mask, 0x1FFFFFFCu);
  EXPECT_TRUE(read.Select);
  EXPECT_EQ(read.Ignore, (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_EQ(read.CaptureFlags, 6u);

  // A missing filter reads as the default with Select false; a negative entry ends the
  // ignore list.
  TCANAcceptanceFilter missing;
  // Full mask and Select false together accept no frame, so a mistyped filter name shows nothing
  // rather than everything.
  missing.Read(file, QStringLiteral("nothing"));
  EXPECT_EQ(missing.Code, 0u);
  EXPECT_EQ(missing.Mask, 0x1FFFFFFFu);
  EXPECT_FALSE(missing.Select);
  EXPECT_TRUE(missing.Ignore.empty());
  EXPECT_EQ(missing.CaptureFlags, 3u);
  // The count is the largest signed 32-bit number. Reading must stop at the -5 in Ignore1, long
  // before that count, and so never reaches the 13.
  file.WriteString(QStringLiteral("broken"), QStringLiteral("Ignore.Count"), QStringLiteral("2147483647"));
  file.WriteString(QStringLiteral("broken"), QStringLiteral("Ignore0"), QStringLiteral("12"));
  file.WriteString(QStringLiteral("broken"), QStringLiteral("Ignore1"), QStringLiteral("-5"));
  file.WriteString(QStringLiteral("broken"), QStringLiteral("Ignore2"), QStringLiteral("13"));
  TCANAcceptanceFilter broken;
  broken.Read(file, QStringLiteral("broken"));
  EXPECT_EQ(broken.Ignore, std::vector<std::uint32_t>{12});
}

// Records what the error dialog would show.
struct TErrors : TErrorDisplayService {
  // Messages are kept in the order shown, so a test can compare the whole list and also catch an
  // error too many.
  std::vector<std::string> Shown;
  void ShowError(const TError& error) override { Shown.push_back(error.Message()); }
  void ShowLuaTextError(const QString&, const std::string&, const QString&, const std::string&) override {}
};

// Gives each test its own empty folder and error list. The error service is a global pointer to
// the fixture's member, so TearDown clears it before the fixture is destroyed.
class CANFilterDialog : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Services::SetErrorDisplay(&Errors);
  }
  void TearDown() override { Services::SetErrorDisplay(nullptr); }
  // Answers the next input query with the text (or cancels it).
  TScopedModalAnswerer Answer(const QString& text, bool ok = true) {
    // The answerer is meant to live in a block around the click that opens the query, so that it
    // is gone before the next one is installed. Text and ok are captured by value because the
    // lambda runs after Answer has returned.
    return TScopedModalAnswerer([text, ok](QDialog& dialog) {
      if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
        input->setTextValue(text);
        ok ? input->accept() : input->reject();
      }
      return true;
    });
  }
  std::vector<Qt::CheckState> States(TDialogCANMonitorFilter& d) {
    std::vector<Qt::CheckState> s;
    for (int bit = 0; bit < 29; ++bit) s.push_back(d.BitBox(bit)->checkState());
    return s;
  }
  QTemporaryDir Dir;
  TErrors Errors;
};

TEST_F(CANFilterDialog, BoxesGiveCodeAndMaskAndShowAFilterBack) {
  TDialogCANMonitorFilter dialog(nullptr, Dir.path());
  // The form starts with Select and the three capture boxes checked.
  EXPECT_TRUE(dialog.SelectBox()->isChecked());
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(dialog.CaptureBox(c)->isChecked());
  // The numbers are those of Qt::CheckState: 0 unchecked, 1 partially checked, 2 checked. A grayed
  // box means that the bit is free.
  dialog.SetAllBits(1);
  dialog.BitBox(0)->setCheckState(Qt::Checked);
  dialog.BitBox(1)->setCheckState(Qt::Unchecked);
  TCANAcceptanceFilter filter;
  // The stale entry shows that ControlsToFilter replaces the ignore list instead of adding to it.
  filter.Ignore = {99};
  dialog.ControlsToFilter(filter);
  EXPECT_EQ(filter.Code, 0x00000002u);
  EXPECT_EQ(filter.Mask, 0x1FFFFFFCu);
  EXPECT_TRUE(filter.Ignore.empty());
  EXPECT_EQ(filter.CaptureFlags, 7u);
  // No event loop runs here, so the test calls the idle update itself before it reads the formula.
  dialog.IdleUpdate();
  EXPECT_EQ(dialog.FormulaEdit()->text(), QStringLiteral("((Id ^ 0x00000002) | 0x1FFFFFFC) == 0x1FFFFFFF"));

  // A code bit under a set mask bit is lost when shown.
  TCANAcceptanceFilter shown;
  // The mask ends in binary 0100, so only bit 2 of the lowest four is free. Code bit 0 is set,
  // which means the identifier bit must be 0 and the box is unchecked; bits 1 and 3 are clear in
  // Code and show checked. The grayed box 2 cannot keep its code bit, so 0x5 comes back as 0x1.
  shown.Code = 0x5;
  shown.Mask = 0x1FFFFFF4;
  shown.Select = false;
  shown.Ignore = {0x10, 0xABC};
  shown.CaptureFlags = 2;
  dialog.FilterToControls(shown);
  EXPECT_EQ(dialog.BitBox(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(dialog.BitBox(1)->checkState(), Qt::Checked);
  EXPECT_EQ(dialog.BitBox(2)->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(dialog.BitBox(3)->checkState(), Qt::Checked);
  ASSERT_EQ(dialog.IgnoreList()->count(), 2);
  EXPECT_EQ(dialog.IgnoreList()->item(0)->text(), QStringLiteral("0x00000010"));
  EXPECT_EQ(dialog.IgnoreList()->item(1)->text(), QStringLiteral("0x00000ABC"));
  TCANAcceptanceFilter back;
  dialog.ControlsToFilter(back);
  EXPECT_EQ(back.Code, 0x1u);
  EXPECT_EQ(back.Mask, 0x1FFFFFF4u);
  EXPECT_FALSE(back.Select);
  EXPECT_EQ(back.Ignore, (std::vector<std::uint32_t>{0x10, 0xABC}));
  EXPECT_EQ(back.CaptureFlags, 2u);
}

TEST_F(CANFilterDialog, FunctionFieldsSetTheirRunOfBoxes) {
  TDialogCANMonitorFilter dialog(nullptr, Dir.path());
  dialog.SetAllBits(1);
  const std::vector<Qt::CheckState> before = States(dialog);
  // Priority has the three bits 26 to 28, so 7 is its largest value, and 8 must leave the boxes as
  // they are.
  dialog.FieldEdit(4)->setText(QStringLiteral("8"));  // Priority: out of range
  EXPECT_EQ(States(dialog), before);
  dialog.FieldEdit(1)->setText(QStringLiteral("403"));  // Vendor
  std::vector<Qt::CheckState> expected = before;
  // 403 is 0x193, binary 01 1001 0011, and Vendor starts at bit 16; its set bits 0, 1, 4, 7 and 8
  // therefore check boxes 16, 17, 20, 23 and 24. The zeros uncheck boxes rather than leave them
  // grayed.
  for (int bit : {16, 17, 20, 23, 24}) expected[bit] = Qt::Checked;
  for (int bit : {18, 19, 21, 22, 25}) expected[bit] = Qt::Unchecked;
  EXPECT_EQ(States(dialog), expected);
  dialog.FieldEdit(2)->setText(QStringLiteral(" 0x0A "));  // Device
  dialog.FieldEdit(3)->setText(QStringLiteral("abc"));    // no number: nothing
  dialog.FieldEdit(4)->setText(QStringLiteral("6"));
  TCANAcceptanceFilter filter;
  dialog.ControlsToFilter(filter);
  // Only the lowest eight bits are still grayed, because "abc" changed nothing.
  EXPECT_EQ(filter.Mask, 0xFFu);
  // 0x19930A00 is priority 6 << 26, vendor 0x193 << 16 and device 0x0A << 8. The exclusive or
  // inverts it within the fixed bits, as Code requires.
  EXPECT_EQ(filter.Code, 0x1FFFFF00u ^ 0x19930A00u);
  // Field 0 takes the whole identifier, so all 29 boxes become checked and neither mask nor code
  // keeps a bit.
  dialog.FieldEdit(0)->setText(QStringLiteral("0x1FFFFFFF"));
  dialog.ControlsToFilter(filter);
  EXPECT_EQ(filter.Mask, 0u);
  EXPECT_EQ(filter.Code, 0u);
}

TEST_F(CANFilterDialog, TheTestFieldShowsWhetherAnIdPasses) {
  TDialogCANMonitorFilter dialog(nullptr, Dir.path());
  dialog.SetAllBits(1);
  dialog.BitBox(0)->setCheckState(Qt::Checked);
  // Green means accepted, red rejected, and gray that the text is no identifier of 29 bits.
  // 0x1FFFFFFF has bit 0 set and still shows red, as it lies above the largest accepted
  // identifier. The three capture boxes are still checked, yet 1 and 0x3 must show green.
  const struct {
    const char* Text;
    QColor Colour;
  } cases[] = {{"1", QColor(0, 255, 0)},   {"0x3", QColor(0, 255, 0)},       {"2", QColor(255, 0, 0)},
               {"x", QColor(128, 128, 128)}, {"-1", QColor(128, 128, 128)}, {"0x20000000", QColor(128, 128, 128)},
               {" 0x1FFFFFFF ", QColor(255, 0, 0)}};
  for (const auto& c : cases) {
    dialog.TestEdit()->setText(QString::fromLatin1(c.Text));
    dialog.IdleUpdate();
    EXPECT_EQ(dialog.TestColour(), c.Colour) << c.Text;
  }
}

TEST_F(CANFilterDialog, IgnoredIdsAreAddedOnceEditedAndDeleted) {
  TDialogCANMonitorFilter dialog(nullptr, Dir.path());
  {
    auto answer = Answer(QStringLiteral("0x10"));
    dialog.ButtonAddClick();
  }
  {
    // Duplicates are found by value, not by text: " 16 " is trimmed, read as decimal and equals
    // 0x10.
    auto answer = Answer(QStringLiteral(" 16 "));
    dialog.ButtonAddClick();
  }
  {
    auto answer = Answer(QStringLiteral("0x20000000"));
    dialog.ButtonAddClick();
  }
  {
    auto answer = Answer(QStringLiteral("seven"));
    dialog.ButtonAddClick();
  }
  {
    // A cancelled query adds nothing and reports nothing, which is why five clicks give only three
    // messages.
    auto answer = Answer(QStringLiteral("5"), false);
    dialog.ButtonAddClick();
  }
  EXPECT_EQ(Errors.Shown, (std::vector<std::string>{"Already exist", "Illegal Id number", "Illegal Id number"}));
  ASSERT_EQ(dialog.IgnoreList()->count(), 1);
  EXPECT_EQ(dialog.IgnoreList()->item(0)->text(), QStringLiteral("0x00000010"));
  dialog.IdleUpdate();
  // The buttons follow the selection only at an idle update, so one is needed after each change of
  // it.
  EXPECT_FALSE(dialog.EditButton()->isEnabled());
  dialog.IgnoreList()->item(0)->setSelected(true);
  dialog.IdleUpdate();
  EXPECT_TRUE(dialog.EditButton()->isEnabled());
  EXPECT_TRUE(dialog.DeleteButton()->isEnabled());
  {
    // Edit adds the new value beside the selected one.
    auto answer = Answer(QStringLiteral("0x7ff"));
    dialog.ButtonEditClick();
  }
  ASSERT_EQ(dialog.IgnoreList()->count(), 2);
  TCANAcceptanceFilter filter;
  dialog.ControlsToFilter(filter);
  EXPECT_EQ(filter.Ignore, (std::vector<std::uint32_t>{0x10, 0x7FF}));
  // Item 0 was selected earlier; without clearing it the deletion could take both entries.
  dialog.IgnoreList()->clearSelection();
  dialog.IgnoreList()->item(1)->setSelected(true);
  dialog.ButtonDeleteClick();
  dialog.ControlsToFilter(filter);
  EXPECT_EQ(filter.Ignore, std::vector<std::uint32_t>{0x10});
}

TEST_F(CANFilterDialog, NamedFiltersAreSavedLoadedAndListed) {
  TDialogCANMonitorFilter dialog(nullptr, Dir.path());
  dialog.SetAllBits(0);
  dialog.SelectBox()->setChecked(false);
  // With an empty name, Save asks for one through the input query; with a name in the box, as for
  // "ones" below, it saves without asking.
  dialog.NameBox()->setEditText(QString());
  {
    auto answer = Answer(QStringLiteral("zeros"));
    dialog.ButtonSaveClick();
  }
  {
    auto answer = Answer(QString(), false);  // cancelled: nothing saved
    dialog.ButtonSaveClick();
  }
  dialog.SetAllBits(2);
  dialog.NameBox()->setEditText(QStringLiteral("ones"));
  dialog.ButtonSaveClick();
  ASSERT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("Misc/CANFilter.cfg"))));
  // Written through the dialog's own file object, so FillNames reads the same data; a section
  // whose name starts with a dot must not be listed.
  dialog.File().WriteString(QStringLiteral(".hidden"), QStringLiteral("Code"), QStringLiteral("1"));
  dialog.FillNames();
  QStringList names;
  for (int i = 0; i < dialog.NameBox()->count(); ++i) names << dialog.NameBox()->itemText(i);
  EXPECT_EQ(names, QStringList({"ones", "zeros"}));

  // The boxes are all checked at this point, so the values below can only come from loading.
  // "zeros" was saved with all boxes unchecked: each bit must be 0, which gives a full Code and an
  // empty Mask.
  dialog.NameBox()->setEditText(QStringLiteral("zeros"));
  dialog.ButtonLoadClick();
  TCANAcceptanceFilter filter;
  dialog.ControlsToFilter(filter);
  EXPECT_EQ(filter.Code, 0x1FFFFFFFu);
  EXPECT_EQ(filter.Mask, 0u);
  EXPECT_FALSE(filter.Select);
  dialog.NameBox()->setEditText(QStringLiteral("unknown"));
  // Loading an unknown name does not leave the boxes as they were: it shows the filter that a
  // missing section reads as, with the echo box off.
  dialog.ButtonLoadClick();
  dialog.ControlsToFilter(filter);
  EXPECT_EQ(filter.Mask, 0x1FFFFFFFu);
  EXPECT_FALSE(filter.Select);
  EXPECT_EQ(filter.CaptureFlags, 3u);
}

}  // namespace
