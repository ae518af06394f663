// The daemon connection against a stand-in daemon on the loopback address: enumerate,
// requests with and without response, the error codes, callbacks, the sequence wrap,
// framing across and within segments, auto-reconnect, the disconnect probe, packets
// that cannot be framed, authentication, and threads that end with the connection.
// This program also runs under ThreadSanitizer (scripts/sanitize.sh).
#include "FakeBrickd.h"

#include "Hardware/TinkerForgeConnection.h"
#include "Hardware/TinkerForgePacket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TPacket = TFakeBrickd::TPacket;

// What the callback thread reported, with a wait for it.
struct TRecorder {
  // Guards Events, which the connection's callbacks append to while the test body waits for them
  // or copies them.
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Events;

  // Wakes all waiters on every event, because each waiter checks its own condition again under the
  // lock.
  void Add(std::string event) {
    std::lock_guard lock(Lock);
    Events.push_back(std::move(event));
    Changed.notify_all();
  }
  // Counts events from the recorder's start, so those that came before the call count too. Gives
  // false when the time runs out first.
  bool WaitForCount(std::size_t count, int milliseconds = 5000) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return Events.size() >= count; });
  }
  // Searches the whole history, so an event that already happened ends the wait at once. A repeat
  // of the same text can't be told from the first one: use WaitForCount or a new recorder for
  // that.
  bool WaitFor(const std::string& event, int milliseconds = 15000) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
      for (const auto& e : Events)
        if (e == event) return true;
      return false;
    });
  }
  std::vector<std::string> Copy() {
    std::lock_guard lock(Lock);
    return Events;
  }
};

void OnConnected(std::uint8_t reason, void* user) { static_cast<TRecorder*>(user)->Add("connected " + std::to_string(reason)); }
void OnDisconnected(std::uint8_t reason, void* user) {
  static_cast<TRecorder*>(user)->Add("disconnected " + std::to_string(reason));
}
// Turns the fields into one line that a test can compare as a whole. %.8s reads at most eight
// characters, so a UID that fills all eight places needs no terminator, and position 0 is printed
// as '-' to keep a zero byte out of the text.
void OnEnumerate(const char* uid, const char* connectedUid, char position, const std::uint8_t* hardware,
                 const std::uint8_t* firmware, std::uint16_t identifier, std::uint8_t type, void* user) {
  // The longest line takes 53 characters: two UIDs of 8, the position, two versions of 11, 5 and 3
  // digits, and six spaces.
  char text[160];
  std::snprintf(text, sizeof text, "%.8s %.8s %c %d.%d.%d %d.%d.%d %u %u", uid, connectedUid, position ? position : '-',
                hardware[0], hardware[1], hardware[2], firmware[0], firmware[1], firmware[2], unsigned(identifier),
                unsigned(type));
  static_cast<TRecorder*>(user)->Add(text);
}
// Byte 5 is the function and the payload starts at byte 8. A packet of length 10 with payload 1, 2
// for function 9 becomes "callback 9: 1 2"; a bare header gives "callback 9:".
void OnDeviceCallback(TinkerForgeDevice*, const std::uint8_t* packet, std::uint8_t length, void* user) {
  std::string text = "callback " + std::to_string(packet[5]) + ":";
  for (int i = 8; i < length; ++i) text += " " + std::to_string(packet[i]);
  static_cast<TRecorder*>(user)->Add(text);
}

// Registration takes one pointer type for callbacks of different signatures. The cast switches off
// the compiler's check, so the function must have exactly the signature that belongs to the
// callback number it is registered for.
template <class F>
void (*Generic(F f))() {
  return reinterpret_cast<void (*)()>(f);
}

// The connection holds the address of Meta and talks to Daemon. Both are members, so they still
// exist when TearDown destroys the connection.
class TinkerForgeConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_GT(Daemon.Port(), 0);
    TinkerForgeConnectionCreate(&Connection);
    // Registered before any test connects, so the first "connected" event can't be missed.
    TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackConnected, Generic(&OnConnected), &Meta);
    TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackDisconnected, Generic(&OnDisconnected), &Meta);
  }
  void TearDown() override {
    // Devices go first, as they were created on the connection that is destroyed next.
    for (TinkerForgeDevice* d : Devices) TinkerForgeDeviceRelease(d);
    TinkerForgeConnectionDestroy(Connection);
  }
  int Connect() { return TinkerForgeConnectionConnect(Connection, "127.0.0.1", Daemon.Port()); }
  // Keeps the handle in Devices so that TearDown releases it. A test that releases a device itself
  // must take it out of the list, or it would be released twice.
  TinkerForgeDevice* Device(const char* uid) {
    TinkerForgeDevice* d = nullptr;
    TinkerForgeDeviceCreate(&d, uid, Connection, 2, 0, 1);
    Devices.push_back(d);
    return d;
  }
  // A request to the device with the payload; the response-expected bit as given.
  TPacket Request(TinkerForgeDevice* d, std::uint8_t function, const TPacket& payload, bool expected) {
    // The buffer has the largest packet size whatever the payload. The length byte in the header
    // tells how much of it counts: 12 for a payload of 4 bytes.
    TPacket p(80, 0);
    // Takes the next sequence number from the connection, so each call gives a different packet.
    // The result is ignored: for a function without a response-expected entry it is
    // TinkerForgeInvalidParameter, although the header is filled in.
    TinkerForgePacketHeaderCreate(p.data(), static_cast<std::uint8_t>(8 + payload.size()), function, Connection, d);
    // Sets or clears the bit whatever the header creation chose, so a test needs no
    // response-expected entry for its function numbers.
    if (expected) p[6] |= 0x08;
    else p[6] &= ~0x08;
    // The payload may have at most 72 bytes, the 80 of the buffer less the header of 8.
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    return p;
  }

  TFakeBrickd Daemon;
  TinkerForgeConnection* Connection = nullptr;
  std::vector<TinkerForgeDevice*> Devices;
  TRecorder Meta;
};

TEST_F(TinkerForgeConnectionTest, EnumerateDeliversEveryReportedDeviceToTheCallbackWithItsFields) {
  TFakeBrickd::TDevice master{"6xhY2H", "0", '0', 13, 0};
  TFakeBrickd::TDevice temperature{"dXj", "6xhY2H", 'c', 216, 0};
  // Eight characters fill the UID field completely, while the empty connected UID and position 0
  // test the other end. In the expected text they appear as two spaces and '-'.
  TFakeBrickd::TDevice gone{"abcdefgh", "", 0, 0, 2};
  Daemon.SetDevices({master, temperature, gone});
  TRecorder found;
  TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackEnumerate, Generic(&OnEnumerate), &found);
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Meta.WaitFor("connected 0"));
  ASSERT_EQ(TinkerForgeConnectionEnumerate(Connection), TinkerForgeOk);
  // The callbacks come on another thread after the enumerate call has returned, so the test has to
  // wait for them.
  ASSERT_TRUE(found.WaitForCount(3));
  EXPECT_EQ(found.Copy(), (std::vector<std::string>{"6xhY2H 0 0 1.0.0 2.0.5 13 0", "dXj 6xhY2H c 1.0.0 2.0.5 216 0",
                                                     // A device that went away is passed on as received.
                                                     "abcdefgh  - 1.0.0 2.0.5 0 2"}));
  const auto received = Daemon.Received();
  ASSERT_FALSE(received.empty());
  // UID 0 addresses no single device, 8 is the bare header length and 254 the enumerate function.
  // 0x20 holds sequence number 2 in its upper four bits, with the response-expected bit 0x08
  // clear.
  EXPECT_EQ(received[0], (TPacket{0, 0, 0, 0, 8, 254, 0x20, 0}));  // the probe took number 1
}

TEST_F(TinkerForgeConnectionTest, ValuesAreSetAndReadBackThroughRequestsWithResponse) {
  std::uint32_t stored = 0;
  Daemon.SetHandler([&](const TPacket& request, TPacket& payload, std::uint8_t&) {
    // Copies the bytes unchanged in both directions, so the round trip doesn't depend on the byte
    // order of the machine.
    if (request[5] == 1) std::memcpy(&stored, request.data() + 8, 4);
    if (request[5] == 2) payload.assign(reinterpret_cast<std::uint8_t*>(&stored), reinterpret_cast<std::uint8_t*>(&stored) + 4);
    return true;
  });
  ASSERT_EQ(Connect(), TinkerForgeOk);
  TinkerForgeDevice* d = Device("abc");
  TPacket response(80, 0);
  // The temporary packet lives until the end of the full expression, so its data stays valid
  // throughout the call.
  ASSERT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 1, {0x78, 0x56, 0x34, 0x12}, true).data(), response.data()),
            TinkerForgeOk);
  // Function 1 leaves the payload empty, so the answer is a bare header; the read below gets 8 + 4
  // = 12 bytes.
  EXPECT_EQ(response[4], 8);
  ASSERT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 2, {}, true).data(), response.data()), TinkerForgeOk);
  EXPECT_EQ(response[4], 12);
  EXPECT_EQ(TinkerForge::ReadUID(response.data()), TinkerForge::UIDFromText("abc"));
  EXPECT_EQ(TPacket(response.begin() + 8, response.begin() + 12), (TPacket{0x78, 0x56, 0x34, 0x12}));
  // Without response expected the request returns at once and the daemon still gets it.
  ASSERT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 1, {1, 0, 0, 0}, false).data(), nullptr), TinkerForgeOk);
  // The request returned without an answer, so nothing else shows that it has arrived yet.
  ASSERT_TRUE(Daemon.WaitFor([](const std::vector<TPacket>& got) { return got.size() >= 3; }));
  EXPECT_EQ(Daemon.Received()[2][6] & 0x08, 0);
}

TEST_F(TinkerForgeConnectionTest, ErrorBitsOfAResponseGiveTheirResultCodes) {
  std::uint8_t nextError = 0;
  Daemon.SetHandler([&](const TPacket&, TPacket&, std::uint8_t& error) {
    error = nextError;
    return true;
  });
  ASSERT_EQ(Connect(), TinkerForgeOk);
  TinkerForgeDevice* d = Device("abc");
  const std::pair<std::uint8_t, int> cases[] = {{0, TinkerForgeOk},
                                                {1, TinkerForgeInvalidParameter},
                                                {2, TinkerForgeNotSupported},
                                                {3, TinkerForgeUnknownErrorCode}};
  for (const auto& [error, result] : cases) {
    // Set before the request goes out and read while it is being answered. The request waits for
    // that answer, so the two don't overlap.
    nextError = error;
    // Without a response buffer the call still waits and reports the error code; the cast prints
    // the case as a number instead of a character.
    EXPECT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 7, {}, true).data(), nullptr), result) << int(error);
  }
}

TEST_F(TinkerForgeConnectionTest, AResponseAfterTheTimeOutIsDroppedAndTheNextRequestGetsItsOwn) {
  std::atomic<bool> answer{false};
  Daemon.SetHandler([&](const TPacket&, TPacket& payload, std::uint8_t&) {
    payload = {42};
    return answer.load();
  });
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  TinkerForgeConnectionSetTimeout(Connection, 200);
  EXPECT_EQ(TinkerForgeConnectionGetTimeout(Connection), 200u);
  TinkerForgeDevice* d = Device("abc");
  // Kept so that the late reply can repeat its header, above all its sequence number. The second
  // request has the same device and function, so the sequence number is what tells the two apart.
  const TPacket late = Request(d, 5, {}, true);
  EXPECT_EQ(TinkerForgeDeviceSendRequest(d, late.data(), nullptr), TinkerForgeTimeout);
  // A reply made by hand from the header of 8 bytes and one payload byte. The length must be set
  // to 9 to match, and 99 marks it as the late one.
  TPacket reply(late.begin(), late.begin() + 9);
  reply[4] = 9;
  reply[8] = 99;
  ASSERT_TRUE(Daemon.SendRaw(reply));
  // Switched on after the late reply was sent, so that reply is ahead of the proper answer in the
  // stream. Taking it by mistake would give 99 instead of 42 below.
  answer = true;
  TPacket response(80, 0);
  ASSERT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 5, {}, true).data(), response.data()), TinkerForgeOk);
  EXPECT_EQ(response[8], 42);
}

TEST_F(TinkerForgeConnectionTest, RequestsCountTheSequenceFrom1To15AndThenStartAgainAt1) {
  ASSERT_EQ(Connect(), TinkerForgeOk);
  TinkerForgeDevice* d = Device("abc");
  // The probe thread took one number when it started.
  ASSERT_TRUE(Meta.WaitFor("connected 0"));
  // Sixteen requests are enough to pass the wrap: fourteen take the numbers 2 to 15, and the last
  // two take 1 and 2.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 3, {}, false).data(), nullptr), 0);
  ASSERT_TRUE(Daemon.WaitFor([](const std::vector<TPacket>& got) { return got.size() >= 16; }));
  const auto got = Daemon.Received();
  std::vector<int> sequences;
  for (const TPacket& p : got) sequences.push_back(p[6] >> 4);
  // After 15 comes 1, never 0, as sequence number 0 marks a callback.
  EXPECT_EQ(sequences, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2}));
}

TEST_F(TinkerForgeConnectionTest, CallbackPacketsReachTheDeviceCallbackAndAreNeverTakenForAResponse) {
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  TinkerForgeDevice* d = Device("abc");
  TRecorder calls;
  TinkerForgeDeviceRegisterCallback(d, 9, &OnDeviceCallback, &calls);
  Daemon.SetHandler([](const TPacket&, TPacket&, std::uint8_t&) { return false; });
  const std::uint32_t uid = TinkerForge::UIDFromText("abc");
  // The request blocks the test body until its response comes, so the other side has to play its
  // part on a thread of its own.
  std::thread daemonSide([&] {
    ASSERT_TRUE(Daemon.WaitFor([](const std::vector<TPacket>& got) { return !got.empty(); }));
    const TPacket request = Daemon.Received()[0];
    // Sent ahead of the real reply. If the connection matched by device and function alone, the
    // request would return with 7 instead of 8.
    Daemon.SendRaw(TFakeBrickd::Callback(uid, 9, {7}));  // same function, sequence 0
    // Repeats the request's header, which carries the sequence number the connection waits for,
    // and adds one payload byte, hence the length 9.
    TPacket reply(request.begin(), request.begin() + 8);
    reply.push_back(8);
    reply[4] = 9;
    Daemon.SendRaw(reply);
  });
  TPacket response(80, 0);
  const int result = TinkerForgeDeviceSendRequest(d, Request(d, 9, {}, true).data(), response.data());
  daemonSide.join();
  EXPECT_EQ(result, TinkerForgeOk);
  EXPECT_EQ(response[8], 8);
  ASSERT_TRUE(calls.WaitForCount(1));
  EXPECT_EQ(calls.Copy()[0], "callback 9: 7");
  // A callback of another device, and one without a registered callback, are dropped.
  Daemon.SendRaw(TFakeBrickd::Callback(uid + 1, 9, {1}));
  Daemon.SendRaw(TFakeBrickd::Callback(uid, 10, {2}));
  // Serves as a marker: packets arrive in the order they were sent, so once this one is reported
  // the two before it have been dealt with. Had either been delivered, it would stand between the
  // expected events.
  Daemon.SendRaw(TFakeBrickd::Callback(uid, 9, {3}));
  ASSERT_TRUE(calls.WaitForCount(2));
  EXPECT_EQ(calls.Copy(), (std::vector<std::string>{"callback 9: 7", "callback 9: 3"}));
}

TEST_F(TinkerForgeConnectionTest, PacketsAreFramedWhenTwoShareASegmentAndWhenOneIsSplit) {
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  TinkerForgeDevice* d = Device("abc");
  TRecorder calls;
  TinkerForgeDeviceRegisterCallback(d, 9, &OnDeviceCallback, &calls);
  const std::uint32_t uid = TinkerForge::UIDFromText("abc");
  TPacket two = TFakeBrickd::Callback(uid, 9, {1, 2});
  const TPacket second = TFakeBrickd::Callback(uid, 9, {3});
  // Both packets go out in one write of 10 + 9 = 19 bytes, so the reader has to find the border
  // from the first length byte.
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(Daemon.SendRaw(two));
  const TPacket split = TFakeBrickd::Callback(uid, 9, {4, 5, 6, 7});
  // Cuts the packet of 12 bytes inside its header, just after the length byte. The reader must
  // keep these 5 bytes until the other 7 come.
  ASSERT_TRUE(Daemon.SendRaw(TPacket(split.begin(), split.begin() + 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // apart on purpose: the halves arrive in two reads
  ASSERT_TRUE(Daemon.SendRaw(TPacket(split.begin() + 5, split.end())));
  ASSERT_TRUE(calls.WaitForCount(3));
  EXPECT_EQ(calls.Copy(), (std::vector<std::string>{"callback 9: 1 2", "callback 9: 3", "callback 9: 4 5 6 7"}));
}

TEST_F(TinkerForgeConnectionTest, ALinkClosedByTheDaemonIsReportedAndReconnectedWhenTheDaemonIsBack) {
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Meta.WaitFor("connected 0"));
  // A link still waiting to be accepted is reset by the kernel (an error, not a shutdown).
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  // Stops listening before the link is closed. In the other order a reconnect could succeed at
  // once, and the pending state would not be seen.
  Daemon.StopListening();
  Daemon.CloseClient();
  ASSERT_TRUE(Meta.WaitFor("disconnected 2"));
  // Retries every 100 ms meanwhile.
  for (int i = 0; i < 100 && TinkerForgeConnectionGetState(Connection) != TinkerForgeStatePending; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TinkerForgeConnectionGetState(Connection), TinkerForgeStatePending);
  TinkerForgeDevice* d = Device("abc");
  // While a reconnect is pending, a request fails at once instead of waiting for the link.
  EXPECT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 1, {}, false).data(), nullptr), TinkerForgeNotConnected);
  Daemon.Listen();
  // Reason 1 stands for a link made by auto-reconnect, while 0 is the one made by Connect.
  ASSERT_TRUE(Meta.WaitFor("connected 1"));
  EXPECT_EQ(TinkerForgeConnectionGetState(Connection), TinkerForgeStateConnected);
  EXPECT_EQ(Meta.Copy(), (std::vector<std::string>{"connected 0", "disconnected 2", "connected 1"}));
  EXPECT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 1, {}, false).data(), nullptr), TinkerForgeOk);
}

TEST_F(TinkerForgeConnectionTest, WithoutAutoReconnectALostLinkStaysDisconnected) {
  TinkerForgeConnectionSetAutoReconnect(Connection, false);
  EXPECT_FALSE(TinkerForgeConnectionGetAutoReconnect(Connection));
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  Daemon.CloseClient();
  ASSERT_TRUE(Meta.WaitFor("disconnected 2"));
  // Three times the retry interval of 100 ms, so an unwanted reconnect would have had time to show
  // in the accepted count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing must happen: no reconnect without auto-reconnect
  EXPECT_EQ(TinkerForgeConnectionGetState(Connection), TinkerForgeStateDisconnected);
  EXPECT_EQ(Daemon.Accepted(), 1);
  // The link is gone: connecting again works.
  EXPECT_EQ(Connect(), TinkerForgeOk);
}

TEST_F(TinkerForgeConnectionTest, AnIdleLinkSendsTheDisconnectProbe) {
  TinkerForgeConnectionSetProbePeriod(Connection, 100);
  ASSERT_EQ(Connect(), TinkerForgeOk);
  // Waits for two probes, as a single one wouldn't show that they repeat.
  ASSERT_TRUE(Daemon.WaitFor([](const std::vector<TPacket>& got) { return got.size() >= 2; }));
  // The test sends no request of its own, so each packet received must be a probe.
  for (const TPacket& p : Daemon.Received()) {
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(TinkerForge::ReadUID(p.data()), 0u);
    EXPECT_EQ(p[5], 128);
    EXPECT_EQ(p[6] & 0x08, 0) << "no response expected";
  }
}

TEST_F(TinkerForgeConnectionTest, AProbeThatCannotBeSentLosesTheLink) {
  TinkerForgeConnectionSetProbePeriod(Connection, 100);
  TinkerForgeConnectionSetAutoReconnect(Connection, false);
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  Daemon.StopListening();
  Daemon.CloseClient();
  ASSERT_TRUE(Meta.WaitForCount(2));
  EXPECT_EQ(Meta.Copy()[0], "connected 0");
  // Two sides can notice the loss first: a probe that fails to send gives reason 1, and reading
  // the closed link gives reason 2. Which one wins depends on timing, so both are accepted.
  EXPECT_TRUE(Meta.Copy()[1] == "disconnected 1" || Meta.Copy()[1] == "disconnected 2");
}

TEST_F(TinkerForgeConnectionTest, ALengthByteOutsideEightTo80EndsTheLinkAsAnError) {
  // 7 and 81 lie just outside the range from 8 to 80; 0 and 255 are the ends of what a byte can
  // hold.
  for (std::uint8_t length : {std::uint8_t(0), std::uint8_t(7), std::uint8_t(81), std::uint8_t(255)}) {
    // A new recorder for each length, as WaitFor would otherwise find the events of the round
    // before.
    TRecorder meta;
    TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackDisconnected, Generic(&OnDisconnected), &meta);
    TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackConnected, Generic(&OnConnected), &meta);
    // The count keeps growing over the rounds with each connect and reconnect, so the wait below
    // is relative to it.
    const int accepted = Daemon.Accepted();
    ASSERT_EQ(Connect(), TinkerForgeOk);
    ASSERT_TRUE(meta.WaitFor("connected 0"));
    ASSERT_TRUE(Daemon.WaitForAccepted(accepted + 1));
    // The packet has 108 bytes, so with length 81 all the announced bytes are there, and it is the
    // length itself that must be refused. With 255 they never come, so the reader must refuse it
    // without waiting for them.
    TPacket bad = TFakeBrickd::Callback(1, 9, TPacket(100, 1));
    bad[4] = length;
    ASSERT_TRUE(Daemon.SendRaw(bad));
    ASSERT_TRUE(meta.WaitFor("disconnected 1")) << int(length);
    ASSERT_TRUE(meta.WaitFor("connected 1")) << int(length);
    // The auto-reconnect has made a new link, which must end here or the next round's Connect
    // would answer TinkerForgeAlreadyConnected.
    EXPECT_EQ(TinkerForgeConnectionDisconnect(Connection), TinkerForgeOk);
    // The recorder ends with this round, so its address must not stay registered.
    TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackDisconnected, nullptr, nullptr);
    TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackConnected, nullptr, nullptr);
  }
}

TEST_F(TinkerForgeConnectionTest, AnEnumerateCallbackShorterThanItsFieldsIsDropped) {
  TRecorder found;
  TinkerForgeConnectionRegisterCallback(Connection, TinkerForgeCallbackEnumerate, Generic(&OnEnumerate), &found);
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  // Ten bytes have room for a UID but not for the fields after it.
  ASSERT_TRUE(Daemon.SendRaw(TFakeBrickd::Callback(0, 253, TPacket(10, '1'))));
  // A complete callback sent after the broken one. When it is reported, the reader has already
  // passed the broken one in the stream.
  ASSERT_TRUE(Daemon.SendRaw(TFakeBrickd::Enumeration({"xyz", "6xhY2H", 'a', 216, 0})));
  ASSERT_TRUE(found.WaitForCount(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing must happen: the broken callback finds nothing
  EXPECT_EQ(found.Copy(), (std::vector<std::string>{"xyz 6xhY2H a 1.0.0 2.0.5 216 0"}));
}

TEST_F(TinkerForgeConnectionTest, ConnectAndDisconnectAnswerTheirStateCodes) {
  EXPECT_EQ(TinkerForgeConnectionDisconnect(Connection), TinkerForgeNotConnected);
  TinkerForgeDevice* d = Device("abc");
  EXPECT_EQ(TinkerForgeDeviceSendRequest(d, Request(d, 1, {}, false).data(), nullptr), TinkerForgeNotConnected);
  EXPECT_EQ(TinkerForgeConnectionEnumerate(Connection), TinkerForgeNotConnected);
  // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
  // network.
  EXPECT_EQ(TinkerForgeConnectionConnect(Connection, "no.such.host.invalid", Daemon.Port()), TinkerForgeHostnameInvalid);
  Daemon.StopListening();
  EXPECT_EQ(Connect(), TinkerForgeNoConnect);
  Daemon.Listen();
  ASSERT_EQ(Connect(), TinkerForgeOk);
  EXPECT_EQ(TinkerForgeConnectionGetState(Connection), TinkerForgeStateConnected);
  EXPECT_EQ(Connect(), TinkerForgeAlreadyConnected);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  EXPECT_EQ(TinkerForgeConnectionDisconnect(Connection), TinkerForgeOk);
  EXPECT_EQ(TinkerForgeConnectionGetState(Connection), TinkerForgeStateDisconnected);
  // One accepted link shows that the second Connect was refused without opening another one.
  EXPECT_EQ(Daemon.Accepted(), 1);
}

TEST_F(TinkerForgeConnectionTest, AuthenticationSendsTheClientNonceAndTheHmacOfBothNonces) {
  const std::string secret = "My Authentication Secret!";
  std::atomic<bool> accepted{false};
  Daemon.SetHandler([&](const TPacket& request, TPacket& payload, std::uint8_t& error) {
    // A fixed server nonce, so the handler can work out the expected digest itself.
    if (request[5] == 1) payload = {0x11, 0x22, 0x33, 0x44};
    if (request[5] == 2) {
      // 8 bytes of header, 4 of client nonce and 20 of SHA-1 digest.
      EXPECT_EQ(request.size(), 32u);
      // The order matters for the digest: the server nonce first, then the client nonce as it came
      // in the request.
      QByteArray data("\x11\x22\x33\x44", 4);
      data.append(reinterpret_cast<const char*>(request.data() + 8), 4);
      const QByteArray digest = QMessageAuthenticationCode::hash(data, QByteArray::fromStdString(secret),
                                                                 QCryptographicHash::Sha1);
      accepted = std::memcmp(digest.constData(), request.data() + 12, 20) == 0;
      // Error 1 reaches the caller as TinkerForgeInvalidParameter, which the attempt with the
      // wrong secret expects.
      error = accepted ? 0 : 1;
    }
    return true;
  });
  ASSERT_EQ(Connect(), TinkerForgeOk);
  EXPECT_EQ(TinkerForgeConnectionAuthenticate(Connection, secret.c_str()), TinkerForgeOk);
  // Has to be checked before the second attempt, which sets it back to false.
  EXPECT_TRUE(accepted);
  EXPECT_EQ(TinkerForgeConnectionAuthenticate(Connection, "wrong"), TinkerForgeInvalidParameter);
  const auto got = Daemon.Received();
  // Each attempt takes two packets, one to get the server nonce and one with the digest. The
  // client nonces are therefore in packets 1 and 3.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(TinkerForge::ReadUID(got[0].data()), 1u);
  std::uint32_t first, second;
  std::memcpy(&first, got[1].data() + 8, 4);
  std::memcpy(&second, got[3].data() + 8, 4);
  // The addition is unsigned, so the check also holds when the nonce wraps from its largest value
  // to 0.
  EXPECT_EQ(second, first + 1) << "the client nonce counts up";
}

// Runs on the callback thread, so the disconnect can't wait for that thread to end without waiting
// for itself.
void DisconnectFromCallback(TinkerForgeDevice* device, const std::uint8_t*, std::uint8_t, void* user) {
  auto* connection = static_cast<TinkerForgeConnection*>(user);
  TinkerForgeConnectionDisconnect(connection);
  (void)device;
}

TEST_F(TinkerForgeConnectionTest, ACallbackThatDisconnectsEndsItsOwnThreadSafely) {
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  TinkerForgeDevice* d = Device("abc");
  TinkerForgeDeviceRegisterCallback(d, 9, &DisconnectFromCallback, Connection);
  ASSERT_TRUE(Daemon.SendRaw(TFakeBrickd::Callback(TinkerForge::UIDFromText("abc"), 9, {})));
  // Reason 0 stands for a disconnect that was asked for. It must still be reported although the
  // request came from inside a callback.
  ASSERT_TRUE(Meta.WaitFor("disconnected 0"));
  EXPECT_EQ(TinkerForgeConnectionGetState(Connection), TinkerForgeStateDisconnected);
  // Connecting again makes a new callback thread.
  ASSERT_EQ(Connect(), TinkerForgeOk);
  // Waits for the count, as the "connected 0" of the first link is already in the history and
  // would satisfy WaitFor at once.
  ASSERT_TRUE(Meta.WaitForCount(3));
}

TEST_F(TinkerForgeConnectionTest, DestroyEndsEveryThreadWhileTheDaemonKeepsSending) {
  ASSERT_EQ(Connect(), TinkerForgeOk);
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  TinkerForgeDevice* d = Device("abc");
  TRecorder calls;
  TinkerForgeDeviceRegisterCallback(d, 9, &OnDeviceCallback, &calls);
  std::atomic<bool> stop{false};
  // The result of SendRaw is ignored because the link breaks somewhere in the middle. The limit
  // ends the loop even if stop is never set.
  std::thread flood([&] {
    for (int i = 0; i < 2000 && !stop; ++i) Daemon.SendRaw(TFakeBrickd::Callback(TinkerForge::UIDFromText("abc"), 9, {1}));
  });
  // Makes sure that callbacks are already being delivered when the connection is destroyed.
  ASSERT_TRUE(calls.WaitForCount(1));
  TinkerForgeDeviceRelease(d);
  // Keeps TearDown from releasing the device a second time.
  Devices.clear();
  TinkerForgeConnectionDestroy(Connection);
  Connection = nullptr;
  stop = true;
  flood.join();
  // TearDown destroys the connection in any case, so it gets a new one that was never connected.
  TinkerForgeConnectionCreate(&Connection);
}

TEST(TinkerForgeConnectionDevices, ResponseExpectedEntriesFollowTheirTable) {
  TinkerForgeConnection* c = nullptr;
  TinkerForgeConnectionCreate(&c);
  TinkerForgeDevice* d = nullptr;
  TinkerForgeDeviceCreate(&d, "abc", c, 2, 0, 3);
  bool expected = true;
  // Function 5 has no entry in the table of this device. Enumerate, 254, has one that is fixed to
  // false: it can be read but not changed.
  EXPECT_EQ(TinkerForgeDeviceGetResponseExpected(d, 5, &expected), TinkerForgeInvalidParameter);
  EXPECT_EQ(TinkerForgeDeviceGetResponseExpected(d, 254, &expected), TinkerForgeOk);
  EXPECT_FALSE(expected);
  EXPECT_EQ(TinkerForgeDeviceSetResponseExpected(d, 254, true), TinkerForgeInvalidParameter);
  EXPECT_EQ(TinkerForgeDeviceSetResponseExpected(d, 5, true), TinkerForgeInvalidParameter);
  std::uint8_t version[3];
  TinkerForgeDeviceGetApiVersion(d, version);
  EXPECT_EQ(version[2], 3);
  std::uint8_t header[80];
  // The missing entry is reported, but length and function are written all the same; the fixture's
  // Request relies on this.
  EXPECT_EQ(TinkerForgePacketHeaderCreate(header, 8, 5, c, d), TinkerForgeInvalidParameter);
  EXPECT_EQ(header[4], 8);
  EXPECT_EQ(header[5], 5);
  // Without a device the header gets UID 0, and no entry is looked up that could be missing.
  EXPECT_EQ(TinkerForgePacketHeaderCreate(header, 8, 254, c, nullptr), TinkerForgeOk);
  EXPECT_EQ(TinkerForge::ReadUID(header), 0u);
  TinkerForgeDeviceRelease(d);
  TinkerForgeConnectionDestroy(c);
}

TEST(TinkerForgeUID, TextsDecodeAndFoldAsBase58) {
  // The digits start with '1' for zero, so "2" is 1 and "21" is 1 * 58 + 0 = 58.
  EXPECT_EQ(TinkerForgeBase58Decode("2"), 1u);
  EXPECT_EQ(TinkerForge::UIDFromText("2"), 1u);
  EXPECT_EQ(TinkerForge::UIDFromText(""), 0u);
  EXPECT_EQ(TinkerForgeBase58Decode("21"), 58u);
  // The letters follow the digit '9', which is worth 8, so a, b and c are 9, 10 and 11. The sum is
  // 30276 + 580 + 11 = 30867.
  EXPECT_EQ(TinkerForgeBase58Decode("abc"), 9u * 58 * 58 + 10 * 58 + 11);
  // More than 32 bits: folded.
  const std::uint64_t wide = TinkerForgeBase58Decode("zzzzzzz");
  ASSERT_GT(wide, 0xFFFFFFFFull);
  const std::uint32_t low = static_cast<std::uint32_t>(wide), high = static_cast<std::uint32_t>(wide >> 32);
  // Five groups of bits fill the 32 without overlap: low bits 0-11 stay, low 24-27 go to 12-15,
  // high 0-5 to 16-21, high 16-19 to 22-25 and high 24-29 to 26-31. The other bits are lost, so
  // different texts can give the same UID.
  EXPECT_EQ(TinkerForge::UIDFromText("zzzzzzz"), (low & 0xFFF) | ((low & 0x0F000000) >> 12) | ((high & 0x3F) << 16) |
                                                     ((high & 0x000F0000) << 6) | ((high & 0x3F000000) << 2));
  // Only the first 13 characters count; an unknown character counts as 58.
  EXPECT_EQ(TinkerForgeBase58Decode("1234567891234XYZ"), TinkerForgeBase58Decode("1234567891234"));
  // The character '0' is not among the digits. It counts one more than the largest digit, 57, and
  // so gives the same value as "21".
  EXPECT_EQ(TinkerForgeBase58Decode("0"), 58u);
}

}  // namespace
