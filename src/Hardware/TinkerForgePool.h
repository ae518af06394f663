#pragma once
// The daemon connections of the tinkerForge script library, one per host text and port
// for the whole program: open, enumerate and new on the same host and port share one.
// Records are never removed, so a record's index is its connection id for good; close
// disconnects and drops a record's connection (device objects that still hold it see it
// as not connected), and the next open connects anew.
//
// Also the address texts of devices: "[host[:port]/]uid", "localhost" and 4223 without
// "/", a port text that is no decimal number giving 0.

#include "Hardware/TinkerForgePacket.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TinkerForgeConnection;

struct TTinkerForgeAddress {
  std::string Host = "localhost";
  int Port = 4223;
  std::string UID;
};
TTinkerForgeAddress ParseTinkerForgeAddress(std::string_view text);

// The enumerate answers a script waits for: filled on the connection's callback thread
// while active, read by the script's thread after its wait. Nothing ever touches the
// script's state from the callback thread.
struct TTinkerForgeEnumerateSink {
  static constexpr std::size_t Limit = 4096;
  std::mutex Busy;  // one enumerate at a time per connection
  std::mutex Lock;
  bool Active = false;
  std::vector<TinkerForge::TEnumeration> Found;
};

class TTinkerForgePool {
public:
  static TTinkerForgePool& Instance();
  ~TTinkerForgePool();

  // The connection id of host and port, connecting when needed; -1 when it cannot be
  // connected.
  int Open(const std::string& host, int port);
  void Close(const std::string& host, int port);
  // The connection of an id (null when closed or unknown).
  std::shared_ptr<TinkerForgeConnection> Get(int id);
  TTinkerForgeEnumerateSink* Sink(int id);

private:
  struct TRecord {
    std::string Host;
    int Port = 0;
    TTinkerForgeEnumerateSink Sink;
    std::shared_ptr<TinkerForgeConnection> Daemon;  // last: ends before the sink goes
  };
  std::mutex FLock;
  std::vector<std::unique_ptr<TRecord>> FRecords;
};
