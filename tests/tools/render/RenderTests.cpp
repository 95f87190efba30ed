// scripts/run --headless end to end: the film it names is a playable MP4 with H.264 pictures and
// AAC sound, as long as the item's sound, and the face in it moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/MovieFixtures.h"

namespace {

// The gray pixels of one frame of a movie, scaled to 64 x 64.
std::string grayFrame(const std::filesystem::path& movie, int frame) {
  auto out = testsupport::runProgram({"ffmpeg", "-loglevel", "error", "-i", movie.string(), "-vf",
                                      "select=eq(n\\," + std::to_string(frame) + "),scale=64:64",
                                      "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  return out.value_or("");
}

double meanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
  return sum / double(a.size());
}

TEST(ScriptsRun, WritesAPlayableFilmInWhichTheFacesMove) {
  testsupport::TemporaryFolder folder;
  for (bool twoFaces : {false, true}) {
    SCOPED_TRACE(twoFaces ? "two faces" : "one face");
    std::string command = "XDG_CACHE_HOME='" + folder.path().string() + "' VIVI_BUILD_DIR='" +
                          std::string(VIVI_BINARY_DIR) + "' VIVI_RUN_DIR='" +
                          folder.path().string() + "' '" + std::string(VIVI_SOURCE_DIR) +
                          "/scripts/run' --headless" + (twoFaces ? " --two-faces" : "") +
                          " 2>/dev/null";
    auto printed = testsupport::runProgram({"/bin/sh", "-c", command});
    ASSERT_TRUE(printed);
    std::string path = printed->substr(0, printed->find_last_not_of("\n") + 1);
    path = path.substr(path.find_last_of('\n') + 1);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;

    auto facts = testsupport::probeMovie(path);
    ASSERT_TRUE(facts.ok);
    EXPECT_NE(facts.formatName.find("mp4"), std::string::npos) << facts.formatName;
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    in.read(header, 12);
    EXPECT_NE(std::string(header + 8, 4), "qt  ") << "a QuickTime movie, not an MP4";
    // The film lasts as long as the item's sound.
    auto sound = testsupport::probeMovie(std::string(VIVI_BINARY_DIR) +
                                         "/resources/sound_happy_birthday.mp4");
    ASSERT_TRUE(sound.ok);
    EXPECT_NEAR(facts.duration, sound.duration, 0.15);
    bool video = false, audio = false;
    for (const auto& stream : facts.streams) {
      if (stream.codecType == "video") {
        video = true;
        EXPECT_EQ(stream.codecName, "h264");
        EXPECT_GE(stream.frames, 85);
      }
      if (stream.codecType == "audio") {
        audio = true;
        EXPECT_EQ(stream.codecName, "aac");
      }
    }
    EXPECT_TRUE(video);
    EXPECT_TRUE(audio);
    // A still photo would give the same frame twice; the sung motion moves the face.
    EXPECT_GT(meanDifference(grayFrame(path, 0), grayFrame(path, 45)), 0.5);
  }
}

}  // namespace
