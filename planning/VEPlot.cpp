#include "planning/VEPlot.h"

#include <cmath>
#include <limits>
#include <optional>

#include "face/KeyedJson.h"
#include "face/MessagePackValues.h"
#include "platform/base/BoundedJson.h"

namespace planning {
namespace {

using face::lookupMessagePackKey;
using face::MotionError;
using face::MotionResult;

// ---- MessagePack: every failure is the same text.

struct ParseFailure {};

const char kCouldNotParse[] = "Could not parse";

const msgpack::object& requiredValue(const msgpack::object& map, std::string_view key) {
  const msgpack::object* value = lookupMessagePackKey(map, key);
  if (value == nullptr) throw ParseFailure{};
  return *value;
}

// Text that is not UTF-8 can never equal the ASCII names it is compared with, so comparing the
// bytes decides for both strings and binary data.
std::string_view requiredText(const msgpack::object& map, std::string_view key) {
  auto text = face::messagePackText(requiredValue(map, key));
  if (!text) throw ParseFailure{};
  return *text;
}

std::int64_t requiredInteger(const msgpack::object& map, std::string_view key) {
  const msgpack::object& value = requiredValue(map, key);
  if (value.type == msgpack::type::NEGATIVE_INTEGER) return value.via.i64;
  if (value.type == msgpack::type::POSITIVE_INTEGER &&
      value.via.u64 <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::int64_t(value.via.u64);
  }
  throw ParseFailure{};
}

double requiredScale(const msgpack::object& map, std::string_view key) {
  const msgpack::object& value = requiredValue(map, key);
  if (value.type == msgpack::type::FLOAT64) return value.via.f64;
  if (value.type == msgpack::type::FLOAT32 && !std::isnan(value.via.f64)) return value.via.f64;
  throw ParseFailure{};
}

VEPlot parseMessagePack(const msgpack::object& value) {
  VEPlot plot;
  if (requiredText(value, "aspectRatio") != "square") throw ParseFailure{};
  plot.aspectRatio = VEAspectRatioType::square;
  plot.totalNumberOfFrames = requiredInteger(value, "totalNumberOfFrames");
  const msgpack::object& sections = requiredValue(value, "sections");
  if (sections.type != msgpack::type::ARRAY) throw ParseFailure{};
  plot.sections.reserve(sections.via.array.size);
  for (std::uint32_t i = 0; i < sections.via.array.size; ++i) {
    const msgpack::object& section = sections.via.array.ptr[i];
    VEEpisode episode;
    episode.startFrame = requiredInteger(section, "startFrame");
    episode.endFrame = requiredInteger(section, "endFrame");
    const msgpack::object& effect = requiredValue(section, "effect");
    const std::string_view type = requiredText(effect, "type");
    if (type == "faceZoom") {
      VEFaceScaleEffect faceScale;
      faceScale.faceId = requiredInteger(effect, "faceId");
      faceScale.scale = requiredScale(effect, "scale");
      episode.effect = VEEffectType::faceZoom(faceScale);
    } else if (type == "fullFrame") {
      episode.effect = VEEffectType::fullFrame();
    } else {
      throw ParseFailure{};
    }
    plot.sections.push_back(episode);
  }
  return plot;
}

// ---- JSON: keyed decoding, failures name the path.

using JsonFailure = face::KeyedJsonFailure;

using face::requiredJsonKey;

// Integers, and numbers written with a fraction that is zero, within the signed 64-bit range.
std::int64_t jsonInteger(const nlohmann::json& object, const char* key, const std::string& path) {
  const nlohmann::json& value = requiredJsonKey(object, key, path);
  const std::string at = path + "." + key;
  if (!value.is_number()) throw JsonFailure{at + ": expected an integer"};
  if (auto number = base::wholeNumber(value)) return *number;
  throw JsonFailure{at + ": number does not fit in a 64-bit integer"};
}

double jsonDouble(const nlohmann::json& object, const char* key, const std::string& path) {
  const nlohmann::json& value = requiredJsonKey(object, key, path);
  if (!value.is_number()) throw JsonFailure{path + "." + key + ": expected a number"};
  return value.get<double>();
}

const std::string& jsonString(const nlohmann::json& object, const char* key,
                              const std::string& path) {
  const nlohmann::json& value = requiredJsonKey(object, key, path);
  if (!value.is_string()) throw JsonFailure{path + "." + key + ": expected a string"};
  return value.get_ref<const std::string&>();
}

VEEffectType effectFromJson(const nlohmann::json& effect, const std::string& path) {
  const std::string& type = jsonString(effect, "type", path);
  if (type == "fullFrame") return VEEffectType::fullFrame();
  if (type != "faceZoom") {
    throw JsonFailure{path + ".type: data corrupted, no effect type \"" + type + "\""};
  }
  VEFaceScaleEffect faceScale;
  faceScale.scale = jsonDouble(effect, "scale", path);
  faceScale.faceId = jsonInteger(effect, "faceId", path);
  return VEEffectType::faceZoom(faceScale);
}

VEPlot plotFromJson(const nlohmann::json& value) {
  const std::string root = "plot";
  VEPlot plot;
  const std::string& aspectRatio = jsonString(value, "aspectRatio", root);
  if (aspectRatio != "square") {
    throw JsonFailure{root + ".aspectRatio: data corrupted, no aspect ratio \"" + aspectRatio +
                      "\""};
  }
  plot.totalNumberOfFrames = jsonInteger(value, "totalNumberOfFrames", root);
  const nlohmann::json& sections = requiredJsonKey(value, "sections", root);
  if (!sections.is_array()) throw JsonFailure{root + ".sections: expected an array"};
  plot.sections.reserve(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::string path = root + ".sections[" + std::to_string(i) + "]";
    VEEpisode episode;
    episode.startFrame = jsonInteger(sections[i], "startFrame", path);
    episode.endFrame = jsonInteger(sections[i], "endFrame", path);
    episode.effect = effectFromJson(requiredJsonKey(sections[i], "effect", path), path + ".effect");
    plot.sections.push_back(episode);
  }
  return plot;
}

}  // namespace

MotionResult<VEPlot> VEPlot::initFromMessagePack(const msgpack::object& value) {
  try {
    return parseMessagePack(value);
  } catch (const ParseFailure&) {
    return MotionError{MotionError::Kind::plotUnreadable, kCouldNotParse};
  }
}

MotionResult<VEPlot> VEPlot::fromJson(const nlohmann::json& value) {
  try {
    return plotFromJson(value);
  } catch (const JsonFailure& failure) {
    return MotionError{MotionError::Kind::decodingFailed, failure.message};
  }
}

MotionResult<std::any> VEPlotReader::readMessagePack(const msgpack::object& value) const {
  auto plot = VEPlot::initFromMessagePack(value);
  if (!plot) return plot.error();
  return std::any(std::move(plot).value());
}

MotionResult<std::any> VEPlotReader::readJson(const nlohmann::json& value) const {
  auto plot = VEPlot::fromJson(value);
  if (!plot) return plot.error();
  return std::any(std::move(plot).value());
}

void installVEPlotReader() {
  face::installPlotReader(std::make_shared<const VEPlotReader>());
}

const VEPlot* carriedPlot(const std::any& plot) {
  return std::any_cast<VEPlot>(&plot);
}

}  // namespace planning
