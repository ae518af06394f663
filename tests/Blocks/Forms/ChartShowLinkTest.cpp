// The chart window's target link: rows that a test sender sends over loopback reach the
// chart only between Start and Stop; a datagram of the UUID alone adds nothing, one that
// cannot be read switches the link off; rows come only from the project's target and of
// a bounded width, into storage that grows as they come; a link script is polled and its
// error shown once; the panel shows only while the project's remote target is enabled.
#include "Blocks/Forms/ChartShowFrm.h"

#include "Blocks/ChartShow.h"
#include "Blocks/ShowData.h"
#include "Core/Matrix.h"
#include "Core/Usul.h"
#include "Core/UUID.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Project.h"

#include "FormsTestSupport.h"
#include "common/ControlImage.h"

#include <QComboBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <lua.hpp>

namespace {

struct TLuaErrorsSeen : TLuaErrorDisplayService {
  TLuaErrorsSeen() { LuaServices::SetLuaErrorDisplay(this); }
  ~TLuaErrorsSeen() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message() + "|" + error.RawMessage()); }
  std::vector<std::string> Messages;
};

// A MessagePack array of that many doubles (one input of that width).
QByteArray Array(int count, double value) {
  QByteArray bytes;
  bytes += char(0xDC);
  bytes += char(count >> 8);
  bytes += char(count & 0xFF);
  for (int i = 0; i < count; ++i) {
    bytes += char(0xCB);
    char big[8];
    qToBigEndian(value, big);
    bytes += QByteArray(big, 8);
  }
  return bytes;
}

// One row as the target's chart module sends it: the UUID text, then doubles.
QByteArray Row(const TUUID& uuid, std::initializer_list<double> values) {
  const QByteArray text = QByteArray::fromStdString(UUIDToString(uuid));
  QByteArray bytes;
  bytes += char(0xDA);
  bytes += char(text.size() >> 8);
  bytes += char(text.size() & 0xFF);
  bytes += text;
  for (double value : values) {
    bytes += char(0xCB);
    char big[8];
    qToBigEndian(value, big);
    bytes += QByteArray(big, 8);
  }
  return bytes;
}

class ChartShowLink : public ::testing::Test {
protected:
  ChartShowLink()
      : usul(dir.filePath("prog/vela"), dir.filePath("user"), dir.filePath("docs")) {
    SetUsul(&usul);
    owner.Folder = dir.path();
    owner.Adopt(chart);
    owner.Project.GetSettings().Remote->FEnabled = true;
    // The main window's block-link server, for the test: each datagram goes to the window.
    receiver.bind(QHostAddress::LocalHost, 0);
  }
  ~ChartShowLink() override {
    chart.ClearOwner();
    SetUsul(nullptr);
  }

  void WriteLink(const char* name, const QByteArray& text) {
    const QString path = QDir(GetResourcesPath()).filePath(QStringLiteral("TargetLink/") + name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // The test sender sends (from the given socket, the fixture's by default); the
  // receiver hands what arrives to the window with its sender's address.
  void Send(TFormChartShow& window, const QByteArray& datagram, QUdpSocket* from = nullptr) {
    (from ? from : &sender)->writeDatagram(datagram, QHostAddress::LocalHost, receiver.localPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.hasPendingDatagrams(); }, 5000));
    while (receiver.hasPendingDatagrams()) {
      const QNetworkDatagram received = receiver.receiveDatagram();
      window.BlockLinkReceived(received.data(), received.senderAddress().toString());
    }
  }

  QTemporaryDir dir;
  TUsul usul;
  TRecordingErrors errors;
  TLuaErrorsSeen luaErrors;
  TRecordingHost host;
  TProjectOwner owner{true};
  TBlockChartShow chart{"Chart1"};
  QUdpSocket receiver, sender;
};

}  // namespace

TEST_F(ChartShowLink, DatagramsAddRowsOnlyBetweenStartAndStop) {
  TFormChartShow window(nullptr, &chart);
  EXPECT_TRUE(window.TargetLinkPanel()->isVisibleTo(&window));
  EXPECT_FALSE(window.IsLinkActive());
  Send(window, Row(chart.GetUUID(), {1.0}));
  EXPECT_EQ(chart.Data().RowCount(), 0);

  // With the link list on its empty item, Start only opens the reception.
  window.LinkStartClick();
  EXPECT_TRUE(window.IsLinkActive());
  EXPECT_EQ(window.LinkLua(), nullptr);
  Send(window, Row(chart.GetUUID(), {1.5}));
  Send(window, Row(chart.GetUUID(), {2.5}));
  Send(window, Row(chart.GetUUID(), {}));  // the UUID alone adds nothing
  EXPECT_EQ(chart.Data().RowCount(), 2);
  window.LinkStopClick();
  Send(window, Row(chart.GetUUID(), {3.5}));
  EXPECT_EQ(chart.Data().RowCount(), 2);

  // A datagram that cannot be read switches the link off without a message.
  window.LinkStartClick();
  EXPECT_EQ(chart.Data().RowCount(), 0);  // Start drops the previous rows
  Send(window, Row(chart.GetUUID(), {4.5}).left(40));
  EXPECT_FALSE(window.IsLinkActive());
  EXPECT_TRUE(errors.Messages.empty());
  EXPECT_TRUE(luaErrors.Messages.empty());

  // Another address: rows wait for the next Start.
  window.LinkStartClick();
  window.SetLinkIp(QStringLiteral("10.0.0.9"));
  EXPECT_FALSE(window.IsLinkActive());
  EXPECT_EQ(chart.TargetLink().Ip, "10.0.0.9");
}

TEST_F(ChartShowLink, RowsComeOnlyFromTheProjectsTargetAddress) {
  ProjectSettings::TRemote& remote = *owner.Project.GetSettings().Remote;
  remote.FTarget = "Linux.FTP";
  TFormChartShow window(nullptr, &chart);
  QUdpSocket target;
  ASSERT_TRUE(target.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
  struct TCase {
    const char* Parameters;
    QString Address;
    bool FromFixture;  // the fixture's sender (127.0.0.1) is taken
    bool FromTarget;   // the target's socket (127.0.0.2) is taken
  } cases[] = {
      {"host = '127.0.0.2', port = 21", "127.0.0.2", false, true},
      {"ip = '127.0.0.2'", "127.0.0.2", false, true},
      {"ip = '127.0.0.1', host = '127.0.0.2'", "127.0.0.1", true, false},
      {"host = '192.0.2.1'", "192.0.2.1", false, false},
      // No address: this computer's own addresses, loopback included.
      {"folder = 'x'", QString(), true, true},
      {"", QString(), true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Parameters);
    remote.SetParameter("Linux.FTP", c.Parameters);
    EXPECT_EQ(TFormChartShow::LinkTargetAddress(&owner.Project), c.Address);
    window.LinkStartClick();
    Send(window, Row(chart.GetUUID(), {1.0}));
    Send(window, Row(chart.GetUUID(), {2.0}), &target);
    EXPECT_EQ(chart.Data().RowCount(), int(c.FromFixture) + int(c.FromTarget));
    EXPECT_EQ(window.LinkRefused(), uint64_t(!c.FromFixture) + uint64_t(!c.FromTarget));
    EXPECT_TRUE(window.IsLinkActive());  // a foreign sender does not stop the link
  }
  // A host name counts with the addresses it has once its lookup answered.
  remote.SetParameter("Linux.FTP", "host = 'localhost'");
  window.LinkStartClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.LinkAccepts(QStringLiteral("127.0.0.1")); }, 10000));
  EXPECT_FALSE(window.LinkAccepts(QStringLiteral("127.0.0.2")));
  EXPECT_FALSE(window.LinkAccepts(QStringLiteral("not an address")));
}

TEST_F(ChartShowLink, AWideRowIsRefusedAndStorageGrowsAsRowsCome) {
  TFormChartShow window(nullptr, &chart);
  window.LinkStartClick();
  const QByteArray uuid = Row(chart.GetUUID(), {});
  // 2,000 values for one input: refused before anything is made for it.
  Send(window, uuid + Array(2000, 1.0));
  EXPECT_EQ(window.LinkRefused(), 1u);
  EXPECT_EQ(chart.Data().RowCount(), 0);
  EXPECT_EQ(chart.Data().Matrix(), nullptr);
  EXPECT_TRUE(window.IsLinkActive());
  // The widest row taken; the storage starts small and grows with the rows.
  Send(window, uuid + Array(TShowData::LinkMaxColumns, 2.0));
  ASSERT_EQ(chart.Data().RowCount(), 1);
  auto matrix = chart.Data().Matrix();
  ASSERT_NE(matrix, nullptr);
  EXPECT_EQ(matrix->Columns(), TShowData::LinkMaxColumns);
  EXPECT_EQ(matrix->Rows(), TShowData::LinkFirstRows);
  for (int i = 1; i <= TShowData::LinkFirstRows; ++i) Send(window, uuid + Array(TShowData::LinkMaxColumns, 3.0));
  EXPECT_EQ(chart.Data().RowCount(), TShowData::LinkFirstRows + 1);
  EXPECT_GT(chart.Data().Matrix()->Rows(), TShowData::LinkFirstRows);
  EXPECT_LE(chart.Data().Matrix()->Rows(), 4 * TShowData::LinkFirstRows);
  EXPECT_EQ(window.LinkRefused(), 1u);
}

TEST(ChartShowLinkRows, RowsStopAtTheMostValuesTheLinkTakes) {
  TShowData data(TShowData::TConversion::Chart);
  data.SetInputCount(1);
  data.Start();
  const QByteArray uuid = QByteArray("\xa1" "u", 2);
  const QByteArray row = uuid + Array(TShowData::LinkMaxColumns, 1.0);
  const long long most = TShowData::LinkMaxValues / TShowData::LinkMaxColumns;
  // All rows but the last as a run would add them (quicker than datagrams).
  lua_State* L = luaL_newstate();
  lua_createtable(L, TShowData::LinkMaxColumns, 0);
  for (int k = 1; k <= TShowData::LinkMaxColumns; ++k) {
    lua_pushnumber(L, k);
    lua_rawseti(L, -2, k);
  }
  for (long long i = 0; i + 1 < most; ++i) data.Add(L, TShowData::LinkFirstRows);
  lua_close(L);
  EXPECT_EQ(data.AddLinkRow(row.constData(), std::size_t(row.size()), 1), TShowData::TLinkRow::Added);
  EXPECT_EQ(data.RowCount(), most);
  EXPECT_EQ(data.AddLinkRow(row.constData(), std::size_t(row.size()), 1), TShowData::TLinkRow::Refused);
  EXPECT_EQ(data.RowCount(), most);
  struct TCase {
    const char* What;
    QByteArray Datagram;
    TShowData::TLinkRow Result;
  } cases[] = {
      {"the UUID alone", uuid, TShowData::TLinkRow::NoRow},
      {"broken MessagePack", QByteArray("\xd9\x30" "short"), TShowData::TLinkRow::Unreadable},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(data.AddLinkRow(c.Datagram.constData(), std::size_t(c.Datagram.size()), 1), c.Result);
  }
}

TEST_F(ChartShowLink, APolledLinkScriptAddsRowsAndItsErrorIsShownOnce) {
  WriteLink("counter.lua",
            "local chartShow = require 'chartShow'\n"
            "link = {}\n"
            "function link:init(id, name, ip) self.id = id; self.name = name end\n"
            "function link:start() end\n"
            "function link:poll() chartShow.add(self.id, 7) end\n");
  WriteLink("broken.lua",
            "link = {}\nfunction link:init() end\nfunction link:start() end\n"
            "function link:poll() error('no data') end\n");
  WriteLink(".hidden.lua", "link = {}");
  EXPECT_EQ(TFormChartShow::LinkNames(QDir(GetResourcesPath()).filePath("TargetLink")),
            (QStringList{QString(), "broken", "counter"}));
  chart.ModuleText("");
  chart.TargetLink().Link = "counter";
  TFormChartShow window(nullptr, &chart);
  ASSERT_NE(window.LinkLua(), nullptr);
  window.LinkStartClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return chart.Data().RowCount() >= 1; }, 5000))
      << (luaErrors.Messages.empty() ? std::string() : luaErrors.Messages[0]) << window.IsLinkActive();
  window.LinkStopClick();

  window.SetLink(QStringLiteral("broken"));
  ASSERT_NE(window.LinkLua(), nullptr);
  window.LinkStartClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !luaErrors.Messages.empty(); }, 5000));
  QTest::qWait(700);  // nothing must happen: a second error would show within the link's ticks
  EXPECT_EQ(luaErrors.Messages.size(), 1u);
  EXPECT_FALSE(window.IsLinkActive());
  EXPECT_EQ(window.LinkLua(), nullptr);
}

TEST_F(ChartShowLink, ThePanelShowsOnlyWhileTheRemoteTargetIsEnabled) {
  owner.Project.GetSettings().Remote->FEnabled = false;
  TFormChartShow window(nullptr, &chart);
  EXPECT_FALSE(window.TargetLinkPanel()->isVisibleTo(&window));
  auto* start = window.findChild<QPushButton*>(QStringLiteral("ButtonTargetLinkStart"));
  auto* stop = window.findChild<QPushButton*>(QStringLiteral("ButtonTargetLinkStop"));
  owner.Project.GetSettings().Remote->FEnabled = true;
  window.LinkStartClick();
  EXPECT_TRUE(window.TargetLinkPanel()->isVisibleTo(&window));
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
}

TEST_F(ChartShowLink, ControlImage) {
  TFormChartShow window(nullptr, &chart);
  window.LinkStartClick();
  for (double v : {0.5, 1.5, 1.0, 2.0, 1.25, 0.75}) Send(window, Row(chart.GetUUID(), {v}));
  window.RefreshChart();
  window.resize(1100, 640);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(300);  // a short settle for late paints before the picture
  SaveControlImage(window.grab().toImage());
}
