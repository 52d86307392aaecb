// JSON conversion of the record types, for the HTTP API and sync. ToJson gives
// the declared key order with the same fields left out as the canonical
// encoding. The readers ignore unknown keys, take a missing or null key as the
// field's zero value (absent for optional fields), and refuse a key of the
// wrong type (kInvalidArgument, "document: title: expected string, got
// number").
#ifndef ORVANE_MODEL_JSON_CODEC_H_
#define ORVANE_MODEL_JSON_CODEC_H_

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "model/document.h"
#include "model/revision.h"

namespace orvane::model {

json::Value ToJson(const Document& doc);
// The same, moving the record's payload and meta into the value instead of
// copying them.
json::Value ToJson(Document&& doc);
// Appends the record's JSON exactly as json::AppendCanonical(ToJson(doc))
// writes it (the keys of every object in byte order), without building the
// value: for answers that send a record just read or written.
void AppendCanonicalJson(std::string& out, const Document& doc);
json::Value ToJson(const SecurityMeta& security);
json::Value ToJson(const Revision& rev);
json::Value ToJson(const PendingChange& change);
json::Value ToJson(const Conflict& conflict);

base::Result<Document> DocumentFromJson(const json::Value& v);
base::Result<SecurityMeta> SecurityMetaFromJson(const json::Value& v);
// The snapshot must be padded standard base64.
base::Result<Revision> RevisionFromJson(const json::Value& v);
base::Result<PendingChange> PendingChangeFromJson(const json::Value& v);
base::Result<Conflict> ConflictFromJson(const json::Value& v);

}  // namespace orvane::model

#endif  // ORVANE_MODEL_JSON_CODEC_H_
