/*
 * Shares daemon connections between callers and splits device address texts into the host and port
 * that Open takes. Open returns an id, which Get and Sink turn back into the connection and its
 * sink. FLock guards the record list and stays held while Open connects, so other pool calls wait
 * for that.
 */
#include "Hardware/TinkerForgePool.h"

#include "Hardware/TinkerForgeConnection.h"

#include <charconv>

TTinkerForgeAddress ParseTinkerForgeAddress(std::string_view text) {
  TTinkerForgeAddress address;
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    address.UID = std::string(text);
    return address;
  }
  address.UID = std::string(text.substr(slash + 1));
  const std::string_view hostPart = text.substr(0, slash);
  const std::size_t colon = hostPart.find(':');
  if (colon == std::string_view::npos) {
    address.Host = std::string(hostPart);
    return address;
  }
  address.Host = std::string(hostPart.substr(0, colon));
  const std::string_view port = hostPart.substr(colon + 1);
  int value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole port text must be a number: "4223x" and an empty port give 0. Values such as -5 or
  // 70000 pass through and are refused by Connect.
  address.Port = (error == std::errc() && end == port.data() + port.size()) ? value : 0;
  return address;
}

namespace {

std::shared_ptr<TinkerForgeConnection> Connect(const std::string& host, int port) {
  TinkerForgeConnection* connection = nullptr;
  TinkerForgeConnectionCreate(&connection);
  // Taking ownership at once makes the failing return below destroy the connection too.
  std::shared_ptr<TinkerForgeConnection> shared(connection, &TinkerForgeConnectionDestroy);
  // The range is tested before the cast, which would turn 69759 into 4223.
  if (port < 0 || port > 65535 ||
      TinkerForgeConnectionConnect(connection, host.c_str(), static_cast<std::uint16_t>(port)) != TinkerForgeOk)
    return nullptr;
  return shared;
}

}  // namespace

TTinkerForgePool& TTinkerForgePool::Instance() {
  static TTinkerForgePool pool;
  return pool;
}

TTinkerForgePool::~TTinkerForgePool() {
  std::lock_guard lock(FLock);
  for (auto& record : FRecords)
    if (record->Daemon) TinkerForgeConnectionDisconnect(record->Daemon.get());
}

int TTinkerForgePool::Open(const std::string& host, int port) {
  std::lock_guard lock(FLock);
  for (std::size_t i = 0; i < FRecords.size(); ++i) {
    TRecord& record = *FRecords[i];
    if (record.Host != host || record.Port != port) continue;
    if (!record.Daemon) record.Daemon = Connect(host, port);
    return record.Daemon ? static_cast<int>(i) : -1;
  }
  auto daemon = Connect(host, port);
  if (!daemon) return -1;
  auto record = std::make_unique<TRecord>();
  record->Host = host;
  record->Port = port;
  record->Daemon = std::move(daemon);
  FRecords.push_back(std::move(record));
  return static_cast<int>(FRecords.size() - 1);
}

void TTinkerForgePool::Close(const std::string& host, int port) {
  std::shared_ptr<TinkerForgeConnection> daemon;
  {
    std::lock_guard lock(FLock);
    for (auto& record : FRecords)
      if (record->Host == host && record->Port == port) {
        // Moved out under the lock but disconnected after it is released, so a slow disconnect
        // does not hold up the pool.
        daemon = std::move(record->Daemon);
        break;
      }
  }
  if (daemon) TinkerForgeConnectionDisconnect(daemon.get());
}

std::shared_ptr<TinkerForgeConnection> TTinkerForgePool::Get(int id) {
  std::lock_guard lock(FLock);
  if (id < 0 || id >= static_cast<int>(FRecords.size())) return nullptr;
  return FRecords[static_cast<std::size_t>(id)]->Daemon;
}

TTinkerForgeEnumerateSink* TTinkerForgePool::Sink(int id) {
  std::lock_guard lock(FLock);
  if (id < 0 || id >= static_cast<int>(FRecords.size())) return nullptr;
  // The address stays valid when the list grows, because the vector holds pointers to the records.
  return &FRecords[static_cast<std::size_t>(id)]->Sink;
}
