/*
 * Checks how serial device names turn into port numbers and back, and how a pool lists, filters
 * and publishes the devices it finds. The rule tests call the name, number and mask functions
 * directly and touch no files. The folder tests fill temporary folders that stand in for the
 * device and kernel description folders, then call Refresh before they ask the pool anything. The
 * last test does the same with a real pair of pseudo-terminals named as user devices.
 */
#include "Hardware/COMPool.h"
#include "PseudoTerminalPair.h"

#include "Core/Tokens.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <fstream>

namespace {

// Each family has its own block of numbers: ttyS from 1, ttyUSB from 33 and ttyACM from 65. The
// cases sit at the block edges, so ttyS31 gives 32 and ttyUSB0 follows with 33.
TEST(COMPoolRule, DeviceNamesMapToPortNumbersAndBack) {
  const struct {
    const char* Name;
    int Port;
  } cases[] = {
      {"ttyS0", 1},    {"ttyS31", 32},  {"ttyUSB0", 33}, {"ttyUSB1", 34},
      {"ttyUSB31", 64}, {"ttyACM0", 65}, {"ttyACM63", 128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TCOMPool::PortOfDeviceName(c.Name), c.Port) << c.Name;
    EXPECT_EQ(TCOMPool::DeviceNameOfPort(c.Port), c.Name) << c.Port;
  }
}

// Port 0 means no port. A number must be plain digits without sign, leading zero or trailing text,
// and 9999999999 must not overflow into a valid port.
TEST(COMPoolRule, NamesOutsideTheRuleGetNoPort) {
  for (const char* name : {"ttyS32", "ttyUSB32", "ttyACM64", "ttyS", "ttyUSB", "ttyS01", "ttyUSB-1", "ttyUSB+1",
                           "ttyACM1x", "tty0", "ttyAMA0", "pts", "ttyS1000", "", "TTYS0", "ttyUSB9999999999"}) {
    EXPECT_EQ(TCOMPool::PortOfDeviceName(name), 0) << name;
  }
}

TEST(COMPoolRule, NumbersOutsideTheFamiliesHaveNoDeviceName) {
  for (int port : {0, -1, 129, 200, 255, 256, 1000}) EXPECT_EQ(TCOMPool::DeviceNameOfPort(port), "") << port;
}

TEST(COMPoolRule, MaskMatchesWildcardsWithoutCase) {
  const struct {
    const char* Mask;
    const char* Text;
    bool Match;
  } cases[] = {
      {"*USB*", "/dev/ttyUSB0", true}, {"*usb*", "/dev/ttyUSB0", true}, {"*USB*", "/dev/ttyACM0", false},
      {"/dev/tty???", "/dev/ttyS12", true}, {"/dev/tty??", "/dev/ttyS123", false}, {"*", "", true},
      {"", "", true},                      {"a*b*c", "axxbyyc", true},        {"a*b*c", "axxbyy", false},
      {"*0", "/dev/ttyUSB10", true},        {"?", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchDeviceMask(c.Mask, c.Text), c.Match) << c.Mask << " / " << c.Text;
}

// A fake device folder and kernel description folder.
class COMPoolFolder : public ::testing::Test {
protected:
  // Both folders are replaced, so the devices of the machine running the test cannot change the
  // results.
  void SetUp() override {
    ASSERT_TRUE(Root.isValid());
    ASSERT_TRUE(QDir(Root.path()).mkpath("dev"));
    ASSERT_TRUE(QDir(Root.path()).mkpath("sys"));
    Pool.SetFolders(Dev(), (Root.path() + "/sys").toStdString());
  }
  std::string Dev() const { return (Root.path() + "/dev").toStdString(); }
  void AddDevice(const std::string& name) { std::ofstream(Dev() + "/" + name) << ""; }
  void RemoveDevice(const std::string& name) { std::remove((Dev() + "/" + name).c_str()); }
  // A ttyS device is listed only with a type other than "0" in its description, so these tests
  // need this file where USB and ACM devices do not.
  void AddUart(const std::string& name, const char* type) {
    AddDevice(name);
    QDir(Root.path()).mkpath(QString::fromStdString("sys/" + name));
    std::ofstream((Root.path() + "/sys/").toStdString() + name + "/type") << type << "\n";
  }

  QTemporaryDir Root;
  TCOMPool Pool;
};

TEST_F(COMPoolFolder, RefreshListsTheDevicesUnderTheirNumbersInRisingOrder) {
  AddDevice("ttyUSB0");
  AddDevice("ttyACM2");
  AddUart("ttyS2", "4");
  AddDevice("ttyUSB99");  // past its family's range
  AddDevice("ttyAMA0");   // no rule
  AddDevice("null");
  Pool.Refresh();
  const auto ports = Pool.Ports();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], std::make_pair(3, Dev() + "/ttyS2"));
  EXPECT_EQ(ports[1], std::make_pair(33, Dev() + "/ttyUSB0"));
  EXPECT_EQ(ports[2], std::make_pair(67, Dev() + "/ttyACM2"));
  EXPECT_TRUE(Pool.IsAvailable(33));
  EXPECT_EQ(Pool.GetDevice(67), Dev() + "/ttyACM2");
  EXPECT_FALSE(Pool.IsAvailable(0));
  EXPECT_EQ(Pool.GetDevice(34), "");
}

TEST_F(COMPoolFolder, SerialNodesWithoutAUartBehindThemAreLeftOut) {
  AddUart("ttyS0", "0");  // the kernel's placeholder
  AddDevice("ttyS1");     // no description at all
  AddUart("ttyS3", "4");
  Pool.Refresh();
  EXPECT_FALSE(Pool.IsAvailable(1));
  EXPECT_FALSE(Pool.IsAvailable(2));
  EXPECT_TRUE(Pool.IsAvailable(4));
}

// 259 & 0xFF is 3 and so is -253 & 0xFF, which both reach ttyS2. 256 becomes 0, which is no port.
TEST_F(COMPoolFolder, NumbersAreTakenByTheirLowEightBits) {
  AddUart("ttyS2", "4");
  Pool.Refresh();
  EXPECT_TRUE(Pool.IsAvailable(259));
  EXPECT_EQ(Pool.GetDevice(259), Dev() + "/ttyS2");
  EXPECT_FALSE(Pool.IsAvailable(256));
  EXPECT_TRUE(Pool.IsAvailable(-253));  // low byte 3
}

TEST_F(COMPoolFolder, AnUnpluggedDeviceLeavesOnTheNextRefreshAndItsTokenGoes) {
  AddDevice("ttyUSB4");
  Pool.Refresh();
  TTokens tokens;
  Pool.UpdateTokens(tokens);
  EXPECT_EQ(tokens.Get(".COM.37"), Dev() + "/ttyUSB4");
  RemoveDevice("ttyUSB4");
  Pool.Refresh();
  // The second update must also clear tokens of ports that have gone. ttyUSB4 is port 33 + 4 = 37.
  Pool.UpdateTokens(tokens);
  EXPECT_FALSE(Pool.IsAvailable(37));
  EXPECT_EQ(tokens.Get(".COM.37"), "");
}

// The pool is filled first, to show that a folder that cannot be read empties the list and does
// not leave the old one standing.
TEST_F(COMPoolFolder, AMissingDeviceFolderLeavesThePoolEmpty) {
  AddDevice("ttyUSB0");
  Pool.Refresh();
  Pool.SetFolders(Dev() + "/missing", Dev() + "/missing");
  Pool.Refresh();
  EXPECT_TRUE(Pool.Ports().empty());
}

TEST_F(COMPoolFolder, TheMaskSelectsByDevicePath) {
  AddDevice("ttyUSB0");
  AddDevice("ttyACM0");
  Pool.Refresh();
  const auto ports = Pool.Ports("*usb*");
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].first, 33);
}

// The number is 129 plus the place in the list, whether or not the device exists. The missing
// second entry keeps 130, so b stays at 131 and does not move when devices come and go.
TEST_F(COMPoolFolder, UserNamedDevicesThatExistGetNumbersFrom129InListOrder) {
  const std::string a = (Root.path() + "/a").toStdString();
  const std::string b = (Root.path() + "/b").toStdString();
  std::ofstream(a) << "";
  std::ofstream(b) << "";
  Pool.SetUserDevices({a, (Root.path() + "/gone").toStdString(), b, ""});
  Pool.Refresh();
  EXPECT_EQ(Pool.GetDevice(129), a);
  EXPECT_FALSE(Pool.IsAvailable(130));
  EXPECT_EQ(Pool.GetDevice(131), b);
  EXPECT_FALSE(Pool.IsAvailable(132));
}

// Numbers end at 255, so 129 to 255 leaves room for 127 names. The same path repeated is listed
// each time.
TEST_F(COMPoolFolder, UserNamedDevicesPastThe127thGetNoNumber) {
  const std::string a = (Root.path() + "/a").toStdString();
  std::ofstream(a) << "";
  Pool.SetUserDevices(std::vector<std::string>(200, a));
  Pool.Refresh();
  const auto ports = Pool.Ports();
  ASSERT_EQ(ports.size(), 127u);
  EXPECT_EQ(ports.front().first, 129);
  EXPECT_EQ(ports.back().first, 255);
}

TEST(COMPoolPseudoTerminal, APairMadeBySocatIsListedUnderTheUserNumbers) {
  ASSERT_FALSE(TPseudoTerminalPair::Socat().isEmpty())
      << "socat is not installed (scripts/install-deps.sh test installs it)";
  TPseudoTerminalPair pair;
  ASSERT_TRUE(pair.Start());
  const QString &a = pair.A, &b = pair.B;
  TCOMPool pool;
  // These folders do not exist, so only the user devices can be listed.
  pool.SetFolders(pair.Dir.path().toStdString() + "/nodev", pair.Dir.path().toStdString() + "/nosys");
  pool.SetUserDevices({a.toStdString(), b.toStdString()});
  pool.Refresh();
  EXPECT_EQ(pool.GetDevice(129), a.toStdString());
  EXPECT_EQ(pool.GetDevice(130), b.toStdString());
  pair.Stop();
  pool.Refresh();
  EXPECT_FALSE(pool.IsAvailable(129));
}

}  // namespace
