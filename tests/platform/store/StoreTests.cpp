#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "StoreTestModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/PersistentContainer.h"
#include "tests/support/PipedChild.h"

namespace {

namespace fs = std::filesystem;
using dispatch::MainLoop;

struct Note {
  std::string id;
  std::string body;
  bool isPinned = false;
};

Note makeNote(const store::Row& row) {
  return {row.text("id").value_or(""), row.text("body").value_or(""), row.integer("isPinned") != 0};
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("store-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    MainLoop::adoptCurrentThread();
  }
  void TearDown() override {
    MainLoop::pump();
    fs::remove_all(folder);
  }

  std::unique_ptr<store::PersistentContainer> openContainer(int versions = 2) {
    auto container = std::make_unique<store::PersistentContainer>(storeTestModel(versions), folder);
    auto error = container->loadPersistentStores();
    EXPECT_FALSE(error) << error->message;
    return container;
  }

  std::vector<std::string> ids(store::Context& context, const std::string& predicate = "",
                               std::vector<store::Value> arguments = {}) {
    std::vector<store::Row> rows;
    store::FetchRequest request{"Note", predicate, std::move(arguments), {{"id", true}}, {}};
    auto error = store::executeFetch(context, request, &rows);
    EXPECT_FALSE(error) << error->message;
    std::vector<std::string> result;
    for (auto& row : rows) result.push_back(row.text("id").value_or("?"));
    return result;
  }

  fs::path folder;
};

TEST_F(StoreTest, OpensInWalModeAndMigratesKeepingRecords) {
  {
    auto container = openContainer(1);
    auto context = container->viewContext();
    ASSERT_FALSE(context->execute("INSERT INTO Note (id, body) VALUES (?, ?)", {"a", "kept"}));
    ASSERT_FALSE(container->saveContext());
    EXPECT_EQ(context->database()->schemaVersion(), 1);
  }
  auto container = openContainer(2);
  auto context = container->viewContext();
  EXPECT_EQ(context->database()->schemaVersion(), 2);
  EXPECT_TRUE(fs::exists(folder / "StoreTest.sqlite"));
  EXPECT_TRUE(fs::exists(folder / "StoreTest.sqlite-wal"));
  std::vector<store::Row> rows;
  ASSERT_FALSE(store::executeFetch(*context, {"Note", "", {}, {}, {}}, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(makeNote(rows[0]).body, "kept");
  EXPECT_FALSE(makeNote(rows[0]).isPinned);  // the added column's default
}

TEST_F(StoreTest, RefusesNewerSchemaAndFilesThatAreNoDatabase) {
  openContainer(2).reset();
  store::PersistentContainer older(storeTestModel(1), folder);
  auto error = older.loadPersistentStores();
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("newer"), std::string::npos) << error->message;
  EXPECT_EQ(error->code, store::kNewerSchema);

  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "StoreTest.sqlite") << "this is not a database, only text of some length";
  store::PersistentContainer garbage(storeTestModel(), folder);
  EXPECT_TRUE(garbage.loadPersistentStores());
  EXPECT_FALSE(garbage.isLoaded());
}

TEST_F(StoreTest, ProcessesOpeningOneNewFileAtOnceAllMigrateIt) {
  // Each connection stands for a process: they share no cache, only the file's locks.
  for (int round = 0; round < 5; ++round) {
    const auto file = folder / ("round" + std::to_string(round)) / "StoreTest.sqlite";
    std::vector<std::thread> openers;
    std::vector<std::string> errors(6);
    std::atomic<int> ready{0};
    for (std::size_t i = 0; i < errors.size(); ++i) {
      openers.emplace_back([&, i] {
        ++ready;
        while (ready < int(errors.size())) std::this_thread::yield();
        store::Error error;
        auto database = store::Database::open(file, storeTestModel(2), &error);
        if (!database)
          errors[i] = error.message.empty() ? "failed" : error.message;
        else if (database->schemaVersion() != 2)
          errors[i] = "version " + std::to_string(database->schemaVersion());
      });
    }
    for (auto& opener : openers) opener.join();
    for (const auto& error : errors) EXPECT_EQ(error, "") << "round " << round;
  }
}

TEST_F(StoreTest, DamagedPagesBehindASoundHeaderAreFoundAtOpening) {
  {
    auto container = openContainer();
    auto context = container->viewContext();
    for (int i = 0; i < 400; ++i)
      ASSERT_FALSE(context->execute("INSERT INTO Note (id, body) VALUES (?, ?)",
                                    {std::to_string(i), std::string(500, 'a' + i % 26)}));
    ASSERT_FALSE(container->saveContext());
  }
  // Closed: the journal is back in the file. Page 1 (header and schema) stays; a later page of
  // the table is overwritten.
  const auto file = folder / "StoreTest.sqlite";
  ASSERT_GT(fs::file_size(file), 20u * 4096);
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(12 * 4096 + 100);
    out << std::string(2000, '\x5a');
  }
  store::PersistentContainer damaged(storeTestModel(), folder);
  auto error = damaged.loadPersistentStores();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, store::kDamaged);
  EXPECT_NE(error->message.find("damaged"), std::string::npos) << error->message;
  EXPECT_FALSE(damaged.isLoaded());
}

TEST_F(StoreTest, ValuesAreBoundNotSpliced) {
  auto container = openContainer();
  auto context = container->viewContext();
  const std::string hostile = "x'); DROP TABLE Note; --";
  ASSERT_FALSE(context->execute("INSERT INTO Note (id, body) VALUES (?, ?)", {hostile, "b"}));
  ASSERT_FALSE(context->execute("INSERT INTO Note (id, body) VALUES (?, ?)", {"plain", "b"}));
  ASSERT_FALSE(context->save());
  EXPECT_EQ(ids(*context, "id == %@", {hostile}), std::vector<std::string>{hostile});
  EXPECT_EQ(ids(*context).size(), 2u);
}

TEST_F(StoreTest, RejectsRequestsOutsideTheSupportedForm) {
  struct Case {
    store::FetchRequest request;
    const char* why;
  };
  std::vector<Case> cases = {
      {{"Note; DROP TABLE Note", "", {}, {}, {}}, "entity name"},
      {{"Note", "id == %@", {}, {}, {}}, "missing argument"},
      {{"Note", "id == %@", {"a", "b"}, {}, {}}, "extra argument"},
      {{"Note", "id == 'a'", {}, {}, {}}, "literal operand"},
      {{"Note", "id LIKE %@", {"a"}, {}, {}}, "operator"},
      {{"Note", "id == %@ OR id == %@", {"a", "b"}, {}, {}}, "connective"},
      {{"Note", "", {}, {{"id DESC; --", false}}, {}}, "sort key"},
  };
  for (const auto& c : cases) {
    std::string sql;
    std::vector<store::Value> parameters;
    EXPECT_TRUE(store::buildSelect(c.request, &sql, &parameters)) << c.why << ": " << sql;
  }
  std::string sql;
  std::vector<store::Value> parameters;
  ASSERT_FALSE(store::buildSelect(
      {"Note", "isPinned == YES AND id != %@", {"a"}, {{"id", false}}, 3}, &sql, &parameters));
  EXPECT_EQ(sql,
            "SELECT * FROM \"Note\" WHERE \"isPinned\" = ? AND \"id\" <> ? ORDER BY \"id\" DESC, "
            "rowid ASC LIMIT ?");
  EXPECT_EQ(parameters.size(), 3u);
}

TEST_F(StoreTest, WritesStayPendingUntilSavedAndRollBack) {
  auto container = openContainer();
  auto context = container->viewContext();
  ASSERT_FALSE(context->execute("INSERT INTO Note (id) VALUES (?)", {"unsaved"}));
  EXPECT_TRUE(context->hasChanges());
  EXPECT_EQ(ids(*context).size(), 1u);  // the context sees its own writes

  // Another connection sees only what was committed.
  store::Error error;
  auto other = store::Database::open(container->storeURL(), storeTestModel(), &error);
  ASSERT_TRUE(other) << error.message;
  auto countOther = [&] {
    int count = 0;
    other->query("SELECT id FROM Note", {}, [&](const store::Row&) { ++count; });
    return count;
  };
  EXPECT_EQ(countOther(), 0);
  context->rollback();
  EXPECT_EQ(ids(*context).size(), 0u);

  ASSERT_FALSE(context->execute("INSERT INTO Note (id) VALUES (?)", {"saved"}));
  ASSERT_FALSE(container->saveContext());  // as when the app goes to the background
  EXPECT_FALSE(context->hasChanges());
  EXPECT_EQ(countOther(), 1);
}

TEST_F(StoreTest, PerformRunsOnTheMainQueueAndPerformAndWaitWaitsForIt) {
  auto container = openContainer();
  auto context = container->viewContext();
  bool ran = false;
  context->perform([&] { ran = dispatch::DispatchQueue::main().isCurrent(); });
  EXPECT_FALSE(ran);
  MainLoop::pump();
  EXPECT_TRUE(ran);

  std::atomic<bool> waited{false};
  std::thread worker([&] {
    context->performAndWait([&] { context->execute("INSERT INTO Note (id) VALUES (?)", {"w"}); });
    waited = true;
  });
  ASSERT_TRUE(MainLoop::runUntil([&] { return waited.load(); }, dispatch::Seconds(30)));
  worker.join();
  EXPECT_EQ(ids(*context), std::vector<std::string>{"w"});
}

// The writer context waits for the disk off the main queue, one block after another in the order
// they came; the save on the way out waits for every block queued before it and commits what they
// left pending, and the view context reads it all.
TEST_F(StoreTest, TheWriterKeepsItsOrderOffTheMainQueueAndTheSaveOnTheWayOutWaitsForIt) {
  auto container = openContainer();
  auto writer = container->writerContext();
  ASSERT_TRUE(writer);
  std::atomic<bool> ranOnMain{false};
  std::vector<std::string> order;  // written by the writer's blocks only
  writer->perform([&] {
    ranOnMain = ranOnMain || MainLoop::isMainThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    order.push_back("first");
    writer->execute("INSERT INTO Note (id) VALUES (?)", {"first"});
    EXPECT_FALSE(writer->save());
  });
  writer->perform([&] {
    ranOnMain = ranOnMain || MainLoop::isMainThread();
    order.push_back("second");
    writer->execute("INSERT INTO Note (id) VALUES (?)", {"second"});  // left for the save
  });
  ASSERT_FALSE(container->saveContext());
  EXPECT_FALSE(ranOnMain);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(ids(*container->viewContext()), (std::vector<std::string>{"first", "second"}));
}

TEST_F(StoreTest, FetchedResultsFollowSavesOfTheirEntityOnly) {
  auto container = openContainer();
  auto context = container->viewContext();
  store::FetchedResultsController<Note> controller(
      {"Note", "isPinned == YES", {}, {{"id", false}}, {}}, context, makeNote);
  int changes = 0;
  controller.setDelegate([&] { ++changes; });
  ASSERT_FALSE(controller.performFetch());
  EXPECT_TRUE(controller.fetchedObjects().empty());

  context->execute("INSERT INTO Note (id, isPinned) VALUES (?, ?)", {"a", std::int64_t{1}});
  context->execute("INSERT INTO Note (id, isPinned) VALUES (?, ?)", {"b", std::int64_t{1}});
  context->execute("INSERT INTO Note (id, isPinned) VALUES (?, ?)", {"c", std::int64_t{0}});
  EXPECT_EQ(changes, 0);  // nothing is reported before the save
  ASSERT_FALSE(context->save());
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(controller.fetchedObjects().size(), 2u);
  EXPECT_EQ(controller.fetchedObjects()[0].id, "b");
  EXPECT_EQ(controller.fetchedObjects()[1].id, "a");

  ASSERT_FALSE(context->database()->execute("CREATE TABLE Other (Z_PK INTEGER PRIMARY KEY)"));
  context->execute("INSERT INTO Other DEFAULT VALUES");
  ASSERT_FALSE(context->save());
  EXPECT_EQ(changes, 1);
}

// A writer killed in the middle of its loop leaves a database that opens and holds every record
// whose save had returned.
TEST_F(StoreTest, SurvivesTheWriterBeingKilled) {
  openContainer().reset();  // create the file first, so the writer starts writing at once
  auto child = testsupport::startWithPipedOutput(STORE_KILL_WRITER, folder.string());
  ASSERT_TRUE(child.output);
  FILE* output = child.output;
  std::set<std::string> committed;
  char line[64];
  while (committed.size() < 300 && std::fgets(line, sizeof line, output)) {
    std::string id(line);
    if (!id.empty() && id.back() == '\n') id.pop_back();
    committed.insert(id);
  }
  ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // Numbers printed after the last read line were committed too; read them before checking.
  while (std::fgets(line, sizeof line, output)) {
    std::string id(line);
    if (!id.empty() && id.back() == '\n') {
      id.pop_back();
      committed.insert(id);
    }
  }
  std::fclose(output);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(committed.size() >= 300, true);

  auto container = openContainer();
  auto context = container->viewContext();
  std::string integrity;
  context->query("PRAGMA integrity_check", {}, [&](const store::Row& row) {
    integrity = row.text("integrity_check").value_or("");
  });
  EXPECT_EQ(integrity, "ok");
  auto stored = ids(*context);
  std::set<std::string> present(stored.begin(), stored.end());
  for (const auto& id : committed) EXPECT_TRUE(present.contains(id)) << "lost record " << id;
}

// Stored values come back in whatever type the file holds; a real read as an integer follows
// SQLite's own reading and never leaves the 64-bit range.
TEST(StoreRow, RealsReadAsIntegersAreCutAndHeldToTheRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    double stored;
    std::int64_t expected;
  };
  const Case cases[] = {{2.9, 2},          {-2.9, -2},          {1e300, highest},
                        {-1e300, lowest},  {infinity, highest}, {-infinity, lowest},
                        {9.3e18, highest}, {-9.3e18, lowest},   {nan, 7}};
  auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"n"});
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.stored);
    store::Row row(names, {testCase.stored});
    EXPECT_EQ(row.integer("n", 7), testCase.expected);
  }
}

}  // namespace
