// Synchronised recording of the original and modified streams, over fake recordings.
#include <gtest/gtest.h>

#include <mutex>

#include "foundation/Print.h"
#include "live/models/SyncRecordingManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/live/LiveFakes.h"

namespace {

using media::MediaTime;

MediaTime ms(std::int64_t milliseconds) {
  return MediaTime::make(milliseconds, 1000);
}

using livefakes::FakeRecording;

struct Event {
  enum Kind { originalFrame, modifiedFrame, originalSound, modifiedSound } kind;
  std::int64_t at;  // ms
};

struct Script {
  const char* name;
  std::vector<Event> events;
  std::vector<std::int64_t> originalFrames, modifiedFrames, originalSound, modifiedSound;
  std::optional<std::int64_t> offset;
  const char* line = nullptr;  // a line that must have been printed
};

class SyncRecordingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::setPrintSink([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    manager = live::SyncRecordingManager::make(
        modified, original, [](compositing::Recording& recording, const media::SampleBufferRef& b) {
          static_cast<FakeRecording&>(recording).sound.push_back(b->presentationTime);
        });
  }
  void TearDown() override { foundation::setPrintSink(nullptr); }

  void play(const std::vector<Event>& events) {
    for (const Event& e : events) {
      auto sound = media::SampleBuffer::makeWithPCM(std::vector<float>(2048), 2, 44100, ms(e.at));
      switch (e.kind) {
        case Event::originalFrame:
          manager->appendVideo(nullptr, ms(e.at), false);
          break;
        case Event::modifiedFrame:
          manager->appendVideo(nullptr, ms(e.at), true);
          break;
        case Event::originalSound:
          manager->appendAudio(sound, false);
          break;
        case Event::modifiedSound:
          manager->appendAudio(sound, true);
          break;
      }
    }
    manager->drain();
  }
  bool printed(const std::string& text) {
    std::lock_guard lock(mutex);
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  static std::vector<std::int64_t> inMs(const std::vector<MediaTime>& times) {
    std::vector<std::int64_t> out;
    for (auto& t : times) out.push_back(t.convertScale(1000).value);
    return out;
  }

  std::shared_ptr<FakeRecording> modified =
      std::make_shared<FakeRecording>(compositing::RecordSettings::modified());
  std::shared_ptr<FakeRecording> original =
      std::make_shared<FakeRecording>(compositing::RecordSettings::original());
  std::shared_ptr<live::SyncRecordingManager> manager;
  std::mutex mutex;
  std::vector<std::string> lines;
};

using E = Event;
const Script kScripts[] = {
    {"modified frames before the first original one are ignored",
     {{E::modifiedFrame, 9900}, {E::originalFrame, 10000}, {E::modifiedFrame, 10000}},
     {10000},
     {10000},
     {},
     {},
     std::nullopt},
    {"frames older than the origin are dropped",
     {{E::originalFrame, 10000},
      {E::originalFrame, 9950},
      {E::modifiedFrame, 9990},
      {E::originalFrame, 10033}},
     {10000, 10033},
     {},
     {},
     {},
     std::nullopt,
     "SyncRecordingManager: dropped -0.05"},
    {"a modified start at the origin measures no offset",
     {{E::originalFrame, 10000}, {E::modifiedFrame, 10000}},
     {10000},
     {10000},
     {},
     {},
     std::nullopt},
    {"a modified start 250 ms late gives -150",
     {{E::originalFrame, 10000}, {E::originalFrame, 10033}, {E::modifiedFrame, 10250}},
     {10000, 10033},
     {10250},
     {},
     {},
     -150,
     "SyncRecordingManager mod distanceTimeBetweenOriginalAndModifiedRecords: -150 and -0.25"},
    {"held modified sound before the modified start is cut, the rest kept in order",
     {{E::originalFrame, 10000},
      {E::modifiedSound, 10100},
      {E::modifiedSound, 10300},
      {E::modifiedSound, 10400},
      {E::modifiedFrame, 10250},
      {E::modifiedSound, 10500},
      {E::modifiedFrame, 10533}},  // the pictures reach past the sound
     {10000},
     {10250, 10533},
     {},
     {10300, 10400, 10500},
     -150},
    {"original sound before the first original frame is never written",
     {{E::originalSound, 9900}, {E::originalFrame, 10000}, {E::originalSound, 10010}},
     {10000},
     {},
     {10010},
     {},
     std::nullopt},
};

class SyncRecordingScripts : public SyncRecordingFixture,
                             public ::testing::WithParamInterface<Script> {};

TEST_P(SyncRecordingScripts, KeepsOneOriginForBothStreams) {
  const Script& script = GetParam();
  manager->startRecording();
  play(script.events);
  EXPECT_EQ(inMs(original->frames), script.originalFrames);
  EXPECT_EQ(inMs(modified->frames), script.modifiedFrames);
  EXPECT_EQ(inMs(original->sound), script.originalSound);
  EXPECT_EQ(inMs(modified->sound), script.modifiedSound);
  EXPECT_EQ(manager->origStartTimeMinusModStartTime(), script.offset);
  if (script.line) {
    EXPECT_TRUE(printed(script.line)) << script.line;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SyncRecordingScripts, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(SyncRecordingFixture, NothingIsRecordedBeforeTheStart) {
  play({{E::originalFrame, 10000}, {E::modifiedSound, 10010}});
  EXPECT_TRUE(original->frames.empty());
  EXPECT_EQ(manager->heldModifiedAudioCount(), 0u);
  EXPECT_FALSE(manager->startTime());
}

// A modified stream that never got a frame: its held sound goes at the stop and the completion
// says which stream has a movie; the next recording takes a new origin.
TEST_F(SyncRecordingFixture, StopFreesHeldSoundReportsEmptyStreamsAndRestartsTheOrigin) {
  manager->startRecording();
  play({{E::originalFrame, 10000}, {E::modifiedSound, 10010}, {E::modifiedSound, 10030}});
  EXPECT_EQ(manager->heldModifiedAudioCount(), 2u);

  std::optional<live::SyncRecordingManager::Outcome> outcome;
  manager->stopRecording([&](live::SyncRecordingManager::Outcome o) { outcome = o; });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(outcome->originalHasFrames);
  EXPECT_FALSE(outcome->modifiedHasFrames);
  EXPECT_EQ(manager->heldModifiedAudioCount(), 0u);
  EXPECT_FALSE(manager->startTime());

  original->frames.clear();
  manager->startRecording();
  play({{E::originalFrame, 5000}, {E::modifiedFrame, 5100}});
  EXPECT_EQ(inMs(original->frames), std::vector<std::int64_t>{5000});
  EXPECT_EQ(manager->origStartTimeMinusModStartTime(), -60);
}

// Sound goes to a stream only as far as its pictures reach (each frame reaching one frame
// interval on), so that both movies' sound ends with their video; what waits past the last
// frame at the stop is dropped.
TEST_F(SyncRecordingFixture, SoundEndsWithEachStreamsPictures) {
  manager->startRecording();
  play({{E::originalFrame, 10000},
        {E::originalSound, 10000},
        {E::originalFrame, 10033},  // reaches 10066
        {E::originalSound, 10023},
        {E::originalSound, 10046},
        {E::originalSound, 10069},  // past the pictures: waits
        {E::modifiedFrame, 10000},  // reaches 10033
        {E::modifiedSound, 10000},
        {E::modifiedSound, 10023},
        {E::modifiedSound, 10046}});
  EXPECT_EQ(inMs(original->sound), (std::vector<std::int64_t>{10000, 10023, 10046}));
  EXPECT_EQ(inMs(modified->sound), (std::vector<std::int64_t>{10000, 10023}));
  play({{E::modifiedFrame, 10033}});  // reaches 10066: the waiting sound follows
  EXPECT_EQ(inMs(modified->sound), (std::vector<std::int64_t>{10000, 10023, 10046}));
  bool done = false;
  manager->stopRecording([&](live::SyncRecordingManager::Outcome) { done = true; });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done; }));
  manager->startRecording();
  play({{E::originalFrame, 20000}, {E::originalSound, 20010}});
  EXPECT_EQ(inMs(original->sound), (std::vector<std::int64_t>{10000, 10023, 10046, 20010}))
      << "the sound that waited at the stop never reaches the next recording";
}

// The outcome's length is the original movie's as written: from its first frame to the end of
// the last frame the writer took; frames it was not ready for are lost and counted.
TEST_F(SyncRecordingFixture, MeasuresTheWrittenMovieAndCountsFramesTheWriterWasNotReadyFor) {
  manager->startRecording();
  play({{E::originalFrame, 10000}, {E::originalFrame, 10040}, {E::originalFrame, 10080}});
  original->ready = false;
  play({{E::originalFrame, 10120}, {E::originalFrame, 10160}});
  std::optional<live::SyncRecordingManager::Outcome> outcome;
  manager->stopRecording([&](live::SyncRecordingManager::Outcome o) { outcome = o; });
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return outcome.has_value(); }));
  EXPECT_NEAR(outcome->originalSeconds, 0.12, 1e-9);
  EXPECT_TRUE(printed("frames the writer was not ready for: original 2, modified 0"));
}

}  // namespace
