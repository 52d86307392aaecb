// The history of one record, derived each time it is asked for by comparing
// the snapshots of consecutive revisions: created, trashed, taken out of the
// trash, restored to an earlier version, renamed; a field set, cleared,
// changed or edited; a list item added or removed; a file attached, replaced
// or detached. Values come as people read them (option labels, "Yes"/"No",
// numbers without trailing zeros), so the screen only has to word them.
//
// Pure computation over its arguments: safe from any number of threads.
#ifndef ORVANE_HISTORY_HISTORY_H_
#define ORVANE_HISTORY_HISTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "design/form.h"

namespace orvane::history {

// One revision as the history sees it.
struct Revision {
  std::string uuid{};
  std::string op{};           // "create", "update", "delete", "restore", ...
  std::string author{};       // as stored with the revision
  std::string author_name{};  // display name, or empty
  std::string device{};
  int64_t client_time = 0;  // milliseconds since the Unix epoch
  // For a restore to an earlier version: the revision restored from, when
  // known.
  std::string source_rev_id{};
  std::string snapshot{};  // the record's JSON
};

struct Event {
  std::string id{};
  std::string rev_id{};
  std::string author_id{};
  std::string author_name{};
  std::string device{};
  int64_t timestamp = 0;
  std::string field{};        // the payload key, for field events
  std::string field_label{};  // its label
  std::string verb{};
  std::optional<std::string> from{};  // the value before, when the verb has one
  std::optional<std::string> to{};    // the value after, when the verb has one
  std::string source_rev_id{};        // "restored": the revision restored from
  std::string note{};                 // "replaced": the new version's note
  std::vector<Event> changes{};       // "restored": its field and file events
};

// {"id", "revId", "authorId", "authorName"?, "device"?, "timestamp",
//  "field"?, "fieldLabel"?, "verb", "from"?, "to"?, "sourceRevId"?, "note"?,
//  "changes"?}: optional keys only when not empty, "from" and "to" when set.
json::Value ToJson(const Event& event);

// The events of a record's revisions (given oldest first), newest first;
// events of equal time keep the order they were made in. `form` is the form
// of the record's type (may be null) and `title_field` the name of the type's
// title field (may be empty). Whatever cannot be decoded is passed over.
std::vector<Event> EventsWith(const std::vector<Revision>& revisions,
                              const design::Form* form,
                              std::string_view title_field);

}  // namespace orvane::history

#endif  // ORVANE_HISTORY_HISTORY_H_
