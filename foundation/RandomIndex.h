#pragma once
// Uniform random choices: bytes from the kernel's secure generator (foundation::fillRandomBytes),
// turned into indexes by multiply-and-reject so that no index is favoured.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/RandomBytes.h"

namespace foundation {

// Requires: n > 0. Returns a uniform integer in [0, n).
std::uint64_t randomIndexBelow(std::uint64_t n);

// The same rule over a given source of 64-bit words (tests drive it with fixed words).
std::uint64_t randomIndexBelow(std::uint64_t n, const std::function<std::uint64_t()>& nextWord);

// A uniform random permutation: for j from the first to the second-to-last position, draws
// d = randomIndexBelow(count - j) and swaps positions j and j + d when d is not 0.
template <class T>
void shuffleUniformly(std::vector<T>& items) {
  if (items.size() < 2) return;
  for (std::size_t j = 0; j + 1 < items.size(); ++j) {
    auto d = static_cast<std::size_t>(randomIndexBelow(items.size() - j));
    if (d != 0) std::swap(items[j], items[j + d]);
  }
}

// A uniform double in [lo, hi], both bounds reachable. Requires: hi - lo finite.
double randomValueInClosedRange(double lo, double hi);

}  // namespace foundation
