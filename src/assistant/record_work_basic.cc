/*
 * Gives a proposal the least record handling it needs and hands back or leaves empty what it does
 * not work out. Proposed rows pass ResolveRowReferences unchanged, are filtered and titled by
 * ValidateDataRows, and are then summed up by DataPreview, whose examples LabelPreviewReferences
 * rewrites in place with titles from a lookup such as the one SiblingTitles builds.
 * BasicRecordWork keeps no state between calls; a sample linker holds its own copies of the forms
 * and the creator.
 */
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "assistant/proposed_records.h"
#include "assistant/record_work.h"
#include "assistant/text.h"
#include "base/uuid.h"
#include "design/record_check.h"

namespace orvane::assistant {
namespace {

// Rebuilds the filter tree as copies, so the caller's filter keeps the names as written. A null
// filter ends the recursion and is returned as is; with a null form the tree is still copied but
// no name is replaced.
design::FilterPtr PersonNames(const design::Form* form,
                              const design::FilterPtr& f,
                              const PeopleSources& people) {
  if (!f) return f;
  auto copy = std::make_shared<design::Filter>(*f);
  for (design::FilterPtr& c : copy->children) c = PersonNames(form, c, people);
  // Just a single string is looked up; a condition without a value, or with a list of names, stays
  // as written.
  if (copy->IsCondition() && copy->value && copy->value->is_string() &&
      form != nullptr && people.members_named) {
    const design::Field* field = form->FieldByName(copy->field);
    if (field != nullptr &&
        (field->type == "person" || field->type == "people")) {
      // Only a name that stands for exactly one person is replaced; any other
      // stays as written and so matches no record, never every record.
      std::vector<std::string> ids =
          people.members_named(copy->value->as_string());
      if (ids.size() == 1) copy->value = json::Value(ids[0]);
    }
  }
  return copy;
}

// Keeps a new app's example records from being refused for links the model
// wrote as titles and for a required person nobody filled in.
class BasicSampleLinker : public SampleLinker {
 public:
  BasicSampleLinker(std::vector<design::Form> forms, std::string creator)
      : forms_(std::move(forms)), creator_(std::move(creator)) {}

  // The given order will do, because Resolve never looks back at records created earlier.
  std::vector<SampleDoc> Order(std::vector<SampleDoc> docs) override {
    return docs;
  }

  json::Object Resolve(std::string_view collection, std::string_view,
                       const json::Object& payload) override {
    const design::Form* form = nullptr;
    // The loop runs on after a match, so the last form wins if two share a document type.
    for (const design::Form& f : forms_)
      if (f.document_type == collection) form = &f;
    if (form == nullptr) return payload;
    json::Object out = payload;
    for (const design::Field& field : form->fields) {
      const json::Value* v = out.Find(field.name);
      // A reference survives only as a string holding a valid UUID; a title, a null or a number is
      // erased. The erase leaves v stale, which is harmless because the person test below checks
      // the field's type before it touches v.
      if (field.type == "reference" && v != nullptr &&
          !(v->is_string() && base::ValidUUID(v->as_string()))) {
        out.Erase(field.name);
      }
      // The creator fills a required person field that is missing, null or "". A name already
      // there is kept, and without a creator the gap stays.
      if (field.type == "person" && field.required && !creator_.empty() &&
          (v == nullptr || v->is_null() ||
           (v->is_string() && v->as_string().empty()))) {
        out.Set(field.name, json::Value(creator_));
      }
    }
    return out;
  }

  // Nothing needs remembering, since Resolve drops titles instead of looking them up.
  void Record(std::string_view, std::string_view, const json::Object&,
              std::string_view) override {}

 private:
  std::vector<design::Form> forms_;
  std::string creator_;
};

}  // namespace

std::vector<DataChange> BasicRecordWork::SanitizeDataChanges(
    const std::vector<DataChange>&, const AssistantContext&) const {
  return {};
}

design::FilterPtr BasicRecordWork::ResolveFilterReferences(
    const design::Bundle*, std::string_view, const design::FilterPtr& filter,
    const RecordLister&) const {
  return filter;
}

design::FilterPtr BasicRecordWork::ResolvePersonFilters(
    const design::Bundle* bundle, std::string_view collection,
    const design::FilterPtr& filter, const RecordLister&,
    const PeopleSources& people) const {
  // Without a design there is no telling which fields hold persons, so the filter goes back
  // uncopied.
  if (bundle == nullptr) return filter;
  return PersonNames(bundle->FormFor(collection), filter, people);
}

RowsResolved BasicRecordWork::ResolveRowReferences(const design::Bundle*,
                                                   std::vector<DataUpdate> rows,
                                                   const RecordLister&,
                                                   const PeopleSources&) const {
  return RowsResolved{std::move(rows), {}};
}

// Keeps the rows their forms accept, in their given order. A rejected row, or one whose type has
// no form, is left out without a note, and without a bundle none is kept.
std::vector<DataUpdate> BasicRecordWork::ValidateDataRows(
    const design::Bundle* bundle, std::vector<DataUpdate> rows,
    const TitleDeriver& derive) const {
  std::vector<DataUpdate> out;
  if (bundle == nullptr) return out;
  for (DataUpdate& row : rows) {
    const design::Form* form = bundle->FormFor(row.type);
    if (form == nullptr) continue;
    // The fields point at row.payload rather than copying it, so the row must not be moved away
    // before the check is done.
    design::RecordFields fields{row.title, 0, 0, &row.payload};
    if (!design::ValidateDocumentUpdate(form, &fields, nullptr)) continue;
    // Runs after the check, so the form is checked against the title as proposed, not the derived
    // one. It must also come before the move, which empties the payload it reads.
    if (row.title.empty() && derive) row.title = derive(row.type, row.payload);
    out.push_back(std::move(row));
  }
  return out;
}

design::BundlePtr BasicRecordWork::ProposalBundle(
    const design::BundlePtr& bundle, const design::Change* change) const {
  if (!bundle || change == nullptr) return bundle;
  auto applied = design::ApplyChange(*bundle, *change);
  // A change that does not apply falls back to the given design, so the result is null only when
  // the given bundle was.
  if (!applied) return bundle;
  return std::make_shared<const design::Bundle>(std::move(applied->bundle));
}

ChangesResolved BasicRecordWork::ResolveChangeReferences(
    const design::Bundle*, std::vector<DataChange> changes, const RecordLister&,
    const PeopleSources&) const {
  return ChangesResolved{std::move(changes), {}};
}

PendingResolved BasicRecordWork::ResolveDataChanges(
    const design::Bundle*, const std::vector<DataChange>&,
    const RecordLister&) const {
  return {};
}

json::Value BasicRecordWork::ChangePreview(const design::Bundle*,
                                           const std::vector<PendingChange>&,
                                           const std::vector<std::string>&,
                                           const PreviewLookups&) const {
  return json::Object{};
}

// Rows of types task, contact, task give the count 3 and the types task 2, contact 1; documentType
// is the first row's type, or "" when there are no rows.
json::Value BasicRecordWork::DataPreview(
    const std::vector<DataUpdate>& rows) const {
  json::Array types;
  // A vector instead of a map keeps the types in order of first appearance.
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const DataUpdate& r : rows) {
    bool found = false;
    for (auto& [t, n] : counts) {
      if (t == r.type) {
        ++n;
        found = true;
      }
    }
    if (!found) counts.emplace_back(r.type, 1);
  }
  for (const auto& [t, n] : counts)
    types.push_back(json::Object{{"documentType", json::Value(t)},
                                 {"count", json::Value(n)}});
  json::Array examples;
  // At most two examples are shown. An empty payload becomes null instead of being skipped, so
  // example i still belongs to row i.
  for (size_t i = 0; i < rows.size() && i < 2; ++i)
    examples.push_back(rows[i].payload.empty() ? json::Value()
                                               : json::Value(rows[i].payload));
  return json::Object{
      {"documentType",
       json::Value(rows.empty() ? std::string() : rows[0].type)},
      {"count", json::Value(static_cast<int64_t>(rows.size()))},
      {"types", json::Value(std::move(types))},
      {"examples", json::Value(std::move(examples))}};
}

void BasicRecordWork::LabelPreviewReferences(
    const design::Bundle* bundle, json::Value& preview,
    const TitleLookup& title_of) const {
  if (bundle == nullptr || !title_of || !preview.is_object()) return;
  json::Value* examples = preview.as_object().Find("examples");
  if (examples == nullptr || !examples->is_array()) return;
  // The examples do not carry their type, so the reference field names of all forms are pooled and
  // matched by name alone.
  std::set<std::string> reference_fields;
  for (const auto& [type, form] : bundle->forms)
    for (const design::Field& f : form.fields)
      if (f.type == "reference") reference_fields.insert(f.name);
  for (json::Value& example : examples->as_array()) {
    if (!example.is_object()) continue;
    for (auto& [key, value] : example.as_object()) {
      if (!reference_fields.contains(key) || !value.is_string() ||
          !base::ValidUUID(value.as_string()))
        continue;
      // An id with no record or no title stays visible as the id.
      auto [title, found] = title_of(value.as_string());
      if (found && !title.empty()) value = json::Value(title);
    }
  }
}

// Builds a lookup that answers from the proposal's own rows first, so rows that link to each other
// can be shown by title, and then asks the fallback.
TitleLookup BasicRecordWork::SiblingTitles(const design::Bundle* bundle,
                                           const std::vector<DataUpdate>& rows,
                                           TitleLookup fallback) const {
  // Shared ownership keeps the map alive after this call returns and lets copies of the lookup use
  // one map; rows and bundle are not needed afterwards.
  auto titles = std::make_shared<std::map<std::string, std::string>>();
  for (const DataUpdate& r : rows) {
    if (r.doc_uuid.empty()) continue;
    std::string t = RowTitle(bundle, r);
    // With a repeated id the last row that has a title wins.
    if (!t.empty()) (*titles)[r.doc_uuid] = std::move(t);
  }
  return [titles, fallback = std::move(fallback)](
             std::string_view id) -> std::pair<std::string, bool> {
    if (auto it = titles->find(std::string(id)); it != titles->end())
      return {it->second, true};
    if (fallback) return fallback(id);
    return {"", false};
  };
}

std::unique_ptr<SampleLinker> BasicRecordWork::NewSampleLinker(
    const design::Application&, const std::vector<design::Form>& forms,
    std::string creator) const {
  // The forms are copied into the linker, so it may outlive the caller's vector.
  return std::make_unique<BasicSampleLinker>(forms, std::move(creator));
}

}  // namespace orvane::assistant
