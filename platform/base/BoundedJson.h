#pragma once
// Parsing JSON that comes from outside (documents, settings, motion files, downloads) with a
// limit on how deeply arrays and objects nest. The parser itself keeps its own stack, but copying,
// comparing and printing a value recurse once a level: a document nested a hundred thousand deep
// would overflow the stack long after it was read.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Far more than any document of the system nests (six levels at most), far less than the stack
// bears.
inline constexpr int kMaximumJsonDepth = 64;

// Ensures: the value of `text`, or nothing when it is not one JSON value or nests arrays and
// objects deeper than `maximumDepth`; then `error`, when given, says which. Values nested too
// deeply are never built.
std::optional<nlohmann::json> parseJson(std::string_view text, std::string* error = nullptr,
                                        int maximumDepth = kMaximumJsonDepth);

// Ensures: the whole number `value` holds, when it is an integer or a number written with a zero
// fraction within the signed 64-bit range; nothing for any other value. 2.5 is not cut to 2, and
// 1e40 or 2^64 - 1 is refused rather than wrapped (or, for the double, converted with no defined
// result).
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value);

}  // namespace base
