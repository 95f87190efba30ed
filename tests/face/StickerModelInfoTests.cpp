/*
 * Builds motion documents in memory, as MessagePack bytes or JSON, and checks what the sticker
 * readers make of them. MessagePack bytes pass through unpackMotionDocument and then either
 * StickerModelInfo::decodeMessagePack for one performer or decodeStickerKeypointsMessagePack for a
 * list of them. Their poses hold ten points and are placed into twelve model slots while being
 * read; JSON arrays are taken as stored, so checkPoseLengths must judge them before use. Many
 * refusal cases change one entry of a complete performer and look at the error kind. Plots go
 * through the reader passed in, here a marker that knows a single word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "face/KeypointSlots.h"
#include "face/MessagePackValues.h"
#include "face/StickerModelInfo.h"
#include "tests/face/MessagePackWriter.h"

namespace {

using face::KeypointKind;
using face::MotionError;
using testing_msgpack::Writer;

// Accepts the plot "good" and refuses every other.
class MarkerPlotReader final : public face::PlotReader {
 public:
  face::MotionResult<std::any> readMessagePack(const msgpack::object& value) const override {
    if (face::messagePackText(value) == std::string_view("good"))
      return std::any(std::string("good"));
    return MotionError{MotionError::Kind::plotUnreadable, "Could not parse"};
  }
  // The kind here is decodingFailed, yet decodeJson reports plotUnreadable for a refused plot, so
  // the reader's own kind does not come through on the JSON path.
  face::MotionResult<std::any> readJson(const nlohmann::json& value) const override {
    if (value == "good") return std::any(std::string("good"));
    return MotionError{MotionError::Kind::decodingFailed, "plot: expected an object"};
  }
};
const MarkerPlotReader plotReader;

// Distinct values a face can use (key points within 4, Jacobian entries within 16), each exact
// in a 32-bit float: base + i / 64.
std::vector<float> values(std::size_t count, float base) {
  std::vector<float> result(count);
  // Sixty-fourths are exact in binary, so tests can compare with ==: values(40, 10) runs from 10
  // to 10 + 39/64 = 10.609375.
  for (std::size_t i = 0; i < count; ++i) result[i] = base + float(i) / 64;
  return result;
}

// Frame k starts at base + k / 1024.
Writer framesOf(std::size_t frames, std::size_t perFrame, float base) {
  Writer writer;
  writer.array(std::uint32_t(frames));
  // Value i of frame k is base + (k + 16 * i) / 1024, so frames fewer than 16 apart have no value
  // in common and a read from the neighbouring frame shows.
  for (std::size_t k = 0; k < frames; ++k) writer.f32s(values(perFrame, base + float(k) / 1024));
  return writer;
}

// A performer map of the given entries, each written by its own writer.
Writer performer(const std::vector<std::pair<std::string, Writer>>& entries) {
  Writer writer;
  writer.map(std::uint32_t(entries.size()));
  for (const auto& [key, value] : entries) writer.str(key).append(value);
  return writer;
}

Writer written(std::function<void(Writer&)> write) {
  Writer writer;
  write(writer);
  return writer;
}

// Ten points give 20 key-point and 40 Jacobian numbers. The bases 0, 10, 2 and 5 keep the four
// lists apart, so a list read under the wrong key shows. The order matters too: a later test takes
// entries 1 and 2 by index to build a motion without driving frames.
std::vector<std::pair<std::string, Writer>> completePerformer(std::size_t frames = 2) {
  return {{"duration", written([](Writer& w) { w.f64(2.5); })},
          {"initialKp", written([](Writer& w) { w.f32s(values(20, 0)); })},
          {"initialJacobian", written([](Writer& w) { w.f32s(values(40, 10)); })},
          {"drivingKp", framesOf(frames, 20, 2)},
          {"drivingJacobian", framesOf(frames, 40, 5)}};
}

// Works on its own copy, so the caller's entries stay as they were. The first entry with the key
// gets the new value in place; a key not yet there, such as "plot", is added at the end.
std::vector<std::pair<std::string, Writer>> replaced(
    std::vector<std::pair<std::string, Writer>> entries, const std::string& key, Writer value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return entries;
    }
  }
  entries.emplace_back(key, std::move(value));
  return entries;
}

// For documents that are meant to unpack. The handle owns the memory of the object tree, so the
// caller must keep it for as long as it reads from get().
msgpack::object_handle unpacked(const Writer& writer) {
  auto handle = face::unpackMotionDocument(writer.bytes());
  EXPECT_TRUE(handle) << handle.error().message;
  return std::move(handle).value();
}

// The object tree is freed when this returns, so the result must own its numbers and not point
// into the tree.
face::MotionResult<face::StickerModelInfo> readPerformer(const Writer& writer) {
  auto handle = unpacked(writer);
  return face::StickerModelInfo::decodeMessagePack(handle.get(), plotReader);
}

TEST(StickerModelInfoMessagePack, TwoFrameDocumentLandsInModelSlots) {
  // fixmap(5), "duration": float64 2.5, then the poses as float32 arrays.
  const Writer document = performer(completePerformer());
  ASSERT_EQ(document.bytes()[0], 0x85);
  ASSERT_EQ(document.bytes()[1], 0xa8);  // fixstr of 8: "duration"
  auto info = readPerformer(document);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info.value().duration, 2.5);
  EXPECT_EQ(info.value().initialKp.array,
            face::placeKeypointsInModelSlots(values(20, 0), KeypointKind::keypoint));
  EXPECT_EQ(info.value().initialJacobian.array,
            face::placeKeypointsInModelSlots(values(40, 10), KeypointKind::jacobian));
  ASSERT_EQ(info.value().drivingFramesInfo.size(), 2u);
  const auto& second = info.value().drivingFramesInfo[1];
  // Point 3's y of frame 1 is value 7 of that frame's list.
  EXPECT_EQ(second.drivingKp.array[std::size_t(face::slotOfPoint(3)) * 2 + 1],
            2 + 1.0f / 1024 + 7.0f / 64);
  // Point 9 is the last, and its last entry is number 9 * 4 + 3 = 39, the end of the 40-number
  // list.
  EXPECT_EQ(second.drivingJacobian.array[std::size_t(face::slotOfPoint(9)) * 4 + 3],
            5 + 1.0f / 1024 + 39.0f / 64);
  EXPECT_FALSE(info.value().hasPlot());
  EXPECT_FALSE(face::checkPoseLengths(info.value()));
}

// Text reads as 0, as a missing duration does, while NaN, infinity and a negative number are
// refused as badNumber. 1e300 fits no float, so it shows that the duration is kept as a double.
TEST(StickerModelInfoMessagePack, DurationIsAnyNumberOfTimeOrZero) {
  const struct {
    const char* name;
    std::function<void(Writer&)> write;
    std::optional<double> expected;  // nothing: the motion is refused
  } cases[] = {
      {"float64 0.5", [](Writer& w) { w.f64(0.5); }, 0.5},
      {"float64 0.1, no exact float32", [](Writer& w) { w.f64(0.1); }, 0.1},
      {"float32 0.1", [](Writer& w) { w.f32(0.1f); }, double(0.1f)},
      {"integer", [](Writer& w) { w.fixint(3); }, 3},
      {"float64 1e300", [](Writer& w) { w.f64(1e300); }, 1e300},
      {"string", [](Writer& w) { w.str("3.0"); }, 0},
      {"float64 NaN", [](Writer& w) { w.f64(std::nan("")); }, std::nullopt},
      {"float64 infinity", [](Writer& w) { w.f64(HUGE_VAL); }, std::nullopt},
      {"negative", [](Writer& w) { w.f64(-1); }, std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto info = readPerformer(
        performer(replaced(completePerformer(), "duration", written(testCase.write))));
    if (!testCase.expected) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().kind, MotionError::Kind::badNumber);
      continue;
    }
    ASSERT_TRUE(info) << info.error().message;
    // The float32 case expects double(0.1f), about 0.1000000015, because widening does not bring
    // back the digits lost in the float.
    EXPECT_EQ(info.value().duration, *testCase.expected);
  }
}

TEST(StickerModelInfoMessagePack, IntegersAndDoublesAreNumbersWhereverAPoseHasOne) {
  Writer initialKp;
  initialKp.array(20);
  auto expected = values(20, 0);
  expected[1] = 0;
  // The double 0.1 is narrowed to a float on reading, so the expected value is rounded the same
  // way.
  expected[5] = float(0.1);
  expected[9] = 3;
  for (std::size_t i = 0; i < 20; ++i) {
    if (i == 1) {
      initialKp.fixint(0);
    } else if (i == 5) {
      initialKp.f64(0.1);
    } else if (i == 9) {
      initialKp.fixint(3);
    } else {
      initialKp.f32(expected[i]);
    }
  }
  auto info = readPerformer(performer(replaced(completePerformer(), "initialKp", initialKp)));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info.value().initialKp.array,
            face::placeKeypointsInModelSlots(expected, KeypointKind::keypoint));
}

// A list with anything but a usable number in it is refused whole: nothing moves into another
// value's place, and no face is asked to move beyond what it can.
TEST(StickerModelInfoMessagePack, AListWithANonNumberOrAValueNoFaceCanUseIsRefused) {
  // Writes a list of count entries in which the entry at position "at" comes from odd; the others
  // keep the value of their position.
  auto listWith = [](std::size_t count, float base, std::size_t at,
                     std::function<void(Writer&)> odd) {
    Writer writer;
    writer.array(std::uint32_t(count));
    auto numbers = values(count, base);
    for (std::size_t i = 0; i < count; ++i) {
      if (i == at) {
        odd(writer);
      } else {
        writer.f32(numbers[i]);
      }
    }
    return writer;
  };
  // The first frame is good and the second has the odd value at position 3, so the reader has to
  // check beyond the first frame.
  auto frames = [&](std::size_t perFrame, float base, std::function<void(Writer&)> odd) {
    Writer writer;
    writer.array(2).f32s(values(perFrame, base)).append(listWith(perFrame, base, 3, odd));
    return writer;
  };
  // In the first case 21 entries include one nil and so 20 numbers: a reader that skipped the nil
  // would have enough values, with those after it moved by one place. The values -4.5 and 17 lie
  // just beyond the limits of 4 for a key point and 16 for a Jacobian entry.
  const struct {
    const char* name;
    const char* key;
    Writer value;
  } cases[] = {
      {"a nil among key points", "initialKp", listWith(21, 0, 5, [](Writer& w) { w.nil(); })},
      {"text among Jacobians", "initialJacobian",
       listWith(40, 1, 0, [](Writer& w) { w.str("1"); })},
      {"NaN", "initialKp", listWith(20, 0, 2, [](Writer& w) { w.f64(std::nan("")); })},
      {"infinity", "initialJacobian", listWith(40, 0, 2, [](Writer& w) { w.f32(HUGE_VALF); })},
      {"a key point of 1e30", "drivingKp", frames(20, 0, [](Writer& w) { w.f32(1e30f); })},
      {"a key point of -4.5", "initialKp", listWith(20, 0, 7, [](Writer& w) { w.f32(-4.5f); })},
      {"a Jacobian entry of 17", "drivingJacobian", frames(40, 0, [](Writer& w) { w.fixint(17); })},
      {"a frame that is no list", "drivingJacobian",
       written([](Writer& w) { w.array(2).f32s(values(40, 0)).nil(); })},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto info =
        readPerformer(performer(replaced(completePerformer(), testCase.key, testCase.value)));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind, MotionError::Kind::badNumber) << info.error().message;
    EXPECT_NE(info.error().message.find(testCase.key), std::string::npos) << info.error().message;
  }
  // At the edge of the range a face still moves.
  auto edge = readPerformer(performer(replaced(completePerformer(), "initialKp",
                                               listWith(20, 0, 0, [](Writer& w) { w.f32(-4); }))));
  // Exactly -4 is accepted, so the limit itself belongs to the range.
  EXPECT_TRUE(edge) << edge.error().message;
}

TEST(StickerModelInfoMessagePack, FramesAreCountedByJacobianLists) {
  // With 100 Jacobian frames against 120 key-point frames, the 20 extra key-point frames are left
  // out without an error. The other way round, too few key-point frames, is refused in the next
  // test.
  auto entries = replaced(completePerformer(), "drivingJacobian", framesOf(100, 40, 0));
  entries = replaced(entries, "drivingKp", framesOf(120, 20, 1));
  auto info = readPerformer(performer(entries));
  ASSERT_TRUE(info) << info.error().message;
  ASSERT_EQ(info.value().drivingFramesInfo.size(), 100u);
  // Frame 50 starts 50/1024 above its base in both lists, so the Jacobian and key-point frames are
  // paired by index.
  EXPECT_EQ(info.value()
                .drivingFramesInfo[50]
                .drivingJacobian.array[std::size_t(face::slotOfPoint(0)) * 4],
            50.0f / 1024);
  EXPECT_EQ(
      info.value().drivingFramesInfo[50].drivingKp.array[std::size_t(face::slotOfPoint(0)) * 2],
      1 + 50.0f / 1024);
}

TEST(StickerModelInfoMessagePack, ListsTooShortForTheirPointsAreRefused) {
  // In this list and the next the first frame is whole and the second lacks one number, so the
  // length has to be checked frame by frame.
  Writer shortJacobianFrame;
  shortJacobianFrame.array(2).f32s(values(40, 0)).f32s(values(39, 0));
  Writer shortKeypointFrame;
  shortKeypointFrame.array(2).f32s(values(20, 0)).f32s(values(19, 0));
  // A pose list that is absent, a map or nil counts as too short, not as a bad number. A nil
  // standing as one frame inside a list is badNumber instead, as the test of odd values shows.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Writer>> entries;
  } cases[] = {
      {"no initialKp", {{"initialJacobian", written([](Writer& w) { w.f32s(values(40, 0)); })}}},
      {"initialKp of 19", replaced(completePerformer(), "initialKp",
                                   written([](Writer& w) { w.f32s(values(19, 0)); }))},
      {"initialJacobian a map",
       replaced(completePerformer(), "initialJacobian", written([](Writer& w) { w.map(0); }))},
      {"initialJacobian of 39", replaced(completePerformer(), "initialJacobian",
                                         written([](Writer& w) { w.f32s(values(39, 0)); }))},
      {"driving Jacobian frame of 39",
       replaced(completePerformer(), "drivingJacobian", shortJacobianFrame)},
      {"driving key-point frame of 19",
       replaced(completePerformer(), "drivingKp", shortKeypointFrame)},
      {"fewer key-point frames", replaced(completePerformer(), "drivingKp", framesOf(1, 20, 0))},
      {"no key-point frames",
       replaced(completePerformer(), "drivingKp", written([](Writer& w) { w.nil(); }))},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto info = readPerformer(performer(testCase.entries));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind, MotionError::Kind::listTooShort) << info.error().message;
  }
  // A motion without driving frames is short of nothing.
  auto still = readPerformer(performer({completePerformer()[1], completePerformer()[2]}));
  // Frames are counted by drivingJacobian, so with that key absent no key-point frames are needed
  // either. The absent duration reads as 0.
  ASSERT_TRUE(still) << still.error().message;
  EXPECT_TRUE(still.value().drivingFramesInfo.empty());
  EXPECT_EQ(still.value().duration, 0);
}

// When the reader refuses a performer's own plot, the error is dropped and the motion still reads.
// A refused top-level plot fails the whole document instead.
TEST(StickerModelInfoMessagePack, PerformerPlotThatDoesNotReadIsDropped) {
  auto good = readPerformer(
      performer(replaced(completePerformer(), "plot", written([](Writer& w) { w.str("good"); }))));
  ASSERT_TRUE(good);
  ASSERT_TRUE(good.value().hasPlot());
  EXPECT_EQ(std::any_cast<std::string>(good.value().plot), "good");
  auto bad = readPerformer(
      performer(replaced(completePerformer(), "plot", written([](Writer& w) { w.str("bad"); }))));
  ASSERT_TRUE(bad) << bad.error().message;
  EXPECT_FALSE(bad.value().hasPlot());
}

// The map header must say 2 with a plot and 1 without. The performers' bytes directly follow the
// array header and so become its elements.
Writer duetDocument(const std::vector<Writer>& performers, std::optional<std::string> plot) {
  Writer writer;
  writer.map(plot ? 2 : 1).str("arrayOfKp").array(std::uint32_t(performers.size()));
  for (const auto& one : performers) writer.append(one);
  if (plot) writer.str("plot").str(*plot);
  return writer;
}

TEST(StickerKeypointsMessagePack, ReadsEveryPerformerInOrderAndTheTopLevelPlot) {
  std::vector<Writer> three;
  for (double duration : {1.0, 2.0, 3.0}) {
    three.push_back(performer(
        replaced(completePerformer(1), "duration", written([=](Writer& w) { w.f64(duration); }))));
  }
  auto handle = unpacked(duetDocument(three, "good"));
  auto document = face::decodeStickerKeypointsMessagePack(handle.get(), plotReader);
  ASSERT_TRUE(document) << document.error().message;
  ASSERT_EQ(document.value().performers.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(document.value().performers[i].duration, i + 1.0);
  EXPECT_TRUE(document.value().plot.has_value());
}

TEST(StickerKeypointsMessagePack, FailsOnATopLevelPlotOrAPerformerThatDoesNotRead) {
  const std::vector<Writer> two = {performer(completePerformer()), performer(completePerformer())};
  auto badPlot = unpacked(duetDocument(two, "bad"));
  auto failed = face::decodeStickerKeypointsMessagePack(badPlot.get(), plotReader);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MotionError::Kind::plotUnreadable);
  EXPECT_EQ(failed.error().message, "Could not parse");

  // The second performer's initialKp holds one number. The message counts performers from 0, so it
  // names arrayOfKp[1].
  const std::vector<Writer> secondShort = {
      performer(completePerformer()), performer(replaced(completePerformer(), "initialKp",
                                                         written([](Writer& w) { w.f32s({1}); })))};
  auto shortPerformer = unpacked(duetDocument(secondShort, std::nullopt));
  failed = face::decodeStickerKeypointsMessagePack(shortPerformer.get(), plotReader);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MotionError::Kind::listTooShort);
  EXPECT_NE(failed.error().message.find("arrayOfKp[1]"), std::string::npos)
      << failed.error().message;

  // Text where the performer list belongs reads as no performers and is not an error.
  Writer noList;
  noList.map(1).str("arrayOfKp").str("none");
  auto empty = unpacked(noList);
  auto read = face::decodeStickerKeypointsMessagePack(empty.get(), plotReader);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read.value().performers.empty());
  EXPECT_FALSE(read.value().plot.has_value());
}

TEST(MotionDocumentUnpacking, RefusesDamagedAndHostileBytes) {
  const auto whole = performer(completePerformer()).bytes();
  // Every cut of a good document, from 0 bytes up to one byte short, leaves some value unfinished
  // and must be refused.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    auto handle = face::unpackMotionDocument(std::span(whole.data(), size));
    ASSERT_FALSE(handle) << "prefix of " << size << " bytes";
    EXPECT_EQ(handle.error().kind, MotionError::Kind::unreadableDocument);
  }
  // Depth counts the arrays and not the nil in the innermost one: ten are accepted, eleven
  // refused.
  Writer nested;
  for (int depth = 0; depth < 11; ++depth) nested.array(1);
  nested.nil();
  Writer nestedTen;
  for (int depth = 0; depth < 10; ++depth) nestedTen.array(1);
  nestedTen.nil();
  // The first three claim far more content than follows: 0xdd with four bytes of 0xff announces
  // 4294967295 elements, and a single nil comes after. The oversized case is 16 * 1048576 + 1 =
  // 16777217 bytes.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {"array claiming 4 billion elements",
       Writer().raw({0xdd, 0xff, 0xff, 0xff, 0xff, 0xc0}).bytes(), false},
      {"map claiming 65535 entries", Writer().raw({0xde, 0xff, 0xff, 0xa1, 'a', 0xc0}).bytes(),
       false},
      {"string longer than the data", Writer().raw({0xdb, 0x7f, 0xff, 0xff, 0xff, 'a'}).bytes(),
       false},
      {"nested 11 deep", nested.bytes(), false},
      {"nested 10 deep", nestedTen.bytes(), true},
      {"reserved byte", Writer().raw({0xc1}).bytes(), false},
      {"over 16 MiB", std::vector<std::uint8_t>((16u << 20) + 1, 0xc0), false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto handle = face::unpackMotionDocument(testCase.bytes);
    EXPECT_EQ(handle.ok(), testCase.accepted) << (handle ? "" : handle.error().message);
  }
}

// Every single-byte damage of a small duet document either fails cleanly or reads; it never
// reads past a list.
TEST(MotionDocumentUnpacking, DamagedDocumentsNeverCrashTheReaders) {
  // One frame per performer keeps the document small, as each byte is damaged in three ways and
  // what still unpacks is read twice.
  const std::vector<Writer> two = {performer(completePerformer(1)),
                                   performer(completePerformer(1))};
  const auto whole = duetDocument(two, "good").bytes();
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // Flipping 0x10 can change the type while the count stays: 0x85, a map of five, becomes 0x95,
    // an array of five.
    for (std::uint8_t value :
         {std::uint8_t(0x00), std::uint8_t(0xff), std::uint8_t(whole[at] ^ 0x10)}) {
      auto damaged = whole;
      damaged[at] = value;
      auto handle = face::unpackMotionDocument(damaged);
      if (!handle) continue;
      auto duet = face::decodeStickerKeypointsMessagePack(handle.value().get(), plotReader);
      auto single = face::StickerModelInfo::decodeMessagePack(handle.value().get(), plotReader);
      if (duet) {
        // Whatever a reader accepts must have its poses at full length; damage may lead to a
        // refusal but not to a short list.
        for (const auto& one : duet.value().performers)
          EXPECT_FALSE(face::checkPoseLengths(one)) << at;
      }
      if (single) {
        EXPECT_FALSE(face::checkPoseLengths(single.value())) << at;
      }
    }
  }
}

// The JSON form stores poses by model slot: 12 * 2 = 24 key-point and 12 * 4 = 48 Jacobian
// numbers, each list under its own "array" key. initialKp has three numbers on purpose, so a test
// that needs a whole motion must replace it.
nlohmann::json jsonPerformer() {
  return {{"duration", 1.5},
          {"initialKp", {{"array", {1, 2, 3}}}},
          {"initialJacobian", {{"array", values(48, 0)}}},
          {"drivingFramesInfo",
           {{{"drivingKp", {{"array", values(24, 0)}}},
             {"drivingJacobian", {{"array", values(48, 0)}}}}}}};
}

// Reading succeeds though initialKp is too short; the length error comes only from
// checkPoseLengths, so a caller must run it before using the arrays.
TEST(StickerModelInfoJson, ArraysAreTakenAsStoredAndCheckedBeforeTheyBecomeModelInputs) {
  auto info = face::StickerModelInfo::decodeJson(jsonPerformer(), plotReader);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info.value().initialKp.array, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(info.value().drivingFramesInfo[0].drivingKp.array, values(24, 0));
  auto lengthError = face::checkPoseLengths(info.value());
  ASSERT_TRUE(lengthError);
  EXPECT_EQ(lengthError->kind, MotionError::Kind::wrongPoseLength);
  EXPECT_EQ(lengthError->message, "initialKp holds 3 values, not 24");

  auto whole = jsonPerformer();
  whole["initialKp"]["array"] = values(24, 0);
  whole["plot"] = nullptr;  // a null plot is no plot
  info = face::StickerModelInfo::decodeJson(whole, plotReader);
  // The marker refuses anything but "good", so success shows that the null was not treated as a
  // plot.
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_FALSE(face::checkPoseLengths(info.value()));
  EXPECT_FALSE(info.value().hasPlot());
}

// A missing key or a wrong type is decodingFailed, a number out of range badNumber. JSON is
// stricter than MessagePack here: a duration as text fails, where MessagePack reads it as 0.
TEST(StickerModelInfoJson, MissingKeysWrongTypesAndBadPlotsFail) {
  const struct {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    MotionError::Kind expected;
  } cases[] = {
      {"no duration", [](nlohmann::json& j) { j.erase("duration"); },
       MotionError::Kind::decodingFailed},
      {"no drivingFramesInfo", [](nlohmann::json& j) { j.erase("drivingFramesInfo"); },
       MotionError::Kind::decodingFailed},
      {"duration as text", [](nlohmann::json& j) { j["duration"] = "1.5"; },
       MotionError::Kind::decodingFailed},
      {"array without its key",
       [](nlohmann::json& j) {
         j["initialKp"] = {1, 2};
       },
       MotionError::Kind::decodingFailed},
      {"text in an array", [](nlohmann::json& j) { j["initialJacobian"]["array"][3] = "x"; },
       MotionError::Kind::decodingFailed},
      {"null in an array", [](nlohmann::json& j) { j["initialJacobian"]["array"][3] = nullptr; },
       MotionError::Kind::decodingFailed},
      {"number beyond float", [](nlohmann::json& j) { j["initialJacobian"]["array"][0] = 1e300; },
       MotionError::Kind::badNumber},
      {"key point beyond a face",
       [](nlohmann::json& j) { j["drivingFramesInfo"][0]["drivingKp"]["array"][0] = -4.01; },
       MotionError::Kind::badNumber},
      {"negative duration", [](nlohmann::json& j) { j["duration"] = -2; },
       MotionError::Kind::badNumber},
      {"frame without Jacobian",
       [](nlohmann::json& j) { j["drivingFramesInfo"][0].erase("drivingJacobian"); },
       MotionError::Kind::decodingFailed},
      {"plot refused", [](nlohmann::json& j) { j["plot"] = 7; }, MotionError::Kind::plotUnreadable},
      {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array(); },
       MotionError::Kind::decodingFailed},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto json = jsonPerformer();
    testCase.change(json);
    auto info = face::StickerModelInfo::decodeJson(json, plotReader);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind, testCase.expected) << info.error().message;
  }
  // The text ends after a colon. Broken text has to go through decodeStickerModelInfoJson, which
  // takes bytes; decodeJson gets JSON that is already parsed.
  const std::string notJson = "{\"duration\": ";
  auto parsed = face::decodeStickerModelInfoJson(
      std::span(reinterpret_cast<const std::uint8_t*>(notJson.data()), notJson.size()), plotReader);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, MotionError::Kind::unreadableDocument);
  // Nested deep enough to overflow the stack of a copy: refused as it is read.
  std::string deep = "{\"duration\": 1, \"plot\": ";
  // Every bracket is closed again, so the text is well formed and its depth is the reason for the
  // refusal. The missing keys alone would give decodingFailed.
  deep.append(100000, '[');
  deep.append(100000, ']');
  deep += "}";
  parsed = face::decodeStickerModelInfoJson(
      std::span(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()), plotReader);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, MotionError::Kind::unreadableDocument);
}

TEST(StickerModelInfoJson, EncodedFramesReadBack) {
  // The lists already have the 24 and 48 numbers of the model slots, and sixty-fourths survive the
  // way through JSON exactly, so the frames can be compared as equal.
  face::DrivingFrameInfo frame{{values(24, 1)}, {values(48, 2)}};
  auto json = jsonPerformer();
  json["drivingFramesInfo"] = nlohmann::json::array({face::toJson(frame)});
  auto info = face::StickerModelInfo::decodeJson(json, plotReader);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info.value().drivingFramesInfo[0].drivingKp, frame.drivingKp);
  EXPECT_EQ(info.value().drivingFramesInfo[0].drivingJacobian, frame.drivingJacobian);
}

}  // namespace

namespace {

// This holds only while nothing in the test program has installed a reader. Both calls stand
// inside the death statement, so either may be the one that ends the program. The document needs
// no performers, as its plot alone asks for a reader.
TEST(PlotReaderDeathTest, ReadingAPlotWithoutAnInstalledReaderEndsTheProgram) {
  testing_msgpack::Writer plot;
  plot.map(1).str("plot").str("good");
  auto handle = face::unpackMotionDocument(plot.bytes());
  ASSERT_TRUE(handle);
  EXPECT_DEATH(
      face::decodeStickerKeypointsMessagePack(handle.value().get(), face::installedPlotReader()),
      "No effect plot reader is installed");
}

}  // namespace
