#pragma once
// Media times in the manner of CoreMedia: a rational value / timescale with flags for the
// invalid and infinite times. Times of different timescales compare and add exactly. Arithmetic
// never wraps: a result beyond the 64-bit range of values is the infinity of its sign.

#include <compare>
#include <cstdint>
#include <string>

namespace media {

struct MediaTime {
  enum Flags : std::uint32_t { kValid = 1, kPositiveInfinity = 4, kNegativeInfinity = 8 };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;

  // Requires: timescale > 0 (otherwise the result is invalid).
  static MediaTime make(std::int64_t value, std::int32_t timescale);
  // Rounds to the nearest unit of the timescale, halves away from zero; beyond the 64-bit range,
  // the infinity of the sign.
  static MediaTime makeWithSeconds(double seconds, std::int32_t preferredTimescale);
  static MediaTime zero() { return make(0, 1); }
  static MediaTime invalid() { return {}; }
  static MediaTime positiveInfinity() { return {0, 1, kValid | kPositiveInfinity}; }
  static MediaTime negativeInfinity() { return {0, 1, kValid | kNegativeInfinity}; }

  bool isValid() const { return (flags & kValid) != 0; }
  bool isNumeric() const { return isValid() && !(flags & (kPositiveInfinity | kNegativeInfinity)); }
  double seconds() const;
  // The same time at another timescale, rounded halves away from zero.
  MediaTime convertScale(std::int32_t newTimescale) const;
  // The same time at another timescale rounded the QuickTime way: toward zero when the scale
  // shrinks, away from zero when it grows, and a negative time never becomes zero (it becomes
  // -1/newTimescale).
  MediaTime convertScaleQuickTime(std::int32_t newTimescale) const;
  std::string description() const;
};

// Total order: invalid < -inf < numbers < +inf; numbers compare by exact rational value.
int compare(const MediaTime& a, const MediaTime& b);
inline std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
  int c = compare(a, b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}
inline bool operator==(const MediaTime& a, const MediaTime& b) {
  return compare(a, b) == 0;
}

// Exact where the common timescale fits in 32 bits, else at the larger of the two scales.
MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);
MediaTime minimum(const MediaTime& a, const MediaTime& b);
MediaTime maximum(const MediaTime& a, const MediaTime& b);

struct TimeRange {
  MediaTime start = MediaTime::zero();
  MediaTime duration = MediaTime::zero();
  MediaTime end() const { return start + duration; }
  bool containsTime(const MediaTime& t) const { return t >= start && t < end(); }
};

}  // namespace media
