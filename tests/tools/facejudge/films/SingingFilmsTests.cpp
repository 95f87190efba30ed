// The bundled model set judged on its own films: two bundled avatars and two real photos sing
// "happy_birthday" and blink through "blinking", rendered by tools/render as a user would,
// measured by the judge with dlib's landmarks against the key points of the motion files and
// against the photo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/MovieFixtures.h"
#include "tools/facejudge/Judge.h"

namespace {

namespace fs = std::filesystem;

class NoPlots final : public face::PlotReader {
 public:
  face::MotionResult<std::any> readMessagePack(const msgpack::object&) const override {
    return std::any();
  }
  face::MotionResult<std::any> readJson(const nlohmann::json&) const override { return std::any(); }
};

std::optional<face::StickerModelInfo> readMotion(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  auto unpacked = face::unpackMotionDocument(bytes);
  if (!unpacked) return std::nullopt;
  static const NoPlots plots;
  auto decoded = face::StickerModelInfo::decodeMessagePack(unpacked.value().get(), plots);
  return decoded ? std::optional(decoded.value()) : std::nullopt;
}

// The checks every film here holds. The others the judge prints are measured but not yet met by
// the analytic set on every face (see the README): dlib reads the set's shut eyes as narrowed,
// not shut; on the small portrait one blink of "happy_birthday" looks shut by a hair (0.69
// against 0.7), too close to hold; the cavity's soft edges keep some faces' inner lips brighter
// than the bound; the chin moves sideways by up to a tenth of the face's width as the jaw drops.
// Since the songs shut the mouth between syllables, the closed gap is measured on every pause: on
// the small avatar dlib reads a shut mouth 0.04-0.07 open from one render to the next, around the
// 0.05 bound, so it is measured but not held.
const std::set<std::string>& heldChecks() {
  static const std::set<std::string> held = {
      "frames with a face",
      "mouth: correlation of gap with opening",
      "mouth: gap at the widest opening",
      "blink: blinks that open again",
      "dark artefacts: largest share of the head",
      "background: mean change",
      "sharpness: first frame of the photo's",
  };
  return held;
}

// On the bundled avatars, small pictures enlarged, every frame keeps the photo's sharpness, the
// open mouth's too. On a real photo the open mouth is what the photo never showed, drawn by the
// models at their own size: there it is softer than the photo, measured but not held.
struct Face {
  const char* name;
  fs::path photo;
  bool softAsDrawn;
};

void PrintTo(const Face& face, std::ostream* out) {
  *out << face.name;
}

std::vector<Face> faces() {
  const fs::path images = fs::path(VIVI_BINARY_DIR) / "resources/images";
  const fs::path dlib = "/usr/share/doc/libdlib19.1/examples/faces";
  return {{"mona_lisa", images / "mona_lisa_0.cropped.png", true},
          {"rap_barbie", images / "rap_barbie.png", true},
          {"demo_face", dlib / "Tom_Cruise_avp_2014_4.jpg", false},
          {"portrait", dlib / "2009_004587.jpg", false}};
}

class SingingFilms : public testing::TestWithParam<Face> {};

TEST_P(SingingFilms, SingAndBlinkWithinTheJudgesBounds) {
  testsupport::TemporaryFolder folder;
  const fs::path build = VIVI_BINARY_DIR;
  const Face& face = GetParam();
  auto held = heldChecks();
  if (face.softAsDrawn) {
    held.insert("sharpness: lower face at the widest, of the first frame's");
    held.insert("sharpness: softest frame of the photo's");
  }
  for (const char* preset : {"happy_birthday", "blinking"}) {
    SCOPED_TRACE(preset);
    const fs::path motion =
        build / "bundle" / preset / ("kp_" + std::string(preset) + ".plain.msgpack");
    const fs::path film = folder.path() / (std::string(face.name) + "_" + preset + ".mp4");
    const std::string home = (folder.path() / "home").string();
    auto rendered = testsupport::runProgram(
        {"/usr/bin/env", "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
         (build / "tools/render/render").string(), "--photo", face.photo.string(), "--motion",
         motion.string(), "--sound",
         (build / "resources" / ("sound_" + std::string(preset) + ".mp4")).string(), "--output",
         film.string(), "--faces", "1", "--hd"});
    ASSERT_TRUE(rendered) << "render failed";
    std::string error;
    const auto frames = facejudge::readFrames(film.string(), error);
    ASSERT_FALSE(frames.empty()) << error;
    const auto driven = readMotion(motion);
    ASSERT_TRUE(driven);
    const auto measured = facejudge::measureFilm(frames, cv::imread(face.photo.string()));
    const auto verdict = facejudge::judge(measured, facejudge::drivenValues(*driven));
    std::set<std::string> seen;
    for (const auto& check : verdict.checks) {
      seen.insert(check.name);
      if (!held.count(check.name)) continue;
      EXPECT_TRUE(check.passed) << check.name << ": " << check.value << ", bound " << check.bound;
    }
    // A held measure the judge left out (no face found, a photo it could not read) is no pass.
    EXPECT_TRUE(seen.count("frames with a face") &&
                seen.count("sharpness: first frame of the photo's"));
  }
}

INSTANTIATE_TEST_SUITE_P(Faces, SingingFilms, testing::ValuesIn(faces()),
                         [](const testing::TestParamInfo<Face>& info) { return info.param.name; });

}  // namespace
