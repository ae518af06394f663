#pragma once
// MessagePack codec between Lua values and byte strings.
//
// Encoding (Lua -> bytes):
//   nil C0; false/true C2/C3; integers in the smallest form (positive fixint, CC, CD,
//   CE, CF; negative fixint, D0, D1, D2, D3); floats always CB (8-byte double);
//   strings always with the str codes (A0+n, D9, DA, DB), whatever bytes they hold;
//   a table whose keys come out of the traversal as 1, 2, ..., n is an array (90+n,
//   DC, DD), any other table a map (80+n, DE, DF) in traversal order. Functions,
//   userdata and threads have no encoding: as a value of its own such a value writes
//   nothing; inside an array it is written as nil so that the positions stay; a map
//   entry whose key or value has none is left out (the map's count leaves it out too).
//   Extension types are not supported.
//
// Decoding (bytes -> Lua):
//   every code of the table above, plus the bin codes C4..C6 (as strings) and CA
//   (4-byte float, read as a double). CF reads the 64 bits as they stand (values above
//   2^63-1 come out negative). The code C1 at the top level ends the decoding; the
//   values before it are the result. Extension codes (C7..C9, D4..D8), C1 inside a
//   container, and data that ends inside a value are errors.
//
// Hostile input: the decoder never reads past the end of the data, checks every
// declared length and count against the bytes that remain before it allocates
// anything for it, and refuses nesting deeper than MessagePackMaxDepth.

#include <climits>
#include <cstddef>
#include <string>

class QByteArray;
struct lua_State;

// The count that means "all values" for both directions.
inline constexpr int MessagePackAllValues = INT_MAX;

// Deepest nesting of tables that the codec accepts (encoding) or builds (decoding).
inline constexpr int MessagePackMaxDepth = 1000;

// Encodes count stack values, beginning at firstIndex (relative indices allowed), one
// after the other into one byte string. It stops early at an index that holds no
// value; MessagePackAllValues takes every value from firstIndex to the top. The stack
// is left as it was.
// Raises no Lua error. Throws TError only for a table nested deeper than
// MessagePackMaxDepth (a table that contains itself) or a string longer than 4 GiB;
// from a registered C function this reaches the script through the state's
// trampoline.
std::string MessagePackEncode(lua_State* L, int count, int firstIndex);
// The same, appending to out.
void MessagePackEncode(lua_State* L, int count, int firstIndex, std::string& out);

// Decodes values one after the other from the data and pushes them; returns how many
// were pushed. Empty data pushes nothing and returns 0. At least one value is decoded
// whatever the limit; pass MessagePackAllValues for all values or 1 for exactly one.
// On a decoding error ("Try to read over the end of the buffer", "Unknown format 0x%X
// at position %d", or nesting / stack limits) the values decoded so far are removed
// and the message goes through LuaLibReturnError: with stopOnError on it is raised as
// a Lua error ("[sys.stopOnError == true]\n" + message), else nil and the message are
// pushed and 2 is returned. A map key that decodes to nil or NaN raises the Lua error
// of the table assignment; running out of memory raises too.
// Because this may raise (longjmp), call it only inside a protected call and with no
// C++ object with a non-trivial destructor alive in the calling C function (see
// LuaLib.h). From plain C++ code use MessagePackTryDecode.
int MessagePackDecode(lua_State* L, const char* data, std::size_t size, int limit);
int MessagePackDecode(lua_State* L, const std::string& data, int limit = MessagePackAllValues);
// The same for a byte array (datagrams).
int MessagePackDecodeBytes(lua_State* L, const QByteArray& data, int limit = MessagePackAllValues);

// Decodes like MessagePackDecode, but inside a protected call of its own and without
// the stopOnError rule, so that it never raises: returns the number of values pushed,
// or -1 with the message in error and the stack as it was. Safe to call from C++ code
// outside any protected call.
int MessagePackTryDecode(lua_State* L, const char* data, std::size_t size, int limit, std::string& error);
int MessagePackTryDecode(lua_State* L, const QByteArray& data, int limit, std::string& error);
