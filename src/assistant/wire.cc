/*
 * Turns a language model's completion text into typed replies and new-app definitions, and turns
 * those back into JSON. Parsing cuts the first braced object out of the text, decodes it, and
 * hands it to nested readers that stop at the first error. Writing leaves out most empty members,
 * so that absent and empty look alike on the wire. Folding add_documents operations into the
 * proposal's sample data is a separate step that parsing does not run.
 */
#include "assistant/wire.h"

#include <utility>

#include "assistant/decode.h"

namespace orvane::assistant {
namespace {

base::Error Bad(std::string text) {
  return base::Error(base::ErrorKind::kInvalidArgument, std::move(text));
}

// Lenient about the operation's inside: a missing or non-string "op" leaves the name empty instead
// of failing. Only an element that is not an object is an error, and through ReadList it fails the
// whole list.
base::Result<WireOperation> OperationFromJson(const json::Value& v) {
  if (!v.is_object()) {
    return base::Fail(decode::WrongKind("operations", "object", v));
  }
  // A copy, because the flat form below erases members and then moves the rest into the
  // parameters.
  json::Object o = v.as_object();
  WireOperation op;
  if (const json::Value* name = o.Find("op");
      name != nullptr && name->is_string())
    op.op = name->as_string();
  // A "params" object wins over anything written beside it: {"op":"x","params":{"a":1},"b":2}
  // keeps a and drops b.
  if (const json::Value* p = o.Find("params"); p != nullptr && p->is_object()) {
    op.params = p->as_object();
    return op;
  }
  // Parameters written flat, beside "op".
  o.Erase("op");
  // A "params" that is not an object got this far; it is removed so that it does not pass for a
  // parameter itself. {"op":"x","a":1,"params":null} ends with the parameters {"a":1}.
  o.Erase("params");
  // With nothing left, params stays unset and does not become an empty object; WireReplyToJson
  // then writes no "params".
  if (!o.empty()) op.params = std::move(o);
  return op;
}

// The strict reader, for a proposal's own "addData": a decoding error here rejects the whole
// reply, whereas SampleDataFromParams skips members of the wrong kind.
base::Result<WireSampleData> SampleDataFromJson(const json::Value& v) {
  if (!v.is_object())
    return base::Fail(decode::WrongKind("addData", "object", v));
  const json::Object& o = v.as_object();
  WireSampleData d;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "documentType", d.document_type));
  ORVANE_RETURN_IF_ERROR(decode::Int(o, "count", d.count));
  ORVANE_RETURN_IF_ERROR(decode::ObjectList(o, "examples", d.examples));
  return d;
}

// Reads the list under `key` with `read` applied to its elements. When decode::Member finds
// nothing, `out` keeps what it had and the result is Ok. The elements are gathered in a separate
// list, so one that fails to read leaves `out` untouched.
template <typename T, typename Fn>
base::Status ReadList(const json::Object& o, std::string_view key,
                      std::vector<T>& out, Fn&& read) {
  const json::Value* v = decode::Member(o, key);
  if (v == nullptr) return base::Ok();
  if (!v->is_array()) return base::Fail(decode::WrongKind(key, "list", *v));
  std::vector<T> list;
  list.reserve(v->as_array().size());
  for (const json::Value& e : v->as_array()) {
    ORVANE_ASSIGN_OR_RETURN(T item, read(e), std::string(key));
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return base::Ok();
}

// The members are read in a fixed order and the first failure ends the reading, so a proposal with
// several bad members reports one of them.
base::Result<WireProposal> ProposalFromJson(const json::Value& v) {
  if (!v.is_object())
    return base::Fail(decode::WrongKind("proposal", "object", v));
  const json::Object& o = v.as_object();
  WireProposal p;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "summary", p.summary));
  ORVANE_RETURN_IF_ERROR(decode::TextList(o, "bullets", p.bullets));
  ORVANE_RETURN_IF_ERROR(
      ReadList(o, "operations", p.operations, OperationFromJson));
  ORVANE_RETURN_IF_ERROR(
      ReadList(o, "dataUpdates", p.data_updates, DataUpdateFromJson));
  ORVANE_RETURN_IF_ERROR(
      ReadList(o, "dataChanges", p.data_changes, DataChangeFromJson));
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "securityImpact", p.security_impact));
  ORVANE_RETURN_IF_ERROR(decode::TextList(o, "warnings", p.warnings));
  if (const json::Value* a = decode::Member(o, "addData")) {
    ORVANE_ASSIGN_OR_RETURN(p.add_data, SampleDataFromJson(*a), "addData");
  }
  return p;
}

base::Result<dataquery::Query> QueryOf(const json::Value& v) {
  return dataquery::QueryFromJson(v);
}

// Checks the shape and not whether the reply says anything: an empty object reads as an empty
// reply, and ParseReply decides what to do with that.
base::Result<WireReply> ReplyFromJson(const json::Value& v) {
  if (!v.is_object())
    return base::Fail(decode::WrongKind("reply", "object", v));
  const json::Object& o = v.as_object();
  WireReply r;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "message", r.message));
  if (const json::Value* p = decode::Member(o, "proposal")) {
    ORVANE_ASSIGN_OR_RETURN(r.proposal, ProposalFromJson(*p), "proposal");
  }
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "workflow", r.workflow));
  ORVANE_RETURN_IF_ERROR(
      decode::Text(o, "workflowReplaces", r.workflow_replaces));
  if (const json::Value* q = decode::Member(o, "dataQuery")) {
    ORVANE_ASSIGN_OR_RETURN(r.data_query, QueryOf(*q), "dataQuery");
  }
  ORVANE_RETURN_IF_ERROR(ReadList(o, "dataQueries", r.data_queries, QueryOf));
  return r;
}

// Forms, views and dashboards stay plain JSON objects here, while document types, navigation items
// and example records go through their own readers and can fail on their content.
base::Result<WireAppDef> AppDefFromJson(const json::Value& v) {
  if (!v.is_object()) return base::Fail(decode::WrongKind("app", "object", v));
  const json::Object& o = v.as_object();
  WireAppDef a;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "name", a.name));
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "description", a.description));
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "icon", a.icon));
  ORVANE_RETURN_IF_ERROR(ReadList(o, "documentTypes", a.document_types,
                                  design::DocTypeDefFromJson));
  ORVANE_RETURN_IF_ERROR(decode::ObjectList(o, "forms", a.forms));
  ORVANE_RETURN_IF_ERROR(decode::ObjectList(o, "views", a.views));
  ORVANE_RETURN_IF_ERROR(decode::ObjectList(o, "dashboards", a.dashboards));
  ORVANE_RETURN_IF_ERROR(
      ReadList(o, "navigation", a.navigation, design::NavItemFromJson));
  if (const json::Value* s = decode::Member(o, "search")) {
    if (!s->is_object())
      return base::Fail(decode::WrongKind("search", "object", *s));
    for (const auto& [type, fields] : s->as_object()) {
      std::vector<std::string> list;
      // decode::TextList reads a list from a member of an object, so the bare value is wrapped in
      // one first: for {"task":["name"]} it gets {"fields":["name"]}.
      json::Object one{{"fields", fields}};
      ORVANE_RETURN_IF_ERROR(decode::TextList(one, "fields", list), "search");
      a.search.emplace_back(type, std::move(list));
    }
  }
  ORVANE_RETURN_IF_ERROR(
      ReadList(o, "sampleDocs", a.sample_docs, SampleDocFromJson));
  ORVANE_RETURN_IF_ERROR(decode::TextList(o, "workflows", a.workflows));
  return a;
}

// "app" may be missing: the result then has a message and no app, and ParseNewApp passes it on
// without an error.
base::Result<WireNewApp> NewAppFromJson(const json::Value& v) {
  if (!v.is_object())
    return base::Fail(decode::WrongKind("reply", "object", v));
  const json::Object& o = v.as_object();
  WireNewApp r;
  ORVANE_RETURN_IF_ERROR(decode::Text(o, "message", r.message));
  if (const json::Value* a = decode::Member(o, "app")) {
    ORVANE_ASSIGN_OR_RETURN(r.app, AppDefFromJson(*a), "app");
  }
  return r;
}

// The object of the text parsed with exact numbers.
base::Result<json::Value> ObjectOf(std::string_view text) {
  auto obj = ExtractJSON(text);
  if (!obj) return base::Fail(Bad("no JSON object in completion"));
  auto v = json::Parse(*obj);
  if (!v) return base::Fail(std::move(v).error().Wrap("decode completion"));
  return v;
}

json::Value TextList(const std::vector<std::string>& list) {
  json::Array out;
  for (const std::string& s : list) out.push_back(json::Value(s));
  return out;
}

}  // namespace

// Finds the object by counting braces, so prose before and after it is ignored: from `Sure:
// {"a":"}"} done` it returns `{"a":"}"}`. Gives nothing when there is no brace or the object never
// closes, as in a completion cut off midway. The text is not checked to be valid JSON; ObjectOf
// parses it next. The result points into `text`.
std::optional<std::string_view> ExtractJSON(std::string_view text) {
  const size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is passed over whatever it is. So \" does not end the
      // string, while in \\" the second backslash is used up by the first and the quote does end
      // it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Depth is at least 1 here, since the scan starts on an opening brace, and reaching 0 means
      // that very brace is closed.
      if (--depth == 0) return text.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

// Takes the add_documents operations out of the list and keeps the others in their order. Data
// already in add_data wins; otherwise the first such operation that yields data fills it and later
// ones are dropped. An operation for 3 tasks followed by one for 2 contacts leaves 3 tasks.
void WireProposal::FoldAddDocumentsOps() {
  std::vector<WireOperation> kept;
  kept.reserve(operations.size());
  for (WireOperation& op : operations) {
    if (op.op != "add_documents") {
      kept.push_back(std::move(op));
      continue;
    }
    // An operation without usable parameters leaves add_data unset, so the next one still gets its
    // chance.
    if (!add_data) add_data = SampleDataFromParams(op.params);
  }
  operations = std::move(kept);
}

// Lenient reader for operation parameters: members of the wrong kind are skipped, as are examples
// that are not objects.
std::optional<WireSampleData> SampleDataFromParams(
    const std::optional<json::Object>& params) {
  if (!params) return std::nullopt;
  WireSampleData d;
  if (const json::Value* t = params->Find("documentType");
      t != nullptr && t->is_string())
    d.document_type = t->as_string();
  if (const json::Value* c = params->Find("count");
      c != nullptr && c->is_number()) {
    // Exact number text: only a base-10 integer counts ("2.5", "12.0" give 0).
    d.count = c->GetInt64().value_or(0);
  }
  if (const json::Value* e = params->Find("examples");
      e != nullptr && e->is_array()) {
    for (const json::Value& x : e->as_array())
      if (x.is_object()) d.examples.push_back(x.as_object());
  }
  // Examples alone are not enough: without a type and with a count of 0 nothing is returned. A
  // type alone is enough, with the count left at 0.
  if (d.document_type.empty() && d.count == 0) return std::nullopt;
  return d;
}

// Accepts a completion that carries a message, a proposal, a workflow or a data question. If it
// has none of these, the whole object is tried as a query written without its "dataQuery" wrapper.
base::Result<WireReply> ParseReply(std::string_view text) {
  ORVANE_ASSIGN_OR_RETURN(json::Value v, ObjectOf(text));
  auto r = ReplyFromJson(v);
  if (!r) return base::Fail(std::move(r).error().Wrap("decode completion"));
  // A single query counts once it names a document type; for the list it is enough not to be
  // empty.
  const bool has_question =
      (r->data_query && !r->data_query->document_type.empty()) ||
      !r->data_queries.empty();
  // workflow_replaces is not looked at, so a reply holding that alone is treated as empty.
  if (r->message.empty() && !r->proposal && r->workflow.empty() &&
      !has_question) {
    auto q = dataquery::QueryFromJson(v);
    // A document type alone does not make a bare query; a filter, fields or an aggregate must come
    // with it. Otherwise an unrelated object that happens to name a type would pass as a question.
    if (q && !q->document_type.empty() &&
        (q->filter || !q->fields.empty() || !q->aggregate.empty())) {
      WireReply bare;
      bare.data_query = std::move(*q);
      return bare;
    }
    // Also reached when the bare query fails to read; its own error is dropped for this one.
    return base::Fail(
        Bad("completion JSON carries neither message nor proposal"));
  }
  return r;
}

base::Result<WireNewApp> ParseNewApp(std::string_view text) {
  ORVANE_ASSIGN_OR_RETURN(json::Value v, ObjectOf(text));
  auto r = NewAppFromJson(v);
  if (!r) return base::Fail(std::move(r).error().Wrap("decode completion"));
  return r;
}

// "message" is written even when empty, while the other members appear only when they hold
// something.
json::Value WireReplyToJson(const WireReply& r) {
  json::Object o;
  o.Set("message", json::Value(r.message));
  if (r.proposal) {
    const WireProposal& p = *r.proposal;
    json::Object po;
    if (!p.summary.empty()) po.Set("summary", json::Value(p.summary));
    if (!p.bullets.empty()) po.Set("bullets", TextList(p.bullets));
    if (!p.operations.empty()) {
      json::Array ops;
      for (const WireOperation& op : p.operations) {
        json::Object one{{"op", json::Value(op.op)}};
        // Parameters go under "params" even if they arrived flat beside "op", so reading the
        // result again takes the nested branch of OperationFromJson.
        if (op.params) one.Set("params", json::Value(*op.params));
        ops.push_back(std::move(one));
      }
      po.Set("operations", std::move(ops));
    }
    if (!p.data_updates.empty()) {
      json::Array list;
      for (const DataUpdate& u : p.data_updates)
        list.push_back(DataUpdateToJson(u));
      po.Set("dataUpdates", std::move(list));
    }
    if (!p.data_changes.empty()) {
      json::Array list;
      for (const DataChange& c : p.data_changes)
        list.push_back(DataChangeToJson(c));
      po.Set("dataChanges", std::move(list));
    }
    if (!p.security_impact.empty())
      po.Set("securityImpact", json::Value(p.security_impact));
    if (!p.warnings.empty()) po.Set("warnings", TextList(p.warnings));
    // add_data that is present but empty is written as {}, which keeps it apart from having none.
    if (p.add_data) {
      json::Object a;
      if (!p.add_data->document_type.empty())
        a.Set("documentType", json::Value(p.add_data->document_type));
      if (p.add_data->count != 0)
        a.Set("count", json::Value(p.add_data->count));
      if (!p.add_data->examples.empty()) {
        json::Array ex;
        for (const json::Object& e : p.add_data->examples) ex.push_back(e);
        a.Set("examples", std::move(ex));
      }
      po.Set("addData", std::move(a));
    }
    // Set even when `po` is empty, because ParseReply accepts a reply whose only content is a
    // proposal.
    o.Set("proposal", std::move(po));
  }
  if (!r.workflow.empty()) o.Set("workflow", json::Value(r.workflow));
  if (!r.workflow_replaces.empty())
    o.Set("workflowReplaces", json::Value(r.workflow_replaces));
  if (r.data_query) o.Set("dataQuery", dataquery::QueryToJson(*r.data_query));
  if (!r.data_queries.empty()) {
    json::Array list;
    for (const dataquery::Query& q : r.data_queries)
      list.push_back(dataquery::QueryToJson(q));
    o.Set("dataQueries", std::move(list));
  }
  return o;
}

// Without an app the result holds the message alone; with one, the app's name is written even when
// empty.
json::Value WireNewAppToJson(const WireNewApp& r) {
  json::Object o;
  o.Set("message", json::Value(r.message));
  if (!r.app) return o;
  const WireAppDef& a = *r.app;
  json::Object ao;
  ao.Set("name", json::Value(a.name));
  if (!a.description.empty()) ao.Set("description", json::Value(a.description));
  if (!a.icon.empty()) ao.Set("icon", json::Value(a.icon));
  auto objects = [](const std::vector<json::Object>& list) {
    json::Array out;
    for (const json::Object& x : list) out.push_back(x);
    return out;
  };
  if (!a.document_types.empty()) {
    json::Array list;
    for (const design::DocTypeDef& d : a.document_types)
      list.push_back(design::DocTypeDefToJson(d));
    ao.Set("documentTypes", std::move(list));
  }
  if (!a.forms.empty()) ao.Set("forms", objects(a.forms));
  if (!a.views.empty()) ao.Set("views", objects(a.views));
  if (!a.dashboards.empty()) ao.Set("dashboards", objects(a.dashboards));
  if (!a.navigation.empty()) {
    json::Array list;
    for (const design::NavItem& n : a.navigation)
      list.push_back(design::NavItemToJson(n));
    ao.Set("navigation", std::move(list));
  }
  if (!a.search.empty()) {
    json::Object s;
    // The list of pairs becomes an object keyed by document type again, the form AppDefFromJson
    // reads.
    for (const auto& [type, fields] : a.search) s.Set(type, TextList(fields));
    ao.Set("search", std::move(s));
  }
  if (!a.sample_docs.empty()) {
    json::Array list;
    for (const SampleDoc& d : a.sample_docs) list.push_back(SampleDocToJson(d));
    ao.Set("sampleDocs", std::move(list));
  }
  if (!a.workflows.empty()) ao.Set("workflows", TextList(a.workflows));
  o.Set("app", std::move(ao));
  return o;
}

base::Result<std::string> WireJSON(const json::Value& v) {
  return json::WriteCompact(v);
}

}  // namespace orvane::assistant
