/*
 * Replaces names in filters, record changes and proposed rows with the ids and identities that
 * stored data uses, and words a note where a change or row names something it cannot settle.
 * Titles are compared through a caller-supplied lister; people are sought first through a
 * membership source, then among values already held in person fields. Doubt is handled by kind of
 * input: a filter that finds no match keeps its text, a change is dropped whole, and a row loses
 * just the field. Rows may also link to one another, so a last pass clears links to rows that fail
 * their form, and linked rows are moved to the front.
 */
#include "assistant/record_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "assistant/proposed_records.h"
#include "assistant/text.h"
#include "base/uuid.h"
#include "design/record_check.h"
#include "design/values.h"

namespace orvane::assistant {
namespace {

// Both tails follow a dash in a note, and UnknownPerson adds another sentence after them, so a
// tail has to end with its own full stop.
constexpr std::string_view kRequiredTail =
    "it is required, so this record is left out until you choose one.";
constexpr std::string_view kOptionalTail = "left blank; pick it on the record.";

std::string Shown(const design::Field& f) { return f.DisplayName(); }

// States the consequence of erasing a value: a required field makes the form check leave the
// record out, while an optional one can stay blank.
std::string_view BlankNote(const design::Field& f) {
  return f.required ? kRequiredTail : kOptionalTail;
}

// Trims and lowercases both sides, so "  Crane Co  " equals "crane co".
bool SameName(std::string_view a, std::string_view b) {
  return LowerText(Trim(a)) == LowerText(Trim(b));
}

// Returns a reference into the cache. Looking up another collection may add entries while a caller
// still loops over this one, which std::map allows because inserting does not move existing
// entries.
const std::vector<model::Document>& Listed(std::string_view collection,
                                           const RecordLister& lister,
                                           ListCache& cache) {
  auto it = cache.find(collection);
  if (it != cache.end()) return it->second;
  std::vector<model::Document> docs;
  // A missing lister or a failed listing is stored as an empty list, so the collection is not
  // asked for again in this operation and names pointing into it find no match.
  if (lister) {
    if (auto got = lister(collection)) docs = std::move(*got);
  }
  return cache.emplace(std::string(collection), std::move(docs)).first->second;
}

std::string Quoted(std::string_view s) {
  return fmt::format("\u201c{}\u201d", s);
}

// The identities stored in one person field of a collection whose names
// match, each once.
void ScanPersonField(const PeopleSources& people, std::string_view collection,
                     std::string_view field, std::string_view name,
                     const RecordLister& lister, ListCache& cache,
                     std::set<std::string>& met,
                     std::vector<std::string>& found) {
  for (const model::Document& d : Listed(collection, lister, cache)) {
    if (!d.payload) continue;
    const json::Value* v = d.payload->Find(field);
    if (v == nullptr || !v->is_string() || v->as_string().empty()) continue;
    const std::string& value = v->as_string();
    // The caller shares met across several fields, so somebody who owns two orders and helps on a
    // third counts once. Without it a single person would look ambiguous.
    if (!met.insert(value).second) continue;
    // An identity is compared by its looked-up name, and is passed over when there is no name
    // source or the name is empty. Other stored text is compared as it stands, so a field holding
    // "Pat Plain" yields that same text as the match.
    std::string shown = value;
    if (IsIdentity(value))
      shown = people.name_of ? people.name_of(value) : std::string();
    if (!shown.empty() && SameName(shown, name)) found.push_back(value);
  }
}

// An empty operator is resolved like the whole-value comparisons. Others, such as "contains", keep
// their text, as a fragment of a name does not stand for one person.
bool ResolvesOperator(std::string_view op) {
  return op.empty() || op == "eq" || op == "in" || op == "neq";
}

// Walks the tree recursively and rebuilds it from copies, so the caller's filter stays as it was.
// A leaf keeps its field and operator and can change in its value alone, unlike in
// ReferenceFilter, where one leaf may become a group.
design::FilterPtr PersonFilter(const PeopleSources& people,
                               const design::Bundle* bundle,
                               std::string_view collection,
                               const design::Form& form,
                               const design::FilterPtr& f,
                               const RecordLister& lister, ListCache& cache) {
  if (!f) return f;
  auto copy = std::make_shared<design::Filter>(*f);
  if (!f->children.empty() || f->IsGroup()) {
    // Copying a node copies its child pointers too. They are cleared and refilled with rebuilt
    // children, or the new group would hold the old ones as well; null children are dropped on the
    // way.
    copy->children.clear();
    for (const design::FilterPtr& c : f->children) {
      if (c) {
        copy->children.push_back(
            PersonFilter(people, bundle, collection, form, c, lister, cache));
      }
    }
    return copy;
  }
  const design::Field* field = form.FieldByName(f->field);
  if (field == nullptr || field->type != "person" || !ResolvesOperator(f->op) ||
      !f->value)
    return copy;
  // Swaps a value when exactly one person fits. Blank text, non-strings, finished identities and
  // names with zero or several matches come back unchanged, so ["me", "Sam"] with two Sams keeps
  // "Sam" beside the asker's identity.
  auto one = [&](const json::Value& v) -> json::Value {
    if (!v.is_string() || IsBlank(v.as_string()) || IsIdentity(v.as_string()))
      return v;
    PersonMatch m = ResolvePerson(people, bundle, collection, field,
                                  v.as_string(), lister, cache);
    return m.count == 1 ? json::Value(m.identity) : v;
  };
  if (f->value->is_array()) {
    json::Array list;
    for (const json::Value& v : f->value->as_array()) list.push_back(one(v));
    copy->value = json::Value(std::move(list));
  } else {
    copy->value = one(*f->value);
  }
  return copy;
}

// Collects the texts of a leaf, turns titles into ids, then picks the shape of the result by how
// many ids came out: one replaces the value, several become an "in" list or, for "neq", an "and"
// group.
design::FilterPtr ReferenceFilter(const design::Form& form,
                                  const design::FilterPtr& f,
                                  const RecordLister& lister,
                                  ListCache& cache) {
  if (!f) return f;
  if (!f->children.empty() || f->IsGroup()) {
    auto copy = std::make_shared<design::Filter>(*f);
    copy->children.clear();
    for (const design::FilterPtr& c : f->children) {
      if (c) copy->children.push_back(ReferenceFilter(form, c, lister, cache));
    }
    return copy;
  }
  const design::Field* field = form.FieldByName(f->field);
  const std::string& op = f->op;
  if (field == nullptr || field->type != "reference" || !field->reference ||
      !(op.empty() || op == "eq" || op == "in" || op == "neq" ||
        op == "contains"))
    return std::make_shared<design::Filter>(*f);
  std::vector<std::string> texts;
  if (f->value) {
    // Elements are looked up singly for "in"; under another operator the whole value becomes one
    // text.
    if (op == "in" && f->value->is_array()) {
      for (const json::Value& v : f->value->as_array())
        texts.push_back(design::ValueText(v));
    } else {
      texts.push_back(design::ValueText(*f->value));
    }
  }
  std::vector<std::string> ids;
  // Stays false when the texts are blank or already ids, in which case the leaf needs neither a
  // new value nor a new operator.
  bool looked_up = false;
  for (const std::string& raw : texts) {
    const std::string_view t = Trim(raw);
    if (t.empty()) continue;
    if (base::ValidUUID(t)) {
      ids.emplace_back(t);
      continue;
    }
    looked_up = true;
    const std::string want = LowerText(t);
    for (const std::string& target : field->reference->Targets()) {
      for (const model::Document& d : Listed(target, lister, cache)) {
        const std::string title = LowerText(Trim(d.title));
        // A title must match whole except under "contains", where holding the text is enough:
        // "cran" finds "  Crane Co  ".
        if (op == "contains" ? title.find(want) != std::string::npos
                             : title == want)
          ids.push_back(d.uuid);
      }
    }
  }
  auto copy = std::make_shared<design::Filter>(*f);
  // Without a match the written text stays, so "Zed" remains "Zed" instead of turning into an
  // empty list. An "in" list that matches in part goes on with the ids it has, and its unmatched
  // titles drop out.
  if (!looked_up || ids.empty()) return copy;
  // "in" is kept out of this branch so that its value remains a list even with one id. "contains"
  // becomes "eq" because the value is now a complete id and no longer part of a title.
  if (ids.size() == 1 && op != "in") {
    copy->value = json::Value(ids[0]);
    if (op == "contains") copy->op = "eq";
    return copy;
  }
  // Differing from several records means differing from every one of them, hence an "and" of "neq"
  // leaves: two customers called Bolt give two leaves. An "or" would exclude nobody, since no id
  // equals both.
  if (op == "neq") {
    auto node = std::make_shared<design::Filter>();
    node->kind = "and";
    for (const std::string& id : ids) {
      auto leaf = std::make_shared<design::Filter>();
      leaf->kind = "condition";
      leaf->field = f->field;
      leaf->op = "neq";
      leaf->value = json::Value(id);
      node->children.push_back(std::move(leaf));
    }
    return node;
  }
  // What is left is "eq", an empty operator, "contains" with several ids, or "in". A record
  // referring to any one of the ids should pass, which is what "in" expresses.
  json::Array list;
  for (const std::string& id : ids) list.push_back(json::Value(id));
  copy->op = "in";
  copy->value = json::Value(std::move(list));
  return copy;
}

// Whether the record of that id is among the live records of the field's
// targets.
bool LiveTarget(const design::Field& field, std::string_view id,
                const RecordLister& lister, ListCache& cache) {
  // Both sides are normalized so that two spellings of one UUID compare equal; an id that cannot
  // be normalized matches nothing. The caller must have checked that the field has a reference, as
  // it is dereferenced below.
  const std::optional<std::string> want = base::NormalizeUUID(id);
  for (const std::string& target : field.reference->Targets()) {
    for (const model::Document& d : Listed(target, lister, cache)) {
      if (want && base::NormalizeUUID(d.uuid) == want) return true;
    }
  }
  return false;
}

}  // namespace

// The first fitting prefix decides, and what follows it must be a valid UUID, so "user:sam" is
// still treated as a name to look up.
bool IsIdentity(std::string_view text) {
  for (std::string_view prefix : {"user:", "group:", "role:"}) {
    if (text.starts_with(prefix))
      return base::ValidUUID(text.substr(prefix.size()));
  }
  return false;
}

// Adds one id per matching record, so callers read the size: none is unknown, one is the answer,
// more is ambiguous. An empty name would match blank titles, which is why the callers here skip
// blank text first.
std::vector<std::string> ReferenceMatches(const design::Field* field,
                                          std::string_view name,
                                          const RecordLister& lister,
                                          ListCache& cache) {
  std::vector<std::string> out;
  if (field == nullptr || !field->reference || !lister) return out;
  const std::string want = LowerText(Trim(name));
  for (const std::string& target : field->reference->Targets()) {
    for (const model::Document& d : Listed(target, lister, cache)) {
      if (LowerText(Trim(d.title)) == want) out.push_back(d.uuid);
    }
  }
  return out;
}

// Goes from the most direct source to the widest and stops at the first that yields anyone:
// members, the same field's stored values, then the other person fields of the bundle's forms.
// "sam" stored as two different owners ends at the second source with a count of 2, and the search
// does not widen.
PersonMatch ResolvePerson(const PeopleSources& people,
                          const design::Bundle* bundle,
                          std::string_view collection,
                          const design::Field* field, std::string_view name,
                          const RecordLister& lister, ListCache& cache) {
  const std::string_view n = Trim(name);
  if (n.empty() || field == nullptr) return {};
  // A member match is final even when ambiguous: several members give a count above one and stored
  // records are not consulted.
  if (people.members_named) {
    std::vector<std::string> ids = people.members_named(n);
    if (!ids.empty()) return {ids[0], ids.size()};
  }
  if (!lister) return {};
  std::set<std::string> met;
  std::vector<std::string> found;
  ScanPersonField(people, collection, field->name, n, lister, cache, met,
                  found);
  // The field scanned above is skipped, and met carries over, so an identity compared there is not
  // compared again.
  if (found.empty() && bundle != nullptr) {
    for (const auto& [type, form] : bundle->forms) {
      for (const design::Field& f : form.fields) {
        if (f.type != "person") continue;
        if (type == collection && f.name == field->name) continue;
        ScanPersonField(people, type, f.name, n, lister, cache, met, found);
      }
    }
  }
  if (found.empty()) return {};
  return {found[0], found.size()};
}

// The closing advice rests on ResolvePerson reading stored person fields: an identity picked on
// one record can be found by its name afterwards.
std::string UnknownPerson(const design::Field& field, std::string_view name,
                          std::string_view tail) {
  return fmt::format(
      "{}: I don't know anyone called {} \u2014 {} Pick them on a record once "
      "and I'll know them next time.",
      Shown(field), Quoted(name), tail);
}

std::string AmbiguousPerson(const design::Field& field, std::string_view name,
                            size_t count, std::string_view tail) {
  return fmt::format("{}: {} people are called {} \u2014 {}", Shown(field),
                     count, Quoted(name), tail);
}

design::FilterPtr ResolveFilterReferences(const design::Bundle* bundle,
                                          std::string_view collection,
                                          const design::FilterPtr& filter,
                                          const RecordLister& lister) {
  // Without a bundle, form or lister no title can be looked up, so the caller gets the same
  // pointer back, not a copy.
  if (!filter || bundle == nullptr || !lister) return filter;
  const design::Form* form = bundle->FormFor(collection);
  if (form == nullptr) return filter;
  ListCache cache;
  return ReferenceFilter(*form, filter, lister, cache);
}

design::FilterPtr ResolvePersonFilters(const design::Bundle* bundle,
                                       std::string_view collection,
                                       const design::FilterPtr& filter,
                                       const RecordLister& lister,
                                       const PeopleSources& people) {
  // A lister is not demanded here, since members_named can settle a name without any listing.
  if (!filter || bundle == nullptr) return filter;
  const design::Form* form = bundle->FormFor(collection);
  if (form == nullptr) return filter;
  ListCache cache;
  return PersonFilter(people, bundle, collection, *form, filter, lister, cache);
}

ChangesResolved ResolveChangeReferences(const design::Bundle* bundle,
                                        std::vector<DataChange> changes,
                                        const RecordLister& lister,
                                        const PeopleSources& people) {
  ChangesResolved out;
  if (bundle == nullptr || changes.empty()) {
    out.changes = std::move(changes);
    return out;
  }
  ListCache cache;
  for (DataChange& c : changes) {
    const design::Form* form = bundle->FormFor(c.document_type);
    // A type without a form has no fields to check against, so the change passes through as it
    // came.
    if (form == nullptr) {
      out.changes.push_back(std::move(c));
      continue;
    }
    // Names in the filter that stay unresolved produce no note and do not drop the change; that is
    // reserved for the values to be set.
    c.filter =
        ResolvePersonFilters(bundle, c.document_type, c.filter, lister, people);
    if (c.set.empty()) {
      out.changes.push_back(std::move(c));
      continue;
    }
    // Values are replaced in a copy while noted marks the change as dropped. The loop runs on
    // after a failure, so a change with two bad names gets a note for both.
    bool noted = false;
    json::Object set = c.set;
    for (auto& [key, value] : set) {
      const design::Field* f = form->FieldByName(key);
      if (f == nullptr || !value.is_string() || IsBlank(value.as_string()))
        continue;
      const std::string name = value.as_string();
      if (f->type == "person" && !IsIdentity(name)) {
        PersonMatch m = ResolvePerson(people, bundle, c.document_type, f, name,
                                      lister, cache);
        if (m.count == 1) {
          value = json::Value(m.identity);
        } else if (m.count == 0) {
          out.notes.push_back(UnknownPerson(*f, name, "nothing changed."));
          noted = true;
        } else {
          out.notes.push_back(AmbiguousPerson(
              *f, name, m.count,
              "nothing changed. Open one record and pick them there."));
          noted = true;
        }
      } else if (f->type == "reference" && !base::ValidUUID(name)) {
        std::vector<std::string> ids = ReferenceMatches(f, name, lister, cache);
        if (ids.size() == 1) {
          value = json::Value(ids[0]);
        } else if (ids.empty()) {
          out.notes.push_back(fmt::format(
              "{}: no record called {} \u2014 nothing changed. Check the name "
              "and ask again.",
              Shown(*f), Quoted(name)));
          noted = true;
        } else {
          out.notes.push_back(fmt::format(
              "{}: {} records are called {} \u2014 nothing changed. Open the "
              "one you mean and set it there.",
              Shown(*f), ids.size(), Quoted(name)));
          noted = true;
        }
      }
    }
    // One unsettled name drops the whole change. Applying the remaining values would contradict
    // the notes, which say that nothing changed.
    if (noted) continue;
    c.set = std::move(set);
    out.changes.push_back(std::move(c));
  }
  return out;
}

// Works in three steps: names become values row by row, a repeated form check clears links to
// failing rows, and the rows are put in order. Links are kept as row indexes, so rows must not be
// moved or resized before the last step.
RowsResolved ResolveRowReferences(const design::Bundle* bundle,
                                  std::vector<DataUpdate> rows,
                                  const RecordLister& lister,
                                  const PeopleSources& people) {
  RowsResolved out;
  if (bundle == nullptr || rows.empty()) {
    out.rows = std::move(rows);
    return out;
  }
  ListCache cache;
  // Notes are compared as whole texts, so two orders naming the unknown "Zed" in the same field
  // yield one line.
  std::set<std::string> said;
  auto note = [&](std::string text) {
    if (said.insert(text).second) out.notes.push_back(std::move(text));
  };
  // Reference fields whose values name other rows of this batch, by row.
  struct Link {
    size_t row;
    std::string field;
    size_t target_row;
  };
  std::vector<Link> links;
  for (size_t i = 0; i < rows.size(); ++i) {
    DataUpdate& row = rows[i];
    const design::Form* form = bundle->FormFor(row.type);
    if (form == nullptr || row.payload.empty()) continue;
    for (const design::Field& f : form->fields) {
      json::Value* v = row.payload.Find(f.name);
      if (v == nullptr) continue;
      // A copy, because the value is overwritten or erased below while the notes still need its
      // text. Anything but a string reads as empty, which the branches below leave alone.
      const std::string text = v->is_string() ? v->as_string() : "";
      if (f.type == "group" || f.type == "people") {
        if (!text.empty() && !IsIdentity(text)) {
          row.payload.Erase(f.name);
          note(fmt::format("{}: I can't pick people by name \u2014 {}",
                           Shown(f), BlankNote(f)));
        }
      } else if (f.type == "reference" && f.reference && lister) {
        if (IsBlank(text)) continue;
        if (base::ValidUUID(text)) {
          // An id links only to a live record of the field's targets or to
          // another proposed record of them.
          if (LiveTarget(f, text, lister, cache)) continue;
          bool sibling = false;
          for (size_t k = 0; k < rows.size(); ++k) {
            if (k != i && rows[k].doc_uuid == text &&
                f.reference->TargetsInclude(rows[k].type)) {
              links.push_back({i, f.name, k});
              sibling = true;
              break;
            }
          }
          if (sibling) continue;
          row.payload.Erase(f.name);
          note(fmt::format("{}: no record has the id {} \u2014 {}", Shown(f),
                           Quoted(text), BlankNote(f)));
          continue;
        }
        std::vector<std::string> ids =
            ReferenceMatches(&f, text, lister, cache);
        if (ids.size() == 1) {
          *v = json::Value(ids[0]);
          continue;
        }
        if (ids.size() > 1) {
          row.payload.Erase(f.name);
          note(fmt::format("{}: {} records are called {} \u2014 {}", Shown(f),
                           ids.size(), Quoted(text), BlankNote(f)));
          continue;
        }
        // Other rows are considered when no stored title fits. Two rows titled "Twin" are as
        // little use as none, so both cases fall through to the same note.
        std::vector<size_t> candidates;
        for (size_t k = 0; k < rows.size(); ++k) {
          if (k == i || !f.reference->TargetsInclude(rows[k].type)) continue;
          if (SameName(RowTitle(bundle, rows[k]), text))
            candidates.push_back(k);
        }
        if (candidates.size() == 1) {
          DataUpdate& target = rows[candidates[0]];
          // The target gets its id when first named and later rows reuse it, so they all point at
          // one record. Having an id also moves the row to the front at the end.
          if (target.doc_uuid.empty()) target.doc_uuid = base::NewUUID();
          *v = json::Value(target.doc_uuid);
          links.push_back({i, f.name, candidates[0]});
          continue;
        }
        row.payload.Erase(f.name);
        note(fmt::format("{}: no record called {} \u2014 {}", Shown(f),
                         Quoted(text), BlankNote(f)));
      } else if (f.type == "person") {
        if (text.empty() || IsIdentity(text)) continue;
        PersonMatch m =
            ResolvePerson(people, bundle, row.type, &f, text, lister, cache);
        if (m.count == 1) {
          *v = json::Value(m.identity);
        } else {
          row.payload.Erase(f.name);
          note(m.count == 0 ? UnknownPerson(f, text, BlankNote(f))
                            : AmbiguousPerson(f, text, m.count, BlankNote(f)));
        }
      }
    }
  }
  // A link to a proposed record that its form leaves out points at nothing:
  // it is cleared too, which may leave out the record that held it.
  std::vector<bool> fails(rows.size(), false);
  // Repeats until nothing changes, since clearing a required link can make its row fail and so
  // break links to that row. It ends because a further pass needs a newly failed row or an erased
  // field, and both run out.
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (fails[i]) continue;
      const design::Form* form = bundle->FormFor(rows[i].type);
      design::RecordFields fields{rows[i].title, 0, 0, &rows[i].payload};
      if (form == nullptr ||
          !design::ValidateDocumentUpdate(form, &fields, nullptr)) {
        fails[i] = true;
        again = true;
      }
    }
    for (const Link& l : links) {
      if (fails[l.row] || !fails[l.target_row]) continue;
      json::Value* v = rows[l.row].payload.Find(l.field);
      // The value is checked again because links stay in the list after their field is erased;
      // without this the same link would set again on each pass and the loop would not end.
      if (v == nullptr || !v->is_string() ||
          v->as_string() != rows[l.target_row].doc_uuid)
        continue;
      rows[l.row].payload.Erase(l.field);
      // Neither pointer can be null here: a row without a form has failed by now, and the link was
      // recorded while looping over this form's own fields.
      const design::Field* f =
          bundle->FormFor(rows[l.row].type)->FieldByName(l.field);
      note(fmt::format("{}: {} is not added, so it cannot be linked \u2014 {}",
                       Shown(*f), Quoted(RowTitle(bundle, rows[l.target_row])),
                       BlankNote(*f)));
      again = true;
    }
  }
  // Rows that others name (they have an id) are created first.
  std::vector<size_t> order;
  // Two passes keep the original order within both groups: of rows 0 to 10 with ids on 7 and 10,
  // the result is 7, 10, 0 to 6, 8, 9.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].doc_uuid.empty()) order.push_back(i);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].doc_uuid.empty()) order.push_back(i);
  }
  // Failed rows are passed on too; the marks serve to clear links and do not filter the result.
  for (size_t i : order) out.rows.push_back(std::move(rows[i]));
  return out;
}

}  // namespace orvane::assistant
