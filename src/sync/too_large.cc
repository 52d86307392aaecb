/*
 * Turns the list of records too large to download into a sentence for a person, and keeps that
 * list as JSON in the app's manifest. StoreTooLarge replaces the stored list as a whole and
 * LoadTooLarge reads it back, so a caller changes it by loading, editing and storing. Reading is
 * lenient about damaged content but passes on a failure of the database itself.
 */
#include "sync/too_large.h"

#include <fmt/format.h>

#include "appdb/manifest.h"
#include "base/json.h"

namespace orvane::sync {
namespace {

// A record as a person knows it: its title in quotes, else its identifier.
std::string Named(const TooLargeRecord& r) {
  // Megabytes here are decimal, with one digit after the point: 12,345,678 bytes show as 12.3 MB.
  const std::string name = r.title.empty() ? r.doc_uuid : "“" + r.title + "”";
  return fmt::format("{} ({:.1f} MB)", name,
                     static_cast<double>(r.bytes) / 1'000'000);
}

// At most three names, then how many more.
constexpr size_t kNamed = 3;

}  // namespace

std::string TooLargeText(const std::vector<TooLargeRecord>& records) {
  if (records.empty()) return "";
  if (records.size() == 1) {
    return "The record " + Named(records[0]) +
           " is too large to download to this device, so its latest version "
           "is missing here; everything else syncs as usual. Make it smaller "
           "on a device that has it.";
  }
  std::vector<std::string> names;
  // With five records this takes three names and the next step adds "2 more"; with exactly three
  // nothing is added.
  for (size_t i = 0; i < records.size() && i < kNamed; ++i) {
    names.push_back(Named(records[i]));
  }
  if (records.size() > kNamed) {
    names.push_back(fmt::format("{} more", records.size() - kNamed));
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last entry is joined with "and", the earlier ones with commas: "A and B" for two
    // records, "A, B, C and 2 more" for five.
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return fmt::format(
      "{} records are too large to download to this device, so their latest "
      "versions are missing here: {}; everything else syncs as usual. Make "
      "them smaller on "
      "a device that has them.",
      records.size(), list);
}

base::Result<std::vector<TooLargeRecord>> LoadTooLarge(appdb::Querier& q) {
  std::vector<TooLargeRecord> out;
  auto text = appdb::ManifestValue(q, kTooLargeKey);
  if (!text) {
    // A missing key is the normal case of an app that has stored no such list, so it is told apart
    // from a failed read.
    if (appdb::IsManifestKeyMissing(text.error())) return out;
    return base::Fail(std::move(text).error().Wrap("read records too large"));
  }
  auto parsed = json::Parse(*text);
  if (!parsed || !parsed->is_array()) return out;
  for (const json::Value& item : parsed->as_array()) {
    if (!item.is_object()) continue;
    // A member that is missing or not a string reads as empty text.
    auto text_of = [&](std::string_view key) {
      const json::Value* v = item.Find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    TooLargeRecord r;
    r.doc_uuid = text_of("docUuid");
    r.revision_uuid = text_of("revisionUuid");
    r.title = text_of("title");
    if (const json::Value* b = item.Find("bytes")) {
      r.bytes = b->GetInt64().value_or(0);
    }
    // Without an identifier the entry names no record, so it is dropped; a missing title or size
    // is tolerated.
    if (!r.doc_uuid.empty()) out.push_back(std::move(r));
  }
  return out;
}

base::Status StoreTooLarge(appdb::Querier& q,
                           const std::vector<TooLargeRecord>& records) {
  // An empty list is written as "[]" and the key stays, which loads as no records.
  json::Array list;
  for (const TooLargeRecord& r : records) {
    list.push_back(
        json::Value(json::Object{{"docUuid", json::Value(r.doc_uuid)},
                                 {"revisionUuid", json::Value(r.revision_uuid)},
                                 {"title", json::Value(r.title)},
                                 {"bytes", json::Value(r.bytes)}}));
  }
  ORVANE_RETURN_IF_ERROR(
      appdb::SetManifestValue(q, kTooLargeKey,
                              json::WriteCompact(json::Value(std::move(list)))),
      "store records too large");
  return base::Ok();
}

}  // namespace orvane::sync
