// The apply of an import: one table checked against the design the import
// makes (nothing written until every check passed), then the design change
// and every record in one transaction.
#include "runtime/imports/import_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/quote.h"
#include "base/uuid.h"
#include "csvload/analysis.h"
#include "csvload/choices.h"
#include "csvload/linkkeys.h"
#include "csvload/names.h"
#include "csvload/proposal_ops.h"
#include "csvload/words.h"
#include "design/related.h"
#include "documents/head_lists.h"
#include "runtime/app/titles.h"
#include "runtime/designchange/design_change.h"
#include "runtime/http/respond.h"
#include "runtime/imports/import_internal.h"

namespace orvane::runtime::import {
namespace {

// The existing types the file's headers name, as link detection reads them.
std::vector<csvload::TargetCollection> Targets(
    App& app, const design::Bundle& bundle, const std::string& type,
    const csvload::Row& headers, const std::set<std::string>& also,
    std::string_view exclude, Session* session) {
  // The result follows the order of the design's document types. A type that has no form, has no
  // fields or can't be read is skipped, so a failure here costs a link and not the whole import.
  std::vector<csvload::TargetCollection> out;
  const design::Application* application = bundle.App();
  if (application == nullptr) return out;
  const security::Identity who = app.CurrentIdentity();
  for (const design::DocTypeDef& def : application->document_types) {
    // The table's own type is left out, and so is `exclude`, which Prepare sets to the parent's
    // type when there is a parent: that link is filled in from known identifiers instead of being
    // detected.
    if (def.name == type || def.name == exclude) continue;
    // A type in `also` is read even when no header names it. Links needs it loaded to resolve a
    // decision or a kept field that points at it.
    bool named = also.count(def.name) > 0;
    for (const std::string& h : headers) {
      named = named || csvload::NamesTarget(h, def.name);
    }
    if (!named) continue;
    const design::Form* form = bundle.FormFor(def.name);
    if (form == nullptr || form->fields.empty()) continue;
    // A collection read for an earlier part of the import is read again only
    // when its records changed since.
    std::optional<Fingerprint> print;
    if (session != nullptr) {
      // The fingerprint is taken before the collection is read. A change landing between the two
      // leaves an older fingerprint beside newer rows, which costs one extra read later; the other
      // order could keep old rows under a new fingerprint. If the fingerprint fails, the cache is
      // neither used nor filled.
      if (auto fp = TypeFingerprint(*app.db, def.name)) print = *fp;
      auto it = session->targets.find(def.name);
      // Records of another type change their latest change time; rows added
      // elsewhere (this import's own) do not count.
      if (print && it != session->targets.end() &&
          it->second.first.latest == print->latest && it->second.second &&
          it->second.second->fields.size() == form->fields.size()) {
        // The field count is compared as well because a design change alters the form without
        // touching a record: a copy cached with 4 fields is not used once the form has 5.
        out.push_back(*it->second.second);
        continue;
      }
    }
    auto read = ReadCollection(*app.db, who, *form);
    if (!read) {
      base::LogStepFailed("import", "read " + def.name + " for links",
                          read.error());
      continue;
    }
    // The session gets a copy because the next line moves the collection out. An empty read is
    // stored too, but the test above does not accept it as a hit, so that type is read again.
    if (session != nullptr && print)
      session->targets[def.name] = {*print, *read};
    if (*read) out.push_back(std::move(**read));
  }
  return out;
}

// The links of this table: detected in its own rows, decided by an earlier
// part of the import, or kept by a reference field an earlier import made
// from the same column.
std::pair<std::vector<csvload::ResolvedLink>, std::vector<std::string>> Links(
    App& app, const design::Bundle& bundle, const ImportRequest& req,
    const std::string& type, const std::vector<design::Field>& existing,
    std::string_view exclude, Session* session) {
  // Three passes fill `links`, in order of preference: detection in this table's rows, then
  // earlier decisions, then kept reference fields. The two later passes skip a column that already
  // has a link, so what the rows show now wins over what was remembered.
  std::set<std::string> decided_types;
  // Decisions are kept per record type and column; only this table's count.
  std::map<std::string, std::pair<std::string, std::string>> decided;
  if (session != nullptr) {
    for (const std::string& h : req.headers) {
      // The separator keeps type and column apart in the key; without it, type "ab" with column
      // "c" would share an entry with type "a" and column "bc".
      auto it = session->links.find(type + '\x1f' + h);
      if (it != session->links.end()) decided.emplace(h, it->second);
    }
  }
  // Reference fields made from a column of the file (by an import of this
  // type, or by a link back from an import of the target).
  std::map<std::string, std::pair<std::string, std::string>> kept;
  const std::vector<csvload::ReferenceField> references =
      csvload::ReferenceFieldsOf(existing);
  // Headers are compared in normalized form, and only the first header that matches a field's
  // source column is kept. If two reference fields came from the same column, the later one in the
  // list replaces the earlier. Only the field's first target is considered.
  for (const csvload::ReferenceField& r : references) {
    if (r.targets.empty() || r.imported_from.empty()) continue;
    const std::string from = csvload::NormalizeHeader(r.imported_from);
    for (const std::string& h : req.headers) {
      if (csvload::NormalizeHeader(h) == from) {
        kept[h] = {r.targets.front(), r.name};
        break;
      }
    }
  }
  // Both sets of target types must be gathered before Targets runs, since target_of can only find
  // collections that were loaded there.
  for (const auto& [col, d] : decided) decided_types.insert(d.first);
  for (const auto& [col, k] : kept) decided_types.insert(k.first);
  std::vector<csvload::TargetCollection> targets =
      Targets(app, bundle, type, req.headers, decided_types, exclude, session);
  std::vector<std::string> names;
  for (const design::Field& f : existing) names.push_back(f.name);
  auto [links, notes] =
      targets.empty()
          ? std::pair<std::vector<csvload::ResolvedLink>,
                      std::vector<std::string>>{}
          : csvload::DetectIncomingLinks(
                targets, existing,
                csvload::Table{req.headers, req.rows, {}, type, ""});
  auto has = [&](const std::string& column) {
    return std::any_of(links.begin(), links.end(), [&](const auto& l) {
      return l.link.source_column == column;
    });
  };
  auto target_of =
      [&](const std::string& t) -> const csvload::TargetCollection* {
    for (const auto& c : targets) {
      if (c.type == t) return &c;
    }
    return nullptr;
  };
  // Names are gathered in lower case so that a clash differing only in case still counts. Headers
  // are included along with existing fields and detected link fields, and each link resolved below
  // adds its own field, so the next pick sees it as taken.
  std::set<std::string> taken;
  for (const std::string& h : req.headers) taken.insert(csvload::Lower(h));
  for (const std::string& n : names) taken.insert(csvload::Lower(n));
  for (const auto& l : links) taken.insert(csvload::Lower(l.ref_field));
  for (const auto& [column, d] : decided) {
    if (has(column)) continue;
    const csvload::TargetCollection* target = target_of(d.first);
    if (target == nullptr) continue;
    auto [field, exists] =
        csvload::ReusableRefField(references, d.first, column, taken);
    csvload::Link link{type, column, d.first, d.second, 0, 0};
    // A decision whose key does not resolve against the target is dropped for this table without a
    // note; the column then stays open for the kept pass below.
    if (auto r = csvload::ResolveLink(link, *target, field, exists)) {
      taken.insert(csvload::Lower(field));
      links.push_back(std::move(*r));
    }
  }
  for (const auto& [column, k] : kept) {
    if (has(column)) continue;
    const csvload::TargetCollection* target = target_of(k.first);
    if (target == nullptr) continue;
    // The key column of the target that finds the most of this column's
    // values.
    std::optional<csvload::ResolvedLink> best;
    // Starting from 0 with a strict comparison means a key column that finds nothing is not
    // chosen, and a tie goes to the earlier one. If three key columns find 3, 7 and 7 values, the
    // second is used; if all find 0, no link is made.
    int64_t best_found = 0;
    csvload::Row key_headers = target->KeyHeaders();
    for (size_t c : csvload::KeyColumns(key_headers, target->rows)) {
      csvload::Link link{type, column, k.first, key_headers[c], 0, 0};
      auto r = csvload::ResolveLink(link, *target, k.second, true);
      if (!r) continue;
      int64_t found = 0;
      // The search succeeds for every kept column, because the keys of `kept` are taken from
      // req.headers themselves.
      size_t at = static_cast<size_t>(
          std::find(req.headers.begin(), req.headers.end(), column) -
          req.headers.begin());
      for (const csvload::Row& row : req.rows) {
        std::string_view v = csvload::Trim(csvload::CellAt(row, at));
        if (!csvload::Blankish(v) && !r->UUIDFor(v).empty()) ++found;
      }
      if (found > best_found) {
        best_found = found;
        best = std::move(r);
      }
    }
    if (best) links.push_back(std::move(*best));
  }
  // What this part detected holds for the parts after it, whatever their own
  // rows show.
  if (session != nullptr) {
    // Using emplace leaves an existing entry alone, so the first decision for a type and column
    // stands for the rest of the session even if a later part links the column another way.
    for (const auto& l : links) {
      session->links.emplace(
          type + '\x1f' + l.link.source_column,
          std::make_pair(l.link.target_type, l.link.target_key));
    }
  }
  return {std::move(links), std::move(notes)};
}

json::Object Merged(const json::Object& stored, const json::Object& imported) {
  // Stored {a:1, b:2} with imported {b:3, c:4} gives {a:1, b:3, c:4}: fields the import does not
  // carry keep their stored values. Prepare validates this merge and Commit writes it, so both
  // must build it the same way.
  json::Object out = stored;
  for (const auto& [k, v] : imported) out.Set(k, v);
  return out;
}

// Both sides of a comparison have to pass through this one normalization, or equal keys would look
// different. Callers treat an empty result as a row without a key.
std::string KeyOf(const json::Object& payload, const std::string& field) {
  return csvload::MatchKeyNormalize(csvload::KeyString(payload.Find(field)));
}

// The key index of the type, current with its records, in the session when
// there is one.
base::Result<const MatchIndex*> EnsureIndex(App& app, Session* session,
                                            std::optional<MatchIndex>& local,
                                            const std::string& type,
                                            const std::string& field,
                                            bool rebuild) {
  // The returned pointer refers into `local` or into the session, so it is valid only while that
  // owner lives and until the index is replaced. Without a session no fingerprint is kept, and the
  // local index is built once and then only on `rebuild`.
  const security::Identity who = app.CurrentIdentity();
  if (session == nullptr) {
    if (!local || rebuild) {
      ORVANE_ASSIGN_OR_RETURN(MatchIndex built,
                              MatchIndex::Build(*app.db, who, type, field));
      local = std::move(built);
    }
    return &*local;
  }
  // Read before the index is built or refreshed, so a record changed in the meantime makes the
  // next comparison differ and gets picked up then, instead of being hidden behind a newer
  // fingerprint.
  ORVANE_ASSIGN_OR_RETURN(Fingerprint print, TypeFingerprint(*app.db, type));
  // The session holds a single index, so asking for another type or field replaces it completely;
  // a refresh is only possible for the same pair.
  if (rebuild || !session->index || session->index->type() != type ||
      session->index->field() != field) {
    ORVANE_ASSIGN_OR_RETURN(MatchIndex built,
                            MatchIndex::Build(*app.db, who, type, field));
    session->index = std::move(built);
    session->index_print = print;
  } else if (!(session->index_print == print)) {
    // Changed since the last part: only the changed records are read.
    ORVANE_RETURN_IF_ERROR(
        session->index->Refresh(*app.db, who, session->index_print));
    session->index_print = print;
  }
  return &*session->index;
}

}  // namespace

ImportAnswer Refusal(std::string_view lead, const csvload::Result& result) {
  // The problems must already be in `result` when this is called, since both the message and the
  // details are built from it here.
  json::Object body;
  body.Set("error", json::Value(csvload::RefusalMessage(lead, result)));
  body.Set("details", result.ToJSON());
  return ImportAnswer{422, json::Value(std::move(body))};
}

std::optional<design::BaseRevisions> ClaimDesign(App& app) {
  return DesignRevisions(app);
}

Prepared Prepare(App& app, const design::Bundle& before, ImportRequest& req,
                 Session* session, const ParentLink* parent) {
  // Nothing is written to the database here, but the request's proposal and the session are
  // changed along the way. On return either `refusal` is set, and the rest must not be used, or
  // `part` holds payloads, identifiers and update flags with one entry per row, and `after` holds
  // the design they were checked against. `parent` is given when each row also has to point at a
  // record whose identifier the caller already knows.
  Prepared out;
  Part& part = out.part;
  csvload::Proposal& p = req.proposal;
  const std::string type(csvload::Trim(p.doc_type));
  p.doc_type = type;
  part.type = type;
  part.first_row = req.first_row;
  part.row_numbers = req.row_numbers;
  part.match_field = std::string(csvload::Trim(p.match_field));
  csvload::Result& res = part.result;
  res.doc_type = type;
  res.left_out = req.notes;
  // This moves `out` away, so `res` and `part`, which refer into it, are dead afterwards: each
  // call has to be the value of a return statement.
  auto refuse = [&](std::string_view lead) {
    out.refusal = Refusal(lead, res);
    return std::move(out);
  };

  const design::Form* before_form = before.FormFor(type);
  const std::vector<design::Field> existing =
      before_form != nullptr ? before_form->fields
                             : std::vector<design::Field>{};
  // A column that an earlier part turned to text stays text here, even when this part's own rows
  // would all fit the guessed type. Where the design already has the field, that field's type
  // holds and the proposal is left alone. The choices are cleared because a text field has none.
  if (session != nullptr && !session->widened.empty()) {
    std::set<std::string> names;
    for (const design::Field& f : existing) names.insert(f.name);
    for (csvload::ProposalColumn& c : p.columns) {
      if (session->widened.count(type + '\x1f' + c.column) &&
          !names.count(c.field)) {
        c.type = "text";
        c.options.clear();
      }
    }
  }
  csvload::NoteBlankColumns(p, req.headers, req.rows);
  // Each cell is converted once for the widening, the dry run and the
  // payloads, as long as their plans give the columns the same fields.
  csvload::Conversions conversions;
  std::vector<std::string> widened = csvload::WidenGuessedTypes(
      p, existing, req.headers, req.rows, &conversions);
  part.widened = widened;
  // Remembered before the checks below, so the decision holds for later parts even if this one is
  // refused.
  if (session != nullptr) {
    for (const std::string& h : widened)
      session->widened.insert(type + '\x1f' + h);
  }
  if (!widened.empty()) {
    res.notes.push_back(fmt::format(
        "Kept as text because some rows did not fit the type we guessed: {}.",
        csvload::Join(widened, ", ")));
  }
  // Worked out after the widening, so the new fields follow the proposal as it then stands.
  std::vector<design::Field> to_create = csvload::FieldsToCreate(p, existing);

  auto [links, link_notes] = Links(app, before, req, type, existing,
                                   parent ? parent->parent_type : "", session);

  // The dry run over the fields the import will have.
  std::vector<design::Field> check = csvload::WithAddedChoices(p, existing);
  // The design with the new fields does not exist yet, so the field list is put together by hand:
  // the existing fields with their added choices first, then the fields to be created.
  check.insert(check.end(), to_create.begin(), to_create.end());
  const csvload::Overrides overrides = p.OverridesFor(req.headers);
  csvload::Preflight pre = csvload::PreflightCheck(
      type, req.headers, req.rows, overrides, check, p.date_layout, kProblemCap,
      req.row_numbers, &conversions);
  if (!pre.collisions.empty() || !pre.problems.empty()) {
    // Collisions and cell problems go into one answer, so both kinds can be corrected before the
    // next try.
    for (const auto& c : pre.collisions)
      res.problems.push_back(csvload::CollisionProblem(c));
    res.problems.insert(res.problems.end(), pre.problems.begin(),
                        pre.problems.end());
    return refuse(
        "no records were imported, and nothing in your app was changed");
  }

  // The design operations, tried on a copy of the design.
  std::vector<design::ChangeOperation> ops =
      csvload::SchemaOps(p, existing, to_create);
  for (auto& op : csvload::LinkSchemaOps(type, links))
    ops.push_back(std::move(op));
  std::string parent_field;
  bool parent_field_exists = false;
  if (parent != nullptr) {
    std::set<std::string> taken;
    for (const std::string& h : req.headers) taken.insert(csvload::Lower(h));
    for (const design::Field& f : existing)
      taken.insert(csvload::Lower(f.name));
    for (const design::Field& f : to_create)
      taken.insert(csvload::Lower(f.name));
    for (const auto& l : links) taken.insert(csvload::Lower(l.ref_field));
    // An existing reference field to the parent type can be reused; otherwise a name clear of
    // `taken` is wanted. The name is kept in both cases, because the parent identifiers are set
    // under it further down.
    auto [field, exists] = csvload::ReusableRefField(
        csvload::ReferenceFieldsOf(existing), parent->parent_type,
        parent->source_column, taken);
    parent_field = field;
    parent_field_exists = exists;
    if (!exists) {
      // Only the names needed to make the field are filled in. This link is not added to `links`,
      // so ApplyLinks and its counts don't see it; its values come from the parent's list of
      // identifiers, not from looking up a key.
      csvload::ResolvedLink self;
      self.link.target_type = parent->parent_type;
      self.link.source_column = parent->source_column;
      self.ref_field = field;
      for (auto& op : csvload::LinkSchemaOps(type, {self}))
        ops.push_back(std::move(op));
    }
  }
  const design::Application* application = before.App();
  // Operations that would add a type or a view the design already has are dropped, as on a second
  // import into the same type. If none are left, the import needs no design change and `after` is
  // simply `before`.
  std::erase_if(ops, [&](const design::ChangeOperation& op) {
    if (op.op == "add_document_type") {
      return application != nullptr && application->DocType(type) != nullptr;
    }
    if (op.op == "add_view") {
      const json::Value* view = op.params.Find("view");
      const json::Value* name = view ? view->Find("name") : nullptr;
      return name != nullptr && name->is_string() &&
             before.views.count(name->as_string()) > 0;
    }
    return false;
  });
  if (!ops.empty()) {
    design::Change change{fmt::format("Import {} from a file", type), ops};
    // A trial run: a change the design would reject is answered here, before any write. Only the
    // operations are handed on, and Commit applies them to the live design.
    auto applied = design::ApplyChange(before, change);
    if (!applied) {
      out.refusal = ImportAnswer{
          422, json::Value(json::Object{
                   {"error", json::Value("validation failed: " +
                                         applied.error().message())}})};
      return out;
    }
    out.after = std::move(applied->bundle);
    part.ops = std::move(ops);
    part.type_new = existing.empty();
    part.fields_created = static_cast<int64_t>(to_create.size());
  } else {
    out.after = before;
  }

  const design::Form* form = out.after.FormFor(type);
  if (form == nullptr || form->fields.empty()) {
    out.refusal = ImportAnswer{
        422, json::Value(json::Object{
                 {"error", json::Value(fmt::format(
                               "document type {} has no fields after apply",
                               base::Quote(type)))}})};
    return out;
  }
  // Built on the changed design's form, so columns can land on fields this import creates.
  // Collisions are checked again because the dry run worked from the assembled list, not from this
  // form.
  csvload::Plan plan =
      csvload::BuildPlan(type, req.headers, form->fields, &overrides);
  res.notes.insert(res.notes.end(), plan.notes.begin(), plan.notes.end());
  for (std::string& n : plan.ShortenedNumberNotes(req.rows))
    res.notes.push_back(std::move(n));
  if (!plan.collisions.empty()) {
    for (const auto& c : plan.collisions)
      res.problems.push_back(csvload::CollisionProblem(c));
    return refuse(
        "no records were imported: two columns would land on the same field");
  }
  csvload::Payloads converted = csvload::TakeRowPayloads(
      req.rows, p.date_layout, kProblemCap, plan, req.row_numbers, conversions);
  if (!converted.problems.empty()) {
    res.problems = std::move(converted.problems);
    return refuse("no records were imported: some values could not be read");
  }
  std::vector<json::Object>& payloads = part.payloads;
  payloads = std::move(converted.rows);

  // Links: only a link that found something says it linked.
  auto field_of = [&](const std::string& header) -> std::string {
    for (const csvload::PlanColumn* c : plan.Mapped()) {
      if (c->header == header) return c->field->name;
    }
    return "";
  };
  // counts[i] belongs to links[i], and the loop below depends on that order. An empty name from
  // field_of means the column is not mapped to a field.
  std::vector<csvload::LinkCount> counts =
      csvload::ApplyLinks(payloads, links, field_of);
  // The way back is said only for a field this import makes: a field the
  // type had already may hold links and values of the person's own.
  auto linked_sentence = [&](const std::string& target,
                             const std::string& column, const std::string& ref,
                             bool exists) {
    if (exists) {
      const design::Field* held = form->FieldByName(ref);
      return fmt::format(
          "Linked each {} to its {}, using the {} column, in the {} field it "
          "already had.",
          csvload::TypeLabel(type), csvload::TypeLabel(target), column,
          held != nullptr ? held->DisplayName() : ref);
    }
    return fmt::format(
        "Linked each {} to its {}, using the {} column. To undo this, delete "
        "the {} field on {} \xE2\x80\x94 the {} column itself is untouched.",
        csvload::TypeLabel(type), csvload::TypeLabel(target), column,
        csvload::TypeLabel(ref), csvload::TypeLabel(type), column);
  };
  for (size_t i = 0; i < links.size(); ++i) {
    const csvload::ResolvedLink& l = links[i];
    // With 10 rows linked and 2 unresolved, the answer has the link sentence and a note about the
    // 2 rows. With none linked it has only the note that nothing matched.
    if (counts[i].linked > 0) {
      res.links.push_back(linked_sentence(l.link.target_type,
                                          l.link.source_column, l.ref_field,
                                          l.ref_field_exists));
      if (counts[i].unresolved > 0) {
        res.notes.push_back(fmt::format(
            "{} {} in the {} column name no {} in your app, so their {} field "
            "was left empty.",
            counts[i].unresolved, counts[i].unresolved == 1 ? "row" : "rows",
            l.link.source_column, csvload::TypeLabel(l.link.target_type),
            csvload::TypeLabel(l.ref_field)));
      }
    } else {
      res.notes.push_back(fmt::format(
          "The {} column looks like it names a {}, but none of the values "
          "matched a record, so nothing was linked.",
          l.link.source_column, csvload::TypeLabel(l.link.target_type)));
    }
  }
  res.notes.insert(res.notes.end(), link_notes.begin(), link_notes.end());
  if (parent != nullptr) {
    int64_t linked = 0;
    // Parent identifiers are matched to rows by position, and the loop stops at the shorter list.
    // An empty identifier leaves that row without a parent, and no sentence is added unless at
    // least one row was linked.
    for (size_t i = 0; i < payloads.size() && i < parent->parent_uuids.size();
         ++i) {
      if (parent->parent_uuids[i].empty()) continue;
      payloads[i].Set(parent_field, json::Value(parent->parent_uuids[i]));
      ++linked;
    }
    if (linked > 0) {
      res.links.push_back(linked_sentence(parent->parent_type,
                                          parent->source_column, parent_field,
                                          parent_field_exists));
    }
  }

  // Rows that update a stored record are checked as that record with the
  // imported values over it.
  const size_t n = payloads.size();
  std::vector<std::optional<json::Object>> stored(n);
  std::optional<MatchIndex> local_index;
  const MatchIndex* index = nullptr;
  if (!part.match_field.empty()) {
    // The first try may use an index kept from an earlier part. If a record it finds no longer
    // carries the key it was found under, the index is behind the records, and the second try
    // builds it anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto built = EnsureIndex(app, session, local_index, type,
                               part.match_field, attempt > 0);
      if (!built) {
        out.refusal = ImportAnswer{
            500, json::Value(json::Object{
                     {"error", json::Value("could not read the records already "
                                           "in this collection")}})};
        return out;
      }
      index = *built;
      bool stale = false;
      for (size_t i = 0; i < n && !stale; ++i) {
        // Clears what the first try may have left. The slot is filled only when the row has a key,
        // exactly one record holds it, and that record is neither deleted nor without a payload;
        // otherwise the row is checked as a new record.
        stored[i].reset();
        std::string key = KeyOf(payloads[i], part.match_field);
        if (key.empty()) continue;
        std::vector<std::string> held = index->Lookup(key);
        if (held.size() != 1) continue;
        auto rec = app.store->Get(held[0]);
        if (!rec || rec->deleted_at || !rec->payload) continue;
        if (KeyOf(*rec->payload, part.match_field) != key) {
          stale = true;  // changed since the index was read
          break;
        }
        stored[i] = std::move(*rec->payload);
      }
      if (!stale) break;
    }
  }
  // A new record is checked as converted; only an update needs a merged copy.
  std::vector<std::optional<json::Object>> merged(n);
  // These are pointers into `payloads`, `merged` and `stored`, so none of the three may be resized
  // or moved from until validation is done. That is why `merged` gets its full size up front. A
  // null in `previous` marks a row with no stored record.
  std::vector<const json::Object*> checked(n, nullptr);
  std::vector<const json::Object*> previous(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    if (stored[i]) {
      merged[i] = Merged(*stored[i], payloads[i]);
      checked[i] = &*merged[i];
      previous[i] = &*stored[i];
    } else {
      checked[i] = &payloads[i];
    }
  }
  std::vector<std::string> invalid = csvload::ValidateAllOver(
      form, type, checked, previous, kProblemCap, req.row_numbers);
  if (!invalid.empty()) {
    res.problems = std::move(invalid);
    return refuse(
        "no records were imported: some rows are not valid for this "
        "collection");
  }

  part.uuids.assign(n, "");
  part.update.assign(n, false);
  std::optional<base::UUIDSequence> sequence;
  // Identifiers depend on the row's number in the file, not its place in this part: with first_row
  // 501, the row at index 2 uses position 503. Sending the part again gives the same identifiers,
  // which lets Commit recognize records it already made. Without an import id each new record gets
  // a fresh one.
  if (!req.import_id.empty())
    sequence.emplace(RecordUUIDs(app.uuid, req.import_id, type));
  auto new_uuid = [&](size_t i) {
    return sequence ? sequence->At(static_cast<uint64_t>(
                          req.first_row + static_cast<int64_t>(i)))
                    : base::NewUUID();
  };
  if (part.match_field.empty()) {
    for (size_t i = 0; i < n; ++i) part.uuids[i] = new_uuid(i);
  } else {
    csvload::EarlierKey earlier;
    if (session != nullptr) {
      // Answers the row where an earlier part used the same key, or 0 for none. A key recorded for
      // this very row number does not count, so a part prepared a second time does not clash with
      // itself.
      earlier = [session](const std::string& key, int64_t row) -> int64_t {
        auto it = session->keys.find(KeyHash(key));
        return it != session->keys.end() && it->second != row ? it->second : 0;
      };
    }
    // A row without the field has a blank key cell when the file has the
    // column at all.
    const std::vector<const csvload::PlanColumn*> mapped = plan.Mapped();
    const bool has_column = std::any_of(
        mapped.begin(), mapped.end(), [&](const csvload::PlanColumn* c) {
          return c->field->name == part.match_field;
        });
    auto planned = csvload::PlanMatch(
        part.match_field, payloads,
        [&](const std::string& key) { return index->Lookup(key); },
        req.row_numbers, earlier, has_column);
    if (!planned) {
      res.problems = {planned.error().message()};
      return refuse("nothing was imported and nothing was changed");
    }
    // A matched row takes over the stored record's identifier and is flagged as an update; only
    // the remaining rows get new ones.
    for (const csvload::MatchUpdate& u : planned->updates) {
      part.uuids[u.row] = u.uuid;
      part.update[u.row] = true;
    }
    for (size_t i : planned->creations) part.uuids[i] = new_uuid(i);
    for (size_t i = 0; i < n; ++i) {
      std::string key = KeyOf(payloads[i], part.match_field);
      // Each row goes into the part's list, even with an empty key, for Commit to put into the
      // index. The session's key table takes only rows with a key, and it is filled now, before
      // anything has been written.
      part.keys.emplace_back(part.uuids[i], key);
      if (session != nullptr && !key.empty()) {
        session->keys[KeyHash(key)] = csvload::RowNumberAt(req.row_numbers, i);
      }
    }
  }
  if (!part.ops.empty()) {
    for (std::string& note : csvload::AddedChoiceNotes(p, existing))
      part.result.notes.push_back(std::move(note));
  }
  return out;
}

base::Status Commit(DesignHost& host, App& app, std::vector<Part*> parts,
                    const design::BaseRevisions* base, Session* session) {
  // Changes from all the parts are collected into one list so that they are applied together. The
  // parts stay the caller's, but their payloads are moved into the new records, so they can't be
  // read afterwards.
  std::vector<design::Change> changes;
  for (Part* part : parts) {
    if (!part->ops.empty()) {
      changes.push_back(
          {fmt::format("Import {} from a file", part->type), part->ops});
    }
  }
  struct Tally {
    int64_t created = 0, updated = 0, unchanged = 0, already = 0;
  };
  std::vector<Tally> tallies(parts.size());
  std::vector<Fingerprint> prints(parts.size());
  auto write = [&](documents::Batch& batch) -> base::Status {
    for (size_t k = 0; k < parts.size(); ++k) {
      Part& part = *parts[k];
      Tally& t = tallies[k];
      t = Tally{};
      // A part sent again (an import taken up after it broke off) finds the
      // records it made the first time.
      std::vector<std::string> fresh;
      // Only rows meant as new records are looked up; an update's identifier is expected to exist.
      for (size_t i = 0; i < part.uuids.size(); ++i) {
        if (!part.update[i]) fresh.push_back(part.uuids[i]);
      }
      ORVANE_ASSIGN_OR_RETURN(
          std::vector<std::string> existing,
          documents::ExistingRecords(batch.querier(), fresh));
      std::set<std::string> present(std::make_move_iterator(existing.begin()),
                                    std::make_move_iterator(existing.end()));
      const design::BundlePtr bundle = app.Bundle();  // the changed design
      // The defaults for readers and authors go only to records created here. Updated records keep
      // the security they have.
      design::SecurityDefaults defaults;
      if (const design::Application* a = bundle->App()) {
        defaults = a->security_defaults;
      }
      for (size_t i = 0; i < part.payloads.size(); ++i) {
        json::Object& payload = part.payloads[i];
        if (part.update[i]) {
          // The record is read again inside the batch instead of reusing the copy Prepare
          // validated, so the merge starts from what is stored now. The revision read here goes
          // along with the update.
          ORVANE_ASSIGN_OR_RETURN(model::Document doc,
                                  batch.Get(part.uuids[i]));
          json::Object before = doc.payload.value_or(json::Object{});
          json::Object merged = Merged(before, payload);
          // When the merge changes nothing, no update is written and the record keeps its
          // revision. Importing the same file twice with a match field therefore counts such rows
          // as unchanged.
          if (csvload::SamePayload(merged, before)) {
            ++t.unchanged;
            continue;
          }
          std::string rev = doc.revision_id;
          doc.title = DeriveTitle(app, part.type, merged);
          doc.payload = std::move(merged);
          ORVANE_RETURN_IF_ERROR(batch.Update(doc, rev));
          ++t.updated;
          continue;
        }
        if (present.count(part.uuids[i])) {
          ++t.already;
          continue;
        }
        model::Document doc;
        doc.uuid = part.uuids[i];
        doc.app_uuid = app.uuid;
        doc.type = part.type;
        doc.title = DeriveTitle(app, part.type, payload);
        doc.security.readers = defaults.readers;
        doc.security.authors = defaults.authors;
        doc.payload = std::move(payload);
        // Found absent above, in this batch, and each row has its own uuid.
        ORVANE_RETURN_IF_ERROR(batch.CreateKnownNew(doc));
        ++t.created;
        // With 10 rows this fires after the fifth, at index 4, while the batch is still open. It
        // is not reached when that middle row is an update or already present, nor for a single
        // row, where the half rounds down to 0.
        if (i + 1 == part.payloads.size() / 2) host.Step("import:half-written");
      }
      // Read through the batch, so it takes in the rows just written. Stored next to the updated
      // index below, it spares the next part from reading this part's own records back as changes.
      if (session != nullptr && !part.match_field.empty()) {
        ORVANE_ASSIGN_OR_RETURN(prints[k],
                                TypeFingerprint(batch.querier(), part.type));
      }
    }
    return base::Ok();
  };
  // With no design change the records go in a batch of their own; otherwise the same callback is
  // handed to the design change, so that design and records are written together.
  if (changes.empty()) {
    ORVANE_RETURN_IF_ERROR(app.store->RunBatch(write));
  } else {
    ORVANE_RETURN_IF_ERROR(ApplyDesignChanges(host, app, changes, base, write));
  }
  host.Step("import:committed");
  // Results and the session's index are touched only after the write has succeeded, so a failed
  // commit leaves them as they were.
  for (size_t k = 0; k < parts.size(); ++k) {
    Part& part = *parts[k];
    part.result.created = tallies[k].created;
    part.result.updated = tallies[k].updated;
    part.result.unchanged = tallies[k].unchanged;
    if (!part.ops.empty()) {
      part.result.type_created = part.type_new;
      part.result.fields_added = part.fields_created;
    }
    if (tallies[k].already > 0) {
      part.result.notes.push_back(fmt::format(
          "{} of these rows were imported before and were left as they are.",
          tallies[k].already));
    }
    // The session has one index while a commit may have several parts, so only a part with the
    // same type and match field adds its keys to it.
    if (session != nullptr && session->index &&
        session->index->type() == part.type &&
        session->index->field() == part.match_field) {
      session->index->Put(part.keys);
      session->index_print = prints[k];
    }
  }
  return base::Ok();
}

}  // namespace orvane::runtime::import

namespace orvane::runtime {

ImportAnswer ImportApplyCore(DesignHost& host, App& app, ImportRequest req,
                             const base::CancelToken& cancel) {
  // This path leaves before a session is looked up or locked here; the whole request is handed
  // over.
  if (req.proposal.line_items) {
    return import::ApplyLineItems(host, app, std::move(req), cancel);
  }
  std::shared_ptr<import::Session> session =
      import::SessionFor(app.uuid, req.import_id);
  // Held until this function returns, so requests sharing a session run one at a time through
  // check, write and follow-up. It is declared after `session` so that it unlocks before the
  // pointer lets go of the mutex.
  std::unique_lock<std::mutex> hold;
  if (session) hold = std::unique_lock<std::mutex>(session->mu);
  // Claimed before the bundle is taken, so the revisions handed to Commit can't be newer than the
  // design the checks ran on. The other order could miss a design change made in between.
  std::optional<design::BaseRevisions> base = import::ClaimDesign(app);
  design::BundlePtr bundle = app.Bundle();
  // Counted first because Prepare receives the request by a mutable reference.
  const int64_t rows = static_cast<int64_t>(req.rows.size());
  import::Prepared prepared =
      import::Prepare(app, *bundle, req, session.get(), nullptr);
  if (prepared.refusal) return std::move(*prepared.refusal);
  // A validation request stops here with all checks done and nothing written to the database,
  // though the session keeps the decisions made on the way.
  if (req.validate_only) {
    json::Object body{{"ok", json::Value(true)},
                      {"validated", json::Value(rows)}};
    // Columns turned to text here must be text in every part of the import:
    // the page turns them to text in the proposal it applies with.
    if (!prepared.part.widened.empty()) {
      json::Array list;
      for (const std::string& h : prepared.part.widened) list.emplace_back(h);
      body.Set("widened", json::Value(std::move(list)));
    }
    return ImportAnswer{200, json::Value(std::move(body))};
  }
  import::Part& part = prepared.part;
  auto st = import::Commit(host, app, {&part}, base ? &*base : nullptr,
                           session.get());
  if (!st) {
    return ImportAnswer{PipelineStatus(st.error()),
                        json::Value(json::Object{
                            {"error", json::Value(st.error().message())}})};
  }
  // Runs after the commit, when the imported records are stored, and before the answer is built,
  // since it is handed the same result that is returned.
  if (req.last_part) import::ApplyBacklinks(host, app, part.type, part.result);
  // Reached only after a successful commit; a refused, failed or validate-only request starts no
  // workflows here.
  app.RunWorkflows(cancel);
  return ImportAnswer{200, part.result.ToJSON()};
}

}  // namespace orvane::runtime
