// The health report of one app's database and sync state, and the support
// bundle: the same report without anything that names the app or its people,
// written for the user to send.
#ifndef ORVANE_DIAGNOSTICS_DIAGNOSTICS_H_
#define ORVANE_DIAGNOSTICS_DIAGNOSTICS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::diagnostics {

struct ProfileInfo {
  std::string app_uuid;
  std::string app_name;
  std::string device_uuid;
  int64_t last_sync = 0;  // ms; 0 when none
  int64_t cursor = 0;
  int64_t pending_changes = 0;
  int64_t rejected_changes = 0;
  int64_t conflicts = 0;
  int64_t pending_attachments = 0;
};

struct Report : ProfileInfo {
  std::string db_integrity;
  std::string encryption_mode;
  int64_t fts_count = 0;
  int64_t doc_count = 0;
  int64_t revision_count = 0;
  int64_t schema_version = 0;
  int64_t generated_at = 0;  // ms

  // Every key, the app's name included.
  json::Value ToJSON() const;
  // Every key but "appName", in sorted order.
  json::Object Redacted() const;
};

// Fills a report from the database. The report comes back as far as it was
// filled also beside an error. `now_ms` 0 takes the clock.
struct Collected {
  Report report;
  base::Status status;
};
Collected Collect(appdb::Querier* db, const ProfileInfo& info,
                  int64_t now_ms = 0);

// Writes {"kind": "orvane-support-bundle", "generatedAt", "reports": [the
// redacted reports]} through `write`: indented by two spaces, HTML characters
// escaped, with a final line feed. Error: "write support bundle: ...".
base::Status WriteBundle(
    const std::vector<Report>& reports,
    const std::function<base::Status(std::string_view bytes)>& write,
    int64_t now_ms = 0);

}  // namespace orvane::diagnostics

#endif  // ORVANE_DIAGNOSTICS_DIAGNOSTICS_H_
