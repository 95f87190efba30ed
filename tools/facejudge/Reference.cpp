#include "tools/facejudge/Reference.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"

namespace facejudge {

TimedFrames readTimedFrames(const std::string& path, std::string& error) {
  TimedFrames timed;
  auto asset = media::Asset::make(path);
  auto tracks = asset->tracksWithMediaType(media::MediaType::video);
  if (tracks.empty()) {
    auto loadError = asset->loadError();
    error = loadError ? loadError->message : "no pictures in " + path;
    return {};
  }
  auto reader = media::AssetReader::make(asset);
  if (!reader) {
    error = reader.error().message;
    return {};
  }
  auto output = media::AssetReaderTrackOutput::make(
      tracks.front(), media::VideoDecodeSettings{graphics::kPixelFormat32BGRA});
  reader.value()->addOutput(output);
  if (!reader.value()->startReading()) {
    error = reader.value()->error()->message;
    return {};
  }
  double first = 0;
  while (auto sample = output->copyNextSampleBuffer()) {
    if (!sample->imageBuffer) continue;
    cv::Mat bgr;
    cv::cvtColor(sample->imageBuffer->mat(), bgr, cv::COLOR_BGRA2BGR);
    const double t = sample->presentationTime.seconds();
    if (timed.frames.empty()) first = t;
    timed.frames.push_back(bgr);
    timed.seconds.push_back(t - first);
  }
  if (reader.value()->status() != media::AssetReaderStatus::completed) {
    auto readError = reader.value()->error();
    error = readError ? readError->message : "the pictures of " + path + " end early";
    return {};
  }
  if (timed.frames.empty()) error = "no pictures in " + path;
  return timed;
}

PairedFrames pairByTime(const TimedFrames& film, const TimedFrames& reference, double delay) {
  PairedFrames paired;
  const auto& times = reference.seconds;
  double frameLength = 1.0 / 30;
  if (times.size() > 1) frameLength = (times.back() - times.front()) / double(times.size() - 1);
  for (std::size_t i = 0; i < film.frames.size(); ++i) {
    const double t = film.seconds[i] + delay;
    auto after = std::lower_bound(times.begin(), times.end(), t);
    std::size_t best = times.size();
    double nearest = frameLength / 2 + 1e-6;
    for (auto at : {after, after == times.begin() ? after : after - 1}) {
      if (at == times.end()) continue;
      if (std::fabs(*at - t) < nearest)
        nearest = std::fabs(*at - t), best = std::size_t(at - times.begin());
    }
    if (best == times.size()) continue;
    paired.film.push_back(film.frames[i]);
    paired.reference.push_back(reference.frames[best]);
  }
  return paired;
}

namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// `values` less the least-squares line of them on `by`: what `by` does not explain.
std::vector<double> besideTheMouth(std::vector<double> values, const std::vector<double>& by) {
  const std::size_t n = std::min(values.size(), by.size());
  if (n < 2) return values;
  double mv = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) mv += values[i] / double(n), mb += by[i] / double(n);
  double covariance = 0, variance = 0;
  for (std::size_t i = 0; i < n; ++i)
    covariance += (values[i] - mv) * (by[i] - mb), variance += (by[i] - mb) * (by[i] - mb);
  if (!(variance > 1e-12)) return values;
  const double slope = covariance / variance;
  for (std::size_t i = 0; i < n; ++i) values[i] -= slope * (by[i] - mb);
  return values;
}

// `values` less what `by` explains of them beside `asked`: the term of `by` in the
// least-squares plane of the values on both. A head that turns as it opens its mouth (a
// "whaaat?" turning away, an "oh yeah" nodding) makes the angle and the gap rise together;
// the line on the gap alone takes the turn out with the mouth's share of dlib's reading. Fitted
// beside the reference's angle, the gap takes only what the turn asked for does not explain.
std::vector<double> besideTheMouthAsked(std::vector<double> values, const std::vector<double>& by,
                                        const std::vector<double>& asked) {
  const std::size_t n = std::min({values.size(), by.size(), asked.size()});
  if (n < 3) return values;
  double mv = 0, mb = 0, ma = 0;
  for (std::size_t i = 0; i < n; ++i)
    mv += values[i] / double(n), mb += by[i] / double(n), ma += asked[i] / double(n);
  double bb = 0, aa = 0, ab = 0, vb = 0, va = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double b = by[i] - mb, a = asked[i] - ma, v = values[i] - mv;
    bb += b * b, aa += a * a, ab += a * b, vb += v * b, va += v * a;
  }
  const double determinant = bb * aa - ab * ab;
  // A gap in step with the asked angle (or none asked) leaves nothing to tell them apart by.
  if (!(determinant > 1e-9 * bb * aa) || !(aa > 1e-12)) return besideTheMouth(values, by);
  const double slope = (vb * aa - va * ab) / determinant;
  for (std::size_t i = 0; i < n; ++i) values[i] -= slope * (by[i] - mb);
  return values;
}

}  // namespace

std::vector<Driven> drivenByReference(const FilmMeasure& reference) {
  std::vector<double> gaps, eyes;
  for (const auto& f : reference.frames)
    if (f.found) gaps.push_back(f.lipGap), eyes.push_back(std::min(f.leftEye, f.rightEye));
  const double narrowest = gaps.empty() ? 0 : *std::min_element(gaps.begin(), gaps.end());
  const double openEye = median(eyes);
  std::vector<Driven> driven;
  for (const auto& f : reference.frames) {
    Driven d;
    if (f.found) {
      d.mouthOpening = f.lipGap - narrowest;
      d.eyeOpening = openEye > 0 ? std::min(f.leftEye, f.rightEye) / openEye : 1;
      d.yaw = f.yaw;
      d.pitch = f.pitch;
    }
    driven.push_back(d);
  }
  return driven;
}

Verdict judgeAgainstReference(const FilmMeasure& film, const FilmMeasure& reference) {
  Verdict verdict;
  auto add = [&](std::string name, double value, std::string bound, bool passed) {
    verdict.checks.push_back({std::move(name), value, std::move(bound), passed});
  };
  const std::size_t n = std::min(film.frames.size(), reference.frames.size());
  std::size_t found = 0, referenceFound = 0;
  for (std::size_t i = 0; i < n; ++i)
    found += film.frames[i].found, referenceFound += reference.frames[i].found;
  add("frames with a face", double(found), "= " + std::to_string(n), n > 0 && found == n);
  add("reference frames with a face", double(referenceFound), "= " + std::to_string(n),
      n > 0 && referenceFound == n);
  std::vector<std::size_t> both;
  for (std::size_t i = 0; i < n; ++i)
    if (film.frames[i].found && reference.frames[i].found) both.push_back(i);
  if (both.size() < 2) return verdict;

  auto series = [&](const FilmMeasure& m, double FrameMeasure::*value) {
    std::vector<double> out;
    for (auto i : both) out.push_back(m.frames[i].*value);
    return out;
  };
  const auto gaps = series(film, &FrameMeasure::lipGap);
  const auto askedGaps = series(reference, &FrameMeasure::lipGap);
  auto [narrowest, widestAsked] = std::minmax_element(askedGaps.begin(), askedGaps.end());
  if (*widestAsked - *narrowest >= 0.1) {  // the reference opens its mouth
    const double r = correlation(gaps, askedGaps);
    add("mouth: correlation of gap with the reference's", r, ">= 0.8", r >= 0.8);
    // How far each mouth opens from its own rest: a reference that smiles with its lips apart
    // asks the film to open as far as it opens, not to start apart.
    auto [filmNarrowest, filmWidest] = std::minmax_element(gaps.begin(), gaps.end());
    const double reach = (*filmWidest - *filmNarrowest) / (*widestAsked - *narrowest);
    add("mouth: widest opening of the reference's widest", reach, ">= 0.7", reach >= 0.7);
  }

  // dlib's landmarks read a mouth's opening as a turn too: the set's mouth moves the outline,
  // the nose's base and the cheeks with it, so on a singing face that holds its head still the
  // pitch read swings with every syllable, by a different amount on every face. A reference
  // whose angle beside what its own mouth explains (the least-squares line on its gap) spans
  // less than 0.1 radians has no turn to judge. The film's angle is taken beside what its own
  // mouth explains beyond the reference's angle, and set against the reference's angle as read.
  for (auto [name, value] : {std::pair{"head: yaw", &FrameMeasure::yaw},
                             std::pair{"head: pitch", &FrameMeasure::pitch}}) {
    const auto asked = series(reference, value);
    const auto turned = besideTheMouth(asked, askedGaps);
    auto [lo, hi] = std::minmax_element(turned.begin(), turned.end());
    if (*hi - *lo < 0.1) continue;  // too little turn to judge
    const double rr = correlation(besideTheMouthAsked(series(film, value), gaps, asked), asked);
    add(std::string(name) + " correlation with the reference's", rr, ">= 0.9", rr >= 0.9);
  }

  // Blinks: dlib reads a shut eye as a narrowed one, so an eye counts as shut below kShut of its
  // film's median reading. The reference's blinks are where its eye narrows below kAsked of its
  // median: a camera's blink that dlib reads at two thirds of the open eye is a blink the film
  // is asked for, and below kShut it would never be seen. Each run of them must find the film's
  // eyes shut in two of its frames, looking shut (lid-coloured, see eyeLook) in one, and open
  // again (within a tenth of the median) in the eight after.
  constexpr double kShut = 0.6, kAsked = 0.75, kLooksShut = 0.7;
  constexpr std::size_t kReopenWindow = 8;
  auto eyes = [&](const FilmMeasure& m) {
    std::vector<double> out(n, -1);
    for (auto i : both) out[i] = std::min(m.frames[i].leftEye, m.frames[i].rightEye);
    return out;
  };
  const auto filmEyes = eyes(film), askedEyes = eyes(reference);
  auto medianOf = [&](const std::vector<double>& v) {
    std::vector<double> found;
    for (double e : v)
      if (e >= 0) found.push_back(e);
    return median(found);
  };
  const double filmOpen = medianOf(filmEyes), askedOpen = medianOf(askedEyes);
  int blinks = 0, shut = 0, lookShut = 0, reopened = 0, shutFrames = 0, byLandmarks = 0;
  for (std::size_t i = 0; i < n;) {
    if (!(askedEyes[i] >= 0 && askedEyes[i] < kAsked * askedOpen)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    int closed = 0, looked = 0;
    for (; end < n && askedEyes[end] >= 0 && askedEyes[end] < kAsked * askedOpen; ++end) {
      closed += filmEyes[end] >= 0 && filmEyes[end] < kShut * filmOpen;
      looked += filmEyes[end] >= 0 && film.frames[end].eyeLook <= kLooksShut;
      if (filmEyes[end] >= 0) ++shutFrames, byLandmarks += !film.frames[end].eyesPlacedByPicture;
    }
    ++blinks;
    shut += closed >= 2;
    lookShut += looked >= 1;
    double back = 0;
    for (std::size_t k = end; k < std::min(n, end + kReopenWindow); ++k)
      back = std::max(back, filmEyes[k]);
    reopened += back >= 0.9 * filmOpen || end + 5 > n;
    i = end;
  }
  if (blinks > 0) {
    add("blink: the reference's blinks shut two frames or more", shut,
        "= " + std::to_string(blinks), shut == blinks);
    if (eyesLookJudged(film))
      add("blink: the reference's blinks that look shut", lookShut, "= " + std::to_string(blinks),
          lookShut == blinks);
    noteEyeLook(film, shutFrames, byLandmarks, verdict);
    add("blink: the reference's blinks that open again", reopened, "= " + std::to_string(blinks),
        reopened == blinks);
  }
  return verdict;
}

}  // namespace facejudge
