// Each widget test program that uses the kit compiles this file in (see KitClockEnvironment.h).
#include "tests/support/KitClockEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/base/HeldInstance.h"

namespace {

// A function's static is made on first call, so it does not depend on the order in which globals
// are initialised.
std::optional<base::HeldInstance<ui::KitClock>>& held() {
  static std::optional<base::HeldInstance<ui::KitClock>> clock;
  return clock;
}

class KitClockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { held().emplace(ui::KitClock::qtTimers()); }
  void TearDown() override { held().reset(); }
};
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new KitClockEnvironment);

}  // namespace

namespace testsupport {

OwnKitClock::OwnKitClock(ui::KitClock& clock) {
  held().reset();
  // Shares ownership of nothing: the pointer never deletes the clock, which the caller must keep
  // alive longer than this object.
  held().emplace(std::shared_ptr<ui::KitClock>(std::shared_ptr<ui::KitClock>(), &clock));
}

// Installs a fresh Qt clock, not the one held before, so nested instances would not bring back the
// outer clock.
OwnKitClock::~OwnKitClock() {
  held().reset();
  held().emplace(ui::KitClock::qtTimers());
}

}  // namespace testsupport
