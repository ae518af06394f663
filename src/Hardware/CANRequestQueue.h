#pragma once
// TCANRequestQueue: the parameter requests the CAN monitor's parameter page sends to the
// boards that answered a parameter directory. A directory answer asks for parameters 1
// to n; the requests wait here and leave a few at a time, at most PeerRate a second to
// one address and TotalRate a second in all (after bursts of PeerBurst and TotalBurst),
// so that a datagram full of answers, from a forged address perhaps, never makes the
// program flood anyone. A new answer of a peer replaces what that peer still waits for;
// at most MaxPeers addresses are tracked, and answers of further ones are refused and
// counted. Costs are constant per answer and linear in what leaves.
//
// Not thread-safe; the page uses it on the GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TCANRequestQueue {
public:
  static constexpr int MaxPeers = 8;
  static constexpr double PeerRate = 200.0;
  static constexpr double TotalRate = 800.0;
  static constexpr double PeerBurst = 16.0;
  static constexpr double TotalBurst = 64.0;

  struct TRequest {
    std::string Address;
    std::uint16_t Port = 0;
    unsigned Parameter = 0;
  };
  // Seconds on a steady clock; the default reads std::chrono::steady_clock.
  using TClock = std::function<double()>;

  explicit TCANRequestQueue(TClock clock = {});

  // Parameters 1 to count of the peer wait (replacing what it still waited for); false
  // (nothing waits) when MaxPeers other addresses are tracked.
  bool Put(const std::string& address, std::uint16_t port, unsigned count);
  // The requests that may leave now, taken from the peers in turn.
  std::vector<TRequest> Take();
  // Requests waiting in all.
  long long Pending() const;
  std::uint64_t Refused() const { return FRefused; }
  std::uint64_t Taken() const { return FTaken; }
  void Clear();

private:
  struct TPeer {
    std::string Address;
    std::uint16_t Port = 0;
    unsigned Next = 1;
    unsigned Last = 0;
    double Tokens = PeerBurst;
  };
  void Refill();

  TClock FClock;
  double FLast = 0;
  double FTokens = TotalBurst;
  std::vector<TPeer> FPeers;
  std::size_t FTurn = 0;
  std::uint64_t FRefused = 0;
  std::uint64_t FTaken = 0;
};
