// The serial module: the Lorenz functions, the argument and port rules, and a round trip
// through a pseudo-terminal pair with the recv forms.
#include "Hardware/COMPool.h"
#include "PseudoTerminalPair.h"
#include "Lua/LuaLibs/LuaScriptText.h"
#include "Hardware/LuaLibSerial.h"

#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Hardware/DialogSelectCOM.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

namespace {

// Drives the serial module from Lua chunks and compares the text each chunk returns with an
// expected string. Every test gets a fresh interpreter with the sys and serial libraries, while
// the port list lives in the process-wide TCOMPool, so tests that change it save the old device
// list and put it back. The Lorenz functions and the refusals need no hardware. Transfers run over
// a pseudo-terminal pair, where Lua globals carry channels, buffered bytes and stuffing settings
// from one Eval to the next, so the order of those lines matters.
class LuaLibSerialTest : public ::testing::Test {
protected:
  LuaLibSerialTest() : lua("Serial test", "", TLua::MaskAll) {
    lua.AddLibrary(new TLuaLibSys, true);
    lua.AddLibrary(new TLuaLibSerial, true);
    // The helpers are globals so that later chunks can use them. err turns a raised error into its
    // text without the chunk position, and the extra parentheses around gsub drop its second
    // result, the replacement count.
    Eval("serial = require('serial'); sys = require('sys')\n"
         "function err(f, ...) local ok, e = pcall(f, ...) if ok then return 'no error' end return (tostring(e):gsub('^.-:%d+: ', '')) end\n"
         "function hex(s) return (s:gsub('.', function(c) return string.format('%02X ', c:byte()) end)) end\n"
         "return 0");
  }
  std::string Eval(const std::string& chunk) { return LuaResultText(lua, chunk); }
  TLua lua;
};

TEST_F(LuaLibSerialTest, LorenzPacketsAreMadeSplitAndChecked) {
  // The simple checksum is the sum 1+2+3+0 = 6. The weighted one adds up the running sums 1, 3, 6
  // and 6, which gives 16, or 10 in hex.
  EXPECT_EQ(Eval("local c = serial.new(1) local p, s, w = c.lorenzMakePacket(1, 2, 3) "
                 "return hex(p) .. s .. ' ' .. w"),
            "02 01 02 03 00 06 10 6 16");
  // The inner parentheses cut lorenzMakePacket to its first result; otherwise both checksums would
  // go to lorenzSplitPacket as further arguments.
  EXPECT_EQ(Eval("local c = serial.new(1) return table.concat({c.lorenzSplitPacket((c.lorenzMakePacket(1, 2, 3)))}, ',')"),
            "1,2,3");
  // An address is kept modulo 256, so 257 comes back as 1. The parameter is a fourth result only
  // when the packet carries one.
  EXPECT_EQ(Eval("local c = serial.new(1) return table.concat({c.lorenzSplitPacket((c.lorenzMakePacket(257, 2, 3, 'xy')))}, ',')"),
            "1,2,3,xy");
  // One start byte, four header bytes, 255 parameter bytes and two checksums make 262. The size
  // field is a single byte, hence the limit tested next.
  EXPECT_EQ(Eval("local c = serial.new(1) return #c.lorenzMakePacket(1, 2, 3, string.rep('a', 255))"), "262");
  EXPECT_EQ(Eval("local c = serial.new(1) return err(c.lorenzMakePacket, 1, 2, 3, string.rep('a', 256))"),
            "[sys.stopOnError == true]\nLorenz parameter size too large");
  // Byte 6 is the first parameter byte, so 'a' becomes 'x' while length and checksums stay as they
  // were.
  EXPECT_EQ(Eval("local c = serial.new(1) local p = c.lorenzMakePacket(1, 2, 3, 'ab') "
                 "return err(c.lorenzSplitPacket, p:sub(1, 5) .. 'x' .. p:sub(7))"),
            "[sys.stopOnError == true]\nLorenz checksum error");
  EXPECT_EQ(Eval("local c = serial.new(1) return err(c.lorenzSplitPacket, '\\2\\1')"),
            "[sys.stopOnError == true]\nLorenz packet too short");
  EXPECT_EQ(Eval("local c = serial.new(1) local ok, s, w = c.lorenzCalChecksums((c.lorenzMakePacket(1, 2, 3))) "
                 "return tostring(ok) .. s .. w"),
            "true616");
}

TEST_F(LuaLibSerialTest, PortNumbersOutside1To255AreRefusedWithoutAFilter) {
  EXPECT_EQ(Eval("return err(serial.new, 0)"), "[sys.stopOnError == true]\nWrong COM port number (valid is 1 to 255)");
  EXPECT_EQ(Eval("return err(serial.new, 256)"), "[sys.stopOnError == true]\nWrong COM port number (valid is 1 to 255)");
  // With stopOnError off in the registry, the same failure returns nil and the bare message
  // instead of raising. The setting needs no reset because the interpreter ends with the test.
  EXPECT_EQ(Eval("debug.getregistry().stopOnError = false local c, e = serial.new(0) return tostring(c) .. ' ' .. e"),
            "nil Wrong COM port number (valid is 1 to 255)");
}

TEST_F(LuaLibSerialTest, AFilterLetsTheUserPickAPortInTheSelectionWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string device = dir.path().toStdString() + "/pick";
  { QFile file(QString::fromStdString(device)); ASSERT_TRUE(file.open(QIODevice::WriteOnly)); }
  TCOMPool& pool = TCOMPool::Instance();
  const std::vector<std::string> before = pool.UserDevices();
  // User devices are numbered from 129 by their place in the list, so "pick" is 130, although no
  // file exists for "other" before it.
  pool.SetUserDevices({dir.path().toStdString() + "/other", device});
  pool.Refresh();
  int shown = 0;
  {
    TScopedModalAnswerer answerer([&](QDialog& dialog) {
      auto* select = dynamic_cast<TDialogSelectCOM*>(&dialog);
      if (!select) return false;
      ++shown;
      // OK is clicked only if the filter left exactly the one expected port. The '*nothing*'
      // filter leaves no such entry, so that call is cancelled and ends in the aborted error.
      if (select->Entries().size() == 1 && select->SelectedPort() == 130) select->OkButton()->click();
      else select->CancelButton()->click();
      return true;
    });
    EXPECT_EQ(Eval("return serial.new(0, '*pick').introduce and 'made' or 'none'"), "made");
    EXPECT_EQ(Eval("return err(serial.new, 0, '*nothing*')"), "[sys.stopOnError == true]\nCOM port selection aborted");
  }
  // Two windows for two calls: a filter that matches nothing still opens the selection.
  EXPECT_EQ(shown, 2);
  pool.SetUserDevices(before);
  pool.Refresh();
}

TEST_F(LuaLibSerialTest, AClosedChannelRefusesTransfersAndAMissingPortCannotOpen) {
  // A channel object can be made for a port that does not exist; only open looks for the device.
  // Closing a channel that was never opened still succeeds.
  EXPECT_EQ(Eval("local c = serial.new(200) return err(c.send, c, 'x')"),
            "[sys.stopOnError == true]\nSerial channel not open");
  EXPECT_EQ(Eval("local c = serial.new(200) return err(c.recv, c)"), "[sys.stopOnError == true]\nSerial channel not open");
  EXPECT_EQ(Eval("local c = serial.new(200) return err(c.open, c, 9600)"),
            "[sys.stopOnError == true]\nCan't open COM200 (in use of an other program?)");
  EXPECT_EQ(Eval("local c = serial.new(200) return tostring(c:close())"), "true");
}

TEST_F(LuaLibSerialTest, ScriptsTalkThroughAPseudoTerminalPair) {
  ASSERT_FALSE(TPseudoTerminalPair::Socat().isEmpty())
      << "socat is not installed (scripts/install-deps.sh test installs it)";
  TPseudoTerminalPair pair;
  ASSERT_TRUE(pair.Start());
  const QString &a = pair.A, &b = pair.B;
  TCOMPool& pool = TCOMPool::Instance();
  const std::vector<std::string> before = pool.UserDevices();
  // The order decides the numbers: the first end becomes COM129 and the second COM130, which the
  // scripts below rely on.
  pool.SetUserDevices({a.toStdString(), b.toStdString()});
  pool.Refresh();

  Eval("a = serial.new(129) b = serial.new(130) a:open(9600) b:open(9600) return 0");
  EXPECT_EQ(Eval("return table.concat({a:getConfig()}, ',')"), "129,9600,8,N,1");
  EXPECT_EQ(Eval("return b:send('ab\\r\\nc')"), "5");
  // recv returns the text up to and including the pattern, and the pattern's index. The 'c' behind
  // it stays in the buffer for the next receives.
  EXPECT_EQ(Eval("local ok, text, i = a:recv('\\r\\n', 20.0) return tostring(ok) .. '|' .. text .. '|' .. i"),
            "true|ab\r\n|1");
  // A text that reads as a number is a time-out, not a pattern.
  EXPECT_EQ(Eval("local ok, rest = a:recv('0.05') return tostring(ok) .. '|' .. rest"), "false|c");
  // The 'c' left by the timed receive comes first in the text. The index is 2 because 'ERROR' is
  // the second pattern, and 'yy' stays behind in a's buffer.
  EXPECT_EQ(Eval("b:send('xxERRORyy') local ok, text, i = a:recv({'OK', 'ERROR'}, 20.0) "
                 "return tostring(ok) .. '|' .. text .. '|' .. i"),
            "true|cxxERROR|2");
  // send counts the bytes on the wire: the 0x10 in the middle is doubled, so three bytes become
  // four. The receiver has stuffing off and therefore shows both.
  EXPECT_EQ(Eval("a:setStuffing(0x10) return a:send('\\1\\16\\2')"), "4");
  EXPECT_EQ(Eval("b:setStuffing() local ok, data = b:recv(0.3) return hex(data)"), "01 10 10 02 ");
  // Timed receives keep what they return in the channel's buffer; take empties it.
  Eval("function take(ch) local ok, d = ch:recv(0.3) if #d > 0 then ch:recv(d) end return d end take(b) return 0");
  // The concat starts at 2 to skip pcall's success flag; a failed split gives its error text
  // instead.
  Eval("function split(p) local r = {pcall(b.lorenzSplitPacket, p)} "
       "if not r[1] then return tostring(r[2]) end return table.concat(r, ',', 2) end return 0");
  // The Lorenz example crosses the pair byte for byte and splits again on the far side.
  EXPECT_EQ(Eval("a:setStuffing() return a:send((a.lorenzMakePacket(1, 2, 3)))"), "7");
  EXPECT_EQ(Eval("local data = take(b) return hex(data) .. '| ' .. split(data)"),
            "02 01 02 03 00 06 10 | 1,2,3");
  // With stuffing 0x10 the weighted checksum 10 goes on the wire doubled and arrives once.
  EXPECT_EQ(Eval("a:setStuffing(0x10) return a:send((a.lorenzMakePacket(1, 2, 3)))"), "8");
  // Stuffing is still off on b, so the doubled byte is visible here.
  EXPECT_EQ(Eval("return hex(take(b))"), "02 01 02 03 00 06 10 10 ");
  // Now both ends stuff, so the 10 that closes the second packet arrives single. The first packet
  // has 9 bytes, which is why the data is cut there. Its simple checksum is 8+41+42 = 8B in hex,
  // and its running sums 1, 3, 6, 8, 73 and 139 add up to 230, or E6.
  EXPECT_EQ(Eval("b:setStuffing(0x10) a:send((a.lorenzMakePacket(1, 2, 3, 'AB'))) a:send((a.lorenzMakePacket(1, 2, 3))) "
                 "local data = take(b) return hex(data) .. '| ' .. split(data:sub(1, 9)) "
                 ".. '| ' .. split(data:sub(10))"),
            "02 01 02 03 02 41 42 8B E6 02 01 02 03 00 06 10 | 1,2,3,AB| 1,2,3");
  // A packet damaged on the way is refused on the far side.
  Eval("a:setStuffing() b:setStuffing() return 0");
  // Byte 6 is the simple checksum, changed from 6 to 7, so the packet keeps its length and fails
  // only on the comparison.
  EXPECT_EQ(Eval("local p = a.lorenzMakePacket(1, 2, 3) a:send(p:sub(1, 5) .. '\\7' .. p:sub(7)) "
                 "return err(b.lorenzSplitPacket, take(b))"),
            "[sys.stopOnError == true]\nLorenz checksum error");
  // getConfig answers the frame format of the last open (those a pseudo-terminal takes).
  EXPECT_EQ(Eval("a:open(19200, 8, 'O', 1) return table.concat({a:getConfig()}, ',')"), "129,19200,8,O,1");
  EXPECT_EQ(Eval("a:open(4800, 8, 'N', 2) return table.concat({a:getConfig()}, ',')"), "129,4800,8,N,2");
  // The channels are closed and collected before the pool gets its old devices back and the pair
  // stops.
  Eval("a:close() b:close() a = nil b = nil collectgarbage() return 0");

  pool.SetUserDevices(before);
  pool.Refresh();
  pair.Stop();
}

// A far end that closes is an error of the script's next transfer, not a silent nothing.
TEST_F(LuaLibSerialTest, AClosedFarEndFailsTheNextTransferAndClosesTheChannel) {
  ASSERT_FALSE(TPseudoTerminalPair::Socat().isEmpty())
      << "socat is not installed (scripts/install-deps.sh test installs it)";
  TPseudoTerminalPair pair;
  ASSERT_TRUE(pair.Start());
  const QString &a = pair.A, &b = pair.B;
  TCOMPool& pool = TCOMPool::Instance();
  const std::vector<std::string> before = pool.UserDevices();
  pool.SetUserDevices({a.toStdString(), b.toStdString()});
  pool.Refresh();

  Eval("a = serial.new(129) a:open(9600) return 0");
  // Ending socat closes the far side of the open channel. The wait makes sure it is gone before
  // the script receives.
  pair.Process.terminate();
  ASSERT_TRUE(pair.Process.waitForFinished(10000));
  EXPECT_EQ(Eval("return err(a.recv, a, 'x', 20.0)"),
            "[sys.stopOnError == true]\nCOM129 is lost (device removed or far end closed)");
  // The failed receive has closed the channel, so the next call gets the ordinary "not open"
  // message rather than a second loss report.
  EXPECT_EQ(Eval("return err(a.send, a, 'x')"), "[sys.stopOnError == true]\nSerial channel not open");
  Eval("a = nil collectgarbage() return 0");

  pool.SetUserDevices(before);
  pool.Refresh();
}

}  // namespace
