// The record API of an open app: records (create, read, change, delete,
// undelete), the record page's related lists and files, history and
// revisions, search and trash, attachments, edit conflicts, sync, and the
// change-event stream, with the families of api_backup.h registered beside
// them. Each family has its own file (api_docs.cc,
// api_doc_page.cc, api_history.cc, api_search.cc, api_attachments.cc,
// api_conflicts.cc, api_sync.cc, api_events.cc); this header holds what they
// share and what other parts of the program call.
#ifndef ORVANE_RUNTIME_API_API_RECORDS_H_
#define ORVANE_RUNTIME_API_API_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/related.h"
#include "model/document.h"
#include "runtime/api/handler_table.h"

namespace orvane::runtime {

// The largest file one upload may carry.
inline constexpr int64_t kMaxUploadBytes = int64_t{1} << 30;

// The rhythm of a change-event stream.
struct EventStreamTimings {
  std::chrono::milliseconds lifetime{3'600'000};  // the stream ends after it
  std::chrono::milliseconds heartbeat{25'000};    // ": ping" this often
  std::chrono::milliseconds auth_check{60'000};   // sign-in checked this often
};

struct RecordHandlerOptions {
  int64_t max_upload_bytes = kMaxUploadBytes;
  EventStreamTimings events;
};

// Adds the handlers of the record API under their route-table keys.
void RegisterRecordHandlers(HandlerTable& handlers,
                            RecordHandlerOptions options = {});

// ---- Shared by the record handlers and by other parts of the program. ----

// One JSON object with numbers kept exact; empty input is an empty object.
base::Result<json::Object> DecodePayloadMap(std::string_view bytes);

// The "documentType" of a stored form payload; empty when it does not decode
// or is not text.
std::string DocTypeOfFormPayload(std::string_view bytes);

// The integer of a query value: `fallback` when absent, empty, not an integer
// or negative.
int64_t IntQueryParam(const std::optional<std::string>& text, int64_t fallback);

// The related lists of `record` with their child rows (one page of each
// paged list), in the lists' order. A list whose children cannot be read is
// left out.
json::Array ChildGroups(ApiHost& s, App& app, const design::Bundle& bundle,
                        const model::Document& record,
                        std::string_view type_filter,
                        std::string_view via_filter, int64_t offset,
                        int64_t limit);

// The record's files as views, each joined with its stored row (media type,
// state; "missing" without a row). Never fails: an empty list at worst.
json::Array ListAttachments(App& app, const model::Document& record);

// The title in a revision's snapshot; false when the bytes are not JSON or
// the title is not text. No title is the empty text.
std::pair<std::string, bool> SnapshotTitle(std::string_view snapshot);

// A revision's snapshot as a record, numbers kept exact. Error: "decode
// snapshot: ...".
base::Result<model::Document> SnapshotDocument(std::string_view snapshot);

// Saves the record with its meta changed by `change`, from its current head;
// a write that lost a race to another starts again, three tries in all (then
// the last "stale base revision" error is given).
base::Status MutateDocMeta(
    App& app, std::string_view doc_uuid,
    const std::function<json::Object(const json::Object* meta)>& change);

// Answers an attachment store error: 404 not found, 403 forbidden, 422
// integrity, 409 incomplete, 413 over the upload cap, else as a record store
// error.
void WriteAttachmentError(ResponseWriter& w, const base::Error& err);

// ---- The families' registration (one per file). ----
void RegisterDocHandlers(HandlerTable& handlers);
void RegisterDocPageHandlers(HandlerTable& handlers);
void RegisterHistoryHandlers(HandlerTable& handlers);
void RegisterSearchHandlers(HandlerTable& handlers);
void RegisterGeocodeHandlers(HandlerTable& handlers);
void RegisterAttachmentHandlers(HandlerTable& handlers,
                                int64_t max_upload_bytes);
void RegisterConflictHandlers(HandlerTable& handlers);
void RegisterSyncHandlers(HandlerTable& handlers);
void RegisterEventHandlers(HandlerTable& handlers, EventStreamTimings timings);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_API_API_RECORDS_H_
