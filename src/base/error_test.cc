/*
 * Sends a failure through two layers of the error macros and checks that the kind survives while
 * the message gains a prefix per layer. It also covers the fixed texts and typed payloads.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::base {
namespace {

struct StaleList {
  std::vector<std::string> names;
};

Result<int> FailsNotFound() { return Fail(ErrorKind::kNotFound); }

// The return is never reached: FailsNotFound fails on every call, so the macro returns its error
// with "open app a1: " in front.
Result<int> Layered() {
  ORVANE_ASSIGN_OR_RETURN(int v, FailsNotFound(), "open app a1");
  return v + 1;
}

Status LayeredStatus() {
  // Only the error is passed on, so a Result<int> can be checked inside a function that returns
  // Status.
  ORVANE_RETURN_IF_ERROR(Layered(), "runtime");
  return Ok();
}

TEST(ErrorTest, SentinelKindsHaveTheirText) {
  EXPECT_EQ(Error(ErrorKind::kNotFound).message(), "document not found");
  EXPECT_EQ(Error(ErrorKind::kStaleBase).message(), "stale base revision");
  EXPECT_EQ(Error(ErrorKind::kForbidden).message(), "forbidden");
  EXPECT_EQ(Error(ErrorKind::kValidation).message(), "validation failed");
  EXPECT_EQ(Error(ErrorKind::kDeleted).message(), "document is deleted");
  EXPECT_EQ(Error(ErrorKind::kRevisionNotFound).message(), "revision not found");
  // kInternal has no text of its own and shows the "error" fallback.
  EXPECT_EQ(Error(ErrorKind::kInternal).message(), "error");
}

TEST(ErrorTest, WrappingKeepsKindAndPayload) {
  auto s = LayeredStatus();
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(s.error().message(), "runtime: open app a1: document not found");

  Error e = Error(ErrorKind::kInvalidArgument, "stale")
                .WithPayload(StaleList{{"Clients", "Jobs"}})
                .Wrap("commit");
  const StaleList* p = e.Payload<StaleList>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->names.size(), 2u);
  // A payload is found only under its exact type; another type, or no payload at all, gives null.
  EXPECT_EQ(e.Payload<int>(), nullptr);
  EXPECT_EQ(Error(ErrorKind::kInternal).Payload<StaleList>(), nullptr);
}

}  // namespace
}  // namespace orvane::base
