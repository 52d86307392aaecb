#include "design/reference_stamper.h"

#include "base/uuid.h"

namespace orvane::design {
namespace {

// A text that is a UUID in any accepted form becomes the canonical form;
// every other value stays as written.
void Canonical(json::Value& v) {
  if (!v.is_string()) return;
  if (auto id = base::NormalizeUUID(v.as_string()); id && *id != v.as_string())
    v = json::Value(std::move(*id));
}

}  // namespace

base::Status ReferenceStamper::Stamp(model::Document& doc,
                                     const model::Operation&) {
  if (!doc.payload.has_value() || doc.type.starts_with("design:") ||
      doc.type.starts_with("system:"))
    return base::Ok();
  BundlePtr b = bundle_ ? bundle_() : nullptr;
  const Form* form = b != nullptr ? b->FormFor(doc.type) : nullptr;
  if (form == nullptr) return base::Ok();
  for (const Field& f : form->fields) {
    if (f.type != "reference") continue;
    json::Value* v = doc.payload->Find(f.name);
    if (v == nullptr) continue;
    if (v->is_array()) {
      for (json::Value& e : v->as_array()) Canonical(e);
    } else {
      Canonical(*v);
    }
  }
  return base::Ok();
}

}  // namespace orvane::design
