// The value-or-error template every layer names its results after.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/Result.h"

namespace {

struct Error {
  std::string message;
};
using Result = base::Result<std::unique_ptr<int>, Error>;

TEST(Result, HoldsAValueOrAnError) {
  // A unique_ptr cannot be copied, so this compiles only while Result moves its value in and out.
  Result value(std::make_unique<int>(7));
  ASSERT_TRUE(value);
  // The first star reaches the unique_ptr, the second the int.
  EXPECT_EQ(**value, 7);
  auto taken = std::move(value).value();
  EXPECT_EQ(*taken, 7);

  Result error(Error{"no"});
  EXPECT_FALSE(error.ok());
  EXPECT_FALSE(error.hasValue());
  EXPECT_EQ(error.error().message, "no");
}

TEST(ResultDeathTest, TakingTheWrongSideEndsTheProgram) {
  // This style starts the test program anew for each death statement instead of going on from a
  // bare fork, which matters when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Result error(Error{"no"});
  EXPECT_DEATH(error.value(), "Fatal error: the value of a result that holds an error");
  const Result value(std::make_unique<int>(1));
  EXPECT_DEATH(value.error(), "Fatal error: the error of a result that holds a value");
}

}  // namespace
