#pragma once
// The default notification center of a test that makes no services root: a center of its own,
// NotificationCenter::defaultCenter() while this lives.

#include <memory>

#include "platform/base/HeldInstance.h"
#include "platform/dispatch/NotificationCenter.h"

namespace testsupport {

class DefaultCenter {
 public:
  dispatch::NotificationCenter& center() { return *center_; }

 private:
  std::shared_ptr<dispatch::NotificationCenter> center_ =
      std::make_shared<dispatch::NotificationCenter>();
  base::HeldInstance<dispatch::NotificationCenter> held_{center_};
};

}  // namespace testsupport
