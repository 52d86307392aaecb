// GET /api/apps/{app}/docs/{uuid}/pdf: the record's PDF, read through the
// store (so rights hold, and a record in the trash still prints).
// GET /api/apps/{app}/views/{view}/pdf: the view as a table; query values
// "filter", "sort", "groupBy" (the overlay) and "totals" ("amount:sum,...").
#include "runtime/api_pdf.h"

#include "base/log.h"
#include "pdf/record.h"
#include "runtime/label_resolver.h"
#include "runtime/respond.h"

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

void HandleDocPDF(Server& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto doc = app->store->Get(r.PathValue("uuid"));
  if (!doc) return WritePipelineError(w, doc.error());
  design::BundlePtr bundle = app->Bundle();
  LabelResolver labels(s.rt(), *app);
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

}  // namespace

void RegisterPdfHandlers(
    std::map<std::string, ServerHandler, std::less<>>& handlers) {
  handlers["handleDocPDF"] = HandleDocPDF;
}

}  // namespace orvane::runtime
