// Outside JSON nested deeper than the limit is refused without building it; what passes copies
// and prints like any value.
#include <gtest/gtest.h>

#include "platform/base/BoundedJson.h"

namespace {

// Puts `depth` openers after `text`, then `inside`, then as many closers: nested(2, '{', '}')
// gives {"k":{"k":1}}. An opener passed in `text` is not counted or closed, so the caller appends
// its end.
std::string nested(int depth, char open, char close, const std::string& inside = "1",
                   std::string text = "") {
  for (int i = 0; i < depth; ++i) text += open == '{' ? "{\"k\":" : std::string(1, open);
  text += inside;
  text.append(static_cast<std::size_t>(depth), close);
  return text;
}

TEST(BoundedJsonTest, NestingBeyondTheLimitIsRefused) {
  // The two mixed cases count both kinds of bracket together: 70 objects inside one array are 71
  // levels and refused, 63 arrays inside one object are exactly 64 and pass.
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(64, '[', ']'), true},
      {nested(65, '[', ']'), false},
      {nested(64, '{', '}'), true},
      {nested(65, '{', '}'), false},
      // Deep enough to overflow the stack of a recursive copy or dump.
      {nested(200000, '[', ']'), false},
      {nested(70, '{', '}', "1", "[").append(", 2]"), false},
      {nested(63, '[', ']', "1", "{\"a\": ").append("}"), true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto value = base::parseJson(c.text, &error);
    // The cut keeps a failure message readable, as the longest text has 400001 characters.
    EXPECT_EQ(value.has_value(), c.accepted) << c.text.substr(0, 80);
    if (!c.accepted) {
      EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;
    } else if (value) {
      // Written with = because braces could wrap the value in an array of one element.
      nlohmann::json copy = *value;
      EXPECT_EQ(copy.dump(), value->dump());
    }
  }
}

TEST(BoundedJsonTest, WhatIsNotOneValueIsRefusedWithTheParsersWords) {
  // "{} {}" starts with a complete value; what follows it makes the text invalid.
  for (const char* text : {"", "{", "[1,]", "{} {}", "nul"}) {
    std::string error;
    EXPECT_FALSE(base::parseJson(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  EXPECT_EQ(base::parseJson(" {\"a\": [1, 2.5, \"x\"]} ")->at("a").size(), 3u);
}

TEST(BoundedJsonTest, AWholeNumberIsReadOnlyWhenItFitsSixtyFourBits) {
  // Both -2^63 and 2^63 are exact as doubles, so the range check can be tested at its edges: the
  // first is INT64_MIN and fits, the second is one past INT64_MAX. INT64_MAX itself would round up
  // to 2^63 as a double.
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"3", 3},
      {"-3", -3},
      {"3.0", 3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775808.0", INT64_MIN},
      // 2^63 and 2^64 - 1: past the range, as an integer and as a double.
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"9223372036854775808.0", std::nullopt},
      {"2.5", std::nullopt},
      {"1e40", std::nullopt},
      {"-1e40", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::wholeNumber(*base::parseJson(c.text)), c.expected) << c.text;
  }
}

}  // namespace
