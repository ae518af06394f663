/*
 * Drives one serial port with blocking calls and reports failures by throwing TError. Open has to
 * succeed first: transfers and modem-line calls fetch the port through OpenPort, which throws when
 * there is none. Received bytes pass from the driver through ReadQueued, which undoes the
 * stuffing, to Recv, which returns them directly or collects them in FBuffer and cuts matched text
 * from its front. FBuffer outlives a call, so unmatched bytes are searched again by the next Recv.
 * CheckLost drops the port once a transfer shows that the device is gone.
 */
#include "Hardware/SerialChannel.h"

#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Hardware/COMPool.h"

#include <QSerialPort>

#include <charconv>
#include <chrono>
#include <thread>

namespace {

// Uses the steady clock, so a change of the system time cannot stretch or cut short a time-out.
long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Fail(int line, const std::string& message) { throw TError("Hardware\\SerialChannel", line, message); }

// With c = 'D', "aDb" becomes "aDDb". Undoubled is the inverse.
std::string Doubled(std::string_view data, char c) {
  std::string out;
  out.reserve(data.size());
  for (char b : data) {
    out += b;
    if (b == c) out += b;
  }
  return out;
}

// Skips the second byte of each pair, while a single c is kept: with c = 'D', "DDD" becomes "DD".
std::string Undoubled(std::string_view data, char c) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += data[i];
    if (data[i] == c && i + 1 < data.size() && data[i + 1] == c) ++i;
  }
  return out;
}

}  // namespace

// The cast to unsigned makes the mask well defined for negative ports too: 257 becomes 1 and -1
// becomes 255. The pool is held by reference and must outlive the channel.
TSerialChannel::TSerialChannel(int port, TCOMPool* pool)
    : FPort(static_cast<int>(static_cast<unsigned>(port) & 0xFFu)), FPool(pool ? *pool : TCOMPool::Instance()) {
  FConfig.Port = FPort;
}

TSerialChannel::~TSerialChannel() { Close(); }

bool TSerialChannel::IsOpen() const { return FSerial && FSerial->isOpen(); }

void TSerialChannel::Open(int baudRate, int dataBits, std::string_view parity, int stopBits) {
  FOpenedAt = Now();
  // The old handle has to go first, or reopening the same device could fail because this channel
  // still holds it.
  Close();
  const std::string device = FPool.GetDevice(FPort);
  const std::string openError = "Can't open COM" + std::to_string(FPort) + " (in use of an other program?)";
  if (device.empty()) Fail(__LINE__, openError);
  auto serial = std::make_unique<QSerialPort>();
  serial->setPortName(QString::fromStdString(device));
  // Caps Qt's own buffer at MaxQueued, the size at which ReadQueued purges.
  serial->setReadBufferSize(static_cast<qint64>(MaxQueued));
  if (!serial->open(QIODevice::ReadWrite)) Fail(__LINE__, openError);
  FSerial = std::move(serial);

  QSerialPort::Parity parityValue = QSerialPort::NoParity;
  // Only the first letter counts, and its case matters: "Even" is accepted, while "even" and an
  // empty text reach the default branch.
  const char letter = parity.empty() ? '\0' : parity[0];
  switch (letter) {
    case 'N': parityValue = QSerialPort::NoParity; break;
    case 'O': parityValue = QSerialPort::OddParity; break;
    case 'E': parityValue = QSerialPort::EvenParity; break;
    case 'M': parityValue = QSerialPort::MarkParity; break;
    case 'S': parityValue = QSerialPort::SpaceParity; break;
    default: Fail(__LINE__, "For parity only 'No', 'Even', 'Odd', 'Mark' or 'Space'");
  }
  if (stopBits != 1 && stopBits != 2) Fail(__LINE__, "Only 1 or 2 stop bits");
  // The range tests come first so that dataBits is a valid enum value before the cast. The chain
  // stops at the first setting that the port refuses.
  const bool set = dataBits >= 5 && dataBits <= 8 && baudRate > 0 && FSerial->setBaudRate(baudRate) &&
                   FSerial->setDataBits(static_cast<QSerialPort::DataBits>(dataBits)) &&
                   FSerial->setParity(parityValue) &&
                   FSerial->setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
  if (!set) {
    Close();
    Fail(__LINE__, "Can't set the comm state");
  }
  // Stored only after every setting was accepted, so a failed Open leaves the previous
  // configuration in Config.
  FConfig = {FPort, baudRate, dataBits, letter, stopBits};
}

void TSerialChannel::Close() {
  if (FSerial) FSerial->close();
  FSerial.reset();
}

// Takes the caller's line so that the error names the place of use. The reference is valid only
// until Close.
QSerialPort& TSerialChannel::OpenPort(int line) {
  if (!IsOpen()) Fail(line, "Serial channel not open");
  return *FSerial;
}

int TSerialChannel::Send(std::string_view data) {
  QSerialPort& serial = OpenPort(__LINE__);
  const std::string bytes = FStuffing >= 0 ? Doubled(data, static_cast<char>(FStuffing)) : std::string(data);
  // Clears old errors so that the loop and CheckLost see only those of this write.
  serial.clearError();
  const qint64 written = serial.write(bytes.data(), static_cast<qint64>(bytes.size()));
  // One synchronous write: the bytes are handed to the driver before the call returns.
  for (int i = 0; i < 100 && serial.bytesToWrite() > 0; ++i) {
    serial.waitForBytesWritten(100);
    if (serial.error() == QSerialPort::TimeoutError) serial.clearError();
    if (serial.error() != QSerialPort::NoError) break;
  }
  CheckLost(serial, __LINE__);
  // Bytes the driver did not take are not counted as written.
  const qint64 taken = written < 0 ? 0 : written - serial.bytesToWrite();
  const int count = taken < 0 ? 0 : static_cast<int>(taken);
  Trace("[S>(" + std::to_string(count) + ")]" + EscapeLuaString(bytes));
  return count;
}

void TSerialChannel::CheckLost(QSerialPort& serial, int line) {
  const QSerialPort::SerialPortError error = serial.error();
  if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError) return;
  // The device went away (unplugged, or the far end of a pseudo-terminal closed): every
  // later read and write would fail the same way, so the port is closed.
  Trace("[SE" + std::to_string(static_cast<int>(error)) + "]");
  // Destroys the object behind serial, so neither this function nor its callers may use the
  // reference afterwards; the throw in Fail ensures that.
  Close();
  Fail(line, "COM" + std::to_string(FPort) + " is lost (device removed or far end closed)");
}

// Any negative value switches stuffing off; others are cut to one byte, so 300 becomes 44.
void TSerialChannel::SetStuffing(int c) { FStuffing = c < 0 ? -1 : (c & 0xFF); }

void TSerialChannel::SetDTR(bool on) {
  if (!OpenPort(__LINE__).setDataTerminalReady(on)) Fail(__LINE__, "Can't set DTR");
}

void TSerialChannel::SetRTS(bool on) {
  if (!OpenPort(__LINE__).setRequestToSend(on)) Fail(__LINE__, "Can't set RTS");
}

void TSerialChannel::SetBreak(bool on) {
  if (!OpenPort(__LINE__).setBreakEnabled(on)) Fail(__LINE__, "Can't set BREAK");
}

namespace {

// A failed query also returns a set of signals, so the error state is the only way to tell a
// failure from a line that is off. It is cleared beforehand to keep an older error from counting.
bool Signal(QSerialPort& serial, QSerialPort::PinoutSignal signal, int line, const char* message) {
  serial.clearError();
  const QSerialPort::PinoutSignals signals_ = serial.pinoutSignals();
  if (serial.error() != QSerialPort::NoError) {
    serial.clearError();
    Fail(line, message);
  }
  return signals_.testFlag(signal);
}

}  // namespace

bool TSerialChannel::CTS() { return Signal(OpenPort(__LINE__), QSerialPort::ClearToSendSignal, __LINE__, "Can't get CTS"); }
bool TSerialChannel::DSR() { return Signal(OpenPort(__LINE__), QSerialPort::DataSetReadySignal, __LINE__, "Can't get DSR"); }
bool TSerialChannel::RLSD() {
  return Signal(OpenPort(__LINE__), QSerialPort::DataCarrierDetectSignal, __LINE__, "Can't get RLSD");
}
bool TSerialChannel::RING() { return Signal(OpenPort(__LINE__), QSerialPort::RingIndicatorSignal, __LINE__, "Can't get RING"); }

std::string TSerialChannel::ReadQueued() {
  QSerialPort& serial = OpenPort(__LINE__);
  // A wait of zero lets Qt collect what has arrived without blocking. Finding nothing may set
  // TimeoutError, which is therefore not treated as a failure below.
  serial.waitForReadyRead(0);
  // Must run before clearError, which would wipe the sign of a lost device.
  CheckLost(serial, __LINE__);
  if (serial.error() != QSerialPort::NoError && serial.error() != QSerialPort::TimeoutError)
    Trace("[SE" + std::to_string(static_cast<int>(serial.error())) + "]");
  serial.clearError();
  const qint64 queued = serial.bytesAvailable();
  if (queued <= 0) return {};
  if (static_cast<std::size_t>(queued) >= MaxQueued) {
    serial.clear(QSerialPort::Input);
    serial.readAll();
    return {};
  }
  const QByteArray raw = serial.read(queued);
  const std::string rawText(raw.constData(), static_cast<std::size_t>(raw.size()));
  std::string bytes = FStuffing >= 0 ? Undoubled(rawText, static_cast<char>(FStuffing)) : rawText;
  Trace("[S+]" + EscapeLuaString(bytes) + " -- " + rawText);
  return bytes;
}

void TSerialChannel::AppendToBuffer(const std::string& bytes) {
  FBuffer += bytes;
  // Drops the oldest bytes: at 4 bytes over the limit, the first 4 go.
  if (FBuffer.size() > MaxBuffer) FBuffer.erase(0, FBuffer.size() - MaxBuffer);
}

TSerialChannel::TRecvResult TSerialChannel::Recv(const std::vector<std::string>& patterns, double timeoutFirst,
                                                 double timeoutInterval) {
  OpenPort(__LINE__);
  TRecvResult result;
  // The order of the list decides, not the position in the buffer: for patterns "B", "A" and the
  // buffer "xAyB" the result is index 1 with the text "xAyB".
  const auto findPattern = [&](std::size_t& at, std::size_t& length) -> int {
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (patterns[i].empty()) continue;
      at = FBuffer.find(patterns[i]);
      if (at != std::string::npos) {
        length = patterns[i].size();
        return static_cast<int>(i) + 1;
      }
    }
    return 0;
  };
  // Written with negations so that a NaN time-out counts as not above 0.
  if (!(timeoutFirst > 0) && !(timeoutInterval > 0)) {
    const std::string bytes = ReadQueued();
    // Without patterns the new bytes bypass FBuffer, and whatever it already holds stays there.
    if (patterns.empty()) {
      Trace("[S<]" + EscapeLuaString(bytes));
      result.Kind = TRecvResult::TKind::Bytes;
      result.Text = bytes;
      return result;
    }
    AppendToBuffer(bytes);
    std::size_t at = 0, length = 0;
    const int index = findPattern(at, length);
    if (index == 0) return result;
    result.Kind = TRecvResult::TKind::Match;
    result.Index = index;
    result.Text = FBuffer.substr(0, at + length);
    // Keeps at most the first MaxRestAfterImmediateMatch bytes after the match and drops the rest;
    // the timed mode below keeps them all.
    FBuffer = FBuffer.substr(at + length, MaxRestAfterImmediateMatch);
    Trace("[S<(" + std::to_string(index) + ")]" + EscapeLuaString(result.Text));
    return result;
  }
  double limit = timeoutFirst;
  long long start = Now();
  for (;;) {
    const std::string bytes = ReadQueued();
    if (!bytes.empty()) {
      // Any arrival restarts the clock, matching or not. With limits of 2 and 0.1 seconds, bytes
      // arriving at 1.5 move the deadline to 1.6.
      start = Now();
      limit = timeoutInterval;
    }
    AppendToBuffer(bytes);
    std::size_t at = 0, length = 0;
    if (const int index = findPattern(at, length)) {
      result.Kind = TRecvResult::TKind::Match;
      result.Index = index;
      result.Text = FBuffer.substr(0, at + length);
      FBuffer.erase(0, at + length);
      Trace("[S<(" + std::to_string(index) + ")" + EscapeLuaString(patterns[index - 1]) + "]" +
            EscapeLuaString(result.Text));
      Trace("[S*]" + EscapeLuaString(FBuffer));
      return result;
    }
    // Checked after the search, so a pattern that arrives in the last round still wins over the
    // time-out.
    if (static_cast<double>(Now() - start) / 1e9 > limit) {
      char text[64];
      const auto end = std::to_chars(text, text + sizeof text, limit).ptr;
      Trace("[S<T(" + std::string(text, end) + ")] " + EscapeLuaString(FBuffer));
      result.Kind = TRecvResult::TKind::Timeout;
      // A copy: FBuffer is not emptied, so a later Recv can still match these bytes.
      result.Text = FBuffer;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double TSerialChannel::Seconds() const { return static_cast<double>(Now() - FOpenedAt) / 1e9; }

void TSerialChannel::Trace(const std::string& text) {
  if (!FDebug) return;
  // "%12.3f " with a decimal point whatever the locale.
  char number[40];
  const auto end = std::to_chars(number, number + sizeof number, Seconds(), std::chars_format::fixed, 3).ptr;
  std::string line(number, end);
  // Pads on the left to 12 characters: "1.500" gets seven spaces. Longer numbers are not cut.
  if (line.size() < 12) line.insert(0, 12 - line.size(), ' ');
  line += ' ';
  line += text;
  if (FSink)
    FSink(line);
  else
    DebugTraceText(QString::fromStdString(line));
}
