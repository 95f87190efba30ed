#include "platform/graphics/PolygonCoverage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace graphics {

namespace {

// Four fine pixels a side for each pixel; the corners are given to the fill in 1/256 of a fine
// pixel, and it steps in 1/65536.
constexpr int kFactor = 4, kShift = 8, kFixedShift = 16;
using Fixed = std::int64_t;
constexpr Fixed kFixedOne = Fixed(1) << kFixedShift, kFixedHalf = kFixedOne >> 1;
// Areas up to this many pixels get their edge coverage from one fine fill of the whole area;
// larger ones are filled in bands of about kBandArea pixels (the fine copy of a whole photo
// turned would take sixteen bytes a pixel).
constexpr double kLargestFineArea = 1 << 23;
constexpr double kBandArea = 1 << 19;

using Polygon = std::array<cv::Point, 4>;

Polygon finePolygon(const Point corners[4], const cv::Rect& area) {
  Polygon polygon;
  for (int i = 0; i < 4; ++i)
    polygon[i] = {int(std::lround(((corners[i].x - area.x) * kFactor - 0.5) * (1 << kShift))),
                  int(std::lround(((corners[i].y - area.y) * kFactor - 0.5) * (1 << kShift)))};
  return polygon;
}

int bandRowsOf(const cv::Rect& area) {
  if (double(area.width) * area.height <= kLargestFineArea) return area.height;
  return std::max(1, int(kBandArea / area.width));
}

// The polygon moved up by `rows` fine rows.
Polygon movedUp(Polygon polygon, int rows) {
  for (auto& point : polygon) point.y -= rows * (1 << kShift);
  return polygon;
}

// 64-bit products that wrap instead of overflowing, as the fill's own arithmetic does.
Fixed times(Fixed a, Fixed b) {
  return Fixed(std::uint64_t(a) * std::uint64_t(b));
}

// The columns the fill paints on each fine row, clamped to the canvas; first > last where it
// paints none. The fill takes each edge up at a fine row and steps its rounded slope from the
// edge's start from there, so a row's span depends on the polygon alone, not on the canvas's
// height: the bands of a large area share the rows of one.
struct Spans {
  std::vector<int> first, last;
  bool painted(int row) const { return first[row] <= last[row]; }
};

Spans fillSpans(const Polygon& v, int columns, int rows) {
  Spans spans{std::vector<int>(rows, 1), std::vector<int>(rows, 0)};
  auto fineRow = [](Fixed c) { return (c + (1 << kShift >> 1)) >> kShift; };
  int top = 0;
  Fixed xmin = v[0].x, xmax = v[0].x, ymin = v[0].y, ymax = v[0].y;
  for (int i = 0; i < 4; ++i) {
    if (v[i].y < ymin) {
      ymin = v[i].y;
      top = i;
    }
    ymax = std::max<Fixed>(ymax, v[i].y);
    xmin = std::min<Fixed>(xmin, v[i].x);
    xmax = std::max<Fixed>(xmax, v[i].x);
  }
  const Fixed firstRow = fineRow(ymin);
  Fixed lastRow = fineRow(ymax);
  if (fineRow(xmax) < 0 || lastRow < 0 || fineRow(xmin) >= columns || firstRow >= rows)
    return spans;
  lastRow = std::min<Fixed>(lastRow, rows - 1);

  // The two sides walk the corners from the top one, each its own way round; between them they
  // take four steps, and the fill ends when a side needs one more (so it never paints the row
  // of the bottom corner itself, but for its outline).
  struct Side {
    int corner, step;
    Fixed x, dx, endRow;
  };
  Side sides[2] = {{top, 1, -kFixedOne, 0, firstRow}, {top, 3, -kFixedOne, 0, firstRow}};
  int steps = 4;
  Fixed y = firstRow;
  for (;;) {
    for (Side& side : sides) {
      if (y < side.endRow) continue;
      int from = side.corner, to = (from + side.step) % 4;
      while (steps-- > 0) {
        const Fixed endRow = fineRow(v[to].y);
        if (endRow > y) {
          const Fixed xs = Fixed(v[from].x) * (1 << (kFixedShift - kShift));
          const Fixed xe = Fixed(v[to].x) * (1 << (kFixedShift - kShift));
          side = {to, side.step, xs, (times(xe - xs, 2) + (endRow - y)) / (2 * (endRow - y)),
                  endRow};
          break;
        }
        from = to;
        to = (to + side.step) % 4;
      }
    }
    if (steps < 0) break;
    const Fixed next = std::min({sides[0].endRow, sides[1].endRow, lastRow + 1});
    for (Fixed r = std::max<Fixed>(y, 0); r < next; ++r) {
      const Fixed a = sides[0].x + times(r - y, sides[0].dx);
      const Fixed b = sides[1].x + times(r - y, sides[1].dx);
      const Fixed x1 = (std::min(a, b) + kFixedHalf) >> kFixedShift;
      const Fixed x2 = (std::max(a, b) + kFixedHalf) >> kFixedShift;
      if (x2 >= 0 && x1 < columns) {
        spans.first[r] = int(std::max<Fixed>(x1, 0));
        spans.last[r] = int(std::min<Fixed>(x2, columns - 1));
      }
    }
    for (Side& side : sides) side.x += times(next - y, side.dx);
    y = next;
    if (y > lastRow) break;
  }
  return spans;
}

// One edge of the outline the fill draws as well: clipped to the canvas (which is why the
// outline, unlike the spans, depends on the canvas), then stepped a fine pixel at a time along
// its longer axis from its rounded start, and its rounded end. `put` gets the points inside.
template <class Put>
void outlineEdge(Fixed x1, Fixed y1, Fixed x2, Fixed y2, int columns, int rows, Put put) {
  const Fixed right = Fixed(columns) * kFixedOne - 1, bottom = Fixed(rows) * kFixedOne - 1;
  auto outside = [&](Fixed x, Fixed y) {
    return (x < 0) + (x > right) * 2 + (y < 0) * 4 + (y > bottom) * 8;
  };
  int c1 = outside(x1, y1), c2 = outside(x2, y2);
  if ((c1 & c2) == 0 && (c1 | c2) != 0) {
    if (c1 & 12) {
      const Fixed a = c1 < 8 ? 0 : bottom;
      x1 += times(a - y1, x2 - x1) / (y2 - y1);
      y1 = a;
      c1 = (x1 < 0) + (x1 > right) * 2;
    }
    if (c2 & 12) {
      const Fixed a = c2 < 8 ? 0 : bottom;
      x2 += times(a - y2, x2 - x1) / (y2 - y1);
      y2 = a;
      c2 = (x2 < 0) + (x2 > right) * 2;
    }
    if ((c1 & c2) == 0 && (c1 | c2) != 0) {
      if (c1) {
        const Fixed a = c1 == 1 ? 0 : right;
        y1 += times(a - x1, y2 - y1) / (x2 - x1);
        x1 = a;
        c1 = 0;
      }
      if (c2) {
        const Fixed a = c2 == 1 ? 0 : right;
        y2 += times(a - x2, y2 - y1) / (x2 - x1);
        x2 = a;
        c2 = 0;
      }
    }
  }
  if ((c1 | c2) != 0) return;

  auto putInside = [&](Fixed x, Fixed y) {
    if (x >= 0 && x < columns && y >= 0 && y < rows) put(int(x), int(y));
  };
  const Fixed ax = std::abs(x2 - x1), ay = std::abs(y2 - y1);
  if (ax > ay) {
    if (x2 < x1) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const Fixed yStep = times(y2 - y1, kFixedOne) / (ax | 1);
    const Fixed count = ax >> kFixedShift;
    putInside((x2 + kFixedHalf) >> kFixedShift, (y2 + kFixedHalf) >> kFixedShift);
    const Fixed x = (x1 + kFixedHalf) >> kFixedShift, y = y1 + kFixedHalf;
    for (Fixed k = 0; k <= count; ++k) putInside(x + k, (y + times(k, yStep)) >> kFixedShift);
  } else {
    if (y2 < y1) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const Fixed xStep = times(x2 - x1, kFixedOne) / (ay | 1);
    const Fixed count = ay >> kFixedShift;
    putInside((x2 + kFixedHalf) >> kFixedShift, (y2 + kFixedHalf) >> kFixedShift);
    const Fixed x = x1 + kFixedHalf, y = (y1 + kFixedHalf) >> kFixedShift;
    for (Fixed k = 0; k <= count; ++k) putInside((x + times(k, xStep)) >> kFixedShift, y + k);
  }
}

// The outline's points on a canvas, by fine row.
struct Outline {
  std::vector<int> rowStart;  // points of row r: x[rowStart[r]] ... x[rowStart[r + 1] - 1]
  std::vector<int> x;
};

Outline outlineOf(const Polygon& v, int columns, int rows) {
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < 4; ++i) {
    const cv::Point& from = v[(i + 3) % 4];
    const cv::Point& to = v[i];
    constexpr int up = 1 << (kFixedShift - kShift);
    outlineEdge(Fixed(from.x) * up, Fixed(from.y) * up, Fixed(to.x) * up, Fixed(to.y) * up, columns,
                rows, [&](int x, int y) { points.emplace_back(y, x); });
  }
  Outline outline;
  outline.rowStart.assign(rows + 1, 0);
  for (const auto& point : points) ++outline.rowStart[point.first + 1];
  for (int r = 0; r < rows; ++r) outline.rowStart[r + 1] += outline.rowStart[r];
  outline.x.resize(points.size());
  std::vector<int> at(outline.rowStart.begin(), outline.rowStart.end() - 1);
  for (const auto& point : points) outline.x[at[point.first]++] = point.second;
  return outline;
}

// The area reduction's value for a block of sixteen fine pixels of which `painted` are 255:
// the rounded mean.
constexpr std::uint8_t averageOf(int painted) {
  return std::uint8_t((255 * painted + 8) / 16);
}

// Rows of `mask` from the fine rows of one canvas: the spans (from fine row `spanRow` on) and
// the canvas's outline. A pixel whose sixteen fine pixels all lie in spans is 255, one that no
// span or outline point reaches is 0; only the others are counted fine pixel by fine pixel.
void reduce(const Spans& spans, int spanRow, const Outline& outline, int columns, cv::Mat mask) {
  std::vector<std::uint8_t> cells;
  for (int y = 0; y < mask.rows; ++y) {
    auto* out = mask.ptr<std::uint8_t>(y);
    int lo = columns, hi = -1, latestFirst = 0, earliestLast = columns - 1;
    bool allPainted = true;
    for (int r = 0; r < kFactor; ++r) {
      const int row = spanRow + y * kFactor + r, fine = y * kFactor + r;
      if (spans.painted(row)) {
        lo = std::min(lo, spans.first[row]);
        hi = std::max(hi, spans.last[row]);
        latestFirst = std::max(latestFirst, spans.first[row]);
        earliestLast = std::min(earliestLast, spans.last[row]);
      } else {
        allPainted = false;
      }
      for (int i = outline.rowStart[fine]; i < outline.rowStart[fine + 1]; ++i) {
        lo = std::min(lo, outline.x[i]);
        hi = std::max(hi, outline.x[i]);
      }
    }
    if (lo > hi) continue;
    // Pixels [fullFrom, fullTo] lie wholly in all four spans.
    int fullFrom = 1, fullTo = 0;
    if (allPainted) {
      fullFrom = (latestFirst + kFactor - 1) / kFactor;
      fullTo = (earliestLast + 1) / kFactor - 1;
    }
    auto count = [&](int from, int to) {
      if (from > to) return;
      const int fineFrom = from * kFactor, fineWidth = (to - from + 1) * kFactor;
      cells.assign(std::size_t(fineWidth) * kFactor, 0);
      for (int r = 0; r < kFactor; ++r) {
        std::uint8_t* cellRow = cells.data() + std::size_t(r) * fineWidth;
        const int row = spanRow + y * kFactor + r, fine = y * kFactor + r;
        const int a = std::max(spans.first[row], fineFrom);
        const int b = std::min(spans.last[row], fineFrom + fineWidth - 1);
        if (a <= b) std::memset(cellRow + (a - fineFrom), 1, std::size_t(b - a + 1));
        for (int i = outline.rowStart[fine]; i < outline.rowStart[fine + 1]; ++i) {
          const int x = outline.x[i] - fineFrom;
          if (x >= 0 && x < fineWidth) cellRow[x] = 1;
        }
      }
      for (int c = from; c <= to; ++c) {
        int painted = 0;
        for (int r = 0; r < kFactor; ++r)
          for (int i = 0; i < kFactor; ++i)
            painted += cells[std::size_t(r) * fineWidth + (c - from) * kFactor + i];
        out[c] = averageOf(painted);
      }
    };
    const int coarseLo = lo / kFactor, coarseHi = hi / kFactor;
    if (fullFrom <= fullTo) {
      std::memset(out + fullFrom, 255, std::size_t(fullTo - fullFrom + 1));
      count(coarseLo, std::min(coarseHi, fullFrom - 1));
      count(std::max(coarseLo, fullTo + 1), coarseHi);
    } else {
      count(coarseLo, coarseHi);
    }
  }
}

}  // namespace

cv::Mat polygonCoverage(const Point corners[4], const cv::Rect& area) {
  cv::Mat mask(area.size(), CV_8UC1, cv::Scalar(0));
  if (area.empty()) return mask;
  const Polygon polygon = finePolygon(corners, area);
  const int columns = area.width * kFactor;
  const Spans spans = fillSpans(polygon, columns, area.height * kFactor);
  const int bandRows = bandRowsOf(area);
  for (int top = 0; top < area.height; top += bandRows) {
    const int rows = std::min(bandRows, area.height - top);
    const Outline outline = outlineOf(movedUp(polygon, top * kFactor), columns, rows * kFactor);
    reduce(spans, top * kFactor, outline, columns, mask.rowRange(top, top + rows));
  }
  return mask;
}

cv::Mat polygonCoverageReference(const Point corners[4], const cv::Rect& area) {
  cv::Mat mask(area.size(), CV_8UC1, cv::Scalar(0));
  if (area.empty()) return mask;
  const Polygon polygon = finePolygon(corners, area);
  const int bandRows = bandRowsOf(area);
  cv::Mat fine;
  for (int top = 0; top < area.height; top += bandRows) {
    const int rows = std::min(bandRows, area.height - top);
    fine.create(rows * kFactor, area.width * kFactor, CV_8UC1);
    fine.setTo(cv::Scalar(0));
    const Polygon moved = movedUp(polygon, top * kFactor);
    cv::fillConvexPoly(fine, moved.data(), 4, cv::Scalar(255), cv::LINE_8, kShift);
    cv::Mat band = mask.rowRange(top, top + rows);
    cv::resize(fine, band, band.size(), 0, 0, cv::INTER_AREA);
  }
  return mask;
}

}  // namespace graphics
