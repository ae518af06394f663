// The Android target manager with a stand-in adb program the test writes: the device
// tree from "devices" and "netcfg", the settings per device, the package list, shell
// commands, and the parsers on the edge cases of adb's output. No device is needed.
#include "Targets/ADB.h"
#include "Targets/DialogTargetManager.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Targets/Live.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The stand-in: writes its arguments, one per line, to a log and prints what a device
// would print for them.
const char StandIn[] = R"(#!/bin/sh
log="$(dirname "$0")/calls.log"
for a in "$@"; do printf '%s\n' "$a" >> "$log"; done
printf -- '--\n' >> "$log"
if [ "$1" = "-s" ]; then shift 2; fi
case "$1" in
devices)
  printf 'List of devices attached\nemulator-5554\tdevice\nR58M123\tdevice\n'
  ;;
shell)
  case "$2" in
  netcfg)
    printf 'lo       UP     127.0.0.1/8   0x00000049 00:00:00:00:00:00\n'
    printf 'wlan0    UP     192.168.1.5/24  0x00001043 aa:bb:cc:dd:ee:ff\n'
    printf 'rmnet0   DOWN   0.0.0.0/0   0x00001002 00:00:00:00:00:00\n'
    printf 'eth0     UP     10.0.0.9/8  0x00001043 aa:bb:cc:dd:ee:00\n'
    ;;
  "pm list packages")
    printf 'package:com.android.settings\npackage:com.google.maps\nsomething else\npackage:org.example.app\n'
    ;;
  *)
    printf 'ran: %s\n\n' "$2"
    ;;
  esac
  ;;
install)
  printf 'Success\n'
  ;;
esac
)";

class TargetManager : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    Usul = std::make_unique<TUsul>(Root.path() + "/bin/vela", Root.path() + "/user", Root.path() + "/docs");
    SetUsul(Usul.get());
    Tools = QDir(GetResourcesPath()).filePath("Android/platform-tools");
    QDir().mkpath(Tools);
    QFile adb(Tools + "/adb");
    ASSERT_TRUE(adb.open(QIODevice::WriteOnly));
    adb.write(StandIn);
    adb.close();
    // A file made by QFile has no execute bit, and without it the script could not be started as a
    // program.
    adb.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString apps = QDir(GetResourcesPath()).filePath("Android/Apps");
    QDir().mkpath(apps);
    // Written out of order and with a file that is no apk, so that the file list has something to
    // sort and something to leave out.
    for (const char* name : {"b.apk", "a.apk", "notes.txt"}) {
      QFile file(apps + "/" + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Settings = std::make_unique<TIniFile>(Root.filePath("settings.ini"));
  }
  // The global pointer is cleared here because the fixture's members, the TUsul among them, are
  // destroyed right after.
  void TearDown() override { SetUsul(nullptr); }

  // The log as one flat list: the arguments of a call in order, then "--". "adb devices" gives
  // {"devices", "--"}. Empty when adb has not run yet; an empty argument would vanish through
  // SkipEmptyParts.
  QStringList Calls() const {
    QFile log(Tools + "/calls.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  static QStringList Children(QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
    return texts;
  }

  QTemporaryDir Root;
  std::unique_ptr<TUsul> Usul;
  std::unique_ptr<TIniFile> Settings;
  QString Tools;
};

TEST(ADBParsing, DevicesSkipTheHeaderAndNeedATab) {
  EXPECT_TRUE(TADB::ParseDevices({"List of devices attached"}).isEmpty());
  // The tab turns into one blank and a trailing tab leaves nothing behind. The state is not
  // judged: an offline device is listed like a ready one.
  EXPECT_EQ(TADB::ParseDevices({"List of devices attached", "abc\tdevice", "no tab here", "x\toffline\t"}),
            (QStringList{"abc device", "x offline"}));
}

TEST(ADBParsing, InterfacesAreTheLinesThatAreUp) {
  // Runs of blanks count as one separator, the prefix length after the slash is cut, and the name
  // comes out in lower case (Eth1 gives eth1). An address without a slash is taken whole.
  EXPECT_EQ(TADB::ParseInterfaces({"wlan0    UP     192.168.1.5/24  0x00001043 aa:bb", "lo UP 127.0.0.1/8 0x49",
                                   "rmnet0 DOWN 0.0.0.0/0", "Eth1 UP   10.1.2.3"}),
            (QStringList{"wlan0=192.168.1.5", "lo=127.0.0.1", "eth1=10.1.2.3"}));
}

TEST_F(TargetManager, RefreshListsTheDevicesWithTheirInterfaces) {
  TDialogTargetManager dialog(nullptr, *Settings);
  EXPECT_EQ(dialog.windowTitle(), "Android Target Manager");
  dialog.ButtonRefreshClick();
  ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
  QTreeWidgetItem* root = dialog.Tree()->topLevelItem(0);
  EXPECT_EQ(root->text(0), "Local");
  EXPECT_EQ(Children(root), (QStringList{"emulator-5554", "R58M123"}));
  QTreeWidgetItem* device = root->child(1);
  EXPECT_EQ(TDialogTargetManager::NodeImage(device), 1);
  EXPECT_EQ(Children(device), (QStringList{"lo=127.0.0.1", "wlan0=192.168.1.5", "eth0=10.0.0.9"}));
  EXPECT_EQ(TDialogTargetManager::NodeImage(device->child(0)), 2);
  EXPECT_EQ(TDialogTargetManager::NodeImage(device->child(1)), 4);
  EXPECT_EQ(TDialogTargetManager::NodeImage(device->child(2)), 3);
  // Each argument reaches adb as one argument; the device is named with -s.
  EXPECT_EQ(Calls().mid(0, 2), (QStringList{"devices", "--"}));
  // Joining with a bar shows order and borders of the arguments at once: a "shell netcfg" passed
  // as one argument would not match.
  EXPECT_TRUE(Calls().join('|').contains("-s|R58M123|shell|netcfg|--")) << Calls().join('|').toStdString();
}

TEST_F(TargetManager, AFailingAdbLeavesTheRootAlone) {
  // The replacement prints just the header whatever it is asked and keeps no log, so the refresh
  // finds no device and "Local" stays without children.
  QFile::remove(Tools + "/adb");
  QFile adb(Tools + "/adb");
  ASSERT_TRUE(adb.open(QIODevice::WriteOnly));
  adb.write("#!/bin/sh\nprintf 'List of devices attached\\n'\n");
  adb.close();
  adb.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  TDialogTargetManager dialog(nullptr, *Settings);
  dialog.ButtonRefreshClick();
  ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
  EXPECT_EQ(dialog.Tree()->topLevelItem(0)->childCount(), 0);
}

TEST_F(TargetManager, NameAndIPAreKeptPerDevice) {
  TDialogTargetManager dialog(nullptr, *Settings);
  dialog.ButtonRefreshClick();
  QTreeWidgetItem* device = dialog.Tree()->topLevelItem(0)->child(0);
  dialog.TreeClick(device);
  EXPECT_EQ(dialog.EditDeviceId()->text(), "emulator-5554");
  EXPECT_TRUE(dialog.EditName()->text().isEmpty());
  dialog.EditName()->setText("Tablet");
  dialog.EditIP()->setText("192.168.1.5");
  dialog.ButtonApplyClick();
  // The device id is the section name, which keeps the values of two devices apart in one ini
  // file.
  EXPECT_EQ(Settings->ReadString("emulator-5554", "Name", ""), "Tablet");
  EXPECT_EQ(Settings->ReadString("emulator-5554", "IP", ""), "192.168.1.5");
  // The second device has no section yet, so its fields must come up empty instead of keeping what
  // was typed for the first.
  dialog.TreeClick(dialog.Tree()->topLevelItem(0)->child(1));
  EXPECT_TRUE(dialog.EditIP()->text().isEmpty());
  dialog.TreeClick(device);
  EXPECT_EQ(dialog.EditName()->text(), "Tablet");
  EXPECT_EQ(dialog.Pages()->currentIndex(), 0);
}

TEST_F(TargetManager, PackagesShellCommandsAndApps) {
  TDialogTargetManager dialog(nullptr, *Settings);
  QStringList files;
  for (int i = 0; i < dialog.Files()->count(); ++i) files << dialog.Files()->item(i)->text();
  EXPECT_EQ(files, (QStringList{"a.apk", "b.apk"}));

  dialog.ButtonAppsRefreshClick();
  QStringList apps;
  for (int i = 0; i < dialog.Apps()->count(); ++i) apps << dialog.Apps()->item(i)->text();
  EXPECT_EQ(apps, (QStringList{"com.android.settings", "com.google.maps", "org.example.app"}));
  // The colour follows the package name: com.android.settings is green, org.example.app is gray.
  EXPECT_EQ(dialog.Apps()->item(0)->foreground().color(), QColor(0, 0x80, 0));
  EXPECT_EQ(dialog.Apps()->item(2)->foreground().color(), QColor(0x80, 0x80, 0x80));

  // A shell command with blanks and quotes stays one argument, never a shell line.
  dialog.EditShell()->setText("echo 'a b'; ls");
  dialog.ButtonSendClick();
  ASSERT_EQ(dialog.ShellLog()->count(), 1) << "empty lines are dropped";
  EXPECT_EQ(dialog.ShellLog()->item(0)->text(), "ran: echo 'a b'; ls");
  // contains() on the list compares whole entries, so a command split at its blanks would fail
  // here.
  EXPECT_TRUE(Calls().contains("echo 'a b'; ls"));

  TADB adb;
  adb.SelectDevice("R58M123");
  EXPECT_TRUE(adb.Install(Root.filePath("my app.apk")));
  EXPECT_TRUE(Calls().join('|').contains("-s|R58M123|install|" + Root.filePath("my app.apk")));
}

TEST_F(TargetManager, ALiveConnectionIsShownByTheShape) {
  TDialogTargetManager dialog(nullptr, *Settings);
  // No connection has been opened, so the tick has to give the gray of an idle one.
  dialog.TimerTick();
  EXPECT_EQ(dialog.ConnectionShape()->property("shapeColor").value<QColor>(), QColor(0x80, 0x80, 0x80));
  dialog.EditIP()->setText("127.0.0.1");
  EXPECT_EQ(dialog.EditLive()->text(), "print(12345)");
}

using TargetManagerScreenshot = TargetManager;

// The alias gives the picture tests a suite name of their own on the same fixture, so they can be
// chosen or left out by a test filter.
TEST_F(TargetManagerScreenshot, TheAndroidTargetManager) {
  TDialogTargetManager dialog(nullptr, *Settings);
  dialog.ButtonRefreshClick();
  dialog.TreeClick(dialog.Tree()->topLevelItem(0)->child(1));
  SaveControlImageOf(dialog);
}

}  // namespace
