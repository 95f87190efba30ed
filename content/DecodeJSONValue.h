#pragma once
// Decodes a value of a given type from JSON bytes; on failure prints the error's description and
// gives nothing.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/Print.h"
#include "platform/base/BoundedJson.h"

namespace content {

// Requires: T converts from nlohmann::json.
template <class T>
std::optional<T> decodeJSONValue(const std::string& bytes) {
  std::string why;
  auto value = base::parseJson(bytes, &why);
  if (!value) {
    foundation::printLine(why);
    return std::nullopt;
  }
  try {
    return value->get<T>();
  } catch (const std::exception& error) {
    foundation::printLine(error.what());
    return std::nullopt;
  }
}

}  // namespace content
