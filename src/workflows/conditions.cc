/*
 * Turns the condition and sort rows of workflow definitions into design filters and sort keys, and
 * tests records against them. ParseConditions builds an "and" over one leaf per row.
 * MatchesConditions gives a yes or no for a record after filling in tokens and time values, while
 * FirstUnmetParsed goes row by row to report which condition failed and can also read dotted
 * fields from the step's context. Filters are shared by pointer, so resolving tokens works on
 * copies and a parsed filter can be used again.
 */
#include "workflows/conditions.h"

#include <fmt/format.h>

#include "workflows/errors.h"
#include "workflows/template.h"
#include "workflows/tokens.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

design::FilterPtr Leaf(std::string field, std::string op,
                       std::optional<json::Value> value) {
  auto f = std::make_shared<design::Filter>();
  f->kind = "condition";
  f->field = std::move(field);
  f->op = std::move(op);
  f->value = std::move(value);
  return f;
}

// A field cannot be empty and not empty at once, so this matches no record. ResolveDocTokens puts
// it in place of a condition whose token has no value, which then fails whatever its operator
// instead of comparing with the token's text.
design::FilterPtr Never(const std::string& field) {
  auto f = std::make_shared<design::Filter>();
  f->kind = "and";
  f->children = {Leaf(field, "empty", std::nullopt),
                 Leaf(field, "not_empty", std::nullopt)};
  return f;
}

}  // namespace

base::Result<design::FilterPtr> ParseConditions(const json::Value* rows) {
  // Having no rows is a success with a null filter, which MatchesConditions and FirstUnmetParsed
  // read as no restriction. Anything but a list is treated the same way.
  if (rows == nullptr || !rows->is_array() || rows->as_array().empty())
    return design::FilterPtr();
  auto root = std::make_shared<design::Filter>();
  root->kind = "and";
  int i = 0;
  for (const json::Value& row : rows->as_array()) {
    if (!row.is_object()) {
      return base::Fail(
          InvalidDefinition(fmt::format("where[{}] is not an object", i)));
    }
    const json::Value* field = row.Find("field");
    const json::Value* op = row.Find("op");
    const json::Value* value = row.Find("value");
    std::string op_text =
        op != nullptr && op->is_string() ? op->as_string() : "";
    // A missing, empty or non-text op means "eq". A missing value becomes JSON null, and a missing
    // field goes on as empty text for Validate to judge.
    if (op_text.empty()) op_text = "eq";
    auto leaf =
        Leaf(field != nullptr && field->is_string() ? field->as_string() : "",
             std::move(op_text), value != nullptr ? *value : json::Value());
    if (auto st = design::Validate(leaf); !st) {
      return base::Fail(InvalidDefinition(
          fmt::format("where[{}]: {}", i, st.error().message())));
    }
    root->children.push_back(std::move(leaf));
    ++i;
  }
  return design::FilterPtr(std::move(root));
}

SplitRows SplitChangedRows(const json::Value* rows) {
  SplitRows out;
  if (rows == nullptr) return out;
  if (!rows->is_array()) {
    out.rest = *rows;
    return out;
  }
  json::Array kept;
  for (const json::Value& row : rows->as_array()) {
    const json::Value* op = row.is_object() ? row.Find("op") : nullptr;
    if (op != nullptr && op->is_string() && op->as_string() == "changed") {
      const json::Value* field = row.Find("field");
      // A "changed" row never reaches rest, even when it names no usable field and so adds nothing
      // to changed.
      if (field != nullptr && field->is_string() && !field->as_string().empty())
        out.changed.push_back(field->as_string());
      continue;
    }
    kept.push_back(row);
  }
  if (!kept.empty()) out.rest = json::Value(std::move(kept));
  return out;
}

base::Status ValidateOnlyIf(const json::Value* rows) {
  if (rows == nullptr || rows->is_null()) return base::Ok();
  if (!rows->is_array()) {
    return base::Fail(InvalidDefinition("onlyIf must be a list of conditions"));
  }
  int i = 0;
  for (const json::Value& row : rows->as_array()) {
    if (!row.is_object()) {
      return base::Fail(
          InvalidDefinition(fmt::format("onlyIf[{}] is not an object", i)));
    }
    const json::Value* op = row.Find("op");
    // Looked for before ParseConditions runs, so this message comes ahead of anything Validate
    // might say about the op.
    if (op != nullptr && op->is_string() && op->as_string() == "changed") {
      return base::Fail(InvalidDefinition(fmt::format(
          "onlyIf[{}]: \"changed\" belongs on the trigger, not a step", i)));
    }
    ++i;
  }
  ORVANE_RETURN_IF_ERROR(ParseConditions(rows));
  return base::Ok();
}

design::RecordFields FieldsOf(const model::Document& doc) {
  design::RecordFields f;
  f.title = doc.title;
  f.created_at = doc.created_at;
  f.updated_at = doc.updated_at;
  // Borrowed, not copied: doc must outlive the returned fields.
  f.payload = doc.payload ? &*doc.payload : nullptr;
  return f;
}

std::optional<json::Value> DocTokenValue(std::string_view path,
                                         const model::Document* record) {
  if (record == nullptr) return std::nullopt;
  std::vector<std::string_view> parts = SplitPath(path);
  if (parts.size() < 2 || parts[0] != "doc") return std::nullopt;
  // In the short form these names mean the record's own properties, so a payload field called
  // title is reached only as doc.payload.title.
  if (parts[1] == "type" || parts[1] == "uuid" || parts[1] == "title") {
    if (parts.size() != 2) return std::nullopt;
    if (parts[1] == "type") return json::Value(record->type);
    if (parts[1] == "uuid") return json::Value(record->uuid);
    return json::Value(record->title);
  }
  size_t first = 1;
  // The word "payload" is optional: doc.payload.amount skips two parts, doc.amount skips one, and
  // both start at the same object.
  if (parts[1] == "payload") {
    if (parts.size() == 2) return std::nullopt;
    first = 2;
  }
  if (!record->payload) return std::nullopt;
  const json::Object* obj = &*record->payload;
  const json::Value* cur = nullptr;
  // Every part but the last must name an object. With {"a":{"b":5}}, doc.a.b gives 5, while
  // doc.a.b.c finds obj null after b and gives nothing. A JSON null at the end of the path is a
  // value, not a miss.
  for (size_t i = first; i < parts.size(); ++i) {
    if (obj == nullptr) return std::nullopt;
    cur = obj->Find(parts[i]);
    if (cur == nullptr) return std::nullopt;
    obj = cur->is_object() ? &cur->as_object() : nullptr;
  }
  return cur != nullptr ? std::optional<json::Value>(*cur) : std::nullopt;
}

design::FilterPtr ResolveDocTokens(const design::FilterPtr& f,
                                   const model::Document* record) {
  if (f == nullptr) return f;
  if (!f->children.empty()) {
    auto copy = std::make_shared<design::Filter>(*f);
    for (design::FilterPtr& c : copy->children) c = ResolveDocTokens(c, record);
    return copy;
  }
  if (!f->value || !f->value->is_string()) return f;
  const std::string& text = f->value->as_string();
  // Text with anything before or after the braces stays as written. The 13 characters of
  // {{doc.title}} lose four and leave the 9 of the path.
  if (!(text.starts_with("{{") && text.ends_with("}}")) || text.size() < 4)
    return f;
  std::string_view path =
      TrimBlank(std::string_view(text).substr(2, text.size() - 4));
  auto v = DocTokenValue(path, record);
  if (!v) return Never(f->field);
  // The value goes in with its own JSON type, not as text, and the copy leaves the shared original
  // unchanged.
  auto copy = std::make_shared<design::Filter>(*f);
  copy->value = std::move(*v);
  return copy;
}

bool MatchesConditions(const design::FilterPtr& where,
                       const model::Document* record,
                       const design::ZonedTime& t) {
  // Tested before the record, so an empty filter matches even without one, while any condition
  // fails without one.
  if (where == nullptr || where->children.empty()) return true;
  if (record == nullptr) return false;
  // Tokens are filled in first, so ResolveTimeValues also sees values that came from them. They
  // are read from the record under test, which lets a condition compare two of its fields.
  design::FilterPtr resolved =
      design::ResolveTimeValues(ResolveDocTokens(where, record), t);
  return design::EvalFilter(resolved, FieldsOf(*record));
}

design::FilterPtr FirstUnmetParsed(const design::FilterPtr& rows,
                                   const TemplateContext& ctx,
                                   const design::ZonedTime& t) {
  if (rows == nullptr || rows->children.empty()) return nullptr;
  for (const design::FilterPtr& c : rows->children) {
    // Stays false when the context yields no value and there is no record, so such a row is unmet
    // whatever its operator.
    bool holds = false;
    std::optional<json::Value> v;
    // Only a dotted field is looked up in the context; if that finds nothing, the row is tested
    // against the record.
    if (c->field.find('.') != std::string::npos) v = Resolve(ctx, c->field);
    if (v) {
      // The resolved value stands in a one-field record, so every operator
      // (time windows included) reads it as it reads a field.
      json::Object payload;
      payload.Set("value", std::move(*v));
      auto probe = std::make_shared<design::Filter>(*c);
      probe->field = "value";
      design::RecordFields fields;
      fields.payload = &payload;
      holds =
          design::EvalFilter(design::ResolveWindowCondition(*probe, t), fields);
    } else if (ctx.doc != nullptr) {
      holds = design::EvalFilter(design::ResolveWindowCondition(*c, t),
                                 FieldsOf(*ctx.doc));
    }
    // The caller gets the row as parsed, not the probe whose field was renamed to "value".
    if (!holds) return c;
  }
  return nullptr;
}

base::Result<design::FilterPtr> FirstUnmet(const json::Value* rows,
                                           const TemplateContext& ctx,
                                           const design::ZonedTime& t) {
  // A null pointer in a successful result means no row is unmet; an error means the rows could not
  // be parsed.
  if (rows == nullptr || rows->is_null()) return design::FilterPtr();
  ORVANE_ASSIGN_OR_RETURN(design::FilterPtr parsed, ParseConditions(rows));
  return FirstUnmetParsed(parsed, ctx, t);
}

base::Result<std::vector<design::SortKey>> ParseSortKeys(const json::Value* v) {
  std::vector<design::SortKey> keys;
  if (v == nullptr || !v->is_array()) return keys;
  int i = 0;
  for (const json::Value& row : v->as_array()) {
    if (!row.is_object()) {
      return base::Fail(
          InvalidDefinition(fmt::format("sort[{}] is not an object", i)));
    }
    const json::Value* field = row.Find("field");
    if (field == nullptr || !field->is_string() || field->as_string().empty()) {
      return base::Fail(
          InvalidDefinition(fmt::format("sort[{}] needs a field", i)));
    }
    const json::Value* desc = row.Find("desc");
    // Only the boolean true sorts descending; the text "true" counts as ascending.
    keys.push_back({field->as_string(),
                    desc != nullptr && desc->is_bool() && desc->as_bool()});
    ++i;
  }
  return keys;
}

// Writes a leaf back in the row form ParseConditions reads. An absent value becomes null, which is
// also how ParseConditions takes a row without one.
json::Value ConditionRow(const design::Filter& f) {
  json::Object o;
  o.Set("field", json::Value(f.field));
  o.Set("op", json::Value(f.op));
  o.Set("value", f.value ? *f.value : json::Value());
  return json::Value(std::move(o));
}

}  // namespace orvane::workflows
