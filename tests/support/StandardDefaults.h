#pragma once
// The standard user defaults of a test that makes no services root: a store of the given file,
// UserDefaults::standard() while this lives.

#include <filesystem>
#include <memory>

#include "platform/base/HeldInstance.h"
#include "platform/defaults/UserDefaults.h"

namespace testsupport {

class StandardDefaults {
 public:
  // Without a file, the profile's ("defaults.json" in the test program's configuration folder).
  explicit StandardDefaults(std::filesystem::path file = defaults::UserDefaults::standardFile())
      : store_(std::make_shared<defaults::UserDefaults>(std::move(file))), held_(store_) {}

  defaults::UserDefaults& store() { return *store_; }

 private:
  std::shared_ptr<defaults::UserDefaults> store_;
  base::HeldInstance<defaults::UserDefaults> held_;
};

}  // namespace testsupport
