/*
 * Rehearses a workflow by handing Execute a copied Env whose record store and action sink keep
 * everything in memory. Writes land in an overlay that lookups by UUID consult before the real
 * store, so a later step reads what an earlier one would have written, and each write is also
 * logged with its old values. DryRun gathers that log, the actions and the step results into one
 * DryRunResult. The Name functions run afterwards and edit that result in place, with ShowValue
 * turning raw values into display text. The onlyIf row helpers at the end work on plain JSON rows
 * and share no state with the run.
 */
#include "workflows/dryrun.h"

#include <algorithm>

#include "base/uuid.h"
#include "design/record_check.h"
#include "workflows/conditions.h"
#include "workflows/describe.h"
#include "workflows/template.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// Zero-based, so month m is at m - 1; ShowValue checks that m is 1 to 12 before indexing.
constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class DryRecorder : public ActionSink {
 public:
  // Returns Ok without sending, so a run carries on as if the action had been accepted. Actions
  // keep the order in which they were enqueued.
  base::Status Enqueue(const ExternalAction& a) override {
    actions.push_back(a);
    return base::Ok();
  }
  std::vector<ExternalAction> actions;
  std::vector<DryWrite> writes;
};

// Holds inner_ as a raw pointer and rec_ by reference, so both must outlive this object. No method
// here calls a writing method of inner_.
class DryDocs : public DocAPI {
 public:
  DryDocs(DocAPI* inner, DryRecorder& rec, FormLookup form_for)
      : inner_(inner), rec_(rec), form_for_(std::move(form_for)) {}

  base::Status Create(model::Document& doc, std::string_view) override {
    // Checked before anything is stored, so a rejected create leaves neither an overlay entry nor
    // a logged write.
    ORVANE_RETURN_IF_ERROR(Check(doc));
    model::Document copy = doc;
    // A revision id already on the document is kept; only an empty one is filled in, and on the
    // copy rather than on the caller's document.
    if (copy.revision_id.empty()) copy.revision_id = base::NewUUID();
    heads_[copy.uuid] = copy;
    DryWrite w;
    w.op = "create";
    w.type = copy.type;
    w.uuid = copy.uuid;
    w.title = copy.title;
    if (copy.payload) w.fields = *copy.payload;
    rec_.writes.push_back(std::move(w));
    return base::Ok();
  }

  // The overlay wins over the stored record, including when the overlay copy is marked deleted: it
  // is returned with deleted_at set. Without an inner store, only records written in this
  // rehearsal are found.
  base::Result<model::Document> Get(std::string_view uuid) override {
    if (auto it = heads_.find(uuid); it != heads_.end()) return it->second;
    if (inner_ != nullptr) return inner_->Get(uuid);
    return base::Fail(base::ErrorKind::kNotFound,
                      "document " + std::string(uuid) + " not found");
  }

  // Goes straight to the inner store and does not consult heads_, so records created or changed
  // during the rehearsal do not alter the results.
  base::Result<std::vector<model::Document>> Query(
      std::string_view type, const json::Object* filter,
      const design::FilterPtr& where, const std::vector<design::SortKey>& sort,
      int64_t limit) override {
    if (inner_ == nullptr) return std::vector<model::Document>{};
    return inner_->Query(type, filter, where, sort, limit);
  }

  base::Status Update(model::Document& doc, std::string_view,
                      std::string_view) override {
    // Comparing with Get rather than the stored record makes consecutive updates chain: after open
    // to done, a second update back to open logs done as its old value. An unknown UUID fails
    // here, before anything is logged.
    ORVANE_ASSIGN_OR_RETURN(model::Document cur, Get(doc.uuid));
    DryWrite w;
    w.type = doc.type.empty() ? cur.type : doc.type;
    w.uuid = doc.uuid;
    w.title = doc.title;
    // The operation follows from how deleted_at changed: newly set is a delete, newly cleared is a
    // restore, anything else is an update. Only the update branch runs the form check and collects
    // changed fields.
    if (doc.deleted_at && !cur.deleted_at) {
      w.op = "delete";
    } else if (!doc.deleted_at && cur.deleted_at) {
      w.op = "restore";
    } else {
      ORVANE_RETURN_IF_ERROR(Check(doc));
      w.op = "update";
      static const json::Object kEmpty;
      const json::Object& now = doc.payload ? *doc.payload : kEmpty;
      const json::Object& was = cur.payload ? *cur.payload : kEmpty;
      for (const auto& [k, v] : now) {
        const json::Value* old = was.Find(k);
        // LooseEqual decides what counts as unchanged. A key the current record lacks goes into
        // fields but gets no entry in before.
        if (old != nullptr && LooseEqual(old, &v)) continue;
        w.fields.Set(k, v);
        if (old != nullptr) w.before.Set(k, *old);
      }
      // The title lives outside the payload, so its change is logged under the key "title";
      // NameWrites later leaves it out of the shown fields.
      if (doc.title != cur.title) {
        w.fields.Set("title", json::Value(doc.title));
        w.before.Set("title", json::Value(cur.title));
      }
    }
    model::Document copy = doc;
    // Unlike Create, this replaces whatever revision id the document carried.
    copy.revision_id = base::NewUUID();
    heads_[copy.uuid] = std::move(copy);
    rec_.writes.push_back(std::move(w));
    return base::Ok();
  }

 private:
  // Passes when there is no form lookup or the type has no form. Otherwise the validator's message
  // is wrapped with a prefix, and that text ends up in the run's error if the step fails.
  base::Status Check(const model::Document& doc) {
    if (!form_for_) return base::Ok();
    FormPtr form = form_for_(doc.type);
    if (form == nullptr) return base::Ok();
    design::RecordFields fields = FieldsOf(doc);
    if (auto st = design::ValidateDocumentUpdate(form.get(), &fields, nullptr);
        !st) {
      return base::Fail(base::ErrorKind::kValidation,
                        "validation failed: " + st.error().message());
    }
    return base::Ok();
  }

  DocAPI* inner_;
  DryRecorder& rec_;
  FormLookup form_for_;
  // Latest rehearsed version of each written record by UUID. The transparent comparator lets Get
  // search with a string_view.
  std::map<std::string, model::Document, std::less<>> heads_;
};

}  // namespace

json::Value DryField::ToJSON() const {
  json::Object o;
  o.Set("label", json::Value(label));
  // An empty old value is left out, while after is written even when empty.
  if (!before.empty()) o.Set("before", json::Value(before));
  o.Set("after", json::Value(after));
  return json::Value(std::move(o));
}

json::Value DryWrite::ToJSON() const {
  json::Object o;
  o.Set("op", json::Value(op));
  o.Set("type", json::Value(type));
  o.Set("uuid", json::Value(uuid));
  o.Set("title", json::Value(title));
  if (!fields.empty()) o.Set("fields", json::Value(fields));
  if (!before.empty()) o.Set("before", json::Value(before));
  // Absent until NameWrites has filled it.
  if (!shown.empty()) {
    json::Array a;
    for (const DryField& f : shown) a.push_back(f.ToJSON());
    o.Set("shown", json::Value(std::move(a)));
  }
  return json::Value(std::move(o));
}

json::Value DryRunResult::ToJSON() const {
  json::Object o;
  o.Set("status", json::Value(status));
  if (!error.empty()) o.Set("error", json::Value(error));
  // All three arrays are written even when empty, so readers can rely on the keys being there;
  // error appears only when set.
  json::Array s, a, w;
  for (const StepResult& r : steps) s.push_back(r.ToJSON());
  for (const ExternalAction& x : actions) a.push_back(x.ToJSON());
  for (const DryWrite& x : writes) w.push_back(x.ToJSON());
  o.Set("steps", json::Value(std::move(s)));
  o.Set("actions", json::Value(std::move(a)));
  o.Set("writes", json::Value(std::move(w)));
  return json::Value(std::move(o));
}

DryRunResult DryRun(const Definition& def, const Env& env_in,
                    const RunEvent& ev) {
  // Declared before docs, which keeps a reference to it. The caller's Env keeps its own store and
  // sink because only the copy is redirected.
  DryRecorder rec;
  DryDocs docs(env_in.docs, rec, env_in.form_for);
  Env env = env_in;
  env.docs = &docs;
  env.actions = &rec;
  env.hosted = true;
  env.dry_run = true;
  RunOutcome out = Execute(&def, env, ev);
  DryRunResult r;
  if (out.execution) {
    r.steps = out.execution->steps;
    r.status = out.execution->status;
  }
  // Comes after the copy from the execution so that a failure overrides its status. Steps, actions
  // and writes logged before the failure are still returned.
  if (!out.status) {
    r.status = "failed";
    r.error = out.status.error().message();
  }
  r.actions = std::move(rec.actions);
  r.writes = std::move(rec.writes);
  return r;
}

std::string ShowValue(std::string_view type, std::string_view name,
                      const json::Value& value, const TitleLookup& lookup,
                      const Labels& labels) {
  std::string text = Stringify(value);
  if (text.empty()) return "";
  // These two names count as datetime without asking the labels, so they skip both the checkbox
  // and the date formatting below.
  std::string kind = name == "updatedAt" || name == "createdAt"
                         ? "datetime"
                         : labels.FieldTypeOf(type, name);
  if (kind == "checkbox") {
    if (text == "true") return "Yes";
    if (text == "false") return "No";
  }
  // Every position except the two dashes must be a digit, which keeps std::stoi from throwing.
  // "2025-03-05" becomes "Mar 5, 2025"; text that does not fit falls through to the later rules.
  if (kind == "date" && text.size() == 10 && text[4] == '-' && text[7] == '-') {
    bool digits = true;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
      digits = digits && text[i] >= '0' && text[i] <= '9';
    const int m = digits ? std::stoi(text.substr(5, 2)) : 0;
    if (digits && m >= 1 && m <= 12) {
      const int y = std::stoi(text.substr(0, 4));
      const int d = std::stoi(text.substr(8, 2));
      std::string out = std::string(kMonths[m - 1]) + " " + std::to_string(d);
      // Year 0 is left off: "0000-12-24" becomes "Dec 24".
      if (y != 0) out += ", " + std::to_string(y);
      return out;
    }
  }
  // A missing or empty title is not an error; the value then falls through to its option label and
  // finally to its own text.
  if (lookup && base::ValidUUID(text) && IsRecordIdShape(text)) {
    if (auto title = lookup(text); title && !title->empty()) return *title;
  }
  std::string o = labels.Option(type, name, value);
  return o.empty() ? text : o;
}

void NameWrites(DryRunResult& result, const TitleLookup& lookup,
                const Labels& labels) {
  for (DryWrite& w : result.writes) {
    std::vector<std::string> names;
    for (const auto& [k, v] : w.fields) {
      // Skipped only when it repeats the write's own title, which is already reported separately.
      if (k == "title" && Stringify(v) == w.title) continue;
      names.push_back(k);
    }
    // Sorted by field name, not by label, which gives a stable order whatever the payload's key
    // order.
    std::sort(names.begin(), names.end());
    // Rebuilding from scratch keeps a second call from adding duplicates.
    w.shown.clear();
    for (const std::string& name : names) {
      DryField f;
      f.label = labels.Field(w.type, name);
      f.after = ShowValue(w.type, name, *w.fields.Find(name), lookup, labels);
      if (const json::Value* b = w.before.Find(name))
        f.before = ShowValue(w.type, name, *b, lookup, labels);
      w.shown.push_back(std::move(f));
    }
  }
}

void NameRecipients(DryRunResult& result, const Labels& labels) {
  for (ExternalAction& a : result.actions) {
    if (a.kind != "notify_user") continue;
    const json::Value* to = a.payload.Find("to");
    if (to == nullptr || !to->is_string() || !IsPersonText(to->as_string()))
      continue;
    // Refers into the payload, so it must be read before Set changes that payload below. The
    // original "to" stays beside the new "toName".
    const std::string& id = to->as_string();
    std::string name = labels.Person(id);
    if (id.starts_with("group:")) name = "everyone in " + name;
    a.payload.Set("toName", json::Value(std::move(name)));
  }
}

void NameSkips(DryRunResult& result, const Definition* def,
               const Labels& labels) {
  if (def == nullptr) return;
  for (StepResult& s : result.steps) {
    // Needs an unmet condition with a field to describe; other steps keep the note they have.
    if (s.status != "skipped" || s.unmet == nullptr || s.unmet->field.empty())
      continue;
    std::string text =
        ConditionText(def->trigger.document_type, *s.unmet, labels);
    if (!text.empty())
      s.note =
          "it only runs when " + text + ", which is not true of this record";
  }
}

bool MentionsPrev(const json::Value& row) {
  if (!row.is_object()) return false;
  for (std::string_view key : {"field", "value"}) {
    const json::Value* v = row.Find(key);
    if (v != nullptr && v->is_string() &&
        v->as_string().find("{{prev.") != std::string::npos)
      return true;
  }
  return false;
}

// Decides from the raw rows, where the template text is still visible, but keeps the resolved
// ones. Rows are paired by index, so lists of different length are returned unchanged.
PrevRows WithoutPrevRows(const json::Value* raw, const json::Value& resolved,
                         const TemplateContext& ctx) {
  PrevRows out{resolved, ""};
  if (raw == nullptr || !raw->is_array() || !resolved.is_array() ||
      raw->as_array().size() != resolved.as_array().size())
    return out;
  json::Array kept;
  std::string name;
  bool dropped = false;
  for (size_t i = 0; i < raw->as_array().size(); ++i) {
    const json::Value& row = raw->as_array()[i];
    if (!MentionsPrev(row)) {
      kept.push_back(resolved.as_array()[i]);
      continue;
    }
    dropped = true;
    // The note names only the first field found; later matching rows are still dropped.
    if (!name.empty()) continue;
    const json::Value* field = row.Find("field");
    std::string f =
        field != nullptr && field->is_string() ? field->as_string() : "";
    FieldRef ref = FieldAt(ctx, "doc.payload." + f);
    name = ref && !ref.field->label.empty() ? ref.field->label : f;
  }
  // Rows are replaced only if a dropped row supplied a name; otherwise the resolved rows go back
  // with an empty note.
  if (!dropped || name.empty()) return out;
  out.rows = json::Value(std::move(kept));
  out.note = "Tried as if " + name +
             " had just changed the way this step waits for; a try-out has no "
             "earlier value to compare with.";
  return out;
}

}  // namespace orvane::workflows
