// The holder through which a name the system gives reaches the composition root's object.
#include <gtest/gtest.h>

#include <memory>

#include "platform/base/HeldInstance.h"

namespace {

struct Held {
  int value = 0;
};

TEST(HeldInstance, ViewsTheLivingHoldersObjectAndRefusesASecondHolder) {
  using base::HeldInstance;
  EXPECT_EQ(HeldInstance<Held>::object(), nullptr) << "none before a holder";
  {
    auto object = std::make_shared<Held>(Held{7});
    // The inner block bounds the holder's life, so the checks after it see the state once it is
    // destroyed.
    HeldInstance<Held> holder(object);
    EXPECT_EQ(HeldInstance<Held>::object(), object);
    EXPECT_EQ(&HeldInstance<Held>::held(), object.get());
    // A death test runs its statement in a child process, so the abort there leaves this process
    // and its first holder as they were.
    EXPECT_DEATH(HeldInstance<Held> second(std::make_shared<Held>()), "a second holder");
  }
  EXPECT_EQ(HeldInstance<Held>::object(), nullptr) << "none once the holder has gone";
  EXPECT_DEATH(HeldInstance<Held>::held(), "no root holds");
  HeldInstance<Held> later(std::make_shared<Held>(Held{8}));
  EXPECT_EQ(HeldInstance<Held>::object()->value, 8) << "a later holder is the process's one";
}

}  // namespace
