/*
 * Tests the address pool dialog through its widgets, and saves pictures of it and of the console
 * with syslog lines. The fixture fills a pool over a temporary ini file, and each test then builds
 * a dialog on that pool and reads the tree back. Entries have to be in the pool before the dialog
 * is built or its filter is set, as the tests do. In the tree, column 0 holds the address or node
 * text, 1 the time added, 2 the ping result and 3 a note on the address.
 */
#include "Targets/DialogIPPool.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Frames/FrameConsole.h"
#include "Targets/ICMP.h"
#include "Targets/IPPool.h"
#include "Targets/SyslogConsole.h"
#include "common/ControlImage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

class DialogIPPoolFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Pool.Add("192.168.0.17", "StatusCode");
    Pool.Add("192.168.0.20", "SysLog.51514");
    Pool.Add("192.168.0.20", "CN-Controller");
    Pool.Write("192.168.0.20", "MAC", "00:11:22:33:44:55");
    Pool.Write("192.168.0.20", "Startup", "2024-05-01 10:00");
    Pool.Add("127.0.0.1", "Local address");
    Pool.Add("169.254.1.2", "TinkerForge");
    // A section that is no address, in the same ini file; the expected lists show that the tree
    // leaves it out.
    Ini.WriteString("MainWindow", "Left", "10");
  }
  static QStringList TopLevel(const TDialogIPPool& dialog) {
    QStringList texts;
    for (int i = 0; i < dialog.Tree()->topLevelItemCount(); ++i) texts << dialog.Tree()->topLevelItem(i)->text(0);
    return texts;
  }
  // The order of these three matters: the ini file lies in Dir and Pool works on Ini, so each is
  // built after what it needs and destroyed before it.
  QTemporaryDir Dir;
  TIniFile Ini{Dir.filePath("settings.ini")};
  TIPPool Pool{Ini};
};
using DialogIPPoolScreenshot = DialogIPPoolFixture;
using DialogIPPool = DialogIPPoolFixture;

TEST_F(DialogIPPool, TheFilterSuggestionsSelectAddressesByGroup) {
  TDialogIPPool dialog(nullptr, "", true, &Pool);
  QStringList suggestions;
  for (int i = 0; i < dialog.Filter()->count(); ++i) suggestions << dialog.Filter()->itemText(i);
  // SysLog.51514 is offered as SysLog.* and CN-Controller as CN*, while SN* is offered although no
  // entry has such a group.
  EXPECT_EQ(suggestions, QStringList({"CN*", "Local address", "SN*", "StatusCode", "SysLog.*", "TinkerForge"}));
  EXPECT_EQ(TopLevel(dialog), QStringList({"127.0.0.1", "169.254.1.2", "192.168.0.17", "192.168.0.20"}));
  const struct {
    const char* Mask;
    QStringList Listed;
  } cases[] = {
      {"StatusCode", {"192.168.0.17"}},         {"SysLog.*", {"192.168.0.20"}}, {"CN*", {"192.168.0.20"}},
      {"Local address", {"127.0.0.1"}},         {"TinkerForge", {"169.254.1.2"}}, {"SN*", {}},
      {"192.168.*", {"192.168.0.17", "192.168.0.20"}}, {"", {"127.0.0.1", "169.254.1.2", "192.168.0.17", "192.168.0.20"}},
  };
  // A mask can match a group or the address itself, and the empty mask lists all four. The tree
  // follows the edit text at once, with no turn of the event loop.
  for (const auto& c : cases) {
    dialog.Filter()->setEditText(c.Mask);
    EXPECT_EQ(TopLevel(dialog), c.Listed) << c.Mask;
  }
}

TEST_F(DialogIPPool, NodesShowGroupsValuesAndInfo) {
  TDialogIPPool dialog(nullptr, "", true, &Pool);
  QTreeWidgetItem* target = dialog.Tree()->topLevelItem(3);
  ASSERT_EQ(target->childCount(), 3);
  EXPECT_EQ(target->child(0)->text(0), "SysLog.51514");
  EXPECT_EQ(target->child(1)->text(0), "CN-Controller");
  // The values share one node after the groups, so row 3 has three children: two groups and
  // Values.
  EXPECT_EQ(target->child(2)->text(0), "Values");
  EXPECT_EQ(target->child(2)->child(0)->text(0), "MAC=00:11:22:33:44:55");
  EXPECT_FALSE(target->text(1).isEmpty());
  EXPECT_EQ(dialog.Tree()->topLevelItem(0)->text(3), "Localhost");
  EXPECT_EQ(dialog.Tree()->topLevelItem(1)->text(3), "Zero config");
  EXPECT_EQ(target->text(3), "");
}

// Guards that every entry shows the time it was added, to the second, not one rounded
// time for all.
TEST_F(DialogIPPool, EachEntryShowsTheTimeItWasAdded) {
  // 19:04:00 and 19:22:30 of one day.
  Ini.WriteString("192.168.0.17", ".Add", TIPPool::AddStamp(46371.0 + (19 * 3600 + 4 * 60) / 86400.0));
  // The whole part is the day and the fraction the time: 19:22:30 is 69750 s, and 69750 / 86400 is
  // about 0.8073. The 30 seconds would be lost if the time were rounded to minutes.
  Ini.WriteString("192.168.0.20", ".Add", TIPPool::AddStamp(46371.0 + (19 * 3600 + 22 * 60 + 30) / 86400.0));
  TDialogIPPool dialog(nullptr, "", true, &Pool);
  const QString first = dialog.Tree()->topLevelItem(2)->text(1);
  const QString second = dialog.Tree()->topLevelItem(3)->text(1);
  EXPECT_TRUE(first.endsWith(" 19:04:00")) << first.toStdString();
  EXPECT_TRUE(second.endsWith(" 19:22:30")) << second.toStdString();
}

TEST_F(DialogIPPool, BrowseModeOnlyCloses) {
  TDialogIPPool dialog(nullptr, "", true, &Pool);
  // isVisible() is false for any child of a hidden dialog, so without show() the check of the OK
  // button would prove nothing.
  dialog.show();
  EXPECT_FALSE(dialog.OkButton()->isVisible());
  EXPECT_EQ(dialog.CancelButton()->text(), "&Close");
}

TEST_F(DialogIPPool, SelectModeOffersOnlyAddressNodes) {
  TDialogIPPool dialog(nullptr, "ignored", false, &Pool);
  dialog.show();
  EXPECT_TRUE(dialog.OkButton()->isVisible());
  EXPECT_EQ(dialog.CancelButton()->text(), "&Cancel");
  // No node is selected yet, so there is no address to accept.
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  QTreeWidgetItem* target = dialog.Tree()->topLevelItem(3);
  dialog.Tree()->setCurrentItem(target);
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.GetSelectedAddress(), "192.168.0.20");
  // Group and value nodes below an address do not stand for it: selecting one disables OK again
  // and gives an empty address.
  dialog.Tree()->setCurrentItem(target->child(0));
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.GetSelectedAddress(), "");
  dialog.Tree()->setCurrentItem(target->child(2)->child(0));
  EXPECT_EQ(dialog.GetSelectedAddress(), "");
}

TEST_F(DialogIPPool, CheckForUsageNamesTheProgramOfAPort) {
  QUdpSocket holder;
  // Port 0 lets the system pick a free port. This process holds it, so the dialog must name the
  // test's own executable, and for UDP only.
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
  TDialogIPPool dialog(nullptr, "", true, &Pool);
  dialog.PortEdit()->setText(QString::number(holder.localPort()));
  dialog.CheckPort();
  EXPECT_EQ(dialog.UdpResult()->text(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  EXPECT_EQ(dialog.TcpResult()->text(), "");
  // Text that is no port must also clear the name left by the check before.
  dialog.PortEdit()->setText("not a port");
  dialog.CheckPort();
  EXPECT_EQ(dialog.UdpResult()->text(), "");
}

TEST_F(DialogIPPool, PingMarksAnsweringAddresses) {
  try {
    // Tried before the dialog is built, so that a system without ICMP sockets skips the test
    // instead of failing it.
    GetIcmp();
  } catch (const TError& e) {
    GTEST_SKIP() << "not on this machine: the system refuses both ICMP socket kinds: " << e.Text();
  }
  // The documentation ranges 198.51.100.0/24 and 203.0.113.0/24 hold no hosts.
  Pool.Add("127.0.0.1", "PingTest");
  Pool.Add("203.0.113.1", "PingTest");
  Pool.Add("198.51.100.1", "PingTest");
  TDialogIPPool dialog(nullptr, "", true, &Pool);
  dialog.Filter()->setEditText("PingTest");
  ASSERT_EQ(TopLevel(dialog), QStringList({"127.0.0.1", "198.51.100.1", "203.0.113.1"}));
  dialog.Ping(100);
  EXPECT_EQ(dialog.Tree()->topLevelItem(0)->text(2), "Success");
  EXPECT_EQ(dialog.Tree()->topLevelItem(1)->text(2), "Timeout");
  EXPECT_EQ(dialog.Tree()->topLevelItem(2)->text(2), "Timeout");
}

TEST_F(DialogIPPoolScreenshot, ThePoolWindow) {
  TDialogIPPool dialog(nullptr, "", false, &Pool);
  // An address node is selected so that the picture shows select mode with OK enabled.
  dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(3));
  SaveControlImageOf(dialog);
}

TEST(ConsoleSyslogScreenshot, TheConsoleWithSyslogLines) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath("settings.ini"));
  TIPPool pool(ini);
  TFrameConsole console;
  console.Init();
  console.resize(900, 320);
  // The handler calls back into the console and uses the pool, so both are declared before it and
  // outlive it.
  TSyslog51514HandlerConsole handler([&](int level, const QString& line) { console.AddLine(level, line); }, &pool);
  console.AddLine(1, "Syslog receiver on UDP 51514");
  // A syslog priority is facility * 8 + severity: <8> is severity 0, <11> is 3, <12> is 4, <13> is
  // 5 and <14> is 6, so the picture shows lines of several severities. The last message has no
  // priority at all.
  const char* messages[] = {"<8>kernel: panic", "<11>disk full", "<12>battery low", "<13>target started",
                            "<14>boot [{\"startup\":\"2024-05-01 10:00\"},{\"type\":\"CN-Controller\"}]", "no priority"};
  for (const char* m : messages) handler.Handle(m, "192.168.0.20");
  SaveControlImageOf(console);
}

}  // namespace
