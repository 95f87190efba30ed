// The QApplication of QtEnvironment.h and, over it, the UI kit's shared instances (the snackbars'
// controller, the tooltips' preferences) and its clock on Qt's timers (see OwnKitClock.h) for the
// whole test program, as the app's composition root holds them. Each widget test program that
// links the kit compiles this file in.
#include <memory>
#include <optional>

#include "platform/base/HeldInstance.h"
#include "tests/support/OwnKitClock.h"
#include "tests/support/QtEnvironment.h"
#include "ui/KitInstances.h"

namespace {

std::optional<base::HeldInstance<ui::KitClock>>& heldClock() {
  static std::optional<base::HeldInstance<ui::KitClock>> clock;
  return clock;
}

class KitEnvironment : public testsupport::QtEnvironment {
 public:
  void SetUp() override {
    QtEnvironment::SetUp();
    kit_.emplace();
    heldClock().emplace(ui::KitClock::qtTimers());
  }
  void TearDown() override {
    heldClock().reset();
    kit_.reset();
    QtEnvironment::TearDown();
  }

 private:
  std::optional<ui::KitInstances> kit_;
};
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);
}  // namespace

namespace testsupport {

OwnKitClock::OwnKitClock(ui::KitClock& clock) {
  heldClock().reset();
  heldClock().emplace(std::shared_ptr<ui::KitClock>(std::shared_ptr<ui::KitClock>(), &clock));
}

OwnKitClock::~OwnKitClock() {
  heldClock().reset();
  heldClock().emplace(ui::KitClock::qtTimers());
}

}  // namespace testsupport
