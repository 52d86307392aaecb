// Links from existing records back to the records of an import: an existing
// type whose field holds the keys of the imported records gets a reference
// field filled with their identifiers. Worked out over every record of the
// imported type, so a file imported in parts links the same as one sent
// whole. A failure here never fails the import.
#include <fmt/format.h>

#include "base/log.h"
#include "csvload/linkkeys.h"
#include "csvload/names.h"
#include "runtime/designchange/design_change.h"
#include "runtime/imports/import_internal.h"

namespace orvane::runtime::import {
namespace {

// Existing records are written back in transactions of this many.
constexpr size_t kBacklinkBatch = 1000;

// The label a person knows a record type by.
std::string TypeLabelOf(const design::Bundle& bundle, const std::string& type) {
  // A null application, an unknown type and a label that is blank once trimmed all fall back to a
  // label made from the type's name. Trimming serves the test alone: a stored label is returned as
  // it stands.
  const design::Application* app = bundle.App();
  const design::DocTypeDef* def = app != nullptr ? app->DocType(type) : nullptr;
  return def != nullptr && !csvload::Trim(def->label).empty()
             ? def->label
             : csvload::TypeLabel(type);
}

// The label a person knows a field of a type by.
std::string FieldLabelOf(const design::Bundle& bundle, const std::string& type,
                         const std::string& field) {
  const design::Form* form = bundle.FormFor(type);
  const design::Field* f = form != nullptr ? form->FieldByName(field) : nullptr;
  return f != nullptr && !csvload::Trim(f->label).empty()
             ? f->label
             : csvload::TypeLabel(field);
}

}  // namespace

// Works in stages: gather the other types that have a field named for the imported one, let
// DetectBacklinks pair their records with the imported ones, add the missing reference fields in
// one design change, then fill the fields in batches. It reads stored records, so it must run
// after the import's own commit. Trouble on the way ends up in the log, in a note or in an early
// return, since the caller gets no status.
void ApplyBacklinks(DesignHost& host, App& app, const std::string& type,
                    csvload::Result& result) {
  design::BundlePtr bundle = app.Bundle();
  const design::Application* application = bundle->App();
  if (application == nullptr) return;
  const security::Identity who = app.CurrentIdentity();
  std::vector<csvload::ExistingCollection> existing;
  for (const design::DocTypeDef& def : application->document_types) {
    if (def.name == type) continue;
    const design::Form* form = bundle->FormFor(def.name);
    if (form == nullptr || form->fields.empty()) continue;
    bool named = false;
    // Names are compared before any record is read, so a type without a matching field costs no
    // read.
    for (const design::Field& f : form->fields) {
      named = named || csvload::NamesTarget(f.name, type);
    }
    if (!named) continue;
    auto read = ReadCollection(*app.db, who, *form);
    if (!read) {
      // One unreadable type is skipped, and the remaining types are still considered.
      base::LogStepFailed("import", "read " + def.name + " for links back",
                          read.error());
      continue;
    }
    // An empty optional means the type has more than kMaxLinkRecords readable records.
    if (!*read || (*read)->uuids.empty()) continue;
    existing.push_back(csvload::ExistingCollection{
        def.name, std::move((*read)->fields), std::move((*read)->rows),
        std::move((*read)->uuids), csvload::ReferenceFieldsOf(form->fields)});
  }
  if (existing.empty()) return;
  const design::Form* imported_form = bundle->FormFor(type);
  if (imported_form == nullptr) return;
  auto imported = ReadCollection(*app.db, who, *imported_form);
  if (!imported || !*imported) return;
  auto [backlinks, notes] = csvload::DetectBacklinks(existing, **imported);
  // Notes are added before the check for no backlinks, so they reach the answer even when nothing
  // can be linked.
  result.notes.insert(result.notes.end(), notes.begin(), notes.end());
  if (backlinks.empty()) return;

  std::vector<design::ChangeOperation> ops;
  for (const csvload::Backlink& b : backlinks) {
    if (b.ref_field_exists) continue;
    json::Object field{
        {"name", json::Value(b.ref_field)},
        {"label", json::Value(csvload::TypeLabel(b.ref_field))},
        {"type", json::Value("reference")},
        {"reference",
         json::Value(json::Object{{"targetType", json::Value(type)}})},
        {"extra", json::Value(json::Object{
                      {"importedFrom", json::Value(b.link.source_column)}})}};
    ops.push_back(design::ChangeOperation{
        "add_field",
        json::Object{{"documentType", json::Value(b.link.source_type)},
                     {"field", json::Value(std::move(field))}}});
  }
  // All missing fields go in as one change. If it is refused, no record is touched, not even for
  // backlinks whose field was already there.
  if (!ops.empty()) {
    design::Change change{
        fmt::format("Relate existing records to the imported {}", type), ops};
    if (auto st = ApplyDesignChange(host, app, change, nullptr); !st) {
      base::LogStepFailed("import", "relate existing records", st.error());
      return;
    }
  }
  for (const csvload::Backlink& b : backlinks) {
    int64_t linked = 0, missed = 0;
    // With 2,500 assignments the ranges are [0, 1000), [1000, 2000) and [2000, 2500); a batch that
    // fails leaves the others to go ahead.
    for (size_t start = 0; start < b.assignments.size();
         start += kBacklinkBatch) {
      const size_t end = std::min(b.assignments.size(), start + kBacklinkBatch);
      int64_t batch_linked = 0, batch_missed = 0;
      auto st =
          app.store->RunBatch([&](documents::Batch& batch) -> base::Status {
            // Reset inside the body, so that a body run more than once would report its last run
            // only.
            batch_linked = batch_missed = 0;
            for (size_t i = start; i < end; ++i) {
              const auto& [existing_uuid, imported_uuid] = b.assignments[i];
              auto doc = batch.Get(existing_uuid);
              if (!doc || doc->deleted_at) {
                ++batch_missed;
                continue;
              }
              json::Object payload = doc->payload.value_or(json::Object{});
              const json::Value* held = payload.Find(b.ref_field);
              // A missing field, null and the empty string count as not linked. A value of any
              // other kind is kept.
              if (held != nullptr && !held->is_null() &&
                  (!held->is_string() || !held->as_string().empty())) {
                continue;  // linked already: left alone, not counted
              }
              payload.Set(b.ref_field, json::Value(imported_uuid));
              std::string rev = doc->revision_id;
              doc->payload = std::move(payload);
              // The revision read in this batch goes with the update. A refused update counts as
              // missed, and the batch carries on with the next record.
              if (batch.Update(*doc, rev)) {
                ++batch_linked;
              } else {
                ++batch_missed;
              }
            }
            return base::Ok();
          });
      // The batch's counts are taken over only when it succeeded. Otherwise its whole range counts
      // as missed, including records that were linked before.
      if (st) {
        linked += batch_linked;
        missed += batch_missed;
      } else {
        missed += static_cast<int64_t>(end - start);
      }
    }
    missed += b.unresolved_records;
    const std::string source = TypeLabelOf(*bundle, b.link.source_type);
    const std::string column =
        FieldLabelOf(*bundle, b.link.source_type, b.link.source_column);
    // One backlink can give both a link sentence and a note, or neither when every record was
    // linked already.
    if (linked > 0) {
      result.links.push_back(csvload::LinkedBackSentence(
          linked, source, TypeLabelOf(*bundle, type), column));
    }
    if (missed > 0) {
      result.notes.push_back(
          csvload::NotLinkedBackNote(missed, source, column));
    }
  }
}

}  // namespace orvane::runtime::import
