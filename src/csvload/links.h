// Links between an imported table and the record types an app already has:
// a column whose values are the keys of another type's records becomes a
// reference field filled with those records' identifiers, and an existing
// type whose field names the imported records gets a reference field back.
// Nothing is configured: a column is judged by its header's words and by how
// completely its values are found among the other type's keys.
#ifndef ORVANE_CSVLOAD_LINKS_H_
#define ORVANE_CSVLOAD_LINKS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "csvload/read.h"
#include "design/change.h"
#include "design/field.h"

namespace orvane::csvload {

// An existing record type that imported columns may point at.
struct TargetCollection {
  std::string type;
  std::vector<std::string> fields;  // names, in form order
  std::vector<std::string> labels;  // "" where a field has none
  std::vector<Row> rows;            // per record, KeyString of each field
  std::vector<std::string> uuids;   // per record

  // The field names, a name replaced by its label when the label ends in "#".
  Row KeyHeaders() const;
};

struct Link {
  std::string source_type;
  std::string source_column;
  std::string target_type;
  std::string target_key;
  int64_t distinct = 0;    // values of the source column compared
  int64_t unresolved = 0;  // of those, not held by the target's key column
};

struct ResolvedLink {
  Link link;
  std::string ref_field;
  bool ref_field_exists = false;
  std::unordered_map<std::string, std::string> value_index;
  int level = 0;

  // The target record's UUID for a value, or "".
  std::string UUIDFor(std::string_view value) const;
};

std::pair<std::vector<Link>, std::vector<std::string>> DetectLinks(
    const std::vector<Table>& tables);
// A reference field a record type already has: the types it points at and
// the column an import made it from ("" when a person made it).
struct ReferenceField {
  std::string name;
  std::vector<std::string> targets;
  std::string imported_from;
};
std::vector<ReferenceField> ReferenceFieldsOf(
    const std::vector<design::Field>& fields);

std::pair<std::vector<ResolvedLink>, std::vector<std::string>>
DetectIncomingLinks(const std::vector<TargetCollection>& targets,
                    const std::vector<design::Field>& existing_fields,
                    const Table& imported);

// A link decided earlier resolved against the target's records: the index
// from its key column's values; none when the key is not among the target's
// key headers.
std::optional<ResolvedLink> ResolveLink(const Link& link,
                                        const TargetCollection& target,
                                        std::string ref_field, bool exists);

// The reference field of the source type that already links `source_column`
// to the target (made from that column, or named after the target), or a new
// name. Only a reference field to the target is ever reused: a field of
// another kind that happens to carry the target's name holds the person's own
// values.
std::pair<std::string, bool> ReusableRefField(
    const std::vector<ReferenceField>& references, std::string_view target_type,
    std::string_view source_column, const std::set<std::string>& taken);
std::string RefFieldName(std::string_view target_type,
                         const std::set<std::string>& taken);
std::string RefBase(std::string_view type);

// One "add_field" of a reference field per link whose field is new.
std::vector<design::ChangeOperation> LinkSchemaOps(
    std::string_view imported_type, const std::vector<ResolvedLink>& links);

struct LinkCount {
  int64_t linked = 0;
  int64_t unresolved = 0;
};
// Writes the target UUIDs into the payloads' reference fields; per link, the
// values linked and those that found no record. `field_of` gives the field a
// header was loaded into ("" when none).
std::vector<LinkCount> ApplyLinks(
    std::vector<json::Object>& payloads, const std::vector<ResolvedLink>& links,
    const std::function<std::string(const std::string&)>& field_of);

// ---- Backlinks ----

// An existing record type offered to backlink detection.
struct ExistingCollection {
  std::string type;
  std::vector<std::string> fields;
  std::vector<Row> rows;
  std::vector<std::string> uuids;
  std::vector<ReferenceField> references;  // its reference fields
};

struct Backlink {
  Link link;
  std::string ref_field;
  // Existing record UUID to the imported record UUID it points at, in the
  // existing records' order.
  std::vector<std::pair<std::string, std::string>> assignments;
  int64_t unresolved_records = 0;
  int64_t skipped_linked = 0;
  bool ref_field_exists = false;
};

std::pair<std::vector<Backlink>, std::vector<std::string>> DetectBacklinks(
    const std::vector<ExistingCollection>& existing,
    const TargetCollection& imported);

// "Linked 30 existing Orders to their Customers, using the Customer No
// column.", with the labels of the two types in the singular.
std::string LinkedBackSentence(int64_t linked, std::string_view source_label,
                               std::string_view target_label,
                               std::string_view column);
// "3 Orders could not be linked. ..."
std::string NotLinkedBackNote(int64_t missed, std::string_view source_label,
                              std::string_view column);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_LINKS_H_
