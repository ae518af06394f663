#pragma once
// TTFTPServer: a TFTP server (read requests only) that serves one file from memory,
// for targets that fetch their image over TFTP at boot. It listens on a UDP port of
// its own thread; a read request for exactly the served name gets the content in
// 512-byte blocks (each acknowledged, resent up to five times after a second), every
// other request gets the error "File not found" and write requests "Access violation".
//
// Several transfers run side by side, each from its own socket with its own clocks, so
// that a slow or silent client never holds what others need (TTFTPLimits): a transfer
// ends when a block stays unacknowledged after its resends, when it runs longer than
// its total limit, or when after a grace time it moves fewer blocks a second than the
// least rate; the places are bounded in all and per client address. A request that
// finds no free place is dropped (the client asks again after its time-out).
//
// The state the script reads (Status) is shared with the server thread under a lock:
// 0 close, 1 wait, 2 transfer, 3 finish, with a message and a percentage.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A TFTP request datagram: opcode 1 (read) or 2 (write), the file name and the mode.
struct TTFTPRequest {
  int Opcode = 0;
  std::string FileName;
  std::string Mode;
};
// Reads a request datagram; false for anything that is not a well-formed read or write
// request (names and modes end with a zero byte; names are at most 255 bytes).
bool ParseTFTPRequest(std::string_view datagram, TTFTPRequest& request);

// The bounds of the transfers.
struct TTFTPLimits {
  int MaxTransfers = 8;            // at once
  int MaxTransfersPerAddress = 2;  // at once from one IPv4 address
  int AckTimeoutMs = 1000;         // before a block is sent again
  int Retries = 5;                 // resends of one block
  int TransferLimitMs = 30 * 60 * 1000;
  int RateGraceMs = 10 * 1000;     // before the least rate applies
  int MinBlocksPerSecond = 8;      // 4 KiB/s
};

class TTFTPServer {
public:
  enum : int { StateClose = 0, StateWait = 1, StateTransfer = 2, StateFinish = 3 };

  TTFTPServer();
  ~TTFTPServer();
  TTFTPServer(const TTFTPServer&) = delete;
  TTFTPServer& operator=(const TTFTPServer&) = delete;

  // Starts listening on the port of the IPv4 address (any address when empty). False
  // with error set when the port cannot be bound; the message then says so.
  bool Open(int port, const QString& address, std::string& error);
  // Stops the thread; state close, message "Closed".
  void Close();
  bool IsOpen() const;
  // The port listened on (useful after Open with port 0).
  int Port() const;

  void SetFile(const std::string& name, const std::string& content);
  // For the next Open.
  void SetLimits(const TTFTPLimits& limits);
  TTFTPLimits Limits() const;
  // The transfers running now.
  int Transfers() const;
  void Status(int& state, std::string& message, int& percent) const;

  // "close", "wait", "transfer", "finish", else "fail".
  static const char* StateName(int state);

private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
};
