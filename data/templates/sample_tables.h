// The fixed sample rows of the three sample apps, as the JSON tables beside
// their builders (crm.json, projecthub.json, northwind.json), carried inside
// the program and parsed once on first use.
#ifndef ORVANE_TEMPLATES_SAMPLE_TABLES_H_
#define ORVANE_TEMPLATES_SAMPLE_TABLES_H_

#include <string_view>

#include "base/json.h"

namespace orvane::templates {

// The text of the table file of that name ("crm"), empty when there is none.
// Defined in the source generated at build time.
std::string_view EmbeddedTable(std::string_view name);

// The parsed table of that name. The tables are the program's own, so one
// that does not parse stops the process with the parser's message.
const json::Value& SampleTable(std::string_view name);

}  // namespace orvane::templates

#endif  // ORVANE_TEMPLATES_SAMPLE_TABLES_H_
