// What the full-text index takes from a record of one type, as the app's
// design decides it: the searchable fields, the title field, and per field
// whether it holds rich text and which retired option words it maps to labels.
#ifndef ORVANE_SEARCH_RULES_H_
#define ORVANE_SEARCH_RULES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "design/bundle.h"
#include "search/held_choice.h"

namespace orvane::search {

struct FieldRule {
  std::string name;
  bool rich = false;              // declared as "richtext"
  std::optional<WordTable> held;  // retired option value to label
};

struct IndexRules {
  std::string title_field;  // empty when the type names none
  std::vector<FieldRule> fields;
};

// The rules of `type` under `bundle`. Design types have no searchable fields.
// Otherwise the application's search setting for the type wins (an empty list
// there means none); else the form's text-like fields in form order; else none.
IndexRules RulesFor(const design::Bundle& bundle, std::string_view type);

// The rules as one compact JSON object, compared to tell whether a type must
// be indexed again: {"t":title field,"f":[{"n":name,"r":true,"h":{...}}]} with
// "r" and "h" left out when false or empty and "h" in key order.
std::string Signature(const IndexRules& rules);

// The body text of a record: the text of each searchable field in order, held
// option words read as their labels, rich text flattened, empty texts and a
// title field whose text equals the title skipped, joined by line feeds.
std::string BodyText(const IndexRules& rules, std::string_view title,
                     const json::Object* payload);

// The same text, borrowed from the payload when one plain text field makes it
// up alone (a long text is then not copied), otherwise held in `owned`.
// `text` stays valid while the payload and this value do.
struct Body {
  std::string owned;
  std::string_view text;
};
Body BodyOf(const IndexRules& rules, std::string_view title,
            const json::Object* payload);

}  // namespace orvane::search

#endif  // ORVANE_SEARCH_RULES_H_
