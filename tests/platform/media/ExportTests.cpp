/*
 * Builds small movies, runs them through compositions and export sessions, and judges the files
 * that come out by their stored samples, decoded pictures or whole bytes. Most tests follow one
 * path: make a clip, lay it into a composition, run the export to its completion handler, check
 * the session's status, then inspect the output file. Two further themes are whether an export
 * copies the stored samples or encodes them again, and whether a movie written by this process is
 * still recognised after it is renamed, damaged or written over. Each test works in its own
 * temporary folder, and its loop rounds reuse the same file names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/WrittenMovies.h"
#include "tests/support/MovieFixtures.h"

using namespace media;

namespace {

// Every clip gets a new pair of tracks, so video track i of the result belongs to assets[i]; the
// tests index the tracks on that basis. Clips of 1 s and 2 s land at 0 s and 1 s, giving a
// composition of 3 s. Each asset needs at least one video track, since element 0 is taken without
// a check.
MutableCompositionRef clipsOneAfterAnother(const std::vector<AssetRef>& assets) {
  auto composition = MutableComposition::make();
  MediaTime at = MediaTime::zero();
  for (auto& asset : assets) {
    auto video = composition->addMutableTrack(MediaType::video);
    // The audio track is added even when the clip has no sound, and then stays empty.
    auto audio = composition->addMutableTrack(MediaType::audio);
    TimeRange range{MediaTime::zero(), asset->duration()};
    // insertTimeRange gives back an error when it refuses, so a false result here means the range
    // went in.
    EXPECT_FALSE(
        video->insertTimeRange(range, asset->tracksWithMediaType(MediaType::video)[0], at));
    auto sound = asset->tracksWithMediaType(MediaType::audio);
    if (!sound.empty()) {
      EXPECT_FALSE(audio->insertTimeRange(range, sound[0], at));
    }
    // The next clip starts where this one's full duration ends, which leaves neither a gap nor an
    // overlap.
    at = at + asset->duration();
  }
  return composition;
}

// Turns the asynchronous export into a blocking call. The result only tells whether the completion
// handler ran within 120 seconds; a failed export also returns true, so callers must look at the
// session's status afterwards.
bool runExport(const std::shared_ptr<AssetExportSession>& session) {
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  session->exportAsynchronously([&] {
    // The flag is set and the notification sent under the lock, so the waiting thread cannot see
    // the flag and leave, ending the life of the condition, before notify_all has returned.
    std::lock_guard lock(mutex);
    done = true;
    condition.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate covers a handler that ran before the wait began, as well as spurious wake-ups.
  return condition.wait_for(lock, std::chrono::seconds(120), [&] { return done; });
}

TEST(CompositionTrack, RejectsWrongTypesAndOverlaps) {
  testsupport::TemporaryFolder folder;
  auto path = folder / "clip.mov";
  ASSERT_TRUE(testsupport::makeMovie(path, {32, 32, 1.0, 30, "red", 440}));
  auto asset = Asset::make(path);
  auto composition = MutableComposition::make();
  auto video = composition->addMutableTrack(MediaType::video);
  // A composition makes no track for a text type; it answers with null instead of an error.
  EXPECT_EQ(composition->addMutableTrack(MediaType::text), nullptr);
  TimeRange whole{MediaTime::zero(), asset->duration()};
  // Sound offered to a video track must give an error. This comes before the valid insertion, so
  // the refusal cannot be due to an overlap.
  EXPECT_TRUE(video->insertTimeRange(whole, asset->tracksWithMediaType(MediaType::audio)[0],
                                     MediaTime::zero()));
  EXPECT_FALSE(video->insertTimeRange(whole, asset->tracksWithMediaType(MediaType::video)[0],
                                      MediaTime::zero()));
  // The clip already fills 0 s to about 1 s, so a second insertion at 1/2 s collides with it.
  EXPECT_TRUE(video->insertTimeRange(whole, asset->tracksWithMediaType(MediaType::video)[0],
                                     MediaTime::make(1, 2)));
  // Both refused insertions must leave the track as it was, with the single accepted segment.
  EXPECT_EQ(video->segments().size(), 1u);
  EXPECT_NEAR(composition->duration().seconds(), 1.0, 0.04);

  auto layer = VideoCompositionLayerInstruction::make(video);
  // Opacity is a step and not a ramp: one frame before the set time, at 29/30 s, the layer is
  // still fully opaque, and at exactly 1 s it is already gone.
  layer.setOpacity(0, MediaTime::make(1, 1));
  EXPECT_EQ(layer.opacityAt(MediaTime::make(29, 30)), 1.0);
  EXPECT_EQ(layer.opacityAt(MediaTime::make(1, 1)), 0.0);
}

// Covers the whole route with two unlike clips: 64 x 64 red for 1 s with a tone, then 32 x 32 blue
// for 2 s without one. Differences in size, length and sound let a misplaced clip show up in the
// picture, the frame count or the loudness.
TEST(AssetExportSession, LaysClipsEndToEndWithTheirSoundAtTheirOffsets) {
  testsupport::TemporaryFolder folder;
  auto first = folder / "red.mov";
  auto second = folder / "blue.mov";
  ASSERT_TRUE(testsupport::makeMovie(first, {64, 64, 1.0, 30, "red", 440}));
  ASSERT_TRUE(testsupport::makeMovie(second, {32, 32, 2.0, 30, "blue", 0}));
  std::vector<AssetRef> assets = {Asset::make(first), Asset::make(second)};
  auto composition = clipsOneAfterAnother(assets);

  VideoCompositionInstruction instruction;
  instruction.timeRange = {MediaTime::zero(), composition->duration()};
  MediaTime at = MediaTime::zero();
  auto videoTracks = composition->tracksWithMediaType(MediaType::video);
  for (std::size_t i = 0; i < assets.size(); ++i) {
    auto layer = VideoCompositionLayerInstruction::make(videoTracks[i]);
    // The time is advanced before it is used, so each layer vanishes at the end of its own clip: 1
    // s for the first, 3 s for the second. Without this the ended red layer would have no set time
    // at which it makes way for the blue one.
    at = at + assets[i]->duration();
    layer.setOpacity(0, at);
    instruction.layerInstructions.push_back(layer);
  }
  VideoComposition video{{instruction}, MediaTime::make(1, 30), {64, 64}};

  auto output = folder / "merged.mp4";
  // An unknown preset name gives no session at all, so there is no later error to ask for.
  EXPECT_EQ(AssetExportSession::make(composition, "preset that does not exist"), nullptr);
  auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
  session->setOutputURL(output);
  session->setOutputFileType(FileType::mpeg4);
  session->setShouldOptimizeForNetworkUse(true);
  session->setVideoComposition(video);
  ASSERT_TRUE(runExport(session));
  // The error is only read for the message when the status is wrong; a completed export never
  // reaches that dereference.
  ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error()->message;

  auto facts = testsupport::probeMovie(output);
  ASSERT_TRUE(facts.first("video") && facts.first("audio"));
  EXPECT_EQ(facts.first("video")->width, 64);
  // Three seconds at the composition's frame duration of 1/30 s make 90 frames.
  EXPECT_EQ(facts.first("video")->frames, 90);
  EXPECT_NEAR(facts.duration, 3.0, 0.05);

  // Pictures: red first, then the small blue clip at the top left of a black canvas.
  auto merged = Asset::make(output);
  auto reader = AssetReader::make(merged).value();
  auto pictures = AssetReaderTrackOutput::make(merged->tracksWithMediaType(MediaType::video)[0],
                                               VideoDecodeSettings{});
  auto sound = AssetReaderTrackOutput::make(merged->tracksWithMediaType(MediaType::audio)[0],
                                            AudioDecodeSettings{});
  // Both outputs are attached before startReading, and each is then drained by its own loop below.
  reader->addOutput(pictures);
  reader->addOutput(sound);
  ASSERT_TRUE(reader->startReading());
  while (auto sample = pictures->copyNextSampleBuffer()) {
    double t = sample->presentationTime.seconds();
    // Four bytes make a pixel, so this is the pixel at column 8, row 8, inside both clips. The
    // checks read byte 1 as red and byte 3 as blue, with byte 0 left alone.
    const uint8_t* topLeft = sample->imageBuffer->row(8) + 4 * 8;
    // Column 56, row 56 lies inside the 64 x 64 red clip but outside the 32 x 32 blue one, so it
    // shows the bare canvas in the second part.
    const uint8_t* bottomRight = sample->imageBuffer->row(56) + 4 * 56;
    SCOPED_TRACE(t);
    // Frames between 0.95 s and 1.05 s are not judged, because the cut may fall a frame early or
    // late by rounding.
    if (t < 0.95) {
      EXPECT_GT(topLeft[1], 200);
      EXPECT_GT(bottomRight[1], 200);
    } else if (t > 1.05) {
      EXPECT_GT(topLeft[3], 200);
      EXPECT_LT(topLeft[1], 60);
      // The three colour bytes are summed, so the canvas may be slightly off black after encoding
      // but not tinted.
      EXPECT_LT(bottomRight[1] + bottomRight[2] + bottomRight[3], 60);
    }
  }
  // Sound: the tone during the first clip, silence during the second.
  double loud = 0, quiet = 0;
  while (auto sample = sound->copyNextSampleBuffer()) {
    for (int i = 0; i < sample->pcmFrameCount(); ++i) {
      // Each frame's time is the buffer's start plus i/44100 s, so the result does not depend on
      // how the decoder splits the sound into buffers.
      double t = (sample->presentationTime + MediaTime::make(i, 44100)).seconds();
      // The samples are interleaved stereo, so index 2i is the first channel of frame i.
      double v = std::abs(sample->pcm[std::size_t(i) * 2]);
      // A margin of 0.1 s on either side of the clip's ends keeps the encoder's smearing around
      // the cut out of both peaks.
      if (t > 0.1 && t < 0.9) loud = std::max(loud, v);
      if (t > 1.1) quiet = std::max(quiet, v);
    }
  }
  EXPECT_GT(loud, 0.05);  // the test tone has amplitude 1/8
  EXPECT_LT(quiet, 0.02);
}

// The digests of the stored samples of a movie's video track (or another), in decoding order.
std::vector<std::string> storedPictures(const std::filesystem::path& path,
                                        const std::string& track = "0:v") {
  // With the copy codec ffmpeg hashes the packets as stored instead of decoding them, so equal
  // digests mean that the samples were carried over unchanged.
  auto printed = testsupport::runProgram({"ffmpeg", "-v", "error", "-i", path.string(), "-map",
                                          track, "-c", "copy", "-f", "framemd5", "-"});
  std::vector<std::string> digests;
  // If ffmpeg gave no output the list is empty, and two empty lists compare equal; callers that
  // rely on equality need a separate check that something was there.
  std::istringstream lines(printed.value_or(""));
  // Lines starting with # are headers. Only the last field of the others, the digest, is kept, so
  // a difference in timestamps alone does not count.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') digests.push_back(line.substr(line.find_last_of(' ') + 1));
  return digests;
}

// One whole clip at its own size and frame rate exports as the same stored pictures; a clip at
// another frame rate or size is rendered again at the composition's.
TEST(AssetExportSession, CopiesAClipThatShowsUnchanged) {
  testsupport::TemporaryFolder folder;
  // The composition always runs at 30 frames a second. Only the first case matches it in both rate
  // and size; each of the others departs in one respect, so a failure points to its cause.
  struct Case {
    const char* name;
    int fps;
    graphics::Size renderSize;
    bool copied;
    int frames;
  } cases[] = {
      {"30 fps at its size", 30, {64, 64}, true, 30},
      {"15 fps", 15, {64, 64}, false, 30},
      {"another size", 30, {96, 64}, false, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = folder / "clip.mov";
    // The clip is made again under the same name in every round, and a new Asset is opened on it,
    // so nothing read from the former clip is carried over.
    ASSERT_TRUE(testsupport::makeMovie(clip, {64, 64, 1.0, c.fps, "testsrc", 440}));
    auto composition = clipsOneAfterAnother({Asset::make(clip)});
    VideoCompositionInstruction instruction;
    instruction.timeRange = {MediaTime::zero(), composition->duration()};
    auto layer = VideoCompositionLayerInstruction::make(
        composition->tracksWithMediaType(MediaType::video)[0]);
    // The layer disappears exactly where the instruction ends, so no frame shown is affected, and
    // this must not keep the clip from being copied.
    layer.setOpacity(0, composition->duration());
    instruction.layerInstructions.push_back(layer);
    auto output = folder / "out.mp4";
    auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
    session->setOutputURL(output);
    session->setOutputFileType(FileType::mpeg4);
    session->setVideoComposition(
        VideoComposition{{instruction}, MediaTime::make(1, 30), c.renderSize});
    ASSERT_TRUE(runExport(session));
    ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error()->message;
    auto facts = testsupport::probeMovie(output);
    ASSERT_TRUE(facts.first("video") && facts.first("audio"));
    // The 15 fps clip holds half as many pictures as its export, yet 30 frames are expected
    // because the composition sets the rate.
    EXPECT_EQ(facts.first("video")->frames, c.frames);
    EXPECT_NEAR(facts.duration, 1.0, 0.05);
    // Works in both directions: a copy must keep all digests, and a new rendering must not end up
    // with the same list.
    EXPECT_EQ(storedPictures(output) == storedPictures(clip), c.copied);
  }
}

// Every picture of a movie as planar YUV 4:2:0, decoded by ffmpeg.
std::vector<std::string> decodedPictures(const std::filesystem::path& path, int width, int height) {
  auto printed = testsupport::runProgram({"ffmpeg", "-v", "error", "-i", path.string(), "-map",
                                          "0:v", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  std::vector<std::string> pictures;
  // A 4:2:0 picture is a full plane of brightness and two quarter-size planes of colour. A 64 x 64
  // picture takes 4096 + 2 x 1024 = 6144 bytes. The formula suits even widths and heights.
  const std::size_t size = std::size_t(width) * height * 3 / 2;
  // The output is cut into whole pictures; a shorter remainder is dropped, and a failed run yields
  // an empty list, which the callers' size checks then catch.
  for (std::size_t at = 0; printed && at + size <= printed->size(); at += size)
    pictures.push_back(printed->substr(at, size));
  return pictures;
}

// Mean absolute difference per byte, on a scale of 0 to 255. Pictures of unequal size, or empty
// ones, give 1e9 so that they fail any upper limit.
double meanError(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  // The casts to unsigned char matter where char is signed: a brightness of 200 would otherwise
  // count as -56.
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
  return sum / double(a.size());
}

// A clip at half the export's frame rate is encoded again: each export frame is the clip's picture
// shown at that time, as the clip decodes (within the encoder's own small loss), each picture
// twice.
TEST(AssetExportSession, AClipAtHalfTheRateShowsEachOfItsPicturesTwice) {
  testsupport::TemporaryFolder folder;
  auto clip = folder / "clip.mov";
  ASSERT_TRUE(testsupport::makeMovie(clip, {64, 64, 1.0, 15, "testsrc", 440}));
  auto composition = clipsOneAfterAnother({Asset::make(clip)});
  auto output = folder / "out.mp4";
  // No video composition is set here, so the session itself arrives at the size and at the 30
  // frames expected below.
  auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
  session->setOutputURL(output);
  session->setOutputFileType(FileType::mpeg4);
  ASSERT_TRUE(runExport(session));
  ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error()->message;
  auto source = decodedPictures(clip, 64, 64);
  auto exported = decodedPictures(output, 64, 64);
  ASSERT_EQ(source.size(), 15u);
  ASSERT_EQ(exported.size(), 30u);
  double worst = 0;
  for (std::size_t n = 0; n < exported.size(); ++n) {
    SCOPED_TRACE(n);
    // Export frames 2k and 2k + 1 both belong to clip picture k; frames 6 and 7, for example, are
    // compared with picture 3.
    double error = meanError(exported[n], source[n / 2]);
    worst = std::max(worst, error);
    // Frames 28 and 29 show the last picture, number 14, which has no successor to compare with.
    if (n / 2 + 1 < source.size()) {
      // Each frame must be closer to its own picture than to the following one. This catches a
      // shift by one picture that the overall limit might let through when neighbours look alike.
      EXPECT_LT(error, meanError(exported[n], source[n / 2 + 1]));
    }
  }
  EXPECT_LT(worst, 1.2);
}

// A clip at half the export's rate whose pictures refer only to earlier ones is copied, each of
// its pictures followed by a repeat that decodes to the same picture; a clip with B-frames is
// encoded again. Sizes off the macroblock grid and both entropy coders are covered. The clip's
// sound, as long as the film and at the mix's rate, is copied as stored.
TEST(AssetExportSession, AClipAtHalfTheRateIsCopiedWithEachPictureRepeated) {
  testsupport::TemporaryFolder folder;
  // The encoder options decide the outcome: the first two cases give streams without B-frames,
  // where decoding order is display order and a repeat can follow its picture directly.
  struct Case {
    const char* name;
    std::vector<std::string> encoder;
    bool copied;
  } cases[] = {
      {"variable-length coded", {"-preset", "ultrafast"}, true},
      {"arithmetic coded, weighted", {"-preset", "superfast", "-bf", "0"}, true},
      {"with B-frames", {"-preset", "superfast", "-bf", "3"}, false},
  };
  // Neither side is a multiple of 16: 72 is 4.5 macroblocks and 40 is 2.5, so the coded picture is
  // larger than the one shown and has to be cropped.
  const int width = 72, height = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = folder / "clip.mov";
    std::vector<std::string> command = {
        "ffmpeg", "-y",     "-v",       "error",
        "-f",     "lavfi",  "-i",       "testsrc=size=72x40:rate=15",
        "-f",     "lavfi",  "-i",       "sine=frequency=440:sample_rate=44100",
        "-t",     "1",      "-pix_fmt", "yuv420p",
        "-c:v",   "libx264"};
    // The case's options go after the inputs and before the output path, since ffmpeg applies
    // options to the file named next.
    command.insert(command.end(), c.encoder.begin(), c.encoder.end());
    command.insert(command.end(), {"-c:a", "aac", "-ac", "2", clip.string()});
    ASSERT_TRUE(testsupport::runProgram(command));
    auto composition = clipsOneAfterAnother({Asset::make(clip)});
    auto output = folder / "out.mp4";
    auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
    session->setOutputURL(output);
    session->setOutputFileType(FileType::mpeg4);
    ASSERT_TRUE(runExport(session));
    ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error()->message;

    // Decodes the whole export and discards the result; -xerror makes ffmpeg stop with a failure
    // on an error it might otherwise only report.
    EXPECT_TRUE(testsupport::runProgram(
        {"ffmpeg", "-v", "error", "-xerror", "-i", output.string(), "-f", "null", "-"}));
    auto facts = testsupport::probeMovie(output);
    ASSERT_TRUE(facts.first("video") && facts.first("audio"));
    EXPECT_NEAR(facts.duration, 1.0, 0.05);
    auto source = decodedPictures(clip, width, height);
    auto exported = decodedPictures(output, width, height);
    ASSERT_EQ(source.size(), 15u);
    ASSERT_EQ(exported.size(), 30u);
    auto stored = storedPictures(clip);
    auto written = storedPictures(output);
    // The digests are indexed up to 29 below, so the count is asserted first.
    ASSERT_EQ(written.size(), 30u);
    bool storedKept = true;
    for (std::size_t n = 0; n < exported.size(); ++n) {
      SCOPED_TRACE(n);
      if (c.copied) {
        // Exact equality is asked for, unlike the tolerance of the re-encoding test above, because
        // copying loses nothing.
        EXPECT_EQ(exported[n], source[n / 2]);
      }
      // Even positions hold the clip's own samples and odd ones the inserted repeats: written[6]
      // must equal stored[3], while written[7] is judged only by the picture it decodes to.
      if (n % 2 == 0) storedKept = storedKept && written[n] == stored[n / 2];
    }
    EXPECT_EQ(storedKept, c.copied);
    // Holds for the B-frame case too: the sound is copied even when the pictures are encoded
    // again.
    EXPECT_EQ(storedPictures(output, "0:a"), storedPictures(clip, "0:a"));
  }
}

// A movie of a second of moving pictures at 30 fps (64 x 64 unless told), written by this
// process's writer, with a second of a stereo tone at 44.1 kHz when `withSound`.
bool writeClip(const std::filesystem::path& path, bool withSound = false, int width = 64,
               int height = 64, FileType type = FileType::quickTimeMovie) {
  // Inputs are added before startWriting, and the session is started before the first append. A
  // refusal on the way returns false, which the tests assert on.
  auto writer = AssetWriter::make(path, type);
  if (!writer) return false;
  auto video = AssetWriterInput::make(MediaType::video,
                                      VideoOutputSettings{"avc1", double(width), double(height)});
  writer.value()->addInput(video);
  auto adaptor = AssetWriterInputPixelBufferAdaptor::make(
      video, {graphics::kPixelFormat32BGRA, width, height});
  // Stays null without sound, and the code after the pictures uses that as its test.
  AssetWriterInputRef audio;
  if (withSound) {
    audio = AssetWriterInput::make(MediaType::audio, AudioOutputSettings{});
    writer.value()->addInput(audio);
  }
  if (!writer.value()->startWriting()) return false;
  writer.value()->startSession(MediaTime::zero());
  for (int i = 0; i < 30; ++i) {
    auto pixels = adaptor->pixelBufferPool()->makeBuffer();
    // The pattern moves by 7 per picture and wraps at 256, so successive pictures differ and a
    // swapped or repeated one can be noticed.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * 4; ++x) pixels->row(y)[x] = uint8_t(x * 3 + y * 5 + i * 7);
    // Picture i is stamped i x 20/600 s, which is i/30 s: picture 15 falls at 0.5 s.
    if (!adaptor->appendPixelBuffer(pixels, MediaTime::make(i * 20, 600))) return false;
  }
  if (audio) {
    std::vector<float> tone(44100 * 2);
    // The integer division i / 2 gives both channels of a frame the same value: entries 88 and 89
    // are both frame 44. The 88200 floats are 44100 stereo frames, one second.
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.5f * float(std::sin(double(i / 2) * 2 * M_PI * 440 / 44100));
    if (!audio->appendSampleBuffer(
            SampleBuffer::makeWithPCM(std::move(tone), 2, 44100, MediaTime::zero())))
      return false;
  }
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  // Finishing is asynchronous, and the file must not be read before the handler has run. The wait
  // has no time limit, and success is read from the status, not from the handler being called.
  writer.value()->finishWriting([&] {
    std::lock_guard lock(mutex);
    done = true;
    condition.notify_all();
  });
  std::unique_lock lock(mutex);
  condition.wait(lock, [&] { return done; });
  return writer.value()->status() == AssetWriterStatus::completed;
}

// Noise over a movie's picture data, its index and its size untouched.
void damagePictures(const std::filesystem::path& path) {
  std::string bytes;
  {
    // The inner scope closes the reading stream before the file is opened again for writing.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  testsupport::damagePictureData(bytes);
  // Opening with both in and out keeps the existing file instead of emptying it, so the bytes
  // change in place and the file stays the same one.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Noise over the stored sound of a movie past its first samples (which opening the movie decodes
// to learn their form), everything else untouched.
void damageSound(const std::filesystem::path& path) {
  // ffprobe lists each sound packet's position and size in the file, so the noise can be aimed at
  // the sound alone.
  auto listed =
      testsupport::runProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                               "packet=pos,size", "-of", "compact=p=0", path.string()});
  // The ASSERT macros return from the enclosing void function only: a failure here marks the test
  // as failed, but the caller goes on.
  ASSERT_TRUE(listed);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  std::istringstream lines(*listed);
  int damaged = 0;
  int skipped = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto sizeAt = line.find("size="), positionAt = line.find("pos=");
    if (sizeAt == std::string::npos || positionAt == std::string::npos) continue;
    // The offsets 5 and 4 skip the lengths of "size=" and "pos="; atoll then stops at the
    // separator after the number.
    const long long size = std::atoll(line.c_str() + sizeAt + 5);
    const long long position = std::atoll(line.c_str() + positionAt + 4);
    // A packet of one byte has nothing left to overwrite once its first byte is spared.
    if (position < 0 || size < 2) continue;
    if (skipped++ < 10) continue;
    std::string noise(std::size_t(size - 1), '\0');
    // The noise is computed and not random, so every run damages the file alike, and the packet
    // count varies it from packet to packet.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i + 1) * 7919 + damaged);
    // The first byte of a packet is kept: for a packet of 300 bytes, the 299 from position + 1
    // onwards are replaced.
    out.seekp(position + 1);
    out.write(noise.data(), std::streamsize(noise.size()));
    ++damaged;
  }
  // Guards against a clip with ten packets or fewer, which would pass through undamaged and make
  // the export test meaningless.
  ASSERT_GT(damaged, 0);
}

// A movie this process wrote is known as written until its bytes change: under another name it
// still is; changed in place or being written again, it is not. A movie made elsewhere never is.
TEST(WrittenMovies, AMovieIsKnownAsWrittenUntilItsBytesChange) {
  testsupport::TemporaryFolder folder;
  auto clip = folder / "clip.mov";
  ASSERT_TRUE(writeClip(clip));
  EXPECT_TRUE(written::holdsWhatWasWritten(clip));

  auto moved = folder / "moved.mov";
  std::filesystem::rename(clip, moved);
  EXPECT_TRUE(written::holdsWhatWasWritten(moved));
  // Nothing lies under the old name any more, so the record must not answer for the path alone.
  EXPECT_FALSE(written::holdsWhatWasWritten(clip));

  damagePictures(moved);
  EXPECT_FALSE(written::holdsWhatWasWritten(moved));

  auto again = folder / "again.mov";
  ASSERT_TRUE(writeClip(again));
  auto writer = AssetWriter::make(again, FileType::quickTimeMovie).value();
  auto video = AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 64, 64});
  writer->addInput(video);
  // The new writer starts on the path of a finished, known movie; from this moment the earlier
  // record must no longer hold.
  ASSERT_TRUE(writer->startWriting());
  EXPECT_FALSE(written::holdsWhatWasWritten(again)) << "a movie being written is not yet known";
  // Ends the open writer before the test goes on and the folder is removed.
  writer->cancelWriting();

  auto elsewhere = folder / "elsewhere.mov";
  ASSERT_TRUE(testsupport::makeMovie(elsewhere, {64, 64, 1.0, 30, "testsrc", 0}));
  EXPECT_FALSE(written::holdsWhatWasWritten(elsewhere));
}

// The export copies a movie of this process as stored, pictures and sound; the same movie
// damaged after it was written fails the export, as any damaged movie does.
TEST(AssetExportSession, AMovieDamagedAfterItWasWrittenFailsTheExport) {
  testsupport::TemporaryFolder folder;
  enum class Damage { none, pictures, sound };
  // The undamaged cases are the control: they show that the same export succeeds, so the failures
  // come from the damage and not from the setup.
  const struct {
    Damage damage;
    bool withSound;
    const char* name;
  } cases[] = {
      {Damage::none, false, "as written"},
      {Damage::none, true, "as written, with sound"},
      {Damage::pictures, false, "pictures damaged"},
      {Damage::sound, true, "sound damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = folder / "clip.mov";
    ASSERT_TRUE(writeClip(clip, c.withSound));
    if (c.damage == Damage::pictures) damagePictures(clip);
    if (c.damage == Damage::sound) damageSound(clip);
    const bool damaged = c.damage != Damage::none;
    auto composition = clipsOneAfterAnother({Asset::make(clip)});
    auto output = folder / "out.mp4";
    auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
    session->setOutputURL(output);
    session->setOutputFileType(FileType::mpeg4);
    // One layer at full opacity, at the clip's own 64 x 64 and 30 fps, leaves nothing to render,
    // which is the condition for copying the stored samples.
    VideoCompositionInstruction instruction;
    instruction.timeRange = {MediaTime::zero(), composition->duration()};
    instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::make(
        composition->tracksWithMediaType(MediaType::video)[0]));
    session->setVideoComposition(
        VideoComposition{{instruction}, MediaTime::make(1, 30), graphics::Size{64, 64}});
    // The completion handler is expected for a failed export as well, so this must hold in the
    // damaged cases too.
    ASSERT_TRUE(runExport(session));
    if (damaged) {
      EXPECT_EQ(session->status(), ExportSessionStatus::failed);
      continue;
    }
    ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error()->message;
    EXPECT_EQ(storedPictures(output), storedPictures(clip));
    if (c.withSound) {
      EXPECT_EQ(storedPictures(output, "0:a"), storedPictures(clip, "0:a"));
      // Two missing sound tracks would also compare equal, so the clip is checked to have stored
      // sound at all.
      EXPECT_FALSE(storedPictures(clip, "0:a").empty());
    }
  }
}

// What an asset tells of a movie's streams, every field of their codec parameters included.
std::vector<std::string> describedTracks(const std::filesystem::path& path) {
  // Builds one entry for the duration and one per track, as text, so that two movies can be
  // compared in a single step and a mismatch shows the field that differs.
  auto asset = Asset::make(path);
  std::vector<std::string> described;
  // A movie that fails to load gives a single entry with the message, which the caller's check on
  // the number of entries rejects.
  if (auto error = asset->loadError()) return {"error: " + error->message};
  described.push_back("duration " + std::to_string(asset->duration().seconds()));
  for (const auto& track : asset->tracks()) {
    std::ostringstream text;
    // Times are printed as value and timescale, not in seconds, so 1/2 and 300/600 count as
    // different.
    const auto range = track->timeRange();
    text << "track " << track->trackID() << " stream " << track->streamIndex() << " type "
         << int(track->mediaType()) << " from " << range.start.value << "/" << range.start.timescale
         << " for " << range.duration.value << "/" << range.duration.timescale << " size "
         << track->naturalSize().width << "x" << track->naturalSize().height << " rate "
         << track->nominalFrameRate();
    for (const auto& format : track->formatDescriptions()) {
      text << " | " << format->codecName << " " << format->width << "x" << format->height << " "
           << format->sampleRate << " Hz " << format->channels << " ch";
      if (!format->parameters) continue;
      const AVCodecParameters& p = *format->parameters->parameters;
      char layout[64] = {};
      av_channel_layout_describe(&p.ch_layout, layout, sizeof layout);
      text << " base " << format->parameters->timeBase.num << "/"
           << format->parameters->timeBase.den << " codec " << p.codec_type << "/" << p.codec_id
           << "/" << p.codec_tag << " setup";
      // The codec setup data is printed byte by byte as numbers, since it is binary and may
      // contain zero bytes.
      for (int i = 0; i < p.extradata_size; ++i) text << " " << int(p.extradata[i]);
      text << " format " << p.format << " bit_rate " << p.bit_rate << " bits "
           << p.bits_per_coded_sample << "/" << p.bits_per_raw_sample << " profile " << p.profile
           << " level " << p.level << " " << p.width << "x" << p.height << " aspect "
           << p.sample_aspect_ratio.num << ":" << p.sample_aspect_ratio.den << " fields "
           << p.field_order << " colour " << p.color_range << "/" << p.color_primaries << "/"
           << p.color_trc << "/" << p.color_space << "/" << p.chroma_location << " delay "
           << p.video_delay << " layout " << layout << " rate " << p.sample_rate << " align "
           << p.block_align << " frame " << p.frame_size << " padding " << p.initial_padding << "/"
           << p.trailing_padding << " preroll " << p.seek_preroll;
    }
    described.push_back(text.str());
  }
  return described;
}

// A movie this process wrote is described from what its writer knew, without decoding its first
// samples again: as probing the same bytes under a name the writer never wrote describes it, every
// field the same; and its export is byte for byte the export of the probed copy.
TEST(WrittenMovies, AWrittenMovieIsDescribedAsProbingItDescribesIt) {
  testsupport::TemporaryFolder folder;
  const struct {
    const char* name;
    bool withSound;
    int width, height;
    FileType type;
  } cases[] = {
      {"pictures only", false, 64, 64, FileType::quickTimeMovie},
      {"with sound", true, 64, 64, FileType::quickTimeMovie},
      {"odd size", true, 63, 47, FileType::quickTimeMovie},
      {"a wide MPEG-4 movie", false, 160, 90, FileType::mpeg4},
  };
  auto readBytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = folder / "clip.mov", copy = folder / "copy.mov";
    ASSERT_TRUE(writeClip(clip, c.withSound, c.width, c.height, c.type));
    ASSERT_TRUE(written::describedStreams(clip));
    // The copy has the same bytes but does not come from a writer, so opening it takes the probing
    // route.
    std::filesystem::copy_file(clip, copy, std::filesystem::copy_options::overwrite_existing);
    // A movie an earlier test wrote and removed may have left the copy's inode known with these
    // very bytes; the copy must be probed, so it is made unknown.
    written::forget(copy);
    // If the copy were still known, both descriptions would come from the writer and the
    // comparison would prove nothing.
    ASSERT_FALSE(written::describedStreams(copy));
    const auto described = describedTracks(clip), probed = describedTracks(copy);
    EXPECT_EQ(described, probed);
    // The duration entry plus one per track: 2 without sound, 3 with it. This also rules out two
    // equal load errors.
    EXPECT_EQ(described.size(), c.withSound ? 3u : 2u);

    // At the movie's own size (an odd size is written one pixel smaller), so that it is copied.
    const auto size = Asset::make(clip)->tracksWithMediaType(MediaType::video)[0]->naturalSize();
    std::string exported[2];
    // Round 0 exports the written clip and round 1 the probed copy. Both use the same output path,
    // so the bytes are read before the next round replaces them.
    for (int i = 0; i < 2; ++i) {
      auto composition = clipsOneAfterAnother({Asset::make(i == 0 ? clip : copy)});
      auto output = folder / "out.mp4";
      auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
      session->setOutputURL(output);
      session->setOutputFileType(FileType::mpeg4);
      session->setShouldOptimizeForNetworkUse(true);
      VideoCompositionInstruction instruction;
      instruction.timeRange = {MediaTime::zero(), composition->duration()};
      instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::make(
          composition->tracksWithMediaType(MediaType::video)[0]));
      session->setVideoComposition(VideoComposition{{instruction}, MediaTime::make(1, 30), size});
      ASSERT_TRUE(runExport(session));
      ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error()->message;
      exported[i] = readBytes(output);
    }
    // Two unreadable outputs would both read as empty and pass as equal.
    EXPECT_FALSE(exported[0].empty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole movies.
    EXPECT_TRUE(exported[0] == exported[1]) << "the two exports differ";
  }
  // A movie that was not written whole by this process is not described by a writer.
  auto elsewhere = folder / "elsewhere.mov";
  ASSERT_TRUE(testsupport::makeMovie(elsewhere, {64, 64, 1.0, 30, "testsrc", 440}));
  EXPECT_FALSE(written::describedStreams(elsewhere));
}

// An export that encodes its pictures again (here at another size than the clip's) gives the
// same bytes every time it is made from the same clip.
TEST(AssetExportSession, AnEncodedExportIsTheSameEachTime) {
  testsupport::TemporaryFolder folder;
  auto clip = folder / "clip.mov";
  ASSERT_TRUE(writeClip(clip, true, 64, 64, FileType::quickTimeMovie));
  // Each size differs from the clip's 64 x 64, so the stored pictures cannot be copied and the
  // encoder has to run.
  const struct {
    const char* name;
    double width, height;
  } cases[] = {
      {"larger", 96, 80},
      {"smaller", 48, 32},
      {"odd size", 63, 47},
  };
  auto readBytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first;
    // The asset, composition and session are built afresh in each round, so nothing held in them
    // can make the results agree. The first round supplies the reference, and the other five are
    // compared with it.
    for (int run = 0; run < 6; ++run) {
      auto composition = clipsOneAfterAnother({Asset::make(clip)});
      auto output = folder / "out.mp4";
      auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
      session->setOutputURL(output);
      session->setOutputFileType(FileType::mpeg4);
      VideoCompositionInstruction instruction;
      instruction.timeRange = {MediaTime::zero(), composition->duration()};
      instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::make(
          composition->tracksWithMediaType(MediaType::video)[0]));
      session->setVideoComposition(
          VideoComposition{{instruction}, MediaTime::make(1, 30), {c.width, c.height}});
      ASSERT_TRUE(runExport(session));
      ASSERT_EQ(session->status(), ExportSessionStatus::completed) << session->error()->message;
      const auto bytes = readBytes(output);
      ASSERT_FALSE(bytes.empty());
      if (run == 0) first = bytes;
      EXPECT_TRUE(bytes == first) << "export " << run << " differs from the first";
    }
  }
}

TEST(AssetExportSession, AFailedRenderIsReportedAsFailed) {
  testsupport::TemporaryFolder folder;
  auto clip = folder / "clip.mov";
  ASSERT_TRUE(testsupport::makeMovie(clip, {32, 32, 0.5, 30, "red", 0}));
  auto composition = clipsOneAfterAnother({Asset::make(clip)});
  auto session = AssetExportSession::make(composition, kAssetExportPresetHighestQuality);
  // The parent folder does not exist, so the output file cannot be created there.
  session->setOutputURL(folder / "no such folder" / "out.mov");
  // The failure must still reach the completion handler; an export that merely stopped would run
  // into the time limit here.
  ASSERT_TRUE(runExport(session));
  EXPECT_EQ(session->status(), ExportSessionStatus::failed);
  ASSERT_TRUE(session->error());
}

}  // namespace
