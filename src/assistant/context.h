// What the engine is told about one app for one request: its design, its
// name and collections, a few recent record titles, what the asking person
// may change, how many records each collection holds, and who and where the
// request is for. The runtime builds it afresh for every request and passes
// it by value.
#ifndef ORVANE_ASSISTANT_CONTEXT_H_
#define ORVANE_ASSISTANT_CONTEXT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "design/bundle.h"
#include "design/cache.h"

namespace orvane::assistant {

// What the asking person may do; an absent record means no restriction.
struct Permissions {
  bool design = false;  // may change the design
  bool write = false;   // may create and change records
};

// One person or group the app knows.
struct Member {
  std::string identity;  // "user:<id>" or "group:<id>"
  std::string name;
  std::string email;
  std::string kind;  // "user" or "group"
};

// Who and where a request is for.
struct WorkflowContext {
  std::string tz;  // IANA zone name
  std::vector<Member> members;
  std::string self;  // "user:<id>" or empty
  std::string self_email;
  bool prefer_hosted = false;
  bool standalone = false;
};

struct AssistantContext {
  design::BundlePtr bundle;  // may be null
  std::string app_name;
  std::vector<std::string> doc_types;
  std::vector<std::string> recent_doc_titles;
  std::optional<Permissions> permissions;
  bool standalone = false;
  std::optional<std::map<std::string, int64_t>> record_counts;
  // The definitions of every workflow of one compiled model reply, for the
  // checks of that reply; empty when built by the runtime.
  std::vector<json::Object> sibling_workflows;
  std::optional<WorkflowContext> workflow;

  const design::Bundle* Bundle() const { return bundle.get(); }
  bool MayDesign() const { return !permissions || permissions->design; }
  bool MayWrite() const { return !permissions || permissions->write; }
};

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_CONTEXT_H_
