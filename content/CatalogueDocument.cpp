#include "content/CatalogueDocument.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/base/BoundedJson.h"

namespace content {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> urlText(const nlohmann::json& object, const char* key) {
  auto value = text(object, key);
  if (!value || !isValidURLString(*value)) return std::nullopt;
  return value;
}

DecodingError missingOrMistyped(const nlohmann::json& object, const char* key, const char* type) {
  if (!member(object, key)) return {std::string("keyNotFound: ") + key};
  return {std::string("typeMismatch: expected ") + type + " at " + key};
}

int digitsValue(const std::string& text, std::size_t at, std::size_t count, bool& ok) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
      ok = false;
      return 0;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

Date distantPast() {
  return Date::min();
}

std::optional<Date> representableDate(std::chrono::duration<double> sinceEpoch) {
  constexpr double limit =
      double(std::numeric_limits<Date::rep>::max()) * Date::period::num / Date::period::den - 1;
  const double seconds = sinceEpoch.count();
  if (!std::isfinite(seconds) || std::fabs(seconds) > limit) return std::nullopt;
  return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

std::string rawValue(PerformanceType type) {
  return type == PerformanceType::solo ? "solo" : "duet";
}

std::string rawValue(SoftBlock block) {
  return block == SoftBlock::instagram ? "instagram" : "tiktok";
}

std::optional<PerformanceType> performanceTypeFromRawValue(const std::string& text) {
  if (text == "solo") return PerformanceType::solo;
  if (text == "duet") return PerformanceType::duet;
  return std::nullopt;
}

std::optional<SoftBlock> softBlockFromRawValue(const std::string& text) {
  if (text == "instagram") return SoftBlock::instagram;
  if (text == "tiktok") return SoftBlock::tiktok;
  return std::nullopt;
}

std::optional<Date> parseInternetDateWithFractionalSeconds(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS.f+ then Z or +HH:MM / -HH:MM
  bool ok = true;
  if (text.size() < 22 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.') {
    return std::nullopt;
  }
  int year = digitsValue(text, 0, 4, ok), month = digitsValue(text, 5, 2, ok),
      day = digitsValue(text, 8, 2, ok), hour = digitsValue(text, 11, 2, ok),
      minute = digitsValue(text, 14, 2, ok), second = digitsValue(text, 17, 2, ok);
  std::size_t at = 20;
  std::int64_t fractionNanos = 0;
  int digits = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    if (digits < 9) {
      fractionNanos = fractionNanos * 10 + (text[at] - '0');
      ++digits;
    }
    ++at;
  }
  if (!ok || digits == 0 || at >= text.size()) return std::nullopt;
  for (int i = digits; i < 9; ++i) fractionNanos *= 10;
  int offsetMinutes = 0;
  if (text[at] == 'Z') {
    if (at + 1 != text.size()) return std::nullopt;
  } else if (text[at] == '+' || text[at] == '-') {
    if (at + 6 != text.size() || text[at + 3] != ':') return std::nullopt;
    int hours = digitsValue(text, at + 1, 2, ok), minutes = digitsValue(text, at + 4, 2, ok);
    if (!ok || hours > 23 || minutes > 59) return std::nullopt;
    offsetMinutes = (hours * 60 + minutes) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const sys_seconds instant =
      sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes);
  auto whole = representableDate(instant.time_since_epoch());
  if (!whole) return std::nullopt;
  return *whole + duration_cast<system_clock::duration>(nanoseconds(fractionNanos));
}

bool isValidURLString(const std::string& text) {
  if (text.empty()) return false;
  static const std::string allowed = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
      i += 2;
      continue;
    }
    if (c >= 0x80 ||
        !(std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos)) {
      return false;
    }
  }
  return true;
}

StickerDocumentDecoding decodeStickerDocumentInfo(const nlohmann::json& object) {
  if (!object.is_object()) return {std::nullopt, DecodingError{"typeMismatch: expected an object"}};
  StickerDocumentInfo info;

  auto* order = member(object, "order");
  auto orderValue = order ? base::wholeNumber(*order) : std::nullopt;
  if (!orderValue) return {std::nullopt, missingOrMistyped(object, "order", "Int64")};
  info.order = *orderValue;

  if (auto block = text(object, "subscribeBlock"))
    info.subscribeBlock = softBlockFromRawValue(*block);
  if (auto type = text(object, "performanceType")) {
    info.performanceType = performanceTypeFromRawValue(*type).value_or(PerformanceType::solo);
  }

  auto title = text(object, "title");
  if (!title) return {std::nullopt, missingOrMistyped(object, "title", "String")};
  info.title = *title;

  info.subtitle = text(object, "subtitle");

  auto preview = text(object, "previewUrl");
  if (!preview) return {std::nullopt, missingOrMistyped(object, "previewUrl", "URL")};
  if (!isValidURLString(*preview)) {
    return {std::nullopt, DecodingError{"dataCorrupted: invalid URL string at previewUrl"}};
  }
  info.previewUrl = *preview;

  auto* version = member(object, "version");
  auto versionValue = version ? base::wholeNumber(*version) : std::nullopt;
  if (!versionValue) return {std::nullopt, missingOrMistyped(object, "version", "Int64")};
  info.version = *versionValue;

  info.musicCoverUrl = urlText(object, "musicCoverUrl");
  info.topCoverUrl = urlText(object, "topCoverUrl");

  if (auto* tags = member(object, "searchTags"); tags && tags->is_array()) {
    std::vector<std::string> list;
    bool allText = true;
    for (const auto& tag : *tags) {
      if (!tag.is_string()) {
        allText = false;
        break;
      }
      list.push_back(tag.get<std::string>());
    }
    if (allText) info.searchTags = std::move(list);
  }

  if (auto* flag = member(object, "abExperimentIsHideContent"); flag && flag->is_boolean()) {
    info.abExperimentIsHideContent = flag->get<bool>();
  }

  if (auto date = text(object, "releaseDate")) {
    info.releaseDate = parseInternetDateWithFractionalSeconds(*date);
  }
  return {std::move(info), std::nullopt};
}

}  // namespace content
