// The labeler of every computed list the local API answers (view data, the
// record page's child rows, PDFs), made for one request: titles of referenced
// records read through the store once per request, and the current user named
// as themselves. Other people are not named: the desktop knows no directory
// of them.
#ifndef ORVANE_RUNTIME_API_LABEL_RESOLVER_H_
#define ORVANE_RUNTIME_API_LABEL_RESOLVER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "design/field.h"
#include "design/form.h"
#include "design/view_labels.h"
#include "model/document.h"
#include "profile/profile.h"
#include "runtime/app/app.h"
#include "runtime/app/titles.h"

namespace orvane::runtime {

class LabelResolver final : public design::ViewLabeler {
 public:
  // `profile` names the local user.
  LabelResolver(profile::Profile& profile, App& app)
      : profile_(profile),
        app_(app),
        user_uuid_(app.CurrentIdentity().user_uuid) {}

  // The record's title (LinkedTitle); empty for a record that is missing or
  // not readable.
  std::string ReferenceTitle(std::string_view uuid) override;
  std::string PersonName(std::string_view identity) override;

  // The name of a person value: only the current user ("user:<uuid>" or the
  // bare UUID) is named, as the profile's local user name or else "You".
  std::string PersonNameOf(const json::Value* value);
  // A person field's value named, a reference field's value titled; nothing
  // for any other field or value.
  std::optional<std::string> FieldLabel(const design::Field* field,
                                        const json::Value* value);
  // Who wrote a message or comment: the presentation's author field labelled,
  // else the record's creator.
  std::string AuthorLabel(const design::Form* form,
                          const design::CollectionPresentation* presentation,
                          const model::Document& record);

 private:
  profile::Profile& profile_;
  App& app_;
  const std::string user_uuid_;  // the current user, as the request began
  std::optional<std::string> self_;
  std::map<std::string, std::string, std::less<>> titles_;
};

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_LABEL_RESOLVER_H_
