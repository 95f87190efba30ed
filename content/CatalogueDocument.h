#pragma once
// The record of one catalogue item as the content service publishes it, both as a cloud
// document and as an entry of the bundled "animations_info" file. Four keys are required; every
// other key falls back to its default whatever it holds.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/UUID.h"

namespace content {

using Date = std::chrono::system_clock::time_point;

// The earliest date the catalogue knows, as the phone's distant past. The phone's is 1 January
// of the year 1, which lies beyond a Date (see representableDate): the earliest Date stands in.
Date distantPast();

// A Date counts nanoseconds since 1970 in 64 bits, so it holds the years 1678 to 2261 only.
// Ensures: the instant `sinceEpoch` after 1970 as a Date when it lies in those years (with a
// second to spare, so that a fraction may still be added), else nothing.
std::optional<Date> representableDate(std::chrono::duration<double> sinceEpoch);

enum class PerformanceType { solo, duet };
enum class SoftBlock { instagram, tiktok };

std::string rawValue(PerformanceType type);
std::string rawValue(SoftBlock block);
// Exactly the raw values (case-sensitive); absent for any other text.
std::optional<PerformanceType> performanceTypeFromRawValue(const std::string& text);
std::optional<SoftBlock> softBlockFromRawValue(const std::string& text);

// Internet date and time with fractional seconds and a zone ("2023-05-01T10:20:30.123Z",
// "2023-05-01T12:20:30.5+02:00"); absent for any other form.
std::optional<Date> parseInternetDateWithFractionalSeconds(const std::string& text);

// Whether `text` is a URL string the catalogue accepts (non-empty, only URL characters, escapes
// well formed).
bool isValidURLString(const std::string& text);

struct StickerDocumentInfo {
  std::int64_t order = 0;
  std::optional<SoftBlock> subscribeBlock;
  PerformanceType performanceType = PerformanceType::solo;
  std::string title;
  std::optional<std::string> subtitle;
  std::string previewUrl;
  std::int64_t version = 0;
  std::optional<std::string> musicCoverUrl;
  bool abExperimentIsHideContent = false;
  std::optional<std::string> topCoverUrl;
  std::optional<Date> releaseDate;
  std::vector<std::string> searchTags;

  bool operator==(const StickerDocumentInfo&) const = default;
};

// A decoding error: what failed and at which key ("keyNotFound: order").
struct DecodingError {
  std::string description;
};

// The record, or the error of its first required key that is missing or of the wrong type.
struct StickerDocumentDecoding {
  std::optional<StickerDocumentInfo> value;
  std::optional<DecodingError> error;
};

StickerDocumentDecoding decodeStickerDocumentInfo(const nlohmann::json& object);

// A decoded cloud document: its identifier, its content and an identity made when it is created.
template <class T>
struct Document {
  std::string id;
  T value;
  std::string uuid;
};

using foundation::makeUUIDString;

}  // namespace content
