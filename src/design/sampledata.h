// Filler records for a collection: payloads of a form whose fields the
// caller did not supply are filled with plain, predictable values chosen by
// the field's type and the record's index, so that a batch looks tidy and
// passes the form's checks.
#ifndef ORVANE_DESIGN_SAMPLEDATA_H_
#define ORVANE_DESIGN_SAMPLEDATA_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter_time.h"
#include "design/form.h"

namespace orvane::design {

// The record UUIDs of a type that reference fields may point at.
using ReferenceLookup = std::function<base::Result<std::vector<std::string>>(
    std::string_view type)>;

// At most `count` payloads in index order. Payload i starts from given[i]
// (keys that name no field dropped); every field without a non-empty value is
// filled, except computed, attachment and signature fields. A payload that
// cannot fill a required field is left out. `person` fills person fields
// ("user" when empty); `lookup` may be null; `now` defaults to the current
// time in the local zone.
std::vector<json::Object> GenerateDocuments(
    const Form* form, int count, const std::vector<json::Object>& given,
    std::string_view person, const ReferenceLookup& lookup,
    std::optional<ZonedTime> now = std::nullopt);

// The number for index i within the field's min, max and step (defaults low
// and high when the field sets none).
double NumberInRange(const Field& field, int i, double low, double high);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_SAMPLEDATA_H_
