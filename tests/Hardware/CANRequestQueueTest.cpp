// The parameter requests of the CAN monitor's parameter page: they leave in bursts and
// then at the rate per peer and in total, a new answer replaces what a peer waited for,
// and the number of peers tracked is bounded.
#include "Hardware/CANRequestQueue.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class CANRequestQueueTest : public ::testing::Test {
protected:
  double Now = 100.0;
  TCANRequestQueue Queue{[this] { return Now; }};
};

TEST_F(CANRequestQueueTest, RequestsLeaveInABurstThenAtThePeersRate) {
  ASSERT_TRUE(Queue.Put("192.0.2.1", 51161, 1024));
  EXPECT_EQ(Queue.Pending(), 1024);
  std::vector<TCANRequestQueue::TRequest> taken = Queue.Take();
  ASSERT_EQ(taken.size(), std::size_t(TCANRequestQueue::PeerBurst));
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].Address, "192.0.2.1");
    EXPECT_EQ(taken[i].Port, 51161);
    EXPECT_EQ(taken[i].Parameter, i + 1);
  }
  EXPECT_TRUE(Queue.Take().empty());  // no time passed
  Now += 0.0625;  // 12.5 requests' worth at 200 a second
  static_assert(TCANRequestQueue::PeerRate == 200.0);
  EXPECT_EQ(Queue.Take().size(), 12u);
  // Over a long time no more than the rate allows, and the burst never grows past itself.
  Now += 100.0;
  EXPECT_EQ(Queue.Take().size(), std::size_t(TCANRequestQueue::PeerBurst));
  long long sent = 0;
  for (int i = 0; i < 100; ++i) {
    Now += 0.02;
    sent += (long long)Queue.Take().size();
  }
  EXPECT_LE(sent, (long long)(TCANRequestQueue::PeerRate * 2.0) + 1);
  EXPECT_GE(sent, (long long)(TCANRequestQueue::PeerRate * 2.0) - 1);
}

TEST_F(CANRequestQueueTest, ANewAnswerReplacesWhatThePeerWaitedFor) {
  Queue.Put("192.0.2.1", 1, 1024);
  Queue.Take();
  // 4,900 answers in one datagram leave one peer's worth waiting.
  for (int i = 0; i < 4900; ++i) Queue.Put("192.0.2.1", 2, 1024);
  EXPECT_EQ(Queue.Pending(), 1024);
  Now += 1.0;
  std::vector<TCANRequestQueue::TRequest> taken = Queue.Take();
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken[0].Parameter, 1u);
  EXPECT_EQ(taken[0].Port, 2);
  Queue.Put("192.0.2.1", 2, 0);
  EXPECT_EQ(Queue.Pending(), 0);
}

TEST_F(CANRequestQueueTest, PeersShareTheTotalAndTheirNumberIsBounded) {
  for (int i = 0; i < TCANRequestQueue::MaxPeers; ++i)
    ASSERT_TRUE(Queue.Put("192.0.2." + std::to_string(i), 1, 1000));
  EXPECT_FALSE(Queue.Put("198.51.100.1", 1, 1000));
  EXPECT_EQ(Queue.Refused(), 1u);
  std::map<std::string, int> perPeer;
  long long total = 0;
  for (int i = 0; i < 50; ++i) {
    Now += 0.02;
    for (const auto& request : Queue.Take()) {
      ++perPeer[request.Address];
      ++total;
    }
  }
  // One second: the total rate (and its burst), shared out evenly.
  EXPECT_LE(total, (long long)(TCANRequestQueue::TotalRate + TCANRequestQueue::TotalBurst) + 1);
  for (const auto& [peer, count] : perPeer) {
    EXPECT_LE(count, int(TCANRequestQueue::PeerRate + TCANRequestQueue::PeerBurst) + 1) << peer;
    EXPECT_GE(count, int(total / TCANRequestQueue::MaxPeers) - 2) << peer;
  }
  // A peer whose requests are all gone and whose burst is back is forgotten, making room.
  Queue.Clear();
  Now += 10.0;
  EXPECT_TRUE(Queue.Put("198.51.100.1", 1, 5));
  EXPECT_EQ(Queue.Take().size(), 5u);
}

}  // namespace
