#include "foundation/RandomIndex.h"

namespace foundation {

std::uint64_t randomIndexBelow(std::uint64_t n, const std::function<std::uint64_t()>& nextWord) {
  using u128 = unsigned __int128;
  u128 m = static_cast<u128>(nextWord()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    std::uint64_t t = (0 - n) % n;  // (2^64 - n) mod n
    while (low < t) {
      m = static_cast<u128>(nextWord()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

std::uint64_t randomIndexBelow(std::uint64_t n) {
  return randomIndexBelow(n, [] {
    std::uint64_t word;
    fillRandomBytes(&word, sizeof word);
    return word;
  });
}

double randomValueInClosedRange(double lo, double hi) {
  constexpr std::uint64_t steps = std::uint64_t(1) << 53;
  double width = hi - lo;
  std::uint64_t k = randomIndexBelow(steps + 1);
  if (k == steps) return hi;
  return lo + width * (static_cast<double>(k) * 0x1p-53);
}

}  // namespace foundation
