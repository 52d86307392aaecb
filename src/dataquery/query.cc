/*
 * Turns the model's JSON into a Query and back, and decides whether an answer can be opened as a
 * list. Reading is lenient: apart from a non-object question or a bad filter, a wrong kind of
 * value leaves its member at the default. The writer drops members that hold that default, so
 * reader and writer must agree on key names and on what counts as empty.
 */
#include "dataquery/query.h"

namespace orvane::dataquery {
namespace {

std::string TextAt(const json::Value& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  auto s = v != nullptr ? v->GetString() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

// An object without the two keys still gives a Relation, with both strings empty; RunRelated then
// treats the empty field as no relation.
std::optional<Relation> RelationAt(const json::Value& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  if (v == nullptr || !v->is_object()) return std::nullopt;
  return Relation{TextAt(*v, "documentType"), TextAt(*v, "field")};
}

json::Value RelationJson(const Relation& r) {
  json::Object o;
  o.Set("documentType", r.document_type);
  o.Set("field", r.field);
  return json::Value(std::move(o));
}

}  // namespace

base::Result<Query> QueryFromJson(const json::Value& v) {
  Query q;
  if (!v.is_object())
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "data question: not an object");
  q.document_type = TextAt(v, "documentType");
  if (const json::Value* f = v.Find("filter")) {
    auto filter = design::FilterFromJson(*f);
    if (!filter)
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "data question: filter: " + filter.error().message());
    q.filter = std::move(*filter);
  }
  q.group_by = TextAt(v, "groupBy");
  q.bucket = TextAt(v, "bucket");
  q.aggregate = TextAt(v, "aggregate");
  q.aggregate_field = TextAt(v, "aggregateField");
  if (const json::Value* c = v.Find("compare"); c != nullptr && c->is_object())
    q.compare = Compare{TextAt(*c, "field"), TextAt(*c, "op"),
                        TextAt(*c, "otherField")};
  q.without = RelationAt(v, "without");
  q.with = RelationAt(v, "with");
  if (const json::Value* f = v.Find("fields"); f != nullptr && f->is_array()) {
    // Entries that are not strings are skipped one by one: ["a", 3, "b"] gives a and b.
    for (const json::Value& e : f->as_array())
      if (auto s = e.GetString()) q.fields.emplace_back(*s);
  }
  if (const json::Value* l = v.Find("limit")) {
    if (auto n = l->GetInt64()) {
      q.limit = *n;
    } else if (auto d = l->GetDouble()) {
      // Models write 3.0 now and then; a fraction is cut.
      if (*d > -1e15 && *d < 1e15) q.limit = static_cast<int64_t>(*d);
    }
  }
  return q;
}

json::Value QueryToJson(const Query& q) {
  json::Object o;
  o.Set("documentType", q.document_type);
  if (q.filter) o.Set("filter", design::FilterToJson(q.filter));
  if (!q.group_by.empty()) o.Set("groupBy", q.group_by);
  if (!q.bucket.empty()) o.Set("bucket", q.bucket);
  if (!q.aggregate.empty()) o.Set("aggregate", q.aggregate);
  if (!q.aggregate_field.empty()) o.Set("aggregateField", q.aggregate_field);
  if (q.compare) {
    json::Object c;
    c.Set("field", q.compare->field);
    c.Set("op", q.compare->op);
    c.Set("otherField", q.compare->other_field);
    o.Set("compare", json::Value(std::move(c)));
  }
  if (q.without) o.Set("without", RelationJson(*q.without));
  if (q.with) o.Set("with", RelationJson(*q.with));
  if (!q.fields.empty()) {
    json::Array a;
    for (const std::string& f : q.fields) a.emplace_back(f);
    o.Set("fields", json::Value(std::move(a)));
  }
  if (q.limit != 0) o.Set("limit", q.limit);
  return json::Value(std::move(o));
}

bool Listable(const Result& r, const Query& q) {
  // The same emptiness test as EffectiveFilter in run.cc; the two have to change together.
  const bool has_filter =
      q.filter && (!q.filter->field.empty() || !q.filter->children.empty());
  // The relations are tested for presence, not content, so even one with an empty field rules the
  // list out.
  return has_filter && !q.without && !q.with && !q.compare &&
         q.group_by.empty() && !r.amount && r.matched > 0 && !r.truncated;
}

}  // namespace orvane::dataquery
