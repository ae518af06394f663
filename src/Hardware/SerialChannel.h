#pragma once
// A serial channel for scripts: one COM port of the pool, opened with a baud rate and
// frame format, sending and receiving byte strings with optional byte stuffing, waiting
// for stop patterns with time-outs, driving and reading the modem lines. Reads never
// block: only the bytes the driver has already queued are taken.
//
// Received bytes are outside input: a read takes at most 1 MiB (a fuller queue is
// purged), and the receive buffer that collects bytes between pattern searches keeps at
// most its newest 1 MiB.
//
// A channel belongs to one thread (the one of the script that made it).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSerialPort;
class TCOMPool;

class TSerialChannel {
public:
  static constexpr std::size_t MaxQueued = 0x100000;
  static constexpr std::size_t MaxBuffer = 0x100000;
  static constexpr std::size_t MaxRestAfterImmediateMatch = 32768;

  // port: its low eight bits are used. pool: null for the program's pool.
  explicit TSerialChannel(int port, TCOMPool* pool = nullptr);
  ~TSerialChannel();
  TSerialChannel(const TSerialChannel&) = delete;
  TSerialChannel& operator=(const TSerialChannel&) = delete;

  int Port() const { return FPort; }
  bool IsOpen() const;

  // Opens (or reopens) the port's device. TError "Can't open COM<n> (in use of an other
  // program?)", the parity or stop-bit message, or "Can't set the comm state".
  void Open(int baudRate, int dataBits = 8, std::string_view parity = "N", int stopBits = 1);
  void Close();

  // Writes the data (stuffing characters doubled first); the number of bytes the driver
  // took. A device that is gone gives the lost-port TError (see CheckLost) and closes the
  // port; ReadQueued and Recv do the same.
  int Send(std::string_view data);
  // The stuffing character (0 to 255), or -1 for none.
  void SetStuffing(int c);
  int Stuffing() const { return FStuffing; }

  // Tracing of every transfer; lines go to the sink (by default the debugger output).
  void SetDebug(bool on) { FDebug = on; }
  bool Debug() const { return FDebug; }
  void SetTraceSink(std::function<void(const std::string&)> sink) { FSink = std::move(sink); }

  // The modem lines. TError "Can't set DTR" ... "Can't get RING" when the port refuses.
  void SetDTR(bool on);
  void SetRTS(bool on);
  void SetBreak(bool on);
  bool CTS();
  bool DSR();
  bool RLSD();
  bool RING();

  struct TConfig {
    int Port = 0;
    int BaudRate = 0;
    int DataBits = 0;
    char Parity = 'N';
    int StopBits = 1;
  };
  TConfig Config() const { return FConfig; }

  // The bytes queued now (stuffing undone); empty when none, or after purging a queue of
  // 1 MiB or more.
  std::string ReadQueued();

  struct TRecvResult {
    // Bytes: the immediate read without patterns (Text). Match: Text ends with the
    // pattern at Index (from 1). NoMatch: no pattern (immediate mode). Timeout: Text is
    // all of the buffer (timed mode).
    enum class TKind { Bytes, Match, NoMatch, Timeout } Kind = TKind::NoMatch;
    std::string Text;
    int Index = 0;
  };
  // Receives as scripts' recv does: immediate mode when neither time-out (seconds) is
  // above 0, else waits, polling every millisecond, until a pattern arrives or the
  // limit (timeoutFirst from the start, timeoutInterval after each arrival) passes.
  // Empty patterns never match.
  TRecvResult Recv(const std::vector<std::string>& patterns, double timeoutFirst = 0.0, double timeoutInterval = 0.0);
  const std::string& Buffer() const { return FBuffer; }

private:
  QSerialPort& OpenPort(int line);
  // After a device error that means the device is gone: closes the port and raises TError
  // "COM<n> is lost (device removed or far end closed)".
  void CheckLost(QSerialPort& serial, int line);
  void Trace(const std::string& text);
  void AppendToBuffer(const std::string& bytes);
  double Seconds() const;

  int FPort;
  TCOMPool& FPool;
  std::unique_ptr<QSerialPort> FSerial;
  TConfig FConfig;
  int FStuffing = -1;
  bool FDebug = false;
  std::function<void(const std::string&)> FSink;
  std::string FBuffer;
  long long FOpenedAt = 0;  // steady clock, nanoseconds
};
