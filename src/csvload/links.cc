/*
 * Finds columns whose values are keys of another table's rows and turns them into reference fields
 * holding record UUIDs. DetectLinks does the judging for both directions: DetectIncomingLinks runs
 * it over the imported table and the existing types together, DetectBacklinks over one existing
 * type and the imported table at a time. An ambiguous match becomes a note for the user instead of
 * a link. Values are compared only after normalising both sides at the key column's level, so an
 * index is useless without the level it was built at. For incoming links, LinkSchemaOps then adds
 * the new fields and ApplyLinks fills the payloads.
 */
#include "csvload/links.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include "csvload/analysis.h"
#include "csvload/linkkeys.h"
#include "csvload/names.h"
#include "csvload/words.h"
#include "design/related.h"

namespace orvane::csvload {
namespace {

// A key column that passed ContainedIn for one header. `distinct` leaves out skipped placeholders,
// and `unresolved` is a part of it.
struct Hit {
  std::string target;
  std::string key;
  int64_t distinct = 0;
  int64_t unresolved = 0;
};

// The key index of every key column a detection tests, built once.
class KeyIndexes {
 public:
  // Keeps a reference, so the tables must outlive this object and stay unchanged while cached
  // indexes are in use.
  explicit KeyIndexes(const std::vector<Table>& tables) : tables_(tables) {}
  // Builds the index at the first request. The returned reference stays valid as more columns are
  // added, since each index has its own allocation.
  const KeyIndex& Of(size_t table, size_t column) {
    auto& slot = cache_[{table, column}];
    if (!slot) {
      std::vector<std::string> keys;
      for (const Row& r : tables_[table].rows) {
        if (column >= r.size()) continue;
        std::string_view v = Trim(r[column]);
        if (!Blankish(v)) keys.emplace_back(v);
      }
      slot = std::make_unique<KeyIndex>(BuildKeyIndex(keys));
    }
    return *slot;
  }

 private:
  const std::vector<Table>& tables_;
  std::map<std::pair<size_t, size_t>, std::unique_ptr<KeyIndex>> cache_;
};

// The key test of a column's distinct values against one key column.
bool ContainedIn(const std::vector<std::string>& values, const KeyIndex& key,
                 int64_t& compared, int64_t& unresolved) {
  compared = 0;
  unresolved = 0;
  for (const std::string& v : values) {
    // The value is normalised at the level of the key column, not one of its own, or equal keys
    // could look different.
    const bool found = key.index.count(NormLevel(v, key.level)) > 0;
    // A placeholder such as "0" counts neither for nor against the match, unless the key column
    // really holds it.
    if (PlaceholderKey(Lower(v)) && !found) continue;
    ++compared;
    if (!found) ++unresolved;
  }
  // Integer division sets the tolerance: up to 19 compared values allow no miss, 20 allow one and
  // 40 allow two. A single value is too little evidence.
  return compared >= 2 && unresolved <= compared * 5 / 100;
}

std::vector<std::string> DistinctValues(const std::vector<Row>& rows,
                                        size_t column) {
  std::vector<std::string> out;
  // Holds views into the cells of `rows`. Values are told apart by exact text after trimming, so
  // "A1" and "a1" count as two.
  std::unordered_set<std::string_view> seen;
  for (const Row& r : rows) {
    if (column >= r.size()) continue;
    std::string_view v = Trim(r[column]);
    if (Blankish(v) || !seen.insert(v).second) continue;
    out.emplace_back(v);
  }
  return out;
}

std::string Lowered(std::string_view s) { return Lower(s); }

// The value index of one column of the target's rows at the key level of
// that column's non-blank values.
std::pair<int, std::unordered_map<std::string, std::string>> IndexColumn(
    const std::vector<Row>& rows, const std::vector<std::string>& uuids,
    size_t column) {
  std::vector<std::string> values;
  values.reserve(rows.size());
  // Blanks are kept here so that position i still belongs to uuids[i].
  for (const Row& r : rows) values.emplace_back(Trim(CellAt(r, column)));
  // Blanks are left out of the level's choice: two of them would be a repeat and no level could
  // keep the values distinct.
  const int level = BuildKeyIndex(NonBlankOf(values)).level;
  std::unordered_map<std::string, std::string> index;
  for (size_t i = 0; i < values.size() && i < uuids.size(); ++i) {
    if (Blankish(values[i])) continue;
    // When two rows normalise to the same key, the later row's UUID replaces the earlier one.
    index[NormLevel(values[i], level)] = uuids[i];
  }
  return {level, std::move(index)};
}

}  // namespace

Row TargetCollection::KeyHeaders() const {
  Row out = fields;
  // Replaces names in place, so a position in the result is still the column's position in the
  // rows. A field "customer_no" labelled "Customer #" appears as "Customer #".
  for (size_t i = 0; i < out.size() && i < labels.size(); ++i) {
    if (Trim(labels[i]).ends_with("#")) out[i] = labels[i];
  }
  return out;
}

std::string ResolvedLink::UUIDFor(std::string_view value) const {
  // Must use the level the index was built at, because its keys are stored already normalised.
  auto it = value_index.find(NormLevel(value, level));
  return it == value_index.end() ? "" : it->second;
}

std::pair<std::vector<Link>, std::vector<std::string>> DetectLinks(
    const std::vector<Table>& tables) {
  std::vector<std::vector<size_t>> keys;
  // A table's own key columns serve as possible targets, and the loop below leaves them out as
  // sources.
  for (const Table& t : tables) keys.push_back(KeyColumns(t.header, t.rows));
  KeyIndexes indexes(tables);
  std::vector<Link> links;
  std::vector<std::string> notes;
  for (size_t s = 0; s < tables.size(); ++s) {
    const Table& S = tables[s];
    struct Pointing {
      std::string header;
      Hit hit;
    };
    std::vector<Pointing> pointing;
    for (size_t k = 0; k < S.header.size(); ++k) {
      // A column that identifies its own rows is not taken for a pointer to another table, even if
      // its values match there.
      if (std::find(keys[s].begin(), keys[s].end(), k) != keys[s].end())
        continue;
      const std::string& h = S.header[k];
      std::vector<std::string> values = DistinctValues(S.rows, k);
      // ContainedIn needs at least two compared values, so the search would fail anyway.
      if (values.size() < 2) continue;
      std::vector<Hit> hits;
      std::vector<Hit> plain;
      for (size_t t = 0; t < tables.size(); ++t) {
        const Table& T = tables[t];
        // Tables of the same type are skipped too, so no type gets a link to itself.
        if (t == s || T.type == S.type) continue;
        const bool named = NamesTarget(h, T.type, S.type);
        for (size_t c : keys[t]) {
          int64_t compared = 0, unresolved = 0;
          if (!ContainedIn(values, indexes.Of(t, c), compared, unresolved))
            continue;
          Hit hit{T.type, T.header[c], compared, unresolved};
          // Without a fitting header the match can only lead to a note, so the first matching key
          // column of a table is enough. For a named target all of its key columns are collected,
          // to be weighed below.
          if (!named) {
            plain.push_back(std::move(hit));
            break;
          }
          hits.push_back(std::move(hit));
        }
      }
      // One target at a time: several hits on one target keep the one whose
      // key reads like the header, when exactly one does.
      std::vector<std::string> order;
      std::map<std::string, std::vector<Hit>> by_target;
      for (Hit& hit : hits) {
        if (!by_target.count(hit.target)) order.push_back(hit.target);
        by_target[hit.target].push_back(std::move(hit));
      }
      std::vector<Hit> left;
      for (const std::string& target : order) {
        std::vector<Hit>& group = by_target[target];
        if (group.size() > 1) {
          std::vector<Hit> same;
          for (const Hit& hit : group) {
            // For the header "Customer No" with hits on "id" and "customer_no", only the second
            // normalises to the same "customerno" and wins. If none or several do, the whole group
            // stays and the header counts as ambiguous.
            if (NormName(hit.key) == NormName(h)) same.push_back(hit);
          }
          if (same.size() == 1) group = std::move(same);
        }
        for (Hit& hit : group) left.push_back(std::move(hit));
      }
      if (left.size() == 1) {
        pointing.push_back(Pointing{h, std::move(left[0])});
      } else if (left.empty()) {
        // Speaks up only if a single table matches and the header does not read as a measure,
        // since small numbers in a quantity column can easily be found among numeric keys.
        if (plain.size() == 1 && !MeasureHeader(h)) {
          const std::string target = TypeLabel(plain[0].target);
          notes.push_back(fmt::format(
              "{} column \"{}\" was left as plain data, but every value in it "
              "is also a {} {}. If it is meant to point at {}, rename the "
              "column to something like \"{} ID\" and import it again.",
              TypeLabel(S.type), h, target, plain[0].key, target, target));
        }
      } else {
        std::vector<std::string> targets;
        for (const Hit& hit : left) targets.push_back(hit.target);
        notes.push_back(fmt::format(
            "{}.{} could point at {}, so it was left as plain data.", S.type, h,
            Join(targets, " or ")));
      }
    }
    std::vector<std::string> order;
    // The pointers refer to elements of `pointing`, which must not grow from here on.
    std::map<std::string, std::vector<const Pointing*>> by_target;
    for (const Pointing& p : pointing) {
      if (!by_target.count(p.hit.target)) order.push_back(p.hit.target);
      by_target[p.hit.target].push_back(&p);
    }
    for (const std::string& target : order) {
      const auto& group = by_target[target];
      // Two columns such as "billing_customer_id" and "ship_to_customer_id" may both match
      // customers. Neither is preferred: both are named in a note and no link is made.
      if (group.size() > 1) {
        std::vector<std::string> headers;
        for (const Pointing* p : group) headers.push_back(p->header);
        notes.push_back(fmt::format(
            "{} has more than one column pointing at {} ({}), so none was "
            "linked.",
            S.type, target, Join(headers, ", ")));
        continue;
      }
      const Pointing& p = *group[0];
      links.push_back(Link{S.type, p.header, target, p.hit.key, p.hit.distinct,
                           p.hit.unresolved});
    }
  }
  return {std::move(links), std::move(notes)};
}

std::string RefBase(std::string_view type) {
  std::string s;
  bool gap = false;
  for (char c : LowerAscii(type)) {
    if (IsAsciiLower(c) || IsAsciiDigit(c)) {
      // A run of other characters becomes one underscore, and only between kept ones, so none
      // stands at the start or the end.
      if (gap && !s.empty()) s.push_back('_');
      gap = false;
      s.push_back(c);
    } else {
      gap = true;
    }
  }
  for (std::string_view prefix : {"tbl_", "tbl", "qry_", "qry", "dbo_", "t_"}) {
    // A prefix goes only if at least three characters remain, so "tblab" is left whole.
    if (s.starts_with(prefix) && s.size() > prefix.size() + 2) {
      s.erase(0, prefix.size());
      // "tbl_ab" is too short to lose "tbl_" but long enough to lose "tbl", which leaves "_ab" and
      // this underscore to remove.
      if (s.starts_with("_")) s.erase(0, 1);
      break;
    }
  }
  std::string single = Singularize(s);
  std::string entity = EntityOf(type);
  // Prefers the form that keeps underscores between words, as long as it names the same entity as
  // EntityOf; otherwise the entity itself is used.
  return NormName(single) == entity ? single : entity;
}

std::string RefFieldName(std::string_view target_type,
                         const std::set<std::string>& taken) {
  std::string base = RefBase(target_type);
  // A type name without ASCII letters or digits leaves nothing to build a name from.
  if (base.empty()) base = "ref";
  // The base is in lower case, so `taken` must hold lower-cased names or a clash goes unnoticed.
  // For "customer" the tries run "customer", "customer_ref", "customer_ref3", "customer_ref4" and
  // so on.
  if (!taken.count(base)) return base;
  if (!taken.count(base + "_ref")) return base + "_ref";
  for (int n = 3;; ++n) {
    std::string candidate = base + "_ref" + std::to_string(n);
    if (!taken.count(candidate)) return candidate;
  }
}

std::optional<ResolvedLink> ResolveLink(const Link& link,
                                        const TargetCollection& target,
                                        std::string ref_field, bool exists) {
  Row key_headers = target.KeyHeaders();
  // The link's key was recorded as a key header, possibly a label, so it is looked up there and
  // not among the plain field names.
  auto key = std::find(key_headers.begin(), key_headers.end(), link.target_key);
  if (key == key_headers.end()) return std::nullopt;
  auto [level, index] =
      IndexColumn(target.rows, target.uuids,
                  static_cast<size_t>(key - key_headers.begin()));
  return ResolvedLink{link, std::move(ref_field), exists, std::move(index),
                      level};
}

std::vector<ReferenceField> ReferenceFieldsOf(
    const std::vector<design::Field>& fields) {
  std::vector<ReferenceField> out;
  for (const design::Field& f : fields) {
    if (f.type != "reference" || !f.reference) continue;
    ReferenceField r{f.name, f.reference->Targets(), ""};
    // Reads back the source column that LinkSchemaOps stores as "importedFrom". Where it is absent
    // or not a text, `imported_from` stays "".
    const json::Value* extra = f.extra.Find("extra");
    const json::Value* from = extra != nullptr && extra->is_object()
                                  ? extra->Find("importedFrom")
                                  : nullptr;
    if (from != nullptr && from->is_string())
      r.imported_from = from->as_string();
    out.push_back(std::move(r));
  }
  return out;
}

std::pair<std::string, bool> ReusableRefField(
    const std::vector<ReferenceField>& references, std::string_view target_type,
    std::string_view source_column, const std::set<std::string>& taken) {
  auto to_target = [&](const ReferenceField& r) {
    return std::find(r.targets.begin(), r.targets.end(), target_type) !=
           r.targets.end();
  };
  // The field an earlier import made from this column: "customer_no" as a
  // field and "Customer No" as a header are one column.
  const std::string column = NormalizeHeader(source_column);
  for (const ReferenceField& r : references) {
    // An empty column name must not match, or it would equal the "" of each field that no import
    // made.
    if (to_target(r) && !column.empty() &&
        NormalizeHeader(r.imported_from) == column) {
      return {r.name, true};
    }
  }
  // The name is tried only after no field matched by source column, so a recorded origin outweighs
  // a fitting name wherever the two fields stand.
  const std::string e = EntityOf(target_type);
  for (const ReferenceField& r : references) {
    if (to_target(r) && NormName(r.name) == e) return {r.name, true};
  }
  return {RefFieldName(target_type, taken), false};
}

std::pair<std::vector<ResolvedLink>, std::vector<std::string>>
DetectIncomingLinks(const std::vector<TargetCollection>& targets,
                    const std::vector<design::Field>& existing_fields,
                    const Table& imported) {
  std::vector<Table> tables;
  tables.push_back(
      Table{imported.header, imported.rows, {}, imported.type, ""});
  // Key headers are used instead of field names, so a label ending in "#" can mark a column as a
  // key.
  for (const TargetCollection& t : targets) {
    tables.push_back(Table{t.KeyHeaders(), t.rows, {}, t.type, ""});
  }
  auto [links, notes] = DetectLinks(tables);
  // Holds the file's headers as well as the existing fields: a file with a "customer" column gets
  // its link in "customer_ref", and the column's own values are not overwritten.
  std::set<std::string> taken;
  for (const std::string& h : imported.header) taken.insert(Lowered(h));
  for (const design::Field& f : existing_fields) taken.insert(Lowered(f.name));
  const std::vector<ReferenceField> references =
      ReferenceFieldsOf(existing_fields);
  std::vector<ResolvedLink> resolved;
  for (const Link& link : links) {
    // DetectLinks also reports links from existing types to the import and among the existing
    // types, which do not belong here.
    if (link.source_type != imported.type) continue;
    auto target = std::find_if(
        targets.begin(), targets.end(),
        [&](const TargetCollection& t) { return t.type == link.target_type; });
    if (target == targets.end()) continue;
    Row key_headers = target->KeyHeaders();
    // This is the one case in which ResolveLink returns nothing, so its result can be dereferenced
    // below.
    if (std::find(key_headers.begin(), key_headers.end(), link.target_key) ==
        key_headers.end()) {
      continue;
    }
    auto [field, exists] = ReusableRefField(references, link.target_type,
                                            link.source_column, taken);
    // Reserves the name, so that the next link cannot be given the same new field.
    taken.insert(Lowered(field));
    resolved.push_back(*ResolveLink(link, *target, field, exists));
  }
  return {std::move(resolved), std::move(notes)};
}

std::vector<design::ChangeOperation> LinkSchemaOps(
    std::string_view imported_type, const std::vector<ResolvedLink>& links) {
  std::vector<design::ChangeOperation> ops;
  for (const ResolvedLink& l : links) {
    if (l.ref_field_exists) continue;
    // "importedFrom" records the column's header, by which ReusableRefField finds this field again
    // in a later import.
    json::Object field{
        {"name", json::Value(l.ref_field)},
        {"label", json::Value(TypeLabel(l.ref_field))},
        {"type", json::Value("reference")},
        {"reference", json::Value(json::Object{
                          {"targetType", json::Value(l.link.target_type)}})},
        {"extra", json::Value(json::Object{
                      {"importedFrom", json::Value(l.link.source_column)}})}};
    ops.push_back(design::ChangeOperation{
        "add_field", json::Object{{"documentType", json::Value(imported_type)},
                                  {"field", json::Value(std::move(field))}}});
  }
  return ops;
}

std::vector<LinkCount> ApplyLinks(
    std::vector<json::Object>& payloads, const std::vector<ResolvedLink>& links,
    const std::function<std::string(const std::string&)>& field_of) {
  std::vector<LinkCount> counts;
  for (const ResolvedLink& l : links) {
    LinkCount count;
    std::string key = field_of ? field_of(l.link.source_column) : "";
    // Without a mapping, or when it gives "", the payload is searched under the header itself.
    if (key.empty()) key = l.link.source_column;
    for (json::Object& payload : payloads) {
      const json::Value* v = payload.Find(key);
      // A payload without the field counts as neither linked nor unresolved, and so does a blank
      // value below.
      if (v == nullptr) continue;
      // Payload values may be numbers, while the index is keyed by text: 1234567 has to become
      // "1234567" first.
      std::string s = KeyString(v);
      if (Blankish(s)) continue;
      std::string uuid = l.UUIDFor(s);
      if (uuid.empty()) {
        // A placeholder such as "0" is not blank, so it is counted here when no record has it,
        // although ContainedIn ignored it.
        ++count.unresolved;
        continue;
      }
      payload.Set(l.ref_field, json::Value(std::move(uuid)));
      ++count.linked;
    }
    // One count per link, zeros included, so the result runs parallel to `links`.
    counts.push_back(count);
  }
  return counts;
}

std::pair<std::vector<Backlink>, std::vector<std::string>> DetectBacklinks(
    const std::vector<ExistingCollection>& existing,
    const TargetCollection& imported) {
  std::vector<Backlink> out;
  std::vector<std::string> notes;
  const Row key_headers = imported.KeyHeaders();
  for (const ExistingCollection& e : existing) {
    if (e.type == imported.type) continue;
    // Each existing type is tested alone against the import, so other existing types cannot
    // compete as targets and make a column ambiguous.
    std::vector<Table> tables = {
        Table{e.fields, e.rows, {}, e.type, ""},
        Table{key_headers, imported.rows, {}, imported.type, ""}};
    auto [links, found_notes] = DetectLinks(tables);
    notes.insert(notes.end(), found_notes.begin(), found_notes.end());
    // The new field goes on the existing type, so only that type's names matter, not the import's
    // headers.
    std::set<std::string> taken;
    for (const std::string& f : e.fields) taken.insert(Lowered(f));
    for (const Link& link : links) {
      if (link.source_type != e.type || link.target_type != imported.type)
        continue;
      auto j =
          std::find(key_headers.begin(), key_headers.end(), link.target_key);
      auto k = std::find(e.fields.begin(), e.fields.end(), link.source_column);
      if (j == key_headers.end() || k == e.fields.end()) continue;
      auto [level, index] =
          IndexColumn(imported.rows, imported.uuids,
                      static_cast<size_t>(j - key_headers.begin()));
      auto [field, exists] = ReusableRefField(e.references, imported.type,
                                              link.source_column, taken);
      Backlink b;
      b.link = link;
      b.ref_field = field;
      b.ref_field_exists = exists;
      const size_t source = static_cast<size_t>(k - e.fields.begin());
      size_t held = 0;
      if (exists) {
        held = static_cast<size_t>(
            std::find(e.fields.begin(), e.fields.end(), field) -
            e.fields.begin());
      }
      for (size_t m = 0; m < e.rows.size() && m < e.uuids.size(); ++m) {
        // A record whose reference field is already filled keeps its value, even if its key would
        // lead to another imported record.
        if (exists && !Blankish(Trim(CellAt(e.rows[m], held)))) {
          ++b.skipped_linked;
          continue;
        }
        std::string v(Trim(CellAt(e.rows[m], source)));
        if (Blankish(v)) continue;
        auto it = index.find(NormLevel(v, level));
        // Only a key without an imported record is counted as unresolved; a blank key was passed
        // over above.
        if (it == index.end()) {
          ++b.unresolved_records;
        } else {
          b.assignments.emplace_back(e.uuids[m], it->second);
        }
      }
      // A backlink that would change no record is dropped along with its counts, and its field
      // name stays free for the next link.
      if (b.assignments.empty()) continue;
      taken.insert(Lowered(field));
      out.push_back(std::move(b));
    }
  }
  return {std::move(out), std::move(notes)};
}

}  // namespace orvane::csvload

namespace orvane::csvload {

std::string LinkedBackSentence(int64_t linked, std::string_view source_label,
                               std::string_view target_label,
                               std::string_view column) {
  // Only exactly 1 takes the singular sentence; 0 falls through to the plural one. The labels must
  // come in the singular, as they are pluralised below.
  if (linked == 1) {
    return fmt::format("Linked 1 existing {} to its {}, using the {} column.",
                       source_label, target_label, column);
  }
  return fmt::format("Linked {} existing {} to their {}, using the {} column.",
                     linked, design::Pluralize(source_label),
                     design::Pluralize(target_label), column);
}

std::string NotLinkedBackNote(int64_t missed, std::string_view source_label,
                              std::string_view column) {
  // Pronouns and verbs change along with the noun, hence two whole sentences instead of one with a
  // swapped label.
  if (missed == 1) {
    return fmt::format(
        "1 {} could not be linked. Its {} column is still on the record, so "
        "it can be linked by hand.",
        source_label, column);
  }
  return fmt::format(
      "{} {} could not be linked. Their {} column is still on every record, "
      "so they can be linked by hand.",
      missed, design::Pluralize(source_label), column);
}

}  // namespace orvane::csvload
