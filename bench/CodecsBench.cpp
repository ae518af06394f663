// The codec libraries side by side with their references, for ratios from one
// interleaved run:
//   bench_codecs --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
// MessagePack: the messagePack library as scripts call it (pack/unpack of a Lua table)
// against the msgpack C library packing and unpacking the same values from C data.
// Base64: the codec against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock.
// CSV: ReadCSVData against a plain strtod loop and QByteArray::toDouble over the same
// bytes.
#include "BenchMain.h"
#include "Core/Base64.h"
#include "Core/CSV.h"
#include "Core/Matrix.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <msgpack.h>
#include <openssl/evp.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// MessagePack

// 100 mixed values: integers, floats, short strings and booleans in turn.
const char* const MixedTable = R"(
  local t = {}
  for i = 1, 100 do
    local k = i % 4
    if k == 0 then t[i] = i * 1000
    elseif k == 1 then t[i] = i * 0.25
    elseif k == 2 then t[i] = 'value' .. i
    else t[i] = (i % 8) == 3 end
  end
  return t)";
// Every element is a Lua float, even the whole ones (i = 2 gives 1.0, not 1), so BindingPackValue
// takes its double branch for each, as CPackNumbers does for the same values from Numbers().
const char* const NumberArray = "local t = {} for i = 1, 10000 do t[i] = i * 0.5 end return t";

// Kind is i % 4 and says which one of the other fields counts: 0 Integer, 1 Float, 2 Text, 3 Flag.
// The rest keep their defaults and are not packed.
struct TMixedValue {
  int Kind;
  long long Integer;
  double Float;
  std::string Text;
  bool Flag;
};

// Must give the same values as MixedTable, or the ratios compare different data. Both begin 0.25,
// "value2", true, 4000; the flag is true for i = 3 (3 % 8 is 3) and false for i = 7.
std::vector<TMixedValue> MixedValues() {
  std::vector<TMixedValue> v;
  for (int i = 1; i <= 100; ++i) {
    const int k = i % 4;
    TMixedValue m{k, 0, 0, {}, false};
    if (k == 0) m.Integer = i * 1000;
    else if (k == 1) m.Float = i * 0.25;
    else if (k == 2) m.Text = "value" + std::to_string(i);
    else m.Flag = (i % 8) == 3;
    v.push_back(m);
  }
  return v;
}

// A state with the library, the function f = messagePack.<name> at index 1 and the
// value made by the chunk at index 2.
struct TLuaBench {
  // Leaves two globals for the benchmarks: value, the table the chunk returns, and packed, its
  // MessagePack string. The stack is emptied at the end, so the first thing a benchmark pushes
  // lands at index 1.
  explicit TLuaBench(const char* chunk) : Lua("Bench", "", TLua::MaskAll) {
    Lua.AddLibrary(new TLuaLibMessagePack, true);
    lua_State* L = Lua.State();
    // The chunk is wrapped in a function that is called at once, because Lua allows return only as
    // the last statement of a block and more statements follow here.
    Lua.RunScript(std::string("messagePack = require('messagePack') local v = (function() ") + chunk +
                      " end)() packed = messagePack.pack(v) value = v return 0",
                  0);
    lua_settop(L, 0);
  }
  TLua Lua;
};

// Keeps the module table at index 1, pack at 2 and the value at 3 for the whole run, so that the
// global and field lookups stay outside the timed loop.
void LibraryPack(benchmark::State& state, const char* chunk) {
  TLuaBench bench(chunk);
  lua_State* L = bench.Lua.State();
  lua_getglobal(L, "messagePack");
  lua_getfield(L, -1, "pack");
  lua_getglobal(L, "value");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // lua_call consumes the function and its argument, so copies are pushed and the originals stay
    // at 2 and 3. Each pass ends with the stack as high as it began.
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_call(L, 1, 1);
    // For a string lua_rawlen gives the length in bytes; it has to be read before the pop.
    bytes += lua_rawlen(L, -1);
    lua_pop(L, 1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Same stack layout as LibraryPack, with the packed string at index 3. The rate counts packed
// bytes, not the size of the resulting table, so pack and unpack figures share one unit.
void LibraryUnpack(benchmark::State& state, const char* chunk) {
  TLuaBench bench(chunk);
  lua_State* L = bench.Lua.State();
  lua_getglobal(L, "messagePack");
  lua_getfield(L, -1, "unpack");
  lua_getglobal(L, "packed");
  const std::size_t size = lua_rawlen(L, 3);
  for (auto _ : state) {
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    // Exactly one result is asked for: Lua drops extra ones and fills a missing one with nil, so
    // popping one value balances the stack in either case.
    lua_call(L, 1, 1);
    lua_pop(L, 1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void CPackMixed(msgpack_packer& pk, const std::vector<TMixedValue>& values) {
  // A MessagePack array starts with its element count and has no end mark, so the loop must write
  // exactly one object per value, whatever its kind.
  msgpack_pack_array(&pk, values.size());
  for (const TMixedValue& v : values) {
    switch (v.Kind) {
    case 0: msgpack_pack_int64(&pk, v.Integer); break;
    case 1: msgpack_pack_double(&pk, v.Float); break;
    case 2:
      // The header announces the length and the body call appends the raw bytes; both must get the
      // same size, or a reader would lose its place in the stream.
      msgpack_pack_str(&pk, v.Text.size());
      msgpack_pack_str_body(&pk, v.Text.data(), v.Text.size());
      break;
    default:
      if (v.Flag) msgpack_pack_true(&pk);
      else msgpack_pack_false(&pk);
      break;
    }
  }
}

void CPackNumbers(msgpack_packer& pk, const std::vector<double>& numbers) {
  msgpack_pack_array(&pk, numbers.size());
  for (double d : numbers) msgpack_pack_double(&pk, d);
}

std::vector<double> Numbers() {
  std::vector<double> v;
  for (int i = 1; i <= 10000; ++i) v.push_back(i * 0.5);
  return v;
}

// Times pack(pk) alone: the callable gets a packer that appends to buffer. Clearing sets the size
// back to 0 but keeps the memory, so after the first passes the buffer no longer has to grow.
template <class TPack>
void ReferencePack(benchmark::State& state, TPack pack) {
  msgpack_sbuffer buffer;
  msgpack_sbuffer_init(&buffer);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &buffer, msgpack_sbuffer_write);
  std::size_t bytes = 0;
  for (auto _ : state) {
    msgpack_sbuffer_clear(&buffer);
    pack(pk);
    bytes += buffer.size;
    benchmark::DoNotOptimize(buffer.data);
  }
  msgpack_sbuffer_destroy(&buffer);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Here pack runs once, before the timed loop, only to make the input; the loop measures
// msgpack_unpack_next on those bytes.
template <class TPack>
void ReferenceUnpack(benchmark::State& state, TPack pack) {
  msgpack_sbuffer buffer;
  msgpack_sbuffer_init(&buffer);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &buffer, msgpack_sbuffer_write);
  pack(pk);
  msgpack_unpacked result;
  msgpack_unpacked_init(&result);
  for (auto _ : state) {
    // msgpack_unpack_next moves offset past the message it read. Without starting from 0 again,
    // the second pass would find no bytes left.
    std::size_t offset = 0;
    // Each call first releases what result held from the pass before, so that release is part of
    // the measured time; the destroy after the loop frees the last one.
    const msgpack_unpack_return r = msgpack_unpack_next(&result, buffer.data, buffer.size, &offset);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(result.data.via.array.size);
  }
  msgpack_unpacked_destroy(&result);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size));
  msgpack_sbuffer_destroy(&buffer);
}

// The same work as a Lua binding over the msgpack C library does it: the array's
// values fetched through the Lua API and packed by msgpack-c; unpacked by msgpack-c
// and turned into a Lua table.
void BindingPackValue(lua_State* L, msgpack_packer& pk, int index) {
  // Writes exactly one object for the value at index and leaves the stack as it was. The number's
  // subtype decides its form: 4000 goes out as an integer, 0.25 as a double.
  switch (lua_type(L, index)) {
  case LUA_TNUMBER:
    if (lua_isinteger(L, index)) msgpack_pack_int64(&pk, lua_tointeger(L, index));
    else msgpack_pack_double(&pk, lua_tonumber(L, index));
    break;
  case LUA_TSTRING: {
    std::size_t n = 0;
    // lua_tolstring would turn a number on the stack into a string in place; it is reached only
    // for real strings, so nothing changes. The pointer holds while the value is on the stack,
    // which is why BindingPack pops after packing.
    const char* text = lua_tolstring(L, index, &n);
    msgpack_pack_str(&pk, n);
    msgpack_pack_str_body(&pk, text, n);
    break;
  }
  case LUA_TBOOLEAN:
    if (lua_toboolean(L, index)) msgpack_pack_true(&pk);
    else msgpack_pack_false(&pk);
    break;
  // Types without a case still write a nil, so that the number of objects agrees with the array
  // header already written.
  default: msgpack_pack_nil(&pk); break;
  }
}

// Pushes exactly one value for each object, nil for types without a case; the recursion for arrays
// and the single pop in BindingUnpack rely on that.
void BindingPushObject(lua_State* L, const msgpack_object& o) {
  switch (o.type) {
  case MSGPACK_OBJECT_POSITIVE_INTEGER: lua_pushinteger(L, static_cast<lua_Integer>(o.via.u64)); break;
  case MSGPACK_OBJECT_NEGATIVE_INTEGER: lua_pushinteger(L, o.via.i64); break;
  case MSGPACK_OBJECT_FLOAT32: case MSGPACK_OBJECT_FLOAT64: lua_pushnumber(L, o.via.f64); break;
  case MSGPACK_OBJECT_STR: lua_pushlstring(L, o.via.str.ptr, o.via.str.size); break;
  case MSGPACK_OBJECT_BOOLEAN: lua_pushboolean(L, o.via.boolean); break;
  case MSGPACK_OBJECT_ARRAY:
    // The size is known, so the array part is allocated at once and doesn't grow during the fill.
    lua_createtable(L, static_cast<int>(o.via.array.size), 0);
    for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
      BindingPushObject(L, o.via.array.ptr[i]);
      // The element just pushed is on top and the table below it at -2; lua_rawseti pops the
      // element. C index 0 becomes Lua index 1.
      lua_rawseti(L, -2, i + 1);
    }
    break;
  default: lua_pushnil(L); break;
  }
}

// The table stays at index 1 throughout. Its length and elements are fetched again in each pass,
// since a binding would pay for that on each call.
void BindingPack(benchmark::State& state, const char* chunk) {
  TLuaBench bench(chunk);
  lua_State* L = bench.Lua.State();
  lua_getglobal(L, "value");
  msgpack_sbuffer buffer;
  msgpack_sbuffer_init(&buffer);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &buffer, msgpack_sbuffer_write);
  std::size_t bytes = 0;
  for (auto _ : state) {
    msgpack_sbuffer_clear(&buffer);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, 1));
    msgpack_pack_array(&pk, static_cast<std::size_t>(n));
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_rawgeti(L, 1, i);
      BindingPackValue(L, pk, -1);
      lua_pop(L, 1);
    }
    // Copies the bytes into a Lua string, because the library's pack also hands its result back as
    // one; without this the binding would skip a cost the library has.
    lua_pushlstring(L, buffer.data, buffer.size);
    bytes += buffer.size;
    lua_pop(L, 1);
  }
  msgpack_sbuffer_destroy(&buffer);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BindingUnpack(benchmark::State& state, const char* chunk) {
  TLuaBench bench(chunk);
  lua_State* L = bench.Lua.State();
  lua_getglobal(L, "packed");
  std::size_t size = 0;
  // data points into the Lua string itself, which stays at index 1 during the loop and so is
  // neither moved nor collected.
  const char* data = lua_tolstring(L, 1, &size);
  msgpack_unpacked result;
  msgpack_unpacked_init(&result);
  for (auto _ : state) {
    std::size_t offset = 0;
    if (msgpack_unpack_next(&result, data, size, &offset) == MSGPACK_UNPACK_SUCCESS) BindingPushObject(L, result.data);
    lua_pop(L, 1);
  }
  msgpack_unpacked_destroy(&result);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_MessagePackBindingPackMixed100(benchmark::State& s) { BindingPack(s, MixedTable); }
void BM_MessagePackBindingUnpackMixed100(benchmark::State& s) { BindingUnpack(s, MixedTable); }
void BM_MessagePackBindingPackNumbers10000(benchmark::State& s) { BindingPack(s, NumberArray); }
void BM_MessagePackBindingUnpackNumbers10000(benchmark::State& s) { BindingUnpack(s, NumberArray); }
BENCHMARK(BM_MessagePackBindingPackMixed100);
BENCHMARK(BM_MessagePackBindingUnpackMixed100);
BENCHMARK(BM_MessagePackBindingPackNumbers10000);
BENCHMARK(BM_MessagePackBindingUnpackNumbers10000);

// Library, Binding and Reference benchmarks with the same ending work on equal values, so their
// times can be divided by each other.
void BM_MessagePackLibraryPackMixed100(benchmark::State& s) { LibraryPack(s, MixedTable); }
void BM_MessagePackReferencePackMixed100(benchmark::State& s) {
  // Built before ReferencePack starts its loop, so making the values is not timed.
  const auto values = MixedValues();
  ReferencePack(s, [&](msgpack_packer& pk) { CPackMixed(pk, values); });
}
void BM_MessagePackLibraryUnpackMixed100(benchmark::State& s) { LibraryUnpack(s, MixedTable); }
void BM_MessagePackReferenceUnpackMixed100(benchmark::State& s) {
  const auto values = MixedValues();
  ReferenceUnpack(s, [&](msgpack_packer& pk) { CPackMixed(pk, values); });
}
void BM_MessagePackLibraryPackNumbers10000(benchmark::State& s) { LibraryPack(s, NumberArray); }
void BM_MessagePackReferencePackNumbers10000(benchmark::State& s) {
  const auto numbers = Numbers();
  ReferencePack(s, [&](msgpack_packer& pk) { CPackNumbers(pk, numbers); });
}
void BM_MessagePackLibraryUnpackNumbers10000(benchmark::State& s) { LibraryUnpack(s, NumberArray); }
void BM_MessagePackReferenceUnpackNumbers10000(benchmark::State& s) {
  const auto numbers = Numbers();
  ReferenceUnpack(s, [&](msgpack_packer& pk) { CPackNumbers(pk, numbers); });
}

BENCHMARK(BM_MessagePackLibraryPackMixed100);
BENCHMARK(BM_MessagePackReferencePackMixed100);
BENCHMARK(BM_MessagePackLibraryUnpackMixed100);
BENCHMARK(BM_MessagePackReferenceUnpackMixed100);
BENCHMARK(BM_MessagePackLibraryPackNumbers10000);
BENCHMARK(BM_MessagePackReferencePackNumbers10000);
BENCHMARK(BM_MessagePackLibraryUnpackNumbers10000);
BENCHMARK(BM_MessagePackReferenceUnpackNumbers10000);

// ---------------------------------------------------------------------------
// Base64

constexpr std::size_t Base64Bytes = 64 * 1024;

// The fixed seed gives the same bytes on each call, so the codec and OpenSSL work on equal input.
// Each draw has 32 bits, of which the cast keeps the low 8.
std::string RandomBytes(std::size_t n) {
  std::mt19937 random(64);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string bytes = RandomBytes(Base64Bytes);
  std::string out(Base64EncodedLength(bytes.size()) + 1, '\0');
  for (auto _ : state) benchmark::DoNotOptimize(Base64EncodeTo(bytes.data(), bytes.size(), out.data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Base64ReferenceEncode(benchmark::State& state) {
  const std::string bytes = RandomBytes(Base64Bytes);
  // EVP_EncodeBlock writes a zero byte after the text, hence the extra one: 65536 bytes make 21846
  // groups of 4, so 87384 characters and the terminator.
  std::string out(Base64EncodedLength(bytes.size()) + 1, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                             reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<int>(bytes.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = Base64Encode(RandomBytes(Base64Bytes));
  std::string out(Base64DecodedLengthMax(text.size()), '\0');
  std::size_t length = 0;
  unsigned char illegal = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Base64DecodeTo(text.data(), text.size(), out.data(), length, illegal));
  // Decoding counts characters of text, encoding counts raw bytes; compare each with its own
  // reference, not the two rates with each other.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Base64ReferenceDecode(benchmark::State& state) {
  const std::string text = Base64Encode(RandomBytes(Base64Bytes));
  // EVP_DecodeBlock writes 3 bytes for each 4 characters, padding included: 87384 characters give
  // 65538 bytes, 2 more than were encoded. The 3 spare bytes make room for that.
  std::string out(Base64DecodedLengthMax(text.size()) + 3, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                             reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_Base64ReferenceEncode);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_Base64ReferenceDecode);

// ---------------------------------------------------------------------------
// CSV

// 100,000 rows of 10 columns: a header, then numbers of 1 to 9 significant digits with
// signs, decimals and a few exponents.
const std::string& CsvData() {
  // Built once, on the first call, and shared by the three CSV benchmarks. Each fetches it before
  // its loop, so generating it is not timed.
  static const std::string data = [] {
    std::mt19937 random(162);
    std::string s = "c0;c1;c2;c3;c4;c5;c6;c7;c8;c9\r\n";
    char field[64];
    for (int r = 0; r < 100000; ++r) {
      for (int c = 0; c < 10; ++c) {
        const unsigned v = random();
        // One draw feeds all parts of a field. With v = 123456 the four forms are 23456, -456.825,
        // 56.123456 and 6.56e1.
        switch (c % 4) {
        case 0: std::snprintf(field, sizeof field, "%u", v % 100000); break;
        case 1: std::snprintf(field, sizeof field, "-%u.%03u", v % 1000, v % 997); break;
        case 2: std::snprintf(field, sizeof field, "%u.%06u", v % 100, v % 999983); break;
        // v % 7 is 0 to 6, so the exponent runs from -3 to 3. The cast must come before the
        // subtraction, which would otherwise wrap around in unsigned arithmetic.
        default: std::snprintf(field, sizeof field, "%u.%02ue%d", v % 10, v % 100, static_cast<int>(v % 7) - 3); break;
        }
        s += field;
        s += c == 9 ? "\r\n" : ";";
      }
    }
    return s;
  }();
  return data;
}

void BM_CsvReadCSV(benchmark::State& state) {
  const std::string& data = CsvData();
  TMatrix<double> matrix;
  QString header;
  for (auto _ : state) {
    ReadCSVData(data.data(), data.size(), 0, ';', nullptr, matrix, header);
    benchmark::DoNotOptimize(matrix.Data());
  }
  // The header is not a row of the matrix, so 100,000 rows are expected. The check follows the
  // loop to stay out of the time, and sees the last pass.
  if (matrix.Rows() != 100000 || matrix.Columns() != 10) state.SkipWithError("wrong matrix size");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The reference: strtod over every field of the same bytes into a vector.
void BM_CsvReferenceStrtod(benchmark::State& state) {
  const std::string& data = CsvData();
  std::vector<double> cells;
  for (auto _ : state) {
    cells.clear();
    // Room for 100,000 x 10 cells, so that push_back never reallocates; clear keeps the memory, so
    // from the second pass on this does nothing.
    cells.reserve(1000000);
    const char* p = data.c_str();
    while (*p != '\r') ++p;  // the header
    while (*p == '\r' || *p == '\n') ++p;
    while (*p) {
      char* end = nullptr;
      // strtod stops at the ';' or '\r' after the number, and end becomes the next position. The
      // loop advances only because CsvData puts a number in each field; the string's terminating
      // zero ends it.
      cells.push_back(std::strtod(p, &end));
      p = end;
      if (*p == ';') ++p;
      while (*p == '\r' || *p == '\n') ++p;
    }
    benchmark::DoNotOptimize(cells.data());
  }
  if (cells.size() != 1000000) state.SkipWithError("wrong cell count");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The reference: QByteArray::toDouble of every field (views into the same bytes).
void BM_CsvReferenceQByteArray(benchmark::State& state) {
  const std::string& data = CsvData();
  // A view without a copy; it relies on the static string in CsvData outliving it.
  const QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
  std::vector<double> cells;
  for (auto _ : state) {
    cells.clear();
    cells.reserve(1000000);
    // The header has 29 characters and "\r\n", so its '\n' is at 30 and the first field starts at
    // 31.
    qsizetype i = bytes.indexOf('\n') + 1;
    const qsizetype n = bytes.size();
    while (i < n) {
      qsizetype j = i;
      while (j < n && bytes[j] != ';' && bytes[j] != '\r' && bytes[j] != '\n') ++j;
      bool ok = false;
      // The field is the range from i up to but not including j. A field that doesn't convert
      // would add 0.0 and still count, so the check after the loop proves the number of cells, not
      // their values.
      cells.push_back(QByteArray::fromRawData(bytes.constData() + i, j - i).toDouble(&ok));
      i = j;
      if (i < n && bytes[i] == ';') ++i;
      while (i < n && (bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    }
    benchmark::DoNotOptimize(cells.data());
  }
  if (cells.size() != 1000000) state.SkipWithError("wrong cell count");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_CsvReadCSV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvReferenceStrtod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvReferenceQByteArray)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // snprintf in CsvData and strtod both take their decimal point from LC_NUMERIC, so it is set
  // before the first benchmark builds the data.
  std::setlocale(LC_NUMERIC, "C");
  return RunBenchmarks(argc, argv);
}
