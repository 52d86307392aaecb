// The one encoding of a record for storage and hashing. Revisions store it and
// other devices and the hosted server encode received records again and compare
// hashes, so it must come out byte for byte the same everywhere:
//  - compact JSON, no white space, no trailing line feed;
//  - a record's fields in their declared order (see document.h and revision.h);
//  a field marked
//    "left out" is omitted when absent, empty or 0 as noted, every other field
//    always written, an absent object or list as null;
//  - objects held as key-value tables (payload, meta and everything inside
//  them) with keys in
//    ascending byte order; lists in their order; bytes as padded standard
//    base64;
//  - strings escaped as json::AppendQuoted does (<, >, & as \u003c \u003e
//  \u0026; U+2028/9
//    escaped; invalid UTF-8 as \ufffd); numbers read from JSON as their exact
//    text.
#ifndef ORVANE_MODEL_CANONICAL_H_
#define ORVANE_MODEL_CANONICAL_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "model/document.h"
#include "model/revision.h"

namespace orvane::model {

// The canonical bytes of a record value. The error result is kept for values
// that cannot be encoded; json::Value already refuses NaN and infinities when
// they are made (json::Value::FromDouble), so none of these fail today.
base::Result<std::string> CanonicalJSON(const Document& doc);
base::Result<std::string> CanonicalJSON(const SecurityMeta& security);
base::Result<std::string> CanonicalJSON(const Revision& rev);
base::Result<std::string> CanonicalJSON(const PendingChange& change);
base::Result<std::string> CanonicalJSON(const Conflict& conflict);
// A payload or meta object, or any other JSON value.
base::Result<std::string> CanonicalJSON(const json::Object& object);
base::Result<std::string> CanonicalJSON(const json::Value& value);
// A list of identity strings.
base::Result<std::string> CanonicalJSON(const std::vector<std::string>& list);

// The lower-case hexadecimal SHA-256 of the record's canonical JSON, as stored
// in its revision's snapshotHash. The record must already carry its new
// revisionId.
base::Result<std::string> SnapshotHash(const Document& doc);

}  // namespace orvane::model

#endif  // ORVANE_MODEL_CANONICAL_H_
