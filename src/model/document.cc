/*
 * Answers both access questions with one list check, Admits, applied to readers or authors.
 */
#include "model/document.h"

#include <algorithm>

namespace orvane::model {
namespace {

bool Admits(const IdentityList& list,
            const std::vector<std::string>& identities) {
  // An absent or empty list admits everyone, even a caller with no identities. Otherwise one exact
  // match is enough.
  if (!list.has_value() || list->empty()) return true;
  return std::ranges::any_of(*list, [&](const std::string& s) {
    return std::ranges::find(identities, s) != identities.end();
  });
}

}  // namespace

bool SecurityMeta::CanRead(const std::vector<std::string>& identities) const {
  return Admits(readers, identities);
}

bool SecurityMeta::CanWrite(const std::vector<std::string>& identities) const {
  return Admits(authors, identities);
}

}  // namespace orvane::model
