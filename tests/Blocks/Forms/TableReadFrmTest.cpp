// The table-read window: opening on a block whose file exists reads the table and names
// the output pins; browsing, the output shapes, the row edits, the separator box, and
// saving with an empty row edit; a bad file is reported with the format hint.
#include "Blocks/Forms/TableReadFrm.h"
#include "Blocks/TableRead.h"
#include "Core/History.h"
#include "Core/Matrix.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "FormsTestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TableReadFrmTest : public ::testing::Test {
protected:
  QString Write(const QString& name, const std::string& text) {
    const QString path = Dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
    return path;
  }
  std::vector<std::string> PinNames() {
    std::vector<std::string> names;
    for (int i = 0; i < block.Outputs().Count(); ++i) names.push_back(block.Outputs().GetPin(i)->GetName());
    return names;
  }
  template <class T>
  static T* Child(QWidget& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
  }

  TRecordingErrors errors;
  TRecordingHost host;
  QTemporaryDir Dir;
  TBlockTableRead block{"Table1"};
};

}  // namespace

TEST_F(TableReadFrmTest, OpeningOnAnExistingFileReadsTheTableAndNamesThePins) {
  block.SetFile(Write("t.csv", "Time s;Value A\n1;2\n3;4\n5;6\n"));
  block.SetEndRow(2);
  TFormTableRead window(nullptr, &block);
  EXPECT_EQ(Child<QLineEdit>(window, "EditCols")->text(), "2");
  EXPECT_EQ(Child<QLineEdit>(window, "EditRows")->text(), "3");
  EXPECT_EQ(Child<QLineEdit>(window, "EditEndRow")->text(), "2");
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"Times", "ValueA"}));
  EXPECT_FALSE(window.IsModified());
  EXPECT_FALSE(Child<QPushButton>(window, "ButtonSave")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(window, "ButtonReload")->isEnabled());
  EXPECT_TRUE(errors.Messages.empty());
}

TEST_F(TableReadFrmTest, OutputShapesSwitchThePinsAndKeepTheFirstConnection) {
  block.SetFile(Write("t.csv", "a;b;c\n1;2;3\n"));
  TFormTableRead window(nullptr, &block);
  ASSERT_EQ(block.Outputs().Count(), 3);
  block.Outputs().GetPin(0)->SetSignal("first", TPin::SlotSignal);
  QTest::mouseClick(Child<QRadioButton>(window, "RadioOutput1"), Qt::LeftButton);
  EXPECT_EQ(block.OutputType(), 1);
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"q"}));
  QTest::mouseClick(Child<QRadioButton>(window, "RadioOutput0"), Qt::LeftButton);
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(block.Outputs().GetPin(0)->GetSignal(TPin::SlotSignal), "first");
  EXPECT_TRUE(window.IsModified());
}

TEST_F(TableReadFrmTest, BrowsingTakesTheFileIntoTheHistoryAndResetsTheRows) {
  TFormTableRead window(nullptr, &block);
  Child<QLineEdit>(window, "EditStartRow")->setText("4");
  window.BrowseTo(Write("b.csv", "1\n2\n"));
  EXPECT_EQ(block.History().Entries(), QStringList{Dir.filePath("b.csv")});
  EXPECT_EQ(Child<QLineEdit>(window, "EditStartRow")->text(), "1");
  EXPECT_EQ(block.Table().Rows(), 2);
  EXPECT_EQ(PinNames(), (std::vector<std::string>{"q"}));
  EXPECT_TRUE(window.IsModified());
}

TEST_F(TableReadFrmTest, RowEditsEvaluateAndAreBounded) {
  TFormTableRead window(nullptr, &block);
  auto* start = Child<QLineEdit>(window, "EditStartRow");
  auto* end = Child<QLineEdit>(window, "EditEndRow");
  start->setText("2 * 3.7");
  QTest::keyClick(start, Qt::Key_Return);
  EXPECT_EQ(block.StartRow(), 7);
  EXPECT_EQ(start->text(), "7");
  start->setText("-5");
  QTest::keyClick(start, Qt::Key_Return);
  EXPECT_EQ(block.StartRow(), 1);
  end->setText("-1");
  QTest::keyClick(end, Qt::Key_Return);
  EXPECT_EQ(block.EndRow(), 0);
  EXPECT_TRUE(errors.Messages.empty());
}

TEST_F(TableReadFrmTest, TheSeparatorBoxKeepsOneCharacter) {
  TFormTableRead window(nullptr, &block);
  auto* box = Child<QComboBox>(window, "ComboBoxSeperator");
  box->setEditText(";,");
  EXPECT_EQ(box->currentText(), ",");
  box->setEditText("");
  EXPECT_EQ(box->currentText(), ";");
}

TEST_F(TableReadFrmTest, SavingWithAnEmptyRowEditShowsTheErrorAndTakesNothing) {
  TFormTableRead window(nullptr, &block);
  Child<QComboBox>(window, "ComboBoxPath")->setEditText("other.csv");
  Child<QLineEdit>(window, "EditEndRow")->setText("");
  window.Save();
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_NE(errors.Messages[0].find("End row"), std::string::npos) << errors.Messages[0];
  EXPECT_EQ(block.File(), "");
}

TEST_F(TableReadFrmTest, ABadFileIsReportedAndTheTableStays) {
  block.SetFile(Write("t.csv", "1;2\n"));
  TFormTableRead window(nullptr, &block);
  ASSERT_EQ(block.Table().Columns(), 2);
  Write("t.csv", "1;2\n3;x\n");
  window.ReloadFile();
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_NE(errors.Messages[0].find("Can't convert row 2, columne 2"), std::string::npos) << errors.Messages[0];
  EXPECT_EQ(block.Table().Columns(), 2);
  EXPECT_EQ(block.Table().Get(1, 0), 2.0);
}
