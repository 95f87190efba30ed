/*
 * Tests of a movie reader and writer that work on real files in a temporary folder. Most writer
 * tests follow one path: make a writer, add its inputs, call startWriting, then startSession,
 * append pictures or sound, and finish. The finished file is then probed, decoded again or
 * compared byte by byte with another. The reader tests build a movie with a fixture, attach
 * outputs, start reading and pull samples until a null one. Completions arrive through callbacks,
 * so the tests block on a latch before they look at a status or a file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "tests/support/MovieFixtures.h"

using namespace media;
using graphics::PixelBuffer;
using testsupport::MovieRecipe;

namespace {

// Blocks until a completion has run (generous timeout; never a speed check).
class Latch {
 public:
  // The notification is sent while the mutex is held. A Latch is usually a local of the waiting
  // test, and a waiter that could return earlier might destroy the condition variable while it is
  // still being notified.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    condition_.notify_all();
  }
  // Returns false if the 60 seconds pass without an open(). The predicate covers an open() that
  // came before the wait as well as a spurious wake-up, so the order of the two calls does not
  // matter.
  bool wait() {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

// True means that the completion ran, not that the movie is good: a writer that was given nothing
// also returns true here and ends as failed. Callers therefore check status() afterwards.
bool finish(const AssetWriterRef& writer) {
  Latch latch;
  writer->finishWriting([&] { latch.open(); });
  return latch.wait();
}

// A solid picture in the given byte order.
graphics::PixelBufferRef solid(int width, int height, graphics::FourCC format, uint8_t r, uint8_t g,
                               uint8_t b) {
  auto pixels = PixelBuffer::create(width, height, format);
  for (int y = 0; y < height; ++y) {
    // The pointer is taken anew for each row, because rows may be padded and the next one need not
    // start where the last pixel ended.
    uint8_t* p = pixels->row(y);
    for (int x = 0; x < width; ++x, p += 4) {
      // Any format other than ARGB is filled as BGRA. Pure red is 255, 255, 0, 0 in the first
      // order and 0, 0, 255, 255 in the second.
      if (format == graphics::kPixelFormat32ARGB) {
        p[0] = 255, p[1] = r, p[2] = g, p[3] = b;
      } else {
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      }
    }
  }
  return pixels;
}

// Interleaved stereo at half amplitude with the same value in both channels. A call with 44100
// frames at a rate of 44100 gives 88200 floats, which last one second.
std::vector<float> tone(int frames, double hz, int rate) {
  std::vector<float> pcm(std::size_t(frames) * 2);
  for (int i = 0; i < frames; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * hz * i / rate));
  return pcm;
}

// The two flags start true and can only be cleared, so a film without pictures leaves both true.
// They mean something only together with the frame count. A status of unknown shows that decoding
// did not get as far as its end.
struct Decoded {
  int frames = 0;
  bool allRed = true;
  bool increasing = true;
  AssetReaderStatus status = AssetReaderStatus::unknown;
};

// Reads every picture as ARGB and checks that each is (near) pure red.
Decoded decodeAll(const std::filesystem::path& path) {
  Decoded result;
  auto asset = Asset::make(path);
  auto tracks = asset->tracksWithMediaType(MediaType::video);
  if (tracks.empty()) return result;
  auto reader = AssetReader::make(asset);
  if (!reader) return result;
  auto output =
      AssetReaderTrackOutput::make(tracks[0], VideoDecodeSettings{graphics::kPixelFormat32ARGB});
  reader.value()->addOutput(output);
  if (!reader.value()->startReading()) return result;
  // Starting below every time lets the first picture pass wherever it lies. After that the
  // comparison is strict, so two pictures with the same time count as a failure.
  MediaTime last = MediaTime::negativeInfinity();
  while (auto sample = output->copyNextSampleBuffer()) {
    ++result.frames;
    // Only the centre pixel is looked at. In a 64 x 48 picture that is row 24, byte offset 4 * 32
    // = 128.
    const uint8_t* p = sample->imageBuffer->row(sample->imageBuffer->height() / 2) +
                       4 * (sample->imageBuffer->width() / 2);
    // The bytes are alpha, red, green and blue. Alpha must be exact, while the colours get some
    // room because H.264 is lossy and goes through another colour space.
    if (!(p[0] == 255 && p[1] > 200 && p[2] < 60 && p[3] < 60)) result.allRed = false;
    if (!(sample->presentationTime > last)) result.increasing = false;
    last = sample->presentationTime;
  }
  // Read after the loop, since the reader counts as completed only once its outputs have been
  // drained.
  result.status = reader.value()->status();
  return result;
}

TEST(AssetReader, DecodesVideoToARGBAndPassesSoundThroughAsStored) {
  testsupport::TemporaryFolder folder;
  auto path = folder / "in.mov";
  ASSERT_TRUE(testsupport::makeMovie(path, MovieRecipe{64, 48, 1.0, 30, "red", 440}));

  auto asset = Asset::make(path);
  Latch loaded;
  // The latch is captured by reference, so the test must wait for the completion before the latch
  // goes out of scope.
  asset->loadValuesAsynchronously({"tracks"}, [&] { loaded.open(); });
  ASSERT_TRUE(loaded.wait());
  ASSERT_EQ(asset->statusOfValue("tracks"), KeyValueStatus::loaded);
  auto video = asset->tracksWithMediaType(MediaType::video);
  auto audio = asset->tracksWithMediaType(MediaType::audio);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(video[0]->formatDescriptions().front()->codecName, "h264");
  EXPECT_EQ(audio[0]->formatDescriptions().front()->codecName, "aac");
  EXPECT_EQ(video[0]->naturalSize(), (graphics::Size{64, 48}));
  // The tolerance is a little more than one picture, which lasts 0.033 s at 30 a second.
  EXPECT_NEAR(asset->duration().seconds(), 1.0, 0.04);

  auto reader = AssetReader::make(asset).value();
  // The default settings are expected to give ARGB, which the loop below checks. The sound output
  // is made without settings, so its samples come as the stored packets.
  auto pictures = AssetReaderTrackOutput::make(video[0], VideoDecodeSettings{});
  auto sound = AssetReaderTrackOutput::make(audio[0]);
  EXPECT_EQ(pictures->copyNextSampleBuffer(), nullptr);  // not attached yet
  reader->addOutput(pictures);
  reader->addOutput(sound);
  EXPECT_FALSE(
      reader->canAddOutput(AssetReaderTrackOutput::make(video[0])));  // one output per track
  ASSERT_TRUE(reader->startReading());

  int frames = 0;
  while (auto sample = pictures->copyNextSampleBuffer()) {
    ++frames;
    ASSERT_TRUE(sample->imageBuffer);
    EXPECT_EQ(sample->imageBuffer->pixelFormat(), graphics::kPixelFormat32ARGB);
    // Byte 40 of row 10 is pixel 10, well inside the 64 x 48 picture.
    const uint8_t* p = sample->imageBuffer->row(10) + 40;
    EXPECT_EQ(p[0], 255);
    EXPECT_GT(p[1], 200);
    EXPECT_LT(p[2], 60);
    EXPECT_LT(p[3], 60);
  }
  EXPECT_EQ(frames, 30);
  // The null sample ends the loop, but a reader that fails could also hand out null. This tells
  // the true end of the track from an early stop.
  EXPECT_TRUE(pictures->hasReachedEnd());
  EXPECT_EQ(reader->status(), AssetReaderStatus::reading);  // the sound has not been read yet
  int packets = 0;
  while (auto sample = sound->copyNextSampleBuffer()) {
    ++packets;
    EXPECT_TRUE(sample->packet);
    EXPECT_FALSE(sample->imageBuffer);
    EXPECT_EQ(sample->formatDescription->codecName, "aac");
  }
  EXPECT_GT(packets, 40);  // about 43 AAC packets a second
  EXPECT_EQ(reader->status(), AssetReaderStatus::completed);
}

TEST(AssetReader, DecodedSoundEndsWithTheTrack) {
  testsupport::TemporaryFolder folder;
  auto path = folder / "in.mp4";
  ASSERT_TRUE(testsupport::makeMovie(path, MovieRecipe{32, 32, 1.0, 30, "blue", 440, "mp4"}));
  auto asset = Asset::make(path);
  auto reader = AssetReader::make(asset).value();
  // With decode settings the output gives PCM in place of packets. The length is summed in frames,
  // so it does not depend on how the sound is cut into buffers.
  auto sound = AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::audio)[0],
                                            AudioDecodeSettings{44100, 2});
  reader->addOutput(sound);
  ASSERT_TRUE(reader->startReading());
  long frames = 0;
  while (auto sample = sound->copyNextSampleBuffer()) frames += sample->pcmFrameCount();
  // The encoder's priming and end padding are not part of the sound.
  EXPECT_NEAR(double(frames), 44100.0, 1100.0);
  // Tighter than the upper side of the check above: that one allows 45200 frames, this one 45124,
  // which is one AAC packet of 1024 frames beyond the second.
  EXPECT_LE(frames, 44100 + 1024);
  EXPECT_EQ(reader->status(), AssetReaderStatus::completed);
}

// A reader takes the streams as its asset described them when it loaded, unless the file has
// since become another movie.
TEST(AssetReader, AMovieReplacedAfterItsAssetLoadedIsReadAsItIsNow) {
  testsupport::TemporaryFolder folder;
  auto path = folder / "in.mov";
  ASSERT_TRUE(testsupport::makeMovie(path, MovieRecipe{64, 48, 0.5, 30, "blue"}));
  auto asset = Asset::make(path);
  // The track is taken while the blue 64 x 48 movie is still in place, so the output made from it
  // later carries the description of a file that is gone.
  auto track = asset->tracksWithMediaType(MediaType::video).at(0);
  ASSERT_TRUE(testsupport::makeMovie(folder / "other.mov", MovieRecipe{32, 32, 0.5, 30, "red"}));
  // The rename puts the finished red movie under the old path in one step. The asset object is
  // kept and is not told of it.
  std::filesystem::rename(folder / "other.mov", path);

  auto reader = AssetReader::make(asset).value();
  auto output =
      AssetReaderTrackOutput::make(track, VideoDecodeSettings{graphics::kPixelFormat32ARGB});
  reader->addOutput(output);
  ASSERT_TRUE(reader->startReading());
  int frames = 0;
  while (auto sample = output->copyNextSampleBuffer()) {
    ++frames;
    // The width tells the movies apart, 32 against 64, and stops the test before a wrong picture
    // is read further. The count of 15 below cannot do so, as both movies last half a second at 30
    // pictures a second.
    ASSERT_EQ(sample->imageBuffer->width(), 32);
    const uint8_t* p = sample->imageBuffer->row(16) + 4 * 16;
    EXPECT_GT(p[1], 200);
    EXPECT_LT(p[3], 60);
  }
  EXPECT_EQ(frames, 15);
  EXPECT_EQ(reader->status(), AssetReaderStatus::completed);
}

TEST(AssetReader, CancelledAndRestartedReadersHandOutNothing) {
  testsupport::TemporaryFolder folder;
  auto path = folder / "in.mov";
  ASSERT_TRUE(testsupport::makeMovie(path, MovieRecipe{32, 32, 0.5}));
  auto asset = Asset::make(path);
  auto reader = AssetReader::make(asset).value();
  auto output = AssetReaderTrackOutput::make(asset->tracks()[0], VideoDecodeSettings{});
  reader->addOutput(output);
  ASSERT_TRUE(reader->startReading());
  // A second start is refused, and the sample pulled next shows that the refusal does not disturb
  // the reading already under way.
  EXPECT_FALSE(reader->startReading());
  EXPECT_TRUE(output->copyNextSampleBuffer());
  // One sample has been taken by now and more remain, so the null after the cancellation cannot be
  // mistaken for the end of the film.
  reader->cancelReading();
  EXPECT_EQ(reader->status(), AssetReaderStatus::cancelled);
  EXPECT_EQ(output->copyNextSampleBuffer(), nullptr);
}

// One row of the table at the end of this suite. Each row is a whole run of write, probe and
// decode.
struct WriteCase {
  const char* name;
  bool encode;  // H.264 settings, or raw pictures
  FileType fileType;
  // Odd sizes are allowed: encoded films lose the odd column and row, raw ones keep them.
  int width;
  int height;
  bool sound;
};

class AssetWriterCases : public ::testing::TestWithParam<WriteCase> {};

TEST_P(AssetWriterCases, WritesPicturesInEitherByteOrderAndSound) {
  const WriteCase& c = GetParam();
  testsupport::TemporaryFolder folder;
  auto path = folder / (std::string("out.") + preferredFilenameExtension(c.fileType));
  auto writer = AssetWriter::make(path, c.fileType).value();
  // Left empty, the settings tell the input to store the pictures raw, which the probe later
  // reports as rawvideo.
  std::optional<OutputSettings> settings;
  if (c.encode) settings = VideoOutputSettings{"avc1", double(c.width), double(c.height)};
  auto video = AssetWriterInput::make(MediaType::video, settings);
  ASSERT_TRUE(writer->canAddInput(video));
  writer->addInput(video);
  auto adaptor = AssetWriterInputPixelBufferAdaptor::make(
      video, {graphics::kPixelFormat32BGRA, c.width, c.height});
  AssetWriterInputRef audio;
  if (c.sound) {
    audio = AssetWriterInput::make(MediaType::audio, AudioOutputSettings{});
    writer->addInput(audio);
  }
  // Appending must be refused at two stages, before startWriting and between it and startSession.
  // Neither refused picture may count in the 20 that the probe expects.
  EXPECT_FALSE(
      adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(), MediaTime::zero()));
  ASSERT_TRUE(writer->startWriting()) << writer->error()->message;
  EXPECT_FALSE(
      adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(), MediaTime::zero()))
      << "no session yet";
  writer->startSession(MediaTime::zero());
  const int frames = 20;
  for (int i = 0; i < frames; ++i) {
    // Even pictures are BGRA, as the adaptor was told, and odd ones ARGB. The writer must go by
    // the format of each buffer and not by the adaptor's attributes.
    auto format = i % 2 ? graphics::kPixelFormat32ARGB : graphics::kPixelFormat32BGRA;
    // In the runs with sound, nothing has been appended to the audio input yet. At the last turn
    // the pictures already reach 18 * 20 / 600 = 0.6 s, and that lead must still be allowed.
    ASSERT_TRUE(video->isReadyForMoreMediaData());
    // 20 units of a 600 timescale are 1/30 s, so picture 19 starts at 380 / 600 = 0.633 s.
    ASSERT_TRUE(adaptor->appendPixelBuffer(solid(c.width, c.height, format, 255, 0, 0),
                                           MediaTime::make(i * 20, 600)));
  }
  if (audio) {
    // More sound than pictures: 1 s against 0.667 s.
    ASSERT_TRUE(audio->appendSampleBuffer(
        SampleBuffer::makeWithPCM(tone(44100, 440, 44100), 2, 44100, MediaTime::zero())));
  }
  ASSERT_TRUE(finish(writer));
  ASSERT_EQ(writer->status(), AssetWriterStatus::completed) << writer->error()->message;

  auto facts = testsupport::probeMovie(path);
  ASSERT_TRUE(facts.ok);
  const auto* v = facts.first("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->codecName, c.encode ? "h264" : "rawvideo");
  // An encoded 723 x 511 film is expected as 722 x 510, since width % 2 and height % 2 are both 1.
  // The raw 33 x 17 one keeps its size.
  EXPECT_EQ(v->width, c.encode ? c.width - c.width % 2 : c.width);
  EXPECT_EQ(v->height, c.encode ? c.height - c.height % 2 : c.height);
  EXPECT_EQ(v->frames, frames);
  // 20 / 30 = 0.667 s, although the last picture starts at 0.633 s: it must be given a length of
  // its own, and the longer sound must not stretch the video track.
  EXPECT_NEAR(v->duration, frames / 30.0, 0.01);
  const auto* a = facts.first("audio");
  EXPECT_EQ(a != nullptr, c.sound);
  if (a) {
    EXPECT_EQ(a->codecName, "aac");
    EXPECT_EQ(a->sampleRate, 44100);
    EXPECT_EQ(a->channels, 2);
  }
  // An ARGB red read as BGRA would be blue 255, green 255, red 0, which is cyan. Every second
  // picture would then fail the red check.
  Decoded decoded = decodeAll(path);
  EXPECT_EQ(decoded.frames, frames);
  EXPECT_TRUE(decoded.allRed) << "a picture's own byte order was not honoured";
  EXPECT_TRUE(decoded.increasing);
  EXPECT_EQ(decoded.status, AssetReaderStatus::completed);
}

// The last argument turns the name of a case into the suffix of its test, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Media, AssetWriterCases,
    ::testing::Values(WriteCase{"h264_mov_sound", true, FileType::quickTimeMovie, 64, 48, true},
                      WriteCase{"h264_mp4", true, FileType::mpeg4, 64, 64, false},
                      WriteCase{"h264_odd_size", true, FileType::quickTimeMovie, 723, 511, true},
                      WriteCase{"raw_mov_sound", false, FileType::quickTimeMovie, 33, 17, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A film read back by a later step is encoded for speed; its pictures stay within a mean error
// of 2 levels of the source and of the same film encoded as a result.
TEST(AssetWriter, AFilmEncodedForSpeedLosesLessThanTwoLevels) {
  testsupport::TemporaryFolder folder;
  cv::Mat portrait =
      cv::imread("/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg");
  // imread returns an empty matrix instead of throwing when the picture cannot be read. Stopping
  // here keeps resize from failing on it with a less clear error.
  ASSERT_FALSE(portrait.empty());
  cv::Mat face;
  cv::resize(portrait, face, cv::Size(600, 600), 0, 0, cv::INTER_AREA);
  // A face that moves and brightens: 30 pictures of 544 x 544, BGRA.
  std::vector<cv::Mat> source;
  for (int i = 0; i < 30; ++i) {
    cv::Mat picture, bgra;
    // The crop moves a pixel right per picture and one down every second picture. At i = 29 it
    // covers columns 29 to 572 and rows 14 to 557, still inside 600 x 600. The brightness rises by
    // up to 14.5 levels, and convertTo saturates rather than wraps.
    face(cv::Rect(i, i / 2, 544, 544)).convertTo(picture, -1, 1.0, i * 0.5);
    cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
    // Copying a cv::Mat shares its pixels. The matrices are declared inside the loop so that each
    // entry keeps memory of its own.
    source.push_back(bgra);
  }
  // Writes the same pictures with or without the preference for speed and returns the path. The
  // checks inside are the non-fatal kind, because a fatal one returns void and cannot stand in a
  // lambda that returns a value.
  auto write = [&](bool prefersSpeed) {
    auto path = folder / (prefersSpeed ? "fast.mp4" : "shown.mp4");
    auto writer = AssetWriter::make(path, FileType::mpeg4).value();
    writer->setPrefersEncodingSpeed(prefersSpeed);
    auto video = AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 544, 544});
    writer->addInput(video);
    auto adaptor =
        AssetWriterInputPixelBufferAdaptor::make(video, {graphics::kPixelFormat32BGRA, 544, 544});
    EXPECT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    for (std::size_t i = 0; i < source.size(); ++i) {
      auto pixels = adaptor->pixelBufferPool()->makeBuffer();
      cv::Mat target = pixels->mat();
      // copyTo reuses the target's memory when size and type already match, so the pixels land in
      // the pool's buffer and not in a newly allocated matrix.
      source[i].copyTo(target);
      EXPECT_TRUE(adaptor->appendPixelBuffer(pixels, MediaTime::make(int64_t(i) * 20, 600)));
    }
    EXPECT_TRUE(finish(writer));
    return path;
  };
  // Decodes a whole film to BGRA matrices. Each is cloned because the sample it belongs to is
  // released at the end of its turn. A reader that does not start gives an empty list, which the
  // size checks below catch.
  auto pictures = [](const std::filesystem::path& path) {
    auto asset = Asset::make(path);
    auto reader = AssetReader::make(asset).value();
    auto output = AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::video)[0],
                                               VideoDecodeSettings{graphics::kPixelFormat32BGRA});
    reader->addOutput(output);
    std::vector<cv::Mat> decoded;
    if (!reader->startReading()) return decoded;
    while (auto sample = output->copyNextSampleBuffer())
      decoded.push_back(sample->imageBuffer->mat().clone());
    return decoded;
  };
  // Averages the absolute difference over blue, green and red, leaving alpha out, then over the
  // pictures. Channel means of 1, 2 and 3 make 2 for a picture. Both lists must have the same
  // length and not be empty, which is why the sizes are asserted before the first call.
  auto meanError = [](const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      cv::Mat difference;
      cv::absdiff(a[i], b[i], difference);
      auto mean = cv::mean(difference);
      sum += (mean[0] + mean[1] + mean[2]) / 3;
    }
    return sum / double(a.size());
  };
  auto fast = pictures(write(true));
  auto shown = pictures(write(false));
  ASSERT_EQ(fast.size(), source.size());
  ASSERT_EQ(shown.size(), source.size());
  const double fromSource = meanError(fast, source), fromShown = meanError(fast, shown);
  EXPECT_LT(fromSource, 2.0);
  EXPECT_LT(fromShown, 2.0);
  // The film made for speed must be at least as near to the source as the one made to be shown, so
  // speed here may not be bought with quality.
  EXPECT_LE(fromSource, meanError(shown, source)) << "the read-back film is the closer copy";
}

// The writer converts only what changed since the picture before, and gives the next picture
// while the ones before are still being encoded: each picture of the film is still its own, with
// nothing left of a picture two or more before (a white square that moves leaves no trail), with
// a region of change promised or not.
TEST(AssetWriter, PicturesGivenWhileOthersEncodeLeaveNothingOfThePicturesBefore) {
  testsupport::TemporaryFolder folder;
  constexpr int kSide = 256, kSquare = 24, kCount = 40;
  // Each square lies 5 pixels right of and 3 below the one before. The last, at i = 39, starts at
  // (203, 133) and ends before (227, 157), inside the picture and above row 160.
  auto squareAt = [](int i) { return cv::Rect(8 + 5 * i, 16 + 3 * i, kSquare, kSquare); };
  std::vector<cv::Mat> source;
  for (int i = 0; i < kCount; ++i) {
    cv::Mat picture(kSide, kSide, CV_8UC4, cv::Scalar(60, 60, 60, 255));
    picture(squareAt(i)).setTo(cv::Scalar(255, 255, 255, 255));
    source.push_back(picture);
  }
  for (const bool promised : {false, true}) {
    SCOPED_TRACE(promised ? "a region of change promised" : "no region promised");
    auto path = folder / (promised ? "promised.mp4" : "compared.mp4");
    auto writer = AssetWriter::make(path, FileType::mpeg4).value();
    auto video =
        AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", kSide, kSide});
    writer->addInput(video);
    // The promise is true: the squares stay above row 160 and all the rest is constant grey. A
    // change to the square's path or to kCount must keep it so, or the writer would be told
    // something false.
    if (promised) video->setPicturesChangeOnlyWithin(graphics::Rect(0, 0, kSide, 160));
    auto adaptor = AssetWriterInputPixelBufferAdaptor::make(
        video, {graphics::kPixelFormat32BGRA, kSide, kSide});
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    for (int i = 0; i < kCount; ++i) {
      auto pixels = adaptor->pixelBufferPool()->makeBuffer();
      cv::Mat target = pixels->mat();
      source[std::size_t(i)].copyTo(target);
      ASSERT_TRUE(adaptor->appendPixelBuffer(pixels, MediaTime::make(int64_t(i) * 20, 600)));
    }
    ASSERT_TRUE(finish(writer));

    auto asset = Asset::make(path);
    auto reader = AssetReader::make(asset).value();
    auto output = AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::video)[0],
                                               VideoDecodeSettings{graphics::kPixelFormat32BGRA});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    int i = 0;
    for (; auto sample = output->copyNextSampleBuffer(); ++i) {
      // Stops before source would be indexed past its end if the film held more pictures than were
      // given.
      ASSERT_LT(i, kCount);
      const cv::Mat decoded = sample->imageBuffer->mat();
      // Where the square was two and three pictures before, and is no more.
      for (int before = std::max(0, i - 3); before < i - 1; ++before) {
        // The mask is the old square without what the present one covers. Clearing and then
        // refilling must happen in this order, because the squares overlap. Two pictures apart
        // they are shifted by 10 and 6, share 14 x 18 = 252 pixels and leave 576 - 252 = 324 to be
        // checked.
        cv::Mat left(kSide, kSide, CV_8U, cv::Scalar(255));
        left(squareAt(before)).setTo(0);
        left(squareAt(i)).setTo(255);
        cv::Mat mask;
        cv::compare(left, 0, mask, cv::CMP_EQ);
        cv::Mat difference;
        cv::absdiff(decoded, source[std::size_t(i)], difference);
        const auto mean = cv::mean(difference, mask);
        // A white trail on the grey of 60 would differ by 195 levels, far above the limit, while
        // what the encoding blurs around an edge stays under it. The picture directly before is
        // not tested: for i = 10 the loop looks at 7 and 8.
        EXPECT_LT(std::max({mean[0], mean[1], mean[2]}), 12.0)
            << "picture " << i << " keeps the square of picture " << before;
      }
    }
    EXPECT_EQ(i, kCount);
  }
}

// A film is made of its pictures' pixels alone: the bytes that pad a picture's rows, whatever
// they hold, change nothing of it, whether the picture is of the encoder's size or scaled to it.
TEST(AssetWriter, WhatPadsAPicturesRowsIsNoPartOfTheFilm) {
  testsupport::TemporaryFolder folder;
  // The first two cases differ in whether a column and a row are dropped, the last two go through
  // scaling, from an odd and from an even size.
  const struct {
    const char* name;
    int width, height;  // the pictures'
    int filmWidth, filmHeight;
  } cases[] = {
      {"the film's size", 62, 46, 62, 46},
      {"an odd size, written a pixel smaller", 63, 47, 63, 47},
      {"odd, scaled down", 81, 61, 62, 46},
      {"even, scaled down", 78, 58, 62, 46},
  };
  auto readBytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 holds the film whose row padding was filled with 0, index 1 the one filled with 255.
    std::string films[2];
    for (int padding = 0; padding < 2; ++padding) {
      // Both runs use the same path, so the bytes of the first film must be in memory before the
      // second writer is made.
      auto path = folder / "film.mp4";
      auto writer = AssetWriter::make(path, FileType::mpeg4).value();
      auto video = AssetWriterInput::make(
          MediaType::video, VideoOutputSettings{"avc1", double(c.filmWidth), double(c.filmHeight)});
      writer->addInput(video);
      auto adaptor = AssetWriterInputPixelBufferAdaptor::make(
          video, {graphics::kPixelFormat32BGRA, c.width, c.height});
      ASSERT_TRUE(writer->startWriting());
      writer->startSession(MediaTime::zero());
      for (int i = 0; i < 10; ++i) {
        auto pixels = PixelBuffer::create(c.width, c.height, graphics::kPixelFormat32BGRA);
        // Without padding the two runs would be identical and the comparison would prove nothing,
        // so a width that fills its rows exactly is an error here.
        ASSERT_GT(pixels->bytesPerRow(), std::size_t(c.width) * 4) << "rows without padding";
        for (int y = 0; y < c.height; ++y) {
          uint8_t* row = pixels->row(y);
          // A pattern that differs by column, row and picture and wraps at 256: x = 100, y = 10, i
          // = 2 gives 300 + 50 + 14 = 364, stored as 108. It is the same in both runs, which
          // leaves the padding as their only difference.
          for (int x = 0; x < c.width * 4; ++x) row[x] = uint8_t(x * 3 + y * 5 + i * 7);
          std::fill(row + c.width * 4, row + pixels->bytesPerRow(), uint8_t(padding ? 255 : 0));
        }
        ASSERT_TRUE(adaptor->appendPixelBuffer(pixels, MediaTime::make(i * 20, 600)));
      }
      ASSERT_TRUE(finish(writer));
      ASSERT_EQ(writer->status(), AssetWriterStatus::completed);
      films[padding] = readBytes(path);
    }
    EXPECT_FALSE(films[0].empty());
    // Whole files are compared, so the encoder and the container must give the same bytes for the
    // same pictures. The plain comparison avoids printing two binary films when it fails.
    EXPECT_TRUE(films[0] == films[1]) << "the padding changed the film";
  }
}

TEST(AssetWriter, PullsFramesOnTheCallersQueueFromTheSessionStart) {
  testsupport::TemporaryFolder folder;
  auto path = folder / "pull.mov";
  auto writer = AssetWriter::make(path, FileType::quickTimeMovie).value();
  auto input = AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 32, 32});
  writer->addInput(input);
  auto adaptor =
      AssetWriterInputPixelBufferAdaptor::make(input, {graphics::kPixelFormat32BGRA, 32, 32});
  ASSERT_TRUE(writer->startWriting());
  const MediaTime start = MediaTime::makeWithSeconds(12.5, 600);
  writer->startSession(start);
  dispatch::DispatchQueue queue("feeder");
  Latch fed;
  // Both values are shared between the queue's thread and the test's. The counter lives outside
  // the handler because the handler may run several times, each run going on where the last one
  // stopped.
  std::atomic<int> next{0};
  std::atomic<bool> onQueue{true};
  // Each call feeds until the input is no longer ready and then returns, to be called again when
  // there is room. The handler captures locals by reference, so the test waits for the last
  // picture before going on.
  input->requestMediaDataWhenReady(queue, [&] {
    if (!queue.isCurrent()) onQueue = false;
    while (input->isReadyForMoreMediaData()) {
      int i = next++;
      if (i == 15) {
        // Marked as finished before the latch opens, because the test checks right after its wait
        // that the input takes nothing more. Values 0 to 14 have become pictures by then; 15 only
        // ends the feeding.
        input->markAsFinished();
        fed.open();
        return;
      }
      adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(),
                                 start + MediaTime::make(i, 30));
    }
  });
  ASSERT_TRUE(fed.wait());
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  EXPECT_FALSE(adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(), start));
  ASSERT_TRUE(finish(writer));
  ASSERT_EQ(writer->status(), AssetWriterStatus::completed);
  auto facts = testsupport::probeMovie(path);
  ASSERT_TRUE(facts.first("video"));
  EXPECT_EQ(facts.first("video")->frames, 15);
  // 15 pictures at 1/30 s make 0.5 s. Had the session start not been subtracted, the movie would
  // last about 13 s.
  EXPECT_NEAR(facts.duration, 0.5, 0.02);  // no lead-in before 12.5 s
}

TEST(AssetWriter, ReportsFailuresAndLeavesNoFileWhenCancelled) {
  testsupport::TemporaryFolder folder;
  // The parent folder does not exist, so the failure has to show when the writer is made and not
  // only at the first write.
  EXPECT_FALSE(AssetWriter::make(folder / "missing" / "x.mov", FileType::quickTimeMovie));

  auto path = folder / "cancel.mov";
  auto writer = AssetWriter::make(path, FileType::quickTimeMovie).value();
  auto input = AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 16, 16});
  writer->addInput(input);
  // Three refusals: a width of zero, sound settings for a video input, and an input that has
  // already been added.
  EXPECT_FALSE(
      writer->canApplyOutputSettings(VideoOutputSettings{"avc1", 0, 16}, MediaType::video));
  EXPECT_FALSE(writer->canApplyOutputSettings(AudioOutputSettings{}, MediaType::video));
  EXPECT_FALSE(writer->canAddInput(input));
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());
  auto adaptor =
      AssetWriterInputPixelBufferAdaptor::make(input, {graphics::kPixelFormat32BGRA, 16, 16});
  EXPECT_TRUE(
      adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(), MediaTime::zero()));
  // One picture has been accepted before this, so the cancellation has to discard work already
  // begun, and the file must be gone as soon as the call returns.
  writer->cancelWriting();
  EXPECT_EQ(writer->status(), AssetWriterStatus::cancelled);
  EXPECT_FALSE(
      adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(), MediaTime::make(1, 30)));
  EXPECT_FALSE(std::filesystem::exists(path));

  // A writer dropped while it finishes still completes its movie; one dropped while writing
  // leaves nothing behind.
  for (bool finishFirst : {true, false}) {
    SCOPED_TRACE(finishFirst);
    auto dropped = folder / (finishFirst ? "finished.mov" : "dropped.mov");
    // Declared outside the inner scope, since the completion may run after the test has let go of
    // its writer.
    Latch done;
    {
      auto w = AssetWriter::make(dropped, FileType::quickTimeMovie).value();
      auto in = AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 16, 16});
      w->addInput(in);
      auto a = AssetWriterInputPixelBufferAdaptor::make(in, {graphics::kPixelFormat32BGRA, 16, 16});
      ASSERT_TRUE(w->startWriting());
      w->startSession(MediaTime::zero());
      ASSERT_TRUE(a->appendPixelBuffer(a->pixelBufferPool()->makeBuffer(), MediaTime::zero()));
      if (finishFirst) w->finishWriting([&] { done.open(); });
    }
    if (finishFirst) {
      ASSERT_TRUE(done.wait());
      EXPECT_EQ(testsupport::probeMovie(dropped).first("video")->frames, 1);
    } else {
      // There is no wait here: the file has to be gone by the time the last reference to the
      // writer has been dropped.
      EXPECT_FALSE(std::filesystem::exists(dropped));
    }
  }

  // Nothing appended at all is an error, not an empty "completed" movie.
  auto emptyPath = folder / "empty.mov";
  auto empty = AssetWriter::make(emptyPath, FileType::quickTimeMovie).value();
  empty->addInput(AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 16, 16}));
  ASSERT_TRUE(empty->startWriting());
  // The completion must run for a failure too, or this would block for the full timeout. The
  // outcome is in the status and the error.
  ASSERT_TRUE(finish(empty));
  EXPECT_EQ(empty->status(), AssetWriterStatus::failed);
  ASSERT_TRUE(empty->error());
  EXPECT_NE(empty->error()->message.find("no samples"), std::string::npos);
}

}  // namespace

namespace {

// Linux lists one entry for each thread of the process in this directory. The count takes in
// threads unrelated to the writer, so it is useful only against a count taken earlier.
std::size_t threadsOfTheProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// A writer's encoders start with it, their threads (four at 1024 x 1024) before its first
// picture. However it ends before that picture, cancelled, let go or finished with nothing,
// it leaves none of its encoders' threads, and no file unless it finished; and a picture given
// at once after the start is the movie's first.
TEST(AssetWriter, AWriterEndedBeforeItsFirstPictureLeavesNothingOpen) {
  testsupport::TemporaryFolder folder;
  enum class End { cancelled, letGo, finishedEmpty, onePicture };
  for (End end : {End::cancelled, End::letGo, End::finishedEmpty, End::onePicture}) {
    SCOPED_TRACE(int(end));
    const auto path = folder / "early.mov";
    // Taken anew in each round, before the writer exists, so threads that remain from elsewhere
    // are not blamed on it.
    const std::size_t before = threadsOfTheProcess();
    {
      auto writer = AssetWriter::make(path, FileType::quickTimeMovie).value();
      auto video =
          AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 1024, 1024});
      writer->addInput(video);
      auto adaptor = AssetWriterInputPixelBufferAdaptor::make(
          video, {graphics::kPixelFormat32BGRA, 1024, 1024});
      ASSERT_TRUE(writer->startWriting());
      writer->startSession(MediaTime::zero());
      // There is no branch for letGo: leaving the scope without any further call is the whole of
      // that case.
      if (end == End::cancelled) {
        writer->cancelWriting();
        EXPECT_EQ(writer->status(), AssetWriterStatus::cancelled);
      } else if (end == End::finishedEmpty) {
        ASSERT_TRUE(finish(writer));
        EXPECT_EQ(writer->status(), AssetWriterStatus::failed);
      } else if (end == End::onePicture) {
        ASSERT_TRUE(adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(),
                                               MediaTime::zero()));
        // Shows that the count does see the encoder's threads. Without this, the check that none
        // remain could pass because they were never visible.
        EXPECT_GT(threadsOfTheProcess(), before) << "the encoder's threads are counted";
        ASSERT_TRUE(finish(writer));
        ASSERT_EQ(writer->status(), AssetWriterStatus::completed);
        EXPECT_EQ(testsupport::probeMovie(path).first("video")->frames, 1);
        std::filesystem::remove(path);
      }
    }
    if (end == End::onePicture) continue;  // its encoding queue's thread is the pool's
    // The round finished with nothing is exempt from this check. The removal that follows clears
    // whatever it left, and does no harm when there is no file.
    if (end != End::finishedEmpty) {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    std::filesystem::remove(path);
    // A finished writer's last thread ends just after its completion: wait for it, not for a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline turns a thread that never ends into a failed check instead of a test that
    // hangs.
    while (threadsOfTheProcess() > before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Not an equality, because a thread that was still ending when the count was first taken may
    // have gone since.
    EXPECT_LE(threadsOfTheProcess(), before);
  }
}

TEST(AssetWriter, AnInputFarAheadWaitsForTheOthersUnlessItIsRealTime) {
  for (bool realTime : {false, true}) {
    SCOPED_TRACE(realTime);
    testsupport::TemporaryFolder folder;
    auto writer = AssetWriter::make(folder / "interleave.mov", FileType::quickTimeMovie).value();
    auto video = AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 16, 16});
    auto audio = AssetWriterInput::make(MediaType::audio, AudioOutputSettings{});
    audio->setExpectsMediaDataInRealTime(realTime);
    writer->addInput(video);
    writer->addInput(audio);
    auto adaptor =
        AssetWriterInputPixelBufferAdaptor::make(video, {graphics::kPixelFormat32BGRA, 16, 16});
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    ASSERT_TRUE(
        adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(), MediaTime::zero()));
    // 3 * 44100 frames are three seconds of sound, against a single picture at zero.
    ASSERT_TRUE(audio->appendSampleBuffer(
        SampleBuffer::makeWithPCM(tone(3 * 44100, 440, 44100), 2, 44100, MediaTime::zero())));
    EXPECT_TRUE(video->isReadyForMoreMediaData());  // behind: always welcome
    // Sound that runs three seconds ahead has to wait for the pictures, unless the input is marked
    // as real time, where its source cannot be held back.
    EXPECT_EQ(audio->isReadyForMoreMediaData(), realTime);
    // The picture at 5/2 = 2.5 s cuts the lead of the sound to half a second, which is little
    // enough for it to be welcome again in both runs.
    ASSERT_TRUE(adaptor->appendPixelBuffer(adaptor->pixelBufferPool()->makeBuffer(),
                                           MediaTime::make(5, 2)));
    EXPECT_TRUE(audio->isReadyForMoreMediaData());
    // A finished input gets no more samples, so it must not go on holding back the others.
    video->markAsFinished();
    EXPECT_TRUE(audio->isReadyForMoreMediaData());
    ASSERT_TRUE(finish(writer));
    EXPECT_EQ(writer->status(), AssetWriterStatus::completed);
  }
}

}  // namespace
