// The QApplication of QtEnvironment.h and, over it, the UI kit's shared instances (the snackbars'
// controller, the tooltips' preferences) for the whole test program, as the app's composition
// root holds them. Each widget test program that links the kit compiles this file in.
#include <optional>

#include "tests/support/QtEnvironment.h"
#include "ui/KitInstances.h"

namespace {
class KitEnvironment : public testsupport::QtEnvironment {
 public:
  void SetUp() override {
    QtEnvironment::SetUp();
    kit_.emplace();
  }
  void TearDown() override {
    kit_.reset();
    QtEnvironment::TearDown();
  }

 private:
  std::optional<ui::KitInstances> kit_;
};
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);
}  // namespace
