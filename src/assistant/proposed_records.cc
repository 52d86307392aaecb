/*
 * Finds the title by which a proposed record can be named, going from the most explicit source to
 * the loosest.
 */
#include "assistant/proposed_records.h"

#include "assistant/text.h"

namespace orvane::assistant {

std::string RowTitle(const design::Bundle* bundle, const DataUpdate& row) {
  if (!IsBlank(row.title)) return row.title;
  if (!row.payload.empty()) {
    if (bundle != nullptr && bundle->App() != nullptr) {
      if (const design::DocTypeDef* d = bundle->App()->DocType(row.type);
          d != nullptr && !d->title_field.empty()) {
        const json::Value* v = row.payload.Find(d->title_field);
        if (v != nullptr && v->is_string()) return v->as_string();
      }
    }
    // Reached when the type has no title field, or the record's value there is missing or not
    // text.
    for (std::string_view key : {"name", "title"}) {
      const json::Value* v = row.payload.Find(key);
      if (v != nullptr && v->is_string() && !v->as_string().empty())
        return v->as_string();
    }
  }
  return "";
}

}  // namespace orvane::assistant
