#include <gtest/gtest.h>

#include <fstream>

#include "platform/cloud/Auth.h"
#include "platform/cloud/EventSink.h"
#include "platform/cloud/Firestore.h"
#include "platform/cloud/PropertyList.h"
#include "platform/net/URLPolicy.h"
#include "tests/support/LoopbackServer.h"

using testsupport::TemporaryFolder;

TEST(Auth, TheAnonymousUserIsMadeOnceAndKept) {
  TemporaryFolder folder;
  cloud::Auth first(folder.path());
  // Constructing Auth makes no user; only the sign-in does.
  EXPECT_FALSE(first.currentUser());
  auto user = first.signInAnonymouslyNow();
  ASSERT_TRUE(user);
  // A later launch reads the same id.
  EXPECT_EQ(cloud::Auth(folder.path()).signInAnonymouslyNow()->uid, user->uid);
  // A damaged file is replaced by a new id rather than trusted.
  std::ofstream(folder.path() / "anonymous_user_id") << "../../etc\n";
  // The id is read back from a file, so its text has to be checked before it is used: this one
  // would climb out of a folder if it became part of a path.
  auto replaced = cloud::Auth(folder.path()).signInAnonymouslyNow();
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->uid, "../../etc");
}

TEST(EventSink, KeepsOneJSONLinePerEvent) {
  TemporaryFolder folder;
  cloud::Analytics analytics("analytics", folder.path() / "sub");
  analytics.logEvent("af_app_start");
  // The byte 0xff is not valid UTF-8, and a line holding it raw would not parse as JSON. The parse
  // below throws on such a line and fails the test.
  analytics.setUserProperty("ios_device", std::string("Desktop\xff"));
  std::ifstream in(analytics.sink().file());
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "event");
  EXPECT_EQ(lines[0]["name"], "af_app_start");
  EXPECT_EQ(lines[1]["name"], "ios_device");
}

TEST(PropertyList, ReadsPlainValuesAndRejectsOtherFiles) {
  TemporaryFolder folder;
  struct Case {
    // A number keeps the text it has in the file and <true/> becomes "true", while the array under
    // "c" is left out without making the whole file fail.
    const char* name;
    const char* text;
    std::optional<std::map<std::string, std::string>> expected;
  } cases[] = {
      {"values", R"(<plist><dict><key>a</key><real>0.5</real><key>b</key><true/>
         <key>c</key><array/><key>d</key><string>x</string></dict></plist>)",
       std::map<std::string, std::string>{{"a", "0.5"}, {"b", "true"}, {"d", "x"}}},
      {"not XML", "<plist><dict>", std::nullopt},
      {"array root", "<plist><array/></plist>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(folder.path() / "file.plist") << c.text;
    std::string error;
    auto values = cloud::readPropertyListDictionary(folder.path() / "file.plist", &error);
    EXPECT_EQ(values, c.expected);
    // The message is set exactly when there is no result.
    EXPECT_EQ(error.empty(), c.expected.has_value());
  }
  EXPECT_FALSE(cloud::readPropertyListDictionary(folder.path() / "missing.plist"));
}

TEST(Firestore, ReadsCollectionsInOrderAndRefusesBadPaths) {
  TemporaryFolder folder;
  // The ids run against the order values: c is 1, b is 2, a is 3. Sorting by the field therefore
  // gives "cba" and descending "abc", neither to be confused with the plain order by id. Document
  // d lacks the field and drops out of both.
  std::ofstream(folder.path() / "songs.json")
      << R"({"b": {"order": 2}, "a": {"order": 3}, "c": {"order": 1}, "d": {"title": "no order"}})";
  std::ofstream(folder.path() / "broken.json") << "[1, 2]";
  auto client = std::make_shared<net::Client>();
  cloud::Firestore database(net::fileURL(folder.path()), client);
  auto order = [&](const cloud::Query& query) {
    std::string ids;
    cloud::FirestoreError error;
    auto snapshot = database.getDocuments(query, &error);
    if (!snapshot) return "error: " + error.message;
    for (const auto& document : snapshot->documents) ids += document.documentID;
    return ids;
  };
  cloud::Query songs{"songs", std::nullopt, false};
  EXPECT_EQ(order(songs), "abcd");
  EXPECT_EQ(order(songs.order("order")), "cba");
  EXPECT_EQ(order(songs.order("order", true)), "abc");
  // A collection without a file is empty and no error, unlike the next one, whose file is there
  // but holds an array.
  EXPECT_EQ(order({"missing", std::nullopt, false}), "");
  EXPECT_NE(order({"broken", std::nullopt, false}).find("error"), std::string::npos);
  EXPECT_NE(order({"../songs", std::nullopt, false}).find("error"), std::string::npos);
  // The double slash leaves an empty component, which has no URL.
  EXPECT_FALSE(database.urlForPath("a//b"));
  // An id with a control character is refused for what it is, shown escaped.
  auto refused = order({"songs/a\nb", std::nullopt, false});
  EXPECT_NE(refused.find("Invalid document path \"songs/a\\nb\""), std::string::npos) << refused;
  EXPECT_NE(refused.find("control character"), std::string::npos) << refused;
  EXPECT_EQ(refused.find('\n'), std::string::npos) << refused;
}
