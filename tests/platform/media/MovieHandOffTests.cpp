#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MovieHandOff.h"
#include "tests/support/MovieFixtures.h"

using namespace media;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // never a speed check

// A condition one thread waits for and another makes true.
class Signal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return raised_; });
  }
  bool raised() {
    std::lock_guard lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// A picture whose grey level tells its frame apart.
graphics::PixelBufferRef grey(int level) {
  auto pixels = graphics::PixelBuffer::create(32, 32, graphics::kPixelFormat32BGRA);
  for (int y = 0; y < 32; ++y) {
    uint8_t* p = pixels->row(y);
    for (int x = 0; x < 32; ++x, p += 4) p[0] = p[1] = p[2] = uint8_t(level), p[3] = 255;
  }
  return pixels;
}

// How many of something one thread has seen, for another to wait for.
class Count {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// What a reader saw of a movie: each picture's time and grey level, and each stored sound
// sample's time.
struct Seen {
  std::vector<std::pair<double, int>> pictures;
  std::vector<double> sounds;
  AssetReaderStatus status = AssetReaderStatus::unknown;
  std::string error;
  bool operator==(const Seen& other) const {
    return pictures == other.pictures && sounds == other.sounds;
  }
};

// Reads every picture and stored sound sample of `file`; `firstPicture` is raised on the first,
// `pictures` counts each.
Seen readAll(const std::filesystem::path& file, Signal* firstPicture = nullptr,
             Count* pictures = nullptr) {
  Seen seen;
  auto asset = Asset::make(file);
  auto reader = AssetReader::make(asset);
  if (!reader) {
    seen.error = reader.error().message;
    return seen;
  }
  AssetReaderTrackOutputRef video, sound;
  for (const auto& track : asset->tracks()) {
    if (track->mediaType() == MediaType::video)
      video =
          AssetReaderTrackOutput::make(track, VideoDecodeSettings{graphics::kPixelFormat32ARGB});
    else
      sound = AssetReaderTrackOutput::make(track);
  }
  if (video) reader.value()->addOutput(video);
  if (sound) reader.value()->addOutput(sound);
  if (!reader.value()->startReading()) {
    seen.error = reader.value()->error()->message;
    return seen;
  }
  while (video) {
    auto sample = video->copyNextSampleBuffer();
    if (!sample) break;
    const uint8_t* p = sample->imageBuffer->row(16) + 4 * 16;
    seen.pictures.emplace_back(sample->presentationTime.seconds(), int(p[1]));
    if (firstPicture) firstPicture->raise();
    if (pictures) pictures->add();
  }
  while (sound) {
    auto sample = sound->copyNextSampleBuffer();
    if (!sample) break;
    seen.sounds.push_back(sample->presentationTime.seconds());
  }
  seen.status = reader.value()->status();
  if (auto error = reader.value()->error()) seen.error = error->message;
  return seen;
}

// A writer of 32 x 32 pictures (and sound, when asked), started.
struct Writing {
  AssetWriterRef writer;
  AssetWriterInputRef video, sound;
  std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;

  Writing(const std::filesystem::path& file, bool withSound) {
    writer = AssetWriter::make(file, FileType::quickTimeMovie).value();
    video = AssetWriterInput::make(MediaType::video, VideoOutputSettings{"avc1", 32, 32});
    writer->addInput(video);
    adaptor =
        AssetWriterInputPixelBufferAdaptor::make(video, {graphics::kPixelFormat32BGRA, 32, 32});
    if (withSound) {
      sound = AssetWriterInput::make(MediaType::audio, AudioOutputSettings{});
      writer->addInput(sound);
    }
    writer->startWriting();
    writer->startSession(MediaTime::zero());
    if (sound) {
      std::vector<float> pcm(std::size_t(44100) * 2);
      for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = float(0.3 * std::sin(double(i) / 20));
      sound->appendSampleBuffer(
          SampleBuffer::makeWithPCM(std::move(pcm), 2, 44100, MediaTime::zero()));
      sound->markAsFinished();
    }
  }
  bool append(int frame) {
    return adaptor->appendPixelBuffer(grey(20 + 5 * frame), MediaTime::make(frame * 20, 600));
  }
  bool finish() {
    Signal done;
    writer->finishWriting([&] { done.raise(); });
    return done.wait() && writer->status() == AssetWriterStatus::completed;
  }
};

// The movie is read while it is written: the reader has its first picture before the writer
// appends the last one, and it sees what the finished file holds, sound included.
TEST(MovieHandOff, AReaderTakesTheMovieAsItIsWrittenAndSeesWhatTheFileHolds) {
  for (bool withSound : {false, true}) {
    SCOPED_TRACE(withSound ? "with sound" : "pictures only");
    testsupport::TemporaryFolder folder;
    const auto file = folder / "face.mov";
    auto offer = MovieHandOff::offer(file);
    const int frames = 40;
    Signal firstPicture;
    Seen asMade;
    std::thread reader([&] { asMade = readAll(file, &firstPicture); });
    Writing writing(file, withSound);
    bool sawFirstBeforeTheLast = false;
    for (int i = 0; i < frames; ++i) {
      if (i == frames - 1) sawFirstBeforeTheLast = firstPicture.wait();
      ASSERT_TRUE(writing.append(i));
    }
    ASSERT_TRUE(writing.finish());
    reader.join();
    offer->withdraw();
    EXPECT_TRUE(sawFirstBeforeTheLast) << "the reader waited for the finished file";
    EXPECT_EQ(asMade.status, AssetReaderStatus::completed) << asMade.error;
    Seen fromFile = readAll(file);
    ASSERT_EQ(fromFile.pictures.size(), std::size_t(frames));
    EXPECT_EQ(fromFile.sounds.empty(), !withSound);
    EXPECT_TRUE(asMade == fromFile) << "a sample's time or picture differs from the file's";
  }
}

// The pictures of a movie read as it is written reach its reader as they come: a picture is
// read once the next one is appended (the reader takes a picture when the next one shows where it
// ends), not held back by the encoder until more pictures come.
TEST(MovieHandOff, AReaderHasEachPictureOnceTheNextIsAppended) {
  testsupport::TemporaryFolder folder;
  const auto file = folder / "face.mov";
  auto offer = MovieHandOff::offer(file);
  Count pictures;
  Seen seen;
  std::thread reader([&] { seen = readAll(file, nullptr, &pictures); });
  Writing writing(file, false);
  const int frames = 12;
  int appended = 0;
  bool heldBack = false;
  while (appended < frames && !heldBack) {
    ASSERT_TRUE(writing.append(appended++));
    heldBack = !pictures.waitFor(appended - 1);
  }
  ASSERT_TRUE(writing.finish());
  reader.join();
  offer->withdraw();
  EXPECT_FALSE(heldBack) << "picture " << appended - 2 << " was not read once " << appended - 1
                         << " was appended";
  EXPECT_EQ(seen.pictures.size(), std::size_t(appended)) << seen.error;
}

// Readers stop at once, with an error, whenever the movie will not be made whole; a movie made
// without a writer of this process is read from its file.
TEST(MovieHandOff, ReadersFailAtOnceWhenTheMovieWillNotBeMadeWhole) {
  enum class End {
    writerCancelled,
    writerLetGo,
    workFailedBeforeAnyWriter,
    withdrawn,
    madeElsewhere
  };
  struct Case {
    const char* name;
    End end;
  };
  for (const Case& c :
       {Case{"writer cancelled", End::writerCancelled}, Case{"writer let go", End::writerLetGo},
        Case{"work failed before any writer", End::workFailedBeforeAnyWriter},
        Case{"offer withdrawn", End::withdrawn},
        Case{"made without a writer", End::madeElsewhere}}) {
    SCOPED_TRACE(c.name);
    testsupport::TemporaryFolder folder;
    const auto file = folder / "face.mov";
    auto offer = MovieHandOff::offer(file);
    Signal firstPicture;
    Seen seen;
    std::thread reader([&] { seen = readAll(file, &firstPicture); });
    if (c.end == End::workFailedBeforeAnyWriter) {
      offer->writingWorkEnded(false);
    } else if (c.end == End::madeElsewhere) {
      ASSERT_TRUE(testsupport::makeMovie(file, {32, 32, 0.5, 30, "red"}));
      offer->writingWorkEnded(true);
    } else {
      auto writing = std::make_unique<Writing>(file, false);
      // Pictures until the reader has one, then the writer's end while the reader waits for more.
      for (int i = 0; i < 200 && !firstPicture.raised(); ++i) ASSERT_TRUE(writing->append(i));
      ASSERT_TRUE(firstPicture.wait());
      if (c.end == End::writerCancelled) writing->writer->cancelWriting();
      if (c.end == End::writerLetGo) writing.reset();
      if (c.end == End::withdrawn) offer->withdraw();
    }
    reader.join();
    if (c.end == End::madeElsewhere) {
      EXPECT_EQ(seen.status, AssetReaderStatus::completed) << seen.error;
      EXPECT_EQ(seen.pictures.size(), 15u);
    } else {
      EXPECT_NE(seen.status, AssetReaderStatus::completed);
      EXPECT_FALSE(seen.error.empty());
    }
    offer->withdraw();
  }
}

// A writer far ahead of its slowest reader waits for it (the samples held stay within the
// bound), goes on as the reader reads, and is let go when the reader stops. A reader that comes
// after samples were let go fails instead of reading a movie without its start.
TEST(MovieHandOff, AWriterWaitsForItsSlowestReaderAndGoesOnWhenItStops) {
  testsupport::TemporaryFolder folder;
  constexpr int kBytes = 1000, kHeld = 3;
  auto offer = MovieHandOff::offer(folder / "face.mov", kHeld * kBytes);
  ASSERT_TRUE(offer->attachWriter());
  EXPECT_FALSE(offer->attachWriter()) << "a second writer of the same movie";
  offer->describe({});
  std::string error;
  auto slow = offer->openCursor(error);
  ASSERT_TRUE(slow);
  std::atomic<int> handed = 0;
  const int total = 40;
  std::thread writer([&] {
    Packet packet;
    av_new_packet(packet.packet, kBytes);
    for (int i = 0; i < total; ++i) {
      packet.packet->pts = i;
      offer->hand(packet, 0);
      ++handed;
    }
    offer->end();
  });
  // The slow reader takes ten samples, each once the writer has got as far as it may.
  for (int taken = 0; taken < 10; ++taken) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (handed < taken + kHeld && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    EXPECT_LE(handed - taken, kHeld) << "the writer ran past the bound";
    std::unique_ptr<Packet> packet;
    int stream = -1;
    ASSERT_EQ(slow->next(packet, stream, error), MovieHandOff::Next::packet) << error;
    EXPECT_EQ(packet->packet->pts, taken);
  }
  EXPECT_FALSE(offer->openCursor(error)) << "a reader without the movie's start";
  slow->close();
  writer.join();  // no reader holds it back any more
  EXPECT_EQ(handed, total);
  std::unique_ptr<Packet> packet;
  int stream = -1;
  EXPECT_EQ(slow->next(packet, stream, error), MovieHandOff::Next::failed);
  offer->withdraw();
}

}  // namespace
