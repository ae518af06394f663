#pragma once
// A stand-in for the TinkerForge daemon on the loopback address (an ephemeral port): it
// accepts one client at a time, frames what the client sends, keeps every packet it got,
// answers requests that expect a response through a handler (by default: the stored
// payload of the function, or an empty one), sends enumerate callbacks for its device
// list, and lets a test push raw bytes or close the link.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TFakeBrickd {
public:
  struct TDevice {
    std::string UID;
    std::string ConnectedUID;
    char Position = 'a';
    std::uint16_t DeviceIdentifier = 0;
    std::uint8_t EnumerationType = 0;
    std::uint8_t Hardware[3] = {1, 0, 0};
    std::uint8_t Firmware[3] = {2, 0, 5};
  };
  using TPacket = std::vector<std::uint8_t>;
  // Gets a request that expects a response; fills the reply's payload and error code.
  // Returns false to send no answer at all.
  using THandler = std::function<bool(const TPacket& request, TPacket& payload, std::uint8_t& errorCode)>;

  TFakeBrickd();
  ~TFakeBrickd();

  std::uint16_t Port() const { return FPort; }
  // Stops accepting (the next connect fails) or accepts again on the same port.
  void StopListening();
  void Listen();

  void SetDevices(std::vector<TDevice> devices);
  void SetHandler(THandler handler);
  // The payload answered for a function by the default handler.
  void SetPayload(std::uint8_t function, TPacket payload);

  // Pushes raw bytes to the client; false when none is connected.
  bool SendRaw(const TPacket& bytes);
  // A packet from the daemon with sequence number 0 (a callback).
  static TPacket Callback(std::uint32_t uid, std::uint8_t function, const TPacket& payload);
  static TPacket Enumeration(const TDevice& device);
  // Closes the client's link.
  void CloseClient();

  // Waits (at most the time) until the predicate holds for the packets got so far.
  bool WaitFor(const std::function<bool(const std::vector<TPacket>&)>& done, int milliseconds = 5000);
  std::vector<TPacket> Received();
  int Accepted();
  bool WaitForAccepted(int count, int milliseconds = 5000);

private:
  void Run();
  void Answer(const TPacket& request);

  int FListen = -1;
  int FClient = -1;
  std::uint16_t FPort = 0;
  bool FStop = false;
  bool FListening = true;
  int FAccepted = 0;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TPacket> FReceived;
  std::vector<TDevice> FDevices;
  std::map<std::uint8_t, TPacket> FPayloads;
  THandler FHandler;
  std::thread FThread;
};
