// One record of an app, data and design alike, and who may read and change it.
// Optional fields keep "absent" apart from "empty": the two encode differently
// (see canonical.h).
#ifndef ORVANE_MODEL_DOCUMENT_H_
#define ORVANE_MODEL_DOCUMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace orvane::model {

// An identity list as records hold it. nullopt (never set) encodes as null, an
// empty list as
// []; both admit everyone.
using IdentityList = std::optional<std::vector<std::string>>;

// "nobody": a list side that admits no one in particular. It matches no
// identity, so only the roles that see everything pass.
inline constexpr std::string_view kNobody = "nobody";

// Identity strings: "user:" + user UUID, "group:" + group identifier, "role:" +
// role name.
struct SecurityMeta {
  IdentityList
      readers;  // "readers": who may read; empty or absent means everyone
  IdentityList authors;  // "authors": who may change the record; empty or
                         // absent means everyone

  // True when `readers` is empty or absent, or one of its strings equals one of
  // `identities` (exact, case-sensitive). Roles are not considered here; see
  // security::Identity.
  bool CanRead(const std::vector<std::string>& identities) const;
  // The same over `authors`.
  bool CanWrite(const std::vector<std::string>& identities) const;

  friend bool operator==(const SecurityMeta&, const SecurityMeta&) = default;
};

// Fields in the order of their JSON keys, which is also the canonical order.
// Times are milliseconds since the Unix epoch.
struct Document {
  std::string uuid;      // "uuid"
  std::string app_uuid;  // "appUuid"
  std::string type;      // "type"
  std::optional<std::string>
      parent_uuid;         // "parentUuid": left out when absent, kept when ""
  std::string title;       // "title"
  int64_t created_at = 0;  // "createdAt"
  std::string created_by;  // "createdBy": user UUID
  std::string created_device;  // "createdDevice": device UUID
  int64_t updated_at = 0;      // "updatedAt"
  std::string updated_by;      // "updatedBy"
  std::string updated_device;  // "updatedDevice"
  std::optional<int64_t>
      deleted_at;           // "deletedAt": set while the record is in the trash
  std::string revision_id;  // "revisionId": the head revision
  std::string conflict_state;  // "conflictState": left out when empty
  std::optional<json::Object>
      payload;  // "payload": field values; null when never set
  std::optional<json::Object>
      meta;               // "meta": side data; left out when absent or empty
  SecurityMeta security;  // "security"

  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace orvane::model

#endif  // ORVANE_MODEL_DOCUMENT_H_
