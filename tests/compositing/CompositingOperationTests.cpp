/*
 * Checks composited films by their pixels, frame counts and log lines. One fixture composes single
 * frames straight from buffers in memory, with no film read or written, so overlaps can be tested
 * with exact alphas. The other makes short films in a temporary folder, runs an operation over
 * them to its end, checks how it ended, and only then decodes the file at its output URL. Expected
 * colours and positions follow from the crops, which are mostly fractions of the photo: 0.25 of a
 * 64 pixel photo is column 16.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "compositing/AddImageOperation.h"
#include "compositing/CompositingResources.h"
#include "compositing/CompoundVideoCreationOperation.h"
#include "compositing/FullBodyDynamicOperation.h"
#include "compositing/FullImageStaticOperation.h"
#include "compositing/VEEffectOperation.h"
#include "foundation/Print.h"
#include "foundation/TimeChecker.h"
#include "platform/media/AssetReader.h"
#include "tests/compositing/CompositingTestSupport.h"
#include "tests/compositing/PixelFixtures.h"

using namespace compositing;
using compositingtest::ARGB;
using compositingtest::Case;
using compositingtest::pixel;
using compositingtest::solidBuffer;
using compositingtest::solidImage;

namespace {

// The channels stand in the order alpha, red, green, blue, so index 1 is red and index 2 is green
// wherever a test reads a single channel. White and black also serve as full and empty alpha
// pictures.
const ARGB kRed{255, 255, 0, 0};
const ARGB kGreen{255, 0, 255, 0};
const ARGB kWhite{255, 255, 255, 255};
const ARGB kBlack{255, 0, 0, 0};

// The rotation point is put at the middle of the frame. Nothing here limits the values to 0 to 1:
// the effect tests pass pixels, where (16, 16, 16, 16) gives the point (24, 24).
foundation::CropInfo normalizedCrop(double x, double y, double w, double h) {
  foundation::CropInfo crop;
  crop.frame = graphics::Rect(x, y, w, h);
  crop.rotatePoint = {x + w / 2, y + h / 2};
  return crop;
}

// The decoded frames of a movie's video track.
std::vector<graphics::PixelBufferRef> frames(const std::filesystem::path& path) {
  std::vector<graphics::PixelBufferRef> list;
  auto asset = media::Asset::make(path);
  auto tracks = asset->tracksWithMediaType(media::MediaType::video);
  // A film without a video track gives an empty list, so the tests' checks of the frame count fail
  // before any frame is indexed.
  if (tracks.empty()) return list;
  auto reader = media::AssetReader::make(asset).value();
  auto output = media::AssetReaderTrackOutput::make(tracks[0], media::VideoDecodeSettings{});
  reader->addOutput(output);
  reader->startReading();
  while (auto sample = output->copyNextSampleBuffer()) list.push_back(sample->imageBuffer);
  return list;
}

// Compares red, green and blue, each on its own, and leaves out alpha at index 0. The default
// tolerance lets 231 pass for 255 but not 230; tests that decode lossy films may pass a wider one.
bool near(ARGB a, ARGB b, int tolerance = 24) {
  for (int c = 1; c < 4; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
  return true;
}

// A 64 x 64 head mask film of ten frames a second, one second long, starting at `start`
// seconds: a white box over columns 16 to 47 from the top down to row `firstBottom` on the first
// frame and to row `laterBottom` on the others, losslessly encoded.
std::filesystem::path headMaskFilm(const std::filesystem::path& path, int firstBottom,
                                   int laterBottom, double start) {
  // `bottom` is the last white row, counted in, hence the one added to the height: 40 draws 41
  // rows, 0 to 40. The columns run from 16 to 16 + 32 - 1 = 47.
  const auto box = [](int bottom) {
    return "drawbox=x=16:y=0:w=32:h=" + std::to_string(bottom + 1) + ":color=white:t=fill";
  };
  // The two boxes never draw on the same frame: the first is enabled for frame 0, the second from
  // frame 1 on. With yuv444p each pixel keeps its own colour sample, and a quantizer of 0 keeps
  // the encoding lossless. The failure is only recorded, since an ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(testsupport::runProgram(
      {"ffmpeg",
       "-y",
       "-v",
       "error",
       "-f",
       "lavfi",
       "-i",
       "color=c=black:size=64x64:rate=10",
       "-t",
       "1",
       "-vf",
       box(firstBottom) + ":enable='eq(n,0)'," + box(laterBottom) + ":enable='gte(n,1)'",
       "-c:v",
       "libx264",
       "-preset",
       "ultrafast",
       "-qp",
       "0",
       "-pix_fmt",
       "yuv444p",
       "-output_ts_offset",
       std::to_string(start),
       path.string()}));
  return path;
}

// Builds an operation that is never run. The tests hand their face and alpha pictures to
// composeCompoundFrame themselves, so the two film names only fill the fields.
class CompoundFrameTest : public ::testing::Test {
 protected:
  std::shared_ptr<CompoundVideoCreationOperation> make(std::vector<foundation::CropInfo> crops) {
    std::vector<FaceVideoInfo> faces;
    for (auto& crop : crops) faces.push_back({"gif.mov", "alpha.mov", crop});
    auto operation = std::make_shared<CompoundVideoCreationOperation>(
        faces, RecordSettings::fullbody(100, 100),
        solidImage(200, 200, graphics::Color{0, 0, 1, 1}), SharingAnalytics{}, 0.1);
    // The operation is not run here, so the mergers have to be prepared by hand before a frame is
    // composed.
    operation->prepareMergers();
    return operation;
  }
};

// On the 100 x 100 output the faces cover 5 to 35 and 60 to 90 in both directions. They share no
// pixel, so no group of overlapping heads may be formed and the result must equal the base
// merger's byte for byte.
TEST_F(CompoundFrameTest, FacesApartGiveTheBaseFrameOnly) {
  auto crops =
      std::vector{normalizedCrop(0.05, 0.05, 0.3, 0.3), normalizedCrop(0.6, 0.6, 0.3, 0.3)};
  auto operation = make(crops);
  EXPECT_TRUE(operation->groups().empty());
  auto out =
      operation->composeCompoundFrame({solidBuffer(30, 30, kRed), solidBuffer(30, 30, kGreen)},
                                      {solidBuffer(30, 30, kWhite), solidBuffer(30, 30, kWhite)});
  ASSERT_TRUE(out);
  // The base frame: the same faces through the base-frame merger alone.
  AccelerateStaticCompoundFullBodyMerger base(
      FullImageStaticOperation::redrawnBackground(operation->backgroundImage, 100, 100),
      operation->frameCropInfos(), namedImage("picMask"));
  base.prepareBuffers();
  auto expected = base.merge({solidBuffer(30, 30, kRed), solidBuffer(30, 30, kGreen)});
  ASSERT_TRUE(expected);
  // Each row is 100 pixels of four bytes, 400 in all. Comparing row by row keeps any padding at
  // the end of a row out of the check.
  for (int y = 0; y < 100; ++y)
    ASSERT_EQ(std::memcmp(out->row(y), expected->row(y), 400), 0) << "row " << y;
  // (20, 20) is the middle of the first face and (75, 75) that of the second, which shows that the
  // two equal frames really hold both faces.
  EXPECT_TRUE(near(pixel(*out, 20, 20), kRed));
  EXPECT_TRUE(near(pixel(*out, 75, 75), kGreen));
  // A missing face frame drops the frame.
  EXPECT_FALSE(
      operation->composeCompoundFrame({solidBuffer(30, 30, kRed), nullptr},
                                      {solidBuffer(30, 30, kWhite), solidBuffer(30, 30, kWhite)}));
}

// The faces cover 20 to 60 and 30 to 70 in both directions, so they share the square from 30 to
// 60, whose middle is (45, 45).
TEST_F(CompoundFrameTest, OverlappingHeadsFollowTheStrongerAlpha) {
  auto crops = std::vector{normalizedCrop(0.2, 0.2, 0.4, 0.4), normalizedCrop(0.3, 0.3, 0.4, 0.4)};
  auto operation = make(crops);
  ASSERT_EQ(operation->groups().size(), 1u);
  EXPECT_EQ(operation->groups()[0].headIndices, (std::vector<int>{0, 1}));
  struct Alphas {
    const char* name;
    ARGB first, second;
    ARGB expected;
  };
  // The first case is the telling one: the base frame alone would show green at the overlap, so
  // red there can only come from the alphas.
  const Alphas cases[] = {
      // In the base frame the later (green) face covers the overlap.
      {"first head's alpha strong", kWhite, kBlack, kRed},
      {"second head's alpha strong", kBlack, kWhite, kGreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = operation->composeCompoundFrame(
        {solidBuffer(40, 40, kRed), solidBuffer(40, 40, kGreen)},
        {solidBuffer(40, 40, c.first), solidBuffer(40, 40, c.second)});
    ASSERT_TRUE(out);
    EXPECT_TRUE(near(pixel(*out, 45, 45), c.expected))
        << compositingtest::text(pixel(*out, 45, 45));
    // Outside the overlap the base frame stays.
    EXPECT_TRUE(near(pixel(*out, 28, 40), kRed));
    // Both points lie in one face alone: column 28 is left of the second face, which begins at 30,
    // and row 63 is below the first, which ends at 60.
    EXPECT_TRUE(near(pixel(*out, 50, 63), kGreen));
  }
}

// Three heads in a row: the middle one overlaps both others (two groups of overlapping heads,
// the middle head in each); each overlap follows the stronger alpha of its two heads.
TEST_F(CompoundFrameTest, AHeadInTwoOverlapsWeighsInBoth) {
  // Across the 100 columns the heads cover 0 to 50, 25 to 75 and 50 to 100. The outer two only
  // meet at column 50 without overlapping, which is why two groups are expected and not one of
  // three heads.
  auto crops =
      std::vector{normalizedCrop(0.0, 0.25, 0.5, 0.5), normalizedCrop(0.25, 0.25, 0.5, 0.5),
                  normalizedCrop(0.5, 0.25, 0.5, 0.5)};
  auto operation = make(crops);
  ASSERT_EQ(operation->groups().size(), 2u);
  struct Alphas {
    const char* name;
    ARGB left, middle, right;
    ARGB expectedLeft, expectedRight;  // in the left and the right overlap
  };
  // White is both the third head's face colour and the strong alpha. In the second case the right
  // overlap is therefore white because the third face shows there, not because an alpha picture
  // leaks into the film.
  const Alphas cases[] = {
      {"middle head's alpha strong", kBlack, kWhite, kBlack, kGreen, kGreen},
      {"outer heads' alphas strong", kWhite, kBlack, kWhite, kRed, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = operation->composeCompoundFrame(
        {solidBuffer(50, 50, kRed), solidBuffer(50, 50, kGreen), solidBuffer(50, 50, kWhite)},
        {solidBuffer(50, 50, c.left), solidBuffer(50, 50, c.middle), solidBuffer(50, 50, c.right)});
    ASSERT_TRUE(out);
    // Column 40 lies in the overlap of the left and middle heads (25 to 50), column 60 in that of
    // the middle and right ones (50 to 75).
    EXPECT_TRUE(near(pixel(*out, 40, 50), c.expectedLeft))
        << compositingtest::text(pixel(*out, 40, 50));
    EXPECT_TRUE(near(pixel(*out, 60, 50), c.expectedRight))
        << compositingtest::text(pixel(*out, 60, 50));
  }
}

// Makes source films for operations that are really run. Googletest builds a new fixture object
// for each test, so film names such as "gif_0.mov" can be used again from test to test.
class CompositingOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compositingtest::cachesFolder();
    // The test body runs on the same thread as SetUp, so the thread adopted here is the one that
    // later calls runToEnd.
    dispatch::MainLoop::adoptCurrentThread();
  }
  // The recipe gives width, height, seconds, frames a second and the picture: 11 seconds at 2
  // frames a second make the 22 frames the overlay test counts.
  std::filesystem::path movie(const std::string& name, testsupport::MovieRecipe recipe) {
    auto path = folder_ / name;
    EXPECT_TRUE(testsupport::makeMovie(path, recipe));
    return path;
  }
  testsupport::TemporaryFolder folder_;
};

// The face covers 16 to 48 of the 64 pixel photo, so (32, 32) is its middle and (3, 3) is photo
// only. The face film's 0.5 seconds at 20 frames a second give the ten frames.
TEST_F(CompositingOperationTest, FullImageStaticPutsTheFaceIntoThePhoto) {
  auto face = movie("face.mov", {32, 32, 0.5, 20, "red"});
  auto operation = std::make_shared<FullImageStaticOperation>(
      solidImage(64, 64, graphics::Color{0, 0, 1, 1}), normalizedCrop(0.25, 0.25, 0.5, 0.5),
      media::Asset::make(face), RecordSettings::fullbody(64, 64), 0.05);
  // That the run came to its end says nothing of success: an operation that fails ends too. The
  // outcome is therefore checked apart, and before the output film is read.
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto written = frames(operation->outputURL);
  ASSERT_EQ(written.size(), 10u);
  EXPECT_TRUE(near(pixel(*written[5], 32, 32), kRed, 40));
  EXPECT_TRUE(near(pixel(*written[5], 3, 3), {255, 0, 0, 255}, 40));
}

// The whole-photo merge with the face's head mask beside the face film: where the head reaches
// lower than on the first frame (a jaw that drops), the pixels under the mask's old lower rim are
// the face's; everywhere else, and on the first frame, the film is the one the mask alone gives.
// The films are made losslessly so that the pictures are compared exactly.
TEST_F(CompositingOperationTest, FullImageStaticLowersTheMaskWhereTheHeadReachesLower) {
  // A 64 x 64 red face over a blue 128 x 128 photo at (32, 32); its head mask a white box over
  // columns 16 to 47, reaching row `firstBottom` on the first frame and `laterBottom` after.
  auto face = movie("gif_0.mov", {64, 64, 1.0, 10, "red"});
  auto headMask = [&](const std::string& name, int firstBottom, int laterBottom, double start) {
    return headMaskFilm(folder_ / name, firstBottom, laterBottom, start);
  };
  // An empty `head` path passes no head film at all, which gives the reference film made by the
  // mask alone. Everything else is the same for each call, so a difference between two films comes
  // from the films passed in.
  auto merged = [&](const std::filesystem::path& faceFilm, const std::filesystem::path& head) {
    auto settings = RecordSettings::fullbody(128, 128);
    settings.avOutputParams.reset();  // raw pictures
    auto operation = std::make_shared<FullImageStaticOperation>(
        solidImage(128, 128, graphics::Color{0, 0, 1, 1}), normalizedCrop(0.25, 0.25, 0.5, 0.5),
        media::Asset::make(faceFilm), settings, 0.05, SharingAnalytics{},
        head.empty() ? nullptr : media::Asset::make(head));
    EXPECT_TRUE(compositingtest::runToEnd(operation));
    EXPECT_EQ(compositingtest::endOf(*operation), Case::success)
        << compositingtest::errorOf(*operation);
    return frames(operation->outputURL);
  };
  // The reference for all the cases below, also for the one whose films start late.
  const auto alone = merged(face, {});
  ASSERT_EQ(alone.size(), 10u);
  // The old rim's middle in the face's middle column: neither the face's red nor the photo's blue.
  int rim = 95;
  while (rim > 64 && pixel(*alone[1], 64, rim)[1] < 128) --rim;
  // The search goes up column 64, the face's middle, from the face's last row, 32 + 63 = 95, until
  // red reaches 128. Ending above 80 shows it met a rim and did not run on to the top of the
  // range.
  ASSERT_GT(rim, 80);
  // The pixel must not be red already, or finding it red later, within the same tolerance of 8,
  // would prove nothing.
  ASSERT_FALSE(near(pixel(*alone[1], 64, rim), kRed, 8));
  const auto lateFace = folder_ / "late.mov";
  // The streams are copied, not encoded again, so only the time stamps change and the pictures can
  // still be compared exactly with the reference.
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-i", face.string(), "-c",
                                       "copy", "-output_ts_offset", "0.5", lateFace.string()}));
  struct Films {
    const char* name;
    std::filesystem::path face, head;
    bool lowered;
  } cases[] = {
      {"the jaw drops", face, headMask("drop.mov", 40, 63, 0), true},
      {"the head reaches no lower", face, headMask("rise.mov", 40, 30, 0), false},
      {"films that start late", lateFace, headMask("late_mask.mov", 40, 63, 0.5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto film = merged(c.face, c.head);
    ASSERT_EQ(film.size(), alone.size());
    for (std::size_t k = 0; k < film.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      // Frame 0 is what the later frames are measured against, so it must equal the reference even
      // when the jaw drops.
      const bool changes = c.lowered && k > 0;
      // The head's columns 16 to 47 fall on the photo's 48 to 79. The part left out of the
      // comparison runs from column 45 to 82 and from row 64, the face's lower half; all other
      // pixels must be equal, alpha too.
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
          // Only the columns the head reaches lower in (and the two beside them either side,
          // which the face's resampling reaches), under the mask's rim, may change.
          if (changes && x >= 32 + 13 && x <= 32 + 50 && y >= 64) continue;
          ASSERT_EQ(pixel(*film[k], x, y), pixel(*alone[k], x, y)) << "at " << x << ", " << y;
        }
      if (changes) {
        EXPECT_TRUE(near(pixel(*film[k], 64, rim), kRed, 8))
            << compositingtest::text(pixel(*film[k], 64, rim));
      }
    }
  }
}

// Several faces put back at once: each face's mask rim goes down where its own head reaches
// lower than on its first frame, and nowhere else.
TEST_F(CompositingOperationTest, CompoundLowersEachFacesMaskWhereItsHeadReachesLower) {
  // A red and a green 64 x 64 face apart over a blue 160 x 160 photo, at (8, 8) and (88, 88).
  auto red = movie("gif_0.mov", {64, 64, 1.0, 10, "red"});
  // In ffmpeg "lime" is full green (0, 255, 0), as in kGreen, while "green" is only (0, 128, 0)
  // and would miss the tolerance of 8 used below.
  auto green = movie("gif_1.mov", {64, 64, 1.0, 10, "lime"});
  const auto still0 = headMaskFilm(folder_ / "alpha_0.mov", 40, 40, 0);
  const auto still1 = headMaskFilm(folder_ / "alpha_1.mov", 40, 40, 0);
  // Only the second face has a dropping head. The first keeps a still mask in both films, so a rim
  // lowered on the wrong face shows up as a difference.
  const auto dropping = headMaskFilm(folder_ / "alpha_1_drop.mov", 40, 63, 0);
  auto composed = [&](const std::filesystem::path& alpha1) {
    auto settings = RecordSettings::fullbody(160, 160);
    settings.avOutputParams.reset();  // raw pictures
    std::vector<FaceVideoInfo> faces{{red, still0, normalizedCrop(0.05, 0.05, 0.4, 0.4)},
                                     {green, alpha1, normalizedCrop(0.55, 0.55, 0.4, 0.4)}};
    auto operation = std::make_shared<CompoundVideoCreationOperation>(
        faces, settings, solidImage(160, 160, graphics::Color{0, 0, 1, 1}), SharingAnalytics{},
        0.1);
    EXPECT_TRUE(compositingtest::runToEnd(operation));
    EXPECT_EQ(compositingtest::endOf(*operation), Case::success)
        << compositingtest::errorOf(*operation);
    return frames(operation->outputURL);
  };
  // The two films differ in nothing but the second face's head mask; the still one is the
  // reference.
  const auto still = composed(still1), dropped = composed(dropping);
  ASSERT_EQ(still.size(), 10u);
  ASSERT_EQ(dropped.size(), still.size());
  // The old rim's middle in the green face's middle column.
  int rim = 151;
  while (rim > 120 && pixel(*still[1], 120, rim)[2] < 128) --rim;
  // As in the test of one face: the search starts at the green face's last row, 88 + 63 = 151, in
  // its middle column, 88 + 32 = 120, and reads the green channel. The bound 136 lies 16 rows
  // below the face's middle.
  ASSERT_GT(rim, 136);
  ASSERT_FALSE(near(pixel(*still[1], 120, rim), kGreen, 8));
  for (std::size_t k = 0; k < still.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 160; ++x) {
        // Left out are columns 101 to 138 from row 120 down, around the head's own columns 104 to
        // 135. The whole red face stays in the comparison.
        if (k > 0 && x >= 88 + 13 && x <= 88 + 50 && y >= 120) continue;
        ASSERT_EQ(pixel(*dropped[k], x, y), pixel(*still[k], x, y)) << "at " << x << ", " << y;
      }
    if (k > 0) {
      EXPECT_TRUE(near(pixel(*dropped[k], 120, rim), kGreen, 8))
          << compositingtest::text(pixel(*dropped[k], 120, rim));
    }
  }
}

// Three of the four streams hold ten frames and the second alpha film six (0.6 seconds at 10 a
// second). The film must end with the shortest, even though both face films could go on.
TEST_F(CompositingOperationTest, TheShortestStreamDecidesTheFrameCount) {
  auto gif0 = movie("gif_0.mov", {32, 32, 1.0, 10, "red"});
  auto gif1 = movie("gif_1.mov", {32, 32, 1.0, 10, "green"});
  auto alpha0 = movie("alpha_0.mov", {32, 32, 1.0, 10, "white"});
  auto alpha1 = movie("alpha_1.mov", {32, 32, 0.6, 10, "white"});
  std::vector<FaceVideoInfo> faces{{gif0, alpha0, normalizedCrop(0.1, 0.1, 0.5, 0.5)},
                                   {gif1, alpha1, normalizedCrop(0.4, 0.4, 0.5, 0.5)}};
  auto operation = std::make_shared<CompoundVideoCreationOperation>(
      faces, RecordSettings::fullbody(64, 64), solidImage(64, 64, graphics::Color{0, 0, 1, 1}),
      SharingAnalytics{}, 0.1);
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  EXPECT_EQ(testsupport::probeMovie(operation->outputURL).first("video")->frames, 6);
}

TEST_F(CompositingOperationTest, OverlappingFacesComposedAheadGiveTheFramesComposedOneByOne) {
  // Two overlapping faces whose pictures change every frame: the film, whose frames are
  // composed several at once, each with its own mergers, shows at each frame what composing
  // that frame's pictures alone gives (within the encoder's loss), not a neighbour's.
  auto gif0 = movie("gif_0.mov", {48, 48, 3.0, 4, "testsrc"});
  auto gif1 = movie("gif_1.mov", {48, 48, 3.0, 4, "testsrc"});
  auto alpha0 = movie("alpha_0.mov", {48, 48, 3.0, 4, "white"});
  auto alpha1 = movie("alpha_1.mov", {48, 48, 3.0, 4, "white"});
  std::vector<FaceVideoInfo> faces{{gif0, alpha0, normalizedCrop(0.1, 0.1, 0.5, 0.5)},
                                   {gif1, alpha1, normalizedCrop(0.3, 0.3, 0.5, 0.5)}};
  auto made = [&] {
    return std::make_shared<CompoundVideoCreationOperation>(
        faces, RecordSettings::fullbody(96, 96), solidImage(96, 96, graphics::Color{0, 0, 1, 1}),
        SharingAnalytics{}, 0.1);
  };
  auto operation = made();
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto written = frames(operation->outputURL);
  auto colors0 = frames(gif0), colors1 = frames(gif1), alphas0 = frames(alpha0),
       alphas1 = frames(alpha1);
  // Equal counts also make it valid to index the source frames with the film's frame number below.
  // The four sources have the same length, 3 seconds at 4 frames a second, so 12 frames each.
  ASSERT_EQ(written.size(), colors0.size());
  // A second operation that is never run: it composes one frame after the other with a single set
  // of mergers, which makes it the reference for the film.
  auto alone = made();
  alone->prepareMergers();
  auto meanError = [](graphics::PixelBuffer& a, graphics::PixelBuffer& b) {
    // The matrices lie over the buffers' own memory without a copy, so the bytes per row must be
    // given for padded rows to line up.
    cv::Mat x(a.height(), a.width(), CV_8UC4, a.baseAddress(), a.bytesPerRow());
    cv::Mat y(b.height(), b.width(), CV_8UC4, b.baseAddress(), b.bytesPerRow());
    // OpenCV takes the absolute value of a matrix difference as absdiff, so the sum counts each
    // difference twice: a channel that is off by 8 adds 16, up to the limit of 255. Alpha,
    // mean[0], is left out of the result.
    cv::Scalar mean = cv::mean(cv::abs(x - y) + cv::abs(y - x));
    return (mean[1] + mean[2] + mean[3]) / 3;
  };
  std::vector<graphics::PixelBufferRef> expected;
  for (std::size_t k = 0; k < written.size(); ++k) {
    expected.push_back(
        alone->composeCompoundFrame({colors0[k], colors1[k]}, {alphas0[k], alphas1[k]}));
    ASSERT_TRUE(expected.back());
  }
  // Each frame of the film is nearer its own frame's composition than any other frame's.
  for (std::size_t k = 0; k < written.size(); ++k) {
    const double own = meanError(*written[k], *expected[k]);
    // The fixed bound is needed beside the comparison with the other frames, which a badly wrong
    // frame could still win by being merely the least wrong.
    EXPECT_LT(own, 16) << "frame " << k;
    for (std::size_t j = 0; j < written.size(); ++j) {
      if (j == k) continue;
      EXPECT_LT(own, meanError(*written[k], *expected[j])) << "frame " << k << " against " << j;
    }
  }
}

// At 2 frames a second frame 10 stands at 5 seconds and frame 20 at 10, so the frames checked lie
// on either side of each switch. The overlays are opaque and fill the picture, so one pixel tells
// which of them is on.
TEST_F(CompositingOperationTest, OverlaysSwitchAtFiveAndTenSeconds) {
  auto film = movie("film.mov", {16, 16, 11.0, 2, "black"});
  std::vector<graphics::Color> colors{{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 1, 1}};
  auto operation = std::make_shared<AddImageOperation>(
      media::Asset::make(film), RecordSettings::fullbody(16, 16), 0.05,
      [colors](double width, double height) {
        std::vector<std::shared_ptr<ImageMerger>> list;
        for (auto& color : colors)
          list.push_back(ImageMerger::make(solidImage(width, height, color).cgImage()));
        return list;
      });
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto written = frames(operation->outputURL);
  ASSERT_EQ(written.size(), 22u);
  EXPECT_TRUE(near(pixel(*written[9], 8, 8), kRed));     // 4.5 s
  EXPECT_TRUE(near(pixel(*written[10], 8, 8), kGreen));  // 5 s
  EXPECT_TRUE(near(pixel(*written[19], 8, 8), kGreen));  // 9.5 s
  EXPECT_TRUE(near(pixel(*written[20], 8, 8), kWhite));  // 10 s
}

TEST_F(CompositingOperationTest, EffectZoomsAndAMalformedPlotFails) {
  auto film = movie("full.mov", {64, 64, 0.5, 10, "testsrc"});
  VEEffectInfo info;
  info.imageSize = {64, 64};
  // The output is half the film's size each way, so the probed width of 32 shows that this frame
  // decided it and not the 64 pixel source.
  info.outputFrameBasedOnPlot = graphics::Rect(0, 0, 32, 32);
  info.settings = RecordSettings::fullbody(32, 32);
  info.cropInfoArray = {normalizedCrop(16, 16, 16, 16)};
  // The first two values are the section's first and last frame, the last counted in: 0 to 4
  // covers the five frames of a 0.5 second film at 10 a second.
  info.sections = {{0, 4, true, 1.0, 0}};
  auto operation = std::make_shared<VEEffectOperation>(false, info, media::Asset::make(film), 0.1);
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto facts = testsupport::probeMovie(operation->outputURL);
  ASSERT_TRUE(facts.first("video"));
  EXPECT_EQ(facts.first("video")->width, 32);
  EXPECT_EQ(facts.first("video")->frames, 5);

  // Frame 9 to frame 3 runs backwards. The operation has to end as a failure that names the
  // reason, not hang or write a film; the first operation has already ended when `info` is
  // changed.
  info.sections = {{9, 3, true, 1.0, 0}};
  auto broken = std::make_shared<VEEffectOperation>(false, info, media::Asset::make(film), 0.1);
  ASSERT_TRUE(compositingtest::runToEnd(broken));
  EXPECT_EQ(compositingtest::endOf(*broken), Case::failure);
  EXPECT_NE(compositingtest::errorOf(*broken).find("ends before it starts"), std::string::npos)
      << compositingtest::errorOf(*broken);
}

}  // namespace

namespace {

TEST_F(CompositingOperationTest, PreviewSitsInTheCornerAndThePreviewStreamKeepsTime) {
  auto preview = movie("preview.mov", {90, 90, 1.0, 10, "red"});
  auto main = movie("main.mov", {100, 100, 0.5, 10, "blue"});
  auto operation =
      std::make_shared<AddPreviewOperation>(media::Asset::make(preview), media::Asset::make(main),
                                            "model", RecordSettings::fullbody(544, 544), 0.05);
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto written = frames(operation->outputURL);
  // The main video ends early: its last frame stays under the remaining preview frames.
  ASSERT_EQ(written.size(), 10u);
  // The main film has only five frames, so frame 9 lies well past its end and frame 0 within it;
  // both must show the same layout.
  for (std::size_t i : {std::size_t(0), std::size_t(9)}) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_TRUE(near(pixel(*written[i], 438, 102), kRed));              // inside the circle
    // This point lies 86 columns left of and 86 rows above the one checked before. Blue here means
    // that the main picture shows around the round preview.
    EXPECT_TRUE(near(pixel(*written[i], 352, 16), {255, 0, 0, 255}));   // its corner
    EXPECT_TRUE(near(pixel(*written[i], 100, 300), {255, 0, 0, 255}));  // the main picture
  }
}

TEST_F(CompositingOperationTest, FullBodyDynamicPutsTheFaceIntoTheMovingBackground) {
  auto background = movie("background.mov", {64, 64, 0.5, 10, "blue"});
  auto face = movie("face.mov", {32, 32, 1.0, 10, "red"});
  foundation::CropInfo crop;
  // This crop is in pixels of the background, not in fractions as for the photo: the face covers
  // 16 to 48, with its middle at (32, 32).
  crop.frame = graphics::Rect(16, 16, 32, 32);
  crop.rotatePoint = {32, 32};
  auto operation = std::make_shared<FullBodyDynamicOperation>(
      media::Asset::make(background), media::Asset::make(face), crop,
      RecordSettings::fullbody(64, 64), 0.05);
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto written = frames(operation->outputURL);
  // The background has five frames and the face film ten, so the count shows which of them sets
  // the length.
  ASSERT_EQ(written.size(), 5u);  // the background stream leads
  EXPECT_TRUE(near(pixel(*written[2], 32, 32), kRed, 40));
  EXPECT_TRUE(near(pixel(*written[2], 2, 2), {255, 0, 0, 255}, 40));
}

}  // namespace

namespace {

TEST_F(CompositingOperationTest, NoOverlaysLeaveTheFramesAsTheyAre) {
  auto film = movie("plain.mov", {16, 16, 0.5, 10, "green"});
  auto operation = std::make_shared<AddImageOperation>(
      media::Asset::make(film), RecordSettings::fullbody(16, 16), 0.1,
      [](double, double) { return std::vector<std::shared_ptr<ImageMerger>>{}; });
  ASSERT_TRUE(compositingtest::runToEnd(operation));
  ASSERT_EQ(compositingtest::endOf(*operation), Case::success)
      << compositingtest::errorOf(*operation);
  auto written = frames(operation->outputURL);
  ASSERT_EQ(written.size(), 5u);
  // ffmpeg's "green" is (0, 128, 0), so this is the source colour unchanged.
  EXPECT_TRUE(near(pixel(*written[4], 8, 8), {255, 0, 128, 0}));
}

// Each frame transfer closes with its timing line, and lines of the same level that follow it
// name it as their predecessor.
TEST_F(CompositingOperationTest, FrameTransfersLogTheirFinishedLine) {
  auto face = movie("face.mov", {32, 32, 0.3, 10, "red"});
  auto alpha = movie("alpha.mov", {32, 32, 0.3, 10, "white"});
  auto full = movie("full.mov", {64, 64, 0.3, 10, "testsrc"});
  VEEffectInfo effect;
  effect.imageSize = {64, 64};
  effect.outputFrameBasedOnPlot = graphics::Rect(0, 0, 32, 32);
  effect.settings = RecordSettings::fullbody(32, 32);
  effect.cropInfoArray = {normalizedCrop(16, 16, 16, 16)};
  // The film has three frames (0.3 seconds at 10 a second), so the section ends at frame 2.
  effect.sections = {{0, 2, true, 1.0, 0}};
  // `line` holds only the start of the expected log line, as the measured time that follows
  // differs from run to run.
  struct Transfer {
    const char* name;
    std::shared_ptr<VideoOperation> operation;
    std::string line;
  } transfers[] = {
      {"full image",
       std::make_shared<FullImageStaticOperation>(
           solidImage(64, 64, graphics::Color{0, 0, 1, 1}), normalizedCrop(0.25, 0.25, 0.5, 0.5),
           media::Asset::make(face), RecordSettings::fullbody(64, 64), 0.1),
       "TOLOPA: before ➡️ finished: "},
      {"compound",
       std::make_shared<CompoundVideoCreationOperation>(
           std::vector<FaceVideoInfo>{{face, alpha, normalizedCrop(0.1, 0.1, 0.5, 0.5)}},
           RecordSettings::fullbody(64, 64), solidImage(64, 64, graphics::Color{0, 0, 1, 1}),
           SharingAnalytics{}, 0.1),
       "TOLOPA level: FullBodyDynamicOperation: start ➡️ finished✅: "},
      {"effect", std::make_shared<VEEffectOperation>(false, effect, media::Asset::make(full), 0.1),
       "TOLOPA: before ➡️ finished: "},
  };
  for (const auto& c : transfers) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::mutex mutex;
    // Sets the predecessor that the next line of this level names, and does so before the sink is
    // in place, so this line itself is not collected. The compound transfer logs on a level of its
    // own, so its line names "start" instead of "before".
    foundation::TimeChecker::check("before");
    foundation::setPrintSink([&](const std::string& line) {
      // The lock keeps the list whole should lines be printed from more than one thread while the
      // operation runs.
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    ASSERT_TRUE(compositingtest::runToEnd(c.operation));
    // The sink refers to `lines` and `mutex`, which live for one turn of the loop, so it must be
    // gone before they are; the list is then read without the lock.
    foundation::setPrintSink(nullptr);
    EXPECT_EQ(compositingtest::endOf(*c.operation), Case::success);
    bool found = false;
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    for (const auto& line : lines) found = found || line.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << "no line starting with " << c.line;
  }
}

}  // namespace
