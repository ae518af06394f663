/*
 * Runs a TCP client that exchanges framed packets with a daemon for any number of device records.
 * Requests go out on the caller's thread through SendPacket; the receive thread hands responses to
 * the device that waits for them and queues callbacks and link events for the callback thread.
 * That thread runs the callbacks in queue order, closes a link that was reported lost and retries
 * the connection. The socket lock guards connecting, closing and sending, and CloseLink joins the
 * receive and probe threads while holding it, so neither thread may take it. Devices are found by
 * UID in a table and live by a reference count.
 */
#include "Hardware/TinkerForgeConnection.h"

#include "Hardware/TinkerForgePacket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace TF = TinkerForge;
using namespace std::chrono_literals;

namespace {

// A manual-reset event.
class TEvent {
public:
  void Set() {
    std::lock_guard lock(FLock);
    FSet = true;
    FChanged.notify_all();
  }
  void Reset() {
    std::lock_guard lock(FLock);
    FSet = false;
  }
  // True when the event was set within the time.
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock lock(FLock);
    // The condition is tested before sleeping, so a Set that came before the wait ends it at once.
    return FChanged.wait_for(lock, time, [this] { return FSet; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;
};

// Stop ends a callback thread that somebody else joins and frees; StopAndFree makes the thread
// free its own record. Meta carries a link event, Packet a received callback.
enum class TItemKind { Stop, StopAndFree, Meta, Packet };
enum : std::uint8_t { MetaConnected = 0, MetaDisconnected = 1 };

// Parameter is the connect or disconnect reason. SocketId names the link that was lost; it is 0
// for events that must not close anything.
struct TMeta {
  std::uint8_t Kind = 0;
  std::uint8_t Parameter = 0;
  std::uint64_t SocketId = 0;
};

// Kind decides which of the other fields counts: Meta for link events, Packet for received bytes,
// neither for the two stop kinds.
struct TQueueItem {
  TItemKind Kind = TItemKind::Stop;
  TMeta Meta;
  std::vector<std::uint8_t> Packet;
};

// Callback threads that free their own record (a callback disconnected) and are still
// ending: Destroy waits for them, so that none runs after its connection is gone.
struct TDetachedThreads {
  std::mutex Lock;
  std::condition_variable Ended;
  int Count = 0;
};

// The queue and thread for callbacks. A reconnect keeps the record; Disconnect takes it off the
// connection and ends it, so a later Connect makes a new one.
struct TCallbackRecord {
  TinkerForgeConnection* Connection = nullptr;
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<TQueueItem> Items;
  std::thread Thread;
  // Cleared when the link closes: packets still queued are then skipped, while link events in the
  // same queue are handled all the same.
  std::atomic<bool> DispatchAllowed{false};

  void Put(TQueueItem item) {
    std::lock_guard lock(Lock);
    Items.push_back(std::move(item));
    Ready.notify_one();
  }
};

}  // namespace

// One device on a connection. RequestLock lets one request at a time wait for a response, because
// there is a single Response buffer; ResponseLock guards that buffer and the expected values
// against the receive thread.
struct TinkerForgeDevice {
  int ReferenceCount = 1;  // guarded by the connection's devices lock
  std::uint32_t UID = 0;
  TinkerForgeConnection* Connection = nullptr;
  std::uint8_t ApiVersion[3] = {};

  std::mutex RequestLock;
  std::mutex ResponseLock;
  std::condition_variable ResponseArrived;
  bool ResponseSet = false;
  // Function id and sequence number of the awaited response; function id 0 means that nobody
  // waits, so Route drops what arrives.
  std::uint8_t ExpectedFunctionId = 0;
  std::uint8_t ExpectedSequence = 0;
  std::uint8_t Response[TF::PacketMax] = {};

  // Per function id: 0 unknown, 1 response expected and fixed, 2 no response and fixed, 3 expected
  // and 4 not expected, where 3 and 4 can be switched by the setters.
  std::atomic<std::uint8_t> ResponseExpected[256];

  // Held while the callback thread runs one of the callbacks, and by registration: a
  // callback that was removed never runs afterwards. Recursive, so that a callback may
  // register callbacks itself.
  std::recursive_mutex CallbackLock;
  TinkerForgeDeviceCallback Callbacks[256] = {};
  void* CallbackUserData[256] = {};
};

// The state shared by the callers and the three threads. SocketLock is taken before SendLock and
// guards Socket, SocketId and Callback as links are opened and closed.
struct TinkerForgeConnection {
  std::string Host;
  std::uint16_t Port = 0;
  std::atomic<std::uint32_t> Timeout{2500};
  std::atomic<int> ProbePeriod{5000};

  // AutoReconnect is the user's setting. AutoReconnectAllowed is set when a link is lost and
  // cleared by a request to disconnect; AutoReconnectPending is true while the callback thread is
  // retrying.
  std::atomic<bool> AutoReconnect{true};
  std::atomic<bool> AutoReconnectAllowed{false};
  std::atomic<bool> AutoReconnectPending{false};

  std::mutex SequenceLock;
  std::uint8_t NextSequence = 0;

  std::mutex AuthenticationLock;
  std::uint32_t NextNonce = 0;

  std::mutex DevicesLock;
  // The table holds plain pointers that do not count as references; a device takes itself out when
  // its last reference goes.
  std::unordered_map<std::uint32_t, TinkerForgeDevice*> Devices;

  std::recursive_mutex CallbackSlotsLock;
  void (*Callbacks[256])() = {};
  void* CallbackUserData[256] = {};

  std::mutex SocketLock;
  int Socket = -1;
  // Keeps a probe and a request from mixing their bytes on the socket. The probe thread uses this
  // lock alone, since CloseLink waits for that thread under the socket lock.
  std::mutex SendLock;
  // Goes up with each link, so the first one is 1 and 0 matches no link.
  std::uint64_t SocketId = 0;
  std::atomic<bool> ReceiveFlag{false};
  std::thread ReceiveThread;
  TCallbackRecord* Callback = nullptr;
  // True while no traffic was seen since the probe thread last looked.
  std::atomic<bool> ProbeFlag{false};
  std::thread ProbeThread;
  TEvent ProbeEvent;
  std::counting_semaphore<2147483647> WaitSemaphore{0};
  // Shared, because a callback thread that frees itself still touches the lock and the count while
  // the connection may already be going away.
  std::shared_ptr<TDetachedThreads> Detached = std::make_shared<TDetachedThreads>();

  TinkerForgeDevice* Brickd = nullptr;
};

namespace {

// send may take only part of the data: of 80 bytes it may accept 50, and the loop then sends the
// remaining 30 from data + 50. MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE that would end the process.
bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint8_t TakeSequence(TinkerForgeConnection* c) {
  std::lock_guard lock(c->SequenceLock);
  // NextSequence runs from 0 to 14 and the number used is one higher. At 14 the packet gets 15 and
  // the counter returns to 0, so the next gets 1; 0 is never handed out, as it marks callbacks.
  const std::uint8_t used = static_cast<std::uint8_t>(c->NextSequence + 1);
  c->NextSequence = static_cast<std::uint8_t>((c->NextSequence + 1) % 15);
  return used;
}

void QueueMeta(TCallbackRecord* record, std::uint8_t kind, std::uint8_t reason, std::uint64_t socketId) {
  // There is no record once Disconnect has taken it; the event is then dropped.
  if (!record) return;
  TQueueItem item;
  item.Kind = TItemKind::Meta;
  item.Meta = {kind, reason, socketId};
  record->Put(std::move(item));
}

// Under the socket lock: ends the probe and receive threads and closes the socket.
void CloseLink(TinkerForgeConnection* c) {
  // Wakes the probe thread from its wait, which may otherwise last a whole period, so that the
  // join is short.
  c->ProbeEvent.Set();
  if (c->ProbeThread.joinable()) c->ProbeThread.join();
  if (c->Callback) c->Callback->DispatchAllowed = false;
  // The flag goes down first, so the receive thread takes the end of recv for a wanted close and
  // reports no loss; shutdown is what wakes it from recv.
  if (c->ReceiveFlag.exchange(false) && c->Socket >= 0) ::shutdown(c->Socket, SHUT_RDWR);
  if (c->ReceiveThread.joinable()) c->ReceiveThread.join();
  // Closed only after both threads have ended: they hold the descriptor number, which the system
  // could otherwise give to another file while they still use it.
  if (c->Socket >= 0) ::close(c->Socket);
  c->Socket = -1;
}

// The link was lost: by a failed send (the caller holds the socket lock and closes at
// once), or seen by the receive or probe thread (which leave the closing to the
// callback thread).
void LinkLost(TinkerForgeConnection* c, TCallbackRecord* record, std::uint8_t reason, std::uint64_t socketId,
              bool closeNow) {
  // Set before the event is queued, because HandleMeta reads it to decide whether to reconnect.
  c->AutoReconnectAllowed = true;
  // The receive and probe threads must pass false here: CloseLink would make them join themselves.
  if (closeNow) CloseLink(c);
  QueueMeta(record, MetaDisconnected, reason, socketId);
}

// Takes a reference for the caller, who must release it. Lookup and count share the lock with the
// release, so a device found here cannot be freed in between.
TinkerForgeDevice* AcquireDevice(TinkerForgeConnection* c, std::uint32_t uid) {
  std::lock_guard lock(c->DevicesLock);
  const auto found = c->Devices.find(uid);
  if (found == c->Devices.end()) return nullptr;
  ++found->second->ReferenceCount;
  return found->second;
}

void Route(TinkerForgeConnection* c, TCallbackRecord* record, const std::uint8_t* packet, std::size_t length) {
  // Any packet proves that the link is alive and puts off the next probe.
  c->ProbeFlag = false;
  const std::uint8_t function = TF::FunctionId(packet);
  const std::uint8_t sequence = TF::Sequence(packet);
  auto queueCopy = [&] {
    TQueueItem item;
    item.Kind = TItemKind::Packet;
    item.Packet.assign(packet, packet + length);
    record->Put(std::move(item));
  };
  if (sequence == 0 && function == TF::FunctionEnumerateCallback) {
    bool registered;
    {
      std::lock_guard lock(c->CallbackSlotsLock);
      registered = c->Callbacks[TinkerForgeCallbackEnumerate] != nullptr;
    }
    // Packets nobody listens for are not copied. DispatchPacket looks the callback up again, since
    // it may be removed while the packet waits in the queue.
    if (registered) queueCopy();
    return;
  }
  TinkerForgeDevice* device = AcquireDevice(c, TF::ReadUID(packet));
  if (!device) return;
  if (sequence == 0) {
    bool registered;
    {
      std::lock_guard lock(device->CallbackLock);
      registered = device->Callbacks[function] != nullptr;
    }
    if (registered) queueCopy();
  } else {
    std::lock_guard lock(device->ResponseLock);
    // A response that comes after its request has timed out finds the expected values cleared, or
    // those of a later request, and is dropped.
    if (device->ExpectedFunctionId == function && device->ExpectedSequence == sequence && function != 0) {
      // Bytes behind a short response read as zero instead of showing those of the response
      // before.
      std::memset(device->Response, 0, sizeof device->Response);
      std::memcpy(device->Response, packet, length);
      device->ResponseSet = true;
      device->ResponseArrived.notify_all();
    }
  }
  // Outside the lock scopes above, since this may free the device together with its mutexes.
  TinkerForgeDeviceRelease(device);
}

void ReceiveLoop(TinkerForgeConnection* c, int fd, std::uint64_t socketId, TCallbackRecord* record) {
  // Room for ten packets of the greatest length, as one recv may bring several packets and the
  // start of another.
  std::uint8_t buffer[800];
  std::size_t pending = 0;
  while (c->ReceiveFlag) {
    const ssize_t n = ::recv(fd, buffer + pending, sizeof buffer - pending, 0);
    if (!c->ReceiveFlag) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LinkLost(c, record, n < 0 ? TinkerForgeDisconnectError : TinkerForgeDisconnectShutdown, socketId, false);
      return;
    }
    pending += static_cast<std::size_t>(n);
    while (c->ReceiveFlag) {
      std::size_t length = 0;
      const TF::TFrame frame = TF::Frame(buffer, pending, length);
      if (frame == TF::TFrame::NeedMore) break;
      if (frame == TF::TFrame::Invalid) {
        // A length byte below 8 or above 80: nothing after it can be framed.
        LinkLost(c, record, TinkerForgeDisconnectError, socketId, false);
        return;
      }
      Route(c, record, buffer, length);
      // Moves the rest to the front, so each packet starts at buffer[0]. With 30 bytes pending and
      // a packet of 12, the 18 left over are framed next.
      std::memmove(buffer, buffer + length, pending - length);
      pending -= length;
    }
  }
}

void ProbeLoop(TinkerForgeConnection* c, int fd, std::uint64_t socketId, TCallbackRecord* record,
               std::uint8_t sequence) {
  std::uint8_t probe[TF::HeaderSize];
  TF::WriteHeader(probe, 0, TF::HeaderSize, TF::FunctionDisconnectProbe, sequence, false);
  while (!c->ProbeEvent.WaitFor(std::chrono::milliseconds(c->ProbePeriod.load()))) {
    // With traffic in the last period the flag is only raised, and a probe follows if the next
    // period stays quiet. With 5000 ms and a packet at 1000 ms, the flag goes up at 5000 and the
    // probe is sent at 10000.
    if (!c->ProbeFlag) {
      c->ProbeFlag = true;
      continue;
    }
    bool sent;
    {
      std::lock_guard lock(c->SendLock);
      sent = SendAll(fd, probe, sizeof probe);
    }
    if (!sent) {
      LinkLost(c, record, TinkerForgeDisconnectError, socketId, false);
      return;
    }
  }
}

void CallbackLoop(TCallbackRecord* record, std::shared_ptr<TDetachedThreads> detached);

// Ends the callback thread after all that is queued before the stop item. A thread cannot join
// itself, so when a callback caused the call, the thread is left to free the record on its own.
void DestroyCallbackRecord(TCallbackRecord* record, const std::shared_ptr<TDetachedThreads>& detached) {
  if (!record) return;
  TQueueItem stop;
  if (record->Thread.get_id() == std::this_thread::get_id()) {
    {
      std::lock_guard lock(detached->Lock);
      // Counted before the stop item is queued, so Destroy cannot see a count of zero while the
      // thread still has to end.
      ++detached->Count;
    }
    stop.Kind = TItemKind::StopAndFree;
    record->Put(std::move(stop));
    return;
  }
  stop.Kind = TItemKind::Stop;
  record->Put(std::move(stop));
  if (record->Thread.joinable()) record->Thread.join();
  delete record;
}

// Under the socket lock.
int ConnectUnlocked(TinkerForgeConnection* c, bool autoReconnect) {
  // Remembers whether this call started the callback thread, for the cleanup on failure.
  bool madeRecord = false;
  if (!c->Callback) {
    auto* record = new TCallbackRecord;
    record->Connection = c;
    try {
      record->Thread = std::thread(CallbackLoop, record, c->Detached);
    } catch (...) {
      delete record;
      return TinkerForgeNoThread;
    }
    c->Callback = record;
    madeRecord = true;
  }
  // A failed first Connect leaves no callback thread behind. On a reconnect the caller is that
  // very thread, and it must stay for the next try.
  auto fail = [&](int code) {
    if (!autoReconnect && madeRecord) {
      TCallbackRecord* record = c->Callback;
      c->Callback = nullptr;
      DestroyCallbackRecord(record, c->Detached);
    }
    return code;
  };

  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  // IPv4 only, and only the first address found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* resolved = nullptr;
  const std::string port = std::to_string(c->Port);
  if (::getaddrinfo(c->Host.c_str(), port.c_str(), &hints, &resolved) != 0 || !resolved) return fail(TinkerForgeHostnameInvalid);
  const int fd = ::socket(resolved->ai_family, resolved->ai_socktype | SOCK_CLOEXEC, resolved->ai_protocol);
  if (fd < 0) {
    ::freeaddrinfo(resolved);
    return fail(TinkerForgeNoSocket);
  }
  // Sends small packets at once instead of holding them back to be joined with later ones.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int connected;
  do {
    connected = ::connect(fd, resolved->ai_addr, resolved->ai_addrlen);
  } while (connected < 0 && errno == EINTR);
  ::freeaddrinfo(resolved);
  if (connected < 0) {
    ::close(fd);
    return fail(TinkerForgeNoConnect);
  }

  c->Socket = fd;
  const std::uint64_t socketId = ++c->SocketId;
  // Starts as idle, so a link without traffic gets its first probe after one period.
  c->ProbeFlag = true;
  // CloseLink of the link before left the event set; without the reset the new probe thread would
  // end at once.
  c->ProbeEvent.Reset();
  try {
    c->ProbeThread = std::thread(ProbeLoop, c, fd, socketId, c->Callback, TakeSequence(c));
  } catch (...) {
    ::close(fd);
    c->Socket = -1;
    return fail(TinkerForgeNoThread);
  }
  // Raised before the thread starts, as ReceiveLoop returns at once when it finds the flag down.
  c->ReceiveFlag = true;
  c->Callback->DispatchAllowed = true;
  try {
    c->ReceiveThread = std::thread(ReceiveLoop, c, fd, socketId, c->Callback);
  } catch (...) {
    // With the flag down CloseLink skips the shutdown; it still ends the probe thread, which is
    // already running, and closes the socket.
    c->ReceiveFlag = false;
    CloseLink(c);
    return fail(TinkerForgeNoThread);
  }
  c->AutoReconnectAllowed = false;
  c->AutoReconnectPending = false;
  QueueMeta(c->Callback, MetaConnected,
            autoReconnect ? TinkerForgeConnectAutoReconnect : TinkerForgeConnectRequest, 0);
  return TinkerForgeOk;
}

void DispatchPacket(TinkerForgeConnection* c, const std::vector<std::uint8_t>& packet) {
  const std::uint8_t function = TF::FunctionId(packet.data());
  if (function == TF::FunctionEnumerateCallback && TF::Sequence(packet.data()) == 0) {
    TF::TEnumeration e;
    // An enumerate callback too short for its fields is dropped.
    if (!TF::ParseEnumeration(packet.data(), packet.size(), e)) return;
    char uid[8], connectedUid[8];
    std::memcpy(uid, packet.data() + 8, 8);
    std::memcpy(connectedUid, packet.data() + 16, 8);
    // Held during the call, so registering from another thread waits until the callback has
    // returned.
    std::lock_guard lock(c->CallbackSlotsLock);
    if (auto f = reinterpret_cast<TinkerForgeEnumerateCallback>(c->Callbacks[TinkerForgeCallbackEnumerate]))
      f(uid, connectedUid, e.Position, e.HardwareVersion, e.FirmwareVersion, e.DeviceIdentifier, e.EnumerationType,
        c->CallbackUserData[TinkerForgeCallbackEnumerate]);
    return;
  }
  // The reference keeps the device alive even if the callback releases it, as the lock below is
  // still held then.
  TinkerForgeDevice* device = AcquireDevice(c, TF::ReadUID(packet.data()));
  if (!device) return;
  {
    std::lock_guard lock(device->CallbackLock);
    if (TinkerForgeDeviceCallback f = device->Callbacks[function])
      f(device, packet.data(), static_cast<std::uint8_t>(packet.size()), device->CallbackUserData[function]);
  }
  TinkerForgeDeviceRelease(device);
}

void CallReasonCallback(TinkerForgeConnection* c, std::uint8_t id, std::uint8_t reason) {
  std::lock_guard lock(c->CallbackSlotsLock);
  if (auto f = reinterpret_cast<TinkerForgeReasonCallback>(c->Callbacks[id])) f(reason, c->CallbackUserData[id]);
}

void HandleMeta(TinkerForgeConnection* c, const TMeta& meta) {
  if (meta.Kind == MetaConnected) {
    CallReasonCallback(c, TinkerForgeCallbackConnected, meta.Parameter);
    return;
  }
  if (meta.Parameter != TinkerForgeDisconnectRequest) {
    // Only the current link is closed here: a stale record of an earlier one is not.
    std::lock_guard lock(c->SocketLock);
    // The receive and probe threads may both report the same loss. If link 3 is lost and replaced
    // by link 4, a second event for 3 finds SocketId 4 and leaves the new link open.
    if (c->Socket >= 0 && c->SocketId == meta.SocketId) CloseLink(c);
  }
  std::this_thread::sleep_for(100ms);
  CallReasonCallback(c, TinkerForgeCallbackDisconnected, meta.Parameter);
  if (meta.Parameter == TinkerForgeDisconnectRequest || !c->AutoReconnect || !c->AutoReconnectAllowed) return;
  c->AutoReconnectPending = true;
  for (;;) {
    {
      std::lock_guard lock(c->SocketLock);
      // Checked again under the lock before each try: Disconnect or switching auto-reconnect off
      // ends the retries, and so does a link that a caller has opened meanwhile.
      if (!c->AutoReconnectAllowed || c->Socket >= 0) {
        c->AutoReconnectPending = false;
        return;
      }
      if (ConnectUnlocked(c, true) == TinkerForgeOk) return;
    }
    // Sleeps without the socket lock, so that other threads can disconnect, connect or ask for the
    // state between two tries.
    std::this_thread::sleep_for(100ms);
  }
}

void CallbackLoop(TCallbackRecord* record, std::shared_ptr<TDetachedThreads> detached) {
  for (;;) {
    TQueueItem item;
    {
      std::unique_lock lock(record->Lock);
      record->Ready.wait(lock, [record] { return !record->Items.empty(); });
      // The item is moved out and the lock released before it is handled, so Put does not have to
      // wait for a running callback.
      item = std::move(record->Items.front());
      record->Items.pop_front();
    }
    switch (item.Kind) {
      case TItemKind::Stop: return;
      case TItemKind::StopAndFree: {
        // Destroying a std::thread that is still joinable ends the program, hence the detach
        // before the delete.
        record->Thread.detach();
        delete record;
        std::lock_guard lock(detached->Lock);
        --detached->Count;
        detached->Ended.notify_all();
        return;
      }
      case TItemKind::Meta: HandleMeta(record->Connection, item.Meta); break;
      case TItemKind::Packet:
        if (record->DispatchAllowed) DispatchPacket(record->Connection, item.Packet);
        break;
    }
  }
}

// Sends a whole packet under the socket lock; a failed send loses the link at once.
int SendPacket(TinkerForgeConnection* c, const std::uint8_t* packet, std::size_t size) {
  std::lock_guard lock(c->SocketLock);
  if (c->Socket < 0) return TinkerForgeNotConnected;
  bool sent;
  {
    std::lock_guard sendLock(c->SendLock);
    sent = SendAll(c->Socket, packet, size);
  }
  if (!sent) {
    LinkLost(c, c->Callback, TinkerForgeDisconnectError, c->SocketId, true);
    return TinkerForgeNotConnected;
  }
  // A sent packet counts as traffic too, as a broken link would show up in the sending.
  c->ProbeFlag = false;
  return TinkerForgeOk;
}

std::uint32_t RandomNonce() {
  try {
    std::random_device device;
    return static_cast<std::uint32_t>(device());
  } catch (...) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const std::uint32_t seconds = static_cast<std::uint32_t>(now.tv_sec);
    // Fallback without a random device: process id, microseconds and the seconds rotated so that
    // their fast-changing low six bits come out on top. Seconds of 1 become 0x04000000, and 64
    // becomes 1.
    return static_cast<std::uint32_t>(::getpid()) + ((seconds << 26) | (seconds >> 6)) +
           static_cast<std::uint32_t>(now.tv_usec);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Connection

int TinkerForgeConnectionCreate(TinkerForgeConnection** connection) {
  auto* c = new TinkerForgeConnection;
  // The daemon itself is addressed as a device; Authenticate sends its two requests through it.
  TinkerForgeDeviceCreate(&c->Brickd, "2", c, 2, 0, 0);
  // Function 1 always has a response, as the nonce comes with it; function 2 has one by default.
  c->Brickd->ResponseExpected[1] = 1;
  c->Brickd->ResponseExpected[2] = 3;
  *connection = c;
  return TinkerForgeOk;
}

int TinkerForgeConnectionDestroy(TinkerForgeConnection* c) {
  if (!c) return TinkerForgeOk;
  TinkerForgeConnectionDisconnect(c);
  // A link lost just before (the callback thread between its close and its retries)
  // leaves the callback thread running: it ends here all the same.
  TCallbackRecord* record;
  {
    std::lock_guard lock(c->SocketLock);
    c->AutoReconnectAllowed = false;
    if (c->Socket >= 0) CloseLink(c);
    record = c->Callback;
    c->Callback = nullptr;
  }
  // After the socket lock is released: the callback thread takes that lock in HandleMeta, so
  // joining it inside would block both.
  DestroyCallbackRecord(record, c->Detached);
  {
    std::unique_lock lock(c->Detached->Lock);
    c->Detached->Ended.wait(lock, [&] { return c->Detached->Count == 0; });
  }
  TinkerForgeDeviceRelease(c->Brickd);
  {
    std::lock_guard lock(c->DevicesLock);
    // Devices still in the table outlive the connection: their requests then return not connected,
    // and their release frees them without touching it.
    for (auto& [uid, device] : c->Devices) device->Connection = nullptr;
  }
  delete c;
  return TinkerForgeOk;
}

int TinkerForgeConnectionConnect(TinkerForgeConnection* c, const char* host, std::uint16_t port) {
  std::lock_guard lock(c->SocketLock);
  if (c->Socket >= 0) return TinkerForgeAlreadyConnected;
  c->Host = host ? host : "";
  c->Port = port;
  return ConnectUnlocked(c, false);
}

int TinkerForgeConnectionDisconnect(TinkerForgeConnection* c) {
  TCallbackRecord* record;
  {
    std::lock_guard lock(c->SocketLock);
    c->AutoReconnectAllowed = false;
    // While retries are pending there is no socket to close; clearing the flags is enough to stop
    // them.
    if (c->AutoReconnectPending)
      c->AutoReconnectPending = false;
    else if (c->Socket >= 0)
      CloseLink(c);
    else
      return TinkerForgeNotConnected;
    record = c->Callback;
    c->Callback = nullptr;
  }
  // Queued ahead of the stop item, so the disconnected callback still runs before the thread ends.
  QueueMeta(record, MetaDisconnected, TinkerForgeDisconnectRequest, 0);
  DestroyCallbackRecord(record, c->Detached);
  return TinkerForgeOk;
}

int TinkerForgeConnectionAuthenticate(TinkerForgeConnection* c, const char* secret) {
  // Held over both requests, so two callers cannot mix up their nonces.
  std::lock_guard lock(c->AuthenticationLock);
  // 0 means not drawn yet. Later calls count up from the random start, so a nonce is not repeated
  // at once.
  if (c->NextNonce == 0) c->NextNonce = RandomNonce();
  std::uint8_t request[TF::PacketMax] = {};
  std::uint8_t response[TF::PacketMax] = {};
  TinkerForgePacketHeaderCreate(request, 8, 1, c, c->Brickd);
  int result = TinkerForgeDeviceSendRequest(c->Brickd, request, response);
  if (result < 0) return result;
  std::uint8_t serverNonce[4];
  std::memcpy(serverNonce, response + TF::HeaderSize, 4);
  const std::uint32_t clientNonce = c->NextNonce++;
  std::uint8_t data[8];
  std::memcpy(data, serverNonce, 4);
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<std::uint8_t>(clientNonce >> (8 * i));
  // At most 64 characters of the secret go into the key; anything longer is cut off.
  const std::size_t keyLength = secret ? strnlen(secret, 64) : 0;
  const QByteArray digest = QMessageAuthenticationCode::hash(
      QByteArray(reinterpret_cast<const char*>(data), 8), QByteArray(secret ? secret : "", static_cast<int>(keyLength)),
      QCryptographicHash::Sha1);
  std::memset(request, 0, sizeof request);
  // 32 bytes in all: the header of 8, the client nonce of 4 and the SHA-1 digest of 20.
  TinkerForgePacketHeaderCreate(request, 32, 2, c, c->Brickd);
  std::memcpy(request + 8, data + 4, 4);
  std::memcpy(request + 12, digest.constData(), 20);
  return TinkerForgeDeviceSendRequest(c->Brickd, request, response);
}

int TinkerForgeConnectionGetState(TinkerForgeConnection* c) {
  std::lock_guard lock(c->SocketLock);
  if (c->Socket >= 0) return TinkerForgeStateConnected;
  if (c->AutoReconnectPending) return TinkerForgeStatePending;
  return TinkerForgeStateDisconnected;
}

int TinkerForgeConnectionSetAutoReconnect(TinkerForgeConnection* c, bool on) {
  c->AutoReconnect = on;
  // Also ends retries that are under way. Switching it on again does not restart them; that takes
  // another lost link.
  if (!on) c->AutoReconnectAllowed = false;
  return TinkerForgeOk;
}

bool TinkerForgeConnectionGetAutoReconnect(TinkerForgeConnection* c) { return c->AutoReconnect; }

int TinkerForgeConnectionSetTimeout(TinkerForgeConnection* c, std::uint32_t milliseconds) {
  c->Timeout = milliseconds;
  return TinkerForgeOk;
}

std::uint32_t TinkerForgeConnectionGetTimeout(TinkerForgeConnection* c) { return c->Timeout; }

int TinkerForgeConnectionSetProbePeriod(TinkerForgeConnection* c, int milliseconds) {
  c->ProbePeriod = milliseconds;
  return TinkerForgeOk;
}

int TinkerForgeConnectionEnumerate(TinkerForgeConnection* c) {
  std::uint8_t request[TF::PacketMax];
  // Without a device the header carries UID 0 and asks for no response; the answers arrive as
  // enumerate callbacks.
  TinkerForgePacketHeaderCreate(request, 8, TF::FunctionEnumerate, c, nullptr);
  return SendPacket(c, request, 8);
}

int TinkerForgeConnectionWait(TinkerForgeConnection* c) {
  // The semaphore counts, so an Unwait that comes before the Wait is not lost, and each Unwait
  // lets one waiter go.
  c->WaitSemaphore.acquire();
  return TinkerForgeOk;
}

int TinkerForgeConnectionUnwait(TinkerForgeConnection* c) {
  c->WaitSemaphore.release();
  return TinkerForgeOk;
}

int TinkerForgeConnectionRegisterCallback(TinkerForgeConnection* c, std::uint8_t id, void (*function)(),
                                          void* userData) {
  std::lock_guard lock(c->CallbackSlotsLock);
  // An 8-bit id fits the 256 slots, so no range check is needed.
  c->Callbacks[id] = function;
  c->CallbackUserData[id] = userData;
  return TinkerForgeOk;
}

// ---------------------------------------------------------------------------------
// Devices

int TinkerForgeDeviceCreate(TinkerForgeDevice** device, const char* uid, TinkerForgeConnection* c,
                            std::uint8_t apiMajor, std::uint8_t apiMinor, std::uint8_t apiRelease) {
  auto* d = new TinkerForgeDevice;
  d->UID = TF::UIDFromText(uid ? uid : "");
  d->Connection = c;
  d->ApiVersion[0] = apiMajor;
  d->ApiVersion[1] = apiMinor;
  d->ApiVersion[2] = apiRelease;
  for (auto& entry : d->ResponseExpected) entry = 0;
  // Neither of these two functions has a response, and the setters cannot change that.
  d->ResponseExpected[TF::FunctionEnumerateCallback] = 2;
  d->ResponseExpected[TF::FunctionEnumerate] = 2;
  {
    // A device of a UID that is present replaces it in the table.
    std::lock_guard lock(c->DevicesLock);
    c->Devices[d->UID] = d;
  }
  *device = d;
  return TinkerForgeOk;
}

int TinkerForgeDeviceRelease(TinkerForgeDevice* d) {
  if (!d) return TinkerForgeOk;
  TinkerForgeConnection* c = d->Connection;
  if (!c) {  // its connection is gone: nothing else holds it
    delete d;
    return TinkerForgeOk;
  }
  bool last;
  {
    std::lock_guard lock(c->DevicesLock);
    last = --d->ReferenceCount == 0;
    if (last) {
      const auto found = c->Devices.find(d->UID);
      // The entry may belong to a newer device of the same UID, which must stay in the table.
      if (found != c->Devices.end() && found->second == d) c->Devices.erase(found);
    }
  }
  if (last) delete d;
  return TinkerForgeOk;
}

int TinkerForgeDeviceGetResponseExpected(TinkerForgeDevice* d, std::uint8_t functionId, bool* expected) {
  const std::uint8_t entry = d->ResponseExpected[functionId];
  if (entry == 0) return TinkerForgeInvalidParameter;
  *expected = entry == 1 || entry == 3;
  return TinkerForgeOk;
}

int TinkerForgeDeviceSetResponseExpected(TinkerForgeDevice* d, std::uint8_t functionId, bool expected) {
  const std::uint8_t entry = d->ResponseExpected[functionId];
  // Unknown and fixed entries are refused: the daemon's function 1 with entry 1 cannot be switched
  // off, while function 2 with entry 3 can.
  if (entry != 3 && entry != 4) return TinkerForgeInvalidParameter;
  d->ResponseExpected[functionId] = expected ? 3 : 4;
  return TinkerForgeOk;
}

int TinkerForgeDeviceSetResponseExpectedAll(TinkerForgeDevice* d, bool expected) {
  for (auto& entry : d->ResponseExpected) {
    const std::uint8_t value = entry;
    // Passes over unknown and fixed entries without an error, unlike the setter for a single
    // function.
    if (value == 3 || value == 4) entry = expected ? 3 : 4;
  }
  return TinkerForgeOk;
}

int TinkerForgeDeviceRegisterCallback(TinkerForgeDevice* d, std::uint8_t functionId, TinkerForgeDeviceCallback function,
                                      void* userData) {
  std::lock_guard lock(d->CallbackLock);
  d->Callbacks[functionId] = function;
  d->CallbackUserData[functionId] = userData;
  return TinkerForgeOk;
}

int TinkerForgeDeviceGetApiVersion(TinkerForgeDevice* d, std::uint8_t version[3]) {
  std::memcpy(version, d->ApiVersion, 3);
  return TinkerForgeOk;
}

std::uint32_t TinkerForgeDeviceUID(const TinkerForgeDevice* d) { return d->UID; }

int TinkerForgePacketHeaderCreate(std::uint8_t* packet, std::uint8_t length, std::uint8_t functionId,
                                  TinkerForgeConnection* c, TinkerForgeDevice* d) {
  // Each header uses up a number, whether or not a response is expected.
  const std::uint8_t sequence = TakeSequence(c);
  int result = TinkerForgeOk;
  bool expected = false;
  if (d) result = TinkerForgeDeviceGetResponseExpected(d, functionId, &expected);
  TF::WriteHeader(packet, d ? d->UID : 0, length, functionId, sequence, d && expected);
  return result;
}

int TinkerForgeDeviceSendRequest(TinkerForgeDevice* d, const std::uint8_t* request, std::uint8_t* response) {
  TinkerForgeConnection* c = d->Connection;
  if (!c) return TinkerForgeNotConnected;
  const std::uint8_t length = TF::Length(request);
  if (length < TF::HeaderSize || length > TF::PacketMax) return TinkerForgeInvalidParameter;
  const std::uint8_t function = TF::FunctionId(request);
  const std::uint8_t sequence = TF::Sequence(request);
  const bool expected = TF::ResponseExpected(request);
  // Locked only when a response is awaited, and then held until return, so another request cannot
  // overwrite the expected values or the response.
  std::unique_lock requestLock(d->RequestLock, std::defer_lock);
  if (expected) {
    requestLock.lock();
    // Set up before sending, as the response may arrive before SendPacket returns. The lock must
    // be free again by then: a failed send joins the receive thread, which takes this lock in
    // Route.
    std::lock_guard lock(d->ResponseLock);
    d->ResponseSet = false;
    d->ExpectedFunctionId = function;
    d->ExpectedSequence = sequence;
  }
  const int sent = SendPacket(c, request, length);
  if (!expected) return sent;
  std::unique_lock lock(d->ResponseLock);
  if (sent < 0) {
    d->ExpectedFunctionId = d->ExpectedSequence = 0;
    return sent;
  }
  // The wait tests ResponseSet first, so a response that came during the send is not missed.
  const bool arrived = d->ResponseArrived.wait_for(lock, std::chrono::milliseconds(c->Timeout.load()),
                                                   [d] { return d->ResponseSet; });
  // From here on a late response is ignored by Route.
  d->ExpectedFunctionId = d->ExpectedSequence = 0;
  d->ResponseSet = false;
  if (!arrived) return TinkerForgeTimeout;
  if (TF::FunctionId(d->Response) != function || TF::Sequence(d->Response) != sequence) return TinkerForgeTimeout;
  // The daemon's error code decides the result; on an error the caller's response buffer stays
  // untouched.
  switch (TF::ErrorCode(d->Response)) {
    case 0: break;
    case 1: return TinkerForgeInvalidParameter;
    case 2: return TinkerForgeNotSupported;
    default: return TinkerForgeUnknownErrorCode;
  }
  if (response) {
    std::memset(response, 0, TF::PacketMax);
    // Copied while the response lock is still held; the length was checked when the packet was
    // framed.
    std::memcpy(response, d->Response, TF::Length(d->Response));
  }
  return TinkerForgeOk;
}

std::uint64_t TinkerForgeBase58Decode(const char* uid) { return TF::Base58Decode(uid ? uid : ""); }
