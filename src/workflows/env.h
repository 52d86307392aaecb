// What one workflow run may use and what starts it: the environment with its
// record access, action sink and people directory, and the event. The local
// runner fills them over the record store and the outbox; the rehearsal over
// a recorder that writes nothing.
#ifndef ORVANE_WORKFLOWS_ENV_H_
#define ORVANE_WORKFLOWS_ENV_H_

#include <date/tz.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"
#include "design/form.h"
#include "design/view.h"
#include "model/document.h"

namespace orvane::workflows {

// Record access of a run. `key` is the step's idempotency key (run key and
// step, and the round's record in a fan-out): a record access that keeps a
// journal of finished writes uses it to leave a repeated write undone.
class DocAPI {
 public:
  virtual ~DocAPI() = default;
  // Stores a new record under the uuid it carries; an error when a record
  // with that uuid exists.
  virtual base::Status Create(model::Document& doc, std::string_view key) = 0;
  // The current record, trashed or not; an error when there is none.
  virtual base::Result<model::Document> Get(std::string_view uuid) = 0;
  // The live records of `type` whose payload values are loosely equal to the
  // filter's and that meet `where`, ordered by `sort` (most recently updated
  // first without keys), at most `limit` when it is above 0.
  virtual base::Result<std::vector<model::Document>> Query(
      std::string_view type, const json::Object* filter,
      const design::FilterPtr& where, const std::vector<design::SortKey>& sort,
      int64_t limit) = 0;
  // Stores the changed record made from `base_revision`; a newly set deletion
  // time moves it to the trash, a cleared one restores it.
  virtual base::Status Update(model::Document& doc,
                              std::string_view base_revision,
                              std::string_view key) = 0;
};

// An outside effect handed on by a step (a notification, an e-mail, ...).
struct ExternalAction {
  std::string uuid;
  std::string kind;
  json::Object payload;
  std::string idempotency_key;

  json::Value ToJSON() const;
};
base::Result<ExternalAction> ExternalActionFromJSON(const json::Value& v);

class ActionSink {
 public:
  virtual ~ActionSink() = default;
  virtual base::Status Enqueue(const ExternalAction& action) = 0;
};

// The people of an app.
class PeopleLookup {
 public:
  virtual ~PeopleLookup() = default;
  virtual std::string Email(std::string_view identity) = 0;
  virtual std::vector<std::string> Members(std::string_view group) = 0;
  virtual std::string Name(std::string_view identity) = 0;
};

// The form of a record type; the pointer keeps the design it came from alive.
using FormPtr = std::shared_ptr<const design::Form>;
using FormLookup = std::function<FormPtr(std::string_view type)>;
using TitleFieldLookup = std::function<std::string(std::string_view type)>;
// The title a record of `type` takes from its values, as the design derives
// it (the title field, with its suffix field when the type has one).
using TitleDeriver = std::function<std::string(std::string_view type,
                                               const json::Object& payload)>;
using SequenceFn = std::function<base::Result<int64_t>(std::string_view name)>;
using AskAIFn = std::function<base::Result<std::string>(
    std::string_view prompt, const std::vector<std::string>& options,
    int64_t max_tokens)>;

struct Env {
  DocAPI* docs = nullptr;            // required
  ActionSink* actions = nullptr;     // may be absent
  std::function<int64_t()> now;      // absent: the system clock
  bool hosted = false;               // carry out hosted-only steps
  TitleFieldLookup title_field_for;  // may be absent
  TitleDeriver derive_title;       // may be absent: the title field's text then
  FormLookup form_for;             // may be absent
  PeopleLookup* people = nullptr;  // may be absent
  std::string owner;
  std::string link_base;
  const date::time_zone* location = nullptr;
  SequenceFn sequence;  // may be absent
  AskAIFn ask_ai;       // may be absent
  bool dry_run = false;

  int64_t Now() const;
};

using DocPtr = std::shared_ptr<const model::Document>;

struct RunEvent {
  std::string kind;
  DocPtr doc;
  DocPtr prev;
  std::string actor;
  bool manual = false;
  std::string run_uuid;
  std::string run_key;
};

}  // namespace orvane::workflows

#endif  // ORVANE_WORKFLOWS_ENV_H_
