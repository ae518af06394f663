/*
 * Exercises a pool of IPv4 addresses stored in an INI file, one section per address, with numbered
 * group keys, an add time and free values. Syslog messages reach it through a handler; a startup
 * announcement adds its type as a group and selected fields as values. Changes land in the
 * TIniFile in memory first and go to the disk from the event loop, limited by an interval, or at
 * once through Flush(). Tests that care about the difference open a second TIniFile on the same
 * path. When the address limit is exceeded, the entries with the oldest add time are dropped.
 */
#include "Targets/IPPool.h"

#include "Core/IniFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The order of the members matters: the file's path comes from Dir and the pool works on Ini, so
// each is built after what it needs and destroyed before it.
class IPPool : public ::testing::Test {
protected:
  QTemporaryDir Dir;
  TIniFile Ini{Dir.filePath("settings.ini")};
  TIPPool Pool{Ini};

  // Keeps the order in which Entries() returns the addresses, so the tests check the order as well
  // as the choice.
  QStringList Listed(const QString& mask) {
    QStringList addresses;
    for (const TIPPool::TEntry& e : Pool.Entries(mask)) addresses << e.Address;
    return addresses;
  }
};

TEST(IPPoolAddress, TheAddressParserDecidesWhatIsAnAddress) {
  // Short and hexadecimal forms count as addresses, as in the classic C parser, while the
  // broadcast address does not. Text after the address or a number above 255 spoils it; this keeps
  // other section names, and text with a line break, out of the pool.
  const struct {
    const char* Text;
    bool Address;
  } cases[] = {
      {"192.168.0.17", true}, {"127.0.0.1", true},  {"10.1", true},           {"0x7f.0.0.1", true},
      {"255.255.255.255", false}, {"localhost", false}, {"", false},           {"1.2.3.4 ]x", false},
      {"Lua Console debug catch", false}, {"MainWindow", false}, {"1.2.3.4\n[x]", false}, {"300.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TIPPool::IsAddress(c.Text), c.Address) << c.Text;
}

TEST(IPPoolAddress, MasksAreCaseBlindWildcardsOverTheWholeText) {
  // The mask must cover the text from end to end: "SysLog.*" needs the dot, and "192.168.*" does
  // not match further inside. Sets take ranges and "!" for negation, and a "[" that is never
  // closed stands for itself. The long row of stars must fail quickly and not try every way of
  // splitting the text.
  const struct {
    const char* Mask;
    const char* Text;
    bool Match;
  } cases[] = {
      {"SysLog.*", "syslog.51514", true}, {"SysLog.*", "SysLog", false},  {"192.168.*", "192.168.0.17", true},
      {"192.168.*", "10.192.168.1", false}, {"CN*", "CN-Controller", true}, {"?N*", "sn-1", true},
      {"[cs]N*", "SN7", true},            {"[!c]N*", "CN7", false},       {"1[0-2].*", "11.0.0.1", true},
      {"StatusCode", "statuscode", true}, {"StatusCode", "StatusCodes", false}, {"a[b", "a[b", true},
      {"*********************************************************************b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TIPPool::MaskMatches(c.Mask, c.Text), c.Match) << c.Mask << " " << c.Text;
}

TEST_F(IPPool, AddKeepsEachGroupOnceAndRefreshesTheAddTime) {
  Pool.Add("10.0.0.5", "Tracer");
  Pool.Add("10.0.0.5", "Tracer");
  EXPECT_EQ(Ini.ReadString("10.0.0.5", ".Group1", ""), "Tracer");
  // The second Add() of the same group takes no new number; only a different group goes into
  // ".Group2".
  EXPECT_EQ(Ini.ReadString("10.0.0.5", ".Group2", ""), "");
  Pool.Add("10.0.0.5", "StatusCode");
  EXPECT_EQ(Ini.ReadString("10.0.0.5", ".Group2", ""), "StatusCode");
  const double added = Ini.ReadString("10.0.0.5", ".Add", "").toDouble();
  // Times are counted in days, so 0.1 allows 2.4 hours.
  EXPECT_NEAR(added, TIPPool::Now(), 0.1);
}

// Guards that the add time keeps its time of day: six digits rounded it to a tenth of
// a day, so that entries added at 19:04 and 19:22 read back alike.
TEST_F(IPPool, TheAddTimeIsStoredToFullPrecisionAndTheOldShortFormStillReads) {
  // The second and third values are 19:04 and 19:22 of one day. Cut to six digits, both would read
  // 46371.8.
  const double cases[] = {45000.25, 46371.79444444444, 46371.80694444445, 0.5, 1e-3};
  for (const double days : cases) {
    const QString stamp = TIPPool::AddStamp(days);
    // The comparison is exact: the text must lead back to the very same double.
    EXPECT_EQ(stamp.toDouble(), days) << stamp.toStdString();
    // The stamp takes a decimal point, never a comma.
    EXPECT_FALSE(stamp.contains(',')) << stamp.toStdString();
  }
  Pool.Add("10.0.0.5", "Tracer");
  const double now = TIPPool::Now();
  const double stored = Ini.ReadString("10.0.0.5", ".Add", "").toDouble();
  EXPECT_NEAR(stored, now, 60.0 / 86400.0);  // within a minute, not within a tenth of a day
  // A pool written in the short form (and one with a decimal comma) still reads.
  Ini.WriteString("10.0.0.6", ".Add", "45000.2");
  Ini.WriteString("10.0.0.7", ".Add", "45000,25");
  const QList<TIPPool::TEntry> entries = Pool.Entries("10.0.0.[67]");
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].Added, 45000.2);
  EXPECT_EQ(entries[1].Added, 45000.25);
}

TEST_F(IPPool, TextsThatAreNoAddressChangeNothing) {
  Pool.Add("Lua Console debug catch", "Tracer");
  // Write() applies the same test as Add(), so neither can create a section for a host name.
  Pool.Write("localhost", "x", "1");
  EXPECT_TRUE(Ini.ReadSections().isEmpty());
}

TEST_F(IPPool, MasksSelectByAddressOrGroupAndOtherSectionsAreNeverListed) {
  Pool.Add("192.168.0.17", "StatusCode");
  Pool.Add("192.168.0.20", "Tracer");
  Pool.Add("10.0.0.5", "SysLog.51514");
  Pool.Add("10.0.0.6", "syslog.other");
  // The pool shares its file with other settings. Their sections are told apart only by not being
  // named like an address.
  Ini.WriteString("MainWindow", "Left", "10");
  EXPECT_EQ(Listed(""), QStringList({"10.0.0.5", "10.0.0.6", "192.168.0.17", "192.168.0.20"}));
  // Neither address looks like the mask; both are found by their group, the second despite its
  // small letters.
  EXPECT_EQ(Listed("SysLog.*"), QStringList({"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(Listed("192.168.*"), QStringList({"192.168.0.17", "192.168.0.20"}));
  EXPECT_EQ(Listed("StatusCode"), QStringList({"192.168.0.17"}));
}

TEST_F(IPPool, EntriesCarryGroupsSortedValuesAndTheAddTime) {
  Pool.Add("10.0.0.5", "Tracer");
  Pool.Write("10.0.0.5", "zeta", "1");
  // A line break in a value comes back as a space, so each value stays on one line.
  Pool.Write("10.0.0.5", "alpha", "two\nlines");
  Ini.WriteString("10.0.0.6", ".Add", "bad");
  const QList<TIPPool::TEntry> entries = Pool.Entries("");
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].Groups, QStringList({"Tracer"}));
  // Values are sorted by name, not by the order of writing, and the keys starting with a dot are
  // not among them.
  EXPECT_EQ(entries[0].Values, QStringList({"alpha=two lines", "zeta=1"}));
  EXPECT_GT(entries[0].Added, 40000);
  // An add time that cannot be read counts as 0, and the entry is still listed, even without a
  // group.
  EXPECT_EQ(entries[1].Added, 0);
}

TEST_F(IPPool, AStartupAnnouncementFillsGroupsAndValues) {
  const std::string message =
      "<14>May  1 10:00:00 target: [{\"startup\":\"2024-05-01 10:00\"},{\"type\":\"CN-Controller\"},"
      "{\"mac\":\"00:11:22:33:44:55\"},{\"Mask\":\"255.255.255.0\"},{\"other\":1},{},2]  ";
  // The announcement begins at "[{"; the syslog header before it and the blanks at the end are not
  // stored.
  Pool.TakeSyslogMessage(message, "192.168.0.20");
  EXPECT_EQ(Ini.ReadString("192.168.0.20", ".Group1", ""), "SysLog.51514");
  // The sender gets the group for syslog first, then the announced type as its second.
  EXPECT_EQ(Ini.ReadString("192.168.0.20", ".Group2", ""), "CN-Controller");
  EXPECT_EQ(Ini.ReadString("192.168.0.20", "StartupMessage", ""),
            QString::fromStdString(message.substr(message.find("[{"))).trimmed());
  EXPECT_EQ(Ini.ReadString("192.168.0.20", "Startup", ""), "2024-05-01 10:00");
  EXPECT_EQ(Ini.ReadString("192.168.0.20", "MAC", ""), "00:11:22:33:44:55");
  EXPECT_EQ(Ini.ReadString("192.168.0.20", "Mask", ""), "255.255.255.0");
  // Unknown fields, empty objects and elements that are no objects are passed over without
  // stopping the rest.
  EXPECT_FALSE(Ini.ValueExists("192.168.0.20", "other"));
}

TEST_F(IPPool, PlainAndBrokenMessagesAreHandled) {
  Pool.TakeSyslogMessage("<13>hello", "10.0.0.1");
  // A message without an announcement records only that the address was heard from.
  EXPECT_EQ(Ini.ReadSection("10.0.0.1"), QStringList({".Group1", ".Add"}));
  // A cut announcement keeps its text and what came before the error.
  std::string longMessage = "[{\"startup\":\"now\"},{\"type\":\"" + std::string(400, 'x') + "\"}]";
  Pool.TakeSyslogMessage(longMessage, "10.0.0.2");
  // The stored text ends after 255 characters, in the middle of the 400 letters. The type is
  // therefore incomplete and gives no group, while the startup field before it is kept.
  EXPECT_EQ(Ini.ReadString("10.0.0.2", "StartupMessage", "").size(), 255);
  EXPECT_EQ(Ini.ReadString("10.0.0.2", "Startup", ""), "now");
  EXPECT_EQ(Ini.ReadString("10.0.0.2", ".Group2", ""), "");
  // A peer that is no IPv4 address writes nothing.
  Pool.TakeSyslogMessage("[{\"startup\":\"x\"}]", "::1");
  EXPECT_FALSE(Ini.SectionExists("::1"));
}

// Thousands of syslog sources, each announcing types: the pool keeps the newest
// addresses within its bound and a bounded number of groups, and the file is written
// once per interval, not once per datagram.
TEST_F(IPPool, ThousandsOfSourcesKeepThePoolAndItsWritesBounded) {
  // At most 100 addresses and an hour between writes, so after the first write no other falls due
  // during the test.
  Pool.SetLimits(100, 60 * 60 * 1000);
  TSyslog51514HandlerIPPool handler(&Pool);
  handler.Handle("<13>first", "10.200.0.1");
  // The first change is written at once, from the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Pool.FileWrites() == 1; }, 10000));
  for (int i = 0; i < 5000; ++i) {
    // 250 hosts in each of 20 networks make 5000 different addresses, the last being 10.1.19.250.
    const std::string peer = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    handler.Handle("<13>x [{\"startup\":\"now\"},{\"type\":\"A" + std::to_string(i) + "\"},{\"type\":\"B\"}]", peer);
    // The event loop gets its turn now and then, so a write that came too early would happen here
    // and be counted.
    if (i % 500 == 0) QCoreApplication::processEvents();
  }
  // Forty types from one peer.
  for (int i = 0; i < 40; ++i) Pool.Add("10.1.19.250", "Type" + QString::number(i));
  QCoreApplication::processEvents();
  EXPECT_EQ(Pool.FileWrites(), 1);
  const QList<TIPPool::TEntry> entries = Pool.Entries("");
  ASSERT_EQ(entries.size(), 100);
  // The newest stay.
  EXPECT_EQ(Listed("10.1.19.250"), QStringList({"10.1.19.250"}));
  EXPECT_EQ(Listed("10.200.0.1"), QStringList());
  // The last sender was offered forty more types, but its groups stop at the bound.
  EXPECT_EQ(Pool.Entries("10.1.19.250").front().Groups.size(), TIPPool::MaxGroups);
  EXPECT_EQ(Pool.Entries("10.1.19.249").front().Groups, QStringList({"SysLog.51514", "A4998", "B"}));

  // Not on the disk yet; Flush writes it once.
  EXPECT_FALSE(TIniFile(Ini.FileName()).SectionExists("10.1.19.250"));
  Pool.Flush();
  EXPECT_EQ(Pool.FileWrites(), 2);
  TIniFile disk(Ini.FileName());
  // The dropped addresses must be missing from the file too, not just from the list.
  EXPECT_EQ(disk.ReadSections().size(), 100);
  EXPECT_TRUE(disk.SectionExists("10.1.19.250"));
  Pool.Flush();
  EXPECT_EQ(Pool.FileWrites(), 2);  // nothing new, nothing written
}

TEST_F(IPPool, AShortIntervalWritesAtMostOncePerInterval) {
  // 50 addresses and 100 ms between writes.
  Pool.SetLimits(50, 100);
  TSyslog51514HandlerIPPool handler(&Pool);
  QElapsedTimer clock;
  clock.start();
  int i = 0;
  while (clock.elapsed() < 1000) {
    handler.Handle("<13>m", "10.2." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1));
    ++i;
    if (i % 50 == 0) QCoreApplication::processEvents();
  }
  const qint64 elapsed = clock.elapsed();
  QTest::qWait(1);  // one turn of the event loop for the writes already due, not a wait for time
  EXPECT_GT(i, 1000);
  EXPECT_GE(Pool.FileWrites(), 2);
  // One write per interval, plus one for the immediate first write and one for the turn of the
  // event loop after the clock was read. 1000 ms allow 12.
  EXPECT_LE(Pool.FileWrites(), elapsed / 100 + 2);
  // The last changes reach the file within an interval.
  ASSERT_TRUE(QTest::qWaitFor([&] { return TIniFile(Ini.FileName()).ReadSections().size() == 50; }, 10000));
}

TEST(IPPoolFile, AnOverfullFileLosesItsOldestAddresses) {
  QTemporaryDir dir;
  {
    TIniFile ini(dir.filePath("settings.ini"));
    ini.WriteString("MainWindow", "Left", "1");
    // Without automatic updates the 300 entries are not written one by one; they reach the disk by
    // the time the block ends, before the file is opened again.
    ini.SetAutoUpdate(false);
    for (int i = 1; i <= 300; ++i) {
      const QString address = "10.3." + QString::number(i / 100) + "." + QString::number(i % 100 + 1);
      ini.WriteString(address, ".Group1", "Tracer");
      // The add time grows with i, so i gives the order of age: 1 is the oldest and 300 the
      // newest.
      ini.WriteString(address, ".Add", TIPPool::AddStamp(45000 + i));
    }
  }
  TIniFile ini(dir.filePath("settings.ini"));
  TIPPool pool(ini);
  // 200 of 300 may stay, so 1 to 100 go and 101 to 300 remain. The checks below look at both sides
  // of that border.
  pool.SetLimits(200, 1000);
  const QList<TIPPool::TEntry> entries = pool.Entries("");
  ASSERT_EQ(entries.size(), 200);
  EXPECT_TRUE(ini.SectionExists("10.3.3.1"));   // 300, the newest
  EXPECT_TRUE(ini.SectionExists("10.3.1.2"));   // 101
  EXPECT_FALSE(ini.SectionExists("10.3.1.1"));  // 100
  EXPECT_FALSE(ini.SectionExists("10.3.0.2"));  // 1, the oldest
  // Sections that are no addresses are neither counted nor removed.
  EXPECT_EQ(ini.ReadString("MainWindow", "Left", ""), "1");
}

}  // namespace
