#pragma once
// TLive: the live-command client of a running target. One line-based TCP connection to
// port 8193 of the target: a command line goes out, one reply line comes back (waited
// for up to one second). Named reversible changes are installed with their set command
// and removed with their restore command; whatever is still applied is restored, newest
// first, when a connected client is destroyed.
//
// One thread at a time; every Transmit blocks its thread for up to one second.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTcpSocket;

class TLive {
public:
  static constexpr uint16_t DefaultPort = 8193;

  struct TItem {
    std::string Set;
    std::string Restore;
    bool Applied = false;
    int64_t Time = 0;  // seconds since 1970 of the last change
  };

  TLive();
  ~TLive();
  TLive(const TLive&) = delete;
  TLive& operator=(const TLive&) = delete;

  // Detach, then connect to the host's port (DefaultPort unless a test gives another);
  // waits up to connectTimeoutMs. A connection that does not come up leaves the client
  // unconnected.
  void Attach(const QString& host, uint16_t port = DefaultPort, int connectTimeoutMs = 3000);
  void Detach();
  bool IsConnected() const;

  // Sends the command (line feeds as the two characters "\n") and a line feed; the
  // reply line without its line end, empty when not connected or nothing came within
  // the reply time.
  std::string Transmit(const std::string& command);
  // Applies the named change unless it is applied: sends set and marks the change
  // applied when the reply begins with exactly "true".
  std::string Install(const std::string& name, const std::string& set, const std::string& restore);
  // Sends the change's restore command (also when not applied); an unknown name does
  // nothing.
  void Remove(const std::string& name);
  // Restores every applied change, the last in the list first.
  void RemoveAll();

  // The changes in the order their names were first installed.
  const std::vector<std::pair<std::string, TItem>>& Items() const { return FItems; }
  void SetReplyTimeout(int ms) { FReplyTimeoutMs = ms; }

private:
  TItem* Find(const std::string& name);

  std::unique_ptr<QTcpSocket> FClient;
  std::vector<std::pair<std::string, TItem>> FItems;
  int64_t FConnectTime = 0;
  int FReplyTimeoutMs = 1000;
};
