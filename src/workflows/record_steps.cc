// The three steps that work on records: create_document, update_document and
// query_documents. They reach records only through the environment's DocAPI.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/quote.h"
#include "base/uuid.h"
#include "design/filter_time.h"
#include "design/record_check.h"
#include "design/values.h"
#include "workflows/calc.h"
#include "workflows/conditions.h"
#include "workflows/execute.h"
#include "workflows/template.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// A value of another type reads the same as a missing one, so callers test for empty and cover
// both cases.
std::string TextOf(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

// Only a JSON true counts. The text "true" does not, which matters for delete and restore.
bool TrueAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// The title a record of `type` takes from its values; empty when the type
// names no title field.
std::string TitleFromValues(const Env& env, std::string_view type,
                            const json::Object& payload) {
  // Both title hooks are optional. derive_title is asked only after title_field_for has named a
  // field for the type; without derive_title, the trimmed text of that field is used.
  if (!env.title_field_for) return "";
  const std::string field = env.title_field_for(type);
  if (field.empty()) return "";
  if (env.derive_title) return env.derive_title(type, payload);
  const json::Value* v = payload.Find(field);
  return v != nullptr && v->is_string()
             ? std::string(design::TrimSpace(v->as_string()))
             : "";
}

base::Error StepError(std::string msg) {
  return base::Error(base::ErrorKind::kInvalidArgument, std::move(msg));
}

// The value of a "payload" or "set" parameter with its calcs worked out; it
// must stay an object of fields.
base::Result<json::Object> FieldsParam(const json::Value& v,
                                       std::string_view op,
                                       std::string_view param) {
  ORVANE_ASSIGN_OR_RETURN(json::Value out, EvalCalcs(v), std::string(op));
  // The parameter can itself be a calculation written as an object. It passes the callers' object
  // test but may work out to a single number, which cannot be merged as fields.
  if (!out.is_object()) {
    return base::Fail(StepError(fmt::format(
        "{}: params.{} must be an object of fields, not one calculation", op,
        param)));
  }
  return std::move(out.as_object());
}

// The related set of a "with" or "without" filter.
base::Result<std::set<std::string, std::less<>>> RelatedRecordIDs(
    const Env& env, const json::Value& rel, const design::ZonedTime& now) {
  if (!rel.is_object()) {
    return base::Fail(StepError(
        "\"without\"/\"with\" must be {\"type\", \"field\", \"where\"}"));
  }
  std::string type = TextOf(rel.as_object(), "type");
  std::string field = TextOf(rel.as_object(), "field");
  // Wrongly typed names arrive here as empty strings too, so they get the same message as missing
  // ones.
  if (type.empty() || field.empty()) {
    return base::Fail(StepError(
        "\"without\"/\"with\" needs the related collection \"type\" and its "
        "link \"field\""));
  }
  ORVANE_ASSIGN_OR_RETURN(design::FilterPtr where,
                          ParseConditions(rel.Find("where")));
  where = design::ResolveTimeValues(where, now);
  // The limit of 0 asks for all matching records. A shortened set would let "without" keep records
  // that do have a related one.
  ORVANE_ASSIGN_OR_RETURN(auto related,
                          env.docs->Query(type, nullptr, where, {}, 0));
  std::set<std::string, std::less<>> ids;
  for (const model::Document& d : related) {
    // The ids are gathered from the related records' link field. Missing, empty and non-text links
    // are passed over, and duplicates merge in the set.
    const json::Value* v = d.payload ? d.payload->Find(field) : nullptr;
    if (v != nullptr && v->is_string() && !v->as_string().empty())
      ids.insert(v->as_string());
  }
  return ids;
}

// Orders records by the rank their date has within the anniversary window instead of by the stored
// date. Ranks are paired with positions first, so the records themselves are moved only once,
// after sorting.
void SortByAnniversary(std::vector<model::Document>& docs,
                       const std::string& window, const design::SortKey& key,
                       const design::ZonedTime& now) {
  // Stands for records with no usable date or no rank, and is meant to be larger than real ranks.
  // Descending order negates real ranks only, so 3 and 10 become -3 and -10, 10 comes first, and
  // unranked records stay at the end.
  constexpr int64_t kUnranked = 1 << 20;
  std::vector<std::pair<int64_t, size_t>> ranks;
  ranks.reserve(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    const json::Value* v =
        docs[i].payload ? docs[i].payload->Find(key.field) : nullptr;
    int64_t rank = kUnranked;
    if (v != nullptr && v->is_string()) {
      auto [days, found] = design::AnniversaryRank(window, v->as_string(), now);
      if (found) rank = key.desc ? -days : days;
    }
    ranks.push_back({rank, i});
  }
  // Stable, so that records with equal ranks keep the order in which the query returned them.
  std::stable_sort(
      ranks.begin(), ranks.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<model::Document> sorted;
  sorted.reserve(docs.size());
  for (const auto& [rank, i] : ranks) sorted.push_back(std::move(docs[i]));
  docs = std::move(sorted);
}

}  // namespace

// Builds a record from the step's parameters and fills the gaps in a fixed order: given values
// first, then the title, then the form's defaults. Later stages do not replace a value that an
// earlier one supplied, except that a title field without text takes the title.
base::Status ExecCreateDocument(const RunState& run, const json::Object& s,
                                std::string_view key, const DocPtr& trigger) {
  const std::string type = TextOf(s, "type");
  if (type.empty())
    return base::Fail(StepError("create_document: params.type is required"));
  model::Document doc;
  // The triggering record's app goes first; the definition's app serves runs without a record, or
  // with one that names no app.
  doc.app_uuid = trigger != nullptr && !trigger->app_uuid.empty()
                     ? trigger->app_uuid
                     : run.def->app_uuid;
  // The id is derived from the step's key, so repeating the step under that key addresses the same
  // record rather than a new one.
  doc.uuid = base::DeterministicUUID(key);
  doc.type = type;
  // The payload has to exist before the code below, which dereferences it even when the step gives
  // no values.
  doc.payload.emplace();
  const std::string title = TextOf(s, "title");
  if (!title.empty()) doc.title = title;
  if (const json::Value* p = s.Find("payload");
      p != nullptr && p->is_object()) {
    ORVANE_ASSIGN_OR_RETURN(*doc.payload,
                            FieldsParam(*p, "create_document", "payload"));
  }
  if (std::string parent = TextOf(s, "parent"); !parent.empty())
    doc.parent_uuid = parent;
  const Env& env = *run.env;
  if (!title.empty() && env.title_field_for) {
    std::string field = env.title_field_for(type);
    if (!field.empty()) {
      const json::Value* held = doc.payload->Find(field);
      // Text already given in the payload wins over the title parameter; a missing, empty or
      // non-text value is replaced by it.
      if (held == nullptr || !held->is_string() || held->as_string().empty())
        doc.payload->Set(field, json::Value(title));
    }
  }
  if (env.form_for) {
    if (FormPtr form = env.form_for(type)) {
      // The person that "@me" stands for: whoever caused the run, or the owner when nobody is
      // known or the definition shuts out the owner's own changes.
      std::string person = run.actor;
      if (person.empty() || run.def->ShutsOut(env.owner))
        person = ActorIdentity(env.owner);
      for (const design::Field& f : form->fields) {
        // Presence is what counts, so a field that the step set to null or to empty text gets no
        // default.
        if (doc.payload->Contains(f.name) || !f.default_value ||
            f.default_value->is_null())
          continue;
        const json::Value& d = *f.default_value;
        if (d.is_string() && d.as_string() == "@me") {
          // With nobody to name, the field is left out instead of being stored empty.
          if (!person.empty()) doc.payload->Set(f.name, json::Value(person));
          continue;
        }
        doc.payload->Set(f.name, d);
      }
    }
  }
  return env.docs->Create(doc, key);
}

// Works on a copy of the record and stores it with the single Update at the end, so an error on
// the way leaves the stored record as it was. Set, set_field and append run in that order, each
// seeing the results of the ones before.
base::Status ExecUpdateDocument(const RunState& run, const json::Object& s,
                                std::string_view key, const DocPtr& trigger) {
  std::string target = TextOf(s, "doc");
  // An explicit doc wins; without one the step acts on the record that triggered the run.
  if (target.empty() && trigger != nullptr) target = trigger->uuid;
  if (target.empty()) {
    return base::Fail(StepError(
        "update_document: no target (params.doc missing and no trigger "
        "document)"));
  }
  if (TrueAt(s, "delete") && TrueAt(s, "restore")) {
    // Both at once would trash the record and bring it straight back while
    // the run log says it went to the trash.
    return base::Fail(StepError(
        "update_document: \"delete\" and \"restore\" cannot both be true"));
  }
  const Env& env = *run.env;
  ORVANE_ASSIGN_OR_RETURN(model::Document doc, env.docs->Get(target),
                          "update_document");
  // Taken from the record as read and handed to Update, so the store is told which revision this
  // edit started from.
  const std::string base = doc.revision_id;
  if (!doc.payload) doc.payload.emplace();
  json::Object& payload = *doc.payload;
  // Must be read before the values change, as the comparison further down needs the title they
  // gave before.
  const std::string title_before = TitleFromValues(env, doc.type, payload);
  const std::string title = TextOf(s, "title");
  if (!title.empty()) doc.title = title;
  if (const json::Value* set = s.Find("set");
      set != nullptr && set->is_object()) {
    ORVANE_ASSIGN_OR_RETURN(json::Object fields,
                            FieldsParam(*set, "update_document", "set"));
    // Merges: fields that are not named in set keep their values.
    for (auto& [k, v] : fields) payload.Set(k, std::move(v));
  }
  if (const json::Value* sf = s.Find("set_field");
      sf != nullptr && sf->is_object()) {
    std::string field = TextOf(sf->as_object(), "field");
    if (field.empty())
      return base::Fail(
          StepError("update_document: set_field.field is required"));
    // A missing value is passed on as JSON null rather than refused.
    const json::Value* value = sf->Find("value");
    ORVANE_ASSIGN_OR_RETURN(
        json::Value v, EvalCalcs(value != nullptr ? *value : json::Value()),
        "update_document");
    payload.Set(field, std::move(v));
  }
  if (const json::Value* ap = s.Find("append");
      ap != nullptr && ap->is_object()) {
    for (const auto& [field, add] : ap->as_object()) {
      // Both sides are turned into text and trimmed, then joined with a blank line between them.
      // "a" plus "b" is 4 bytes long, and the limit below applies to that joined length.
      std::string cur(TrimBlank(Stringify(payload.Find(field))));
      std::string next(TrimBlank(Stringify(add)));
      std::string joined = cur.empty()    ? next
                           : next.empty() ? cur
                                          : cur + "\n\n" + next;
      if (joined.size() > kMaxStepTextBytes) {
        return base::Fail(
            base::ErrorKind::kTooLarge,
            fmt::format("update_document: appending to {} would "
                        "make it {} bytes, over the {}-byte limit",
                        base::Quote(field), joined.size(), kMaxStepTextBytes));
      }
      // Appending nothing to a field that has text leaves it untouched, so it is not rewritten in
      // trimmed form or as text.
      if (cur.empty() || !next.empty()) payload.Set(field, json::Value(joined));
    }
  }
  if (title.empty()) {
    // Lists show the title, so a step that changes the values it comes from
    // renames the record, as saving the form would.
    std::string after = TitleFromValues(env, doc.type, payload);
    // Both tests matter: an unchanged result keeps a title that was set by hand, and an empty one
    // does not wipe the title.
    if (after != title_before && !after.empty()) doc.title = std::move(after);
  }
  if (TrueAt(s, "delete")) doc.deleted_at = env.Now();
  if (TrueAt(s, "restore")) doc.deleted_at.reset();
  return env.docs->Update(doc, base, key);
}

// Runs the search, stores the records in ctx under the step's name for later tokens and returns
// how many there are. Anniversary order and related records are handled here after the query,
// which decides where the limit may be applied.
base::Result<size_t> ExecQueryDocuments(const RunState& run,
                                        const json::Object& s,
                                        TemplateContext& ctx) {
  const std::string type = TextOf(s, "type");
  if (type.empty())
    return base::Fail(StepError("query_documents: params.type is required"));
  // Read once, so that the conditions, the related search and the anniversary ranks agree on the
  // current time.
  const design::ZonedTime now = ctx.Now();
  const char* kCtx = "query_documents";
  ORVANE_ASSIGN_OR_RETURN(design::FilterPtr where,
                          ParseConditions(s.Find("where")), kCtx);
  where = design::ResolveTimeValues(where, now);
  ORVANE_ASSIGN_OR_RETURN(std::vector<design::SortKey> sort,
                          ParseSortKeys(s.Find("sort")), kCtx);
  const int64_t limit = ToInt(s.Find("limit"));
  std::optional<std::set<std::string, std::less<>>> related;
  bool without = false;
  const json::Value* rel = s.Find("without");
  // If both are given, "without" is used and "with" is not looked at.
  if (rel != nullptr) {
    without = true;
  } else {
    rel = s.Find("with");
  }
  if (rel != nullptr) {
    ORVANE_ASSIGN_OR_RETURN(related, RelatedRecordIDs(*run.env, *rel, now),
                            kCtx);
  }
  // Filled only if the first sort key's field also has an anniversary row in where. Such a sort
  // should follow the days within the window, not the year in the stored date. The first such row
  // decides.
  std::string window;
  if (!sort.empty()) {
    if (const json::Value* rows = s.Find("where");
        rows != nullptr && rows->is_array()) {
      for (const json::Value& row : rows->as_array()) {
        if (!row.is_object()) continue;
        const json::Value* op = row.Find("op");
        const json::Value* field = row.Find("field");
        if (op != nullptr && op->is_string() &&
            op->as_string() == "anniversary" && field != nullptr &&
            field->is_string() && field->as_string() == sort[0].field) {
          window = Stringify(row.Find("value"));
          break;
        }
      }
    }
  }
  const json::Value* filter = s.Find("filter");
  // Sorting by rank and filtering by related records need the full set. With a limit of 5, cutting
  // first and then dropping 3 unrelated records would leave 2, even if more matches exist.
  const bool whole = related.has_value() || !window.empty();
  ORVANE_ASSIGN_OR_RETURN(
      std::vector<model::Document> docs,
      run.env->docs->Query(
          type,
          filter != nullptr && filter->is_object() ? &filter->as_object()
                                                   : nullptr,
          where, window.empty() ? sort : std::vector<design::SortKey>{},
          whole ? 0 : limit),
      kCtx);
  if (!window.empty()) {
    SortByAnniversary(docs, window, sort[0], now);
    // When a related filter follows, the cut has to wait until after it, for the same reason.
    if (!related && limit > 0 && docs.size() > static_cast<size_t>(limit))
      docs.resize(static_cast<size_t>(limit));
  }
  if (related) {
    std::vector<model::Document> kept;
    for (model::Document& d : docs) {
      // One comparison serves both modes: "with" keeps ids that are in the set, "without" keeps
      // those that are not.
      if (related->contains(d.uuid) != without) kept.push_back(std::move(d));
    }
    docs = std::move(kept);
    if (limit > 0 && docs.size() > static_cast<size_t>(limit))
      docs.resize(static_cast<size_t>(limit));
  }
  std::string name = TextOf(s, "as");
  // The default name is what tokens such as query.result.count refer to. A second unnamed search
  // in the same run context replaces the first one's records.
  if (name.empty()) name = "result";
  // Counted before the move below, after which docs can no longer be relied on for its size.
  const size_t n = docs.size();
  ctx.tables->queries[name] = std::move(docs);
  ctx.tables->query_types[name] = type;
  return n;
}

}  // namespace orvane::workflows
