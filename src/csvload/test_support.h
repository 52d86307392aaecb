// What the import's tests share: a field of a record type in one call.
#ifndef ORVANE_CSVLOAD_TEST_SUPPORT_H_
#define ORVANE_CSVLOAD_TEST_SUPPORT_H_

#include <string>
#include <utility>

#include "design/field.h"

namespace orvane::csvload::testing_util {

inline design::Field F(std::string name, std::string label = "",
                       std::string type = "text", bool required = false) {
  design::Field f;
  f.name = std::move(name);
  f.label = std::move(label);
  f.type = std::move(type);
  f.required = required;
  return f;
}

}  // namespace orvane::csvload::testing_util

#endif  // ORVANE_CSVLOAD_TEST_SUPPORT_H_
