#include "Lua/MessagePack.h"

#include "Core/Error.h"
#include "Lua/LuaLib.h"

#include <QByteArray>

#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Encoder

class TEncoder {
public:
  TEncoder(lua_State* L, std::string& out) : FL(L), FOut(out) {}

  // Encodes the value at the absolute index. As an array element a value without an
  // encoding is written as nil.
  void Value(int index, int type, int depth, bool inArray);

private:
  static bool HasEncoding(int type) {
    return type == LUA_TNIL || type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING ||
           type == LUA_TTABLE;
  }
  void Byte(std::uint8_t b) { FOut.push_back(static_cast<char>(b)); }
  // Room for n more bytes at the end of the output. The big-endian payloads are
  // stored straight into it: a small array on the stack read back as a whole would
  // stall on store forwarding.
  char* Grow(std::size_t n) {
    const std::size_t at = FOut.size();
    FOut.resize(at + n);
    return FOut.data() + at;
  }
  void Code16(std::uint8_t code, std::uint16_t v) {
    char* p = Grow(3);
    p[0] = static_cast<char>(code);
    const std::uint16_t big = __builtin_bswap16(v);
    std::memcpy(p + 1, &big, 2);
  }
  void Code32(std::uint8_t code, std::uint32_t v) {
    char* p = Grow(5);
    p[0] = static_cast<char>(code);
    const std::uint32_t big = __builtin_bswap32(v);
    std::memcpy(p + 1, &big, 4);
  }
  void Code64(std::uint8_t code, std::uint64_t v) {
    char* p = Grow(9);
    p[0] = static_cast<char>(code);
    const std::uint64_t big = __builtin_bswap64(v);
    std::memcpy(p + 1, &big, 8);
  }
  void Integer(lua_Integer v);
  void Float(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Code64(0xCB, bits);
  }
  void String(int index);
  void Table(int index, int depth);
  bool ScalarSequence(int index, int depth);

  lua_State* FL;
  std::string& FOut;
};

void TEncoder::Integer(lua_Integer v) {
  if (v >= 0) {
    if (v <= 127) Byte(static_cast<std::uint8_t>(v));
    else if (v <= 0xFF) { Byte(0xCC); Byte(static_cast<std::uint8_t>(v)); }
    else if (v <= 0xFFFF) Code16(0xCD, static_cast<std::uint16_t>(v));
    else if (v <= 0xFFFFFFFFLL) Code32(0xCE, static_cast<std::uint32_t>(v));
    else Code64(0xCF, static_cast<std::uint64_t>(v));
  } else {
    if (v >= -32) Byte(static_cast<std::uint8_t>(v));
    else if (v >= -128) { Byte(0xD0); Byte(static_cast<std::uint8_t>(v)); }
    else if (v >= -32768) Code16(0xD1, static_cast<std::uint16_t>(v));
    else if (v >= INT32_MIN) Code32(0xD2, static_cast<std::uint32_t>(v));
    else Code64(0xD3, static_cast<std::uint64_t>(v));
  }
}

void TEncoder::String(int index) {
  std::size_t length = 0;
  const char* text = lua_tolstring(FL, index, &length);
  if (length <= 31) Byte(static_cast<std::uint8_t>(0xA0 | length));
  else if (length <= 0xFF) { Byte(0xD9); Byte(static_cast<std::uint8_t>(length)); }
  else if (length <= 0xFFFF) Code16(0xDA, static_cast<std::uint16_t>(length));
  else if (length <= 0xFFFFFFFFULL) Code32(0xDB, static_cast<std::uint32_t>(length));
  else throw TError("Lua\\MessagePack", __LINE__, "String too long for MessagePack");
  FOut.append(text, length);
}

void TEncoder::Table(int index, int depth) {
  if (depth >= MessagePackMaxDepth)
    throw TError("Lua\\MessagePack", __LINE__,
                 "Tables nested deeper than " + std::to_string(MessagePackMaxDepth) +
                     " levels can't be encoded as MessagePack (does a table contain itself?)");
  if (!lua_checkstack(FL, 3)) throw TError("Lua\\MessagePack", __LINE__, "Lua stack overflow in MessagePack encoding");

  if (ScalarSequence(index, depth)) return;

  // First walk: count the entries, see whether the keys run 1, 2, ..., n in traversal
  // order, and count the map entries that have an encoding.
  std::uint64_t count = 0;
  std::uint64_t unencodable = 0;  // entries a map leaves out
  bool sequence = true;
  lua_pushnil(FL);
  while (lua_next(FL, index)) {
    if (sequence) {
      // Integer keys always have an encoding; only the value needs a look.
      sequence = lua_isinteger(FL, -2) && static_cast<std::uint64_t>(lua_tointeger(FL, -2)) == count + 1;
      if (!HasEncoding(lua_type(FL, -1)) || (!sequence && !HasEncoding(lua_type(FL, -2)))) ++unencodable;
    } else if (!HasEncoding(lua_type(FL, -1)) || !HasEncoding(lua_type(FL, -2))) {
      ++unencodable;
    }
    ++count;
    lua_pop(FL, 1);
  }
  const std::uint64_t mapCount = count - unencodable;

  if (sequence) {
    if (count <= 15) Byte(static_cast<std::uint8_t>(0x90 | count));
    else if (count <= 0xFFFF) Code16(0xDC, static_cast<std::uint16_t>(count));
    else Code32(0xDD, static_cast<std::uint32_t>(count));
    const int top = lua_gettop(FL) + 1;
    for (std::uint64_t i = 1; i <= count; ++i) {
      const int type = lua_rawgeti(FL, index, static_cast<lua_Integer>(i));
      Value(top, type, depth + 1, true);
      lua_settop(FL, top - 1);
    }
    return;
  }

  if (mapCount <= 15) Byte(static_cast<std::uint8_t>(0x80 | mapCount));
  else if (mapCount <= 0xFFFF) Code16(0xDE, static_cast<std::uint16_t>(mapCount));
  else Code32(0xDF, static_cast<std::uint32_t>(mapCount));
  lua_pushnil(FL);
  while (lua_next(FL, index)) {
    if (HasEncoding(lua_type(FL, -2)) && HasEncoding(lua_type(FL, -1))) {
      const int top = lua_gettop(FL);
      Value(top - 1, lua_type(FL, top - 1), depth + 1, false);
      Value(top, lua_type(FL, top), depth + 1, false);
    }
    lua_pop(FL, 1);
  }
}

// The common case in one walk: a table whose traversal gives the keys 1..n (n = its
// length) with values that are no tables is written as an array while it is walked.
// At the first entry that does not fit, the bytes written so far are dropped and the
// table takes the general path; nothing nested was written, so the work lost is at
// most one walk over scalars.
bool TEncoder::ScalarSequence(int index, int depth) {
  const lua_Unsigned n = static_cast<lua_Unsigned>(lua_rawlen(FL, index));
  if (n == 0) return false;
  const std::size_t start = FOut.size();
  if (n <= 15) Byte(static_cast<std::uint8_t>(0x90 | n));
  else if (n <= 0xFFFF) Code16(0xDC, static_cast<std::uint16_t>(n));
  else Code32(0xDD, static_cast<std::uint32_t>(n));
  const int value = lua_gettop(FL) + 2;
  lua_Unsigned count = 0;
  lua_pushnil(FL);
  while (lua_next(FL, index)) {
    const int type = lua_type(FL, -1);
    if (count >= n || type == LUA_TTABLE || !lua_isinteger(FL, -2) ||
        static_cast<lua_Unsigned>(lua_tointeger(FL, -2)) != count + 1) {
      lua_settop(FL, value - 2);
      FOut.resize(start);
      return false;
    }
    ++count;
    Value(value, type, depth + 1, true);
    lua_settop(FL, value - 1);
  }
  if (count == n) return true;
  FOut.resize(start);
  return false;
}

void TEncoder::Value(int index, int type, int depth, bool inArray) {
  switch (type) {
  case LUA_TNIL: Byte(0xC0); break;
  case LUA_TBOOLEAN: Byte(lua_toboolean(FL, index) ? 0xC3 : 0xC2); break;
  case LUA_TNUMBER:
    if (lua_isinteger(FL, index)) Integer(lua_tointeger(FL, index));
    else Float(lua_tonumber(FL, index));
    break;
  case LUA_TSTRING: String(index); break;
  case LUA_TTABLE: Table(index, depth); break;
  default:
    if (inArray) Byte(0xC0);
    break;
  }
}

// ---------------------------------------------------------------------------
// Decoder
//
// Plain data only: the decoder may leave through a Lua error (memory, nil map key),
// so nothing in its frames may need a destructor.

const char* const EndOfBuffer = "Try to read over the end of the buffer";

struct TDecoder {
  lua_State* L;
  const unsigned char* Data;
  std::size_t Size;
  std::size_t Pos;
  // Elements that open containers still expect after the one being decoded; each
  // needs at least one byte, so a new container's table is sized for its count only
  // when that count fits beside them.
  std::size_t Pending;
  char* Message;
  std::size_t MessageSize;
};

enum class TStep { Value, Stop, Error };

TStep Fail(TDecoder& d, const char* text) {
  std::snprintf(d.Message, d.MessageSize, "%s", text);
  return TStep::Error;
}

TStep UnknownFormat(TDecoder& d, unsigned code, std::size_t position) {
  std::snprintf(d.Message, d.MessageSize, "Unknown format 0x%X at position %zu", code, position);
  return TStep::Error;
}

bool Has(const TDecoder& d, std::size_t n) { return d.Size - d.Pos >= n; }

std::uint64_t ReadBig(TDecoder& d, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | d.Data[d.Pos++];
  return v;
}

TStep Decode(TDecoder& d, int depth);

TStep PushString(TDecoder& d, std::size_t length) {
  if (!Has(d, length)) return Fail(d, EndOfBuffer);
  lua_pushlstring(d.L, reinterpret_cast<const char*>(d.Data + d.Pos), length);
  d.Pos += length;
  return TStep::Value;
}

// Decodes one element of a container; 0xC1 has no place there.
TStep Element(TDecoder& d, int depth) {
  --d.Pending;
  const std::size_t position = d.Pos;
  const TStep step = Decode(d, depth);
  if (step == TStep::Stop) return UnknownFormat(d, 0xC1, position);
  return step;
}

// Creates a container's table, sized for its count only when the data and the other
// open containers leave room for that many elements. A count the data cannot hold
// reserves nothing: decoding its elements then meets the fault in the data (the end
// of the data, or a bad code before it) and reports it where it lies, while the
// table grows only with elements that are really there. elementsPerEntry is 1 for
// arrays, 2 for maps.
bool OpenContainer(TDecoder& d, std::uint64_t count, unsigned elementsPerEntry, int depth, std::size_t position) {
  if (depth >= MessagePackMaxDepth) {
    std::snprintf(d.Message, d.MessageSize, "MessagePack data nested deeper than %d levels at position %zu",
                  MessagePackMaxDepth, position);
    return false;
  }
  const std::size_t remaining = d.Size - d.Pos;
  const std::uint64_t elements = count * elementsPerEntry;  // at most 2^33
  // Pending may exceed what remains when a string took the bytes of later elements,
  // or when an open container declared more elements than the data holds.
  const bool fits = d.Pending <= remaining && elements <= remaining - d.Pending;
  d.Pending += static_cast<std::size_t>(elements);
  const int size = fits ? static_cast<int>(count < INT_MAX ? count : INT_MAX) : 0;
  if (elementsPerEntry == 1) lua_createtable(d.L, size, 0);
  else lua_createtable(d.L, 0, size);
  return true;
}

TStep DecodeArray(TDecoder& d, std::uint64_t count, int depth, std::size_t position) {
  if (!OpenContainer(d, count, 1, depth, position)) return TStep::Error;
  for (std::uint64_t i = 1; i <= count; ++i) {
    if (Element(d, depth + 1) == TStep::Error) return TStep::Error;
    lua_rawseti(d.L, -2, static_cast<lua_Integer>(i));
  }
  return TStep::Value;
}

TStep DecodeMap(TDecoder& d, std::uint64_t count, int depth, std::size_t position) {
  if (!OpenContainer(d, count, 2, depth, position)) return TStep::Error;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (Element(d, depth + 1) == TStep::Error) return TStep::Error;
    if (Element(d, depth + 1) == TStep::Error) return TStep::Error;
    // Raises "table index is nil" / "table index is NaN" for such keys.
    lua_rawset(d.L, -3);
  }
  return TStep::Value;
}

// One step: decodes one value at the read position and pushes it (Value), meets the
// end marker 0xC1 and pushes nothing (Stop), or fails with the message set (Error).
TStep Decode(TDecoder& d, int depth) {
  if (d.Pos >= d.Size) return Fail(d, EndOfBuffer);
  // Room for this value, a table under construction and a map key.
  if (!lua_checkstack(d.L, 3)) {
    std::snprintf(d.Message, d.MessageSize, "Too many MessagePack values for the Lua stack at position %zu", d.Pos);
    return TStep::Error;
  }
  const std::size_t position = d.Pos;
  const unsigned code = d.Data[d.Pos++];
  lua_State* L = d.L;

  if (code <= 0x7F) { lua_pushinteger(L, code); return TStep::Value; }
  if (code <= 0x8F) return DecodeMap(d, code & 0x0F, depth, position);
  if (code <= 0x9F) return DecodeArray(d, code & 0x0F, depth, position);
  if (code <= 0xBF) return PushString(d, code & 0x1F);
  if (code >= 0xE0) { lua_pushinteger(L, static_cast<std::int8_t>(code)); return TStep::Value; }

  // Fixed-size payloads: the data must hold all of them.
  int payload = 0;
  switch (code) {
  case 0xC4: case 0xD9: case 0xCC: case 0xD0: payload = 1; break;
  case 0xC5: case 0xDA: case 0xCD: case 0xD1: case 0xDC: case 0xDE: payload = 2; break;
  case 0xC6: case 0xDB: case 0xCE: case 0xD2: case 0xCA: case 0xDD: case 0xDF: payload = 4; break;
  case 0xCB: case 0xCF: case 0xD3: payload = 8; break;
  default: break;
  }
  if (!Has(d, static_cast<std::size_t>(payload))) return Fail(d, EndOfBuffer);

  switch (code) {
  case 0xC0: lua_pushnil(L); return TStep::Value;
  case 0xC1: return TStep::Stop;
  case 0xC2: lua_pushboolean(L, 0); return TStep::Value;
  case 0xC3: lua_pushboolean(L, 1); return TStep::Value;
  case 0xC4: case 0xD9: case 0xC5: case 0xDA: case 0xC6: case 0xDB:
    return PushString(d, static_cast<std::size_t>(ReadBig(d, payload)));
  case 0xCA: {
    const std::uint32_t bits = static_cast<std::uint32_t>(ReadBig(d, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    lua_pushnumber(L, static_cast<lua_Number>(f));
    return TStep::Value;
  }
  case 0xCB: {
    const std::uint64_t bits = ReadBig(d, 8);
    double f;
    std::memcpy(&f, &bits, sizeof f);
    lua_pushnumber(L, f);
    return TStep::Value;
  }
  case 0xCC: case 0xCD: case 0xCE: case 0xCF:
    lua_pushinteger(L, static_cast<lua_Integer>(ReadBig(d, payload)));
    return TStep::Value;
  case 0xD0: lua_pushinteger(L, static_cast<std::int8_t>(ReadBig(d, 1))); return TStep::Value;
  case 0xD1: lua_pushinteger(L, static_cast<std::int16_t>(ReadBig(d, 2))); return TStep::Value;
  case 0xD2: lua_pushinteger(L, static_cast<std::int32_t>(ReadBig(d, 4))); return TStep::Value;
  case 0xD3: lua_pushinteger(L, static_cast<lua_Integer>(ReadBig(d, 8))); return TStep::Value;
  case 0xDC: case 0xDD: return DecodeArray(d, ReadBig(d, payload), depth, position);
  case 0xDE: case 0xDF: return DecodeMap(d, ReadBig(d, payload), depth, position);
  default: return UnknownFormat(d, code, position);
  }
}

// Decodes up to limit values (at least one). Returns false with the message set and
// the decoded values removed on a decoding error.
bool DecodeValues(lua_State* L, const char* data, std::size_t size, int limit, int* pushed, char* message,
                  std::size_t messageSize) {
  *pushed = 0;
  if (!data || size == 0) return true;
  const int base = lua_gettop(L);
  TDecoder d{L, reinterpret_cast<const unsigned char*>(data), size, 0, 0, message, messageSize};
  for (;;) {
    const TStep step = Decode(d, 0);
    if (step == TStep::Error) {
      lua_settop(L, base);
      *pushed = 0;
      return false;
    }
    if (step == TStep::Stop) break;
    ++*pushed;
    if (d.Pos >= d.Size || *pushed >= limit) break;
  }
  return true;
}

struct TProtectedDecode {
  const char* Data;
  std::size_t Size;
  int Limit;
  int Pushed;
  bool Ok;
  char Message[128];
};

int ProtectedDecode(lua_State* L) {
  auto* args = static_cast<TProtectedDecode*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  args->Ok = DecodeValues(L, args->Data, args->Size, args->Limit, &args->Pushed, args->Message,
                          sizeof args->Message);
  return args->Ok ? args->Pushed : 0;
}

}  // namespace

void MessagePackEncode(lua_State* L, int count, int firstIndex, std::string& out) {
  if (count <= 0 || firstIndex == 0) return;
  const int top = lua_gettop(L);
  const int first = lua_absindex(L, firstIndex);
  if (first <= 0) return;
  out.reserve(out.size() + 1024);
  TEncoder encoder(L, out);
  try {
    for (int i = 0; i < count && first + i <= top; ++i) encoder.Value(first + i, lua_type(L, first + i), 0, false);
  } catch (...) {
    lua_settop(L, top);
    throw;
  }
}

std::string MessagePackEncode(lua_State* L, int count, int firstIndex) {
  std::string out;
  MessagePackEncode(L, count, firstIndex, out);
  return out;
}

// Plain C frame: LuaLibReturnError may leave it with a longjmp.
int MessagePackDecode(lua_State* L, const char* data, std::size_t size, int limit) {
  char message[128];
  int pushed = 0;
  if (DecodeValues(L, data, size, limit, &pushed, message, sizeof message)) return pushed;
  return LuaLibReturnError(L, "%s", message);
}

int MessagePackDecode(lua_State* L, const std::string& data, int limit) {
  return MessagePackDecode(L, data.data(), data.size(), limit);
}

int MessagePackDecodeBytes(lua_State* L, const QByteArray& data, int limit) {
  return MessagePackDecode(L, data.constData(), static_cast<std::size_t>(data.size()), limit);
}

int MessagePackTryDecode(lua_State* L, const char* data, std::size_t size, int limit, std::string& error) {
  if (!data || size == 0) return 0;
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 2)) {
    error = "Lua stack overflow";
    return -1;
  }
  TProtectedDecode args{data, size, limit, 0, false, {}};
  lua_pushcfunction(L, ProtectedDecode);
  lua_pushlightuserdata(L, &args);
  const int status = lua_pcall(L, 1, LUA_MULTRET, 0);
  if (status != LUA_OK) {
    const char* text = lua_tostring(L, -1);
    error = text ? text : "Error in MessagePack decoding";
    lua_settop(L, top);
    return -1;
  }
  if (!args.Ok) {
    error = args.Message;
    lua_settop(L, top);
    return -1;
  }
  return args.Pushed;
}

int MessagePackTryDecode(lua_State* L, const QByteArray& data, int limit, std::string& error) {
  return MessagePackTryDecode(L, data.constData(), static_cast<std::size_t>(data.size()), limit, error);
}
