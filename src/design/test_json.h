// Test helper: JSON literals.
#ifndef ORVANE_DESIGN_TEST_JSON_H_
#define ORVANE_DESIGN_TEST_JSON_H_

#include <gtest/gtest.h>

#include <string_view>

#include "base/json.h"

namespace orvane::design::test_json {

// Bad JSON fails the running test without ending it, and the caller goes on with a default Value.
inline json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Valid JSON of another kind gives an empty object, with no failure.
inline json::Object Obj(std::string_view text) {
  json::Value v = J(text);
  return v.is_object() ? v.as_object() : json::Object();
}

}  // namespace orvane::design::test_json

#endif  // ORVANE_DESIGN_TEST_JSON_H_
