#include <gtest/gtest.h>

#include <limits>

#include "content/ABSetuper.h"
#include "content/UserDefaultsStorage.h"
#include "tests/content/DefaultsFileTest.h"

namespace {

using content::AB::Status;
using nlohmann::json;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Words for the multiply-and-reject rule: kMax draws the top of a range, 1 draws 0.
std::function<std::uint64_t()> words(std::vector<std::uint64_t> list) {
  auto at = std::make_shared<size_t>(0);
  return [list, at] { return list[(*at)++ % list.size()]; };
}

class ABSetuperTest : public contenttest::DefaultsFileTest {
 protected:
  ABSetuperTest() : DefaultsFileTest("ab") {}

  static std::vector<content::AB::Experiment> groupOf(std::vector<std::string> names,
                                                      double sample) {
    std::vector<content::AB::Experiment> list;
    for (auto& name : names) list.push_back({name, names, sample, "g", {}});
    return list;
  }
};

TEST_F(ABSetuperTest, TheDrawReachesBothEnds) {
  content::AB::InsideSampleChecker checker;
  EXPECT_EQ(checker.draw(words({kMax})), 100.0);
  EXPECT_EQ(checker.draw(words({1})), 0.0);
  double r = checker.draw();
  EXPECT_GE(r, 0.0);
  EXPECT_LE(r, 100.0);
}

TEST_F(ABSetuperTest, AssignsEachUndecidedExperimentOnce) {
  struct Case {
    const char* name;
    double sample;
    json stored;  // null: nothing stored
    std::vector<std::uint64_t> draws;
    std::map<std::string, Status> expected;
  };
  const Case cases[] = {
      {"inside, first member drawn",
       100,
       nullptr,
       {kMax, 1},
       {{"a", Status::active}, {"b", Status::control}, {"c", Status::control}}},
      {"inside, last member drawn",
       100,
       nullptr,
       {kMax, kMax},
       {{"a", Status::control}, {"b", Status::control}, {"c", Status::active}}},
      {"outside the sample",
       50,
       nullptr,
       {kMax},
       {{"a", Status::control}, {"b", Status::control}, {"c", Status::control}}},
      {"sample 0 is inside only at r = 0",
       0,
       nullptr,
       {1, 1},
       {{"a", Status::active}, {"b", Status::control}, {"c", Status::control}}},
      {"notDeterminate is undecided",
       100,
       json{{"a", "notDeterminate"}},
       {kMax, 1},
       {{"a", Status::active}, {"b", Status::control}, {"c", Status::control}}},
      {"a stored active stays, and stays the only one",
       100,
       json{{"c", "active"}},
       {kMax, 1},
       {{"a", Status::control}, {"b", Status::control}, {"c", Status::active}}},
      {"a stored control stays",
       100,
       json{{"a", "control"}},
       {kMax, 1},
       {{"a", Status::control}, {"b", Status::control}, {"c", Status::control}}},
  };
  for (const auto& c : cases) {
    if (c.stored.is_null())
      store->removeObject(content::DefaultsKey::experiments);
    else
      store->setObject(content::DefaultsKey::experiments, c.stored);
    std::vector<std::string> reported;
    content::AB::Setuper().assignGroups(
        *store, groupOf({"a", "b", "c"}, c.sample),
        [&](const std::vector<std::string>& active) { reported = active; }, words(c.draws));
    EXPECT_EQ(content::experiments(*store, groupOf({"a", "b", "c"}, c.sample)), c.expected)
        << c.name;
    std::vector<std::string> active;
    for (auto& [name, status] : c.expected)
      if (status == Status::active) active.push_back(name);
    EXPECT_EQ(reported, active) << c.name;
  }
}

TEST_F(ABSetuperTest, DecisionsAreKeptAcrossLaunches) {
  auto experiments = groupOf({"a", "b"}, 100);
  store->setObject(content::DefaultsKey::experiments, json{{"retired", "active"}});
  content::AB::Setuper().assignGroups(*store, experiments, {}, words({kMax, kMax}));
  auto first = content::experiments(*store, experiments);
  EXPECT_EQ(first.at("b"), Status::active);
  // The next launch draws otherwise and changes nothing; names no experiment has are dropped.
  content::AB::Setuper().assignGroups(*store, experiments, {}, words({kMax, 1}));
  EXPECT_EQ(content::experiments(*store, experiments), first);
  EXPECT_EQ(*store->objectForKey(content::DefaultsKey::experiments),
            (json{{"a", "control"}, {"b", "active"}}));
}

TEST_F(ABSetuperTest, ScheduleDocumentsDecodeStrictly) {
  auto info = json{{"numberOfDays", 7}, {"startDate", "2024-03-01"}}
                  .get<content::AB::ExperimentDocumentInfo>();
  EXPECT_EQ(info.startDate,
            content::AB::Date(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)));
  EXPECT_EQ(info.numberOfDays, 7);

  // Beyond the years a Date holds (1678 to 2261) a date is as unreadable as a malformed one.
  for (const char* text : {"2024-3-1", "2024-02-30", "2024-03-01T00:00:00Z", "", "01-03-2024",
                           "9999-01-01", "0001-01-01"}) {
    try {
      json{{"numberOfDays", 1}, {"startDate", text}}.get<content::AB::ExperimentDocumentInfo>();
      ADD_FAILURE() << "decoded \"" << text << "\"";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Couldnt parse date") << text;
    }
  }
  for (const json& bad :
       {json{{"numberOfDays", 2.5}, {"startDate", "2024-03-01"}}, json{{"startDate", "2024-03-01"}},
        json{{"numberOfDays", std::uint64_t(-1)}, {"startDate", "2024-03-01"}},
        json{{"numberOfDays", std::int64_t(INT32_MAX) + 1}, {"startDate", "2024-03-01"}},
        json{{"numberOfDays", 1}, {"startDate", 20240301}}})
    EXPECT_ANY_THROW(bad.get<content::AB::ExperimentDocumentInfo>()) << bad.dump();

  json group = {{"sampleSizeInPercent", 30.0},
                {"experimentDictionary",
                 {{"a", {{"numberOfDays", 1}, {"startDate", "2024-01-01"}}},
                  {"b", {{"numberOfDays", 1}, {"startDate", "soon"}}}}}};
  EXPECT_ANY_THROW(group.get<content::AB::ExperimentGroupDocumentInfo>());
  group["experimentDictionary"].erase("b");
  EXPECT_EQ(group.get<content::AB::ExperimentGroupDocumentInfo>().experimentDictionary.size(), 1u);
}

TEST_F(ABSetuperTest, RangesIncludeTheStartAndExcludeTheEnd) {
  auto start = content::AB::Date(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1));
  content::AB::DateRange week{start, 7};
  EXPECT_TRUE(week.contains(start));
  EXPECT_TRUE(week.contains(week.endDate() - std::chrono::seconds(1)));
  EXPECT_FALSE(week.contains(week.endDate()));
  EXPECT_FALSE(week.contains(start - std::chrono::seconds(1)));
  auto length = std::chrono::duration_cast<std::chrono::hours>(week.endDate() - start).count();
  EXPECT_TRUE(length >= 7 * 24 - 1 && length <= 7 * 24 + 1) << length;
  EXPECT_FALSE((content::AB::DateRange{start, 0}).contains(start));
}

}  // namespace
