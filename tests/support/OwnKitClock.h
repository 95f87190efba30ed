#pragma once
// The widget test programs that link the kit hold its clock (KitClock::current()) in their
// environment (KitEnvironment.cpp), on Qt's timers as in the app. A test that moves time by hand
// holds its own clock instead while an OwnKitClock lives.

#include "ui/KitClock.h"

namespace testsupport {

class OwnKitClock {
 public:
  // `clock` is the kit's clock until this goes, then Qt's timers again. Not owned.
  explicit OwnKitClock(ui::KitClock& clock);
  ~OwnKitClock();
  OwnKitClock(const OwnKitClock&) = delete;
  OwnKitClock& operator=(const OwnKitClock&) = delete;
};

}  // namespace testsupport
