// The activity monitor on a clock of the test's own: words, their times to live, their
// ageing by the tick, their bound, clicks; and the control image of the word strip.
#include "Shell/ActivityMonitor.h"

#include "common/ControlImage.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

class ActivityMonitorTest : public ::testing::Test {
protected:
  QStringList Words() const {
    QStringList words;
    for (const TWordCloud::TWord& word : Cloud.Words()) words << word.Text;
    return words;
  }
  void Pass(double seconds) {
    Now += seconds;
    Monitor.Tick();
  }
  double Now = 100;
  TWordCloud Cloud;
  TActivityMonitor Monitor{&Cloud, [this] { return Now; }};
};

TEST_F(ActivityMonitorTest, APeerHeardAgainKeepsOneWordThatGoesTenSecondsAfterTheLast) {
  Monitor.AddPeer("192.0.2.1", TActivityMonitor::KindStatusCode, 10);
  Pass(5);
  Monitor.AddPeer("192.0.2.1", TActivityMonitor::KindStatusCode, 10);
  Pass(5);
  EXPECT_EQ(Words(), QStringList{"192.0.2.1"});
  Pass(4.9);
  EXPECT_EQ(Words(), QStringList{"192.0.2.1"});
  Pass(0.2);
  EXPECT_TRUE(Words().isEmpty());
}

TEST_F(ActivityMonitorTest, StatusCodesAndTracesOfOnePeerShareItsWordAndEachWordAgesOnItsOwn) {
  Monitor.AddPeer("192.0.2.1", TActivityMonitor::KindStatusCode, 10);
  Monitor.AddPeer("192.0.2.1", TActivityMonitor::KindTracer, 10);
  Monitor.AddWithHint("COM3", "/dev/ttyS2", 2, TActivityMonitor::KindSerialPort);
  EXPECT_EQ(Words(), (QStringList{"192.0.2.1", "COM3"}));
  EXPECT_EQ(Cloud.Words()[1].Hint, QStringLiteral("/dev/ttyS2"));
  EXPECT_EQ(Cloud.Words()[0].ImageIndex, -1);  // refreshed
  EXPECT_EQ(Cloud.Words()[1].ImageIndex, 0);   // new
  // A port that stays present is refreshed every tick; an unplugged one goes in 2 seconds.
  for (int i = 0; i < 30; ++i) {
    Monitor.AddWithHint("COM3", "/dev/ttyS2", 2, TActivityMonitor::KindSerialPort);
    Pass(0.1);
  }
  EXPECT_EQ(Words(), (QStringList{"192.0.2.1", "COM3"}));
  Pass(2);
  EXPECT_EQ(Words(), QStringList{"192.0.2.1"});
}

// Tens of thousands of distinct peers: the strip keeps its most words, a new word taking
// the place of the one with the least time left.
TEST_F(ActivityMonitorTest, AFloodOfDistinctPeersKeepsTheStripBounded) {
  Monitor.AddWithHint("COM3", "/dev/ttyS2", 2, TActivityMonitor::KindSerialPort);
  for (int i = 0; i < 20000; ++i)
    Monitor.AddPeer(QStringLiteral("10.%1.%2.1").arg(i / 250).arg(i % 250), TActivityMonitor::KindStatusCode, 10);
  ASSERT_EQ(int(Cloud.Words().size()), TActivityMonitor::MaxWords);
  EXPECT_FALSE(Words().contains("COM3"));  // it had the least time left
  EXPECT_TRUE(Words().contains("10.79.249.1"));
  Pass(1);
  Monitor.AddPeer("192.0.2.1", TActivityMonitor::KindTracer, 10);
  EXPECT_TRUE(Words().contains("192.0.2.1"));
  EXPECT_EQ(int(Cloud.Words().size()), TActivityMonitor::MaxWords);
}

TEST_F(ActivityMonitorTest, AWordAddedBeforeTheFirstTickLosesOnlyTheTimeSinceTheMonitorWasMade) {
  Now += 3;  // made at 100, the word comes at 103
  Monitor.AddPeer("192.0.2.1", TActivityMonitor::KindTracer, 5);
  Now += 1.9;
  Monitor.Tick();
  EXPECT_EQ(Words(), QStringList{"192.0.2.1"});  // 4.9 of 5 seconds used
  Pass(0.2);
  EXPECT_TRUE(Words().isEmpty());
}

TEST_F(ActivityMonitorTest, AClickHandsTheWordsTextOnAndTheWordUnderThePointerIsFound) {
  std::vector<std::string> clicked;
  Monitor.SetClickHandler([&](const std::string& text) { clicked.push_back(text); });
  Monitor.AddPeer("192.0.2.1", TActivityMonitor::KindStatusCode, 10);
  Monitor.AddWithHint("COM3", "/dev/ttyS2", 2, TActivityMonitor::KindSerialPort);
  Cloud.resize(400, 40);
  Monitor.Click(1);
  Monitor.Click(5);
  QTest::mouseClick(&Cloud, Qt::LeftButton, {}, Cloud.WordRect(0).center());
  QTest::mouseClick(&Cloud, Qt::LeftButton, {}, QPoint(399, 39));
  EXPECT_EQ(clicked, (std::vector<std::string>{"COM3", "192.0.2.1"}));
  EXPECT_EQ(Cloud.WordAt(Cloud.WordRect(1).center()), 1);
}

TEST_F(ActivityMonitorTest, ActivityMonitorScreenshot) {
  Monitor.AddPeer("192.168.10.17", TActivityMonitor::KindStatusCode, 10);
  Monitor.AddPeer("10.0.0.5", TActivityMonitor::KindTracer, 1);
  Monitor.AddWithHint("COM1", "/dev/ttyS0", 2, TActivityMonitor::KindSerialPort);
  Monitor.AddWithHint("COM35", "/dev/ttyUSB2", 2, TActivityMonitor::KindSerialPort);
  Monitor.AddPeer("127.0.0.1", TActivityMonitor::KindTracer, 10);
  Cloud.resize(340, 40);
  SaveControlImageOf(Cloud);
}

}  // namespace
