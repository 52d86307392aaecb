// The engine's answers: a chat reply with at most one checked proposal or
// the data questions to answer, and a whole new app's proposal.
#ifndef ORVANE_ASSISTANT_REPLY_H_
#define ORVANE_ASSISTANT_REPLY_H_

#include <optional>
#include <string>
#include <vector>

#include "assistant/backend.h"
#include "assistant/records.h"
#include "dataquery/query.h"
#include "design/application.h"
#include "design/cache.h"
#include "design/change.h"
#include "design/dashboard.h"
#include "design/form.h"
#include "design/view.h"

namespace orvane::assistant {

// A checked chat proposal awaiting the person's approval.
struct Proposal {
  std::string id;  // a new time-ordered UUID per proposal
  std::string summary;
  std::vector<std::string> bullets;
  std::optional<design::Change> change;  // checked against the design
  std::vector<DataUpdate> data_updates;
  std::vector<DataChange> data_changes;
  std::string security_impact;
  std::vector<std::string> warnings;
  std::optional<SampleDataIntent> sample_data;
  std::optional<design::Change> undo;
  // The security guard held a design change back; the engine words the
  // answer when nothing else is left.
  bool access_needs_confirming = false;

  // A design change, filler records, new records or record changes.
  bool HasSomethingToApply() const {
    return change.has_value() || sample_data.has_value() ||
           !data_updates.empty() || !data_changes.empty();
  }
};

// The app refused the proposed design change.
struct DesignRefusal {
  std::string reason;  // the refusal's own text (told to the model)
  std::string raw;     // the model's raw reply
};

struct Reply {
  std::string message;
  std::optional<Proposal> proposal;
  std::optional<dataquery::Query> data_query;
  std::vector<dataquery::Query> data_queries;
  Usage usage;
  int64_t prompt_chars = 0;
  int64_t context_chars = 0;
  std::optional<DesignRefusal> refusal;
  bool from_json = false;
  // The design as the proposal's change would leave it.
  design::BundlePtr applied;

  bool HasSomethingToApply() const {
    return proposal && proposal->HasSomethingToApply();
  }
  // The data questions that name a collection: the list when it has any,
  // else the single question.
  std::vector<dataquery::Query> Questions() const;
};

// A whole new app designed from one sentence.
struct NewAppProposal {
  std::string name;
  std::string description;
  std::string icon;
  std::string message;
  design::Application application;
  std::vector<design::Form> forms;
  std::vector<design::View> views;
  std::vector<design::Dashboard> dashboards;
  std::vector<json::Object> workflows;  // workflow definition objects
  std::vector<SampleDoc> sample_docs;
  Usage usage;
};

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_REPLY_H_
