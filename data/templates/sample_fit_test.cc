// Every sample record of every template holds, in every field its form has, a
// value of the shape the record page and the views read for that field type,
// and nothing the form does not name. The store's checks let through what the
// page cannot show (a list in a text field reads "[object Object]"), so the
// shapes are checked here on the built bundles themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "design/record_check.h"
#include "templates/templates.h"

namespace orvane::templates {
namespace {

bool IsOption(const design::Field& f, std::string_view v) {
  return std::any_of(f.options.begin(), f.options.end(),
                     [&](const design::Option& o) { return o.value == v; });
}

bool AllTexts(const json::Value& v) {
  return v.is_array() &&
         std::all_of(v.as_array().begin(), v.as_array().end(),
                     [](const json::Value& e) { return e.is_string(); });
}

bool IsIdentity(const json::Value& v, std::string_view prefix) {
  return v.is_string() &&
         (v.as_string() == "@me" || v.as_string().starts_with(prefix));
}

// Why `v` does not fit field `f`, or "" when it does. An empty text stands
// for no value in every text-held type.
std::string Misfit(const design::Field& f, const json::Value& v,
                   const std::set<std::string>& uuids) {
  const std::string& t = f.type;
  const bool blank = v.is_string() && v.as_string().empty();
  if (t == "text" || t == "textarea" || t == "richtext" || t == "address" ||
      t == "signature" || t == "hidden") {
    return v.is_string() ? "" : "not a text";
  }
  if (t == "email" || t == "phone" || t == "url") {
    if (!v.is_string()) return "not a text";
    if (blank) return "";
    const std::string& s = v.as_string();
    const bool ok = t == "email"   ? design::check::IsEmailValue(s)
                    : t == "phone" ? design::check::IsPhoneValue(s)
                                   : design::check::IsURLValue(s);
    return ok ? "" : "not a valid " + t;
  }
  if (t == "number" || t == "currency" || t == "rating" || t == "nps" ||
      t == "slider") {
    return v.is_number() ? "" : "not a number";
  }
  if (t == "date" || t == "datetime") {
    if (!v.is_string()) return "not a date text";
    return blank || design::check::IsDateValue(v) ? "" : "not a date";
  }
  if (t == "checkbox") return v.is_bool() ? "" : "not a boolean";
  if (t == "select") {
    if (!v.is_string()) return "not a text";
    return blank || IsOption(f, v.as_string()) ? "" : "not an option";
  }
  if (t == "multiselect" || t == "ranking") {
    if (!AllTexts(v)) return "not a list of texts";
    for (const json::Value& e : v.as_array()) {
      if (!IsOption(f, e.as_string())) return "holds a value not an option";
    }
    return "";
  }
  if (t == "person") {
    return blank || IsIdentity(v, "user:") ? "" : "not a person";
  }
  if (t == "people") {
    if (!AllTexts(v)) return "not a list of people";
    for (const json::Value& e : v.as_array()) {
      if (!IsIdentity(e, "user:") && !IsIdentity(e, "group:")) {
        return "holds someone not a person";
      }
    }
    return "";
  }
  if (t == "group") return blank || IsIdentity(v, "group:") ? "" : "no group";
  if (t == "reference") {
    if (!v.is_string()) return "not a text";
    return blank || uuids.contains(v.as_string()) ? ""
                                                  : "names no sample record";
  }
  if (t == "matrix") return v.is_object() ? "" : "not an object";
  // Attachments and computed values are written by the program, never by a
  // sample record.
  return "holds a value the program writes itself";
}

TEST(SampleFitTest, EverySampleValueFitsItsFieldType) {
  const BuildTime when = Now();
  for (const Template& tpl : Registry()) {
    SCOPED_TRACE(tpl.id);
    const Bundle b = tpl.BuildAt(when);
    std::set<std::string> uuids;
    for (const model::Document& d : b.docs) uuids.insert(d.uuid);
    for (const model::Document& d : b.docs) {
      SCOPED_TRACE(d.type + " " + d.title);
      auto form = std::find_if(
          b.forms.begin(), b.forms.end(),
          [&](const design::Form& f) { return f.document_type == d.type; });
      ASSERT_NE(form, b.forms.end());
      ASSERT_TRUE(d.payload.has_value());
      for (const auto& [key, value] : *d.payload) {
        auto field =
            std::find_if(form->fields.begin(), form->fields.end(),
                         [&](const design::Field& f) { return f.name == key; });
        if (field == form->fields.end()) {
          ADD_FAILURE() << key << " is no field of the form";
          continue;
        }
        const std::string why = Misfit(*field, value, uuids);
        EXPECT_EQ(why, "") << key << " (" << field->type
                           << "): " << json::WriteCompact(value);
      }
      // The record's title is its title field's text, as a record saved by
      // hand is titled.
      for (const design::DocTypeDef& dt : b.app.document_types) {
        if (dt.name != d.type || dt.title_field.empty()) continue;
        const json::Value* v = d.payload->Find(dt.title_field);
        if (v != nullptr && v->is_string()) {
          EXPECT_EQ(d.title, v->as_string());
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane::templates
