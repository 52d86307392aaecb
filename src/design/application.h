// The application design item: the app's name, navigation, declared record
// types, search fields, roles, default access lists and free presentation
// settings.
#ifndef ORVANE_DESIGN_APPLICATION_H_
#define ORVANE_DESIGN_APPLICATION_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/codec.h"

namespace orvane::design {

struct NavItem {
  std::string view;
  std::string dashboard;
  std::string label;
};

struct DocTypeDef {
  std::string name;
  std::string label;
  std::string icon;
  std::string title_field;
  std::string title_suffix_field;
  std::string kind;
  std::string done_field;
  std::string done_value;  // read from any JSON scalar
  std::string body_field;
  std::string author_field;
  std::string date_field;
  Extra extra;
};

struct RoleDef {
  std::string name;
  std::string label;
};

struct SecurityDefaults {
  std::vector<std::string> readers;
  std::vector<std::string> authors;
};

struct Application {
  std::string name;
  std::string description;
  std::string icon;
  std::vector<NavItem> navigation;
  std::vector<DocTypeDef> document_types;
  // Record type to the fields the full-text index takes; kept in key order.
  std::vector<std::pair<std::string, std::vector<std::string>>> search;
  std::vector<RoleDef> roles;
  SecurityDefaults security_defaults;
  json::Object display;  // free-form; numbers held as doubles
  Extra extra;

  // True when no types are declared or one has that name.
  bool KnowsDocType(std::string_view type) const;
  // The declared type of that name, or nullptr.
  const DocTypeDef* DocType(std::string_view name) const;
};

base::Result<Application> ApplicationFromJson(const json::Value& v);
json::Value ApplicationToJson(const Application& a);
base::Result<DocTypeDef> DocTypeDefFromJson(const json::Value& v);
json::Value DocTypeDefToJson(const DocTypeDef& d);
// One navigation entry as a design change carries it.
base::Result<NavItem> NavItemFromJson(const json::Value& v);
json::Value NavItemToJson(const NavItem& n);

// Reads a "design:application" payload.
base::Result<Application> ParseApplication(const json::Object& payload);
json::Object ApplicationPayload(const Application& a);

base::Status ValidateApplication(const Application* app);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_APPLICATION_H_
