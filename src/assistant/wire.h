// The reply reader: how the one JSON object of a model's answer is found in
// its text and read, and the two shapes the engine asks for, the chat reply
// and the new-app reply. Reading is tolerant where models are loose (prose or
// code fences around the object, an operation's parameters written beside
// "op", a bare data question), and numbers stay exact. The offline rule
// backend writes the same shapes back with the encoders below.
#ifndef ORVANE_ASSISTANT_WIRE_H_
#define ORVANE_ASSISTANT_WIRE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/records.h"
#include "base/error.h"
#include "base/json.h"
#include "dataquery/query.h"
#include "design/application.h"

namespace orvane::assistant {

struct WireOperation {
  std::string op;
  std::optional<json::Object> params;
};

struct WireSampleData {
  std::string document_type;
  int64_t count = 0;
  std::vector<json::Object> examples;
};

struct WireProposal {
  std::string summary;
  std::vector<std::string> bullets;
  std::vector<WireOperation> operations;
  std::vector<DataUpdate> data_updates;
  std::vector<DataChange> data_changes;
  std::string security_impact;
  std::vector<std::string> warnings;
  std::optional<WireSampleData> add_data;

  // Removes every "add_documents" operation; the first usable one becomes
  // `add_data` unless there is one already.
  void FoldAddDocumentsOps();
};

struct WireReply {
  std::string message;
  std::optional<WireProposal> proposal;
  std::string workflow;
  std::string workflow_replaces;
  std::optional<dataquery::Query> data_query;
  std::vector<dataquery::Query> data_queries;
};

struct WireAppDef {
  std::string name;
  std::string description;
  std::string icon;
  std::vector<design::DocTypeDef> document_types;
  std::vector<json::Object> forms;
  std::vector<json::Object> views;
  std::vector<json::Object> dashboards;
  std::vector<design::NavItem> navigation;
  std::vector<std::pair<std::string, std::vector<std::string>>> search;
  std::vector<SampleDoc> sample_docs;
  std::vector<std::string> workflows;
};

struct WireNewApp {
  std::string message;
  std::optional<WireAppDef> app;
};

// The first balanced JSON object of `text` (braces counted outside string
// literals, which begin only after the first "{"), or nullopt.
std::optional<std::string_view> ExtractJSON(std::string_view text);

// Errors: "no JSON object in completion"; "decode completion: ..." when the
// object does not read into the shape; for a chat reply with nothing usable
// that is no bare data question either, "completion JSON carries neither
// message nor proposal". All of kind kInvalidArgument.
base::Result<WireReply> ParseReply(std::string_view text);
base::Result<WireNewApp> ParseNewApp(std::string_view text);

// "add_documents" params as a filler request, or none.
std::optional<WireSampleData> SampleDataFromParams(
    const std::optional<json::Object>& params);

// The JSON the engine reads back; every key but "message" (and an app's
// "name") is left out while empty.
json::Value WireReplyToJson(const WireReply& r);
json::Value WireNewAppToJson(const WireNewApp& r);
// Compact JSON text of a reply ("encode wire reply: ..." never happens with
// the program's own values, but the form is kept for callers).
base::Result<std::string> WireJSON(const json::Value& v);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_WIRE_H_
