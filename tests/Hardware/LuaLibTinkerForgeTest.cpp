// The tinkerForge module against a stand-in daemon on the loopback address: address
// texts, the shared connections, device objects with io in every item format and its
// errors, queued callbacks, enumerate and the scanner as a picker.
#include "Hardware/LuaLibTinkerForge.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Hardware/TinkerForgePool.h"

#include "Base/ModalAnswerer.h"
#include "FakeBrickd.h"
#include "Hardware/DialogTinkerForge.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTreeWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using TPacket = TFakeBrickd::TPacket;

// Runs tinkerForge scripts against a fake daemon and checks both sides: the text a chunk returns
// and the packets the daemon received. Each test has its own daemon and interpreter, but
// connections belong to the process-wide TTinkerForgePool, so the destructor closes the one to
// this daemon's port. Scripts keep their device in the global dev, which the destructor deletes
// first. Since callbacks arrive on their own time, tests for them poll or wait instead of reading
// once.
class LuaLibTinkerForgeTest : public ::testing::Test {
protected:
  LuaLibTinkerForgeTest() : lua("TinkerForge test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibSys, true);
    lua.AddLibrary(new TLuaLibTinkerForge, true);
    Address = "127.0.0.1:" + std::to_string(Daemon.Port()) + "/abc";
    Eval("tf = require('tinkerForge'); sys = require('sys')\n"
         "address = '" + Address + "'\n"
         "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end return (tostring(e):gsub('^.-:%d+: ', '')) end\n"
         "function hex(s) return (s:gsub('.', function(c) return string.format('%02X ', c:byte()) end)) end\n"
         "return 0");
  }
  // The body runs while all members still exist: the device goes first, then the pooled
  // connection. A test that deleted its device must set dev to nil, since a second delete raises
  // an error.
  ~LuaLibTinkerForgeTest() override {
    Eval("if dev then dev:delete() end return 0");
    TTinkerForgePool::Instance().Close("127.0.0.1", Daemon.Port());
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  // The last request the daemon got of a function.
  TPacket LastRequest(std::uint8_t function) {
    TPacket last;
    Daemon.WaitFor([&](const std::vector<TPacket>& got) {
      for (const TPacket& p : got)
        if (p[5] == function) last = p;
      return !last.empty();
    });
    return last;
  }

  // Members are destroyed in reverse order, so the interpreter goes before the daemon its scripts
  // talked to.
  TFakeBrickd Daemon;
  std::string Address;
  TLua lua;
};

TEST(TinkerForgeAddress, TextsGiveHostPortAndUID) {
  struct TCase {
    const char* Text;
    const char* Host;
    int Port;
    const char* UID;
  };
  // Without a slash the whole text is the UID and host and port take their defaults. The first
  // slash ends the host part, so later ones stay in the UID, and the first colon ends the host
  // name. A port that is not a plain number, such as "x1" or "1:2", gives 0.
  const TCase cases[] = {{"abc", "localhost", 4223, "abc"},
                         {"10.0.0.5:5000/abc", "10.0.0.5", 5000, "abc"},
                         {"10.0.0.5/abc", "10.0.0.5", 4223, "abc"},
                         {"host:x1/abc", "host", 0, "abc"},
                         {"h:1:2/a/b", "h", 0, "a/b"},
                         {"", "localhost", 4223, ""}};
  for (const TCase& c : cases) {
    const TTinkerForgeAddress a = ParseTinkerForgeAddress(c.Text);
    EXPECT_EQ(a.Host, c.Host) << c.Text;
    EXPECT_EQ(a.Port, c.Port) << c.Text;
    EXPECT_EQ(a.UID, c.UID) << c.Text;
  }
}

TEST_F(LuaLibTinkerForgeTest, OpenSharesOneConnectionPerHostAndPortAndTellsWhenNoDaemonAnswers) {
  // The two addresses differ only in the UID, which plays no part in choosing the connection, so
  // both calls give the same handle and the daemon accepts once.
  EXPECT_EQ(Eval("return tf.open(address) == tf.open('127.0.0.1:" + std::to_string(Daemon.Port()) + "/xyz')"), "true");
  EXPECT_EQ(Eval("return math.type(tf.open(address))"), "integer");
  EXPECT_TRUE(Daemon.WaitForAccepted(1));
  EXPECT_EQ(Daemon.Accepted(), 1);
  Daemon.StopListening();
  // Port 1 stands for a port where nothing listens; 2 is taken should the daemon itself have port
  // 1.
  EXPECT_EQ(Eval("return err(tf.open, '127.0.0.1:" + std::to_string(Daemon.Port() == 1 ? 2 : 1) + "/abc')"),
            "[sys.stopOnError == true]\nCan't open. Is 'brickd.exe' started?");
  // With stopOnError off, new passes the failed open on as nil plus message. The flag is set back
  // within the chunk because this test goes on using the interpreter.
  EXPECT_EQ(Eval("debug.getregistry().stopOnError = false local a, b = tf.new('x', '127.0.0.1:1/abc', 2, 0, 0) "
                 "debug.getregistry().stopOnError = true return tostring(a) .. '|' .. b"),
            "nil|Can't open. Is 'brickd.exe' started?");
  // A wrong argument count carries no stopOnError prefix, unlike the failures above.
  EXPECT_EQ(Eval("return err(tf.open)"), "Got 0 arguments expected 1 (connectionid.uid)");
}

TEST_F(LuaLibTinkerForgeTest, NewAsksForTheIdentityAndGivesADeviceTable) {
  EXPECT_EQ(Eval("dev = tf.new('temp', address, 2, 0, 1) "
                 "return dev.ip .. ' ' .. math.type(dev.port) .. ' ' .. dev.uid .. ' ' .. dev.name .. ' ' .. type(dev.instance)"),
            "127.0.0.1 integer abc temp userdata");
  // new sends function 255 as a bare 8-byte header with bit 0x08 of byte 6 set, which asks for a
  // response.
  const TPacket identity = LastRequest(255);
  ASSERT_EQ(identity.size(), 8u);
  EXPECT_NE(identity[6] & 0x08, 0);
  // From here on the daemon answers with error 2, which the script sees as code -10.
  Daemon.SetHandler([](const TPacket&, TPacket&, std::uint8_t& error) {
    error = 2;
    return true;
  });
  EXPECT_EQ(Eval("return err(tf.new, 'x', address, 2, 0, 0)"),
            "[sys.stopOnError == true]\nCan't get identity informations (code -10). Device address correct?");
}

TEST_F(LuaLibTinkerForgeTest, IoPacksTheRequestAndUnpacksTheResponse) {
  Eval("dev = tf.new('d', address, 2, 0, 0) return 0");
  // Without response format: an 8-byte request, nothing returned, no wait.
  EXPECT_EQ(Eval("return select('#', dev:io(1, false, false))"), "0");
  TPacket request = LastRequest(1);
  EXPECT_EQ(request.size(), 8u);
  EXPECT_EQ(request[6] & 0x08, 0);
  // Two u4 values: a 16-byte packet, little endian.
  EXPECT_EQ(Eval("return select('#', dev:io(2, 'u4u4', 0x01020304, 5, false))"), "0");
  request = LastRequest(2);
  // The UID bytes and byte 6 are copied from the request itself, so the comparison checks only
  // length, function, byte 7 and payload. The length is 8 header bytes plus two values of 4.
  EXPECT_EQ(request, (TPacket{request[0], request[1], request[2], request[3], 16, 2, request[6], 0, 4, 3, 2, 1, 5, 0, 0, 0}));
  // Nine bytes that the formats below read in different ways: FF FF is -1 as d2 and 65535 as u2.
  Daemon.SetPayload(3, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 'x', 'y', 'z', 0});
  EXPECT_EQ(Eval("return table.concat({tostring(dev:io(3, false, 'd2'))}, ',')"), "-1");
  EXPECT_EQ(Eval("return tostring(dev:io(3, false, 'u2'))"), "65535");
  // 2+2+1+4 uses up all nine bytes. The boolean byte is 2, so any value but zero counts as true
  // here, and s4 keeps its trailing zero byte.
  EXPECT_EQ(Eval("local a, b, c, d = dev:io(3, false, 'u2d2bs4') return a .. ' ' .. b .. ' ' .. tostring(c) .. ' ' .. hex(d)"),
            "65535 -1 true 78 79 7A 00 ");
  EXPECT_NE(LastRequest(3)[6] & 0x08, 0) << "a response format asks for a response";
  // c and c1 are one byte each; f4 and f8 floats; s pads a shorter text with zeros.
  Eval("dev:io(4, 'cc1f4f8s3b2', 'AB', 66, 1.5, -2.25, 'x', true, false) return 0");
  request = LastRequest(4);
  ASSERT_EQ(request.size(), 8u + 1 + 1 + 4 + 8 + 3 + 2);
  // Both c items take the first character of the argument's text: 'AB' gives 'A', and the number
  // 66 becomes "66" and gives '6', not the character with code 66.
  EXPECT_EQ(request[8], 'A');
  EXPECT_EQ(request[9], '6');
  float f;
  double d;
  // The items lie packed without padding: the float at 10 to 13 and the double at 14 to 21. They
  // are copied out because these offsets need not be aligned for their types.
  std::memcpy(&f, request.data() + 10, 4);
  std::memcpy(&d, request.data() + 14, 8);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -2.25);
  // Bytes 22 to 24 hold 'x' padded with zeros, and the last two the boolean true, low byte first.
  EXPECT_EQ(TPacket(request.begin() + 22, request.end()), (TPacket{'x', 0, 0, 1, 0}));
}

TEST_F(LuaLibTinkerForgeTest, IoRefusesBadFormatsBeforeAnythingIsSent) {
  Eval("dev = tf.new('d', address, 2, 0, 0) return 0");
  // Taken after new, whose identity request is already answered and so is part of the count.
  const std::size_t before = Daemon.Received().size();
  struct TCase {
    const char* Call;
    const char* Error;
  };
  // The payload limit is 72 bytes, so s72 passes and s73 does not, and s64u8b fails with 64+8+1 =
  // 73. An item without a size counts as size 0, which u and s refuse.
  const TCase cases[] = {
      {"dev:io(1, true, false)", "'requestFormat' can only be a format string or false for no request"},
      {"dev:io(1, false, true)", "'responseFormat' can only be a format string or false for no response"},
      {"dev:io(1, 'u4x', false)", "Illegal format string 'u4x'"},
      {"dev:io(1, false, 'q')", "Illegal format string 'q'"},
      {"dev:io(1, 's72', 'a', false)", "no error"},
      {"dev:io(1, 's73', 'a', false)", "'requestFormat' exceeds the packet payload size. Check the request format string."},
      {"dev:io(1, false, 's64u8b')", "'responseFormat' exceeds the packet payload size. Check the response format string."},
      {"dev:io(1, 'f2', 1, false)", "Illegal size 2 for 'f'"},
      {"dev:io(1, 'u', 1, false)", "Illegal size 0 for 'u'"},
      {"dev:io(1, 'd3', 1, false)", "Illegal size 3 for 'd'"},
      {"dev:io(1, 'b3', 1, false)", "Illegal size 3 for 'b'"},
      {"dev:io(1, 'c2', 'a', false)", "Illegal size 2 for 'c'"},
      {"dev:io(1, 's', 'a', false)", "Illegal size 0 for 's'"},
      {"dev:io(1, false, 'u3')", "Illegal size 3 for 'u'"},
  };
  for (const TCase& c : cases) {
    const std::string expected = std::strcmp(c.Error, "no error") == 0 ? "no error" : std::string("[sys.stopOnError == true]\n") + c.Error;
    EXPECT_EQ(Eval(std::string("return err(function() return ") + c.Call + " end)"), expected) << c.Call;
  }
  // Only the one valid request reached the daemon.
  EXPECT_TRUE(Daemon.WaitFor([&](const std::vector<TPacket>& got) { return got.size() == before + 1; }));
  EXPECT_EQ(Daemon.Received().back().size(), 80u);
  // The self value counts as an argument, so the minimum of 4 is self, function, request format
  // and response format.
  EXPECT_EQ(Eval("return err(dev.io, dev, 1, false)"), "Got 3 arguments expected 4 to 32767 (.)");
}

TEST_F(LuaLibTinkerForgeTest, AFailedRequestGivesItsResultCode) {
  Eval("dev = tf.new('d', address, 2, 0, 0) return 0");
  // Set after new, because the identity request would fail on this handler too. Error 1 reaches
  // the script as code -9.
  Daemon.SetHandler([](const TPacket&, TPacket&, std::uint8_t& error) {
    error = 1;
    return true;
  });
  EXPECT_EQ(Eval("return err(function() return dev:io(6, false, 'u1') end)"),
            "[sys.stopOnError == true]\n'device_send_request' result  -9");
  EXPECT_EQ(Eval("debug.getregistry().stopOnError = false local a, b = dev:io(6, false, 'u1') debug.getregistry().stopOnError = true "
                 "return tostring(a) .. '|' .. b"),
            "nil|'device_send_request' result  -9");
}

TEST_F(LuaLibTinkerForgeTest, AsyncQueuesCallbacksThatPopAndPopAllReturnInOrder) {
  Eval("dev = tf.new('d', address, 2, 0, 0) dev:async(9, 'u2c') return 0");
  // With a queue that is still empty, pop returns no values at all and popAll an empty table. pop
  // for a function without a queue also returns nothing.
  EXPECT_EQ(Eval("return select('#', dev:pop(9))"), "0");
  EXPECT_EQ(Eval("return #dev:popAll(9)"), "0");
  EXPECT_EQ(Eval("return select('#', dev:pop(8))"), "0");
  const std::uint32_t uid = TinkerForge::UIDFromText("abc");
  // Each payload is i as a two-byte number and the letter 'a' + i, so the three callbacks read 1b,
  // 2c and 3d.
  for (std::uint8_t i = 1; i <= 3; ++i) Daemon.SendRaw(TFakeBrickd::Callback(uid, 9, {i, 0, static_cast<std::uint8_t>('a' + i)}));
  Daemon.SendRaw(TFakeBrickd::Callback(uid, 8, {7}));  // no queue for 8
  std::string first;
  // The callbacks come in beside the script, so the test polls until pop has something. pop takes
  // only the oldest entry and returns its fields as separate values.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    first = Eval("local a, b = dev:pop(9) return a and (a .. b) or ''");
    return !first.empty();
  }, 5000));
  EXPECT_EQ(first, "1b");
  // The remaining two may arrive in different polls, so the global rest gathers them across calls.
  // popAll gives one table of fields per callback and empties the queue.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Eval("local all = dev:popAll(9) rest = (rest or '') "
                                                "for _, r in ipairs(all) do rest = rest .. r[1] .. r[2] .. ';' end return rest") == "2c;3d;"; },
                              5000));
  // Without a format the queue goes.
  Eval("dev:async(9) return 0");
  Daemon.SendRaw(TFakeBrickd::Callback(uid, 9, {1, 0, 'z'}));
  QTest::qWait(100);  // nothing must happen: without a format the callback is not queued
  // Without a queue popAll returns no value, where an empty queue gave an empty table.
  EXPECT_EQ(Eval("return select('#', dev:popAll(9))"), "0");
  EXPECT_EQ(Eval("return err(function() dev:async(9, 'u9') end)"), "[sys.stopOnError == true]\nIllegal size 9 for 'u'");
  // A queue's format is checked as io checks a response: it never reads past the packet.
  EXPECT_EQ(Eval("return err(function() dev:async(9, 's73') end)"),
            "[sys.stopOnError == true]\n'responseFormat' exceeds the packet payload size. Check the response format string.");
}

TEST_F(LuaLibTinkerForgeTest, AfterDeleteEveryMethodRefusesTheTable) {
  EXPECT_EQ(Eval("dev = tf.new('d', address, 2, 0, 0) return dev:delete()"), "true");
  for (const char* call : {"dev:io(1, false, false)", "dev:pop(1)", "dev:popAll(1)", "dev:async(1, 'u1')", "dev:delete()"})
    EXPECT_EQ(Eval(std::string("return err(function() return ") + call + " end)"),
              "[sys.stopOnError == true]\nFirst parameter must be the 'self' value")
        << call;
  // A table that never was a device is refused like a deleted one. An instance field alone is not
  // enough either: the next check puts a number where the userdata belongs.
  EXPECT_EQ(Eval("return err(function() return dev.io({}, 1, false, false) end)"),
            "[sys.stopOnError == true]\nFirst parameter must be the 'self' value");
  EXPECT_EQ(Eval("local t = {instance = 1} return err(dev.pop, t, 1)"),
            "[sys.stopOnError == true]\nFirst parameter must be the 'self' value");
  // The fixture's destructor would otherwise call delete on the dead table.
  Eval("dev = nil return 0");
}

TEST_F(LuaLibTinkerForgeTest, EnumerateListsTheDevicesThatAnswerWithinTheWait) {
  // The fields are UID, connected UID, position, device identifier and enumeration type.
  Daemon.SetDevices({{"6xhY2H", "0", '0', 13, 0}, {"dXj", "6xhY2H", 'c', 216, 1}, {"gone", "x", 'a', 21, 2}});
  // Enumerate collects the answers that come within its wait: one long enough for a
  // busy machine's loopback, given to every call (the default is 100 ms).
  EXPECT_EQ(Eval("local t = tf.enumerate(address, 2000000) local keys = {} "
                 "for k in pairs(t) do keys[#keys + 1] = hex(k) end table.sort(keys) return table.concat(keys, '| ')"),
            "36 78 68 59 32 48 | 64 58 6A 00 00 00 | 67 6F 6E 65 00 00 ");
  EXPECT_EQ(Eval("local t = tf.enumerate(address, 2000000) local d = t['dXj\\0\\0\\0'] "
                 "return d.connectedUID .. ' ' .. d.position .. ' ' .. d.deviceIdentifier .. ' ' .. d.hardwareVersion .. ' ' "
                 ".. d.firmwareVersion .. ' ' .. d.enumerationType"),
            "6xhY2H c 216 1.0.0 2.0.5 1");
  // For enumeration type 2 the entry holds nothing but the type: the connected UID and the other
  // values the daemon was given are left out.
  EXPECT_EQ(Eval("local t = tf.enumerate(address, 2000000) local d = t['gone\\0\\0'] local n = 0 for _ in pairs(d) do n = n + 1 end "
                 "return n .. ' ' .. d.enumerationType"),
            "1 2");
}

// Answers that come after the wait never reach the script (nor its state from the callback thread).
TEST_F(LuaLibTinkerForgeTest, EnumerateAnswersAfterTheWaitAreDropped) {
  Daemon.SetDevices({{"dXj", "6xhY2H", 'c', 216, 0}});
  // This first round shows that answers within the wait are collected, so the empty result below
  // means something.
  EXPECT_EQ(Eval("local n = 0 for _ in pairs(tf.enumerate(address, 2000000)) do n = n + 1 end return n"), "1");
  // With no devices the daemon has nothing to answer, so only the late packet sent by hand could
  // fill the last table.
  Daemon.SetDevices({});
  ASSERT_TRUE(Daemon.SendRaw(TFakeBrickd::Enumeration({"late", "6xhY2H", 'd', 21, 0})));
  QTest::qWait(100);  // the late answer arrives meanwhile: nothing must take it up
  EXPECT_EQ(Eval("local n = 0 for _ in pairs(tf.enumerate(address, 50000)) do n = n + 1 end return n"), "0");
}

TEST_F(LuaLibTinkerForgeTest, CloseDisconnectsAndTheNextOpenConnectsAgain) {
  EXPECT_EQ(Eval("return tf.open(address) >= 0"), "true");
  ASSERT_TRUE(Daemon.WaitForAccepted(1));
  EXPECT_EQ(Eval("return select('#', tf.close(address))"), "0");
  EXPECT_EQ(Eval("return tf.open(address) >= 0"), "true");
  // A second accept proves that close really dropped the socket; a kept connection would leave the
  // count at 1.
  EXPECT_TRUE(Daemon.WaitForAccepted(2));
}

TEST_F(LuaLibTinkerForgeTest, SelectDialogReturnsThePickedBrickletsAddressText) {
  Daemon.SetDevices({{"6xhY2H", "0", '0', 13, 0}, {"dXj", "6xhY2H", 'c', 216, 0}});
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    auto& scanner = dynamic_cast<TDialogTinkerForge&>(dialog);
    // The replaced ping reports every host as reachable, so the scan depends on the fake daemon
    // alone.
    scanner.SetPing([](const QString&) { return true; });
    scanner.HostBox()->setEditText("127.0.0.1");
    scanner.PortEdit()->setText(QString::number(Daemon.Port()));
    scanner.Scan();
    QTreeWidgetItem* row = nullptr;
    // The answers have to be moved into the tree by TakeEnumerations, so each poll takes them
    // before it looks for the UID in column 1.
    QTest::qWaitFor([&] {
      scanner.TakeEnumerations();
      for (QTreeWidgetItemIterator it(scanner.Tree()); *it; ++it)
        if ((*it)->text(1) == "dXj") row = *it;
      return row != nullptr;
    }, 5000);
    // The double click picks the row and ends the dialog; selectDialog then builds host, port and
    // UID into the same address form that open and new accept.
    if (row) emit scanner.Tree()->itemDoubleClicked(row, 0);
    return true;
  });
  EXPECT_EQ(Eval("return tf.selectDialog('', 'bricklet')"), "127.0.0.1:" + std::to_string(Daemon.Port()) + "/dXj");
}

TEST_F(LuaLibTinkerForgeTest, SelectDialogOpensTheScannerInTheModeItNames) {
  int mode = -1;
  bool okShown = false;
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    auto& scanner = dynamic_cast<TDialogTinkerForge&>(dialog);
    // isHidden tells whether the button itself was hidden, whatever the state of the window around
    // it.
    okShown = !scanner.OkButton()->isHidden();
    mode = scanner.FilterBox()->currentText() == "Temp" ? 1 : 0;
    dialog.reject();
    return true;
  });
  // A rejected dialog gives false, not nil or an error. The first argument lands in the filter
  // box.
  EXPECT_EQ(Eval("return tostring(tf.selectDialog('Temp', 'brick'))"), "false");
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(okShown);
  // The same answerer serves this second dialog and overwrites okShown: 'noselect' hides the OK
  // button that 'brick' shows.
  EXPECT_EQ(Eval("return tostring(tf.selectDialog('', 'noselect'))"), "false");
  EXPECT_FALSE(okShown);
}

}  // namespace
