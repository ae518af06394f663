/*
 * Checks the COM port window, the filling of a drop-down and the port service against a pool that
 * reads a temporary folder, so the results don't depend on the machine's own serial devices. The
 * fixture fills the folder with empty files, points a TCOMPool at it and refreshes it; the dialog
 * and the service then receive that pool by pointer. The remaining tests need no pool: one reads
 * port numbers out of entry texts, the others read user devices from an ini file.
 */
#include "Hardware/COMPool.h"
#include "Hardware/COMPortService.h"
#include "Hardware/DialogSelectCOM.h"

#include "Core/COMPortService.h"
#include "Core/IniFile.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace {

// A pool over a fake device folder with ttyUSB0 (33), ttyACM1 (66) and ttyUSB3 (36).
class SelectCOM : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    QDir(Root.path()).mkpath(QStringLiteral("dev"));
    Dev = (Root.path() + "/dev").toStdString();
    // Opening the stream creates the file, and the temporary closes it at the end of the
    // statement, so all three exist before Refresh looks for them.
    for (const char* name : {"ttyUSB0", "ttyACM1", "ttyUSB3"}) std::ofstream(Dev + "/" + name) << "";
    Pool.SetFolders(Dev, Dev + "/nosys");
    Pool.Refresh();
  }
  // Declared before Pool and therefore destroyed after it: the folder outlives the pool that
  // points at it.
  QTemporaryDir Root;
  std::string Dev;
  TCOMPool Pool;
};

TEST_F(SelectCOM, TheWindowListsThePortsWithTheirPathsAndSelectsTheFirst) {
  TDialogSelectCOM dialog(nullptr, QString(), &Pool);
  const auto entries = dialog.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->text(), QString::fromStdString("COM33 (" + Dev + "/ttyUSB0)"));
  // ttyUSB3 was created last but comes second: entries are ordered by port number (33, 36, 66),
  // not by creation.
  EXPECT_EQ(entries[1]->text().left(5), QStringLiteral("COM36"));
  EXPECT_EQ(entries[2]->text().left(5), QStringLiteral("COM66"));
  EXPECT_EQ(dialog.Group()->title(), QStringLiteral("Avail COM ports"));
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.SelectedPort(), 33);
  QTest::mouseClick(entries[2], Qt::LeftButton);
  EXPECT_EQ(dialog.SelectedPort(), 66);
}

TEST_F(SelectCOM, TheMaskFiltersTheEntries) {
  // The lower-case mask still finds ttyACM1, so matching ignores case.
  TDialogSelectCOM dialog(nullptr, QStringLiteral("*acm*"), &Pool);
  ASSERT_EQ(dialog.Entries().size(), 1u);
  EXPECT_EQ(dialog.SelectedPort(), 66);
}

TEST_F(SelectCOM, WithoutPortsOkIsDisabledAndNothingIsSelected) {
  TDialogSelectCOM dialog(nullptr, QStringLiteral("*none*"), &Pool);
  EXPECT_TRUE(dialog.Entries().empty());
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.SelectedPort(), -1);
}

TEST_F(SelectCOM, OkAcceptsAndCancelRejects) {
  {
    TDialogSelectCOM dialog(nullptr, QString(), &Pool);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  {
    TDialogSelectCOM dialog(nullptr, QString(), &Pool);
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
}

// Reading stops at the first character after the digits: "COM7 (/dev/ttyS6)" gives 7, and "x12y3"
// gives 12, not 123. Without a digit, or with a number too large to hold, the result is -1.
TEST(SelectCOMEntryText, ThePortIsTheNumberFromTheFirstDigitOn) {
  const struct {
    const char* Text;
    int Port;
  } cases[] = {
      {"COM7", 7}, {"COM7 (/dev/ttyS6)", 7}, {"COM255", 255}, {"COM", -1}, {"", -1}, {"x12y3", 12},
      {"COM99999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TDialogSelectCOM::PortOfEntryText(c.Text), c.Port) << c.Text;
}

TEST_F(SelectCOM, TheDropDownGetsThePortsAndKeepsItsText) {
  QComboBox box;
  box.setEditable(true);
  box.setEditText(QStringLiteral("COM5"));
  TCOMPortServiceHardware service(&Pool);
  // COM5 is not among the two ports that pass the mask, so this also shows that filling the list
  // doesn't replace a typed text.
  service.FillComboBox(box, QStringLiteral("*USB*"));
  ASSERT_EQ(box.count(), 2);
  EXPECT_EQ(box.itemText(0), QStringLiteral("COM33"));
  EXPECT_EQ(box.itemText(1), QStringLiteral("COM36"));
  EXPECT_EQ(box.itemData(1, Qt::ToolTipRole).toString(), QString::fromStdString(Dev + "/ttyUSB3"));
  EXPECT_EQ(box.currentText(), QStringLiteral("COM5"));
}

TEST_F(SelectCOM, TheBlockFunctionsSeeThePoolThroughTheService) {
  TCOMPortServiceHardware service(&Pool);
  EXPECT_TRUE(service.IsAvailable(33));
  // 33 + 256 = 289 is found as port 33: a multiple of 256 in the number is ignored.
  EXPECT_TRUE(service.IsAvailable(33 + 256));
  EXPECT_FALSE(service.IsAvailable(34));
  EXPECT_EQ(service.GetDevice(66), Dev + "/ttyACM1");
}

}  // namespace

namespace {

TEST(COMPoolSettings, NumberedKeysGiveTheUserDevicesTheirPorts) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    std::ofstream(dir.path().toStdString() + "/settings.ini")
        << "[COMPool]\nDevice1=/tmp/vela-a\nDevice3= /tmp/vela-c \nDevice200=/tmp/never\n";
  }
  TIniFile settings(dir.path() + "/settings.ini");
  // Device n lands at index n - 1. The missing Device2 leaves an empty string so that Device3
  // keeps its place, the blanks around its path are trimmed, and Device200 neither appears nor
  // lengthens the list.
  const std::vector<std::string> expected = {"/tmp/vela-a", "", "/tmp/vela-c"};
  EXPECT_EQ(COMPoolUserDevices(settings), expected);
}

TEST(COMPoolSettings, NoSectionGivesNoUserDevices) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TIniFile settings(dir.path() + "/missing.ini");
  EXPECT_TRUE(COMPoolUserDevices(settings).empty());
}

}  // namespace
