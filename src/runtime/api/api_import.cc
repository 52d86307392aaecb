/*
 * Answers the requests of a spreadsheet import: proposing how an uploaded file fits a collection,
 * turning it into CSV, suggesting an app name, and loading the rows under a proposal. The upload
 * handlers find the app, take the form through ReadUpload, which writes its own refusals, and read
 * the file through csvload under one byte limit. Analyze and apply hand the parsed table to a core
 * function, whose result, a status with a body, is sent by WriteImportAnswer. The handlers keep
 * nothing between requests, so apply parses the file again and takes the proposal from the form.
 */
#include "runtime/api/api_import.h"

#include <fmt/format.h>

#include "base/log.h"
#include "csvload/analysis.h"
#include "csvload/errors.h"
#include "csvload/lineitems.h"
#include "csvload/names.h"
#include "csvload/refuse.h"
#include "httpserver/multipart.h"
#include "runtime/api/api_importsheet.h"
#include "runtime/api/api_records.h"
#include "runtime/http/respond.h"
#include "runtime/imports/import_internal.h"

namespace orvane::runtime {
namespace {

// A form upload carries the file (at most the import's byte limit, and one
// byte more to tell a file over it) and a proposal beside it.
constexpr size_t kMaxImportBody =
    static_cast<size_t>(csvload::kMaxBytes) + (4 << 20);
// Shared by two refusals: ReadUpload uses it for a request body over its limit, ImportReadError
// for a file over the import's own. Both fill in the limit in MB, the byte count shifted right by
// 20.
constexpr std::string_view kTooLargeSentence =
    "This file is larger than {} MB. Nothing was imported \xE2\x80\x94 split "
    "it, or send it to us and we will load it for you.";

// The upload's form, holding a "file" part that the import may read; else
// nothing, with the answer already written (`missing` when there is no file).
std::optional<httpserver::FormData> ReadUpload(ResponseWriter& w, Request& r,
                                               std::string_view missing) {
  // The body may be 4 << 20 = 4194304 bytes longer than the largest file. A file just over its
  // limit can therefore pass here, and is refused later by csvload with the same sentence.
  auto form = httpserver::ReadMultipart(r, kMaxImportBody);
  if (!form) {
    if (form.error().Is(base::ErrorKind::kTooLarge)) {
      WriteError(w, 413,
                 fmt::format(fmt::runtime(kTooLargeSentence),
                             csvload::kMaxBytes >> 20));
    } else {
      // Other failures to read the form are answered as if no file had been sent.
      WriteError(w, 400, missing);
    }
    return std::nullopt;
  }
  const httpserver::FormPart* file = form->File("file");
  if (file == nullptr) {
    WriteError(w, 400, missing);
    return std::nullopt;
  }
  // Judged by the file name alone, before anything looks at the content.
  if (auto refused = csvload::RefuseProgramFile(file->filename)) {
    WriteImportAnswer(w, ImportReadError(*refused));
    return std::nullopt;
  }
  // `file` points into this form, so callers look the part up again in the form they receive.
  return std::move(*form);
}

// Looks only at what follows the last "/", so a dot in a folder name does not count: "in/Book.ZIP"
// is a zip name, "a.zip/data" is not.
bool ZipName(std::string_view filename) {
  size_t slash = filename.rfind('/');
  std::string_view base =
      slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot != std::string_view::npos &&
         csvload::EqualFoldAscii(base.substr(dot), ".zip");
}

void HandleImportAnalyze(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto form = ReadUpload(w, r, "a CSV file is required");
  if (!form) return;
  const httpserver::FormPart* file = form->File("file");
  std::string type(csvload::Trim(form->Value("docType").value_or("")));
  // A docType that is blank after trimming counts as not given, and the type is then guessed.
  const bool given = !type.empty();
  csvload::StringSource source(file->body);
  auto table = csvload::ReadSpreadsheetRowsNoted(source, csvload::kMaxRows,
                                                 csvload::kMaxBytes);
  if (!table) {
    WriteImportAnswer(w, ImportReadError(table.error()));
    return;
  }
  // The guess needs the header as it was read, so it comes before the line items are split off.
  // The file's bytes are passed along only for a zip name; otherwise an empty view is.
  if (!given) {
    std::string_view zip =
        ZipName(file->filename) ? std::string_view(file->body) : "";
    type = csvload::DocTypeFromUpload(csvload::UploadName(file->filename, zip),
                                      table->header);
  }
  // From here on the headers and rows in `lines` stand in for those of the table.
  csvload::PreparedLines lines =
      csvload::PrepareLineItems(table->header, table->rows);
  // A guessed type is adjusted once it is known whether line items were cut out; a type the caller
  // named is left as it is.
  if (!given) type = csvload::LinedParentType(type, lines.cut);
  WriteImportAnswer(w, ImportAnalyzeCore(*app, type, !given, lines.headers,
                                         lines.rows, {}, {}, lines.cut));
}

void HandleImportToCSV(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto form = ReadUpload(w, r, "a file is required");
  if (!form) return;
  const httpserver::FormPart* file = form->File("file");
  csvload::StringSource source(file->body);
  // Only the byte limit applies here; unlike analyze and apply, no row limit is passed.
  auto csv = csvload::UploadAsCSV(source, csvload::kMaxBytes);
  if (!csv) {
    WriteImportAnswer(w, ImportReadError(csv.error()));
    return;
  }
  (void)WriteJSON(w, 200, json::Object{{"csv", json::Value(std::move(*csv))}});
}

// Works from the name alone: no app is opened and no file is sent.
void HandleImportName(ApiHost&, ResponseWriter& w, Request& r) {
  std::string filename;
  if (!DecodeBodyOrAnswer(w, r, BodyShape().Text("filename", &filename),
                          kMaxSmallBody)) {
    return;
  }
  (void)WriteJSON(
      w, 200,
      json::Object{
          {"name", json::Value(csvload::AppNameFromFilename(filename))}});
}

// A check is asked for with any of the usual ways of saying yes.
bool Truthy(std::string_view v) {
  // " Yes " is trimmed and lowered to "yes" and counts, while an empty value or "2" does not.
  std::string t = csvload::Lower(csvload::Trim(v));
  return t == "1" || t == "true" || t == "yes" || t == "on";
}

// The page's identifier of an import: letters, digits and "-", at most 64.
bool PlainId(std::string_view id) {
  // 64 characters pass and 65 do not. An empty id passes too, since all_of holds for an empty
  // range.
  if (id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return csvload::IsAsciiLetter(c) || csvload::IsAsciiDigit(c) || c == '-';
  });
}

// Checks the proposal before parsing the file, gathers the optional form values into one request,
// and leaves the import itself to ImportApplyCore.
void HandleImportApply(ApiHost& s, ResponseWriter& w, Request& r) {
  auto app = s.AppFrom(w, r);
  if (!app) return;
  auto form = ReadUpload(w, r, "a CSV file is required");
  if (!form) return;
  const httpserver::FormPart* file = form->File("file");
  ImportRequest req;
  std::optional<csvload::Proposal> proposal;
  // An absent proposal, broken JSON and JSON that is no proposal all leave the optional empty and
  // share the one answer below.
  if (auto text = form->Value("proposal")) {
    if (auto parsed = json::Parse(*text)) {
      if (auto p = csvload::Proposal::FromJSON(*parsed))
        proposal = std::move(*p);
    }
  }
  if (!proposal) {
    WriteError(w, 400, "the proposal is missing or not valid JSON");
    return;
  }
  req.proposal = std::move(*proposal);
  if (csvload::Trim(req.proposal.doc_type).empty()) {
    WriteError(w, 400, "the proposal must name a document type");
    return;
  }
  csvload::StringSource source(file->body);
  auto table = csvload::ReadSpreadsheetRowsNoted(source, csvload::kMaxRows,
                                                 csvload::kMaxBytes);
  if (!table) {
    WriteImportAnswer(w, ImportReadError(table.error()));
    return;
  }
  // The table's parts are moved out, so `table` must not be read after these lines.
  req.headers = std::move(table->header);
  req.rows = std::move(table->rows);
  req.notes = std::move(table->notes);
  req.row_numbers = std::move(table->lines);
  req.validate_only = Truthy(form->Value("validateOnly").value_or(""));
  if (auto id = form->Value("importId")) {
    if (!PlainId(*id)) {
      WriteError(w, 400,
                 "the import id may hold only letters, digits and \"-\"");
      return;
    }
    req.import_id = *id;
  }
  if (auto first = form->Value("firstRow")) {
    // Text that is no number falls back to 1, and 0 or -3 is raised to 1, so the offset worked out
    // from it is never negative.
    int64_t n = IntQueryParam(first, 1);
    req.first_row = n >= 1 ? n : 1;
  }
  // Set only when the form sends it; otherwise the request keeps its own default.
  if (auto last = form->Value("lastPart")) req.last_part = Truthy(*last);
  // A part of a file cut by the page: its rows stand this many rows further
  // down in the file than in the part ("rowOffset"; else as many as the data
  // rows before the part).
  int64_t offset = req.first_row - 1;
  // With firstRow 501 the offset is 500, and a row numbered 2 in the part becomes 502. A rowOffset
  // of 510 wins over that and gives 512; one that is no number counts as 0, not as the firstRow
  // value.
  if (auto given = form->Value("rowOffset")) offset = IntQueryParam(given, 0);
  if (offset > 0) {
    for (int64_t& at : req.row_numbers) at += offset;
  }
  WriteImportAnswer(
      w, ImportApplyCore(s.Design(), *app, std::move(req), r.cancel()));
}

}  // namespace

void WriteImportAnswer(ResponseWriter& w, const ImportAnswer& a) {
  (void)WriteJSON(w, a.status, a.body);
}

// Maps a read failure to an answer: 413 for too many bytes or too many rows, each naming its
// limit, and 400 for the rest, with the error's own message made into a sentence.
ImportAnswer ImportReadError(const base::Error& err) {
  if (csvload::Is(err, csvload::Sentinel::kTooLarge)) {
    return ImportAnswer{
        413,
        json::Value(json::Object{
            {"error", json::Value(fmt::format(fmt::runtime(kTooLargeSentence),
                                              csvload::kMaxBytes >> 20))}})};
  }
  if (csvload::Is(err, csvload::Sentinel::kTooManyRows)) {
    return ImportAnswer{
        413,
        json::Value(json::Object{
            {"error",
             json::Value(fmt::format(
                 "This file has more than {} rows. Nothing was imported "
                 "\xE2\x80\x94 split it, or send it to us and we will load it "
                 "for you.",
                 csvload::kMaxRows))}})};
  }
  return ImportAnswer{
      400, json::Value(json::Object{
               {"error", json::Value(csvload::AsSentence(err.message()))}})};
}

// Returns a copy, because the form belongs to a bundle that is held only during this call. A type
// without a form, such as a new collection, gives an empty list.
std::vector<design::Field> AppFields(App& app, std::string_view type) {
  design::BundlePtr bundle = app.Bundle();
  const design::Form* form = bundle ? bundle->FormFor(type) : nullptr;
  return form != nullptr ? form->fields : std::vector<design::Field>{};
}

ImportAnswer ImportAnalyzeCore(App& app, const std::string& type, bool type_new,
                               const csvload::Row& headers,
                               const std::vector<csvload::Row>& rows,
                               const std::vector<std::string>& sections,
                               const std::vector<csvload::Table>& siblings,
                               const std::optional<csvload::LineItems>& cut) {
  if (headers.empty()) {
    return ImportAnswer{
        400, json::Value(json::Object{
                 {"error", json::Value("the file has no header row")}})};
  }
  std::vector<design::Field> existing = AppFields(app, type);
  csvload::Analysis analysis =
      csvload::AnalyzeAcross(type, headers, rows, siblings, existing);
  // Each step takes the analysis so far and returns it extended. The key candidates have to be in
  // before the check below can clear them.
  analysis = csvload::WithSections(analysis, headers, sections);
  analysis = csvload::WithKeyCandidates(analysis, headers, rows);
  // Update by key is offered only for a collection that has records.
  documents::ListOptions one;
  one.limit = 1;
  // One record is enough to know that the collection is not empty, hence the limit of 1. If the
  // listing fails, the candidates stay.
  if (auto listed = app.store->List(type, one); listed && listed->empty()) {
    analysis.key_candidates.clear();
  }
  std::vector<std::string> names = app.Bundle()->FormTypes();
  std::string question =
      csvload::GuessedCollectionQuestion(type, type_new, names);
  // An empty text means there is nothing to ask about the collection.
  if (!question.empty()) analysis.questions.push_back(std::move(question));
  analysis.line_items = cut;
  return ImportAnswer{200, analysis.ToJSON()};
}

// The sheet import's handlers are added to the same table here, so a caller needs just this one
// call for both.
void RegisterImportHandlers(HandlerTable& handlers) {
  handlers[HandlerId::kImportAnalyze] = HandleImportAnalyze;
  handlers[HandlerId::kImportApply] = HandleImportApply;
  handlers[HandlerId::kImportToCSV] = HandleImportToCSV;
  handlers[HandlerId::kImportName] = HandleImportName;
  RegisterImportSheetHandlers(handlers);
}

}  // namespace orvane::runtime
