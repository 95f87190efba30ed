#include "face/StickerModelInfo.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "face/KeyedJson.h"
#include "face/KeypointSlots.h"
#include "face/MessagePackValues.h"
#include "foundation/Fatal.h"
#include "platform/base/BoundedJson.h"

namespace face {
namespace {

constexpr std::size_t kMaxDocumentBytes = std::size_t(16) << 20;
constexpr std::size_t kMaxDepth = 10;

// ---- The process's plot reader

std::mutex& plotReaderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const PlotReader>& installedReader() {
  static std::shared_ptr<const PlotReader> reader;
  return reader;
}

std::shared_ptr<const PlotReader> currentPlotReader() {
  std::lock_guard lock(plotReaderMutex());
  if (!installedReader()) foundation::fatal("No effect plot reader is installed");
  return installedReader();
}

class ForwardingPlotReader final : public PlotReader {
 public:
  MotionResult<std::any> readMessagePack(const msgpack::object& value) const override {
    return currentPlotReader()->readMessagePack(value);
  }
  MotionResult<std::any> readJson(const nlohmann::json& value) const override {
    return currentPlotReader()->readJson(value);
  }
};

// ---- Numbers

// How far a face's numbers may go. Key points lie in the models' -1 to 1 over the crop: four
// crop widths from its middle is far beyond any face the crop holds. A Jacobian's entries stretch
// or turn a point's neighbourhood: sixteenfold is far beyond any face's motion. Beyond these the
// warps' arithmetic leaves the range it was made for (a face of 1e30 ends the program).
constexpr float kMaximumKeypoint = 4;
constexpr float kMaximumJacobianEntry = 16;

float limitOf(KeypointKind kind) {
  return kind == KeypointKind::keypoint ? kMaximumKeypoint : kMaximumJacobianEntry;
}

MotionError badNumber(const std::string& what) {
  return MotionError{MotionError::Kind::badNumber, what};
}

// A finite value within a face's range, as a 32-bit float; otherwise the reason.
std::optional<std::string> faceValueProblem(double value, KeypointKind kind) {
  if (!std::isfinite(value)) return std::string("is not a finite number");
  if (std::fabs(value) > double(limitOf(kind))) {
    char text[96];
    std::snprintf(text, sizeof text, "is %g, beyond the %g a face can use", value,
                  double(limitOf(kind)));
    return std::string(text);
  }
  return std::nullopt;
}

// ---- MessagePack

// Any MessagePack number: an integer, or a float of either width.
std::optional<double> numberValue(const msgpack::object& value) {
  switch (value.type) {
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return value.via.f64;
    case msgpack::type::POSITIVE_INTEGER:
      return double(value.via.u64);
    case msgpack::type::NEGATIVE_INTEGER:
      return double(value.via.i64);
    default:
      return std::nullopt;
  }
}

// The numbers of an array, in order, each a face value of `kind`. Anything else in the list
// refuses it whole: skipping an element would move every later coordinate into another's place.
// Anything but an array gives an empty list.
MotionResult<std::vector<float>> numberList(const msgpack::object* value, KeypointKind kind,
                                            const std::string& what) {
  std::vector<float> numbers;
  if (value == nullptr || value->type != msgpack::type::ARRAY) return numbers;
  numbers.reserve(value->via.array.size);
  for (std::uint32_t i = 0; i < value->via.array.size; ++i) {
    const std::string at = what + "[" + std::to_string(i) + "]";
    auto number = numberValue(value->via.array.ptr[i]);
    if (!number) return badNumber(at + " is not a number");
    if (auto problem = faceValueProblem(*number, kind)) return badNumber(at + " " + *problem);
    numbers.push_back(float(*number));
  }
  return numbers;
}

// One number list per frame; a frame that is not a list refuses them all, for the same reason.
MotionResult<std::vector<std::vector<float>>> frameLists(const msgpack::object* value,
                                                         KeypointKind kind,
                                                         const std::string& what) {
  std::vector<std::vector<float>> frames;
  if (value == nullptr || value->type != msgpack::type::ARRAY) return frames;
  frames.reserve(value->via.array.size);
  for (std::uint32_t i = 0; i < value->via.array.size; ++i) {
    const msgpack::object& element = value->via.array.ptr[i];
    const std::string at = what + " frame " + std::to_string(i);
    if (element.type != msgpack::type::ARRAY) return badNumber(at + " is not a list");
    auto list = numberList(&element, kind, at);
    if (!list) return list.error();
    frames.push_back(std::move(list).value());
  }
  return frames;
}

std::optional<MotionError> checkListLength(const std::vector<float>& values, KeypointKind kind,
                                           const std::string& what) {
  const std::size_t needed = std::size_t(floatsPerPoint(kind)) * kMotionPointCount;
  if (values.size() >= needed) return std::nullopt;
  return MotionError{MotionError::Kind::listTooShort,
                     what + " holds " + std::to_string(values.size()) + " numbers, " +
                         std::to_string(needed) + " needed"};
}

// ---- JSON

using JsonFailure = KeyedJsonFailure;

double jsonDouble(const nlohmann::json& value, const std::string& path) {
  if (!value.is_number()) throw JsonFailure{path + ": expected a number"};
  return value.get<double>();
}

// A value the reader refuses for its number, not its shape.
struct JsonBadNumber {
  std::string message;
};

float jsonFloat(const nlohmann::json& value, const std::string& path, KeypointKind kind) {
  const double wide = jsonDouble(value, path);
  if (auto problem = faceValueProblem(wide, kind)) throw JsonBadNumber{path + " " + *problem};
  return float(wide);
}

template <class Array>
Array jsonArrayStruct(const nlohmann::json& object, const std::string& path, KeypointKind kind) {
  const nlohmann::json& list = requiredJsonKey(object, "array", path);
  const std::string listPath = path + ".array";
  if (!list.is_array()) throw JsonFailure{listPath + ": expected an array"};
  Array result;
  result.array.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    result.array.push_back(jsonFloat(list[i], listPath + "[" + std::to_string(i) + "]", kind));
  }
  return result;
}

StickerModelInfo decodeJsonOrThrow(const nlohmann::json& value, const PlotReader& plotReader) {
  const std::string root = "StickerModelInfo";
  StickerModelInfo info;
  info.duration = jsonDouble(requiredJsonKey(value, "duration", root), root + ".duration");
  if (!std::isfinite(info.duration) || info.duration < 0)
    throw JsonBadNumber{root + ".duration is not a finite length of time"};
  info.initialKp = jsonArrayStruct<KeypointArray>(requiredJsonKey(value, "initialKp", root),
                                                  root + ".initialKp", KeypointKind::keypoint);
  info.initialJacobian =
      jsonArrayStruct<JacobianArray>(requiredJsonKey(value, "initialJacobian", root),
                                     root + ".initialJacobian", KeypointKind::jacobian);
  const nlohmann::json& frames = requiredJsonKey(value, "drivingFramesInfo", root);
  if (!frames.is_array()) throw JsonFailure{root + ".drivingFramesInfo: expected an array"};
  info.drivingFramesInfo.reserve(frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const std::string path = root + ".drivingFramesInfo[" + std::to_string(k) + "]";
    DrivingFrameInfo frame;
    frame.drivingKp = jsonArrayStruct<KeypointArray>(requiredJsonKey(frames[k], "drivingKp", path),
                                                     path + ".drivingKp", KeypointKind::keypoint);
    frame.drivingJacobian =
        jsonArrayStruct<JacobianArray>(requiredJsonKey(frames[k], "drivingJacobian", path),
                                       path + ".drivingJacobian", KeypointKind::jacobian);
    info.drivingFramesInfo.push_back(std::move(frame));
  }
  auto plot = value.find("plot");
  if (plot != value.end() && !plot->is_null()) {
    auto read = plotReader.readJson(*plot);
    if (!read) throw read.error();
    info.plot = std::move(read).value();
  }
  return info;
}

}  // namespace

const PlotReader& installedPlotReader() {
  static const ForwardingPlotReader reader;
  return reader;
}

void installPlotReader(std::shared_ptr<const PlotReader> reader) {
  std::lock_guard lock(plotReaderMutex());
  installedReader() = std::move(reader);
}

MotionResult<StickerModelInfo> StickerModelInfo::decodeMessagePack(const msgpack::object& value,
                                                                   const PlotReader& plotReader) {
  StickerModelInfo info;
  if (const msgpack::object* duration = lookupMessagePackKey(value, "duration")) {
    // A duration of another type reads as none; a number that is no length of time refuses the
    // motion (its frames would have no times).
    if (auto number = numberValue(*duration)) {
      if (!std::isfinite(*number) || *number < 0)
        return badNumber("duration is not a finite length of time");
      info.duration = *number;
    }
  }

  auto initialKpRead =
      numberList(lookupMessagePackKey(value, "initialKp"), KeypointKind::keypoint, "initialKp");
  if (!initialKpRead) return initialKpRead.error();
  const auto& initialKp = initialKpRead.value();
  if (auto error = checkListLength(initialKp, KeypointKind::keypoint, "initialKp")) return *error;
  auto initialJacobianRead = numberList(lookupMessagePackKey(value, "initialJacobian"),
                                        KeypointKind::jacobian, "initialJacobian");
  if (!initialJacobianRead) return initialJacobianRead.error();
  const auto& initialJacobian = initialJacobianRead.value();
  if (auto error = checkListLength(initialJacobian, KeypointKind::jacobian, "initialJacobian")) {
    return *error;
  }
  info.initialKp.array = placeKeypointsInModelSlots(initialKp, KeypointKind::keypoint);
  info.initialJacobian.array = placeKeypointsInModelSlots(initialJacobian, KeypointKind::jacobian);

  // Frames are counted by the Jacobian lists; key-point lists beyond them are ignored.
  auto jacobiansRead = frameLists(lookupMessagePackKey(value, "drivingJacobian"),
                                  KeypointKind::jacobian, "drivingJacobian");
  if (!jacobiansRead) return jacobiansRead.error();
  auto keypointsRead =
      frameLists(lookupMessagePackKey(value, "drivingKp"), KeypointKind::keypoint, "drivingKp");
  if (!keypointsRead) return keypointsRead.error();
  const auto& jacobians = jacobiansRead.value();
  const auto& keypoints = keypointsRead.value();
  if (keypoints.size() < jacobians.size()) {
    return MotionError{MotionError::Kind::listTooShort,
                       "drivingKp has " + std::to_string(keypoints.size()) + " frames for " +
                           std::to_string(jacobians.size()) + " drivingJacobian frames"};
  }
  info.drivingFramesInfo.reserve(jacobians.size());
  for (std::size_t k = 0; k < jacobians.size(); ++k) {
    const std::string frame = " frame " + std::to_string(k);
    if (auto error =
            checkListLength(jacobians[k], KeypointKind::jacobian, "drivingJacobian" + frame)) {
      return *error;
    }
    if (auto error = checkListLength(keypoints[k], KeypointKind::keypoint, "drivingKp" + frame)) {
      return *error;
    }
    info.drivingFramesInfo.push_back(
        {KeypointArray{placeKeypointsInModelSlots(keypoints[k], KeypointKind::keypoint)},
         JacobianArray{placeKeypointsInModelSlots(jacobians[k], KeypointKind::jacobian)}});
  }

  // A performer's own plot that does not read is no plot.
  if (const msgpack::object* plot = lookupMessagePackKey(value, "plot")) {
    auto read = plotReader.readMessagePack(*plot);
    if (read) info.plot = std::move(read).value();
  }
  return info;
}

MotionResult<StickerModelInfo> StickerModelInfo::decodeJson(const nlohmann::json& value,
                                                            const PlotReader& plotReader) {
  try {
    return decodeJsonOrThrow(value, plotReader);
  } catch (const JsonFailure& failure) {
    return MotionError{MotionError::Kind::decodingFailed, failure.message};
  } catch (const JsonBadNumber& failure) {
    return badNumber(failure.message);
  } catch (const MotionError& error) {
    return MotionError{MotionError::Kind::plotUnreadable, error.message};
  }
}

StickerPerformanceType StickerPerformanceType::single(StickerModelInfo performer) {
  StickerPerformanceType type;
  type.kind = Kind::single;
  type.performers.push_back(std::move(performer));
  return type;
}

StickerPerformanceType StickerPerformanceType::duet(StickerModelInfo first,
                                                    StickerModelInfo second) {
  StickerPerformanceType type;
  type.kind = Kind::duet;
  type.performers.push_back(std::move(first));
  type.performers.push_back(std::move(second));
  return type;
}

MotionResult<StickerKeypointsDocument> decodeStickerKeypointsMessagePack(
    const msgpack::object& document, const PlotReader& plotReader) {
  StickerKeypointsDocument result;
  const msgpack::object* performers = lookupMessagePackKey(document, "arrayOfKp");
  if (performers != nullptr && performers->type == msgpack::type::ARRAY) {
    result.performers.reserve(performers->via.array.size);
    for (std::uint32_t i = 0; i < performers->via.array.size; ++i) {
      auto performer =
          StickerModelInfo::decodeMessagePack(performers->via.array.ptr[i], plotReader);
      if (!performer) {
        MotionError error = performer.error();
        error.message = "arrayOfKp[" + std::to_string(i) + "]: " + error.message;
        return error;
      }
      result.performers.push_back(std::move(performer).value());
    }
  }
  if (const msgpack::object* plot = lookupMessagePackKey(document, "plot")) {
    auto read = plotReader.readMessagePack(*plot);
    if (!read) return MotionError{MotionError::Kind::plotUnreadable, read.error().message};
    result.plot = std::move(read).value();
  }
  return result;
}

MotionResult<msgpack::object_handle> unpackMotionDocument(std::span<const std::uint8_t> bytes) {
  using Kind = MotionError::Kind;
  if (bytes.empty()) return MotionError{Kind::unreadableDocument, "motion data is empty"};
  if (bytes.size() > kMaxDocumentBytes) {
    return MotionError{Kind::unreadableDocument, "motion data of " + std::to_string(bytes.size()) +
                                                     " bytes is over the limit of 16 MiB"};
  }
  // Every element takes at least one byte and every map entry two, so a length beyond that is
  // a lie the unpacker must not allocate for.
  const std::size_t size = bytes.size();
  const msgpack::unpack_limit limit(size, size / 2, size, size, size, kMaxDepth);
  // Copy every string and binary value, so that the unpacked value does not point into `bytes`.
  auto copyAlways = [](msgpack::type::object_type, std::size_t, void*) { return false; };
  try {
    std::size_t offset = 0;
    return msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), size, offset, copyAlways,
                           nullptr, limit);
  } catch (const msgpack::insufficient_bytes&) {
    return MotionError{Kind::unreadableDocument, "motion data ends in the middle of a value"};
  } catch (const msgpack::depth_size_overflow&) {
    return MotionError{Kind::unreadableDocument, "motion data is nested too deeply"};
  } catch (const msgpack::size_overflow&) {
    return MotionError{Kind::unreadableDocument, "motion data declares a list longer than itself"};
  } catch (const msgpack::unpack_error& error) {
    return MotionError{Kind::unreadableDocument,
                       std::string("motion data is not MessagePack: ") + error.what()};
  } catch (const std::bad_alloc&) {
    return MotionError{Kind::unreadableDocument, "motion data does not fit in memory"};
  }
}

MotionResult<StickerModelInfo> decodeStickerModelInfoJson(std::span<const std::uint8_t> bytes,
                                                          const PlotReader& plotReader) {
  std::string why;
  auto value = base::parseJson(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &why);
  if (!value) {
    return MotionError{MotionError::Kind::unreadableDocument, "motion data is not JSON: " + why};
  }
  return StickerModelInfo::decodeJson(*value, plotReader);
}

std::optional<MotionError> checkPoseLengths(const StickerModelInfo& info) {
  auto wrong = [](const std::string& what, std::size_t size, std::size_t needed) {
    return MotionError{
        MotionError::Kind::wrongPoseLength,
        what + " holds " + std::to_string(size) + " values, not " + std::to_string(needed)};
  };
  constexpr std::size_t kpCount = elementCount<KPShape>();
  constexpr std::size_t jacobianCount = elementCount<JacobianShape>();
  if (!info.initialKp.hasShapeLength())
    return wrong("initialKp", info.initialKp.array.size(), kpCount);
  if (!info.initialJacobian.hasShapeLength()) {
    return wrong("initialJacobian", info.initialJacobian.array.size(), jacobianCount);
  }
  for (std::size_t k = 0; k < info.drivingFramesInfo.size(); ++k) {
    const DrivingFrameInfo& frame = info.drivingFramesInfo[k];
    const std::string at = " of driving frame " + std::to_string(k);
    if (!frame.drivingKp.hasShapeLength()) {
      return wrong("drivingKp" + at, frame.drivingKp.array.size(), kpCount);
    }
    if (!frame.drivingJacobian.hasShapeLength()) {
      return wrong("drivingJacobian" + at, frame.drivingJacobian.array.size(), jacobianCount);
    }
  }
  return std::nullopt;
}

nlohmann::json toJson(const DrivingFrameInfo& frame) {
  return nlohmann::json{{"drivingKp", toJson(frame.drivingKp)},
                        {"drivingJacobian", toJson(frame.drivingJacobian)}};
}

}  // namespace face
