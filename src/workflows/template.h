// Tokens inside a step's parameters, onlyIf rows and named calcs: the token
// context of one run, the resolution of every kind of path ("doc.payload.due",
// "query.open.sum.amount", "seq.invoice.pad4", "today+3d", ...), the display
// text of a value printed inside longer text, and the questions other parts
// ask about paths. Substitution never fails: a token resolves or it is not
// found, and each caller decides what not found means.
#ifndef ORVANE_WORKFLOWS_TEMPLATE_H_
#define ORVANE_WORKFLOWS_TEMPLATE_H_

#include <date/tz.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/field.h"
#include "design/filter_time.h"
#include "model/document.h"
#include "workflows/env.h"

namespace orvane::workflows {

// The tables a run shares between its steps and fan-out rounds.
struct RunTables {
  std::map<std::string, std::vector<model::Document>, std::less<>> queries;
  std::map<std::string, std::string, std::less<>> query_types;
  std::map<std::string, std::string, std::less<>> ai;
  std::map<std::string, int64_t, std::less<>> seqs;
};

using NamedCalcs = std::map<std::string, json::Value, std::less<>>;

struct TemplateContext {
  DocPtr doc;   // the current record (a fan-out round's record in its copy)
  DocPtr prev;  // the previous version of the triggering record
  std::string actor;
  std::shared_ptr<RunTables> tables = std::make_shared<RunTables>();
  std::shared_ptr<const NamedCalcs> calcs;  // the current step's, or none
  const Env* env = nullptr;

  const date::time_zone* Zone() const;
  design::ZonedTime Now() const;
  // Evaluates a step's "calcs" parameter into `calcs` (see calc.h).
  base::Status SetNamedCalcs(const json::Value* calcs_param);
};

// The value of a path, or nullopt when it is not found.
std::optional<json::Value> Resolve(const TemplateContext& ctx,
                                   std::string_view path);

// Every text substituted; objects and lists copied; keys never substituted.
json::Value SubstituteValue(const json::Value& v, const TemplateContext& ctx);
// A text that is exactly one token gives the token's value (any kind) when
// found, else the text unchanged; otherwise every token is replaced by its
// display text.
json::Value SubstituteString(std::string_view text, const TemplateContext& ctx);

// The form field a path names, with the form it belongs to.
struct FieldRef {
  FormPtr form;
  const design::Field* field = nullptr;
  explicit operator bool() const { return field != nullptr; }
};
FieldRef FieldAt(const TemplateContext& ctx, std::string_view path);

// Every text (below the top-level keys not in `keep`) that is exactly one
// token naming a record value becomes empty text.
void BlankUnresolvedRecordValues(
    json::Object& params, const std::set<std::string, std::less<>>& keep);

bool NamesRecordValue(std::string_view path);
std::string RecordFieldOfPath(std::string_view path);
std::vector<std::string> RecordFieldsNamedByTokens(const json::Value& v);

// The display text of a value standing alone (lists joined with ", ",
// objects as "key: value" lines, numbers as held).
std::string TemplateString(const json::Value& v);
// A number's text with a comma every three digits of its whole part.
std::string GroupedNumber(std::string_view number_text);
// "Mar 5, 2025"; "Mar 5" for the year 0; nullopt for text that is not a
// YYYY-MM-DD date.
std::optional<std::string> ShortDate(std::string_view text);

// "none", "A", "A and B", "A, B and C".
std::string JoinTitles(const std::vector<model::Document>& docs);
// "• A\n• B".
std::string BulletTitles(const std::vector<model::Document>& docs);

// A moment as RFC 3339 in `zone` without fraction ("Z" for a zero offset).
std::string RFC3339In(int64_t unix_ms, const date::time_zone* zone);

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_TEMPLATE_H_
