/*
 * Does rational time arithmetic in 128-bit integers and narrows the result to 64 bits as the last
 * step. Sums, differences and scale conversions multiply a value by a timescale in the wide type,
 * round where the division leaves a remainder, and end in one shared saturating step; comparison
 * cross-multiplies and never rounds. Invalid and infinite times are sorted out by their flags
 * before their values are used. The functions share no mutable state.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace media {

namespace {

using Wide = __int128;

// Integer division truncates toward zero, so half the denominator is added to the magnitude and
// the sign put back afterwards: 7/2 gives (7 + 1)/2 = 4, and -7/2 gives -4. The denominator must
// not be zero.
Wide roundedDivide(Wide numerator, Wide denominator) {
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  Wide half = denominator / 2;
  return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

// A value of `timescale` units, or the infinity it runs off to when 64 bits cannot hold it:
// a time past every representable one is later than all of them, never a wrapped number.
MediaTime saturated(Wide value, std::int32_t timescale) {
  if (value > std::numeric_limits<std::int64_t>::max()) return MediaTime::positiveInfinity();
  if (value < std::numeric_limits<std::int64_t>::min()) return MediaTime::negativeInfinity();
  return MediaTime::make(std::int64_t(value), timescale);
}

// The place of a time in the total order; only two times of rank 2 need their values compared.
int rank(const MediaTime& t) {
  if (!t.isValid()) return 0;
  if (t.flags & MediaTime::kNegativeInfinity) return 1;
  if (t.flags & MediaTime::kPositiveInfinity) return 3;
  return 2;
}

// The least common multiple is taken in 64 bits because it can outgrow 32: 600 and 44100 share
// 88200, but 90000 and 44101 would need 3969090000, so the larger scale, 90000, is used and the
// other operand gets rounded.
std::int32_t commonTimescale(std::int32_t a, std::int32_t b) {
  std::int64_t l = std::lcm(std::int64_t(a), std::int64_t(b));
  if (l <= std::numeric_limits<std::int32_t>::max()) return std::int32_t(l);
  return std::max(a, b);
}

MediaTime addSigned(const MediaTime& a, const MediaTime& b, int sign) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  if (!a.isNumeric() || !b.isNumeric()) {
    if (a.isNumeric()) {
      bool bPositive = (b.flags & MediaTime::kPositiveInfinity) != 0;
      // Subtracting an infinity flips it: for 5 - (+inf), bPositive is true and sign > 0 is false,
      // so the result is -inf.
      return (bPositive == (sign > 0)) ? MediaTime::positiveInfinity()
                                       : MediaTime::negativeInfinity();
    }
    return a;  // an infinite first operand stays what it is
  }
  std::int32_t scale = commonTimescale(a.timescale, b.timescale);
  Wide av =
      a.timescale == scale ? Wide(a.value) : roundedDivide(Wide(a.value) * scale, a.timescale);
  Wide bv =
      b.timescale == scale ? Wide(b.value) : roundedDivide(Wide(b.value) * scale, b.timescale);
  return saturated(sign > 0 ? av + bv : av - bv, scale);
}

}  // namespace

MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) {
  if (timescale <= 0) return invalid();
  return {value, timescale, kValid};
}

MediaTime MediaTime::makeWithSeconds(double seconds, std::int32_t preferredTimescale) {
  if (!std::isfinite(seconds) || preferredTimescale <= 0) {
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    return invalid();
  }
  double scaled = seconds * preferredTimescale;
  double rounded = scaled >= 0 ? std::floor(scaled + 0.5) : -std::floor(-scaled + 0.5);
  // 2^63 is the first double beyond the 64-bit range (its largest value has no double).
  if (rounded >= 9223372036854775808.0) return positiveInfinity();
  // -2^63 itself fits in 64 bits, so this bound excludes it where the upper one includes 2^63.
  if (rounded < -9223372036854775808.0) return negativeInfinity();
  return make(std::int64_t(rounded), preferredTimescale);
}

double MediaTime::seconds() const {
  if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
  if (flags & kPositiveInfinity) return std::numeric_limits<double>::infinity();
  if (flags & kNegativeInfinity) return -std::numeric_limits<double>::infinity();
  return double(value) / double(timescale);
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const {
  // A timescale of zero or less gives invalid even for an infinite time; otherwise infinite and
  // invalid times pass through unchanged.
  if (!isNumeric() || newTimescale <= 0) return newTimescale <= 0 ? invalid() : *this;
  if (newTimescale == timescale) return *this;
  return saturated(roundedDivide(Wide(value) * newTimescale, timescale), newTimescale);
}

MediaTime MediaTime::convertScaleQuickTime(std::int32_t newTimescale) const {
  if (!isNumeric() || newTimescale <= 0) return newTimescale <= 0 ? invalid() : *this;
  if (newTimescale == timescale) return *this;
  // Rounding works on the magnitude and the sign returns at the end: 1/600 at 44100 is 73.5 and
  // becomes 74, 5/600 at 30 is 0.25 and becomes 0, while -5/600 at 30 becomes -1/30.
  Wide numerator = Wide(value) * newTimescale;
  Wide magnitude = numerator < 0 ? -numerator : numerator;
  Wide q = magnitude / timescale;
  bool inexact = magnitude % timescale != 0;
  if (inexact && newTimescale > timescale) ++q;  // growing: away from zero
  if (numerator < 0 && q == 0) q = 1;            // never round a negative time to zero
  return saturated(numerator < 0 ? -q : q, newTimescale);
}

std::string MediaTime::description() const {
  if (!isValid()) return "invalid";
  if (flags & kPositiveInfinity) return "+infinity";
  if (flags & kNegativeInfinity) return "-infinity";
  return std::to_string(value) + "/" + std::to_string(timescale);
}

int compare(const MediaTime& a, const MediaTime& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Two invalid times, or two infinities of the same sign, count as equal.
  if (ra != 2) return 0;
  // Cross-multiplying keeps the order only while both timescales are positive, which make()
  // ensures: 1/2 against 300/600 compares 600 with 600.
  Wide left = Wide(a.value) * b.timescale;
  Wide right = Wide(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
  return addSigned(a, b, 1);
}
MediaTime operator-(const MediaTime& a, const MediaTime& b) {
  return addSigned(a, b, -1);
}
// On a tie the first operand is returned, with its own timescale. An invalid time ranks lowest, so
// it wins here and loses in maximum().
MediaTime minimum(const MediaTime& a, const MediaTime& b) {
  return compare(a, b) <= 0 ? a : b;
}
MediaTime maximum(const MediaTime& a, const MediaTime& b) {
  return compare(a, b) >= 0 ? a : b;
}

}  // namespace media
