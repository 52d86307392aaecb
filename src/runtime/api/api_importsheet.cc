#include "runtime/api/api_importsheet.h"

#include <set>

#include "csvload/errors.h"
#include "csvload/names.h"
#include "csvload/words.h"
#include "net/http_client.h"
#include "runtime/api/api_import.h"
#include "runtime/http/respond.h"
#include "sheetcsv/align.h"
#include "sheetcsv/client.h"
#include "sheetcsv/errors.h"
#include "sheetcsv/links.h"
#include "sheetimport/plan.h"

namespace orvane::runtime {
namespace {

// The proposal of an apply may describe a few hundred columns with their
// choices; the other bodies are a link and a few names.
constexpr size_t kMaxApplyBody = 4 << 20;

// The one client of the process for the spreadsheet service: every request
// within 30 seconds.
net::HttpClient& SheetClient() {
  static net::HttpClient client(
      net::HttpClient::Options{.timeout = std::chrono::seconds(30)});
  return client;
}

// The answer to a failure of the sheet endpoints: the service's own refusals
// are the person's to mend (422 with their sentence), a tab over the import's
// limits is 413, anything else is read as an upload's failure is.
void SheetImportError(ResponseWriter& w, const base::Error& err) {
  using sheetcsv::Sentinel;
  for (Sentinel s : {Sentinel::kNotSheetLink, Sentinel::kNotShared,
                     Sentinel::kNoSpreadsheet, Sentinel::kNoSuchTab}) {
    if (sheetcsv::Is(err, s)) {
      WriteError(w, 422, err.message());
      return;
    }
  }
  if (err.Is(base::ErrorKind::kTooLarge) &&
      !csvload::Is(err, csvload::Sentinel::kTooLarge) &&
      !csvload::Is(err, csvload::Sentinel::kTooManyRows)) {
    WriteError(w, 413, csvload::AsSentence(err.message()));
    return;
  }
  WriteImportAnswer(w, ImportReadError(err));
}

// One tab fetched as headers and rows, with a section per header.
struct FetchedTab {
  std::string name;  // the export's file name
  sheetimport::TabTable table;
  csvload::RowNumbers lines;       // the tab's row of each row, when known
  std::vector<std::string> notes;  // what the reading left out
};

base::Result<FetchedTab> FetchSheetCSV(const sheetcsv::Service& service,
                                       std::string_view link,
                                       const base::CancelToken& cancel) {
  ORVANE_ASSIGN_OR_RETURN(sheetcsv::SheetLink at,
                          sheetcsv::Parse(link, service));
  ORVANE_ASSIGN_OR_RETURN(
      sheetcsv::Export exported,
      sheetcsv::FetchNamed(SheetClient(), service, at.id, at.gid, cancel));
  FetchedTab out;
  out.name = exported.name;
  if (auto rows = sheetimport::ReadRows(exported.csv)) {
    if (rows->empty()) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "this tab is empty \xE2\x80\x94 there is nothing in "
                        "it to import");
    }
    sheetimport::TabPlan plan = sheetimport::ClassifyRows(std::move(*rows), {});
    if (plan.kind == sheetimport::Kind::kCards) {
      // Cards carry their cells' links; without them (a cell view that
      // failed) they are read all the same.
      csvload::LinkMap links;
      if (auto found = sheetcsv::TabLinks(SheetClient(), service, at.id, at.gid,
                                          cancel)) {
        links = sheetcsv::AlignLinks(plan.rows, *found);
      }
      if (!links.empty()) {
        plan = sheetimport::ClassifyRows(std::move(plan.rows), &links);
      }
      ORVANE_ASSIGN_OR_RETURN(out.table, sheetimport::TableOf(plan, "Name"));
      return out;
    }
  }
  ORVANE_ASSIGN_OR_RETURN(
      csvload::Table table,
      csvload::ReadAllRowsNoted(exported.csv, csvload::kMaxRows,
                                csvload::kMaxBytes));
  out.table.headers = std::move(table.header);
  out.table.rows = std::move(table.rows);
  out.lines = std::move(table.lines);
  out.notes = std::move(table.notes);
  out.table.sections.assign(out.table.headers.size(), "");
  out.table.kind = sheetimport::Kind::kTable;
  return out;
}

// The tables of the sibling tabs, for the analysis only; a tab that cannot
// be read is left out.
std::vector<csvload::Table> FetchSiblingTables(
    const sheetcsv::Service& service, std::string_view id,
    const std::vector<std::string>& gids, const base::CancelToken& cancel) {
  std::vector<csvload::Table> out;
  for (const std::string& gid : gids) {
    if (cancel.Cancelled()) break;
    auto exported =
        sheetcsv::FetchNamed(SheetClient(), service, id, gid, cancel);
    if (!exported) continue;
    if (auto t = sheetimport::SiblingTable(exported->csv, "Name")) {
      out.push_back(std::move(*t));
    }
  }
  return out;
}

// The tab ids of "siblingGids": texts of digits or whole numbers, each once,
// at most kMaxSiblingTabs of them.
base::Result<std::vector<std::string>> SiblingGids(const json::Array& list) {
  std::vector<std::string> gids;
  std::set<std::string> seen;
  for (const json::Value& v : list) {
    std::string gid;
    if (v.is_string()) {
      gid = v.as_string();
    } else if (auto n = v.GetInt64(); n && *n >= 0) {
      gid = std::to_string(*n);
    } else {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        "siblingGids must hold the ids of tabs");
    }
    if (seen.insert(gid).second) gids.push_back(std::move(gid));
  }
  if (gids.size() > kMaxSiblingTabs) {
    return base::Fail(base::ErrorKind::kInvalidArgument,
                      "at most " + std::to_string(kMaxSiblingTabs) +
                          " other tabs can be read beside one tab");
  }
  return gids;
}

// The service's settings, or the answer that says they are wrong.
std::optional<sheetcsv::Service> ServiceOrAnswer(ResponseWriter& w) {
  auto service = sheetcsv::ServiceFromEnvironment();
  if (!service) {
    WriteError(w, 400, csvload::AsSentence(service.error().message()));
    return std::nullopt;
  }
  return std::move(*service);
}

// The tab's name from its export, in a column of `header` after the first.
void AddSourceColumn(FetchedTab& tab, std::string_view header) {
  std::string name = sheetcsv::SplitExportName(tab.name).tab;
  if (!name.empty()) sheetimport::WithSourceColumn(tab.table, header, name);
}

void HandleImportSheetPlan(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string url;
  if (!DecodeBodyOrAnswer(w, r, BodyShape().Text("url", &url), kMaxSmallBody)) {
    return;
  }
  auto service = ServiceOrAnswer(w);
  if (!service) return;
  auto link = sheetcsv::Parse(url, *service);
  if (!link) {
    SheetImportError(w, link.error());
    return;
  }
  auto plan =
      sheetimport::Analyze(SheetClient(), *service, link->id, r.cancel());
  if (!plan) {
    SheetImportError(w, plan.error());
    return;
  }
  (void)WriteJSON(w, 200, sheetimport::Summary(*plan));
}

void HandleImportSheetAnalyze(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string url, doc_type, source;
  json::Array sibling_list;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape()
                              .Text("url", &url)
                              .Text("docType", &doc_type)
                              .List("siblingGids", &sibling_list)
                              .Text("sourceColumn", &source),
                          kMaxSmallBody)) {
    return;
  }
  auto gids = SiblingGids(sibling_list);
  if (!gids) {
    WriteError(w, 400, gids.error().message());
    return;
  }
  auto service = ServiceOrAnswer(w);
  if (!service) return;
  auto tab = FetchSheetCSV(*service, url, r.cancel());
  if (!tab) {
    SheetImportError(w, tab.error());
    return;
  }
  AddSourceColumn(*tab, source);
  std::string type(csvload::Trim(doc_type));
  const bool type_new = type.empty();
  if (type_new) type = DocTypeFromSheetExport(tab->name);
  std::vector<csvload::Table> siblings;
  if (!gids->empty()) {
    if (auto link = sheetcsv::Parse(url, *service)) {
      siblings = FetchSiblingTables(*service, link->id, *gids, r.cancel());
    }
  }
  WriteImportAnswer(
      w, ImportAnalyzeCore(*app, type, type_new, tab->table.headers,
                           tab->table.rows, tab->table.sections, siblings,
                           std::nullopt));
}

void HandleImportSheetApply(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  std::string url, source;
  json::Object proposal_json;
  if (!DecodeBodyOrAnswer(w, r,
                          BodyShape()
                              .Text("url", &url)
                              .Object("proposal", &proposal_json)
                              .Text("sourceColumn", &source),
                          kMaxApplyBody)) {
    return;
  }
  auto proposal = csvload::Proposal::FromJSON(json::Value(proposal_json));
  if (!proposal) {
    WriteError(w, 400, "invalid proposal: " + proposal.error().message());
    return;
  }
  proposal->doc_type = std::string(csvload::Trim(proposal->doc_type));
  if (proposal->doc_type.empty()) {
    WriteError(w, 400, "the proposal must name a document type");
    return;
  }
  // A tab is always imported as one record type.
  proposal->line_items.reset();
  auto service = ServiceOrAnswer(w);
  if (!service) return;
  auto tab = FetchSheetCSV(*service, url, r.cancel());
  if (!tab) {
    SheetImportError(w, tab.error());
    return;
  }
  AddSourceColumn(*tab, source);
  ImportRequest req;
  req.headers = std::move(tab->table.headers);
  req.rows = std::move(tab->table.rows);
  req.row_numbers = std::move(tab->lines);
  req.notes = std::move(tab->notes);
  req.proposal = std::move(*proposal);
  WriteImportAnswer(
      w, ImportApplyCore(s.Design(), *app, std::move(req), r.cancel()));
}

}  // namespace

std::string DocTypeFromSheetExport(std::string_view export_name) {
  sheetcsv::ExportNameParts parts = sheetcsv::SplitExportName(export_name);
  const std::string& text =
      !parts.tab.empty() && !sheetcsv::IsDefaultTabName(parts.tab) ? parts.tab
                                                                   : parts.book;
  if (csvload::NormalizeHeader(text).empty()) return "record";
  return csvload::DocTypeFromFilename(text + ".csv");
}

void RegisterImportSheetHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kImportSheetPlan] = HandleImportSheetPlan;
  handlers[HandlerId::kImportSheetAnalyze] = HandleImportSheetAnalyze;
  handlers[HandlerId::kImportSheetApply] = HandleImportSheetApply;
}

}  // namespace orvane::runtime
