// The status-code server: datagram forms, tokens, histories, snapshots, replies, and the
// cost and size of large datagrams.
#include "Targets/StatusCodeServer.h"

#include "Core/Tokens.h"
#include "Lua/Lua.h"
#include "Lua/MessagePack.h"
#include "common/CpuClock.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <functional>

namespace {

// Feeds datagrams straight into the server, without a network, and checks the codes, histories,
// tokens and replies that result. Receive parses a datagram for its peer, replaces the peer's
// codes and marks them new for every consumer; TakeClientData then hands a consumer a snapshot
// once, or again when forced. Tokens are written to a store that is global to the program, so the
// fixture swaps in its own and puts the old one back. Replies go to a recording function instead
// of a socket.
class StatusCodeServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Previous = ProgramTokens();
    SetProgramTokens(&Tokens);
    // Replies are sent to the given port plus 1, so 13536 shows up as 13537 in the recorded texts.
    Server.SetSender([this](const std::string& ip, uint16_t port, const std::string& data) {
      Sent.push_back(ip + ":" + std::to_string(port) + " " + data);
    }, 13536);
  }
  // Without this the program would keep a pointer to the Tokens member of a destroyed fixture.
  void TearDown() override { SetProgramTokens(Previous); }

  // Takes the snapshot by force as consumer 3, so it works repeatedly and leaves the "new" marks
  // of consumers 0 and 10 alone. "none" means an unknown peer, an empty text a known peer without
  // codes.
  std::string Codes(const std::string& peer = "10.0.0.1") {
    auto snapshot = Server.TakeClientData(peer, 3, true);
    std::string text;
    if (!snapshot) return "none";
    for (const TStatusCode& c : snapshot->Codes) text += std::to_string(c.Number) + "=" + c.Value.ToText() + " ";
    return text;
  }

  TTokens Tokens;
  TTokens* Previous = nullptr;
  TStatusCodeServer Server;
  std::vector<std::string> Sent;
};

struct TDatagramCase {
  const char* Datagram;
  const char* Codes;
};

TEST_F(StatusCodeServerTest, TextDatagramsGiveTheCurrentValuesInOrder) {
  // Items such as .1 are history samples of the index before them and give no code. The same
  // sample can be written as one number: 601 is 1 * 600 + 1, the first sample of index 1, so
  // numbers from 600 up give no code either. Unreadable indexes are skipped, and reading goes on
  // behind them.
  const TDatagramCase cases[] = {
      {"5=1.25,.1=0.5,.2=0.75,7=true", "5=1.250 7=true "},
      // An empty item goes on with the previous index; a code given again keeps its
      // first place and takes the later value.
      {"1=5,,2=6", "1=0 2=6 "},
      {"3=1,4=2,3=5", "3=5 4=2 "},
      {",3=1", "0=0 3=1 "},
      {".3=7", ""},
      {".102=7", ""},
      {"x=1,.1=2,4=3", "4=3 "},
      {"600=1.5,601=2", ""},
      {"1=5,", "1=5 "},
      {"8", "8=0 "},
      {"61205=2,66000=1,-5=1,.1=3", ""},
      {"9=1.5:2.5,10=nil,11= 4", "9=1.500 2.500 10=NIL 11=4 "},
      {"99999999999=1,2=2", "2=2 "},
      {"3=1,.99999999=4,4=5", "3=1 4=5 "},
      {"", ""},
  };
  // All cases use one peer, so each one also shows that a datagram replaces the codes of the one
  // before.
  for (const TDatagramCase& c : cases) {
    Server.Receive("10.0.0.1", c.Datagram, "From 10.0.0.1:5000");
    EXPECT_EQ(Codes(), c.Codes) << c.Datagram;
  }
}

TEST_F(StatusCodeServerTest, HistorySamplesGoToTheHistoryOfTheirIndex) {
  Server.Receive("10.0.0.1", "5=1.25,.1=0.5,.2=0.75,7=true", "");
  auto snapshot = Server.TakeClientData("10.0.0.1", 0, true);
  // Points into the snapshot, so it is used before snapshot is assigned anew.
  const auto* history = snapshot->FindHistory(5);
  ASSERT_NE(history, nullptr);
  // Samples count from 1 in the datagram and from 0 in Values: .1 lands in slot 0 and .2 in slot
  // 1.
  EXPECT_EQ(history->Values[0].AsFloat(), 0.5);
  EXPECT_EQ(history->Values[1].AsFloat(), 0.75);
  EXPECT_EQ(history->Filled.count(), 2u);
  // No index comes before the sample, so it belongs to index 0. The last index of the previous
  // datagram, 7, is not carried over.
  Server.Receive("10.0.0.1", ".3=7", "");
  snapshot = Server.TakeClientData("10.0.0.1", 0, true);
  ASSERT_NE(snapshot->FindHistory(0), nullptr);
  EXPECT_EQ(snapshot->FindHistory(0)->Values[2].AsInt(), 7);
  // 600 is index 0, slot 0; 601 is index 1, slot 0, from 601 % 600 = 1 and 601 / 600 - 1 = 0.
  Server.Receive("10.0.0.1", "600=1.5,601=2", "");
  snapshot = Server.TakeClientData("10.0.0.1", 0, true);
  EXPECT_EQ(snapshot->FindHistory(1)->Values[0].AsInt(), 2);
}

// A batch of datagrams of two peers leaves each peer as the same datagrams received one
// by one would: the codes of its last datagram, the history samples of all, the tokens
// and information text of its last.
TEST_F(StatusCodeServerTest, ABatchLeavesEveryPeerAsItsDatagramsOneByOne) {
  const std::string a = "10.0.0.1", b = "10.0.0.2";
  // The two peers alternate, one ends with an empty datagram, and the other changes its port for
  // the last one, so codes, histories and information text each have something to get wrong.
  const struct {
    const std::string* Peer;
    uint16_t Port;
    const char* Datagram;
  } batch[] = {{&a, 5000, "1=1,5=2,.1=0.5"}, {&b, 6000, "2=7"},        {&a, 5000, "1=3,.2=0.75"},
               {&b, 6001, ""},               {&a, 5001, "4=true,.3=1"}};
  std::vector<TStatusCodeServer::TIncoming> incoming;
  // An incoming entry refers to its peer by pointer, so the strings a and b have to live until
  // ReceiveBatch returns.
  for (const auto& d : batch) incoming.push_back({d.Peer, d.Port, d.Datagram});
  Server.ReceiveBatch(incoming.data(), incoming.size());

  TTokens oneByOneTokens;
  // The second server writes tokens under the same names. A store of its own keeps it from
  // overwriting those of the batch, which are compared below.
  SetProgramTokens(&oneByOneTokens);
  TStatusCodeServer oneByOne;
  for (const auto& d : batch) oneByOne.Receive(*d.Peer, d.Datagram, "From " + *d.Peer + ":" + std::to_string(d.Port));
  SetProgramTokens(&Tokens);

  ASSERT_EQ(Server.Peers(), oneByOne.Peers());
  for (const std::string* peer : {&a, &b}) {
    SCOPED_TRACE(*peer);
    // Not forced: both servers must also have marked the peer as changed for consumer 0.
    auto batched = Server.TakeClientData(*peer, 0, false);
    auto single = oneByOne.TakeClientData(*peer, 0, false);
    ASSERT_TRUE(batched && single);
    ASSERT_EQ(batched->Count(), single->Count());
    for (int i = 0; i < single->Count(); ++i) {
      EXPECT_EQ(batched->Get(i)->Number, single->Get(i)->Number);
      EXPECT_EQ(batched->Get(i)->Value.ToText(), single->Get(i)->Value.ToText());
    }
    ASSERT_EQ(batched->Histories.size(), single->Histories.size());
    for (size_t h = 0; h < single->Histories.size(); ++h) {
      EXPECT_EQ(batched->Histories[h].Index, single->Histories[h].Index);
      EXPECT_EQ(batched->Histories[h].Filled, single->Histories[h].Filled);
    }
    EXPECT_EQ(batched->Info, single->Info);
    for (const char* token : {".statusCodes.string:", ".statusCodes.table:"})
      EXPECT_EQ(Tokens.Get(token + *peer), oneByOneTokens.Get(token + *peer)) << token;
  }
  // Only the last datagram counts for the codes: 1, 2 and 5 from the earlier ones are gone, while
  // their history samples stay.
  EXPECT_EQ(Codes(a), "4=true ");
  EXPECT_EQ(Server.TakeClientData(a, 3, true)->Info, "From 10.0.0.1:5001");
}

// A datagram's time is the local time of its arrival in days since 30 December 1899,
// one at a time and in a batch, twice within the second the time zone is read in.
TEST_F(StatusCodeServerTest, TheTimeIsTheLocalTimeInDays) {
  // 86400000 is the milliseconds of a day, and 25569 the days from 30 December 1899 to 1 January
  // 1970. Noon on that day, local time, gives 25569.5.
  const auto days = [] {
    const QDateTime now = QDateTime::currentDateTime();
    return (double(now.toMSecsSinceEpoch()) + double(now.offsetFromUtc()) * 1000.0) / 86400000.0 + 25569.0;
  };
  const std::string peer = "10.0.0.1";
  const double oneSecond = 1.0 / 86400.0;
  for (int round = 0; round < 2; ++round) {
    // The arrival time cannot be known exactly, so it is enclosed between two readings of the
    // clock, with a millisecond of slack at both ends.
    const double before = days();
    Server.Receive(peer, "1=1", "From 10.0.0.1:5000");
    const double single = Server.TakeClientData(peer, 0, false)->Time;
    const TStatusCodeServer::TIncoming incoming[] = {{&peer, 5000, "1=2"}};
    Server.ReceiveBatch(incoming, 1);
    const double batched = Server.TakeClientData(peer, 0, false)->Time;
    const double after = days();
    for (const double time : {single, batched}) {
      EXPECT_GE(time, before - 0.001 * oneSecond) << round;
      EXPECT_LE(time, after + 0.001 * oneSecond) << round;
    }
  }
}

TEST(StatusCodeHistory, AWrapToALowerSlotStartsTheNextGeneration) {
  TStatusCodeServer::TStatusCodeHistory history(4);
  // The number carries the slot: slot 2 of index 4 is (2 + 1) * 600 + 4 = 1804. Slots 0, 1, 2 fill
  // the first generation; the following 0 is lower than 2, so the generation rises to 1 and Filled
  // starts over with slot 0 alone.
  for (int slot : {0, 1, 2, 0}) history.Add(TStatusCode((slot + 1) * 600 + 4, TStatusValue(slot)));
  EXPECT_EQ(history.Generation, 1);
  EXPECT_EQ(history.Filled.count(), 1u);
  EXPECT_TRUE(history.Filled.test(0));
  history.Add(TStatusCode(600 + 4, TStatusValue(1)));  // the same slot again
  EXPECT_EQ(history.Generation, 1);
  // Taking clears the mark, so a second call without a new sample returns false.
  EXPECT_TRUE(history.TakeNew());
  EXPECT_FALSE(history.TakeNew());
}

TEST_F(StatusCodeServerTest, TokensHoldTheDatagramAndTheTableText) {
  Server.Receive("10.0.0.1", "1=true,3=2.5,4=nil,5=1.5:-2,6=-7", "");
  EXPECT_EQ(Tokens.Get(".statusCodes.string:10.0.0.1"), "1=true,3=2.5,4=nil,5=1.5:-2,6=-7");
  // The nil of code 4 is left out, a pair becomes a nested table, and numbers appear as 2.5 and
  // not in the three-decimal display form.
  EXPECT_EQ(Tokens.Get(".statusCodes.table:10.0.0.1"), "{\n  [1] = true,\n  [3] = 2.5,\n  [5] = {1.5, -2},\n  [6] = -7,\n}");
  Server.Receive("10.0.0.1", "1=5,,2=6", "");
  // Code 1 given twice: its later value (the table has each key once).
  EXPECT_EQ(Tokens.Get(".statusCodes.table:10.0.0.1"), "{\n  [1] = 0,\n  [2] = 6,\n}");
  // The explicit length keeps the zero byte inside; built from the literal alone, the string would
  // end after its first byte.
  const std::string binary("\x80\x00\xFF", 3);
  Server.Receive("10.0.0.2", binary, "");
  EXPECT_EQ(Tokens.Get(".statusCodes.string:10.0.0.2"), binary);
}

TEST_F(StatusCodeServerTest, AnEmptyDatagramClearsTheCodesAndMarksAChange) {
  Server.Receive("10.0.0.1", "1=1", "");
  ASSERT_NE(Server.TakeClientData("10.0.0.1", 0, false), nullptr);
  Server.Receive("10.0.0.1", "", "From x");
  auto snapshot = Server.TakeClientData("10.0.0.1", 0, false);
  // An empty datagram is a valid message without codes: consumers get a snapshot with count 0, not
  // a null pointer.
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->Count(), 0);
  EXPECT_EQ(snapshot->Info, "From x");
  EXPECT_EQ(Tokens.Get(".statusCodes.table:10.0.0.1"), "{\n}");
}

TEST_F(StatusCodeServerTest, ASnapshotComesOncePerDatagramAndConsumer) {
  EXPECT_EQ(Server.TakeClientData("10.0.0.1", 10, false), nullptr);  // unknown peer
  Server.Receive("10.0.0.1", "1=1", "");
  EXPECT_NE(Server.TakeClientData("10.0.0.1", 10, false), nullptr);
  EXPECT_EQ(Server.TakeClientData("10.0.0.1", 10, false), nullptr);
  EXPECT_NE(Server.TakeClientData("10.0.0.1", 10, true), nullptr);
  // The arguments are the peer's index and then the consumer. Consumer 0 has not taken this
  // datagram yet, so it gets one although consumer 10 already did.
  EXPECT_NE(Server.TakeClientDataByIndex(0, 0, false), nullptr);  // another consumer
  EXPECT_EQ(Server.TakeClientDataByIndex(1, 0, true), nullptr);
  // Consumer 32 is out of range, and force does not change that.
  EXPECT_EQ(Server.TakeClientDataByIndex(0, 32, true), nullptr);
  Server.Receive("10.0.0.1", "2=2", "");
  EXPECT_NE(Server.TakeClientData("10.0.0.1", 10, false), nullptr);
}

// Runs the expression in a throwaway Lua state and returns its value packed as MessagePack, so
// binary datagrams can be written as Lua tables. The expression has to be valid Lua and give one
// value, which is encoded from the top of the stack. The bytes are copied out before the state is
// closed.
std::string Encode(const char* expression) {
  lua_State* L = LuaNewBareState();
  luaL_openlibs(L);
  luaL_dostring(L, (std::string("return ") + expression).c_str());
  std::string bytes = MessagePackEncode(L, 1, -1);
  lua_close(L);
  return bytes;
}

TEST_F(StatusCodeServerTest, BinaryDatagramsAreMessagePackMapsOfPositiveIntegerKeys) {
  // Kept are the keys 1 and 2. The key 0, the key x, the text value and the list of three numbers
  // are each dropped without spoiling the rest.
  Server.Receive("10.0.0.1", Encode("{[1] = true, [2] = {1.5, 2.5}, [0] = 7, x = 1, [3] = 'text', [4] = {1, 2, 3}}"), "");
  const std::string codes = Codes();
  EXPECT_NE(codes.find("1=true "), std::string::npos);
  EXPECT_NE(codes.find("2=1.500 2.500 "), std::string::npos);
  // The order of the entries follows Lua's table traversal, so the parts are searched for singly
  // and the total length shows that nothing else was added.
  EXPECT_EQ(codes.size(), std::string("1=true 2=1.500 2.500 ").size());
}

TEST_F(StatusCodeServerTest, ABrokenBinaryDatagramAddsNoCodesAndMarksNoChange) {
  Server.Receive("10.0.0.1", "1=1", "");
  ASSERT_NE(Server.TakeClientData("10.0.0.1", 0, false), nullptr);
  Server.Receive("10.0.0.1", std::string("\xDE\xFF\xFF", 3), "");  // a map of 65535 entries that ends at once
  EXPECT_EQ(Server.TakeClientData("10.0.0.1", 0, false), nullptr);
  Server.Receive("10.0.0.1", Encode("-1.5"), "");  // binary, but no table
  EXPECT_EQ(Server.TakeClientData("10.0.0.1", 0, false), nullptr);
  // The earlier code 1 is gone as well: a broken datagram clears the codes, yet consumers are not
  // told of a change.
  EXPECT_EQ(Codes(), "");
}

TEST_F(StatusCodeServerTest, ValuesAndCommandsGoOnlyToThePeerOfTheClient) {
  Server.Receive("10.0.0.1", "1=1", "");
  Server.Receive("10.0.0.2", "1=1", "");
  TStatusValue one;
  one.SetFloat(1.0);
  // The last argument is the client's index in order of first arrival, so 1 is 10.0.0.2.
  Server.SendValue(TStatusCode(7, one), 1);
  Server.SendValue(TStatusCode(5, TStatusValue(0)), 0);
  // With two peers the index 2 matches none; the call returns and nothing is recorded.
  Server.SendValue(TStatusCode(5, TStatusValue(0)), 2);  // no such client
  // Values go out low byte first: 0x1234 becomes 3412.
  Server.SendCommand(65410, 0x1234, 0);
  Server.SendCommand(65411, 0x0102, 1, uint8_t(0xAB), uint8_t(0x0C));
  // The 16-bit argument is passed last but sent before the single byte: 0201, then EFBE, then 7F.
  // Two single bytes, as in the call above, keep the order of the arguments.
  Server.SendCommand(65412, 0x0102, 0, uint8_t(0x7F), uint16_t(0xBEEF));
  const std::vector<std::string> expected = {
      "10.0.0.2:13537 status[7]=1.000", "10.0.0.1:13537 status[5]=0", "10.0.0.1:13537 command[65410]=3412",
      "10.0.0.2:13537 command[65411]=0201AB0C", "10.0.0.1:13537 command[65412]=0201EFBE7F"};
  EXPECT_EQ(Sent, expected);
}

TEST_F(StatusCodeServerTest, NewPeersGetTheNextIndexAndGoToThePool) {
  std::vector<std::string> pool;
  Server.SetNewPeerHook([&](const std::string& peer, const std::string& group) { pool.push_back(peer + " " + group); });
  Server.Receive("10.0.0.1", "1=1", "");
  Server.Receive("10.0.0.2", "1=1", "");
  // A known peer again: the hook must not run a second time, and the order of indexes stays.
  Server.Receive("10.0.0.1", "1=1", "");
  EXPECT_EQ(pool, (std::vector<std::string>{"10.0.0.1 StatusCode", "10.0.0.2 StatusCode"}));
  EXPECT_EQ(Server.Peers(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(Server.PeerOf(1), "10.0.0.2");
}

TEST_F(StatusCodeServerTest, ThePeerListIsBoundedAndFurtherPeersAreCounted) {
  // The names serve only as distinct keys. The first MaxClients get a place, and each of the ten
  // after them sends one datagram and is counted once.
  for (int i = 0; i < TStatusCodeServer::MaxClients + 10; ++i) Server.Receive("10.1." + std::to_string(i), "1=1", "");
  EXPECT_EQ(Server.ClientCount(), TStatusCodeServer::MaxClients);
  EXPECT_EQ(Server.DroppedPeers(), 10u);
}

// Stands in for a client window and counts what the server does with it. Destroyed refers to a
// counter of the test, which can still be read after the window has gone. DestroyWindow deletes
// the object, so it has to be created with new and not touched afterwards.
class TFakeWindow : public TStatusCodeWindow {
public:
  explicit TFakeWindow(int& destroyed) : Destroyed(destroyed) {}
  void BringToFront() override { ++Fronts; }
  void DestroyWindow() override { ++Destroyed; delete this; }
  int Fronts = 0;
  int& Destroyed;
};

// Datagrams of 64 KB cost little, whatever their form, and keep one entry per code (so
// 256 peers of such datagrams hold little). Bounded in the thread's CPU time.
TEST_F(StatusCodeServerTest, LargeDatagramsCostLittleAndKeepOneEntryPerCode) {
  // Repeats an item with a rising k until the text reaches 65000 bytes, close to the largest
  // datagram.
  const auto fill = [](std::string text, const std::function<std::string(int)>& item) {
    for (int k = 0; text.size() < 65000; ++k) text += item(k);
    return text;
  };
  // k % 600 runs through all indexes many times over, so a server that kept every item instead of
  // the latest for each index would fail the bounds below.
  const std::pair<const char*, std::string> cases[] = {
      {"plain", fill("", [](int k) { return std::to_string(k % 600) + "=" + std::to_string(k) + ","; })},
      {"empty items", fill("", [](int) { return std::string("1,"); })},
      {"floats", fill("", [](int k) { return std::to_string(k % 600) + "=" + std::to_string(k) + ".125,"; })},
      {"pairs", fill("", [](int k) { return std::to_string(k % 600) + "=1.5:2.5,"; })},
      {"history", fill("", [](int k) { return std::to_string(k % 600) + "=1,." + std::to_string(k % 100 + 1) + "=2,"; })},
      {"settings", fill("", [](int k) { return std::to_string(k % 600) + "=1,.103=" + std::to_string(k) + ","; })},
  };
  for (const auto& [what, datagram] : cases) {
    SCOPED_TRACE(what);
    // The cheapest of five: a single one may pay for a first allocation or a busy core.
    double cheapest = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double start = ThreadCpuSeconds();
      Server.Receive("10.0.0.1", datagram, "From 10.0.0.1:5000");
      cheapest = std::min(cheapest, ThreadCpuSeconds() - start);
    }
    // 25 ms of CPU time for one datagram, stretched by SanitizerSlowdown for builds that run
    // slower.
    EXPECT_LT(cheapest, 0.025 * SanitizerSlowdown);
    auto snapshot = Server.TakeClientData("10.0.0.1", 3, true);
    ASSERT_NE(snapshot, nullptr);
    // There are only 600 indexes, 0 to 599, so neither codes nor histories can outnumber them.
    EXPECT_LE(snapshot->Count(), 600);
    EXPECT_LE(snapshot->Histories.size(), 600u);
  }
  // The second case is over 30000 times the item "1", which has no value and so reads as 0; all of
  // them fold into one code.
  Server.Receive("10.0.0.1", cases[1].second, "");
  EXPECT_EQ(Codes(), "1=0 ");
}

TEST(StatusCodeServerWindows, OneWindowPerPeerUntilItIsReleased) {
  int made = 0, destroyed = 0;
  TFakeWindow* last = nullptr;
  {
    TStatusCodeServer server;
    server.SetWindowFactory([&](TStatusCodeServer&, int, const std::string&) {
      ++made;
      return last = new TFakeWindow(destroyed);
    });
    // A peer that has sent nothing has no entry, so the factory is not called and made stays 0.
    EXPECT_FALSE(server.ShowClient("10.0.0.1"));
    server.Receive("10.0.0.1", "1=1", "");
    EXPECT_TRUE(server.ShowClient("10.0.0.1"));
    // Finds the window opened for the same peer by the call above and brings it to the front
    // instead of making another.
    EXPECT_TRUE(server.ShowClientByIndex(0));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(last->Fronts, 1);
    // The server only forgets the window here, and its owner deletes it. A plain delete does not
    // pass through DestroyWindow, so destroyed stays 0 until the server goes.
    server.ReleaseWindow(0);
    delete last;
    // After the release the peer has no window, so the factory is called again.
    server.ShowClientByIndex(0);
    EXPECT_EQ(made, 2);
  }
  EXPECT_EQ(destroyed, 1);  // the open one goes with the server
}

}  // namespace

namespace {

// What sys.getStatusCodes returns: a table of number = value, the time and the text.
TEST(ProgramStatusCodes, GetStatusCodesAnswersFromTheProgramsServer) {
  lua_State* L = LuaNewBareState();
  luaL_openlibs(L);
  // The result is the number of values pushed: 3 with data, 0 when the peer is unknown or has
  // nothing new, and -1 when no server is registered.
  EXPECT_EQ(PushProgramStatusCodes(L, "10.0.0.1", true), -1);  // no server
  {
    TStatusCodeServer server;
    SetProgramStatusCodeServer(&server);
    EXPECT_EQ(PushProgramStatusCodes(L, "10.0.0.1", true), 0);  // unknown peer
    server.Receive("10.0.0.1", "5=1.5,7=true,605=3,9=1:2", "From 10.0.0.1:4000");
    ASSERT_EQ(PushProgramStatusCodes(L, "10.0.0.1", false), 3);
    // Pushed in the order table, time, text, so the text is on top.
    EXPECT_STREQ(lua_tostring(L, -1), "From 10.0.0.1:4000");
    EXPECT_GT(lua_tonumber(L, -2), 40000.0);  // a date after 2009
    // Removes text and time, which leaves the table on top for lua_setglobal.
    lua_pop(L, 2);
    lua_setglobal(L, "t");
    // Three entries, not four: 605 is a history sample of index 5 and does not appear. Code 9 was
    // sent as the pair 1:2 and reads as its first number, 1. math.type looks at the first result
    // of next only, which is a key.
    ASSERT_EQ(luaL_dostring(L, "local n = 0 for _ in pairs(t) do n = n + 1 end return n, t[5], t[7], t[9], math.type(next(t))"), 0);
    EXPECT_EQ(lua_tointeger(L, -5), 3);
    EXPECT_EQ(lua_tonumber(L, -4), 1.5);
    EXPECT_TRUE(lua_toboolean(L, -3));
    EXPECT_EQ(lua_tointeger(L, -2), 1);
    EXPECT_STREQ(lua_tostring(L, -1), "integer");
    lua_settop(L, 0);
    EXPECT_EQ(PushProgramStatusCodes(L, "10.0.0.1", false), 0);  // nothing new for consumer 10
    EXPECT_EQ(PushProgramStatusCodes(L, "10.0.0.1", true), 3);
  }
  EXPECT_EQ(ProgramStatusCodeServer(), nullptr);  // the server unregisters itself
  lua_close(L);
}

}  // namespace
