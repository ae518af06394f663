// The senders a keyed space takes texts of come from the datagrams that prove its key:
// whatever nonces and counters they carry, in whatever order, the table answers as a
// plain list of senders in the order heard from (with the floor of the nonces that
// left) would, and never takes one nonce and counter twice, whatever left between.
//
// The input: its first byte gives the capacity (1 to 16); then each turn is three bytes:
// which nonce (a new one, made now or a little before, or one made earlier: the newest
// ones most often), how the counter relates to the highest one taken of that nonce (the
// next, a later, the same or an earlier one), and how far the clock moves on.
#include "FuzzSupport.h"

#include "Lua/LuaLibs/LuaLibSysRestricted.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const std::size_t capacity = 1 + input.Byte() % 16;
  RestrictedKey::TSenders senders(capacity);
  std::list<std::pair<std::string, std::uint64_t>> model;  // the one heard from last at the end
  std::uint64_t floor = 0;
  std::map<std::string, std::uint64_t> ever;  // the highest counter ever taken of each nonce
  std::vector<std::string> made;
  std::uint64_t now = 1'000'000, serial = 0;
  const auto timeOf = [](const std::string& nonce) { return std::stoull(nonce.substr(0, 16), nullptr, 16); };
  while (!input.Empty()) {
    const std::uint8_t which = input.Byte(), how = input.Byte(), step = input.Byte();
    std::string nonce;
    if (made.empty() || which < 64) {
      char text[33];
      const std::uint64_t time = now - (which < 16 ? which : 0);
      std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(time),
                    static_cast<unsigned long long>(++serial * 0x9E3779B97F4A7C15ull));
      made.push_back(nonce = text);
    } else {
      nonce = made[made.size() - 1 - (which - 64) % made.size()];
    }
    const auto kept = std::find_if(model.begin(), model.end(), [&](const auto& s) { return s.first == nonce; });
    const std::uint64_t highest = kept == model.end() ? 0 : kept->second;
    const std::uint64_t counter = how < 160 ? highest + 1 : how < 200 ? highest + how : 1 + (highest + how) % (highest + 1);
    bool expected = false;
    if (kept != model.end()) {
      if (counter > kept->second) {
        expected = true;
        kept->second = counter;
        model.splice(model.end(), model, kept);
      }
    } else if (timeOf(nonce) > floor) {
      expected = true;
      model.emplace_back(nonce, counter);
      if (model.size() > capacity) {
        floor = std::max<std::uint64_t>(floor, timeOf(model.front().first));
        model.pop_front();
      }
    }
    const bool taken = senders.Take(nonce, counter, now);
    FUZZ_CHECK(taken == expected, nonce + " " + std::to_string(counter));
    FUZZ_CHECK(senders.Floor() == floor, "the floor is the latest time of a nonce that left");
    FUZZ_CHECK(senders.Size() == model.size(), "the table keeps what the list keeps");
    if (taken) {
      std::uint64_t& before = ever[nonce];
      FUZZ_CHECK(counter > before, nonce + " " + std::to_string(counter) + " taken twice");
      before = counter;
    }
    now += step;
  }
  return 0;
}
