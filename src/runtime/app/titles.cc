/*
 * Works out the text that records are listed and linked under, from the payload, the app's current
 * bundle or its store.
 */
#include "runtime/app/titles.h"

#include <optional>

#include "design/application.h"
#include "design/form.h"
#include "model/record_type.h"

namespace orvane::runtime {
namespace {

std::string MemberText(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

std::string LinkedTitle(const model::Document& doc) {
  if (!doc.deleted_at) return doc.title;
  return (doc.title.empty() ? std::string("Untitled") : doc.title) +
         " (in the trash)";
}

std::string DeriveTitle(App& app, std::string_view type,
                        const json::Object& payload) {
  if (!model::IsDesignType(type)) {
    return app.Bundle()->DeriveTitle(type, payload);
  }
  std::string key;
  if (type == design::kTypeForm) {
    key = "documentType";
  } else if (type == design::kTypeView || type == design::kTypeApplication) {
    key = "name";
  }
  // A form with "documentType" set to "Invoice" is titled "Invoice"; if that is empty or not text,
  // the title is "design:form".
  if (!key.empty()) {
    if (std::string text = MemberText(payload, key); !text.empty()) return text;
  }
  return std::string(type);
}

design::TitleLookup RefTitleLookup(App& app) {
  // The lookup holds a reference to the app, not a share of it, so the app must outlive it.
  return [&app](std::string_view uuid) -> std::optional<std::string> {
    auto doc = app.store->Get(uuid);
    if (!doc) return std::nullopt;
    return LinkedTitle(*doc);
  };
}

}  // namespace orvane::runtime
