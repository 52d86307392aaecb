// A "record added" workflow that keeps a figure on the record it links to
// (an invoice's balance lowered by each payment) is right only until the
// record is moved to another parent, edited or deleted. This finds the
// figures that no other workflow corrects on both an edit and a deletion.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "workflows/definition_helpers.h"
#include "workflows/design_check.h"
#include "workflows/design_check_steps.h"

namespace orvane::workflows {
namespace {

using check::TextAt;

// The link a step writes through: "{{doc.payload.<link>}}" or
// "{{prev.payload.<link>}}"; empty for any other step.
std::string_view LinkOf(const Step& s, std::string* doc_out = nullptr) {
  if (s.op != "update_document") return "";
  const json::Value* doc = s.params.Find("doc");
  if (doc == nullptr || !doc->is_string()) return "";
  if (doc_out != nullptr) *doc_out = doc->as_string();
  std::string_view link = PayloadTokenName(doc->as_string(), "doc");
  if (link.empty()) link = PayloadTokenName(doc->as_string(), "prev");
  return link;
}

// The collection a link field of the form points at first, or empty.
std::string ParentOf(const design::Form& form, std::string_view link) {
  for (const design::Field& f : form.fields) {
    if (f.name != link) continue;
    if (f.type != "reference" || !f.reference) return "";
    std::vector<std::string> targets = f.reference->Targets();
    return targets.empty() ? "" : targets[0];
  }
  return "";
}

// A value worked out from the new record or a search, not a fixed value.
bool Kept(const json::Value& v) {
  if (v.is_object()) return true;
  if (!v.is_string()) return false;
  const std::string& s = v.as_string();
  return s.find("{{doc.payload.") != std::string::npos ||
         s.find("{{query.") != std::string::npos;
}

}  // namespace

std::string CorrectionsNotCovered(const Definition& def,
                                  const design::Bundle* bundle,
                                  const std::vector<json::Object>& siblings) {
  const std::string& created = def.trigger.document_type;
  if (def.trigger.kind != "document_created" || created.empty() ||
      bundle == nullptr)
    return "";
  const design::Form* form = bundle->FormFor(created);
  if (form == nullptr) return "";

  std::vector<std::string> kept;
  std::string link, parent;
  for (const Step& s : def.steps) {
    std::string_view l = LinkOf(s);
    if (l.empty()) continue;
    const std::string p = ParentOf(*form, l);
    const json::Value* set = s.params.Find("set");
    if (p.empty() || set == nullptr || !set->is_object()) continue;
    for (const auto& [key, value] : set->as_object()) {
      if (!Kept(value)) continue;
      // A figure kept by two steps is named once.
      if (std::find(kept.begin(), kept.end(), key) == kept.end())
        kept.push_back(key);
      link = std::string(l);
      parent = p;
    }
  }
  if (kept.empty()) return "";

  // The sibling definitions, then the app's workflows by name.
  std::vector<json::Object> covering = siblings;
  for (const auto& [name, wf] : bundle->workflows) covering.push_back(wf.raw);
  std::set<std::string, std::less<>> on_edit, on_delete;
  for (const json::Object& raw : covering) {
    auto other = ParseDefinitionMap(raw);
    if (!other || other->trigger.document_type != created) continue;
    for (const Step& s : other->steps) {
      std::string doc;
      if (LinkOf(s, &doc) != link) continue;
      const json::Value* set = s.params.Find("set");
      if (set == nullptr || !set->is_object()) continue;
      for (const auto& [key, value] : set->as_object()) {
        if (other->trigger.kind == "document_deleted") on_delete.insert(key);
        if (other->trigger.kind == "document_updated" &&
            doc.starts_with("{{prev."))
          on_edit.insert(key);
      }
    }
  }
  std::vector<std::string> uncovered;
  for (const std::string& k : kept) {
    if (!(on_edit.contains(k) && on_delete.contains(k))) uncovered.push_back(k);
  }
  if (uncovered.empty()) return "";
  std::sort(uncovered.begin(), uncovered.end());

  const design::Form* parent_form = bundle->FormFor(parent);
  std::vector<std::string> words;
  for (const std::string& k : uncovered) {
    const design::Field* f =
        parent_form != nullptr ? parent_form->FieldByName(k) : nullptr;
    words.push_back(f != nullptr && !f->label.empty() ? f->label
                                                      : FieldWords(k));
  }
  const std::string fields = JoinWith(words, " and ");
  const std::string child_label = CollectionLabel(bundle, created);
  const std::string parent_label = CollectionLabel(bundle, parent);
  return fmt::format(
      "This only runs when a {} is added. If someone moves one to another {}, "
      "changes it or deletes it, {} on that {} {} the old value. To keep it "
      "right, also ask: \u201cwhen a {} is changed or deleted, fix the {}'s "
      "{} too.\u201d",
      child_label, parent_label, fields, parent_label,
      uncovered.size() == 1 ? "keeps" : "keep", LowerText(child_label),
      LowerText(parent_label), LowerText(fields));
}

}  // namespace orvane::workflows
