#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace common {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return failure(std::to_string(n) + " is odd");
  return n / 2;
}

// A caller of another type hands the failure on as it came.
Result<std::string> halfText(int n) {
  const Result<int> h = half(n);
  if (!h) return h.failed();
  return std::to_string(*h);
}

TEST(Result, AValueOrTheReasonOfTheCallThatFailed) {
  const Result<int> four = half(8);
  ASSERT_TRUE(four);
  EXPECT_EQ(*four, 4);
  EXPECT_EQ(four.error(), "");
  const Result<int> odd = half(7);
  EXPECT_FALSE(odd);
  EXPECT_EQ(odd.error(), "7 is odd");
  EXPECT_EQ(halfText(10).value(), "5");
  EXPECT_EQ(halfText(3).error(), "3 is odd");
}

TEST(Result, NoValueIsSuccessOrAReason) {
  const Result<> done;
  EXPECT_TRUE(done);
  EXPECT_EQ(done.error(), "");
  const Result<> refused = failure("disk full");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), "disk full");
  EXPECT_EQ(Result<int>(refused.failed()).error(), "disk full");
}

TEST(Result, ValueThrowsTheReasonWhenThereIsNone) {
  Result<int> odd = half(5);
  try {
    (void)odd.value();
    ADD_FAILURE() << "a value from a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "5 is odd");
  }
  EXPECT_THROW((void)half(1).value(), std::runtime_error);
}

TEST(Result, AValueThatOnlyMovesIsTakenOutOfATemporary) {
  auto make = [](bool ok) -> Result<std::unique_ptr<int>> {
    if (!ok) return failure("none");
    return std::make_unique<int>(42);
  };
  const std::unique_ptr<int> taken = make(true).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 42);
  Result<std::unique_ptr<int>> held = make(true);
  EXPECT_EQ(*held.value(), 42) << "an lvalue's value is lent, not moved out";
  EXPECT_NE(*held, nullptr);
}

}  // namespace
}  // namespace common
