// The TinkerForge scanner against a stand-in daemon on the loopback address: the tree of
// bricks and bricklets, the filter, repeated reports, picking in each mode with its
// address text, the errors of a failed scan, and its control image.
#include "Hardware/DialogTinkerForge.h"

#include "Core/IPPoolService.h"
#include "Core/IniFile.h"
#include "FakeBrickd.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class TRecordingIPPool : public TIPPoolService {
public:
  void Add(const std::string& address, const std::string& group) override { Added.push_back(address + " " + group); }
  void Write(const std::string& address, const std::string& key, const std::string& value) override {
    Written.push_back(address + " " + key + "=" + value);
  }
  // The pool offers no addresses, so the dialog gets its host from the settings alone.
  void FillComboBox(QComboBox&, const QString&) override {}
  bool SelectAddress(QWidget*, QString&) override { return false; }
  std::vector<std::string> Added, Written;
};

// Gives each test a fake daemon, a settings file that leads the dialog to it, and a recording
// address pool. A test sets up what differs, calls Make, lets WaitForRows move the reports into
// the tree, and then compares the rows or picks one.
class DialogTinkerForgeTest : public ::testing::Test {
protected:
  DialogTinkerForgeTest() {
    // The members are already built when this body runs, so the registered pointer is valid; the
    // destructor takes it back before Pool goes away.
    Services::SetIPPool(&Pool);
    Settings = std::make_unique<TIniFile>(Folder.path() + "/settings.ini");
    Settings->WriteString("DialogTinkerForge", "IP", "127.0.0.1");
    // The port comes from the running daemon, which is why the expected texts below are put
    // together from Daemon.Port().
    Settings->WriteInteger("DialogTinkerForge", "Port", Daemon.Port());
    Settings->WriteInteger("Licence", "Level", 3);
    // Each entry starts with the device's UID, its parent's UID, its position and its device
    // number. Of these seven reports five become rows: the second dXj is a repeat and orp has no
    // parent in the tree. With the root that makes the six rows the tests wait for.
    Daemon.SetDevices({{"6xhY2H", "0", '0', 13, 0},
                       {"dXj", "6xhY2H", 'a', 216, 0},
                       {"dXk", "6xhY2H", 'b', 21, 0},
                       {"eF1", "6xhY2H", 'c', 2113, 0},
                       {"zz9", "6xhY2H", 'd', 999, 0},
                       {"dXj", "6xhY2H", 'a', 216, 0},  // reported twice
                       {"orp", "NoSuch", 'a', 216, 0}}); // parent not in the tree
  }
  ~DialogTinkerForgeTest() override { Services::SetIPPool(nullptr); }

  std::unique_ptr<TDialogTinkerForge> Make(const QString& filter, int mode) {
    // The dialog gets a plain pointer to Settings, so it must not outlive the fixture; the tests
    // hold it in a local variable, which ends first.
    auto dialog = std::make_unique<TDialogTinkerForge>(nullptr, filter, mode, Settings.get());
    // Replacing the ping here is early enough, because the first scan waits for the event loop.
    // The scan then goes straight on to connecting.
    dialog->SetPing([](const QString&) { return true; });
    return dialog;
  }
  // Lets the first scan run and waits until the expected count of rows is in the tree.
  static bool WaitForRows(TDialogTinkerForge& dialog, int rows) {
    // Each poll calls TakeEnumerations, since that is what brings received reports into the tree.
    // The count includes the root. Comparing with >= lets a surplus row end the wait, so the exact
    // comparison afterwards can show it instead of a timeout.
    return QTest::qWaitFor([&] {
      dialog.TakeEnumerations();
      int n = 0;
      for (QTreeWidgetItemIterator it(dialog.Tree()); *it; ++it) ++n;
      return n >= rows;
    }, 5000);
  }
  // Writes the tree top down, one string a row, with the five cells joined by semicolons and two
  // blanks for each ancestor. A bricklet under its brick thus starts with four blanks, and one
  // comparison covers texts, order and nesting.
  static QStringList Rows(TDialogTinkerForge& dialog) {
    QStringList rows;
    for (QTreeWidgetItemIterator it(dialog.Tree()); *it; ++it) {
      QStringList cells;
      for (int c = 0; c < 5; ++c) cells << (*it)->text(c);
      QString indent;
      for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) indent += "  ";
      rows << indent + cells.join(';');
    }
    return rows;
  }
  // Gives nullptr when no row has this UID in column 1. Callers use the result unchecked, so they
  // wait for the full count of rows first.
  static QTreeWidgetItem* Row(TDialogTinkerForge& dialog, const QString& uid) {
    for (QTreeWidgetItemIterator it(dialog.Tree()); *it; ++it)
      if ((*it)->text(1) == uid) return *it;
    return nullptr;
  }

  // Declared first, so the services are in place before the other members are built and stay until
  // those are gone.
  TScopedServices Services_;
  TRecordingIPPool Pool;
  QTemporaryDir Folder;
  std::unique_ptr<TIniFile> Settings;
  TFakeBrickd Daemon;
};

TEST_F(DialogTinkerForgeTest, AScanListsBricksUnderTheDaemonAndBrickletsUnderTheirBrickOnce) {
  auto dialog = Make("", TDialogTinkerForge::ModeView);
  ASSERT_TRUE(WaitForRows(*dialog, 6));
  QTest::qWait(200);  // late answers arrive meanwhile: none may list a device twice
  dialog->TakeEnumerations();
  const QString root = "127.0.0.1:" + QString::number(Daemon.Port());
  EXPECT_EQ(Rows(*dialog), QStringList({root + ";;;;", "  Master Brick;6xhY2H;0;2.0.5;1.0.0",
                                        "    Temperature Bricklet;dXj;a;2.0.5;1.0.0",
                                        "    Ambient Light Bricklet;dXk;b;2.0.5;1.0.0",
                                        "    Temperature Bricklet 2.0;eF1;c;2.0.5;1.0.0", "    999;zz9;d;2.0.5;1.0.0"}));
  EXPECT_TRUE(dialog->OkButton()->isHidden());
  // The dialog is never shown in this test, so isVisible would be false for any child; isVisibleTo
  // asks whether the panel would appear with its dialog.
  EXPECT_TRUE(dialog->ActionPanel()->isVisibleTo(dialog.get()));
  // Only the brick is written to the pool, not its bricklets, and its repeated listing is not
  // either.
  EXPECT_EQ(Pool.Written, std::vector<std::string>{"127.0.0.1 6xhY2H=Brick"});
  EXPECT_EQ(Pool.Added, (std::vector<std::string>{"127.0.0.1 TinkerForge", "127.0.0.1 TinkerForge"}));
  EXPECT_EQ(Settings->ReadInteger("DialogTinkerForge", "Port", 0), Daemon.Port());
  // In view mode every row but the root can be selected, and a double click picks nothing.
  EXPECT_FALSE(dialog->Tree()->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
  QTreeWidgetItem* bricklet = Row(*dialog, "dXj");
  EXPECT_TRUE(bricklet->flags() & Qt::ItemIsSelectable);
  // Emitting the signal runs the dialog's handler directly, without needing a shown window or a
  // row's position.
  emit dialog->Tree()->itemDoubleClicked(bricklet, 0);
  EXPECT_TRUE(dialog->Selection().isEmpty());
  // The Copy buttons follow the selection.
  dialog->Tree()->setCurrentItem(bricklet);
  EXPECT_EQ(dialog->CopyNameButton()->toolTip(), "Temperature Bricklet");
  // The port is part of the text because it differs from 4223, which AddressText leaves out.
  EXPECT_EQ(dialog->CopyUIDButton()->toolTip(), "127.0.0.1:" + QString::number(Daemon.Port()) + "/dXj");
  dialog->Tree()->setCurrentItem(Row(*dialog, "6xhY2H"));
  EXPECT_TRUE(dialog->CopyNameButton()->isEnabled());
  EXPECT_FALSE(dialog->CopyUIDButton()->isEnabled());
  // A second scan clears the tree and lists each device once again.
  dialog->Scan();
  // This wait means something only because Scan empties the tree before it returns; six old rows
  // would satisfy it at once.
  ASSERT_TRUE(WaitForRows(*dialog, 6));
  QTest::qWait(200);  // late answers arrive meanwhile: none may list a device twice
  dialog->TakeEnumerations();
  EXPECT_EQ(Rows(*dialog).size(), 6);
}

TEST_F(DialogTinkerForgeTest, TheFilterKeepsMatchingBrickletsAndEveryBrick) {
  auto dialog = Make("Temp", TDialogTinkerForge::ModeBricklet);
  // Four rows are the root, the brick and the two Temperature bricklets. "Master Brick" doesn't
  // contain "Temp" but stays, as the bricklets need their parent.
  ASSERT_TRUE(WaitForRows(*dialog, 4));
  QTest::qWait(200);  // late answers arrive meanwhile: none may list a device twice
  dialog->TakeEnumerations();
  QStringList uids;
  for (QTreeWidgetItemIterator it(dialog->Tree()); *it; ++it) uids << (*it)->text(1);
  EXPECT_EQ(uids, QStringList({"", "6xhY2H", "dXj", "eF1"}));
  // Bricklet mode: the first matching bricklet is selected, bricks cannot be.
  ASSERT_EQ(dialog->Tree()->selectedItems().size(), 1);
  EXPECT_EQ(dialog->Tree()->selectedItems()[0]->text(1), "dXj");
  EXPECT_FALSE(Row(*dialog, "6xhY2H")->flags() & Qt::ItemIsSelectable);
  EXPECT_FALSE(dialog->OkButton()->isHidden());
  // eF1 is not the row selected beforehand, so the result must come from the row that was
  // double-clicked.
  emit dialog->Tree()->itemDoubleClicked(Row(*dialog, "eF1"), 0);
  const QString expected = "127.0.0.1:" + QString::number(Daemon.Port()) + "/eF1";
  EXPECT_EQ(dialog->Selection(), expected);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(DialogTinkerForgeTest, BrickModePicksBricksOnly) {
  auto dialog = Make("", TDialogTinkerForge::ModeBrick);
  ASSERT_TRUE(WaitForRows(*dialog, 6));
  // The refused pick leaves the dialog usable: the brick can still be picked right after it.
  emit dialog->Tree()->itemDoubleClicked(Row(*dialog, "dXj"), 0);
  EXPECT_TRUE(dialog->Selection().isEmpty());
  emit dialog->Tree()->itemDoubleClicked(Row(*dialog, "6xhY2H"), 0);
  EXPECT_EQ(dialog->Selection(), "127.0.0.1:" + QString::number(Daemon.Port()) + "/6xhY2H");
}

// A selected entry of the host list lies on 0x11D7FF (Windows order: red FF, green D7,
// blue 11); an entry that is not selected does not.
TEST_F(DialogTinkerForgeTest, ASelectedHostEntryIsDrawnOnItsColour) {
  auto dialog = Make(QString(), 0);
  QComboBox* box = dialog->HostBox();
  box->addItem(QStringLiteral("192.168.0.7"));
  const auto draw = [&](bool selected) {
    QImage image(160, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(box->view());
    // initFrom fills in the rectangle and state of the view, so both are set after it.
    option.rect = image.rect();
    option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
    box->itemDelegate()->paint(&painter, option, box->model()->index(0, 0));
    // The painter refers to the local image and has to finish before that image is returned.
    painter.end();
    return image;
  };
  const QImage selected = draw(true);
  // Pixel 150 lies to the right of the short address text, so it shows the background and not a
  // letter.
  EXPECT_EQ(QColor(selected.pixel(150, 10)), QColor(0xFF, 0xD7, 0x11));
  EXPECT_EQ(QColor(selected.pixel(1, 1)), QColor(0xFF, 0xD7, 0x11));
  EXPECT_NE(QColor(draw(false).pixel(150, 10)), QColor(0xFF, 0xD7, 0x11));
}

TEST(DialogTinkerForgeTexts, AddressTextsAndDeviceNames) {
  EXPECT_EQ(TDialogTinkerForge::AddressText("localhost", 4223, "dXj"), "dXj");
  EXPECT_EQ(TDialogTinkerForge::AddressText("127.0.0.1", 4223, "dXj"), "dXj");
  EXPECT_EQ(TDialogTinkerForge::AddressText("192.168.1.20", 4223, "dXj"), "192.168.1.20/dXj");
  EXPECT_EQ(TDialogTinkerForge::AddressText("192.168.1.20", 4224, "dXj"), "192.168.1.20:4224/dXj");
  EXPECT_EQ(TDialogTinkerForge::AddressText("127.0.0.1", 4224, "dXj"), "127.0.0.1:4224/dXj");
  EXPECT_EQ(TDialogTinkerForge::DeviceName(11), "DC Brick");
  EXPECT_EQ(TDialogTinkerForge::DeviceName(2119), "Dual Button Bricklet 2.0");
  EXPECT_EQ(TDialogTinkerForge::DeviceName(12), "12");
}

TEST_F(DialogTinkerForgeTest, AFailedScanShowsItsErrorAndLeavesTheRootAlone) {
  auto dialog = Make("", TDialogTinkerForge::ModeView);
  // The ping still succeeds, so the scan gets as far as the connection and fails there. Stopping
  // the daemon after Make is in time because the first scan hasn't run yet.
  Daemon.StopListening();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Services_.ErrorDisplay.Errors.empty(); }, 20000));
  EXPECT_EQ(dialog->Tree()->topLevelItemCount(), 1);
  EXPECT_EQ(dialog->Tree()->topLevelItem(0)->childCount(), 0);
  ASSERT_EQ(Services_.ErrorDisplay.Errors.size(), 1u);
  EXPECT_NE(Services_.ErrorDisplay.Errors[0].find("Can't connect to 127.0.0.1"), std::string::npos);
  EXPECT_NE(Services_.ErrorDisplay.Errors[0].find("TinkerForgeDlg"), std::string::npos);
  dialog->SetPing([](const QString&) { return false; });
  dialog->Scan();
  // No wait is needed here: a missing ping answer is reported before Scan returns, and as a second
  // error beside the first.
  ASSERT_EQ(Services_.ErrorDisplay.Errors.size(), 2u);
  EXPECT_NE(Services_.ErrorDisplay.Errors[1].find("No ping response"), std::string::npos);
  EXPECT_FALSE(dialog->ScanButton()->isEnabled()) << "until the busy counter ran down";
}

TEST_F(DialogTinkerForgeTest, TheScannerIsSavedAsAPicture) {
  auto dialog = Make("", TDialogTinkerForge::ModeBricklet);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  ASSERT_TRUE(WaitForRows(*dialog, 6));
  QTest::qWait(200);  // late answers arrive meanwhile: none may list a device twice
  dialog->TakeEnumerations();
  const QImage image = dialog->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

TEST_F(DialogTinkerForgeTest, TheScannerInViewModeForABeginnerIsSavedAsAPicture) {
  // Replaces the fixture's level 3 before the dialog is made. At level 3 view mode offers the
  // action panel; at level 1 it stays hidden.
  Settings->WriteInteger("Licence", "Level", 1);
  auto dialog = Make("Temp", TDialogTinkerForge::ModeView);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  ASSERT_TRUE(WaitForRows(*dialog, 4));
  QTest::qWait(200);  // late answers arrive meanwhile: none may list a device twice
  dialog->TakeEnumerations();
  EXPECT_FALSE(dialog->ActionPanel()->isVisible());
  EXPECT_FALSE(dialog->OkButton()->isVisible());
  const QImage image = dialog->grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
