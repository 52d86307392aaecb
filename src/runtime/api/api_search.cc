// Full-text search over an app's data records, one page at a time, and the
// trash: the deleted data records a person may restore. Design and system
// records show in neither.
#include <algorithm>

#include "design/related.h"
#include "runtime/api/api_records.h"
#include "runtime/http/respond.h"
#include "search/query.h"

namespace orvane::runtime {
namespace {

// A page never holds more hits than this, so one request stays cheap
// however large the app.
constexpr int64_t kMaxSearchPage = 200;
constexpr int64_t kDefaultSearchPage = 50;

void HandleSearch(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  search::SearchRequest q;
  q.query = r.Query("q").value_or("");
  // A limit of 0 asks for the default page: an unbounded page would read
  // every hit of the app in one request.
  q.limit = IntQueryParam(r.Query("limit"), kDefaultSearchPage);
  if (q.limit == 0) q.limit = kDefaultSearchPage;
  q.limit = std::min(q.limit, kMaxSearchPage);
  q.offset = IntQueryParam(r.Query("offset"), 0);
  if (std::string type = r.Query("type").value_or(""); !type.empty()) {
    q.types.push_back(std::move(type));
  }
  auto bundle = app->Bundle();
  for (auto& [type, field] : design::PrimaryLinkFields(bundle.get())) {
    q.link_fields.emplace(type, field);
  }
  auto page = search::SearchPage(*app->db, app->CurrentIdentity(), q);
  if (!page) return WritePipelineError(w, page.error());
  json::Array hits;
  hits.reserve(page->hits.size());
  for (const search::Hit& h : page->hits) {
    hits.push_back(json::Object{{"docUuid", json::Value(h.doc_uuid)},
                                {"title", json::Value(h.title)},
                                {"snippet", json::Value(h.snippet)},
                                {"docType", json::Value(h.doc_type)},
                                {"updatedAt", json::Value(h.updated_at)},
                                {"parent", json::Value(h.parent)}});
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"hits", json::Value(std::move(hits))},
                               {"hasMore", json::Value(page->more)},
                               {"offset", json::Value(q.offset)}});
}

void HandleTrash(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto docs = app->store->Trash();
  if (!docs) return WritePipelineError(w, docs.error());
  json::Array items;
  items.reserve(docs->size());
  for (const model::Document& d : *docs) {
    json::Object item{{"uuid", json::Value(d.uuid)},
                      {"title", json::Value(d.title)},
                      {"updatedAt", json::Value(d.updated_at)},
                      {"updatedBy", json::Value(d.updated_by)},
                      {"conflictState", json::Value(d.conflict_state)},
                      {"type", json::Value(d.type)}};
    if (d.deleted_at) item.Set("deletedAt", json::Value(*d.deleted_at));
    items.push_back(json::Value(std::move(item)));
  }
  (void)WriteJSON(w, 200,
                  json::Object{{"docs", json::Value(std::move(items))}});
}

}  // namespace

void RegisterSearchHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kSearch] = HandleSearch;
  handlers[HandlerId::kTrash] = HandleTrash;
}

}  // namespace orvane::runtime
