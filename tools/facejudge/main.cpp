// facejudge: measures an animated film as a person would see it. dlib's 68 landmarks on every
// frame give the inner-lip gap, the eyes' aspect ratios, the head's yaw and pitch, jitter,
// sharpness, dark artefacts and background change; the motion file's key points give what was
// asked. Prints one line a frame, the checks with their bounds, and exits 1 when one fails.
// A frame where dlib finds no face counts against the frames with a face, and the measures that
// need its head placed leave it out (the dark artefacts; a blink none of whose shut frames has a
// face): the notes name those frames.
//
//   facejudge --film FILM.mp4|FOLDER --motion MOTION(.msgpack|.json) [--photo PHOTO] [--quiet]
//             [--crops FOLDER] [--lossless FOLDER]
// --lossless reads jitter on the film's frames as they were before its encoder (render --frames
// writes them), where the encoder adds none.
//   facejudge --film FILM.mp4 --reference REFERENCE.mp4 [--delay SECONDS] [--quiet]
// --reference judges a film against the film that drove it (live mode's animated recording
// against the camera's), frame by frame by time; --delay is the reference's time at the film's
// first frame (liveprobe prints it).
// --crops writes each frame's eyes and mouth, enlarged, with the landmarks dotted (the inner
// lips green) and the first frame's eye openings where the eyes' look reads them (red), as PNG
// files for a person to look at.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "tools/facejudge/Judge.h"
#include "tools/facejudge/Reference.h"

namespace {

class NoPlots final : public face::PlotReader {
 public:
  face::MotionResult<std::any> readMessagePack(const msgpack::object&) const override {
    return std::any();
  }
  face::MotionResult<std::any> readJson(const nlohmann::json&) const override { return std::any(); }
};

std::optional<face::StickerModelInfo> readMotion(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (bytes.empty()) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  static const NoPlots plots;
  if (path.size() > 5 && path.substr(path.size() - 5) == ".json") {
    auto decoded = face::decodeStickerModelInfoJson(bytes, plots);
    if (!decoded) error = decoded.error().message;
    return decoded ? std::optional(decoded.value()) : std::nullopt;
  }
  auto unpacked = face::unpackMotionDocument(bytes);
  if (!unpacked) {
    error = unpacked.error().message;
    return std::nullopt;
  }
  auto decoded = face::StickerModelInfo::decodeMessagePack(unpacked.value().get(), plots);
  if (!decoded) error = decoded.error().message;
  return decoded ? std::optional(decoded.value()) : std::nullopt;
}

// The eyes and the mouth of every frame with a face, side by side, four times enlarged.
void writeCrops(const std::vector<cv::Mat>& frames, const facejudge::FilmMeasure& film,
                const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < film.frames.size() && i < frames.size(); ++i) {
    const auto& p = film.frames[i].points;
    if (!film.frames[i].found) continue;
    // The landmarks the measures read, as dots: where dlib put the lids and the inner lips.
    cv::Mat marked = frames[i].clone();
    // The first frame's eye openings where the eyes' look reads them, in red.
    for (int o : {36, 42}) {
      const auto& m = film.frames[i].eyesToFrame;
      std::vector<cv::Point> opening;
      for (int k = o; k < o + 6; ++k) {
        const auto& q = film.frames[0].points[k];
        opening.emplace_back(int(std::lround(m(0, 0) * q.x + m(0, 1) * q.y + m(0, 2))),
                             int(std::lround(m(1, 0) * q.x + m(1, 1) * q.y + m(1, 2))));
      }
      cv::polylines(marked, std::vector<std::vector<cv::Point>>{opening}, true,
                    cv::Scalar(0, 0, 255), 1);
    }
    for (int k = 36; k < 68; ++k)
      cv::circle(marked, cv::Point2d(p[k].x, p[k].y), 1,
                 k >= 60 ? cv::Scalar(0, 255, 0) : cv::Scalar(255, 255, 0), cv::FILLED);
    auto box = [&](int from, int to, double grow) {
      double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
      for (int k = from; k <= to; ++k)
        x0 = std::min(x0, p[k].x), y0 = std::min(y0, p[k].y), x1 = std::max(x1, p[k].x),
        y1 = std::max(y1, p[k].y);
      const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, half = (x1 - x0) / 2 * grow;
      cv::Rect r(int(cx - half), int(cy - half / 2), int(2 * half), int(half));
      cv::Mat part;
      cv::resize(marked(r & cv::Rect(0, 0, marked.cols, marked.rows)), part, {400, 200});
      return part;
    };
    cv::Mat sheet;
    cv::hconcat(std::vector<cv::Mat>{box(36, 47, 1.15), box(48, 67, 1.6)}, sheet);
    char name[32];
    std::snprintf(name, sizeof name, "crop_%03zu.png", i);
    cv::imwrite((folder / name).string(), sheet);
  }
}

int printVerdict(const facejudge::Verdict& verdict) {
  for (const auto& check : verdict.checks)
    std::printf("%-4s %-58s %10.4f  %s\n", check.passed ? "ok" : "FAIL", check.name.c_str(),
                check.value, check.bound.c_str());
  for (const auto& note : verdict.notes) std::printf("note %s\n", note.c_str());
  return verdict.passed() ? 0 : 1;
}

int judgeAgainstReference(std::map<std::string, std::string>& options, bool quiet) {
  double delay = 0;
  if (options.count("--delay")) {
    char* end = nullptr;
    delay = std::strtod(options["--delay"].c_str(), &end);
    if (end == options["--delay"].c_str() || *end != 0 || !std::isfinite(delay)) {
      std::cerr << "facejudge: --delay needs a number of seconds\n";
      return 2;
    }
  }
  std::string error;
  const auto film = facejudge::readTimedFrames(options["--film"], error);
  if (film.frames.empty()) {
    std::cerr << "facejudge: " << error << "\n";
    return 1;
  }
  const auto reference = facejudge::readTimedFrames(options["--reference"], error);
  if (reference.frames.empty()) {
    std::cerr << "facejudge: " << error << "\n";
    return 1;
  }
  const auto paired = facejudge::pairByTime(film, reference, delay);
  if (paired.film.empty()) {
    std::cerr << "facejudge: no frame of the film has a reference frame at its time\n";
    return 1;
  }
  const auto measured = facejudge::measureFilm(paired.film);
  const auto asked = facejudge::measureFilm(paired.reference);
  if (!quiet) {
    std::printf(
        "frame  gap (reference)  eyes L R (reference)    yaw (reference) pitch (reference)\n");
    for (std::size_t i = 0; i < measured.frames.size(); ++i) {
      const auto& f = measured.frames[i];
      const auto& r = asked.frames[i];
      std::printf("%5zu  %.3f (%.3f)   %.3f %.3f (%.3f %.3f)   %+.3f (%+.3f) %+.3f (%+.3f)%s\n", i,
                  f.lipGap, r.lipGap, f.leftEye, f.rightEye, r.leftEye, r.rightEye, f.yaw, r.yaw,
                  f.pitch, r.pitch, f.found && r.found ? "" : "  no face");
    }
  }
  std::printf("%zu of %zu frames paired with the reference\n", paired.film.size(),
              film.frames.size());
  return printVerdict(facejudge::judgeAgainstReference(measured, asked));
}

int usage() {
  std::cerr << "usage: facejudge --film FILM|FOLDER --motion MOTION [--photo PHOTO] [--quiet]\n"
               "                 [--crops FOLDER] [--lossless FOLDER]\n"
               "       facejudge --film FILM --reference REFERENCE [--delay SECONDS] [--quiet]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--quiet") {
      quiet = true;
    } else if ((key == "--film" || key == "--motion" || key == "--photo" || key == "--crops" ||
                key == "--lossless" || key == "--reference" || key == "--delay") &&
               i + 1 < argc) {
      options[key] = argv[++i];
    } else {
      return usage();
    }
  }
  if (!options.count("--film")) return usage();
  if (options.count("--reference")) return judgeAgainstReference(options, quiet);
  if (!options.count("--motion")) return usage();
  std::string error;
  auto motion = readMotion(options["--motion"], error);
  if (!motion) {
    std::cerr << "facejudge: " << error << "\n";
    return 1;
  }
  auto frames = facejudge::readFrames(options["--film"], error);
  if (frames.empty()) {
    std::cerr << "facejudge: " << error << "\n";
    return 1;
  }
  cv::Mat photo;
  if (options.count("--photo")) {
    photo = cv::imread(options["--photo"], cv::IMREAD_COLOR);
    if (photo.empty()) {
      std::cerr << "facejudge: cannot read " << options["--photo"] << "\n";
      return 1;
    }
  }
  const auto driven = facejudge::drivenValues(*motion);
  auto film = facejudge::measureFilm(frames, photo);
  if (options.count("--lossless")) {
    auto lossless = facejudge::readFrames(options["--lossless"], error);
    if (lossless.empty()) {
      std::cerr << "facejudge: " << error << "\n";
      return 1;
    }
    film.losslessJitter = facejudge::measureJitter(lossless);
  }
  if (!quiet) {
    std::printf(
        "frame  gap (driven)    eyes L R (driven)   yaw (driven)   pitch (driven)  lower-face  "
        "cavity  dark     background jitter  eye look  chin    sharp  outside mouth  outside "
        "eyes+mouth (of frame 0's)\n");
    double firstOutside = 0;
    for (const auto& f : film.frames)
      if (f.found) {
        firstOutside = f.faceSharpnessOutsideEyesAndMouth;
        break;
      }
    for (std::size_t i = 0; i < film.frames.size(); ++i) {
      const auto& f = film.frames[i];
      const facejudge::Driven d = i < driven.size() ? driven[i] : facejudge::Driven{};
      if (!f.found) {
        std::printf("%5zu  no face (left out of the dark artefacts: no head to place)\n", i);
        continue;
      }
      std::printf(
          "%5zu  %.3f (%.3f)   %.3f %.3f (%.2f)   %+.3f (%+.3f) %+.3f (%+.3f)  %9.1f  %.3f  "
          "%.5f  %.2f  %.2f    %.3f  %+.3f  %.3f  %.3f          %.3f%s%s\n",
          i, f.lipGap, d.mouthOpening, f.leftEye, f.rightEye, d.eyeOpening, f.yaw, d.yaw, f.pitch,
          d.pitch, f.lowerFaceSharpness, f.cavity, f.darkFraction, f.backgroundChange, f.jitter,
          f.eyeLook, f.chin, film.photoSharpness > 0 ? f.faceSharpness / film.photoSharpness : 0.0,
          film.photoSharpness > 0 ? f.faceSharpnessOutsideMouth / film.photoSharpness : 0.0,
          firstOutside > 0 ? f.faceSharpnessOutsideEyesAndMouth / firstOutside : 0.0,
          d.still ? " still" : "", f.eyesPlacedByPicture ? "" : " eyes by landmarks");
    }
  }
  std::printf("open eyes' distance to the skin under them (Lab): left %.1f, right %.1f\n",
              film.openEyeContrast[0], film.openEyeContrast[1]);
  if (options.count("--crops")) writeCrops(frames, film, options["--crops"]);
  if (driven.size() != film.frames.size())
    std::printf("note: %zu frames against %zu driven frames\n", film.frames.size(), driven.size());
  return printVerdict(facejudge::judge(film, driven));
}
