#include <gtest/gtest.h>

#include <clocale>
#include <fstream>

#include "content/AppResources.h"
#include "content/CloudServices.h"
#include "foundation/Print.h"
#include "platform/dispatch/NotificationCenter.h"
#include "tests/support/DefaultCenter.h"
#include "tests/support/LoopbackServer.h"

using namespace content;

namespace {

const char* kDefaults = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>mask_width</key><real>260.5</real>
  <key>count</key><integer>3</integer>
  <key>only_default</key><string>0.35</string>
</dict></plist>)";

struct Zerba {
  int startAtLaunchNumber;
  std::string openUrlString;
};
void from_json(const nlohmann::json& json, Zerba& value) {
  value.startAtLaunchNumber = json.at("start_at_launch_number").get<int>();
  value.openUrlString = json.at("open_url_string").get<std::string>();
}

}  // namespace

// Defaults from the property list, remote values over them after activation, ill-typed values
// taking their fall-backs, the same in a decimal-comma locale.
TEST(RemoteConfigService, TypedReadersFallBackAndIgnoreTheLocale) {
  dispatch::MainLoop::adoptCurrentThread();
  testsupport::TemporaryFolder folder;
  std::ofstream(folder.path() / "defaults.plist") << kDefaults;
  std::ofstream(folder.path() / "remote_config.json")
      << R"({"mask_width": "12abc", "count": 2.5, "flag": true, "zerba": {"start_at_launch_number": 2, "open_url_string": "https://a"}})";
  auto client = std::make_shared<net::Client>();
  auto config = std::make_shared<cloud::RemoteConfig>(net::fileURL(folder.path()), client);
  ASSERT_FALSE(config->setDefaultsFromPropertyList(folder.path() / "defaults.plist"));
  RemoteConfigAdapter reader(config);

  // A decimal-comma locale: the installed one, else one generated into the test's folder.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  bool haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  if (!haveComma && std::system(("localedef -i de_DE -f UTF-8 '" +
                                 (folder.path() / "de_DE.UTF-8").string() + "' 2>/dev/null")
                                    .c_str()) == 0) {
    setenv("LOCPATH", folder.path().c_str(), 1);
    haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  if (haveComma) {
    EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");
  } else {
    std::printf("no decimal-comma locale here; reading in the C locale only\n");
  }

  EXPECT_EQ(*cgFloatValue(reader, "mask_width"), 260.5);
  EXPECT_EQ(*cgFloatValue(reader, "only_default"), 0.35);
  EXPECT_EQ(*cgFloatValue(reader, "missing"), 0.0);
  EXPECT_EQ(decodedValue<int>(reader, "count"), 3);

  ASSERT_FALSE(config->fetch());
  EXPECT_EQ(*cgFloatValue(reader, "mask_width"), 260.5) << "fetched values wait for activation";
  EXPECT_TRUE(config->activate());
  struct Case {
    const char* key;
    double number;
  } cases[] = {
      {"mask_width", 12}, {"count", 2.5}, {"only_default", 0.35}, {"flag", 0}, {"missing", 0}};
  for (const auto& c : cases) EXPECT_EQ(*doubleValue(reader, c.key), c.number) << c.key;
  EXPECT_FALSE(decodedValue<int>(reader, "count"));
  auto zerba = decodedValue<Zerba>(reader, "zerba");
  ASSERT_TRUE(zerba);
  EXPECT_EQ(zerba->startAtLaunchNumber, 2);
  std::vector<std::string> printed;
  foundation::setPrintSink([&](const std::string& line) { printed.push_back(line); });
  EXPECT_FALSE(decodedValue<Zerba>(reader, "mask_width"));
  EXPECT_FALSE(decodedValue<Zerba>(reader, "missing"));
  foundation::setPrintSink(nullptr);
  EXPECT_EQ(printed.size(), 2u);
  std::setlocale(LC_ALL, previous.c_str());
  unsetenv("LOCPATH");
}

TEST(RemoteConfigService, StartUpRegistersTheShippedDefaultsAndAnnouncesTheFetch) {
  dispatch::MainLoop::adoptCurrentThread();
  setResourcesFolder({});
  testsupport::TemporaryFolder folder;  // no remote document: the fetch fails
  auto client = std::make_shared<net::Client>();
  auto config = std::make_shared<cloud::RemoteConfig>(net::fileURL(folder.path()), client);
  int posted = 0;
  testsupport::DefaultCenter center;
  int observer = center.center().addObserver(remoteConfigFetched,
                                             [&](const dispatch::Notification&) { ++posted; });
  auto registration = configureRemoteConfig(config);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return posted == 1; }));
  registration->remove();
  center.center().removeObserver(observer);

  RemoteConfigAdapter reader(config);
  for (const char* key : {"frame_mask_eye_position_rate", "horizontal_position_match_in_percent",
                          "size_match_in_percent", "eye_centroid_match", "mask_width",
                          "mask_height", "min_required_seconds_past"})
    EXPECT_GT(*cgFloatValue(reader, key), 0) << key;
  for (const char* measure : {"kp_shift", "kp_heuristic1", "kp_zoom_in", "kp_zoom_out"}) {
    auto high = *cgFloatValue(reader, std::string(measure) + "_high");
    auto low = *cgFloatValue(reader, std::string(measure) + "_low");
    EXPECT_GT(high, low) << measure;
    EXPECT_GE(low, 0) << measure;
  }
  auto zerba = nlohmann::json::parse(config->configValue("zerba_ios_appear_config").data);
  for (const char* key : {"start_at_launch_number", "open_inteval", "max_number_of_views",
                          "open_url_string", "show_after_seconds"})
    EXPECT_TRUE(zerba.contains(key)) << key;
}
