// Speed of the MessagePack codec on a typical signal record and on a large array.
#include "Lua/MessagePack.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <string>

namespace {

// Measures encoding and decoding separately on two values built by Lua chunks: a small nested
// record of mixed types and a long array of numbers. Each run opens its own Lua state, evaluates
// its chunk once outside the timed loop and reports throughput in encoded bytes.
const char* const Record =
    "return {name = 'Block1.out', time = 12.5, step = 1250, values = {1.5, -2, 3, 4.25, 'x', true},"
    " status = {ok = true, code = 200, text = ('t'):rep(40)}}";
// Multiplying by 0.5 gives floats throughout: element 2 is 1.0, not the integer 1.
const char* const BigArray =
    "local t = {} for i = 1, 10000 do t[i] = i * 0.5 end return t";

void Encode(benchmark::State& state, const char* chunk) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The chunk's return value stays in stack slot 1 for the whole loop, so each round encodes the
  // same table.
  luaL_dostring(L, chunk);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = MessagePackEncode(L, 1, 1);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  lua_close(L);
}

void Decode(benchmark::State& state, const char* chunk) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_dostring(L, chunk);
  const std::string data = MessagePackEncode(L, 1, 1);
  lua_settop(L, 0);
  std::string error;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MessagePackTryDecode(L, data.data(), data.size(), MessagePackAllValues, error));
    // Empties the stack after each round; otherwise decoded values would pile up.
    lua_settop(L, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  lua_close(L);
}

void BM_EncodeRecord(benchmark::State& state) { Encode(state, Record); }
void BM_DecodeRecord(benchmark::State& state) { Decode(state, Record); }
void BM_EncodeBigArray(benchmark::State& state) { Encode(state, BigArray); }
void BM_DecodeBigArray(benchmark::State& state) { Decode(state, BigArray); }

BENCHMARK(BM_EncodeRecord);
BENCHMARK(BM_DecodeRecord);
BENCHMARK(BM_EncodeBigArray);
BENCHMARK(BM_DecodeBigArray);

}  // namespace

BENCHMARK_MAIN();
