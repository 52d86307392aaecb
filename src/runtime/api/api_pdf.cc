// GET /api/apps/{app}/docs/{uuid}/pdf: the record's PDF, read through the
// store (so rights hold, and a record in the trash still prints).
// GET /api/apps/{app}/views/{view}/pdf: the view as a table; query values
// "filter", "sort", "groupBy" (the overlay) and "totals" ("amount:sum,...").
#include "runtime/api/api_pdf.h"

#include "base/log.h"
#include "base/quote.h"
#include "design/overlay.h"
#include "design/view_compute.h"
#include "design/view_index.h"
#include "pdf/list.h"
#include "pdf/record.h"
#include "runtime/api/address_parts.h"
#include "runtime/api/label_resolver.h"
#include "runtime/http/respond.h"

namespace orvane::runtime {
namespace {

void WritePdf(ResponseWriter& w, const std::string& file_name,
              const std::string& bytes) {
  w.headers().Set("Content-Type", "application/pdf");
  // The file name holds only letters, digits, space, "-", "." and "_", so
  // quoting it is enough.
  w.headers().Set("Content-Disposition",
                  "attachment; filename=\"" + file_name + "\"");
  w.WriteHeader(200);
  (void)w.Write(bytes);
}

void HandleDocPDF(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto doc = app->store->Get(r.PathValue("uuid"));
  if (!doc) return WritePipelineError(w, doc.error());
  design::BundlePtr bundle = app->Bundle();
  LabelResolver labels(s.Local().Profile(), *app);
  auto [title, fields] =
      pdf::FromRecord(bundle->FormFor(doc->type), doc->title,
                      doc->payload ? &*doc->payload : nullptr, &labels);
  auto bytes = pdf::Render(title, fields);
  if (!bytes) {
    base::Logf("runtime", "record pdf {}: {}", doc->uuid,
               bytes.error().message());
    w.headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(500);
    (void)w.Write("render pdf");
    return;
  }
  WritePdf(w, pdf::FileName(doc->title), *bytes);
}

void HandleViewPDF(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  design::BundlePtr bundle = app->Bundle();
  const std::string name(r.PathValue("view"));
  auto it = bundle->views.find(name);
  if (it == bundle->views.end())
    return WriteError(w, 404, "no view named " + base::Quote(name));
  const design::Form* form = bundle->FormFor(it->second.document_type);
  auto overlay = design::ParseOverlay(
      QueryText(r, "filter"), QueryText(r, "sort"), QueryText(r, "groupBy"));
  if (!overlay) return WriteError(w, 400, overlay.error().message());
  if (auto st = design::ValidateOverlay(&*overlay, form); !st)
    return WriteError(w, 400, st.error().message());
  const design::View overlaid =
      design::ApplyOverlay(it->second, &*overlay, form);

  // Only the first rows are selected (a bounded heap per page) and the rest
  // only counted: a list of a million records prints its first 2,000 without
  // computing the whole view.
  const security::Identity identity = app->CurrentIdentity();
  const std::string viewer = "user:" + identity.user_uuid;
  const design::ZonedTime now = design::NowLocal();
  LabelResolver labels(s.Local().Profile(), *app);
  const design::AddressPartsResolver resolver =
      AddressResolverFor(s.Account(), r.cancel());
  design::ViewPageRequest page;
  page.limit = kListPdfMaxRows;
  page.group_row_budget = kListPdfMaxRows;
  page.resolver = &resolver;
  std::shared_ptr<design::ViewIndex> index = app->view_index;
  if (index == nullptr)
    index = design::ViewIndex::New(app->db, app->design_cache->Loader());
  auto source = index->Source(identity);
  auto data = design::ComputeViewPage(overlaid, bundle.get(), viewer, now,
                                      *source, &labels, page);
  if (!data) {
    base::Logf("runtime", "view pdf {}: {}", name, data.error().message());
    return WriteError(w, 500, "compute view");
  }
  // The rows are grouped as the computation grouped them (a board's lanes
  // included), so the table names each row's group.
  const design::View effective =
      design::PrepareView(overlaid, bundle.get(), viewer, now).view;
  const pdf::ListSource list{&effective, form,
                             bundle->TitleFieldFor(overlaid.document_type),
                             bundle->TitleSuffixFor(overlaid.document_type)};
  pdf::ListTable table = pdf::ListFromViewData(list, *data);
  const json::Value* total = data->Find("total");
  std::optional<int64_t> matching = total ? total->GetInt64() : std::nullopt;
  pdf::CappedList capped = pdf::CapList(
      name, std::move(table.rows), kListPdfMaxRows,
      matching ? std::optional<size_t>(static_cast<size_t>(*matching))
               : std::nullopt);
  std::optional<pdf::TextRow> totals;
  if (capped.matching <= kListPdfMaxRows) {
    if (auto request = pdf::ParseTotals(QueryText(r, "totals")))
      totals = pdf::ListTotals(list, *data, *request);
  }
  auto bytes = pdf::RenderListWithTotals(
      capped.title, table.headers, capped.rows, totals ? &*totals : nullptr);
  if (!bytes) {
    base::Logf("runtime", "view pdf {}: {}", name, bytes.error().message());
    return WriteError(w, 500, "render list");
  }
  w.headers().Set("X-List-Printed", std::to_string(capped.rows.size()));
  w.headers().Set("X-List-Matching", std::to_string(capped.matching));
  WritePdf(w, pdf::FileName(name), *bytes);
}

}  // namespace

void RegisterPdfHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kDocPDF] = HandleDocPDF;
  handlers[HandlerId::kViewPDF] = HandleViewPDF;
}

}  // namespace orvane::runtime
