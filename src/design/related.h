// Small questions the pages and other subsystems ask of a design: the lists
// of linked records a record type's page shows, how names read as words and
// plurals, whether a title was derived, how design records are named in
// messages, and the address pseudo-fields that filters read.
#ifndef ORVANE_DESIGN_RELATED_H_
#define ORVANE_DESIGN_RELATED_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "model/document.h"

namespace orvane::design {

struct RelatedList {
  std::string document_type;
  std::string label;
  std::string via;
  std::optional<CollectionPresentation> presentation;
};

struct RelatedTab {
  std::string key;
  std::string label;
};
json::Value RelatedTabToJson(const RelatedTab& t);

std::vector<RelatedList> RelatedLists(const Bundle* bundle,
                                      std::string_view type);
std::map<std::string, std::vector<RelatedTab>> RelatedTabsByParent(
    const Bundle* bundle);
std::map<std::string, std::string> PrimaryLinkFields(const Bundle* bundle);

std::string Pluralize(std::string_view label);
std::string HumanizeTypeName(std::string_view name);
bool TitleLooksDerived(std::string_view title, const json::Object* payload);

// The error a design change meets when records it was based on moved on. Its
// message names them; callers find the lists again with
// error.Payload<StaleDesignError>().
struct StaleDesignError {
  std::vector<std::string> docs;
  std::vector<std::string> names;
  std::string Message() const;
};
StaleDesignError NewStaleDesignError(
    const std::map<std::string, std::string>& labels);
// The error value (kStaleBase) carrying the StaleDesignError.
base::Error StaleDesignErrorValue(StaleDesignError e);

// Titles of the records a payload's reference fields point at (JSON null for
// a record the lookup cannot find); empty when no field qualifies.
using TitleLookup =
    std::function<std::optional<std::string>(std::string_view uuid)>;
json::Object DocRefLabels(const Form* form, const json::Object* payload,
                          const TitleLookup& lookup);
// Sets the first empty reference field that can point at the parent's type.
void FillLinkFromParent(const Form* form, json::Object* payload,
                        std::string_view parent_type,
                        std::string_view parent_uuid);

std::string DesignDocLabel(std::string_view type, const json::Object& payload);

inline constexpr std::string_view kAddressParts[] = {"street", "city", "region",
                                                     "postcode", "country"};
// "home.city" gives {"home", "city"}.
std::optional<std::pair<std::string, std::string>> AddressPartField(
    std::string_view name);
std::vector<std::string> FilterAddressFields(const FilterPtr& filter);
// The record with "<field>.<part>" keys added from looking its address fields
// up; the very record given when nothing was added. Never changes `record`.
using AddressLookup =
    std::function<std::map<std::string, std::string>(std::string_view address)>;
std::shared_ptr<const model::Document> WithAddressParts(
    std::shared_ptr<const model::Document> record,
    const std::vector<std::string>& fields, const AddressLookup& lookup);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_RELATED_H_
