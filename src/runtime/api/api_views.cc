// GET /api/apps/{app}/views/{view}: the view data of view_compute.h, one page
// at a time. Query values: "filter", "sort" and "groupBy" (the overlay);
// "limit" (rows per page, default 200, at most 1000), "cursor" (from the
// previous answer), "offset" (rows passed over after the cursor or the start,
// so that the page a scroll bar lands on far down the list is one request;
// a flat answer or one group), "group" (one group's rows) and "all" ("1" or
// "true": every row in one answer).
// GET and PUT /api/apps/{app}/lens/{view}: the saved lens of a view.
#include "runtime/api/api_views.h"

#include <charconv>
#include <optional>

#include "base/quote.h"
#include "design/overlay.h"
#include "design/view_compute.h"
#include "design/view_index.h"
#include "runtime/api/address_parts.h"
#include "runtime/api/label_resolver.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

std::string LensKey(std::string_view view) {
  return "lens:" + std::string(view);
}

size_t PageLimit(const Request& r) {
  std::string text = QueryText(r, "limit");
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size() || n <= 0)
    return kViewPageDefault;
  return static_cast<size_t>(std::min<int64_t>(n, kViewPageMax));
}

// The rows passed over: absent or a whole number of at least 0.
std::optional<size_t> PageOffset(const Request& r) {
  std::string text = QueryText(r, "offset");
  if (text.empty()) return size_t{0};
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return static_cast<size_t>(n);
}

void NoView(ResponseWriter& w, std::string_view name) {
  WriteError(w, 404, "no view named " + base::Quote(name));
}

void WriteRawJSON(ResponseWriter& w, std::string_view body) {
  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(body);
}

void HandleGetView(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  design::BundlePtr bundle = app->Bundle();
  const std::string name(r.PathValue("view"));
  auto it = bundle->views.find(name);
  if (it == bundle->views.end()) return NoView(w, name);
  const design::Form* form = bundle->FormFor(it->second.document_type);
  auto overlay = design::ParseOverlay(
      QueryText(r, "filter"), QueryText(r, "sort"), QueryText(r, "groupBy"));
  if (!overlay) return WriteError(w, 400, overlay.error().message());
  if (auto st = design::ValidateOverlay(&*overlay, form); !st)
    return WriteError(w, 400, st.error().message());
  const design::View view = design::ApplyOverlay(it->second, &*overlay, form);

  const security::Identity identity = app->CurrentIdentity();
  LabelResolver labels(s.Local().Profile(), *app);
  const design::AddressPartsResolver resolver =
      AddressResolverFor(s.Account(), r.cancel());
  design::ViewPageRequest page;
  const std::string all = QueryText(r, "all");
  page.all = all == "1" || all == "true";
  page.limit = PageLimit(r);
  page.cursor = QueryText(r, "cursor");
  const std::optional<size_t> offset = PageOffset(r);
  if (!offset) return WriteError(w, 400, "bad offset");
  page.offset = *offset;
  page.group = r.Query("group");
  page.resolver = &resolver;
  std::shared_ptr<design::ViewIndex> index = app->view_index;
  if (index == nullptr)
    index = design::ViewIndex::New(app->db, app->design_cache->Loader());
  auto source = index->Source(identity);
  auto data =
      design::ComputeViewPage(view, bundle.get(), "user:" + identity.user_uuid,
                              design::NowLocal(), *source, &labels, page);
  if (!data) {
    if (data.error().Is(base::ErrorKind::kInvalidArgument) &&
        (data.error().message() == "bad cursor" ||
         data.error().message() == "offset without a group"))
      return WriteError(w, 400, data.error().message());
    return WritePipelineError(w, data.error());
  }
  (void)WriteJSON(w, 200, *data);
}

void HandleGetLens(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto row = app->db->QueryRow("SELECT value FROM local_settings WHERE key = ?",
                               LensKey(r.PathValue("view")));
  if (!row) return WriteError(w, 500, "read lens: " + row.error().message());
  if (*row && !(*row)->Text(0).empty()) return WriteRawJSON(w, (*row)->Text(0));
  (void)WriteJSON(w, 200, json::Object{});
}

void HandlePutLens(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  design::BundlePtr bundle = app->Bundle();
  const std::string name(r.PathValue("view"));
  auto it = bundle->views.find(name);
  if (it == bundle->views.end()) return NoView(w, name);
  // A body over the cap is refused rather than cut: a cut body could still
  // read as a lens and be saved as something nobody sent.
  auto body = r.ReadAll(kMaxLensBody);
  if (!body) return WriteError(w, 400, "read lens: " + body.error().message());
  if (body->empty()) *body = "{}";
  auto lens =
      design::ParseLens(*body, bundle->FormFor(it->second.document_type));
  if (!lens) return WriteError(w, 400, lens.error().message());
  const std::string key = LensKey(name);
  if (!lens->Empty()) {
    const std::string encoded = design::LensToJson(*lens);
    if (auto st = app->db->Exec(
            "INSERT INTO local_settings (key, value) VALUES (?, ?)\n"
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            key, encoded);
        !st)
      return WriteError(w, 500, "save lens: " + st.error().message());
    return WriteRawJSON(w, encoded);
  }
  if (auto st = app->db->Exec("DELETE FROM local_settings WHERE key = ?", key);
      !st)
    return WriteError(w, 500, "clear lens: " + st.error().message());
  (void)WriteJSON(w, 200, json::Object{});
}

}  // namespace

void RegisterViewHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kGetView] = HandleGetView;
  handlers[HandlerId::kGetLens] = HandleGetLens;
  handlers[HandlerId::kPutLens] = HandlePutLens;
}

}  // namespace orvane::runtime
