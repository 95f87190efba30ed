#include "platform/vision/FaceLandmarks.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/opencv/to_open_cv.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>

namespace vision {

namespace {

// The compact copy: a header, then the predictor's arrays one after another, all 4-byte values
// in the machine's order:
//   mean shape          float  [2 * parts]
//   anchors             uint32 [cascades * features]   the landmark each feature pixel hangs on
//   deltas              float  [cascades * features * 2]
//   split indices       uint32 [cascades * trees * splits * 2]
//   split thresholds    float  [cascades * trees * splits]
//   leaves              float  [cascades * trees * (splits + 1) * 2 * parts]
//   face detector       dlib's serialised frontal face detector, detectorBytes long
// Every tree is complete and of one depth, as dlib trains them.
constexpr char kCompactMagic[8] = {'V', 'I', 'V', 'I', 'L', 'M', 'K', '1'};

struct CompactHeader {
  char magic[8];
  std::uint32_t parts, cascades, trees, splits, features, detectorBytes;
  std::uint64_t payloadBytes;
  std::uint64_t digest;  // of the payload, digestOf
};

struct Dimensions {
  std::uint64_t parts, cascades, trees, splits, features;
  std::uint64_t shapeValues() const { return 2 * parts; }
  std::uint64_t anchorCount() const { return cascades * features; }
  std::uint64_t splitCount() const { return cascades * trees * splits; }
  std::uint64_t leafValues() const { return cascades * trees * (splits + 1) * shapeValues(); }
  std::uint64_t arrayBytes() const {
    return 4 * (shapeValues() + anchorCount() * 3 + splitCount() * 3 + leafValues());
  }
  // Bounds far above any trained predictor keep the sizes from overflowing.
  bool plausible() const {
    return parts == 68 && cascades >= 1 && cascades <= 64 && trees >= 1 && trees <= 10000 &&
           splits >= 1 && splits <= 1023 && ((splits + 1) & splits) == 0 && features >= 1 &&
           features <= 100000;
  }
};

// A 64-bit digest in four independent lanes, so that checking 70 MB runs near memory speed.
// It guards against a truncated or damaged copy, not against a forger.
std::uint64_t digestOf(const unsigned char* data, std::size_t size) {
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                            0x082EFA98EC4E6C89ull};
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32)
    for (int l = 0; l < 4; ++l) {
      std::uint64_t word;
      std::memcpy(&word, data + at + 8 * l, 8);
      lanes[l] = (lanes[l] ^ word) * kPrime;
      lanes[l] ^= lanes[l] >> 29;
    }
  std::uint64_t digest = size;
  for (; at < size; ++at) digest = (digest ^ data[at]) * kPrime;
  for (auto lane : lanes) digest = (digest ^ lane) * kPrime ^ (digest >> 31);
  return digest;
}

}  // namespace

// The predictor's arrays, over the mapped compact file or over a buffer parsed from dlib's file.
struct LandmarkModel::Predictor {
  Dimensions size{};
  dlib::matrix<float, 0, 1> initialShape;
  std::vector<std::vector<unsigned long>> anchors;          // per cascade
  std::vector<std::vector<dlib::vector<float, 2>>> deltas;  // per cascade
  const std::uint32_t* splitIndices = nullptr;
  const float* thresholds = nullptr;
  const float* leaves = nullptr;
  std::vector<unsigned char> owned;  // the payload when parsed from dlib's file
  std::optional<dlib::frontal_face_detector> faceDetector;  // from a compact copy
  void* mapping = nullptr;
  std::size_t mappingBytes = 0;

  ~Predictor() {
    if (mapping) ::munmap(mapping, mappingBytes);
  }

  // The digest reads the whole file at load, which would leave all of its 64 MB in the process
  // before any face is looked for. The mapping only ever reads the file: dropped from the
  // process, its pages stay in the system's cache and the predictions bring back what they read
  // (not dropped after each prediction: live mode predicts every frame, and would map and drop
  // tens of megabytes a frame).
  void restPages() const {
    if (mapping) ::madvise(mapping, mappingBytes, MADV_DONTNEED);
  }

  // Requires a payload of size.arrayBytes() bytes that outlives the predictor. Ensures: false
  // when an index points outside its array or a value outside the range a face box holds.
  bool adopt(const Dimensions& dimensions, const unsigned char* payload) {
    size = dimensions;
    const auto* shape = reinterpret_cast<const float*>(payload);
    const auto* anchorValues = reinterpret_cast<const std::uint32_t*>(shape + size.shapeValues());
    const auto* deltaValues = reinterpret_cast<const float*>(anchorValues + size.anchorCount());
    splitIndices = reinterpret_cast<const std::uint32_t*>(deltaValues + 2 * size.anchorCount());
    thresholds = reinterpret_cast<const float*>(splitIndices + 2 * size.splitCount());
    leaves = thresholds + size.splitCount();
    initialShape.set_size(long(size.shapeValues()));
    for (std::uint64_t i = 0; i < size.shapeValues(); ++i) initialShape(long(i)) = shape[i];
    anchors.assign(size.cascades, {});
    deltas.assign(size.cascades, {});
    for (std::uint64_t c = 0; c < size.cascades; ++c) {
      for (std::uint64_t f = 0; f < size.features; ++f) {
        std::uint64_t at = c * size.features + f;
        if (anchorValues[at] >= size.parts) return false;
        anchors[c].push_back(anchorValues[at]);
        deltas[c].emplace_back(deltaValues[2 * at], deltaValues[2 * at + 1]);
      }
    }
    for (std::uint64_t i = 0; i < 2 * size.splitCount(); ++i)
      if (splitIndices[i] >= size.features) return false;
    // Shapes, feature offsets and leaf steps are in units of the face's box (a trained predictor's
    // lie within about 1); thresholds compare pixel values. Past these bounds the sums of a
    // cascade leave the range of the image coordinates they are turned into.
    auto within = [](const float* values, std::uint64_t count, float bound) {
      for (std::uint64_t i = 0; i < count; ++i)
        if (!(std::fabs(values[i]) <= bound)) return false;
      return true;
    };
    // The leaves are nearly all of the predictor's bytes: their quarters are checked side by
    // side.
    constexpr std::uint64_t kLeafParts = 4;
    const std::uint64_t part = (size.leafValues() + kLeafParts - 1) / kLeafParts;
    std::vector<std::future<bool>> leafParts;
    for (std::uint64_t at = part; at < size.leafValues(); at += part)
      leafParts.push_back(std::async(std::launch::async, [&within, this, at, part] {
        return within(leaves + at, std::min(part, size.leafValues() - at), kMaximumShapeValue);
      }));
    bool inRange = within(shape, size.shapeValues(), kMaximumShapeValue) &&
                   within(deltaValues, 2 * size.anchorCount(), kMaximumShapeValue) &&
                   within(leaves, std::min(part, size.leafValues()), kMaximumShapeValue) &&
                   within(thresholds, size.splitCount(), kMaximumThreshold);
    for (auto& leafPart : leafParts) inRange = leafPart.get() && inRange;
    return inRange;
  }

  static constexpr float kMaximumShapeValue = 16;
  static constexpr float kMaximumThreshold = 1024;
};

namespace {

std::unique_ptr<LandmarkModel::Predictor> mapCompact(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < off_t(sizeof(CompactHeader))) {
    ::close(fd);
    throw std::runtime_error(path + " is too short for a compact predictor");
  }
  std::size_t bytes = std::size_t(status.st_size);
  void* mapping = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (mapping == MAP_FAILED) throw std::runtime_error("cannot map " + path);
  auto predictor = std::make_unique<LandmarkModel::Predictor>();
  predictor->mapping = mapping;
  predictor->mappingBytes = bytes;
  CompactHeader header;
  std::memcpy(&header, mapping, sizeof header);
  Dimensions dimensions{header.parts, header.cascades, header.trees, header.splits,
                        header.features};
  const auto* payload = static_cast<const unsigned char*>(mapping) + sizeof header;
  if (!dimensions.plausible() ||
      header.payloadBytes != dimensions.arrayBytes() + header.detectorBytes ||
      header.payloadBytes != bytes - sizeof header)
    throw std::runtime_error(path + " is not a whole compact 68-point predictor");
  // The digest is taken while the arrays are checked; a file that fails both is told by its
  // digest.
  auto digested = std::async(std::launch::async, [payload, &header] {
    return digestOf(payload, header.payloadBytes) == header.digest;
  });
  const bool adopted = predictor->adopt(dimensions, payload);
  if (!digested.get()) throw std::runtime_error(path + " does not match its digest");
  if (!adopted)
    throw std::runtime_error(path + " holds an index or a value outside its arrays' range");
  if (header.detectorBytes > 0) {
    std::istringstream in(std::string(
        reinterpret_cast<const char*>(payload + dimensions.arrayBytes()), header.detectorBytes));
    predictor->faceDetector.emplace();
    dlib::deserialize(*predictor->faceDetector, in);
  }
  // Every page was read for the digest and the checks of the values; the predictions bring
  // back what they read.
  predictor->restPages();
  return predictor;
}

// dlib's file as the compact payload.
std::pair<Dimensions, std::vector<unsigned char>> parseDlib(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  int version = 0;
  dlib::matrix<float, 0, 1> initialShape;
  std::vector<std::vector<dlib::impl::regression_tree>> forests;
  std::vector<std::vector<unsigned long>> anchors;
  std::vector<std::vector<dlib::vector<float, 2>>> deltas;
  dlib::deserialize(version, in);
  if (version != 1) throw std::runtime_error(path + " is not a dlib shape predictor");
  dlib::deserialize(initialShape, in);
  dlib::deserialize(forests, in);
  dlib::deserialize(anchors, in);
  dlib::deserialize(deltas, in);
  if (initialShape.size() != 136 || forests.empty() || forests.front().empty() ||
      anchors.size() != forests.size() || deltas.size() != forests.size() ||
      anchors.front().empty())
    throw std::runtime_error(path + " is not a 68-point predictor");
  Dimensions size{68, forests.size(), forests.front().size(), forests.front().front().splits.size(),
                  anchors.front().size()};
  if (!size.plausible()) throw std::runtime_error(path + " is not a 68-point predictor");
  std::vector<float> floats;
  std::vector<std::uint32_t> indices;
  std::vector<unsigned char> payload(size.arrayBytes());
  unsigned char* out = payload.data();
  auto put = [&](const void* data, std::size_t bytes) {
    std::memcpy(out, data, bytes);
    out += bytes;
  };
  for (long i = 0; i < initialShape.size(); ++i) put(&initialShape(i), 4);
  for (std::size_t c = 0; c < forests.size(); ++c) {
    if (anchors[c].size() != size.features || deltas[c].size() != size.features ||
        forests[c].size() != size.trees)
      throw std::runtime_error(path + ": the cascades differ in size");
    for (auto anchor : anchors[c]) {
      std::uint32_t value = std::uint32_t(anchor);
      put(&value, 4);
    }
  }
  for (const auto& cascade : deltas)
    for (const auto& delta : cascade) {
      float xy[2] = {delta.x(), delta.y()};
      put(xy, 8);
    }
  for (const auto& cascade : forests)
    for (const auto& tree : cascade) {
      if (tree.splits.size() != size.splits || tree.leaf_values.size() != size.splits + 1)
        throw std::runtime_error(path + ": the trees differ in depth");
      for (const auto& split : tree.splits) {
        std::uint32_t pair[2] = {std::uint32_t(split.idx1), std::uint32_t(split.idx2)};
        put(pair, 8);
      }
    }
  for (const auto& cascade : forests)
    for (const auto& tree : cascade)
      for (const auto& split : tree.splits) put(&split.thresh, 4);
  for (const auto& cascade : forests)
    for (const auto& tree : cascade)
      for (const auto& leaf : tree.leaf_values) {
        if (leaf.size() != 136) throw std::runtime_error(path + ": a leaf of the wrong size");
        put(&leaf(0), 136 * 4);
      }
  return {size, std::move(payload)};
}

bool isCompact(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  return in.read(magic, 8) && std::memcmp(magic, kCompactMagic, 8) == 0;
}

}  // namespace

// dlib's detector comes as a compressed text that takes a good part of a second to decode: it
// is decoded once, and every detector starts as a copy (each needs its own, it scans in place).
// The detector is several filters (frontal, turned left and right...) over one pyramid of HOG
// features: the pyramid is made once and the filters run side by side, and their finds are
// put together as dlib's detector puts them, so the boxes are dlib's own.
struct FaceDetector::Detector {
  using Scanner = dlib::frontal_face_detector::image_scanner_type;

  static const dlib::frontal_face_detector& decoded() {
    static const dlib::frontal_face_detector prototype = dlib::get_frontal_face_detector();
    return prototype;
  }
  Detector() : Detector(decoded()) {}
  explicit Detector(const dlib::frontal_face_detector& stored)
      : overlaps(stored.get_overlap_tester()) {
    scanner.copy_configuration(stored.get_scanner());
    for (unsigned long i = 0; i < stored.num_detectors(); ++i) {
      filters.push_back(scanner.build_fhog_filterbank(stored.get_w(i)));
      thresholds.push_back(stored.get_w(i)(long(scanner.get_num_dimensions())));
    }
  }

  // The rows [first, last) of dlib's bilinear resize_image of a grey picture into `out` (sized
  // already): the same arithmetic in the same order, each row's position summed from the top as
  // dlib sums it, so that rows made apart are the rows dlib makes.
  template <typename In>
  static void resizeRows(const In& inImage, dlib::array2d<unsigned char>& outImage, long first,
                         long last) {
    dlib::const_image_view<In> in(inImage);
    dlib::image_view<dlib::array2d<unsigned char>> out(outImage);
    if (out.size() == 0 || in.size() == 0) return;
    using T = unsigned char;
    const double xScale = (in.nc() - 1) / (double)std::max<long>((out.nc() - 1), 1);
    const double yScale = (in.nr() - 1) / (double)std::max<long>((out.nr() - 1), 1);
    double y = -yScale;
    for (long r = 0; r < first; ++r) y += yScale;
    for (long r = first; r < last; ++r) {
      y += yScale;
      const long top = static_cast<long>(std::floor(y));
      const long bottom = std::min(top + 1, in.nr() - 1);
      const double tbFrac = y - top;
      double x = -4 * xScale;
      const dlib::simd4f tbFracs = tbFrac;
      const dlib::simd4f invTbFracs = 1 - tbFrac;
      const dlib::simd4f xSteps = 4 * xScale;
      dlib::simd4f xs(x, x + xScale, x + 2 * xScale, x + 3 * xScale);
      long c = 0;
      for (;; c += 4) {
        xs += xSteps;
        dlib::simd4i left = dlib::simd4i(xs);
        dlib::simd4f lrFracs = xs - left;
        dlib::simd4f invLrFracs = 1 - lrFracs;
        dlib::simd4i right = left + 1;
        dlib::simd4f tlf = invTbFracs * invLrFracs;
        dlib::simd4f trf = invTbFracs * lrFracs;
        dlib::simd4f blf = tbFracs * invLrFracs;
        dlib::simd4f brf = tbFracs * lrFracs;
        dlib::int32 fleft[4];
        dlib::int32 fright[4];
        left.store(fleft);
        right.store(fright);
        if (fright[3] >= in.nc()) break;
        dlib::simd4f tl(in[top][fleft[0]], in[top][fleft[1]], in[top][fleft[2]], in[top][fleft[3]]);
        dlib::simd4f tr(in[top][fright[0]], in[top][fright[1]], in[top][fright[2]],
                        in[top][fright[3]]);
        dlib::simd4f bl(in[bottom][fleft[0]], in[bottom][fleft[1]], in[bottom][fleft[2]],
                        in[bottom][fleft[3]]);
        dlib::simd4f br(in[bottom][fright[0]], in[bottom][fright[1]], in[bottom][fright[2]],
                        in[bottom][fright[3]]);
        dlib::simd4f made = dlib::simd4f(tlf * tl + trf * tr + blf * bl + brf * br);
        float fout[4];
        made.store(fout);
        for (int i = 0; i < 4; ++i) out[r][c + i] = static_cast<T>(fout[i] + 0.5);
      }
      x = -xScale + c * xScale;
      for (; c < out.nc(); ++c) {
        x += xScale;
        const long left = static_cast<long>(std::floor(x));
        const long right = std::min(left + 1, in.nc() - 1);
        const float lrFrac = x - left;
        float tl = 0, tr = 0, bl = 0, br = 0;
        dlib::assign_pixel(tl, in[top][left]);
        dlib::assign_pixel(tr, in[top][right]);
        dlib::assign_pixel(bl, in[bottom][left]);
        dlib::assign_pixel(br, in[bottom][right]);
        float temp = (1 - tbFrac) * ((1 - lrFrac) * tl + lrFrac * tr) +
                     tbFrac * ((1 - lrFrac) * bl + lrFrac * br);
        dlib::assign_pixel(out[r][c], temp);
      }
    }
  }

  // Rows [top, bottom) of a level's picture as a picture of the level's own type: the features
  // are taken by the code built for that type (built for another, it may round otherwise).
  static dlib::cv_image<unsigned char> rowsOf(const dlib::cv_image<unsigned char>& image, long top,
                                              long bottom) {
    cv::Mat whole(int(image.nr()), int(image.nc()), CV_8UC1,
                  const_cast<void*>(dlib::image_data(image)), std::size_t(image.width_step()));
    cv::Mat rows = whole.rowRange(int(top), int(bottom));
    return dlib::cv_image<unsigned char>(cvIplImage(rows));
  }
  static dlib::array2d<unsigned char> rowsOf(const dlib::array2d<unsigned char>& image, long top,
                                             long bottom) {
    dlib::array2d<unsigned char> rows(bottom - top, image.nc());
    for (long r = top; r < bottom; ++r)
      std::memcpy(&rows[r - top][0], &image[r][0], std::size_t(image.nc()));
    return rows;
  }

  // The HOG rows [first, last) of a level, taken from a band of its picture: the band starts
  // a cell above the cells those rows read and ends three cells below them (or at the picture's
  // foot), on the cells' own grid, so that every pixel row those cells gather from is summed,
  // in the same order, as over the whole picture. The rows go to their place in `features`.
  template <typename Image>
  void extractRows(const Image& image, dlib::array<dlib::array2d<float>>& features, long first,
                   long last) const {
    const auto& extract = scanner.get_feature_extractor();
    const long cell = long(scanner.get_cell_size());
    const int windowWidth = int(scanner.get_fhog_window_width());
    const int windowHeight = int(scanner.get_fhog_window_height());
    const long rows = long(dlib::num_rows(image));
    const long top = std::max(0L, cell * (first - 1));
    long bottom = cell * (last + 3);
    if (bottom >= rows) bottom = rows;
    dlib::array<dlib::array2d<float>> band;
    extract(rowsOf(image, top, bottom), band, int(cell), windowHeight, windowWidth);
    const long shift = top / cell;
    const long padding = (windowHeight - 1) / 2;
    for (std::size_t plane = 0; plane < band.size(); ++plane)
      for (long row = first; row < last; ++row)
        std::memcpy(&features[plane][padding + row][0], &band[plane][padding + row - shift][0],
                    sizeof(float) * std::size_t(features[plane].nc()));
  }

  // The levels of the pyramid as dlib makes them, each from the one before, and their HOG
  // features, each level's the ones dlib takes of it, all in bands side by side: a level's rows
  // are made in bands once the level above it is whole, and a level's features in bands of
  // rows once it is whole. The pieces of work are taken in order and each waits only for
  // pieces before it, so that with one thread they run one after another.
  template <typename Image>
  void load(const Image& image) {
    static_assert(std::is_same_v<Scanner::pyramid_type, dlib::pyramid_down<6>>);
    const int cell = int(scanner.get_cell_size());
    const int windowWidth = int(scanner.get_fhog_window_width());
    const int windowHeight = int(scanner.get_fhog_window_height());
    Scanner::pyramid_type down;
    unsigned long count = 0;
    dlib::rectangle rect = dlib::get_rect(image);
    do {
      rect = down.rect_down(rect);
      ++count;
    } while (rect.width() >= scanner.get_min_pyramid_layer_width() &&
             rect.height() >= scanner.get_min_pyramid_layer_height() &&
             count < scanner.get_max_pyramid_levels());
    if (features.max_size() < count) features.set_max_size(count);
    features.set_size(count);
    // Level 0 is the picture; level l > 0 is smaller[l - 1], of pyramid_down<6>'s size.
    std::vector<dlib::array2d<unsigned char>> smaller(count - 1);
    long levelRows = long(dlib::num_rows(image)), levelColumns = long(dlib::num_columns(image));
    for (auto& level : smaller) {
      levelRows = long((5 * levelRows) / 6 + 0.5);
      levelColumns = long((5 * levelColumns) / 6 + 0.5);
      level.set_size(levelRows, levelColumns);
    }
    auto rowsOf = [&](std::size_t level) {
      return level == 0 ? long(dlib::num_rows(image)) : smaller[level - 1].nr();
    };
    // A level's HOG rows, as extract_fhog_features counts them.
    auto hogRowsOf = [&](std::size_t level) {
      const long columns = level == 0 ? long(dlib::num_columns(image)) : smaller[level - 1].nc();
      const int cellRows = int(float(rowsOf(level)) / float(cell) + 0.5);
      const int cellColumns = int(float(columns) / float(cell) + 0.5);
      return std::pair<long, long>(std::max(cellRows - 2, 0), std::max(cellColumns - 2, 0));
    };
    constexpr long kMostBands = 4;
    constexpr long kLeastRowsABand = 96;     // picture rows made in a band
    constexpr long kLeastHogRowsABand = 16;  // HOG rows taken in a band
    struct Piece {
      bool makesRows;  // else takes features
      std::size_t level;
      long first, last;
    };
    std::vector<Piece> pieces;
    std::vector<int> bandsOfLevel(count, 0);
    auto addBands = [&](bool makesRows, std::size_t level, long total, long least) {
      const long bands = std::clamp(total / least, 1L, kMostBands);
      for (long b = 0; b < bands; ++b)
        pieces.push_back({makesRows, level, total * b / bands, total * (b + 1) / bands});
      return int(bands);
    };
    for (std::size_t level = 0; level < count; ++level) {
      if (level + 1 < count)
        bandsOfLevel[level + 1] = addBands(true, level + 1, rowsOf(level + 1), kLeastRowsABand);
      const auto [hogRows, hogColumns] = hogRowsOf(level);
      if (hogRows >= 2 * kLeastHogRowsABand && hogColumns > 0) {
        dlib::impl_fhog::init_hog(features[level], int(hogRows), int(hogColumns), windowHeight,
                                  windowWidth);
        addBands(false, level, hogRows, kLeastHogRowsABand);
      } else {
        pieces.push_back({false, level, 0, -1});  // the level whole
      }
    }
    std::vector<std::atomic<int>> madeBands(count);
    auto waitForLevel = [&](std::size_t level) {
      if (level == 0) return;
      for (int now = madeBands[level].load(); now < bandsOfLevel[level];
           now = madeBands[level].load())
        madeBands[level].wait(now);
    };
    std::atomic<std::size_t> next{0};
    cv::parallel_for_(cv::Range(0, int(pieces.size())), [&](const cv::Range& range) {
      for (int n = range.start; n < range.end; ++n) {
        const Piece& piece = pieces[next.fetch_add(1)];
        if (piece.makesRows) {
          waitForLevel(piece.level - 1);
          if (piece.level == 1)
            resizeRows(image, smaller[0], piece.first, piece.last);
          else
            resizeRows(smaller[piece.level - 2], smaller[piece.level - 1], piece.first, piece.last);
          madeBands[piece.level].fetch_add(1);
          madeBands[piece.level].notify_all();
          continue;
        }
        waitForLevel(piece.level);
        auto& into = features[piece.level];
        if (piece.level == 0) {
          if (piece.last < 0)
            scanner.get_feature_extractor()(image, into, cell, windowHeight, windowWidth);
          else
            extractRows(image, into, piece.first, piece.last);
        } else {
          const auto& level = smaller[piece.level - 1];
          if (piece.last < 0)
            scanner.get_feature_extractor()(level, into, cell, windowHeight, windowWidth);
          else
            extractRows(level, into, piece.first, piece.last);
        }
      }
    });
  }

  // What scan_fhog_pyramid::detect finds with one filter on one level of the loaded pyramid,
  // in its order.
  void detect(std::size_t filter, std::size_t level,
              std::vector<std::pair<double, dlib::rectangle>>& found) const {
    const long windowWidth = long(scanner.get_fhog_window_width());
    const long windowHeight = long(scanner.get_fhog_window_height());
    const long padding = long(scanner.get_padding());
    const auto& extract = scanner.get_feature_extractor();
    Scanner::pyramid_type down;
    dlib::array2d<float> saliency;
    const dlib::rectangle area =
        dlib::impl::apply_filters_to_fhog(filters[filter], features[level], saliency);
    for (long r = area.top(); r <= area.bottom(); ++r)
      for (long c = area.left(); c <= area.right(); ++c)
        if (saliency[r][c] >= thresholds[filter]) {
          dlib::rectangle box = extract.feats_to_image(
              dlib::centered_rect(dlib::point(c, r), windowWidth - 2 * padding,
                                  windowHeight - 2 * padding),
              int(scanner.get_cell_size()), int(windowHeight), int(windowWidth));
          found.emplace_back(saliency[r][c], down.rect_up(box, level));
        }
  }

  template <typename Image>
  std::vector<dlib::rectangle> find(const Image& image) {
    load(image);
    // Every filter on every level side by side; a filter's finds are then put in dlib's order:
    // level by level, then the most certain first.
    const std::size_t levels = features.size();
    std::vector<std::vector<std::pair<double, dlib::rectangle>>> perLevel(filters.size() * levels);
    cv::parallel_for_(cv::Range(0, int(perLevel.size())), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i)
        detect(std::size_t(i) / levels, std::size_t(i) % levels, perLevel[std::size_t(i)]);
    });
    std::vector<std::vector<std::pair<double, dlib::rectangle>>> found(filters.size());
    for (std::size_t f = 0; f < filters.size(); ++f) {
      for (std::size_t l = 0; l < levels; ++l)
        found[f].insert(found[f].end(), perLevel[f * levels + l].begin(),
                        perLevel[f * levels + l].end());
      std::sort(found[f].rbegin(), found[f].rend(), dlib::impl::compare_pair_rect);
    }
    // Every filter's finds in the filters' order, the most certain first, each kept unless it
    // overlaps one kept before.
    std::vector<dlib::rect_detection> all;
    for (std::size_t i = 0; i < found.size(); ++i)
      for (const auto& [score, rect] : found[i]) all.push_back({score - thresholds[i], i, rect});
    if (filters.size() > 1) std::sort(all.rbegin(), all.rend());
    std::vector<dlib::rectangle> kept;
    for (const auto& candidate : all) {
      if (std::none_of(kept.begin(), kept.end(),
                       [&](const dlib::rectangle& box) { return overlaps(box, candidate.rect); }))
        kept.push_back(candidate.rect);
    }
    if (!keepsFeatures) dlib::array<dlib::array<dlib::array2d<float>>>().swap(features);
    return kept;
  }

  Scanner scanner;  // the configuration: its own pyramid is not used
  dlib::array<dlib::array<dlib::array2d<float>>> features;
  bool keepsFeatures = true;  // for the next search, or let go after each one
  dlib::test_box_overlap overlaps;
  std::vector<Scanner::fhog_filterbank> filters;
  std::vector<double> thresholds;
};

LandmarkModel::~LandmarkModel() = default;

namespace {

// A file as the file system knows it: its other names (hard links) are the same file. The size
// and the modification time keep a file put in place of a removed one from passing for it (a
// new name does not change them).
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modifiedNanoseconds;
  auto operator<=>(const FileIdentity&) const = default;
};

struct Loaded {
  std::shared_ptr<const LandmarkModel> model;
  std::string error;
};

// The models shared in the process, by file and by name.
struct SharedModels {
  std::mutex mutex;
  std::map<FileIdentity, std::shared_future<Loaded>> byFile;
  std::map<std::string, FileIdentity> fileOfName;
};

// Made as the program starts, before any worker runs (so every thread sees it made), and never
// destroyed: a worker may still rest the models' pages while the program's statics go.
SharedModels* const everySharedModel = new SharedModels();

SharedModels& sharedModels() {
  return *everySharedModel;
}

}  // namespace

std::uint64_t LandmarkModel::compactDigest(const unsigned char* payload, std::size_t size) {
  return digestOf(payload, size);
}
static_assert(sizeof(CompactHeader) == LandmarkModel::kCompactHeaderBytes);

std::shared_ptr<const LandmarkModel> LandmarkModel::load(const std::string& path,
                                                         std::string* error) {
  auto model = std::shared_ptr<LandmarkModel>(new LandmarkModel());
  try {
    std::unique_ptr<Predictor> predictor;
    if (isCompact(path)) {
      predictor = mapCompact(path);
    } else {
      auto [size, payload] = parseDlib(path);
      predictor = std::make_unique<Predictor>();
      predictor->owned = std::move(payload);
      if (!predictor->adopt(size, predictor->owned.data()))
        throw std::runtime_error(path + " holds an index or a value outside its arrays' range");
    }
    for (int i = 0; i < 68; ++i)
      model->meanShape_[i] = {predictor->initialShape(2 * i), predictor->initialShape(2 * i + 1)};
    model->predictor_ = std::move(predictor);
  } catch (const std::exception& failure) {
    if (error) *error = failure.what();
    return nullptr;
  }
  return model;
}

std::shared_ptr<const LandmarkModel> LandmarkModel::shared(const std::string& path,
                                                           std::string* error) {
  struct stat status {};
  const bool found = ::stat(path.c_str(), &status) == 0;
  const FileIdentity identity{
      status.st_dev, status.st_ino, status.st_size,
      std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
  auto load = [&path]() -> Loaded {
    std::string failure;
    auto model = LandmarkModel::load(path, &failure);
    return {model, failure};
  };
  // Each file is loaded once, outside the lock, so that different files load side by side; a
  // second caller for a file that is loading waits for that load. A name asked for before keeps
  // its model even once the name is gone (a model folder's graph is loaded again after the
  // folder has been removed).
  auto& [mutex, byFile, fileOfName] = sharedModels();
  std::promise<Loaded> loading;
  std::shared_future<Loaded> result;
  FileIdentity file = identity;
  bool loadsHere = false;
  {
    std::lock_guard lock(mutex);
    if (auto named = fileOfName.find(path);
        named != fileOfName.end() && byFile.count(named->second)) {
      file = named->second;
    } else if (!found) {
      if (error) *error = "cannot open " + path;
      return nullptr;
    }
    auto [entry, added] = byFile.try_emplace(file);
    if (added) {
      entry->second = loading.get_future().share();
      loadsHere = true;
    }
    result = entry->second;
    fileOfName[path] = file;
  }
  if (loadsHere) {
    Loaded outcome = load();
    if (!outcome.model) {
      // A failure is not kept: the file may be mended and asked for again.
      std::lock_guard lock(mutex);
      byFile.erase(file);
    }
    loading.set_value(std::move(outcome));
  }
  const Loaded& outcome = result.get();
  if (!outcome.model && error) *error = outcome.error;
  return outcome.model;
}

void LandmarkModel::restSharedPages() {
  auto& models = sharedModels();
  std::lock_guard lock(models.mutex);
  for (const auto& [file, loading] : models.byFile) {
    // One still loading rests its pages once loaded.
    if (loading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
    if (const auto& model = loading.get().model) model->predictor_->restPages();
  }
}

bool LandmarkModel::writeCompact(const std::string& dlibPath, const std::string& compactPath,
                                 std::string* error) {
  try {
    auto [size, payload] = parseDlib(dlibPath);
    std::ostringstream detector;
    dlib::serialize(FaceDetector::Detector::decoded(), detector);
    const std::string detectorBytes = detector.str();
    payload.insert(payload.end(), detectorBytes.begin(), detectorBytes.end());
    CompactHeader header{};
    header.detectorBytes = std::uint32_t(detectorBytes.size());
    std::memcpy(header.magic, kCompactMagic, 8);
    header.parts = std::uint32_t(size.parts);
    header.cascades = std::uint32_t(size.cascades);
    header.trees = std::uint32_t(size.trees);
    header.splits = std::uint32_t(size.splits);
    header.features = std::uint32_t(size.features);
    header.payloadBytes = payload.size();
    header.digest = digestOf(payload.data(), payload.size());
    const std::string partial = compactPath + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(&header), sizeof header);
      out.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
      if (!out.flush()) throw std::runtime_error("cannot write " + partial);
    }
    if (std::rename(partial.c_str(), compactPath.c_str()) != 0) {
      std::remove(partial.c_str());
      throw std::runtime_error("cannot replace " + compactPath);
    }
  } catch (const std::exception& failure) {
    if (error) *error = failure.what();
    return false;
  }
  return true;
}

// dlib's cascade of regression trees, step for step as dlib::shape_predictor runs it, so the
// landmarks are the same to the pixel.
Landmarks68 LandmarkModel::predict(const cv::Mat& gray, const cv::Rect& face) const {
  const Predictor& p = *predictor_;
  dlib::cv_image<unsigned char> image(cvIplImage(gray));
  const dlib::rectangle rect(face.x, face.y, face.x + face.width - 1, face.y + face.height - 1);
  dlib::matrix<float, 0, 1> shape = p.initialShape;
  std::vector<float> features;
  const std::uint64_t leafSize = p.size.shapeValues(), splits = p.size.splits;
  for (std::uint64_t c = 0; c < p.size.cascades; ++c) {
    dlib::impl::extract_feature_pixel_values(image, rect, shape, p.initialShape, p.anchors[c],
                                             p.deltas[c], features);
    float* values = &shape(0);
    for (std::uint64_t t = 0; t < p.size.trees; ++t) {
      const std::uint64_t tree = c * p.size.trees + t;
      const std::uint32_t* indices = p.splitIndices + 2 * tree * splits;
      const float* thresholds = p.thresholds + tree * splits;
      std::uint64_t node = 0;
      while (node < splits)
        node = features[indices[2 * node]] - features[indices[2 * node + 1]] > thresholds[node]
                   ? 2 * node + 1
                   : 2 * node + 2;
      const float* leaf = p.leaves + (tree * (splits + 1) + (node - splits)) * leafSize;
      for (std::uint64_t j = 0; j < leafSize; ++j) values[j] += leaf[j];
    }
  }
  const dlib::point_transform_affine toImage = dlib::impl::unnormalizing_tform(rect);
  Landmarks68 points{};
  for (unsigned long i = 0; i < 68; ++i) {
    dlib::point part = toImage(dlib::impl::location(shape, i));
    points[i] = {double(part.x()), double(part.y())};
  }
  return points;
}

FaceDetector::FaceDetector() : detector_(std::make_unique<Detector>()) {}

FaceDetector::FaceDetector(const LandmarkModel& model, SearchMemory memory)
    : detector_(model.predictor_->faceDetector
                    ? std::make_unique<Detector>(*model.predictor_->faceDetector)
                    : std::make_unique<Detector>()) {
  detector_->keepsFeatures = memory == SearchMemory::kept;
}

bool LandmarkModel::hasStoredFaceDetector() const {
  return predictor_->faceDetector.has_value();
}
FaceDetector::~FaceDetector() = default;

std::vector<cv::Rect> FaceDetector::detect(const cv::Mat& gray, bool upsample) const {
  std::vector<dlib::rectangle> found;
  {
    std::lock_guard lock(mutex_);
    if (upsample) {
      cv::Mat doubled;
      cv::resize(gray, doubled, cv::Size(), 2, 2, cv::INTER_LINEAR);
      dlib::cv_image<unsigned char> image(cvIplImage(doubled));
      found = detector_->find(image);
    } else {
      dlib::cv_image<unsigned char> image(cvIplImage(gray));
      found = detector_->find(image);
    }
  }
  std::vector<cv::Rect> faces;
  double scale = upsample ? 0.5 : 1.0;
  for (const auto& r : found)
    faces.emplace_back(int(std::lround(r.left() * scale)), int(std::lround(r.top() * scale)),
                       int(std::lround(r.width() * scale)), int(std::lround(r.height() * scale)));
  std::stable_sort(faces.begin(), faces.end(),
                   [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
  return faces;
}

std::vector<std::vector<cv::Mat>> FaceDetector::pyramidFeatures(const cv::Mat& gray,
                                                                bool asDlibMakesIt) const {
  std::lock_guard lock(mutex_);
  dlib::cv_image<unsigned char> image(cvIplImage(gray));
  if (asDlibMakesIt) {
    const auto& scanner = detector_->scanner;
    dlib::impl::create_fhog_pyramid<Detector::Scanner::pyramid_type>(
        image, scanner.get_feature_extractor(), detector_->features, int(scanner.get_cell_size()),
        int(scanner.get_fhog_window_height()), int(scanner.get_fhog_window_width()),
        scanner.get_min_pyramid_layer_width(), scanner.get_min_pyramid_layer_height(),
        scanner.get_max_pyramid_levels());
  } else {
    detector_->load(image);
  }
  std::vector<std::vector<cv::Mat>> levels;
  for (const auto& level : detector_->features) {
    levels.emplace_back();
    for (const auto& plane : level)
      levels.back().push_back(dlib::toMat(const_cast<dlib::array2d<float>&>(plane)).clone());
  }
  if (!detector_->keepsFeatures)
    dlib::array<dlib::array<dlib::array2d<float>>>().swap(detector_->features);
  return levels;
}

cv::Mat grayImage(const graphics::PixelBuffer& buffer) {
  cv::Mat pixels = buffer.mat();
  cv::Mat gray;
  switch (buffer.pixelFormat()) {
    case graphics::kPixelFormatOneComponent8:
      gray = pixels.clone();
      break;
    case graphics::kPixelFormat32BGRA:
      cv::cvtColor(pixels, gray, cv::COLOR_BGRA2GRAY);
      break;
    case graphics::kPixelFormat32RGBA:
      cv::cvtColor(pixels, gray, cv::COLOR_RGBA2GRAY);
      break;
    case graphics::kPixelFormat32ARGB:
    case graphics::kPixelFormat32ABGR: {
      // Drop the leading alpha byte, then the remaining order is RGB or BGR.
      cv::Mat three(pixels.rows, pixels.cols, CV_8UC3);
      int fromTo[] = {1, 0, 2, 1, 3, 2};
      cv::mixChannels(&pixels, 1, &three, 1, fromTo, 3);
      cv::cvtColor(three, gray,
                   buffer.pixelFormat() == graphics::kPixelFormat32ARGB ? cv::COLOR_RGB2GRAY
                                                                        : cv::COLOR_BGR2GRAY);
      break;
    }
    default:
      break;
  }
  return gray;
}

std::vector<graphics::Point> LandmarkRegion2D::pointsInImage(const graphics::Rect& box,
                                                             graphics::Size imageSize) const {
  std::vector<graphics::Point> points;
  for (const auto& p : normalizedPoints)
    points.push_back({(box.origin.x + p.x * box.size.width) * imageSize.width,
                      (1 - (box.origin.y + p.y * box.size.height)) * imageSize.height});
  return points;
}

namespace {
double distance(graphics::Point a, graphics::Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

double eyeAspectRatio(const Landmarks68& p, int first) {
  double width = distance(p[first], p[first + 3]);
  if (width <= 0) return 0;
  return (distance(p[first + 1], p[first + 5]) + distance(p[first + 2], p[first + 4])) /
         (2 * width);
}

double quarterPiSteps(double radians) {
  const double step = M_PI / 4;
  double steps = std::round(radians / step);
  return steps == 0 ? 0.0 : steps * step;  // never -0
}

graphics::Point centroid(const Landmarks68& p, int first, int count) {
  graphics::Point c;
  for (int i = first; i < first + count; ++i) c.x += p[i].x, c.y += p[i].y;
  return {c.x / count, c.y / count};
}
}  // namespace

FaceObservation makeObservation(const Landmarks68& points, const cv::Rect& face,
                                cv::Size imageSize) {
  FaceObservation observation;
  observation.imagePoints = points;
  const double w = imageSize.width, h = imageSize.height;
  observation.boundingBox =
      graphics::Rect(face.x / w, 1 - (face.y + face.height) / h, face.width / w, face.height / h);
  auto normalise = [&](graphics::Point p) {
    return graphics::Point{(p.x - face.x) / face.width, 1 - (p.y - face.y) / face.height};
  };
  auto region = [&](std::initializer_list<int> indices) {
    LandmarkRegion2D r;
    for (int i : indices) r.normalizedPoints.push_back(normalise(points[i]));
    return r;
  };
  auto range = [&](int first, int last) {
    LandmarkRegion2D r;
    for (int i = first; i <= last; ++i) r.normalizedPoints.push_back(normalise(points[i]));
    return r;
  };
  FaceLandmarks2D landmarks;
  landmarks.faceContour = range(0, 16);
  landmarks.leftEyebrow = range(17, 21);
  landmarks.rightEyebrow = range(22, 26);
  landmarks.noseCrest = range(27, 30);
  landmarks.nose = region({27, 31, 32, 33, 34, 35});
  landmarks.medianLine = region({27, 28, 29, 30, 33, 51, 62, 66, 57, 8});
  landmarks.leftEye = range(36, 41);
  landmarks.rightEye = range(42, 47);
  landmarks.leftPupil.normalizedPoints = {normalise(centroid(points, 36, 6))};
  landmarks.rightPupil.normalizedPoints = {normalise(centroid(points, 42, 6))};
  landmarks.outerLips = range(48, 59);
  landmarks.innerLips = range(60, 67);
  landmarks.allPoints = range(0, 67);
  observation.landmarks = landmarks;

  // Yaw from where the nose tip sits between the sides of the face; roll from the eye line.
  double left = points[0].x, right = points[16].x;
  if (right - left > 1e-6) {
    double ratio = std::clamp((points[30].x - left) / (right - left) * 2 - 1, -1.0, 1.0);
    observation.measuredYaw = std::asin(ratio);
    observation.yaw = quarterPiSteps(observation.measuredYaw);
  }
  auto leftEye = centroid(points, 36, 6), rightEye = centroid(points, 42, 6);
  observation.measuredRoll = std::atan2(rightEye.y - leftEye.y, rightEye.x - leftEye.x);
  observation.roll = quarterPiSteps(observation.measuredRoll);
  observation.leftEyeAspectRatio = eyeAspectRatio(points, 36);
  observation.rightEyeAspectRatio = eyeAspectRatio(points, 42);
  observation.leftEyeClosed = observation.leftEyeAspectRatio < 0.2;
  observation.rightEyeClosed = observation.rightEyeAspectRatio < 0.2;
  return observation;
}

std::unique_ptr<FaceLandmarkDetector> FaceLandmarkDetector::create(const std::string& predictorPath,
                                                                   std::string* error) {
  auto model = LandmarkModel::shared(predictorPath, error);
  if (!model) return nullptr;
  auto detector = std::unique_ptr<FaceLandmarkDetector>(new FaceLandmarkDetector());
  detector->detector_ =
      std::make_unique<FaceDetector>(*model, FaceDetector::SearchMemory::released);
  detector->model_ = std::move(model);
  return detector;
}

// The faces of a photo in its own pixels. The search runs on a copy of at most
// kLongestSearchSide pixels a side (HOG's cost grows with the pixels searched, and a face
// smaller than 1/25 of such a photo is no face to animate); small photos are searched at twice
// their size so that faces of 40 pixels are found.
std::vector<cv::Rect> FaceLandmarkDetector::findFaces(const cv::Mat& gray) const {
  const int longest = std::max(gray.cols, gray.rows);
  if (longest <= kLongestSearchSide)
    return detector_->detect(gray, std::min(gray.cols, gray.rows) < 600);
  const double scale = double(kLongestSearchSide) / longest;
  cv::Mat small;
  cv::resize(gray, small,
             cv::Size(std::max(1, int(std::lround(gray.cols * scale))),
                      std::max(1, int(std::lround(gray.rows * scale)))),
             0, 0, cv::INTER_AREA);
  const double sx = double(gray.cols) / small.cols, sy = double(gray.rows) / small.rows;
  auto faces = detector_->detect(small, false);
  for (auto& f : faces)
    f = cv::Rect(int(std::lround(f.x * sx)), int(std::lround(f.y * sy)),
                 int(std::lround(f.width * sx)), int(std::lround(f.height * sy)));
  return faces;
}

std::vector<FaceObservation> FaceLandmarkDetector::detectFaceLandmarks(const cv::Mat& gray) const {
  std::vector<FaceObservation> observations;
  if (gray.empty() || gray.type() != CV_8UC1) return observations;
  for (const auto& face : findFaces(gray))
    observations.push_back(makeObservation(model_->predict(gray, face), face, gray.size()));
  return observations;
}

std::vector<FaceObservation> FaceLandmarkDetector::detectFaceLandmarks(
    const graphics::PixelBuffer& buffer) const {
  return detectFaceLandmarks(grayImage(buffer));
}

std::vector<graphics::Rect> FaceLandmarkDetector::detectFaceRectangles(const cv::Mat& gray) const {
  std::vector<graphics::Rect> rectangles;
  if (gray.empty() || gray.type() != CV_8UC1) return rectangles;
  const double w = gray.cols, h = gray.rows;
  for (const auto& f : findFaces(gray))
    rectangles.emplace_back(f.x / w, 1 - (f.y + f.height) / h, f.width / w, f.height / h);
  return rectangles;
}

}  // namespace vision
