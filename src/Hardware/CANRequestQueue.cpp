/*
 * Paces requests with token buckets, one per peer and one shared by all. Put records a range of
 * parameters for a peer, and Take turns the ranges into requests while both buckets hold a whole
 * token. Both call Refill first, which credits the time since the last call and drops idle peers,
 * so no timer is needed.
 */
#include "Hardware/CANRequestQueue.h"

#include <algorithm>
#include <chrono>

namespace {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TCANRequestQueue::TCANRequestQueue(TClock clock)
    : FClock(clock ? std::move(clock) : TClock(SteadySeconds)), FLast(FClock()) {}

void TCANRequestQueue::Refill() {
  const double now = FClock();
  const double elapsed = std::max(0.0, now - FLast);
  FLast = now;
  FTokens = std::min(TotalBurst, FTokens + elapsed * TotalRate);
  for (TPeer& peer : FPeers) peer.Tokens = std::min(PeerBurst, peer.Tokens + elapsed * PeerRate);
  // A peer that waits for nothing and has its whole burst again is forgotten: it is
  // then no different from a new one.
  FPeers.erase(std::remove_if(FPeers.begin(), FPeers.end(),
                              [](const TPeer& peer) { return peer.Next > peer.Last && peer.Tokens >= PeerBurst; }),
               FPeers.end());
}

bool TCANRequestQueue::Put(const std::string& address, std::uint16_t port, unsigned count) {
  // Refilling first may forget an idle peer and so free a place before the limit is tested.
  Refill();
  auto peer = std::find_if(FPeers.begin(), FPeers.end(), [&](const TPeer& p) { return p.Address == address; });
  if (peer == FPeers.end()) {
    if (int(FPeers.size()) >= MaxPeers) {
      ++FRefused;
      return false;
    }
    FPeers.push_back({address, port});
    peer = FPeers.end() - 1;
  }
  peer->Port = port;
  // A known peer's tokens stay as they are, so repeated answers cannot win it a fresh burst.
  peer->Next = 1;
  peer->Last = count;
  return true;
}

std::vector<TCANRequestQueue::TRequest> TCANRequestQueue::Take() {
  Refill();
  std::vector<TRequest> requests;
  bool progress = true;
  // Each round gives a peer at most one request; a round that sends nothing ends the loop, though
  // shared tokens may remain.
  while (progress && FTokens >= 1.0) {
    progress = false;
    for (std::size_t n = 0; n < FPeers.size() && FTokens >= 1.0; ++n) {
      TPeer& peer = FPeers[(FTurn + n) % FPeers.size()];
      if (peer.Next > peer.Last || peer.Tokens < 1.0) continue;
      requests.push_back({peer.Address, peer.Port, peer.Next++});
      peer.Tokens -= 1.0;
      FTokens -= 1.0;
      progress = true;
    }
    if (!FPeers.empty()) FTurn = (FTurn + 1) % FPeers.size();
  }
  FTaken += requests.size();
  return requests;
}

long long TCANRequestQueue::Pending() const {
  long long pending = 0;
  for (const TPeer& peer : FPeers)
    if (peer.Next <= peer.Last) pending += peer.Last - peer.Next + 1;
  return pending;
}

void TCANRequestQueue::Clear() {
  // An empty range rather than an erased peer: the spent tokens stay counted.
  for (TPeer& peer : FPeers) peer.Next = peer.Last + 1;
}
