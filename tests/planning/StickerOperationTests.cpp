// The face rendering operations on a small real face: the picture and mask videos they write,
// the frame rule, the sound they carry, cancellation, the failures that must not pass for a
// result, and the whole generation chain over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "face/FilmEyes.h"
#include "face/FloatMultiArray.h"
#include "foundation/RandomIndex.h"
#include "planning/Planner.h"
#include "planning/StickerOperations.h"
#include "planning/VideoGenerationModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MovieHandOff.h"
#include "tests/planning/FaceMotionFixtures.h"
#include "tests/support/StandardDefaults.h"

namespace planningtest {
namespace {

using foundation::AsyncOperation;
using planning::FrameRuleDevice;
using planning::ProcessingLogic;
using planning::SelectedQuality;
using planning::StickerOperationWithAudio;
using planning::StickerOperationWithoutAudio;
using testsupport::probeMovie;

// Starts the operation on a queue of its own, as the generation does, and pumps the main queue
// until it has finished and its start has returned.
template <class Operation>
AsyncOperation::FinishedType::Case run(const std::shared_ptr<Operation>& operation) {
  dispatch::MainLoop::adoptCurrentThread();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  dispatch::DispatchQueue queue("test generation queue");
  queue.async([operation, returned] {
    operation->start();
    *returned = true;
  });
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return operation->isFinished() && *returned; },
                                           dispatch::Seconds(120)));
  auto state = operation->state();
  auto type = state.finishedType();
  return type ? type->kind() : AsyncOperation::FinishedType::Case::failure;
}

std::filesystem::path makeSound(const std::string& name, double seconds, bool withVideo) {
  auto path = cachesFolder() / name;
  std::vector<std::string> args = {"ffmpeg", "-y", "-v", "error"};
  if (withVideo) args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=green:size=64x64:rate=10"});
  args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                           std::to_string(seconds)});
  if (withVideo) args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  args.insert(args.end(), {"-c:a", "aac", "-ac", "2", path.string()});
  EXPECT_TRUE(testsupport::runProgram(args)) << "ffmpeg could not make " << name;
  return path;
}

TEST(FrameRule, TakesFramesByQualityDeviceAndSwitch) {
  struct Case {
    SelectedQuality quality;
    bool fastDevice;
    bool customQuality;
    const char* taken;  // frames 0..5
  } cases[] = {
      {SelectedQuality::medium, false, false, "x.x.x."},
      {SelectedQuality::medium, true, true, "x.x.x."},
      {SelectedQuality::best, true, false, "xxxxxx"},
      {SelectedQuality::best, false, false, "x.x.x."},
      {SelectedQuality::best, false, true, "xxxxxx"},
  };
  for (const auto& c : cases) {
    FrameRuleDevice device{c.fastDevice, c.customQuality};
    ProcessingLogic logic;
    logic.selectedQuality = c.quality;
    std::string taken;
    for (int k = 0; k < 6; ++k) taken += device.takesFrame(logic) ? 'x' : '.';
    EXPECT_EQ(taken, c.taken) << "best " << (c.quality == SelectedQuality::best) << " fast "
                              << c.fastDevice << " switch " << c.customQuality;
  }
  // A skipped frame resets the counter; the best threshold is a million.
  ProcessingLogic logic;
  logic.selectedQuality = SelectedQuality::best;
  logic.frameCount = 999998;
  FrameRuleDevice fast{true, false};
  EXPECT_TRUE(fast.takesFrame(logic));
  EXPECT_FALSE(fast.takesFrame(logic));
  EXPECT_EQ(logic.frameCount, 0);
}

TEST(FrameRule, FrameTimesCoverTheMotionsDuration) {
  struct Case {
    std::size_t k, frames;
    double duration;
    std::int64_t value;  // at 600
  } cases[] = {{0, 72, 3, 0}, {1, 72, 3, 25}, {71, 72, 3, 1775}, {5, 10, 1, 300}, {2, 3, 1, 400}};
  for (const auto& c : cases) {
    auto time = planning::stickerFrameTime(c.k, c.frames, c.duration);
    EXPECT_EQ(time.timescale, 600);
    EXPECT_EQ(time.value, c.value) << "frame " << c.k << " of " << c.frames;
  }
}

// The app's planner, with its faces made by `makers`.
planning::VideoGenerationModel::Planner plannerOver(planning::RenderingOperationMakers makers) {
  return [makers = std::move(makers)](const planning::VideoGenerationInfo& request) {
    return planning::planVideoGeneration(
        request, makers, [](std::uint64_t n) { return foundation::randomIndexBelow(n); });
  };
}

class StickerOperations : public ::testing::Test {
 protected:
  // The standard user defaults, which hold the custom-quality switch.
  testsupport::StandardDefaults standard;
  void SetUp() override {
    cachesFolder();
    models = &Models::shared();
    ASSERT_TRUE(models->face) << "the face photo is missing";
    std::filesystem::remove(gifURL());
    std::filesystem::remove(alphaURL());
  }
  static std::filesystem::path gifURL() {
    return compositing::RecordSettings::gif(0).makeOutputURL();
  }
  static std::filesystem::path alphaURL() {
    return compositing::RecordSettings::alpha(0).makeOutputURL();
  }
  Models* models = nullptr;
};

TEST_F(StickerOperations, WritePictureAndMaskVideosByTheFrameRule) {
  struct Case {
    bool best, fastDevice, customQuality;
    int drivingFrames;
    long frames;
  } cases[] = {{false, true, false, 10, 5},
               {true, true, false, 10, 10},
               {true, false, true, 10, 10},
               {false, true, false, 5, 3}};  // frames 0, 2 and 4
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "best " << c.best << " fast " << c.fastDevice << " switch "
                                    << c.customQuality << " of " << c.drivingFrames);
    auto operation = std::make_shared<StickerOperationWithoutAudio>(faceScene(c.drivingFrames, 1.0),
                                                                    models->fast.get());
    operation->device = {c.fastDevice, c.customQuality};
    operation->setHdQualitySelected(c.best);
    operation->setProgressRange({0.2, 0.6});
    std::vector<double> progress;
    operation->setProgressCallback([&](double value) { progress.push_back(value); });
    ASSERT_EQ(run(operation), AsyncOperation::FinishedType::Case::success);

    EXPECT_EQ(operation->outputURL(), gifURL());
    auto picture = probeMovie(gifURL());
    auto mask = probeMovie(alphaURL());
    ASSERT_TRUE(picture.ok && picture.first("video"));
    ASSERT_TRUE(mask.ok && mask.first("video"));
    EXPECT_EQ(picture.first("video")->frames, c.frames);
    EXPECT_EQ(picture.first("video")->width, 544);
    EXPECT_EQ(mask.first("video")->frames, c.frames);
    EXPECT_EQ(mask.first("video")->width, 256);
    // Every other one of 5 frames: three pictures of two frames' time each.
    EXPECT_NEAR(picture.duration, c.drivingFrames == 5 ? 1.2 : 1.0, 0.05);
    EXPECT_EQ(picture.first("audio"), nullptr);
    // Skipped frames advance the progress too: one report a driving frame, ending at the top.
    ASSERT_EQ(progress.size(), std::size_t(c.drivingFrames));
    EXPECT_NEAR(progress.front(), 0.2 + 0.4 / c.drivingFrames, 1e-9);
    EXPECT_NEAR(progress.back(), 0.6, 1e-9);
  }
}

// The writers cannot make a movie without pictures: a motion without frames is reported, not
// passed on as an empty video.
TEST_F(StickerOperations, AMotionWithoutFramesFailsWithTheWritersError) {
  auto operation =
      std::make_shared<StickerOperationWithoutAudio>(faceScene(0, 1.0), models->fast.get());
  EXPECT_EQ(run(operation), AsyncOperation::FinishedType::Case::failure);
  EXPECT_FALSE(std::filesystem::exists(gifURL()));
  EXPECT_FALSE(std::filesystem::exists(alphaURL()));
}

TEST_F(StickerOperations, FailuresLeaveNoVideo) {
  struct Case {
    const char* name;
    planning::FlatScene scene;
  };
  auto shortPose = faceScene(4, 1.0);
  shortPose.stickerInfo.drivingFramesInfo[2].drivingJacobian.array.resize(40);
  auto noFace = faceScene(4, 1.0);
  noFace.fullImage = photo(128, 128);  // a plain picture: the models find no face to animate
  planning::FlatScene outside(imageOf(Models::shared().face), std::nullopt, faceMotion(4, 1.0),
                              planning::FaceInfoUnit{crop(3, 3, 1, 1), 0});
  Case cases[] = {{"a driving pose of the wrong length", shortPose},
                  {"a photo without a face", noFace},
                  {"a crop outside the photo", outside}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Something an earlier run left must not survive either.
    std::ofstream(gifURL()) << "stale";
    auto operation = std::make_shared<StickerOperationWithoutAudio>(c.scene, models->fast.get());
    EXPECT_EQ(run(operation), AsyncOperation::FinishedType::Case::failure);
    EXPECT_FALSE(std::filesystem::exists(gifURL()));
    EXPECT_FALSE(std::filesystem::exists(alphaURL()));

    auto withSound = std::make_shared<StickerOperationWithAudio>(
        c.scene, makeSound("failing.m4a", 0.5, false), models->fast.get());
    EXPECT_EQ(run(withSound), AsyncOperation::FinishedType::Case::failure);
    EXPECT_FALSE(std::filesystem::exists(gifURL()));
    EXPECT_FALSE(std::filesystem::exists(alphaURL()));
  }
}

TEST_F(StickerOperations, CarryTheSoundWithOrWithoutAVideoTrack) {
  struct Case {
    const char* name;
    bool withVideo;
  } cases[] = {{"sound only", false}, {"sound with pictures", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sound =
        makeSound(std::string("sound") + (c.withVideo ? "v" : "") + ".m4a", 1.0, c.withVideo);
    auto operation =
        std::make_shared<StickerOperationWithAudio>(faceScene(10, 1.0), sound, models->fast.get());
    operation->device = {true, false};
    operation->setHdQualitySelected(true);
    int reports = 0;
    operation->setProgressCallback([&](double) { ++reports; });
    ASSERT_EQ(run(operation), AsyncOperation::FinishedType::Case::success);
    auto picture = probeMovie(gifURL());
    ASSERT_TRUE(picture.ok);
    ASSERT_TRUE(picture.first("video")) << "the generated pictures are missing";
    ASSERT_TRUE(picture.first("audio")) << "the sound is missing";
    EXPECT_EQ(picture.first("video")->frames, 10);
    EXPECT_EQ(picture.first("video")->width, 544);
    EXPECT_EQ(picture.first("audio")->codecName, "aac");
    EXPECT_NEAR(picture.duration, 1.0, 0.1);
    auto mask = probeMovie(alphaURL());
    ASSERT_TRUE(mask.ok && mask.first("video"));
    EXPECT_EQ(mask.first("video")->frames, 10);
    EXPECT_EQ(reports, 10);
  }
}

// The face film's lids are laid where the driving pose shuts the eyes; the step that puts the
// film back into its photo finds by each frame's time how far they are shut, and a film that
// failed leaves no such record behind.
TEST_F(StickerOperations, NoteHowFarEachFramesEyesAreShutByTheFramesTime) {
  constexpr int kFrames = 4;
  auto scene = faceScene(kFrames, 1.0);
  // Frames 1 and 2 shut both eyes: their driving Jacobians squeeze the eyes' height.
  for (int k : {1, 2})
    for (int eye : {0, 1}) {
      auto& j = scene.stickerInfo.drivingFramesInfo[std::size_t(k)].drivingJacobian.array;
      const int slot = face::tables::kPointSlots[std::size_t(eye)];
      j[std::size_t(4 * slot + 2)] *= 0.3f;
      j[std::size_t(4 * slot + 3)] *= 0.3f;
    }
  const auto sound = makeSound("eyes.m4a", 1.0, false);
  for (bool withSound : {false, true}) {
    SCOPED_TRACE(withSound ? "with sound" : "without");
    std::shared_ptr<foundation::AsyncOperation> operation;
    if (withSound) {
      auto made = std::make_shared<StickerOperationWithAudio>(scene, sound, models->fast.get());
      made->device = {true, false};
      made->setHdQualitySelected(true);
      operation = made;
    } else {
      auto made = std::make_shared<StickerOperationWithoutAudio>(scene, models->fast.get());
      made->device = {true, false};
      made->setHdQualitySelected(true);
      operation = made;
    }
    ASSERT_EQ(run(operation), AsyncOperation::FinishedType::Case::success);
    auto eyes = face::FilmEyes::of(gifURL());
    ASSERT_TRUE(eyes);
    for (int k = 0; k < kFrames; ++k) {
      const auto shut = eyes->at(double(k) / kFrames);
      const bool shutting = k == 1 || k == 2;
      for (int eye : {0, 1}) EXPECT_EQ(shut[std::size_t(eye)] > 0.9f, shutting) << k << " " << eye;
    }
  }
  auto failing =
      std::make_shared<StickerOperationWithoutAudio>(faceScene(0, 1.0), models->fast.get());
  EXPECT_EQ(run(failing), AsyncOperation::FinishedType::Case::failure);
  EXPECT_EQ(face::FilmEyes::of(gifURL()), nullptr);
}

// The head mask's recorder has a sound input that nothing feeds: a reader taking the mask as it is
// made (the whole-photo merge) gets its first picture while the face is still being made, not
// once the last frame is in. Holding at most one sample for the reader, the writer cannot get
// more than a few frames past the picture the reader is given.
TEST_F(StickerOperations, HandTheMaskToItsReaderWhileTheFaceIsMade) {
  constexpr int kFrames = 30;
  // Runs the operation over every frame with a reader of its mask; how many frames had been made
  // when the reader got its first picture, and how many pictures it got.
  auto readWhileMade = [&](auto operation) {
    operation->device = {true, false};
    operation->setHdQualitySelected(true);
    std::atomic<int> made{0};
    operation->setProgressCallback([&made](double) { ++made; });
    auto offer = media::MovieHandOff::offer(alphaURL(), 1);
    std::string error;
    auto cursor = offer->openCursor(error);
    EXPECT_TRUE(cursor) << error;
    int madeAtFirstPicture = -1, pictures = 0;
    std::thread reader([&] {
      std::unique_ptr<media::Packet> packet;
      int stream = 0;
      std::string readError;
      while (cursor && cursor->next(packet, stream, readError) == media::MovieHandOff::Next::packet)
        if (pictures++ == 0) madeAtFirstPicture = made;
    });
    auto kind = run(operation);
    offer->writingWorkEnded(kind == AsyncOperation::FinishedType::Case::success);
    reader.join();
    offer->withdraw();
    EXPECT_EQ(kind, AsyncOperation::FinishedType::Case::success);
    return std::pair(madeAtFirstPicture, pictures);
  };
  for (bool withSound : {false, true}) {
    SCOPED_TRACE(withSound ? "over a sound file" : "without a sound file");
    auto [madeAtFirstPicture, pictures] =
        withSound
            ? readWhileMade(std::make_shared<StickerOperationWithAudio>(
                  faceScene(kFrames, 1.0), makeSound("mask.m4a", 1.0, false), models->fast.get()))
            : readWhileMade(std::make_shared<StickerOperationWithoutAudio>(faceScene(kFrames, 1.0),
                                                                           models->fast.get()));
    EXPECT_EQ(pictures, kFrames);
    EXPECT_GE(madeAtFirstPicture, 0);
    EXPECT_LT(madeAtFirstPicture, kFrames / 2);
  }
}

// A film whose sound cannot be heard is not the item: a sound file without a sound track, or
// whose sound starts only once the film has ended, fails the step with what is wrong.
TEST_F(StickerOperations, ASoundThatTheFilmWouldNotCarryFailsTheStep) {
  auto sound = makeSound("ontime.m4a", 1.0, false);
  auto late = cachesFolder() / "late.m4a";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-itsoffset", "30", "-i",
                                       sound.string(), "-c", "copy", late.string()}));
  auto silent = cachesFolder() / "pictures.mp4";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "color=c=green:size=64x64:rate=10", "-t", "1", "-c:v",
                                       "libx264", "-pix_fmt", "yuv420p", silent.string()}));
  struct Case {
    std::filesystem::path sound;
    const char* says;
  } cases[] = {{late, "after the film's end at 1.00 s"}, {silent, "has no sound track"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sound.filename().string());
    auto operation = std::make_shared<StickerOperationWithAudio>(faceScene(10, 1.0), c.sound,
                                                                 models->fast.get());
    EXPECT_EQ(run(operation), AsyncOperation::FinishedType::Case::failure);
    auto error = operation->state().finishedType()->error();
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find(c.says), std::string::npos) << error->description();
    EXPECT_FALSE(std::filesystem::exists(gifURL()));
  }
}

TEST_F(StickerOperations, CancellingMidwayLeavesNoFiles) {
  auto sound = makeSound("cancel.m4a", 2.0, false);
  for (bool withSound : {false, true}) {
    SCOPED_TRACE(withSound ? "with sound" : "without sound");
    std::shared_ptr<foundation::ProgressOperation> operation;
    if (withSound) {
      operation = std::make_shared<StickerOperationWithAudio>(faceScene(40, 2.0), sound,
                                                              models->fast.get());
    } else {
      operation =
          std::make_shared<StickerOperationWithoutAudio>(faceScene(40, 2.0), models->fast.get());
    }
    std::weak_ptr<foundation::ProgressOperation> weak = operation;
    std::atomic<bool> existedWhileRunning{false};
    operation->setProgressCallback([&, weak](double value) {
      if (value < 0.5) return;
      existedWhileRunning = existedWhileRunning || std::filesystem::exists(alphaURL());
      if (auto self = weak.lock()) self->cancel();
    });
    EXPECT_EQ(run(operation), AsyncOperation::FinishedType::Case::cancelled);
    EXPECT_TRUE(existedWhileRunning) << "the mask video was never started";
    // The transfer queue winds up after the cancel; wait for the files to go, not for time.
    EXPECT_TRUE(dispatch::MainLoop::runUntil(
        [&] { return !std::filesystem::exists(gifURL()) && !std::filesystem::exists(alphaURL()); },
        dispatch::Seconds(30)));
  }
}

// The planner's makers make these operations, and the mask video counts among the files a face
// step writes (a generation removes them before it starts).
TEST_F(StickerOperations, AreThePlannersFaceSteps) {
  auto makers = planning::stickerOperationMakers(models->fast.get());
  auto scene = faceScene(2, 1.0, 3);
  auto plain = makers.withoutAudio(scene);
  auto overSound = makers.withAudio(scene, makeSound("install.m4a", 0.5, false));
  for (const auto* made : {&plain, &overSound}) {
    ASSERT_TRUE(made->operation && made->quality && made->output);
    EXPECT_EQ(made->quality->outputURL(), compositing::RecordSettings::gif(3).makeOutputURL());
    EXPECT_EQ(made->output->outputSettings().videoFilename, "gif_3");
    EXPECT_EQ(made->otherFiles, std::vector<std::filesystem::path>{
                                    compositing::RecordSettings::alpha(3).makeOutputURL()});
    made->quality->setHdQualitySelected(true);
    EXPECT_TRUE(made->quality->hdQualitySelected());
  }
  EXPECT_NE(std::dynamic_pointer_cast<StickerOperationWithoutAudio>(plain.operation), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<StickerOperationWithAudio>(overSound.operation), nullptr);
}

// A photo larger than the face fixture, for the whole generations.
std::optional<graphics::Image> portraitPhoto() {
  std::ifstream in("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg",
                   std::ios::binary);
  return graphics::Image::fromData(
      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// The check made before a generation starts: a crop holding the face gives key points; a crop
// of the wall behind it, or one outside the photo, does not and would write no frame.
TEST_F(StickerOperations, OnlyFacesThatGiveKeyPointsCanBeAnimated) {
  auto portrait = portraitPhoto();
  ASSERT_TRUE(portrait);
  struct Case {
    const char* name;
    foundation::CropInfo crop;
    bool animated;
  } cases[] = {
      {"the face", crop(0.05, 0.05, 0.9, 0.9), true},
      {"a corner of the wall", crop(0, 0, 0.12, 0.08), false},
      {"outside the photo", crop(3, 3, 1, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    planning::FlatScene scene(*portrait, std::nullopt, faceMotion(2, 1.0),
                              planning::FaceInfoUnit{c.crop, 0});
    EXPECT_EQ(planning::faceCanBeAnimated(scene, *models->fast), c.animated);
  }
}

// Faces checked several at once give what checking them one after another gives: the faces in
// photo order, none checked past the number wanted, and each face that gives no key points
// before the limit reported as left out.
TEST_F(StickerOperations, FacesCheckedAtOnceAreTheFirstThatCanBeAnimated) {
  auto portrait = portraitPhoto();
  ASSERT_TRUE(portrait);
  const std::vector<foundation::CropInfo> crops = {
      crop(3, 3, 1, 1),         crop(0.05, 0.05, 0.9, 0.9), crop(0, 0, 0.12, 0.08),
      crop(0.1, 0.1, 0.8, 0.8), crop(2, 0, 1, 1),           crop(0.05, 0.05, 0.9, 0.9)};
  using Indices = std::vector<std::size_t>;
  struct Case {
    std::optional<std::size_t> wanted;
    Indices animated, leftOut;
  } cases[] = {
      {std::nullopt, {1, 3, 5}, {0, 2, 4}},
      {1, {1}, {0}},
      {2, {1, 3}, {0, 2}},
      {3, {1, 3, 5}, {0, 2, 4}},
      {9, {1, 3, 5}, {0, 2, 4}},
  };
  auto motion = faceMotion(2, 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted ? std::to_string(*c.wanted) : "every face");
    auto faces = planning::animatableFaces(*portrait, motion, crops, c.wanted, *models->fast);
    EXPECT_EQ(faces.animated, c.animated);
    EXPECT_EQ(faces.leftOut, c.leftOut);
  }
}

bool sameBytes(const graphics::PixelBufferRef& a, const graphics::PixelBufferRef& b) {
  if (!a || !b) return !a && !b;
  const cv::Mat x = a->mat(), y = b->mat();
  return x.size() == y.size() && x.type() == y.type() && cv::norm(x, y, cv::NORM_INF) == 0;
}

bool sameValues(const ml::MultiArrayRef& a, const ml::MultiArrayRef& b) {
  if (!a || !b) return !a && !b;
  return a->shape() == b->shape() && floatsOf(a) == floatsOf(b);
}

// A picture set up on a fresh wrapper is set up the same on the next fresh wrapper over the same
// model set without running the models again, down to the frame generated from it; another
// picture, another model set or a wrapper whose key-point detector has run is set up anew.
TEST_F(StickerOperations, FreshWrappersTakeTheSourceSetUpOfTheSamePictureAndModelSet) {
  cv::Mat mirrored;
  cv::flip(models->face->mat(), mirrored, 1);
  auto blank = graphics::PixelBuffer::create(300, 300, graphics::kPixelFormat32BGRA);
  blank->mat().setTo(cv::Scalar(90, 90, 90, 255));
  // Pictures of their own: no other test can have set them up.
  const graphics::Image face = imageOf(models->face), other = imageOf(models->face);
  const graphics::Image flipped(graphics::Bitmap::makeBGRA(mirrored, false));
  const graphics::Image empty = imageOf(blank);
  const auto& fast = *models->fast;
  const auto& otherSet = *models->other;
  struct Case {
    const char* name;
    const graphics::Image& picture;
    const face::ModelWrapper& over;
    bool detectedBefore, taken, ready;
  } cases[] = {
      {"the first set-up of a picture", face, fast, false, false, true},
      {"the same picture over the same model set", face, fast, false, true, true},
      {"a mirrored picture", flipped, fast, false, false, true},
      {"the same pixels in another bitmap", other, fast, false, false, true},
      {"the same picture over another model set", face, otherSet, false, false, true},
      {"a wrapper whose key-point detector has run", face, fast, true, false, true},
      {"the first picture again", face, fast, false, true, true},
      {"a picture without a face", empty, fast, false, false, false},
      {"the picture without a face again", empty, fast, false, true, false},
  };
  auto freshOver = [&](const face::ModelWrapper& over, bool detected) {
    auto wrapper = std::make_unique<face::ModelWrapper>(over.model().instance());
    if (detected) wrapper->detectKeypoints(models->face);
    return wrapper;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wrapper = freshOver(c.over, c.detectedBefore);
    EXPECT_EQ(planning::setUpFreshSource(*wrapper, c.picture), c.taken);
    EXPECT_EQ(wrapper->finishedSetupSourceImage(), c.ready);
    // What a wrapper with the same past makes of the picture itself.
    auto made = freshOver(c.over, c.detectedBefore);
    made->setupSourceImage(c.picture);
    auto a = wrapper->sourceSetup(), b = made->sourceSetup();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(sameBytes(a->buffer, b->buffer));
    EXPECT_TRUE(sameValues(a->downscaled.multiArrayValue(), b->downscaled.multiArrayValue()));
    EXPECT_TRUE(sameBytes(a->downscaled.imageBufferValue(), b->downscaled.imageBufferValue()));
    EXPECT_TRUE(sameValues(a->encoded, b->encoded));
    ASSERT_EQ(a->pose.has_value(), b->pose.has_value());
    if (!a->pose) continue;
    EXPECT_TRUE(sameValues(a->pose->kp, b->pose->kp));
    EXPECT_TRUE(sameValues(a->pose->jacobian, b->pose->jacobian));
    std::optional<face::GeneratedFrame> frames[2];
    face::ModelWrapper* both[] = {wrapper.get(), made.get()};
    for (int i = 0; i < 2; ++i) {
      both[i]->setInitialKeypoints(models->pose);
      frames[i] = both[i]->generateFrame(models->pose.kp, models->pose.jacobian, false);
      ASSERT_TRUE(frames[i]);
    }
    EXPECT_TRUE(sameBytes(frames[0]->generatedImage, frames[1]->generatedImage));
    EXPECT_TRUE(sameBytes(frames[0]->headMask, frames[1]->headMask));
  }
}

// A face's frames are generated several at a time, by as many wrappers over one model set: the
// face video holds, in order, the very pictures one wrapper makes of the taken frames one by one.
TEST_F(StickerOperations, FramesMadeSeveralAtATimeAreTheFramesOfOneWrapperInOrder) {
  const auto dump = cachesFolder() / "frames-ahead";
  const auto sound = makeSound("ahead.m4a", 0.7, false);
  struct Case {
    bool best, withSound;
    int lanes;
    std::vector<std::size_t> taken;
  } cases[] = {{true, false, 2, {0, 1, 2, 3, 4, 5, 6}},
               {false, false, 2, {0, 2, 4, 6}},
               {true, true, 2, {0, 1, 2, 3, 4, 5, 6}},
               {true, false, 3, {0, 1, 2, 3, 4, 5, 6}},
               {false, true, 3, {0, 2, 4, 6}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "best " << c.best << " sound " << c.withSound << " lanes " << c.lanes);
    std::filesystem::remove_all(dump);
    const auto scene = faceScene(7, 0.7);
    media::setPictureDump(dump);
    if (c.withSound) {
      auto operation =
          std::make_shared<StickerOperationWithAudio>(scene, sound, models->fast.get());
      operation->device = {true, false};
      operation->generationLanes = c.lanes;
      operation->setHdQualitySelected(c.best);
      EXPECT_EQ(run(operation), AsyncOperation::FinishedType::Case::success);
    } else {
      auto operation = std::make_shared<StickerOperationWithoutAudio>(scene, models->fast.get());
      operation->device = {true, false};
      operation->generationLanes = c.lanes;
      operation->setHdQualitySelected(c.best);
      EXPECT_EQ(run(operation), AsyncOperation::FinishedType::Case::success);
    }
    media::setPictureDump({});
    std::vector<std::filesystem::path> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(dump / gifURL().stem()))
      pictures.push_back(entry.path());
    std::sort(pictures.begin(), pictures.end());
    ASSERT_EQ(pictures.size(), c.taken.size());

    // The operations animate over the given wrapper, which holds the source they set up.
    face::ModelWrapper one(models->fast->model().instance());
    ASSERT_TRUE(models->fast->sourceSetup());
    one.takeSourceSetup(*models->fast->sourceSetup());
    one.setInitialKp(face::makeFloatMultiArray(scene.stickerInfo.initialKp).value());
    one.setInitialJacobian(face::makeFloatMultiArray(scene.stickerInfo.initialJacobian).value());
    one.setFinishedSetupInitialImage(true);
    const auto detail = planning::faceVideoDetail(scene);
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(c.taken[i]));
      const auto& driving = scene.stickerInfo.drivingFramesInfo[c.taken[i]];
      auto generated =
          one.generateFrame(face::makeFloatMultiArray(driving.drivingKp).value(),
                            face::makeFloatMultiArray(driving.drivingJacobian).value(), c.best);
      ASSERT_TRUE(generated);
      planning::StickerFrame expected;
      ASSERT_TRUE(planning::stickerFilmFrame(*generated, expected, detail.get()));
      std::ifstream in(pictures[i], std::ios::binary);
      auto written = graphics::Image::fromData(
          {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
      ASSERT_TRUE(written);
      cv::Mat want, got;
      cv::cvtColor(expected.picture->mat(), want, cv::COLOR_BGRA2BGR);
      cv::cvtColor(written->cgImage()->pixels(), got, cv::COLOR_BGRA2BGR);
      ASSERT_EQ(want.size(), got.size());
      EXPECT_EQ(cv::norm(want, got, cv::NORM_INF), 0);
    }
  }
  std::filesystem::remove_all(dump);
}

// The whole chain with the real operations: a face, its merge, the effect plot, the magazine
// cover and the fortune wheel, each later step reading what the one before wrote.
TEST_F(StickerOperations, EveryStepOfAWholeGenerationReadsWhatTheOneBeforeWrote) {
  using namespace planning;
  auto portrait = portraitPhoto();
  ASSERT_TRUE(portrait);
  auto faceCrop = crop(0.05, 0.05, 0.9, 0.9);
  Scene scene{*portrait, {{faceCrop, 0}}, std::nullopt, faceMotion(12, 0.4)};
  VEPlot plot{VEAspectRatioType::square,
              12,
              {{0, 5, VEEffectType::faceZoom({1.5, 0})}, {6, 11, VEEffectType::fullFrame()}}};
  Film film{{scene}, plot, photo(72, 102)};
  ImageCropInfo faces;
  faces.arrayOfShouldUsedIndexes = {0};
  faces.arrayOfCropInfo = {faceCrop};
  auto request = VideoGenerationInfo::make(ProcessOperationType::film({film}, {photo(30, 30)}),
                                           *portrait, faces);
  auto model =
      VideoGenerationModel::make(request, plannerOver(stickerOperationMakers(models->fast.get())));
  model->startGeneration(true);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return model->outcome.get().has_value(); },
                                           dispatch::Seconds(300)));
  ASSERT_EQ(*model->outcome.get(), VideoGenerationModel::Outcome::finished)
      << model->failureDescription().value_or("");
  EXPECT_EQ(model->numberOfCompletedFaces.get(), 1);
  ASSERT_TRUE(model->fullbodyVideoModel());
  std::filesystem::path result = model->fullbodyVideoModel()->outputURL;
  EXPECT_EQ(result.filename(), "merged.mov");
  auto facts = probeMovie(result);
  ASSERT_TRUE(facts.first("video"));
  EXPECT_EQ(facts.first("video")->width, 724);
  EXPECT_EQ(facts.first("video")->height, 1024);
}

// Two generations at once in one caches folder, as two renders sharing it run: each writes its
// own films, reads back its own frame count, and takes its folder with it when it goes. (Each
// has its own wrapper: a process animates one face at a time.)
TEST_F(StickerOperations, TwoGenerationsAtOnceKeepTheirOwnFilms) {
  using namespace planning;
  auto portrait = portraitPhoto();
  ASSERT_TRUE(portrait);
  face::ModelWrapper second(face::ModelWrapper::Model::load(true));
  face::ModelWrapper* wrappers[] = {models->fast.get(), &second};
  auto faceCrop = crop(0.05, 0.05, 0.9, 0.9);
  auto generation = [&](int frames, face::ModelWrapper* wrapper) {
    Scene scene{*portrait, {{faceCrop, 0}}, std::nullopt, faceMotion(frames, frames / 30.0)};
    ImageCropInfo faces;
    faces.arrayOfShouldUsedIndexes = {0};
    faces.arrayOfCropInfo = {faceCrop};
    auto request = VideoGenerationInfo::make(
        ProcessOperationType::film({Film{{scene}, std::nullopt, std::nullopt}}), *portrait, faces);
    return VideoGenerationModel::make(request, plannerOver(stickerOperationMakers(wrapper)));
  };
  const int frameCounts[] = {9, 16};
  std::vector<std::shared_ptr<VideoGenerationModel>> generations;
  for (std::size_t i = 0; i < 2; ++i)
    generations.push_back(generation(frameCounts[i], wrappers[i]));
  for (auto& generation : generations) generation->startGeneration(true);
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] {
        return generations[0]->outcome.get().has_value() &&
               generations[1]->outcome.get().has_value();
      },
      dispatch::Seconds(300)));
  const auto records = compositing::recordsDirectory();
  std::vector<std::filesystem::path> folders;
  for (std::size_t i = 0; i < generations.size(); ++i) {
    SCOPED_TRACE(frameCounts[i]);
    const auto& model = generations[i];
    ASSERT_EQ(*model->outcome.get(), VideoGenerationModel::Outcome::finished)
        << model->failureDescription().value_or("");
    ASSERT_TRUE(model->fullbodyVideoModel() && model->recordsFolder());
    std::filesystem::path film = model->fullbodyVideoModel()->outputURL;
    EXPECT_EQ(film.parent_path(), model->recordsFolder()->url());
    EXPECT_EQ(film.parent_path().parent_path(), records);
    auto facts = probeMovie(film);
    ASSERT_TRUE(facts.first("video"));
    EXPECT_EQ(facts.first("video")->frames, frameCounts[i]);
    folders.push_back(film.parent_path());
  }
  EXPECT_NE(folders[0], folders[1]);
  // Nothing of either generation lies loose in the records folder.
  for (const auto& entry : std::filesystem::directory_iterator(records))
    EXPECT_EQ(entry.path().filename().string().rfind("generation-", 0), 0u) << entry.path();
  generations.clear();
  dispatch::MainLoop::pump();
  for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// Three faces of one photo (the face, mirrored and darkened, so that a face put in another's
// place shows), made with each face step over a wrapper of its own: the steps that run ahead
// at once give, frame for frame, the films the same steps give one after another in the chain.
TEST_F(StickerOperations, FacesMadeAtOnceGiveTheFilmsMadeOneByOne) {
  using namespace planning;
  cv::Mat face = models->face->mat().clone(), mirrored, darker;
  cv::flip(face, mirrored, 1);
  face.convertTo(darker, -1, 0.7);
  darker.forEach<cv::Vec4b>([](cv::Vec4b& pixel, const int*) { pixel[3] = 255; });
  cv::Mat pixels;
  cv::hconcat(std::vector<cv::Mat>{face, mirrored, darker}, pixels);
  graphics::Image group(graphics::Bitmap::makeBGRA(pixels, false));
  std::vector<foundation::CropInfo> crops = {crop(0, 0, 1 / 3.0, 1), crop(1 / 3.0, 0, 1 / 3.0, 1),
                                             crop(2 / 3.0, 0, 1 / 3.0, 1)};
  const auto planner =
      plannerOver(stickerOperationMakers(models->fast.get(), FaceWrapper::ofItsOwn));
  // The same plan with no step allowed ahead of its place.
  auto oneByOne = [&planner](const VideoGenerationInfo& request) {
    Plan plan = planner(request);
    for (auto& instruction : plan) {
      if (auto create = std::dynamic_pointer_cast<const VEICreate>(instruction)) {
        auto inPlace = std::make_shared<VEICreate>(*create);
        inPlace->generateOperation.runsBesideOtherSteps = false;
        instruction = inPlace;
      }
    }
    return plan;
  };
  struct Made {
    std::vector<std::string> digests;  // every film's decoded frames
    std::vector<double> progress;
  };
  auto make = [&](const std::optional<std::filesystem::path>& sound, bool atOnce) {
    Made made;
    Scene scene{group, {{crops[0], 0}, {crops[1], 1}, {crops[2], 2}}, sound, faceMotion(8, 0.3)};
    ImageCropInfo faces;
    faces.arrayOfShouldUsedIndexes = {0, 1, 2};
    faces.arrayOfCropInfo = crops;
    auto request = VideoGenerationInfo::make(
        ProcessOperationType::film({Film{{scene}, std::nullopt, std::nullopt}}), group, faces);
    auto model = VideoGenerationModel::make(
        request, atOnce ? planner : VideoGenerationModel::Planner(oneByOne));
    std::mutex mutex;
    auto subscription = model->currentProgress.sink([&](double value) {
      std::lock_guard lock(mutex);
      made.progress.push_back(value);
    });
    model->startGeneration(true);
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return model->outcome.get().has_value(); },
                                             dispatch::Seconds(300)));
    EXPECT_EQ(model->outcome.get(), std::optional(VideoGenerationModel::Outcome::finished))
        << model->failureDescription().value_or("");
    if (!model->fullbodyVideoModel() || !model->recordsFolder()) return made;
    std::vector<std::filesystem::path> films;
    for (int i = 0; i < 3; ++i)
      for (const char* name : {"gif_", "alpha_"})
        films.push_back(model->recordsFolder()->url() / (name + std::to_string(i) + ".mp4"));
    films.push_back(model->fullbodyVideoModel()->outputURL);
    for (const auto& film : films) {
      auto digest = testsupport::runProgram(
          {"ffmpeg", "-v", "error", "-i", film.string(), "-map", "0", "-f", "framemd5", "-"});
      made.digests.push_back(digest.value_or("no film " + film.filename().string()));
    }
    std::lock_guard lock(mutex);
    return made;
  };
  std::optional<std::filesystem::path> sounds[] = {std::nullopt,
                                                   makeSound("faces.m4a", 0.4, false)};
  for (const auto& sound : sounds) {
    SCOPED_TRACE(sound ? "over a sound file" : "without sound");
    Made atOnce = make(sound, true), inTurn = make(sound, false);
    ASSERT_EQ(atOnce.digests.size(), 7u);
    ASSERT_EQ(inTurn.digests.size(), 7u);
    for (std::size_t k = 0; k < atOnce.digests.size(); ++k) {
      EXPECT_EQ(atOnce.digests[k], inTurn.digests[k]) << "film " << k;
      EXPECT_GT(std::count(atOnce.digests[k].begin(), atOnce.digests[k].end(), '\n'), 8);
    }
    ASSERT_FALSE(atOnce.progress.empty());
    for (std::size_t k = 1; k < atOnce.progress.size(); ++k)
      EXPECT_GE(atOnce.progress[k], atOnce.progress[k - 1]);
    EXPECT_DOUBLE_EQ(atOnce.progress.back(), inTurn.progress.back());
  }
}

// A face that cannot be animated ends a generation of three faces with its error while the
// others are still being made: the end comes once they have ended, and no film of any face is
// left behind.
TEST_F(StickerOperations, AFailingFaceEndsTheGenerationAndLeavesNoFilm) {
  using namespace planning;
  auto portrait = portraitPhoto();
  ASSERT_TRUE(portrait);
  std::vector<foundation::CropInfo> crops = {crop(0.05, 0.05, 0.9, 0.9), crop(0, 0, 0.12, 0.08),
                                             crop(0.05, 0.05, 0.9, 0.9)};
  Scene scene{
      *portrait, {{crops[0], 0}, {crops[1], 1}, {crops[2], 2}}, std::nullopt, faceMotion(60, 2.0)};
  ImageCropInfo faces;
  faces.arrayOfShouldUsedIndexes = {0, 1, 2};
  faces.arrayOfCropInfo = crops;
  auto model = VideoGenerationModel::make(
      VideoGenerationInfo::make(
          ProcessOperationType::film({Film{{scene}, std::nullopt, std::nullopt}}), *portrait,
          faces),
      plannerOver(stickerOperationMakers(models->fast.get(), FaceWrapper::ofItsOwn)));
  model->startGeneration(true);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return model->outcome.get().has_value(); },
                                           dispatch::Seconds(300)));
  EXPECT_EQ(*model->outcome.get(), VideoGenerationModel::Outcome::failed);
  // The error of face 1, whose square holds no face: it says so, before its first frame.
  const auto failure = model->failure();
  ASSERT_TRUE(failure);
  const auto* why = failure->as<StickerError>();
  ASSERT_NE(why, nullptr) << model->failureDescription().value_or("");
  EXPECT_EQ(*why, StickerError::noFaceInSquare);
  EXPECT_EQ(model->numberOfCompletedFaces.get(), 0);
  EXPECT_FALSE(model->fullbodyVideoURL.get());
  ASSERT_TRUE(model->recordsFolder());
  const auto folder = model->recordsFolder()->url();
  // The end comes once the other faces have ended, their films gone with them.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; ++it)
    EXPECT_NE(it->path().extension(), ".mp4") << it->path();
  // The rest of the chain, cancelled, goes through the queue before the test may end.
  model->operationQueue().waitUntilAllOperationsAreFinished();
  dispatch::MainLoop::pump();
}

}  // namespace
}  // namespace planningtest
