#pragma once
// The client of the TinkerForge daemon (brickd, TCP port 4223 by default): plain records
// and free functions that take the record first and return result codes.
//
// One TinkerForgeConnection per daemon, owned by its creator, with any number of
// TinkerForgeDevice records on it. While connected, a receive thread frames the incoming
// packets (responses go straight to the waiting device, callbacks to the queue), a
// callback thread runs the callbacks one after the other with no lock held, and a
// disconnect-probe thread sends a probe when the link was idle for a whole 5 s period.
// A link lost by error or by the peer is re-established every 100 ms while
// auto-reconnect is on. Every thread ends with Disconnect (and Destroy): none outlives
// the connection.
//
// Requests carry the sequence numbers 1 to 15, one counter per connection; packets the
// daemon sends unasked (callbacks) carry 0. A packet whose length byte is below 8 or
// above 80 cannot be framed: the link is treated as lost by error.

#include <cstdint>

struct TinkerForgeConnection;
struct TinkerForgeDevice;

enum : int {
  TinkerForgeOk = 0,
  TinkerForgeTimeout = -1,            // no response in time, or one of another function or sequence
  TinkerForgeNoSocket = -2,           // no socket could be made
  TinkerForgeHostnameInvalid = -3,    // host and port could not be resolved
  TinkerForgeNoConnect = -4,          // the TCP connect failed
  TinkerForgeNoThread = -5,           // a thread could not be started
  TinkerForgeAlreadyConnected = -7,
  TinkerForgeNotConnected = -8,       // also: the send failed
  TinkerForgeInvalidParameter = -9,
  TinkerForgeNotSupported = -10,
  TinkerForgeUnknownErrorCode = -11,
};

// Connect and disconnect reasons passed to the callbacks 0 and 1.
enum : std::uint8_t {
  TinkerForgeConnectRequest = 0,
  TinkerForgeConnectAutoReconnect = 1,
  TinkerForgeDisconnectRequest = 0,
  TinkerForgeDisconnectError = 1,
  TinkerForgeDisconnectShutdown = 2,
};

// Connection states.
enum : int { TinkerForgeStateDisconnected = 0, TinkerForgeStateConnected = 1, TinkerForgeStatePending = 2 };

// Callback ids of the connection.
enum : std::uint8_t { TinkerForgeCallbackConnected = 0, TinkerForgeCallbackDisconnected = 1, TinkerForgeCallbackEnumerate = 253 };

struct TinkerForgePacketHeader {
  std::uint32_t UID;
  std::uint8_t Length;
  std::uint8_t FunctionId;
  std::uint8_t SequenceAndFlags;
  std::uint8_t ErrorCode;
};

// Callback 0 and 1: reason, user data.
using TinkerForgeReasonCallback = void (*)(std::uint8_t reason, void* userData);
// Callback 253: the pointers are valid during the call only.
using TinkerForgeEnumerateCallback = void (*)(const char* uid, const char* connectedUid, char position,
                                              const std::uint8_t* hardwareVersion,
                                              const std::uint8_t* firmwareVersion, std::uint16_t deviceIdentifier,
                                              std::uint8_t enumerationType, void* userData);
// A device's callback, called on the callback thread with the whole packet (length bytes).
using TinkerForgeDeviceCallback = void (*)(TinkerForgeDevice* device, const std::uint8_t* packet,
                                           std::uint8_t length, void* userData);

int TinkerForgeConnectionCreate(TinkerForgeConnection** connection);
int TinkerForgeConnectionDestroy(TinkerForgeConnection* connection);
int TinkerForgeConnectionConnect(TinkerForgeConnection* connection, const char* host, std::uint16_t port);
int TinkerForgeConnectionDisconnect(TinkerForgeConnection* connection);
int TinkerForgeConnectionAuthenticate(TinkerForgeConnection* connection, const char* secret);
int TinkerForgeConnectionGetState(TinkerForgeConnection* connection);
int TinkerForgeConnectionSetAutoReconnect(TinkerForgeConnection* connection, bool on);
bool TinkerForgeConnectionGetAutoReconnect(TinkerForgeConnection* connection);
int TinkerForgeConnectionSetTimeout(TinkerForgeConnection* connection, std::uint32_t milliseconds);
std::uint32_t TinkerForgeConnectionGetTimeout(TinkerForgeConnection* connection);
int TinkerForgeConnectionEnumerate(TinkerForgeConnection* connection);
int TinkerForgeConnectionWait(TinkerForgeConnection* connection);
int TinkerForgeConnectionUnwait(TinkerForgeConnection* connection);
// Callback 0 and 1 take a TinkerForgeReasonCallback, 253 a TinkerForgeEnumerateCallback;
// null removes it. After the call returns, the callback thread no longer runs the
// callback that was there before (unless the caller is the callback thread itself).
int TinkerForgeConnectionRegisterCallback(TinkerForgeConnection* connection, std::uint8_t id, void (*function)(),
                                          void* userData);

int TinkerForgeDeviceCreate(TinkerForgeDevice** device, const char* uid, TinkerForgeConnection* connection,
                            std::uint8_t apiMajor, std::uint8_t apiMinor, std::uint8_t apiRelease);
int TinkerForgeDeviceRelease(TinkerForgeDevice* device);
int TinkerForgeDeviceGetResponseExpected(TinkerForgeDevice* device, std::uint8_t functionId, bool* expected);
int TinkerForgeDeviceSetResponseExpected(TinkerForgeDevice* device, std::uint8_t functionId, bool expected);
int TinkerForgeDeviceSetResponseExpectedAll(TinkerForgeDevice* device, bool expected);
// The callback serves as the device's callback and its wrapper for that function id;
// null removes it. After the call returns, the callback thread no longer runs the
// callback that was there before (unless the caller is the callback thread itself).
int TinkerForgeDeviceRegisterCallback(TinkerForgeDevice* device, std::uint8_t functionId,
                                      TinkerForgeDeviceCallback function, void* userData);
int TinkerForgeDeviceGetApiVersion(TinkerForgeDevice* device, std::uint8_t version[3]);
std::uint32_t TinkerForgeDeviceUID(const TinkerForgeDevice* device);

// Fills the header at the start of an 80-byte packet buffer; -9 when the device's
// response-expected entry for the function is 0 (the header is complete all the same).
int TinkerForgePacketHeaderCreate(std::uint8_t* packet, std::uint8_t length, std::uint8_t functionId,
                                  TinkerForgeConnection* connection, TinkerForgeDevice* device);
// Sends the request (its length byte gives the size) and, when its response-expected bit
// is set, waits for the response and copies it into response (80 bytes) when given.
int TinkerForgeDeviceSendRequest(TinkerForgeDevice* device, const std::uint8_t* request, std::uint8_t* response);

std::uint64_t TinkerForgeBase58Decode(const char* uid);

// The idle period of the disconnect probe (5000 ms; tests shorten it).
int TinkerForgeConnectionSetProbePeriod(TinkerForgeConnection* connection, int milliseconds);
