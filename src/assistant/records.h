// The records that carry a chat proposal's record work from the model's
// reply to the stored proposal and on to the apply step: a rule for changing
// stored records as the model writes it (DataChange, with its Adjustment),
// one resolved change of one stored record (PendingChange, memory only), one
// proposed new record (DataUpdate), the request for filler records
// (SampleDataIntent) and a new app's example record (SampleDoc).
#ifndef ORVANE_ASSISTANT_RECORDS_H_
#define ORVANE_ASSISTANT_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "design/filter.h"

namespace orvane::assistant {

// A step change of a number or a date. Each member is absent or present, and
// a present zero is not an absent member.
struct Adjustment {
  std::optional<double> multiply;
  std::optional<double> add;
  std::optional<int64_t> add_days;
  friend bool operator==(const Adjustment&, const Adjustment&) = default;
};

// One entry of a proposal's "dataChanges": which records of a collection
// change, and how.
struct DataChange {
  std::string document_type;
  design::FilterPtr filter;  // absent: every record of the collection
  json::Object set;
  bool del = false;  // "delete": move the matching records to the Trash
  std::map<std::string, std::string> append;
  std::map<std::string, Adjustment> adjust;
  std::map<std::string, std::string> compose;  // field -> "{a} {b}" template
};

// One resolved change of one stored record (never written as JSON).
struct PendingChange {
  std::string doc_uuid;
  std::string revision_id;  // the record's revision when this was computed
  std::string type;
  std::string title;
  std::optional<json::Object> payload;  // the whole new payload; none to trash
  json::Object set;
  design::FilterPtr filter;
  bool del = false;
  std::map<std::string, std::string> append;
  std::map<std::string, Adjustment> adjust;
  std::map<std::string, std::string> compose;
};

// One proposed new record.
struct DataUpdate {
  std::string doc_uuid;  // the id to create it with (set only by resolution)
  std::string type;
  std::string title;
  json::Object payload;
};

// Filler records the runtime fabricates from the form (count at most 50).
struct SampleDataIntent {
  std::string document_type;
  int64_t count = 0;
  std::vector<json::Object> examples;
};

// An example record of a new app.
struct SampleDoc {
  std::string type;
  std::string title;
  json::Object payload;
};

// JSON forms; every key is left out while empty. Reading fails
// (kInvalidArgument) on a value of the wrong kind.
base::Result<Adjustment> AdjustmentFromJson(const json::Value& v);
json::Value AdjustmentToJson(const Adjustment& a);
base::Result<DataChange> DataChangeFromJson(const json::Value& v);
json::Value DataChangeToJson(const DataChange& c);
base::Result<DataUpdate> DataUpdateFromJson(const json::Value& v);
json::Value DataUpdateToJson(const DataUpdate& u);
base::Result<SampleDoc> SampleDocFromJson(const json::Value& v);
json::Value SampleDocToJson(const SampleDoc& d);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_RECORDS_H_
