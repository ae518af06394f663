// The compiled scripts of the texts that several states load. A project of thousands
// of generic blocks of one library compiles the library's script once, not once per
// block. The cache holds only what lua_dump wrote in this process from a text that
// compiled, with its debug information (lines, names, the source): a state that loads
// it gets the same function, messages and trace as from the text. A text is compiled
// and written to the cache at its second load, so that texts loaded once (the run's
// one program, a window's script) cost nothing but a hash. A full cache is emptied and
// fills again with the texts in use.

#include "Lua/LuaPrivate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::size_t MaxBytes = 32u << 20;  // of texts and compiled forms together
constexpr std::size_t MaxSeen = 1u << 16;

struct TChunkCache {
  std::mutex Mutex;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> Compiled;
  std::unordered_set<std::size_t> Seen;  // hashes of the texts loaded once
  std::size_t Bytes = 0;
};

TChunkCache& Cache() {
  static auto* cache = new TChunkCache;  // states may load until the very end
  return *cache;
}

int AppendDump(lua_State*, const void* data, std::size_t size, void* out) {
  try {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return 0;
  } catch (...) {
    return 1;  // no memory: lua_dump stops, nothing is cached
  }
}

}  // namespace

int LuaLoadTextCached(lua_State* L, const std::string& text, const char* name) {
  TChunkCache& cache = Cache();
  std::shared_ptr<const std::string> compiled;
  bool second = false;
  const std::size_t hash = std::hash<std::string_view>()(text);
  {
    std::lock_guard lock(cache.Mutex);
    if (const auto found = cache.Compiled.find(text); found != cache.Compiled.end()) {
      compiled = found->second;
    } else {
      if (cache.Seen.size() >= MaxSeen) cache.Seen.clear();
      second = !cache.Seen.insert(hash).second;
    }
  }
  if (compiled) return luaL_loadbufferx(L, compiled->data(), compiled->size(), name, "b");
  const int status = luaL_loadbufferx(L, text.data(), text.size(), name, "t");
  if (status != LUA_OK || !second) return status;
  std::shared_ptr<std::string> dump;
  try {
    dump = std::make_shared<std::string>();
    if (lua_dump(L, &AppendDump, dump.get(), 0) != 0) return status;
    const std::size_t bytes = text.size() + dump->size();
    if (bytes > MaxBytes / 4) return status;  // a huge script is compiled each time
    std::lock_guard lock(cache.Mutex);
    // A full cache starts again: the texts of a long session (every edited version of
    // a script) must not keep the ones in use now out.
    if (cache.Bytes + bytes > MaxBytes) {
      cache.Compiled.clear();
      cache.Bytes = 0;
    }
    if (cache.Compiled.emplace(text, dump).second) cache.Bytes += bytes;
  } catch (const std::bad_alloc&) {
    // Without memory the text is simply compiled again next time.
  }
  return status;
}
