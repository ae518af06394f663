/*
 * Turns Lua calls into TinkerForge packets and the answers back into Lua values, using item
 * formats given by the script. A device object lives on the C++ heap; its Lua table holds a raw
 * pointer in "instance", which is checked against the live set and a tag on each method call.
 * Requests run synchronously on the script's thread, while callbacks arrive on another thread and
 * wait in one locked queue per function id until the script pops them. Registering a callback has
 * to come before popping, and a queue may be freed only after its registration is gone.
 * Connections come from a shared pool and are held by shared_ptr.
 */
#include "Hardware/LuaLibTinkerForge.h"

#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Hardware/DialogTinkerForge.h"
#include "Hardware/TinkerForgeConnection.h"
#include "Hardware/TinkerForgePacket.h"
#include "Hardware/TinkerForgePool.h"
#include "Lua/LuaLibs/LiveObjects.h"

#include <QApplication>
#include <QThread>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Every function does its C++ work in an inner block and leaves it before raising or
// returning an error, so that no destructor is skipped: a failure's message waits on the
// Lua stack meanwhile.

namespace TF = TinkerForge;

namespace {

// Marks an object as this module's own. Being in the live set does not tell which class a pointer
// belongs to, so the tag is compared before the pointer is used as a device.
constexpr std::uint32_t DeviceTag = 0x74666769;
// Only the address matters: it is the key for the object class handed to LuaLibNewObject.
int DeviceClassTag = 0;
const char OpenFailed[] = "Can't open. Is 'brickd.exe' started?";
const char SelfMessage[] = "First parameter must be the 'self' value";
const char RequestTooLong[] = "'requestFormat' exceeds the packet payload size. Check the request format string.";
const char ResponseTooLong[] = "'responseFormat' exceeds the packet payload size. Check the response format string.";

// The callbacks of one function id that a script asked to keep, oldest first; the
// callback thread adds, the script pops. Bounded: the oldest go when a script never pops.
struct TCallbackQueue {
  // Lock guards Packets alone. Format is filled before the callback is registered and is not
  // changed afterwards, so the script thread reads it without the lock.
  static constexpr std::size_t Limit = 10000;
  std::vector<TF::TItem> Format;
  std::mutex Lock;
  std::deque<std::array<std::uint8_t, TF::PacketMax>> Packets;
};

// Runs on the callback thread and touches only the queue passed as user, never the Lua state or
// the device's map of queues.
void AddCallbackPacket(TinkerForgeDevice*, const std::uint8_t* packet, std::uint8_t length, void* user) {
  auto* queue = static_cast<TCallbackQueue*>(user);
  // The copy is zero-filled first because the packet's length is not kept: a short packet later
  // unpacks with zeros in the missing tail. Copying before taking the lock keeps the locked part
  // short.
  std::array<std::uint8_t, TF::PacketMax> copy{};
  std::memcpy(copy.data(), packet, std::min<std::size_t>(length, TF::PacketMax));
  std::lock_guard lock(queue->Lock);
  // Dropping the oldest before adding keeps the size at or below the limit: with 10000 packets
  // waiting, one goes and the new one brings the count back to 10000.
  if (queue->Packets.size() >= TCallbackQueue::Limit) queue->Packets.pop_front();
  queue->Packets.push_back(copy);
}

// Owned by the Lua table made in New and freed through FreeDevice. The destructor detaches the
// queues, then releases Device; Connection is a member and so is destroyed after the destructor
// body, which means the device never outlives the connection it was created on.
struct TDeviceObject {
  std::uint32_t Tag = DeviceTag;
  int ConnectionId = -1;
  std::shared_ptr<TinkerForgeConnection> Connection;
  TinkerForgeDevice* Device = nullptr;
  // The queues are held by pointer because their addresses are registered as callback user data:
  // moving the unique_ptr into the map leaves the queue itself where it is.
  std::map<std::uint8_t, std::unique_ptr<TCallbackQueue>> Queues;

  // The id is taken by value, since the destructor passes the key of the very entry erased here.
  // An id without a queue is fine: erase then does nothing, so DeviceAsync can call this
  // unconditionally.
  void Detach(std::uint8_t function) {
    // After the registration is gone the callback thread no longer adds to the queue.
    TinkerForgeDeviceRegisterCallback(Device, function, nullptr, nullptr);
    Queues.erase(function);
  }
  ~TDeviceObject() {
    while (!Queues.empty()) Detach(Queues.begin()->first);
    TinkerForgeDeviceRelease(Device);
  }
};

// The view points into memory owned by Lua and holds only while the value stays on the stack.
// lua_tolstring also turns a number into a string in place, so callers that need the original type
// must pass a copy. Values that are neither string nor number give an empty view.
std::string_view Bytes(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text ? std::string_view(text, length) : std::string_view();
}

// Pushes by length, so zero bytes inside the text survive.
void PushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// Expects the message on top of the stack. It goes through "%s" so that a percent sign in the
// message is not read as a format.
int Failed(lua_State* L) { return LuaLibReturnError(L, "%s", lua_tostring(L, -1)); }

// The device object of argument 1's "instance" field, or null.
TDeviceObject* Self(lua_State* L) {
  // Reads the field raw, so a metatable cannot supply it. Callers turn a null result into
  // SelfMessage.
  if (lua_type(L, 1) != LUA_TTABLE) return nullptr;
  lua_pushliteral(L, "instance");
  lua_rawget(L, 1);
  void* object = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  // The live check has to come before the tag is read: after a delete the pointer may refer to
  // freed memory, and only the address comparison avoids touching it.
  if (!object || !LuaLibIsLive(object)) return nullptr;
  auto* device = static_cast<TDeviceObject*>(object);
  return device->Tag == DeviceTag ? device : nullptr;
}

// Fills both a typed value and, for numbers and strings, the text, because the format letter that
// decides which one is needed is not known here. Nil or a missing argument leaves the default
// value.
TF::TValue ValueAt(lua_State* L, int index) {
  TF::TValue v;
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      v.Kind = TF::TValue::TKind::Boolean;
      v.Boolean = lua_toboolean(L, index) != 0;
      break;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        v.Kind = TF::TValue::TKind::Integer;
        v.Integer = lua_tointeger(L, index);
      } else {
        v.Kind = TF::TValue::TKind::Number;
        v.Number = lua_tonumber(L, index);
      }
      // Converts a copy, because lua_tolstring would otherwise change the script's argument from a
      // number to a string.
      lua_pushvalue(L, index);
      v.Text = Bytes(L, -1);  // the number's text, for c and s
      lua_pop(L, 1);
      break;
    case LUA_TSTRING:
      v.Text = Bytes(L, index);
      v.Kind = TF::TValue::TKind::Text;
      // A numeric text counts as its number for b, u, d and f.
      if (const std::size_t converted = lua_stringtonumber(L, v.Text.c_str())) {
        // lua_stringtonumber returns the text's length plus one on success. Comparing with the
        // full size rejects text with a zero byte inside: "12", a zero byte and "x" have size 4,
        // but the conversion stops after "12" and returns 3, not 5, so it stays text. "0x10"
        // becomes the integer 16 and "1.5" the number 1.5; Text keeps the original spelling in
        // both cases.
        if (converted == v.Text.size() + 1 && lua_isinteger(L, -1)) {
          v.Kind = TF::TValue::TKind::Integer;
          v.Integer = lua_tointeger(L, -1);
        } else if (converted == v.Text.size() + 1) {
          v.Kind = TF::TValue::TKind::Number;
          v.Number = lua_tonumber(L, -1);
        }
        // A successful conversion pushed the number, whether or not it was used, so it is popped
        // here to keep the stack level.
        lua_pop(L, 1);
      }
      break;
    case LUA_TNIL:
    case LUA_TNONE: break;
    default: v.Kind = TF::TValue::TKind::Text; break;  // a table or function: no number, no text
  }
  return v;
}

void PushValue(lua_State* L, const TF::TValue& v) {
  switch (v.Kind) {
    case TF::TValue::TKind::Boolean: lua_pushboolean(L, v.Boolean); break;
    case TF::TValue::TKind::Integer: lua_pushinteger(L, static_cast<lua_Integer>(v.Integer)); break;
    case TF::TValue::TKind::Number: lua_pushnumber(L, v.Number); break;
    case TF::TValue::TKind::Text: PushText(L, v.Text); break;
    default: lua_pushnil(L); break;
  }
}

// Checks a format (letters, the packet limit, the item sizes); false with the message.
bool CheckFormat(std::string_view format, const char* tooLong, std::vector<TF::TItem>& items, std::string& error) {
  // The order matters: lengths and sizes can only be judged on items that parsed. The first
  // failure wins and leaves its message in error.
  if (!TF::ParseFormat(format, items, error)) return false;
  if (TF::PacketLength(items) > TF::PacketMax) {
    error = tooLong;
    return false;
  }
  for (const TF::TItem& item : items) {
    error = TF::CheckSize(item);
    if (!error.empty()) return false;
  }
  return true;
}

// Unpacks a queued callback packet's payload with the queue's format.
bool UnpackPacket(const std::vector<TF::TItem>& format, const std::array<std::uint8_t, TF::PacketMax>& packet,
                  std::vector<TF::TValue>& values, std::string& error) {
  // Offers the whole payload area instead of the received length, which the queue does not store;
  // the zero fill in AddCallbackPacket makes the tail defined.
  return TF::Unpack(format, packet.data() + TF::HeaderSize, TF::PayloadMax, values, error);
}

// ---------------------------------------------------------------------------------
// Methods

int DeviceIo(lua_State* L) {
  // Arguments are self, function, request format, the request values and, always last, the
  // response format. With two values n is 6, so the values sit at 4 and 5; with none n is 4 and
  // the loop below does not run.
  const int n = LuaLibCheckArgRange(L, 4, 32767, ".");
  TDeviceObject* self = Self(L);
  if (!self) return LuaLibReturnError(L, SelfMessage);
  const lua_Integer function = luaL_checkinteger(L, 2);
  // Only true is refused. False, nil or another non-string counts as no request, and the same goes
  // for the response format below.
  if (lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3))
    return LuaLibReturnError(L, "'requestFormat' can only be a format string or false for no request");
  if (lua_type(L, n) == LUA_TBOOLEAN && lua_toboolean(L, n))
    return LuaLibReturnError(L, "'responseFormat' can only be a format string or false for no response");
  const bool hasRequest = lua_type(L, 3) == LUA_TSTRING;
  const bool hasResponse = lua_type(L, n) == LUA_TSTRING;
  // Negative means that an error message lies on top of the stack; otherwise it is the number of
  // values to return.
  int results = -1;
  {
    std::string error;
    std::vector<TF::TItem> request, response;
    std::uint8_t packet[TF::PacketMax] = {};
    std::uint8_t answer[TF::PacketMax] = {};
    bool ok = true;
    if (hasRequest) ok = TF::ParseFormat(Bytes(L, 3), request, error);
    if (ok && hasResponse) ok = TF::ParseFormat(Bytes(L, n), response, error);
    if (ok && TF::PacketLength(request) > TF::PacketMax) ok = false, error = RequestTooLong;
    if (ok && TF::PacketLength(response) > TF::PacketMax) ok = false, error = ResponseTooLong;
    // Both formats' sizes are checked before anything is sent.
    for (const auto* items : {&request, &response})
      for (const TF::TItem& item : *items)
        if (ok && !(error = TF::CheckSize(item)).empty()) ok = false;
    if (ok) {
      std::vector<TF::TValue> values;
      // Values beyond the number of request items are ignored. A missing request leaves the list
      // of items empty, so no value is taken and the packet consists of the header alone.
      for (int i = 4; i < n && values.size() < request.size(); ++i) values.push_back(ValueAt(L, i));
      ok = TF::Pack(request, values, packet + TF::HeaderSize, error);
    }
    if (ok) {
      TinkerForgeConnection* connection = self->Connection.get();
      const std::uint8_t length = static_cast<std::uint8_t>(TF::PacketLength(request));
      TinkerForgePacketHeaderCreate(packet, length, static_cast<std::uint8_t>(function), connection, self->Device);
      // Keeps the upper four bits that the header function wrote and rebuilds the lower four,
      // setting 0x08 only when a response format was given, so that the device is asked for an
      // answer exactly when one will be unpacked.
      packet[6] = static_cast<std::uint8_t>((packet[6] & 0xF0) | (hasResponse ? 0x08 : 0));
      const int result = TinkerForgeDeviceSendRequest(self->Device, packet, answer);
      if (result < 0) {
        lua_pushfstring(L, "'device_send_request' result  %d", result);
        ok = false;
      }
    } else {
      PushText(L, error);
    }
    if (ok) {
      results = 0;
      if (hasResponse) {
        std::vector<TF::TValue> values;
        // Byte 4 of the answer is its total length. With the 8-byte header, a length of 12 leaves
        // 4 payload bytes for Unpack; a length at or below the header leaves 0 instead of wrapping
        // around.
        const std::size_t available = answer[4] > TF::HeaderSize ? answer[4] - TF::HeaderSize : 0;
        if (TF::Unpack(response, answer + TF::HeaderSize, available, values, error)) {
          luaL_checkstack(L, static_cast<int>(values.size()) + 1, nullptr);
          for (const TF::TValue& v : values) PushValue(L, v);
          results = static_cast<int>(values.size());
        } else {
          PushText(L, error);
          results = -1;
        }
      }
    }
  }
  if (results < 0) return Failed(L);
  return results;
}

int DeviceAsync(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, ":function[,responseFormat]");
  TDeviceObject* self = Self(L);
  if (!self) return LuaLibReturnError(L, SelfMessage);
  const auto function = static_cast<std::uint8_t>(luaL_checkinteger(L, 2));
  // A missing, non-string or empty format means that the callback is switched off and nothing new
  // is registered.
  const bool hasFormat = n >= 3 && lua_type(L, 3) == LUA_TSTRING && lua_rawlen(L, 3) > 0;
  bool ok = true;
  {
    // The old queue goes first, together with any packets still unread, because they were to be
    // unpacked with the old format. If the new format then turns out to be bad, the function id
    // stays without a callback.
    self->Detach(function);
    if (hasFormat) {
      auto queue = std::make_unique<TCallbackQueue>();
      std::string error;
      // Checked as io checks a response format: a queue never reads past its packet.
      if (CheckFormat(Bytes(L, 3), ResponseTooLong, queue->Format, error)) {
        // Packets may arrive from this call on, so the queue and its format have to be complete by
        // now.
        TinkerForgeDeviceRegisterCallback(self->Device, function, &AddCallbackPacket, queue.get());
        self->Queues[function] = std::move(queue);
      } else {
        PushText(L, error);
        ok = false;
      }
    }
  }
  if (!ok) return Failed(L);
  return 0;
}

int DevicePop(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":function");
  TDeviceObject* self = Self(L);
  if (!self) return LuaLibReturnError(L, SelfMessage);
  const auto function = static_cast<std::uint8_t>(luaL_checkinteger(L, 2));
  int results = 0;
  {
    // The map itself needs no lock, as the callback thread holds only a queue pointer and never
    // looks here.
    const auto found = self->Queues.find(function);
    std::array<std::uint8_t, TF::PacketMax> packet{};
    bool have = false;
    if (found != self->Queues.end()) {
      std::lock_guard lock(found->second->Lock);
      if (!found->second->Packets.empty()) {
        // The packet is copied out and the lock released before unpacking, so the callback thread
        // is not held up by format work or Lua calls.
        packet = found->second->Packets.front();
        found->second->Packets.pop_front();
        have = true;
      }
    }
    if (have) {
      std::vector<TF::TValue> values;
      std::string error;
      if (UnpackPacket(found->second->Format, packet, values, error)) {
        luaL_checkstack(L, static_cast<int>(values.size()) + 1, nullptr);
        for (const TF::TValue& v : values) PushValue(L, v);
        results = static_cast<int>(values.size());
      } else {
        PushText(L, error);
        results = -1;
      }
    }
  }
  // No queue and an empty queue look alike to the script: both return no values.
  if (results < 0) return Failed(L);
  return results;
}

int DevicePopAll(lua_State* L) {
  LuaLibCheckArgs(L, 2, ":function");
  TDeviceObject* self = Self(L);
  if (!self) return LuaLibReturnError(L, SelfMessage);
  const auto function = static_cast<std::uint8_t>(luaL_checkinteger(L, 2));
  int results = 0;
  {
    const auto found = self->Queues.find(function);
    // Without a queue nothing is returned, whereas an existing but empty queue yields an empty
    // table.
    if (found != self->Queues.end()) {
      std::deque<std::array<std::uint8_t, TF::PacketMax>> packets;
      {
        std::lock_guard lock(found->second->Lock);
        // Swapping takes all packets in one short step. Those that arrive while the rows are being
        // built go into the emptied queue and wait for the next call.
        packets.swap(found->second->Packets);
      }
      lua_createtable(L, static_cast<int>(packets.size()), 0);
      lua_Integer row = 0;
      std::string error;
      for (const auto& packet : packets) {
        std::vector<TF::TValue> values;
        if (!UnpackPacket(found->second->Format, packet, values, error)) break;
        // Each packet becomes its own array, in the order of the format items; the rows run from
        // the oldest packet to the newest.
        lua_createtable(L, static_cast<int>(values.size()), 0);
        lua_Integer k = 0;
        for (const TF::TValue& v : values) {
          PushValue(L, v);
          lua_rawseti(L, -2, ++k);
        }
        lua_rawseti(L, -2, ++row);
      }
      results = 1;
    }
  }
  return results;
}

// Shared by the delete method and the finaliser. The table index must be absolute, since the
// pushes below would shift a relative one.
void FreeDevice(lua_State* L, int table) {
  lua_pushliteral(L, "instance");
  lua_rawget(L, table);
  void* object = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  lua_pop(L, 1);
  // The checks run in this order so that the tag is read only from a live object. Removal from the
  // live set is the last condition, so the delete happens only once the object has left the set.
  if (object && LuaLibIsLive(object) && static_cast<TDeviceObject*>(object)->Tag == DeviceTag &&
      LuaLibRemoveLive(object))
    delete static_cast<TDeviceObject*>(object);
  // Clearing the pointer makes later method calls fail in Self, and a finaliser that runs after an
  // explicit delete finds nothing to free.
  lua_pushliteral(L, "instance");
  lua_pushlightuserdata(L, nullptr);
  lua_rawset(L, table);
}

int DeviceDelete(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E:");
  // A second delete is an error for the script, while the finaliser passes over an already freed
  // object without a message.
  if (!Self(L)) return LuaLibReturnError(L, SelfMessage);
  FreeDevice(L, 1);
  return LuaLibReturnTrue(L);
}

int DeviceFinalise(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE) FreeDevice(L, 1);
  return 0;
}

const TLuaLibraryMethod Methods[] = {
    LuaLibMethod<DeviceIo>("io"),         LuaLibMethod<DeviceAsync>("async"),   LuaLibMethod<DevicePop>("pop"),
    LuaLibMethod<DevicePopAll>("popAll"), LuaLibMethod<DeviceDelete>("delete"), LuaLibMethodEnd(),
};

// ---------------------------------------------------------------------------------
// Module functions

// The connection id of the address text of argument 1, -1 when it cannot be opened.
int OpenAddress(lua_State* L, TTinkerForgeAddress* parsed = nullptr) {
  const TTinkerForgeAddress address = ParseTinkerForgeAddress(Bytes(L, 1));
  if (parsed) *parsed = address;
  return TTinkerForgePool::Instance().Open(address.Host, address.Port);
}

int Open(lua_State* L) {
  LuaLibCheckArgs(L, 1, "connectionid.uid");
  luaL_checkstring(L, 1);
  const int id = OpenAddress(L);
  if (id < 0) return LuaLibReturnError(L, OpenFailed);
  lua_pushinteger(L, id);
  return 1;
}

int Close(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".");
  luaL_checkstring(L, 1);
  {
    // Only host and port pick the connection; the uid part plays no role. Device objects hold
    // their own shared_ptr, so the connection object stays allocated until the last of them is
    // gone.
    const TTinkerForgeAddress address = ParseTinkerForgeAddress(Bytes(L, 1));
    TTinkerForgePool::Instance().Close(address.Host, address.Port);
  }
  return 0;
}

// Registered with the pool's sink as user data and left registered after Enumerate returns, hence
// the Active test: answers outside a running collection are dropped, as are those beyond the
// limit.
void OnEnumerate(const char* uid, const char* connectedUid, char position, const std::uint8_t* hardware,
                 const std::uint8_t* firmware, std::uint16_t identifier, std::uint8_t type, void* user) {
  auto* sink = static_cast<TTinkerForgeEnumerateSink*>(user);
  TF::TEnumeration e;
  e.UID6.assign(uid, 6);
  e.ConnectedUID6.assign(connectedUid, 6);
  e.Position = position;
  std::memcpy(e.HardwareVersion, hardware, 3);
  std::memcpy(e.FirmwareVersion, firmware, 3);
  e.DeviceIdentifier = identifier;
  e.EnumerationType = type;
  std::lock_guard lock(sink->Lock);
  if (sink->Active && sink->Found.size() < TTinkerForgeEnumerateSink::Limit) sink->Found.push_back(std::move(e));
}

int Enumerate(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, ".uid,time");
  luaL_checkstring(L, 1);
  int wait = 100;
  if (n >= 2) {
    // The argument is scaled by 0.001 and then used as milliseconds: 250000 waits 250 ms, and 999
    // is cut to 0. Without the argument the wait is 100 ms.
    const double time = luaL_checknumber(L, 2) * 0.001;
    // NaN, negative and oversized values are sorted out before the cast, because converting a
    // double that does not fit an int is undefined behaviour.
    wait = std::isnan(time) || time < 0 ? 0 : time > 2147483647.0 ? 2147483647 : static_cast<int>(time);
  }
  const int id = OpenAddress(L);
  if (id < 0) return LuaLibReturnError(L, OpenFailed);
  lua_newtable(L);
  {
    TTinkerForgePool& pool = TTinkerForgePool::Instance();
    const std::shared_ptr<TinkerForgeConnection> connection = pool.Get(id);
    TTinkerForgeEnumerateSink* sink = pool.Sink(id);
    std::vector<TF::TEnumeration> found;
    if (connection && sink) {
      // Busy is held for the whole collection, so a second script enumerating through the same
      // sink waits; otherwise each would clear the other's results. Lock is taken only for
      // moments, so the callback can add entries during the sleep.
      std::lock_guard busy(sink->Busy);
      {
        std::lock_guard lock(sink->Lock);
        sink->Found.clear();
        // Collection is switched on before the request goes out, so that no early answer is lost.
        sink->Active = true;
      }
      TinkerForgeConnectionRegisterCallback(connection.get(), TinkerForgeCallbackEnumerate,
                                            reinterpret_cast<void (*)()>(&OnEnumerate), sink);
      TinkerForgeConnectionEnumerate(connection.get());
      // Blocks the calling thread for the full time even if all devices answer at once, since
      // nothing marks the last answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      std::lock_guard lock(sink->Lock);
      sink->Active = false;
      found.swap(sink->Found);
    }
    // Both locks are released by now, so the Lua calls below run without holding up the callback.
    // The UID is the key, so when a device was reported twice the later entry replaces the earlier
    // one.
    for (const TF::TEnumeration& e : found) {
      PushText(L, e.UID6);
      lua_createtable(L, 0, 6);
      lua_pushinteger(L, e.EnumerationType);
      lua_setfield(L, -2, "enumerationType");
      // Entries of type 2 carry only enumerationType; scripts must expect the other fields to be
      // nil there.
      if (e.EnumerationType != 2) {
        PushText(L, e.ConnectedUID6);
        lua_setfield(L, -2, "connectedUID");
        lua_pushlstring(L, &e.Position, 1);
        lua_setfield(L, -2, "position");
        lua_pushinteger(L, e.DeviceIdentifier);
        lua_setfield(L, -2, "deviceIdentifier");
        lua_pushfstring(L, "%d.%d.%d", int(e.HardwareVersion[0]), int(e.HardwareVersion[1]), int(e.HardwareVersion[2]));
        lua_setfield(L, -2, "hardwareVersion");
        lua_pushfstring(L, "%d.%d.%d", int(e.FirmwareVersion[0]), int(e.FirmwareVersion[1]), int(e.FirmwareVersion[2]));
        lua_setfield(L, -2, "firmwareVersion");
      }
      lua_rawset(L, -3);
    }
  }
  return 1;
}

int New(lua_State* L) {
  LuaLibCheckArgs(L, 5, "self.name,uid,vermajor,verminor,verrelease");
  // The argument checks can raise, so they all come before the block that creates objects with
  // destructors.
  luaL_checkstring(L, 2);
  const auto major = static_cast<std::uint8_t>(luaL_checkinteger(L, 3));
  const auto minor = static_cast<std::uint8_t>(luaL_checkinteger(L, 4));
  const auto release = static_cast<std::uint8_t>(luaL_checkinteger(L, 5));
  int failure = 0;  // 1: open failed, 2: identity failed (code on the stack)
  TDeviceObject* object = nullptr;
  {
    const TTinkerForgeAddress address = ParseTinkerForgeAddress(Bytes(L, 2));
    const int id = TTinkerForgePool::Instance().Open(address.Host, address.Port);
    auto connection = id >= 0 ? TTinkerForgePool::Instance().Get(id) : nullptr;
    if (!connection) {
      failure = 1;
    } else {
      // The unique_ptr covers the failing path: if the identity request gets no answer, leaving
      // the block releases the device and its share of the connection.
      auto device = std::make_unique<TDeviceObject>();
      device->ConnectionId = id;
      device->Connection = connection;
      TinkerForgeDeviceCreate(&device->Device, address.UID.c_str(), connection.get(), major, minor, release);
      std::uint8_t request[TF::PacketMax] = {};
      std::uint8_t response[TF::PacketMax] = {};
      // A header-only request with the answer bit set, as in DeviceIo. Just the result code is
      // used: it shows whether a device answers under this address before the script gets an
      // object.
      TinkerForgePacketHeaderCreate(request, 8, TF::FunctionIdentity, connection.get(), device->Device);
      request[6] |= 0x08;
      const int result = TinkerForgeDeviceSendRequest(device->Device, request, response);
      if (result < 0) {
        failure = 2;
        lua_pushinteger(L, result);
      } else {
        lua_createtable(L, 0, 12);
        PushText(L, address.Host);
        lua_setfield(L, -2, "ip");
        lua_pushinteger(L, address.Port);
        lua_setfield(L, -2, "port");
        PushText(L, address.UID);
        lua_setfield(L, -2, "uid");
        // Ownership leaves the block here and passes to the Lua object, whose finaliser or delete
        // method frees it.
        object = device.release();
      }
    }
  }
  if (failure == 1) return LuaLibReturnError(L, OpenFailed);
  if (failure == 2)
    return LuaLibReturnError(L, "Can't get identity informations (code %d). Device address correct?",
                             static_cast<int>(lua_tointeger(L, -1)));
  // Must happen before the script can use the object, as Self and FreeDevice ignore pointers that
  // are not in the live set.
  LuaLibAddLive(object);
  LuaLibNewObject(L, &DeviceClassTag, object, &DeviceFinalise, Methods);
  // The fields gathered above join the object's table.
  lua_pushnil(L);
  // The stack holds the field table, the object and the current key, so -3 is the field table. Key
  // and value are pushed on top; the key is duplicated below the value because rawset consumes one
  // copy and lua_next needs the other to continue.
  while (lua_next(L, -3)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -4);
  }
  // Drops the field table from beneath the object, which is then the only result.
  lua_remove(L, -2);
  lua_pushvalue(L, 1);
  lua_setfield(L, -2, "name");
  lua_pushliteral(L, "instance");
  lua_pushlightuserdata(L, object);
  lua_rawset(L, -3);
  return 1;
}

// The address text the user picks in the scanner, or empty. Only the GUI thread shows
// it: a script on another thread gets the cancel answer.
std::string SelectDevice(const QString& filter, const QString& mode) {
  if (!qApp || QThread::currentThread() != qApp->thread()) return {};
  // Any mode other than "noselect" and "brick", including a missing one, selects the bricklet
  // view.
  const int kind = mode == QLatin1String("noselect") ? TDialogTinkerForge::ModeView
                   : mode == QLatin1String("brick")  ? TDialogTinkerForge::ModeBrick
                                                     : TDialogTinkerForge::ModeBricklet;
  // Over the window the user works in, a child of one that stays (see DialogOwner).
  TDialogTinkerForge dialog(DialogOwner(), filter, kind);
  StandOver(dialog, DialogFront());
  // A result of 0 means cancelled. The empty text returned for it, and for an empty selection,
  // reaches the script as false.
  if (ExecModal(dialog) == 0) return {};
  return dialog.Selection().toStdString();
}

int SelectDialog(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "uuid.filter[,mode]");
  luaL_checkstring(L, 1);
  {
    // The views into the Lua strings stay valid because both arguments remain on the stack until
    // the function returns.
    const std::string_view filter = Bytes(L, 1);
    const std::string_view mode = n >= 2 ? Bytes(L, 2) : std::string_view();
    const std::string picked =
        SelectDevice(QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())),
                     QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size())));
    if (picked.empty())
      lua_pushboolean(L, 0);
    else
      PushText(L, picked);
  }
  return 1;
}

// The argument texts repeat those that the functions pass to their own argument checks; change
// both together.
TLuaLibraryEntry Entries[] = {
    LuaLibHeader("tinkerForge"),
    LuaLibFunction<Open>("open", "connectionid.uid"),
    LuaLibFunction<Close>("close", "."),
    LuaLibFunction<Enumerate>("enumerate", ".uid,time"),
    LuaLibFunction<New>("new", "self.name,uid,vermajor,verminor,verrelease"),
    LuaLibFunction<SelectDialog>("selectDialog", "uuid.filter[,mode]"),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibTinkerForge::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
