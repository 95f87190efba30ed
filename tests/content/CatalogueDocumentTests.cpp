#include <gtest/gtest.h>

#include <cmath>

#include "content/CatalogueDocument.h"

using namespace content;
using nlohmann::json;

namespace {

json minimal() {
  return json{
      {"order", 4}, {"title", "Hello"}, {"previewUrl", "https://e.com/p.mp4"}, {"version", 3}};
}

json with(const std::string& key, json value) {
  auto object = minimal();
  object[key] = std::move(value);
  return object;
}

}  // namespace

TEST(StickerDocumentInfo, MinimalDocumentTakesEveryDefault) {
  auto decoded = decodeStickerDocumentInfo(minimal());
  ASSERT_TRUE(decoded.value) << decoded.error->description;
  const auto& info = *decoded.value;
  EXPECT_EQ(info.order, 4);
  EXPECT_EQ(info.title, "Hello");
  EXPECT_EQ(info.previewUrl, "https://e.com/p.mp4");
  EXPECT_EQ(info.version, 3);
  EXPECT_FALSE(info.subscribeBlock);
  EXPECT_FALSE(info.subtitle);
  EXPECT_FALSE(info.musicCoverUrl);
  EXPECT_FALSE(info.topCoverUrl);
  EXPECT_FALSE(info.releaseDate);
  EXPECT_EQ(info.performanceType, PerformanceType::solo);
  EXPECT_FALSE(info.abExperimentIsHideContent);
  EXPECT_TRUE(info.searchTags.empty());
}

TEST(StickerDocumentInfo, RequiredKeysFailTheRecord) {
  struct Case {
    const char* name;
    json document;
    std::string errorStart;
  };
  auto without = [](const char* key) {
    auto object = minimal();
    object.erase(key);
    return object;
  };
  const Case cases[] = {
      {"no order", without("order"), "keyNotFound: order"},
      {"no title", without("title"), "keyNotFound: title"},
      {"no previewUrl", without("previewUrl"), "keyNotFound: previewUrl"},
      {"no version", without("version"), "keyNotFound: version"},
      {"version as text", with("version", "3"), "typeMismatch"},
      {"order as float", with("order", 1.5), "typeMismatch"},
      {"order beyond 64 bits", with("order", 1e300), "typeMismatch"},
      {"version not a number", with("version", std::nan("")), "typeMismatch"},
      {"title as number", with("title", 7), "typeMismatch"},
      {"previewUrl not a URL", with("previewUrl", "not a url"), "dataCorrupted"},
      {"previewUrl empty", with("previewUrl", ""), "dataCorrupted"},
      {"not an object", json::array({1, 2}), "typeMismatch"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeStickerDocumentInfo(c.document);
    EXPECT_FALSE(decoded.value) << c.name;
    ASSERT_TRUE(decoded.error) << c.name;
    EXPECT_EQ(decoded.error->description.rfind(c.errorStart, 0), 0u)
        << c.name << ": " << decoded.error->description;
  }
}

TEST(StickerDocumentInfo, OptionalKeysAreLenient) {
  using Check = std::function<bool(const StickerDocumentInfo&)>;
  struct Case {
    const char* name;
    json document;
    Check check;
  };
  const Case cases[] = {
      {"trio is solo", with("performanceType", "trio"),
       [](auto& i) { return i.performanceType == PerformanceType::solo; }},
      {"duet", with("performanceType", "duet"),
       [](auto& i) { return i.performanceType == PerformanceType::duet; }},
      {"Duet is solo", with("performanceType", "Duet"),
       [](auto& i) { return i.performanceType == PerformanceType::solo; }},
      {"tiktok", with("subscribeBlock", "tiktok"),
       [](auto& i) { return i.subscribeBlock == SoftBlock::tiktok; }},
      {"facebook is absent", with("subscribeBlock", "facebook"),
       [](auto& i) { return !i.subscribeBlock; }},
      {"subtitle number is absent", with("subtitle", 3), [](auto& i) { return !i.subtitle; }},
      {"subtitle", with("subtitle", "Sub"), [](auto& i) { return i.subtitle == "Sub"; }},
      {"tags with a number are empty", with("searchTags", json::array({"a", 1})),
       [](auto& i) { return i.searchTags.empty(); }},
      {"tags", with("searchTags", json::array({"a", "b"})),
       [](auto& i) {
         return i.searchTags == std::vector<std::string>{"a", "b"};
       }},
      {"tags not a list", with("searchTags", "a"), [](auto& i) { return i.searchTags.empty(); }},
      {"bad top cover is absent", with("topCoverUrl", "not a url"),
       [](auto& i) { return !i.topCoverUrl; }},
      {"top cover", with("topCoverUrl", "https://e.com/c.png"),
       [](auto& i) { return i.topCoverUrl == "https://e.com/c.png"; }},
      {"music cover number", with("musicCoverUrl", 5), [](auto& i) { return !i.musicCoverUrl; }},
      {"hide flag", with("abExperimentIsHideContent", true),
       [](auto& i) { return i.abExperimentIsHideContent; }},
      {"hide flag as 1", with("abExperimentIsHideContent", 1),
       [](auto& i) { return !i.abExperimentIsHideContent; }},
      {"date without milliseconds", with("releaseDate", "2023-05-01T10:20:30Z"),
       [](auto& i) { return !i.releaseDate; }},
      {"bare date", with("releaseDate", "2023-05-01"), [](auto& i) { return !i.releaseDate; }},
      // A Date holds the years 1678 to 2261.
      {"date after 2261", with("releaseDate", "9999-12-31T23:59:59.999Z"),
       [](auto& i) { return !i.releaseDate; }},
      {"date before 1678", with("releaseDate", "0001-01-01T00:00:00.000Z"),
       [](auto& i) { return !i.releaseDate; }},
      {"date of 2261", with("releaseDate", "2261-12-31T23:59:59.999Z"),
       [](auto& i) { return i.releaseDate.has_value(); }},
      {"date without zone", with("releaseDate", "2023-05-01T10:20:30.123"),
       [](auto& i) { return !i.releaseDate; }},
      {"timestamp object", with("releaseDate", json{{"seconds", 1}, {"nanoseconds", 0}}),
       [](auto& i) { return !i.releaseDate; }},
      {"unknown keys ignored", with("whatever", json::array()), [](auto&) { return true; }},
  };
  for (const auto& c : cases) {
    auto decoded = decodeStickerDocumentInfo(c.document);
    ASSERT_TRUE(decoded.value) << c.name << ": " << decoded.error->description;
    EXPECT_TRUE(c.check(*decoded.value)) << c.name;
  }
}

TEST(StickerDocumentInfo, ReleaseDatesAreInstants) {
  using namespace std::chrono;
  auto expected =
      sys_days(year(2023) / 5 / 1) + hours(10) + minutes(20) + seconds(30) + milliseconds(123);
  for (std::string text : {"2023-05-01T10:20:30.123Z", "2023-05-01T12:20:30.123+02:00",
                           "2023-05-01T09:50:30.123-00:30"}) {
    auto decoded = decodeStickerDocumentInfo(with("releaseDate", text));
    ASSERT_TRUE(decoded.value && decoded.value->releaseDate) << text;
    EXPECT_EQ(*decoded.value->releaseDate, time_point_cast<system_clock::duration>(expected))
        << text;
  }
  EXPECT_FALSE(parseInternetDateWithFractionalSeconds("2023-02-30T10:20:30.123Z"));
  EXPECT_FALSE(parseInternetDateWithFractionalSeconds("2023-05-01T10:20:30.123Zjunk"));
}
