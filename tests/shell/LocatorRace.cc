// Built with ThreadSanitizer: threads racing to an empty slot get one service and no data race.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/models/ServiceLocator.h"

namespace {

struct Service {
  int value = 7;
};
struct Dependent {
  std::shared_ptr<Service> service;
};

TEST(ServiceLocatorRace, ThreadsShareTheFirstCreation) {
  // Only the first request for a service can race, so each round starts with an empty locator.
  for (int round = 0; round < 10; ++round) {
    shell::ServiceLocator locator;
    std::atomic<int> made{0};
    locator.setFactory<Service>([&](shell::ServiceLocator&) {
      ++made;
      return std::make_shared<Service>();
    });
    // This factory calls back into the locator while its own service is being made, so creation
    // must allow nested requests.
    locator.setFactory<Dependent>([](shell::ServiceLocator& l) {
      return std::make_shared<Dependent>(Dependent{l.service<Service>()});
    });
    std::vector<std::shared_ptr<Service>> seen(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        // Odd threads ask for the service directly, even ones through its dependent. Each writes
        // only its own element, so the test adds no race.
        seen[i] = i % 2 ? locator.service<Service>() : locator.service<Dependent>()->service;
      });
    }
    for (auto& thread : threads) thread.join();
    for (auto& service : seen) EXPECT_EQ(service, seen[0]);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(seen[0]->value, 7);
  }
}

}  // namespace
