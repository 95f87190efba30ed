#pragma once
// The motion of a catalogue item: an initial pose and one pose a frame, ten facial points each
// with a 2 x 2 Jacobian, read from MessagePack (the catalogue's form, points in the motion files'
// order) or from JSON (already in slot layout, taken as stored).
//
// Motion data is outside input. MessagePack is unpacked within size and depth limits, and a
// document whose pose lists are too short for their points is refused, never read past.

#include <any>
#include <cstdint>
#include <memory>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "face/MLArrayStruct.h"
#include "face/MotionError.h"

namespace face {

// Reads the effect plot that motion data may carry under "plot". The plot is generation
// planning's record: face/ only carries it, as the std::any its reader returns, and never looks
// inside. planning/ supplies the reader (planning::VEPlotReader) and reads the plot back.
class PlotReader {
 public:
  virtual ~PlotReader() = default;
  // Ensures: the plot, or the reader's error text.
  virtual MotionResult<std::any> readMessagePack(const msgpack::object& value) const = 0;
  virtual MotionResult<std::any> readJson(const nlohmann::json& value) const = 0;
};

// The reader of the process, installed once at start-up (planning::installVEPlotReader). It
// forwards to the installed one; reading a plot before one is installed ends the program.
const PlotReader& installedPlotReader();
void installPlotReader(std::shared_ptr<const PlotReader> reader);

struct DrivingFrameInfo {
  KeypointArray drivingKp;
  JacobianArray drivingJacobian;
};

struct StickerModelInfo {
  double duration = 0;  // as stored; the readers fix no unit
  KeypointArray initialKp;
  JacobianArray initialJacobian;
  std::vector<DrivingFrameInfo> drivingFramesInfo;
  std::any plot;  // empty: no plot

  bool hasPlot() const { return plot.has_value(); }

  // One performer from a MessagePack map. A number is any integer or float; key points must lie
  // within 4 and Jacobian entries within 16 of zero, and the duration be finite and not
  // negative. Missing entries, and entries of another type than a list (or a number for the
  // duration), read as zero, empty lists and no plot; a plot its reader refuses is dropped.
  // Fails with badNumber when a pose list holds anything but such numbers (or a frame list
  // anything but lists), with listTooShort when the initial pose or a driving frame has fewer
  // values than ten points need, or when there are fewer driving key-point frames than Jacobian
  // frames.
  static MotionResult<StickerModelInfo> decodeMessagePack(const msgpack::object& value,
                                                          const PlotReader& plotReader);

  // The keyed JSON form: "duration", "initialKp", "initialJacobian" and "drivingFramesInfo" are
  // required ("plot" is not); a missing key or a wrong type fails with decodingFailed, a number
  // out of the MessagePack form's ranges with badNumber, a plot the reader refuses with
  // plotUnreadable. Arrays are taken as stored, whatever their length.
  static MotionResult<StickerModelInfo> decodeJson(const nlohmann::json& value,
                                                   const PlotReader& plotReader);
};

// The cast of a creation unit: one performer, or two (first performer first).
struct StickerPerformanceType {
  enum class Kind { single, duet };
  Kind kind = Kind::single;
  std::vector<StickerModelInfo> performers;  // one for single, two for duet

  static StickerPerformanceType single(StickerModelInfo performer);
  static StickerPerformanceType duet(StickerModelInfo first, StickerModelInfo second);
};

// A duet document: the performers of "arrayOfKp" in order and the top-level plot.
struct StickerKeypointsDocument {
  std::vector<StickerModelInfo> performers;
  std::any plot;  // empty: no plot
};

// Reads a duet document (a map with "arrayOfKp" and "plot"). Fails when the top-level plot's
// reader fails (its error passed on as plotUnreadable) or a performer fails. The caller decides
// what number of performers it accepts.
MotionResult<StickerKeypointsDocument> decodeStickerKeypointsMessagePack(
    const msgpack::object& document, const PlotReader& plotReader);

// Unpacks outside MessagePack bytes: at most 16 MiB, nesting at most 10 deep, no list or map
// longer than the bytes could hold. The unpacked value owns its memory.
// Fails with unreadableDocument, naming what was wrong.
MotionResult<msgpack::object_handle> unpackMotionDocument(std::span<const std::uint8_t> bytes);

// Parses JSON motion bytes (nested at most 64 deep) and decodes them as
// StickerModelInfo::decodeJson does.
MotionResult<StickerModelInfo> decodeStickerModelInfoJson(std::span<const std::uint8_t> bytes,
                                                          const PlotReader& plotReader);

// Ensures: nothing when every pose array holds exactly its shape's element count, otherwise
// wrongPoseLength naming the first that does not. Poses pass here before they become model
// inputs (JSON motion data is taken as stored).
std::optional<MotionError> checkPoseLengths(const StickerModelInfo& info);

// The encodable records, in the keyed form their JSON readers take.
nlohmann::json toJson(const DrivingFrameInfo& frame);
template <class Element, ShapeProtocol Marker>
nlohmann::json toJson(const MLArrayStruct<Element, Marker>& value) {
  return nlohmann::json{{"array", value.array}};
}

}  // namespace face
