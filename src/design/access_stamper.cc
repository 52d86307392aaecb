/*
 * Sets a document's readers and authors: a private system type gets the current user alone, other
 * types get what their form's rules yield. Without a user, form or rules the document keeps the
 * lists it came with.
 */
#include "design/access_stamper.h"

#include "design/access.h"
#include "model/record_type.h"

namespace orvane::design {

base::Status AccessStamper::Stamp(model::Document& doc,
                                  const model::Operation& op) {
  if (model::IsPrivateSystemType(doc.type)) {
    if (op == model::kOpDelete || op == model::kOpSystemRepair)
      return base::Ok();
    std::string user = user_uuid_ ? user_uuid_() : "";
    if (user.empty()) return base::Ok();
    doc.security.readers = std::vector<std::string>{"user:" + user};
    doc.security.authors = std::vector<std::string>{"user:" + user};
    return base::Ok();
  }
  if (doc.type.starts_with("design:") || doc.type.starts_with("system:"))
    return base::Ok();
  BundlePtr b = bundle_ ? bundle_() : nullptr;
  const Form* form = b != nullptr ? b->FormFor(doc.type) : nullptr;
  if (form == nullptr) return base::Ok();
  // A document without a payload is still evaluated, as one with no fields.
  static const json::Object kEmpty;
  EffectiveLists lists =
      EffectiveSecurity(form, doc.payload ? *doc.payload : kEmpty);
  if (!lists.has_rules) return base::Ok();
  // Replaces the lists outright; earlier entries are not merged in.
  doc.security.readers = std::move(lists.readers);
  doc.security.authors = std::move(lists.authors);
  return base::Ok();
}

}  // namespace orvane::design
