#include <gtest/gtest.h>

#include <fstream>

#include "content/ExperimentManager.h"
#include "content/TabsQuery.h"
#include "content/UserDefaultsStorage.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StandardDefaults.h"

using namespace content;
using namespace std::chrono_literals;

namespace {

struct Body {
  std::string name;
};
void from_json(const nlohmann::json& json, Body& body) {
  body.name = json.at("name").get<std::string>();
}

// A document store served over loopback HTTP from a folder the test rewrites.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::MainLoop::adoptCurrentThread(); }
  void TearDown() override { dispatch::MainLoop::pump(); }
  void write(const std::string& path, const std::string& json) {
    auto file = objects.path() / (path + ".json");
    std::filesystem::create_directories(file.parent_path());
    auto temporary = file;
    temporary += ".tmp";
    std::ofstream(temporary) << json;
    std::filesystem::rename(temporary, file);
  }
  testsupport::TemporaryFolder objects;
  // The database's paths follow the build mode of the standard user defaults.
  testsupport::StandardDefaults standard{objects.path() / "defaults.json"};
  testsupport::LoopbackServer server{objects.path()};
  std::shared_ptr<net::Client> client = std::make_shared<net::Client>();
  std::shared_ptr<cloud::Firestore> database =
      std::make_shared<cloud::Firestore>(server.filesURL(), client, 20ms);
};

template <class T>
std::vector<std::string> ids(const std::vector<Document<T>>& documents) {
  std::vector<std::string> result;
  for (const auto& document : documents) result.push_back(document.id);
  return result;
}

}  // namespace

TEST_F(CloudTest, CollectionsSkipUndecodableDocumentsAndConcatenateQueries) {
  write("first", R"({"a": {"name": "A"}, "b": {"nom": "B"}, "c": {"name": "C"}})");
  write("second", R"({"z": {"name": "Z"}})");
  auto collection = ServerCollection<Body>::make(database);
  int publications = 0;
  auto subscription = collection->documentChanges.sink([&](const auto&) { ++publications; });
  // The second query delivers whenever it likes; its documents still come last.
  collection->listen(
      {cloud::Query{"first", std::nullopt, false}, cloud::Query{"second", std::nullopt, false}});
  collection->listen(
      {cloud::Query{"first", std::nullopt, false}, cloud::Query{"second", std::nullopt, false}});
  EXPECT_EQ(collection->listenersDictionary.size(), 2u);
  ASSERT_TRUE(
      dispatch::MainLoop::runUntil([&] { return collection->items.get().size() == 3; }, 10s));
  EXPECT_EQ(ids(collection->items.get()), (std::vector<std::string>{"a", "c", "z"}));
  auto uuid = collection->items.get()[0].uuid;

  // Same ids, new body: the items are republished with new uuids.
  int before = publications;
  write("first", R"({"a": {"name": "A2"}, "b": {"nom": "B"}, "c": {"name": "C"}})");
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return publications > before; }, 10s));
  EXPECT_EQ(collection->items.get()[0].value.name, "A2");
  EXPECT_NE(collection->items.get()[0].uuid, uuid);
  ASSERT_EQ(collection->documentChanges.get().size(), 1u);
  EXPECT_EQ(collection->documentChanges.get()[0].type, cloud::DocumentChange::Type::modified);
  for (auto& [query, registration] : collection->listenersDictionary) registration->remove();
}

TEST_F(CloudTest, TabsFollowTheCurrentRegionAndIgnoreBodyChanges) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const std::string root = "animations/versions/_v1_0_41/locations/";
  auto song = [](int order, const std::string& title) {
    return "{\"order\": " + std::to_string(order) + ", \"title\": \"" + title +
           "\", \"previewUrl\": \"p.mp4\", \"version\": 1}";
  };
  write(root + "DE/tabs/top", "{\"s2\": " + song(2, "Two") + ", \"s1\": " + song(1, "One") + "}");
  write(root + "world/tabs/all", "{\"w\": " + song(1, "W") + "}");

  AnimationTabsLocationListener listener;
  listener.setTabs(AnimationLocation::world(), TabDocumentInfo{{{"all", "All"}}});
  auto query = TabsQuery::make(listener, database);
  int published = 0;
  auto subscription =
      query->collections.sink([&](const auto& value) { published += value ? 1 : 0; });
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] {
        auto value = query->collections.get();
        return value && value->size() == 1 && value->at(0).collection.size() == 1;
      },
      10s));
  EXPECT_EQ(query->collections.get()->at(0).tag.key, "all");

  // The region's list wins, and a later world list changes nothing.
  listener.setTabs(AnimationLocation::current(), TabDocumentInfo{{{"top", "Top"}}});
  listener.setTabs(AnimationLocation::world(), TabDocumentInfo{{{"all", "All"}, {"x", "X"}}});
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] {
        auto value = query->collections.get();
        return value && value->size() == 1 && value->at(0).collection.size() == 2;
      },
      10s));
  EXPECT_EQ(query->tabItems, (std::vector<Tag>{{"top", "Top"}}));
  EXPECT_EQ(ids(query->collections.get()->at(0).collection),
            (std::vector<std::string>{"s1", "s2"}));

  // New bodies under the same ids reach the collection but not the merged catalogue.
  int before = published;
  auto collection = query->serverCollectionDictionary.at({"top", "Top"});
  int changes = 0;
  auto changed = collection->documentChanges.sink([&](const auto&) { ++changes; });
  write(root + "DE/tabs/top", "{\"s2\": " + song(2, "Zwei") + ", \"s1\": " + song(1, "Eins") + "}");
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return changes > 1; }, 10s));
  dispatch::MainLoop::runFor(50ms);
  EXPECT_EQ(collection->items.get()[0].value.title, "Eins");
  EXPECT_EQ(published, before);
  query->clearListeners();
  unsetenv("LC_ALL");
}

namespace {

const AB::Date kStart = AB::Date(std::chrono::sys_days(std::chrono::year(2025) / 3 / 10));

std::vector<AB::Experiment> testExperiments() {
  return {{"first", {"first", "second"}, 50, "pair", {kStart, 2}},
          {"second", {"first", "second"}, 50, "pair", {kStart, 2}},
          {"alone", {"alone"}, 100, "alone", {kStart, 0}}};
}

}  // namespace

TEST_F(CloudTest, ExperimentsNeedTheirRangeAndTheActiveStatus) {
  auto manager = AB::ExperimentManager::make(database, nullptr, false);
  auto experiments = testExperiments();
  AB::ExperimentStatuses active{{"first", AB::Status::active},
                                {"alone", AB::Status::active},
                                {"second", AB::Status::control}};
  struct Case {
    const char* name;
    std::size_t experiment;
    AB::Date now;
    bool expected;
  } cases[] = {
      {"start included", 0, kStart, true},
      {"end excluded", 0, kStart + std::chrono::hours(48), false},
      {"before the start", 0, kStart - 1s, false},
      {"control inside the range", 1, kStart + 1h, false},
      {"zero days", 2, kStart, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manager->isActive(active, experiments[c.experiment], c.now), c.expected);
  }
  EXPECT_FALSE(manager->isActive({}, experiments[0], kStart));

  // A group document that lists the experiment replaces the built-in schedule.
  cloud::QuerySnapshot snapshot;
  snapshot.documents = {{"broken", {{"sampleSizeInPercent", "x"}}},
                        {"alone",
                         {{"sampleSizeInPercent", 10},
                          {"experimentDictionary",
                           {{"alone", {{"numberOfDays", 5}, {"startDate", "2025-03-20"}}}}}}}};
  cloud::Query query{"experiment", std::nullopt, false};
  manager->serverCollection->queries = {query};
  manager->serverCollection->handleSnapshot(query, snapshot);
  EXPECT_EQ(manager->serverCollection->items.get().size(), 1u);
  EXPECT_FALSE(manager->isActive(active, experiments[2], kStart));
  EXPECT_TRUE(manager->isActive(active, experiments[2], kStart + std::chrono::days(14)));
}

// The experiments are listened to once the manager has signed in through the authentication it
// was made with, not before.
TEST_F(CloudTest, ExperimentsAreListenedToAfterTheSignInOfTheManagersAuth) {
  write("experiment", R"({"alone": {"sampleSizeInPercent": 10, "experimentDictionary":
                                   {"alone": {"numberOfDays": 5, "startDate": "2025-03-20"}}}})");
  testsupport::TemporaryFolder account;
  auto auth = std::make_shared<cloud::Auth>(account.path());
  auto manager = AB::ExperimentManager::make(database, auth);
  EXPECT_TRUE(manager->serverCollection->queries.empty()) << "listened before the sign-in";
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return manager->serverCollection->items.get().size() == 1; }, 10s));
  EXPECT_TRUE(auth->currentUser());
}

TEST_F(CloudTest, TheDebugOverrideLeavesOneActiveMember) {
  defaults::UserDefaults store(objects.path() / "defaults.json");
  auto experiments = testExperiments();
  storeExperimentStatuses({{"first", AB::Status::active},
                           {"second", AB::Status::active},
                           {"alone", AB::Status::notDeterminate}},
                          store);
  AB::setExperimentStatus(experiments[1], true, store, experiments);
  auto statuses = content::experiments(store, experiments);
  EXPECT_EQ(statuses.at("first"), AB::Status::control);
  EXPECT_EQ(statuses.at("second"), AB::Status::active);
  EXPECT_EQ(statuses.at("alone"), AB::Status::notDeterminate);
  AB::setExperimentStatus(experiments[1], false, store, experiments);
  statuses = content::experiments(store, experiments);
  EXPECT_EQ(statuses.at("second"), AB::Status::control);

  auto manager = AB::ExperimentManager::make(database, nullptr, false);
  auto result = manager->activeExperiments(store, experiments);
  ASSERT_TRUE(result.count("active_experiments"));
  EXPECT_TRUE(std::any_cast<std::vector<std::string>>(result.at("active_experiments")).empty());
}
