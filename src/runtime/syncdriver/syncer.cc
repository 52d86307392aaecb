/*
 * Builds the JSON form of a sync status, leaving out fields at their defaults, so a reader must
 * take a missing key as zero, false or empty.
 */
#include "runtime/syncdriver/syncer.h"

#include <utility>

namespace orvane::runtime {

json::Value SyncStatus::ToJSON() const {
  json::Object o;
  if (!state.empty()) o.Set("state", json::Value(state));
  // A default status therefore gives {"pending":0}.
  o.Set("pending", json::Value(pending));
  if (rejected != 0) o.Set("rejected", json::Value(rejected));
  if (conflicts != 0) o.Set("conflicts", json::Value(conflicts));
  if (last_sync != 0) o.Set("lastSync", json::Value(last_sync));
  if (cursor != 0) o.Set("cursor", json::Value(cursor));
  if (foreign) o.Set("foreign", json::Value(true));
  if (!error.empty()) o.Set("error", json::Value(error));
  return json::Value(std::move(o));
}

}  // namespace orvane::runtime
