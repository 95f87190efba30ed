// The content the build bundles: every file the offline catalogue names exists in the build's
// resource and storage folders and reads back the way the program reads it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "content/OfflineCatalogue.h"
#include "face/KeypointSlots.h"
#include "face/StickerModelInfo.h"
#include "planning/VEPlot.h"
#include "platform/crypto/PasswordCryptor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/vision/FaceLandmarks.h"
#include "tests/support/MovieFixtures.h"
#include "tools/bundle/CloudFolder.h"
#include "tools/bundle/MagazinePreview.h"
#include "tools/bundle/Pictures.h"
#include "tools/contentbuilder/MotionAuthoring.h"
#include "tools/contentbuilder/PresetMotions.h"
#include "tools/contentbuilder/SoundLoudness.h"

namespace {

namespace fs = std::filesystem;

const fs::path kResources = fs::path(VIVI_BINARY_DIR) / "resources";
const fs::path kCloud = fs::path(VIVI_BINARY_DIR) / "cloud";

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string password() {
  std::ifstream in(kResources / "ConfigurationDefaults.json");
  return nlohmann::json::parse(in).at("catalogueFilePassword").get<std::string>();
}

// The performers of a motion file as the program reads them: decrypted, unpacked and decoded
// with the plot reader, one performer for a single item, the "arrayOfKp" list for a duet.
std::vector<face::StickerModelInfo> readPerformers(const fs::path& path, bool encrypted,
                                                   bool duet = false) {
  auto bytes = readBytes(path);
  if (encrypted) {
    auto plain = crypto::decryptWithPassword(bytes, password());
    EXPECT_TRUE(plain) << path;
    if (!plain) return {};
    bytes = std::move(plain).value();
  }
  auto handle = face::unpackMotionDocument(bytes);
  EXPECT_TRUE(handle) << path;
  if (!handle) return {};
  if (duet) {
    auto document =
        face::decodeStickerKeypointsMessagePack(handle.value().get(), face::installedPlotReader());
    EXPECT_TRUE(document) << path;
    return document ? document.value().performers : std::vector<face::StickerModelInfo>{};
  }
  auto info =
      face::StickerModelInfo::decodeMessagePack(handle.value().get(), face::installedPlotReader());
  EXPECT_TRUE(info) << path;
  if (!info) return {};
  return {std::move(info).value()};
}

face::StickerModelInfo readMotion(const fs::path& path, bool encrypted) {
  auto performers = readPerformers(path, encrypted);
  return performers.empty() ? face::StickerModelInfo{} : performers.front();
}

// Ensures: the duration in seconds of an AAC sound track, or a negative value.
double aacDuration(const fs::path& path) {
  auto asset = media::Asset::make(path);
  auto tracks = asset->tracksWithMediaType(media::MediaType::audio);
  if (tracks.size() != 1 || tracks.front()->formatDescriptions().empty() ||
      tracks.front()->formatDescriptions().front()->codecName != "aac" ||
      !asset->tracksWithMediaType(media::MediaType::video).empty()) {
    return -1;
  }
  return asset->duration().seconds();
}

// The sound lasts a whole number of motion frames and the motion has exactly that many.
void expectMotionFitsSound(const fs::path& motion, bool encrypted, const fs::path& sound,
                           bool duet = false) {
  SCOPED_TRACE(motion.string());
  ASSERT_TRUE(fs::is_regular_file(motion));
  ASSERT_TRUE(fs::is_regular_file(sound)) << sound;
  const double duration = aacDuration(sound);
  ASSERT_GT(duration, 0.5) << "not an AAC sound in MPEG-4: " << sound;
  const auto performers = readPerformers(motion, encrypted, duet);
  ASSERT_EQ(performers.size(), duet ? 2u : 1u);
  for (const auto& info : performers) {
    EXPECT_EQ(int(info.drivingFramesInfo.size()), int(std::lround(duration * 30)));
    EXPECT_NEAR(info.duration, duration, 1e-3);
    EXPECT_FALSE(face::checkPoseLengths(info));
  }
}

class BundledContent : public testing::Test {
 protected:
  static void SetUpTestSuite() { planning::installVEPlotReader(); }
};

TEST_F(BundledContent, EveryPresetHasAMotionFittingItsSound) {
  ASSERT_EQ(contentbuilder::presetNames().size(), 14u);
  for (const auto& name : contentbuilder::presetNames()) {
    expectMotionFitsSound(kResources / ("kp_" + name + ".msgpack"), true,
                          kResources / ("sound_" + name + ".mp4"));
  }
  // The face zoom episode of "Omg" survives the trip.
  EXPECT_TRUE(readMotion(kResources / "kp_omg.msgpack", true).hasPlot());
}

// The songs that the offline catalogue's documents (and the magazine units among them) fetch
// from storage, in every stored form.
TEST_F(BundledContent, TheStorageFolderHoldsEveryCatalogueSong) {
  std::vector<bundle::CloudDocument> documents;
  if (const fs::path catalogue = fs::path(VIVI_SOURCE_DIR) / "resources/animations_info.json";
      fs::exists(catalogue)) {
    std::string error;
    auto read = bundle::readCatalogueDocuments(catalogue, error);
    ASSERT_TRUE(read) << error;
    documents = *read;
  } else {
    for (const auto& name : contentbuilder::presetNames())
      documents.push_back({"song_" + name, name, name, false});
  }
  ASSERT_FALSE(documents.empty());
  using content::FileType;
  for (const auto& document : documents) {
    auto at = [&](FileType type) { return kCloud / bundle::storagePath(type, document.id); };
    expectMotionFitsSound(at(FileType::kp_msgpack_enc), true, at(FileType::sound), document.duet);
    expectMotionFitsSound(at(FileType::kp_msgpack), false, at(FileType::sound), document.duet);
    std::ifstream json(at(FileType::kp));
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    for (const auto& performer : document.duet ? parsed.value("arrayOfKp", nlohmann::json::array())
                                               : nlohmann::json::array({parsed})) {
      EXPECT_TRUE(face::StickerModelInfo::decodeJson(performer, face::installedPlotReader()))
          << at(FileType::kp);
    }
    auto cover = graphics::Image::fromData(readBytes(at(FileType::cover)));
    ASSERT_TRUE(cover) << at(FileType::cover);
    EXPECT_EQ(cover->size().width, cover->size().height);
  }
}

TEST_F(BundledContent, MagazineCoversLeaveTheMiddleForTheFace) {
  ASSERT_EQ(bundle::magazineStyles().size(), 7u);
  for (const auto& style : bundle::magazineStyles()) {
    const fs::path path = kResources / "images" / ("top_cover_" + style + ".png");
    auto image = graphics::Image::fromData(readBytes(path));
    ASSERT_TRUE(image) << path;
    EXPECT_EQ(image->size().width, bundle::kMagazineWidth) << path;
    EXPECT_EQ(image->size().height, bundle::kMagazineHeight) << path;
    const cv::Mat& pixels = image->cgImage()->pixels();
    ASSERT_TRUE(image->cgImage()->hasAlpha()) << path;
    EXPECT_EQ(pixels.at<cv::Vec4b>(bundle::kMagazineHeight / 2, bundle::kMagazineWidth / 2)[3], 0)
        << path;
    double inked = 0;  // the masthead band is drawn on
    for (int y = 30; y < 200; ++y) {
      for (int x = 0; x < pixels.cols; ++x) inked += pixels.at<cv::Vec4b>(y, x)[3] > 0;
    }
    EXPECT_GT(inked, 2000) << path;
  }
}

TEST_F(BundledContent, TheMagazinePreviewShowsEveryCover) {
  const fs::path path = kResources / "magazine_preview.mp4";
  auto asset = media::Asset::make(path);
  auto tracks = asset->tracksWithMediaType(media::MediaType::video);
  ASSERT_EQ(tracks.size(), 1u) << path;
  ASSERT_FALSE(tracks.front()->formatDescriptions().empty());
  EXPECT_EQ(tracks.front()->formatDescriptions().front()->codecName, "h264");
  EXPECT_NEAR(asset->duration().seconds(),
              double(bundle::magazineStyles().size() * bundle::kPreviewFramesPerCover) / 30, 0.05);
}

// Each avatar is a face crop: the face is found again, large and in the middle.
TEST_F(BundledContent, AvatarsShowOneFaceInTheMiddle) {
  auto detector = vision::FaceLandmarkDetector::create();
  ASSERT_TRUE(detector);
  ASSERT_EQ(bundle::avatarSources().size(), 6u);
  for (const auto& source : bundle::avatarSources()) {
    const fs::path path = kResources / "images" / (source.name + ".png");
    auto image = graphics::Image::fromData(readBytes(path));
    ASSERT_TRUE(image) << path;
    cv::Mat gray;
    cv::cvtColor(image->cgImage()->pixels(), gray, cv::COLOR_BGRA2GRAY);
    const auto faces = detector->detectFaceRectangles(gray);
    ASSERT_FALSE(faces.empty()) << path;
    const graphics::Rect& face = faces.front();
    EXPECT_GT(face.size.width, 0.3) << path;
    EXPECT_NEAR(face.midX(), 0.5, 0.15) << path;
    EXPECT_NEAR(face.midY(), 0.5, 0.2) << path;

    // Live mode's picture: the same crop, where the photo covers it, with no black where the
    // crop leaves the photo (a black wedge showed over the avatar's corner).
    const fs::path livePath =
        kResources / "images" / (content::liveAvatarPictureName(source.name) + ".png");
    auto live = graphics::Image::fromData(readBytes(livePath));
    ASSERT_TRUE(live) << livePath;
    const cv::Mat& cut = image->cgImage()->pixels();
    const cv::Mat& shown = live->cgImage()->pixels();
    ASSERT_EQ(shown.size(), cut.size()) << livePath;
    cv::Mat black, liveBlack, difference;
    cv::inRange(cut, cv::Scalar(0, 0, 0, 0), cv::Scalar(3, 3, 3, 255), black);
    cv::inRange(shown, cv::Scalar(0, 0, 0, 0), cv::Scalar(3, 3, 3, 255), liveBlack);
    // The same crop: the face in the middle is the film's.
    const cv::Rect middle(cut.cols / 4, cut.rows / 4, cut.cols / 2, cut.rows / 2);
    cv::absdiff(cut(middle), shown(middle), difference);
    EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0) << livePath;
    EXPECT_LE(cv::countNonZero(liveBlack), cv::countNonZero(black)) << livePath;
    if (source.name == "dog_7.cropped") {
      // Its face is tilted near the photo's top: the cut leaves a corner of the photo.
      EXPECT_GT(cv::countNonZero(black), 5000);
      EXPECT_LT(cv::countNonZero(liveBlack), 100);
    }
  }
}

// What the app offers of a built-in avatar (the picker's row, live mode, the last choice restored
// by its stored name) is its filled picture, never the crop as cut with its black wedge.
TEST_F(BundledContent, BuiltInAvatarsAreOfferedWithTheirFilledPictures) {
  auto pixelsOf = [](const content::UniversalItemModel& item) {
    std::optional<graphics::Image> image;
    item.imageDataOperation->loadImage([&](content::ImageResult result) {
      if (result) image = result.value();
    });
    return image ? image->cgImage()->pixels().clone() : cv::Mat();
  };
  content::LastUniversalItemGetter getter(nullptr);
  const fs::path defaultsFile =
      fs::path(testing::TempDir()) / ("offered-avatars-" + std::to_string(::getpid()) + ".json");
  defaults::UserDefaults store(defaultsFile);
  for (const auto* list : {&content::offlineAvatarItems(), &content::rapAvatarItems()}) {
    for (const auto& item : *list) {
      const std::string& name = item.keyForStoring.text;
      auto filled = graphics::Image::fromData(
          readBytes(kResources / "images" / (content::liveAvatarPictureName(name) + ".png")));
      ASSERT_TRUE(filled) << name;
      const cv::Mat& expected = filled->cgImage()->pixels();
      content::setLastAddedUniversalItemImageKey(item.keyForStoring, store);
      auto restored = getter.lastItem(store);
      ASSERT_TRUE(restored) << name;
      for (const cv::Mat& shown : {pixelsOf(item), pixelsOf(*restored)}) {
        ASSERT_EQ(shown.size(), expected.size()) << name;
        cv::Mat difference;
        cv::absdiff(shown, expected, difference);
        EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0) << name;
      }
    }
  }
  fs::remove(defaultsFile);
}

// The first picture of a movie, as BGRA.
cv::Mat firstFrame(const fs::path& movie) {
  auto asset = media::Asset::make(movie);
  auto tracks = asset->tracksWithMediaType(media::MediaType::video);
  if (tracks.empty()) return {};
  auto reader = media::AssetReader::make(asset);
  if (!reader) return {};
  auto output = media::AssetReaderTrackOutput::make(tracks[0], media::VideoDecodeSettings{});
  reader.value()->addOutput(output);
  if (!reader.value()->startReading()) return {};
  auto sample = output->copyNextSampleBuffer();
  return sample && sample->imageBuffer ? sample->imageBuffer->mat().clone() : cv::Mat();
}

// How much of a picture's border is black: the mark of a turned crop's uncovered corner.
double blackBorderShare(const cv::Mat& bgra) {
  int black = 0, border = 0;
  for (int y = 0; y < bgra.rows; ++y)
    for (int x = 0; x < bgra.cols; ++x) {
      if (y > 2 && y < bgra.rows - 3 && x > 2 && x < bgra.cols - 3) continue;
      const auto& p = bgra.at<cv::Vec4b>(y, x);
      ++border;
      black += p[0] < 12 && p[1] < 12 && p[2] < 12;
    }
  return border ? double(black) / border : 1;
}

// A film face's square lies wholly inside its photo, whatever the face's place and size.
TEST(FilmFaceSquare, LiesInsideThePhoto) {
  const struct {
    graphics::Size photo;
    graphics::Rect frame;  // the crop's, normalised
  } cases[] = {
      {{800, 600}, {0.4, 0.3, 0.2, 0.3}},     // a face in the middle
      {{800, 600}, {-0.05, -0.1, 0.2, 0.3}},  // leaving the photo at its top left
      {{300, 900}, {0.6, 0.8, 0.5, 0.4}},     // near the bottom of a narrow photo
      {{400, 400}, {0.0, 0.0, 1.2, 1.3}},     // larger than the photo
  };
  for (const auto& c : cases) {
    foundation::CropInfo crop;
    crop.frame = c.frame;
    crop.degree = 17;
    const auto square = bundle::filmFaceSquare(c.photo, crop);
    EXPECT_DOUBLE_EQ(square.size.width, square.size.height);
    EXPECT_GE(square.minX(), 0);
    EXPECT_GE(square.minY(), 0);
    EXPECT_LE(square.maxX(), c.photo.width + 1e-9);
    EXPECT_LE(square.maxY(), c.photo.height + 1e-9);
    EXPECT_GT(square.size.width, 0);
  }
}

// The films the build makes (the onboarding pages, the songs' previews) come from the film faces:
// a film's edge is no blacker than its picture's (a turned crop's uncovered corner was), and the
// songs show different people.
TEST_F(BundledContent, FilmsComeFromDifferentFacesWithoutUncoveredCorners) {
  auto detector = vision::FaceLandmarkDetector::create();
  ASSERT_TRUE(detector);
  std::vector<cv::Mat> faces;
  for (int k = 0; k < bundle::kFilmFaces; ++k) {
    const fs::path path = kResources / "images" / (bundle::filmFacePictureName(k) + ".png");
    auto image = graphics::Image::fromData(readBytes(path));
    ASSERT_TRUE(image) << path;
    const cv::Mat& pixels = image->cgImage()->pixels();
    EXPECT_EQ(pixels.cols, pixels.rows) << path;
    cv::Mat gray;
    cv::cvtColor(pixels, gray, cv::COLOR_BGRA2GRAY);
    EXPECT_FALSE(detector->detectFaceRectangles(gray).empty()) << path;
    for (const auto& earlier : faces) {
      cv::Mat difference;
      cv::absdiff(earlier, pixels, difference);
      EXPECT_GT(cv::mean(difference)[0] + cv::mean(difference)[1], 20) << path << ": a repeat";
    }
    faces.push_back(pixels.clone());
  }
  // The films of the pages and the face each is made from.
  const std::pair<const char*, int> films[] = {
      {"0_polaroid_onboarding_v2", 1}, {"1_live_onboarding_v2", 4}, {"2_hb_onboarding_v2", 2}};
  for (const auto& [name, face] : films) {
    const cv::Mat frame = firstFrame(kResources / (std::string(name) + ".mp4"));
    ASSERT_FALSE(frame.empty()) << name;
    cv::Mat picture;
    cv::resize(faces[std::size_t(face)], picture, frame.size());
    EXPECT_LT(blackBorderShare(frame), blackBorderShare(picture) + 0.02) << name;
  }
  cv::Mat one = firstFrame(kResources / "preview_happy_birthday.mp4");
  cv::Mat other = firstFrame(kResources / "preview_wassup.mp4");
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(one.size(), other.size());
  cv::Mat difference;
  cv::absdiff(one, other, difference);
  EXPECT_GT(cv::mean(difference)[1], 20) << "two songs' previews show the same face";
}

// The distance of the lips' middles in every frame of a motion.
std::vector<double> lipGaps(const face::StickerModelInfo& info) {
  using contentbuilder::PointRole;
  const auto& roles = contentbuilder::modelSetLayout().roles;
  auto pointOf = [&](PointRole role) {
    return std::size_t(std::find(roles.begin(), roles.end(), role) - roles.begin());
  };
  const std::size_t upper = pointOf(PointRole::upperLip), lower = pointOf(PointRole::lowerLip);
  std::vector<double> gaps;
  for (const auto& frame : info.drivingFramesInfo) {
    const auto p = face::reorderModelKeypoints(frame.drivingKp.array, face::KeypointKind::keypoint);
    gaps.push_back(std::hypot(p[lower * 2] - p[upper * 2], p[lower * 2 + 1] - p[upper * 2 + 1]));
  }
  return gaps;
}

// The lips of a spoken item part when its sound is loud and close in its silences.
TEST_F(BundledContent, TheMouthOfASpeechItemFollowsItsLoudness) {
  for (const std::string name : {"wassup", "oh_yeah"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(contentbuilder::followsLoudness(name));
    const auto info = readMotion(kResources / ("kp_" + name + ".msgpack"), true);
    auto sound = contentbuilder::readSoundLoudness(kResources / ("sound_" + name + ".mp4"));
    ASSERT_TRUE(std::holds_alternative<contentbuilder::SoundLoudness>(sound));
    const auto& loudness = std::get<contentbuilder::SoundLoudness>(sound).perFrame;
    ASSERT_EQ(loudness.size(), info.drivingFramesInfo.size());
    const std::vector<double> gaps = lipGaps(info);
    // Pearson correlation of lip gap and loudness over the whole item.
    const double n = double(gaps.size());
    double mg = 0, ml = 0;
    for (std::size_t k = 0; k < gaps.size(); ++k) mg += gaps[k] / n, ml += loudness[k] / n;
    double sgl = 0, sgg = 0, sll = 0;
    for (std::size_t k = 0; k < gaps.size(); ++k) {
      sgl += (gaps[k] - mg) * (loudness[k] - ml);
      sgg += (gaps[k] - mg) * (gaps[k] - mg);
      sll += (loudness[k] - ml) * (loudness[k] - ml);
    }
    ASSERT_GT(sgg, 0) << "the mouth never moves";
    EXPECT_GT(sgl / std::sqrt(sgg * sll), 0.7);
    // The silence before the first word: the lips rest as in the first frame.
    EXPECT_EQ(loudness[1], 0.0);
    const double loudest =
        gaps[std::size_t(std::max_element(loudness.begin(), loudness.end()) - loudness.begin())];
    EXPECT_GT(loudest, gaps[1] * 1.2);
  }
}

// A song's music plays on between its syllables, its singer's lips do not stay apart: they shut
// between the sung syllables, and the closing lasts long enough to be seen.
TEST_F(BundledContent, TheMouthOfASongShutsBetweenItsSyllables) {
  const struct {
    const char* name;
    int syllables;
  } songs[] = {{"happy_birthday", 12}, {"demo_song_intro", 9}};
  for (const auto& song : songs) {
    SCOPED_TRACE(song.name);
    const std::vector<double> gaps =
        lipGaps(readMotion(kResources / ("kp_" + std::string(song.name) + ".msgpack"), true));
    const double rest = gaps.front(), widest = *std::max_element(gaps.begin(), gaps.end());
    ASSERT_GT(widest, rest * 1.2) << "the mouth never opens";
    // Closings: from over half open to nearly shut, and how many frames each stays shut.
    int closings = 0, shortest = 1000, shut = 0;
    bool open = false;
    for (double gap : gaps) {
      const double opening = (gap - rest) / (widest - rest);
      if (opening > 0.5) {
        if (shut && closings) shortest = std::min(shortest, shut);
        open = true, shut = 0;
      } else if (opening < 0.1) {
        if (open) ++closings;
        open = false, ++shut;
      }
    }
    EXPECT_GE(closings, song.syllables * 2 / 3);
    EXPECT_GE(shortest, 2);
  }
}

// Every build makes the same content: a sung item (spoken syllables held to their notes over a
// plucked melody) made twice gives the same sound and the same mouth, byte for byte, so films of
// two build folders can be compared frame for frame.
TEST(BundledSounds, ASungItemMadeTwiceIsTheSame) {
  testsupport::TemporaryFolder folder;
  const std::string builder = std::string(VIVI_BINARY_DIR) + "/tools/bundle/bundlebuilder";
  std::vector<std::string> made[2];
  for (int i = 0; i < 2; ++i) {
    const auto stem = folder / ("try" + std::to_string(i));
    ASSERT_TRUE(testsupport::runProgram({builder, "sound", "--preset", "happy_birthday", "--work",
                                         stem.string(), "--output", stem.string() + ".mp4",
                                         "--mouth-loudness", stem.string() + ".txt"}));
    for (const char* ending : {".mp4", ".txt"}) {
      std::ifstream in(stem.string() + ending, std::ios::binary);
      made[i].emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      ASSERT_FALSE(made[i].back().empty()) << ending;
    }
  }
  EXPECT_TRUE(made[0][0] == made[1][0]) << "the sounds differ";
  EXPECT_TRUE(made[0][1] == made[1][1]) << "the mouths differ";
}

}  // namespace
