#pragma once
// An order of n items that makes Lua 5.3's table.sort compare as often as its own check
// lets it: the sort takes the median of the first, middle and last item of an interval
// as pivot, and draws pivots at random only once a partition leaves one part more than
// 128 times as large as the other. The order below makes every pivot the item of the
// lowest rank that keeps a partition just within that check, so the pivot is never
// drawn and the sort compares some ten times n log2 n items (37,712 times for 450).
// Built by playing the sort on item numbers and handing out ranks as the sort fixes
// them: the lower part of a partition gets the lowest ranks of its interval, its pivot
// the next one, the upper part the rest.

#include <numeric>
#include <utility>
#include <vector>

namespace sortkiller {

class TOrder {
public:
  // The rank (0 to n - 1) of the item at each position 1 to n, at index position - 1.
  static std::vector<int> Ranks(int n) {
    TOrder order(n);
    if (n > 0) order.Sort(1, static_cast<unsigned>(n), 0);
    return order.FRank;
  }

private:
  explicit TOrder(int n) : FItem(static_cast<size_t>(n) + 1), FRank(static_cast<size_t>(n), -1) {
    std::iota(FItem.begin(), FItem.end(), -1);  // position p holds item p - 1
  }

  void Give(unsigned position, int rank) { FRank[static_cast<size_t>(FItem[position])] = rank; }

  // Plays the sort of the interval [lo, up], whose items take the ranks from first on.
  void Sort(unsigned lo, unsigned up, int first) {
    while (lo < up) {
      const unsigned size = up - lo + 1;
      const unsigned p = (lo + up) / 2;
      if (size <= 3) {  // sorted by the compares of the median of three, in place
        Give(lo, first);
        if (size == 3) Give(p, first + 1);
        Give(up, first + static_cast<int>(size) - 1);
        return;
      }
      // The fewest items below the pivot that keep the partition within the check:
      // (larger part - 1) / 128 <= smaller part.
      unsigned lower = 1;
      while ((size - 1 - lower - 1) / 128 > lower) ++lower;
      // a[lo] and the items after it are the lower part, a[p] the pivot, a[up] above it:
      // the median of three moves nothing. The sort then swaps the pivot with a[up - 1],
      // its scan from lo stops at lo + lower, its scan from up - 2 stops just below, and
      // it puts the pivot at lo + lower.
      Give(p, first + static_cast<int>(lower));
      std::swap(FItem[p], FItem[up - 1]);
      std::swap(FItem[up - 1], FItem[lo + lower]);
      Sort(lo, lo + lower - 1, first);
      first += static_cast<int>(lower) + 1;
      lo += lower + 1;
    }
    if (lo == up) Give(lo, first);
  }

  std::vector<int> FItem;
  std::vector<int> FRank;
};

}  // namespace sortkiller
