#include "platform/base/BoundedJson.h"

#include <cmath>
#include <limits>

namespace base {

std::optional<nlohmann::json> parseJson(std::string_view text, std::string* error,
                                        int maximumDepth) {
  bool tooDeep = false;
  // The callback sees every array and object as it opens, with the number of levels around it;
  // one refused there is read on but never built.
  auto limit = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= maximumDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(), limit, true);
  } catch (const nlohmann::json::exception& failure) {
    if (error) *error = failure.what();
    return std::nullopt;
  }
  if (tooDeep) {
    if (error) *error = "the JSON nests deeper than " + std::to_string(maximumDepth) + " levels";
    return std::nullopt;
  }
  if (value.is_discarded()) {
    if (error) *error = "the JSON holds no value";
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The range first: converting a double beyond it has no defined result.
    if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      return std::int64_t(number);
    }
  }
  return std::nullopt;
}

}  // namespace base
