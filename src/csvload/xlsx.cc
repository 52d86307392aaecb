/*
 * Turns the bytes of an Excel workbook into CSV text. A workbook is a ZIP of XML parts, and each
 * part needed is streamed through expat into a small handler that keeps just the facts wanted from
 * it. OpenWorkbook follows the relationship parts to find the sheets, shared strings and styles;
 * LoadShared and LoadStyles must then run before a sheet is read, because cells refer to both by
 * index. XLSXToCSV first scans the sheets for data and, if exactly one has some, reads that one in
 * full and writes its rows out.
 */
#include "csvload/xlsx.h"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/numtext.h"
#include "base/quote.h"
#include "csvload/csv.h"
#include "csvload/errors.h"
#include "csvload/zip.h"

namespace orvane::csvload {
namespace {

using xlsx_internal::NumFmt;

// Limit handed to zip.Stream for the parts that grow with the data, the sheets and the shared
// strings. The smaller one below also covers the workbook and relationship parts.
constexpr int64_t kPartCap = int64_t{256} << 20;
constexpr int64_t kStylesCap = int64_t{16} << 20;

// ---- streamed XML ----

// Element and attribute names arrive as "namespace\x01local"; only the local
// part matters here (workbooks from different producers use different
// prefixes).
std::string_view Local(const char* name) {
  std::string_view n(name);
  size_t sep = n.rfind('\x01');
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

// Expat passes attributes as name, value, name, value, ended by a null pointer, hence the step of
// two. The first attribute with this local name wins, whatever its namespace; null means it is
// absent.
const char* Attr(const char** attrs, std::string_view local) {
  for (size_t i = 0; attrs[i] != nullptr; i += 2) {
    if (Local(attrs[i]) == local) return attrs[i + 1];
  }
  return nullptr;
}

// Receives the events ParseEntry takes from expat. A subclass asks for a halt by setting stop or
// error, which ParseEntry tests after each callback. The text of one element can arrive in several
// pieces, so it has to be appended, not assigned.
class SaxHandler {
 public:
  virtual ~SaxHandler() = default;
  virtual void Start(std::string_view name, const char** attrs) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view) {}
  // Set to stop reading early (without an error) or with one.
  bool stop = false;
  std::optional<base::Error> error;
};

// Feeds a zip entry through expat into a handler. The handler's error, or the
// parser's, is returned; stopping early is no error.
base::Status ParseEntry(Zip& zip, const ZipEntry& entry, int64_t cap,
                        SaxHandler& h) {
  // The separator must be the one Local searches for. XML 1.0 does not allow this character in a
  // document, so a name cannot contain it by itself.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
      XML_ParserCreateNS(nullptr, '\x01'), XML_ParserFree);
  if (!parser)
    return base::Fail(base::ErrorKind::kInternal, "xml: out of memory");
  XML_Parser p = parser.get();
  // The callbacks are plain function pointers and can capture nothing, so what they need travels
  // through the user data pointer. Expat calls them only from within XML_Parse, so this local
  // outlives its use.
  struct Ctx {
    SaxHandler* h;
    XML_Parser p;
    bool doctype = false;
  } ctx{&h, p};
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(
      p,
      [](void* u, const XML_Char* name, const XML_Char** attrs) {
        auto* c = static_cast<Ctx*>(u);
        c->h->Start(Local(name), attrs);
        // XML_FALSE makes the stop final, not a pause. XML_Parse then returns XML_STATUS_ERROR, so
        // the code after it has to tell a wanted stop from broken XML.
        if (c->h->stop || c->h->error) XML_StopParser(c->p, XML_FALSE);
      },
      [](void* u, const XML_Char* name) {
        auto* c = static_cast<Ctx*>(u);
        c->h->End(Local(name));
        if (c->h->stop || c->h->error) XML_StopParser(c->p, XML_FALSE);
      });
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
    auto* c = static_cast<Ctx*>(u);
    c->h->Text(std::string_view(s, static_cast<size_t>(len)));
    if (c->h->stop || c->h->error) XML_StopParser(c->p, XML_FALSE);
  });
  // Document types and entity declarations have no place in a workbook part;
  // refusing them shuts out entity expansion of every kind.
  XML_SetStartDoctypeDeclHandler(
      p, [](void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* c = static_cast<Ctx*>(u);
        c->doctype = true;
        XML_StopParser(c->p, XML_FALSE);
      });
  XML_SetEntityDeclHandler(p, [](void* u, const XML_Char*, int, const XML_Char*,
                                 int, const XML_Char*, const XML_Char*,
                                 const XML_Char*, const XML_Char*) {
    auto* c = static_cast<Ctx*>(u);
    c->doctype = true;
    XML_StopParser(c->p, XML_FALSE);
  });
  // Finds the reason behind a parse error, since expat reports no more than an abort when a
  // callback stopped it. Ok means that neither a document type nor the handler was the cause.
  auto check = [&]() -> base::Status {
    if (ctx.doctype) {
      return base::Fail(base::ErrorKind::kInvalidArgument,
                        fmt::format("{} declares a document type", entry.name));
    }
    if (h.error) return base::Fail(*h.error);
    return base::Ok();
  };
  // Marks a wanted stop. The callback ends the stream by failing with this kind, and the test for
  // kCancelled further down turns it back into success.
  auto stopped = base::Error(base::ErrorKind::kCancelled, "stopped");
  base::Status st =
      zip.Stream(entry, cap, [&](std::string_view piece) -> base::Status {
        if (XML_Parse(p, piece.data(), static_cast<int>(piece.size()),
                      XML_FALSE) == XML_STATUS_ERROR) {
          // The order matters: a refusal or handler error comes first, then a wanted stop, and
          // expat's own message last, or an abort would be shown as malformed XML.
          ORVANE_RETURN_IF_ERROR(check());
          if (h.stop) return base::Fail(stopped);
          return base::Fail(base::ErrorKind::kInvalidArgument,
                            fmt::format("{} line {}: {}", entry.name,
                                        XML_GetCurrentLineNumber(p),
                                        XML_ErrorString(XML_GetErrorCode(p))));
        }
        return base::Ok();
      });
  if (!st) {
    if (st.error().Is(base::ErrorKind::kCancelled)) return base::Ok();
    return st;
  }
  // An empty piece flagged as final tells expat that the document is over, so a part cut off
  // inside an element is reported as an error instead of passing as complete.
  if (XML_Parse(p, "", 0, XML_TRUE) == XML_STATUS_ERROR) {
    ORVANE_RETURN_IF_ERROR(check());
    if (h.stop) return base::Ok();
    return base::Fail(
        base::ErrorKind::kInvalidArgument,
        fmt::format("{} line {}: {}", entry.name, XML_GetCurrentLineNumber(p),
                    XML_ErrorString(XML_GetErrorCode(p))));
  }
  return check();
}

// ---- workbook parts ----

// Joins a relationship target to the folder of the part that names it.
std::string ResolveTarget(std::string_view base_dir, std::string_view target) {
  // A leading slash means the path counts from the root of the ZIP, so the folder is ignored.
  if (target.starts_with("/")) return std::string(target.substr(1));
  std::vector<std::string> parts;
  for (const auto& p : Split(base_dir, "/")) {
    if (!p.empty()) parts.push_back(p);
  }
  for (const auto& p : Split(target, "/")) {
    if (p == "..") {
      // A ".." with nothing left to remove is dropped: "xl" with "../custom/a.xml" gives
      // "custom/a.xml", and "xl" with "../../a.xml" gives "a.xml".
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
  }
  return Join(parts, "/");
}

std::string DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? ""
                                         : std::string(path.substr(0, slash));
}

struct Rel {
  std::string id, type, target;
};

class RelsHandler : public SaxHandler {
 public:
  std::vector<Rel> rels;
  void Start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    Rel r;
    if (const char* v = Attr(attrs, "Id")) r.id = v;
    if (const char* v = Attr(attrs, "Type")) r.type = v;
    if (const char* v = Attr(attrs, "Target")) r.target = v;
    rels.push_back(std::move(r));
  }
  void End(std::string_view) override {}
};

// A sheet as the workbook lists it. OpenWorkbook fills path by matching rel_id to a relationship;
// it stays empty when none has that id.
struct SheetRef {
  std::string name, rel_id, path;
};

// Reads the sheet list and the date system. seen_workbook tells OpenWorkbook that this really was
// a workbook, since other well-formed XML would simply yield no sheets.
class WorkbookHandler : public SaxHandler {
 public:
  std::vector<SheetRef> sheets;
  bool date1904 = false;
  bool seen_workbook = false;
  void Start(std::string_view name, const char** attrs) override {
    if (name == "workbook") seen_workbook = true;
    if (name == "sheet") {
      SheetRef s;
      if (const char* v = Attr(attrs, "name")) s.name = v;
      // This matches r:id under any prefix. The separate sheetId attribute does not match, because
      // Attr compares the whole local name.
      if (const char* v = Attr(attrs, "id")) s.rel_id = v;
      sheets.push_back(std::move(s));
      if (sheets.size() > 4096)
        error =
            base::Error(base::ErrorKind::kInvalidArgument, "too many sheets");
    }
    if (name == "workbookPr") {
      if (const char* v = Attr(attrs, "date1904")) {
        std::string_view s(v);
        date1904 = s == "1" || s == "true";
      }
    }
  }
  void End(std::string_view) override {}
};

// Fills out with one text for each si element, in document order. Cells refer to the texts by
// position, so an empty si is pushed too; leaving one out would shift all that follow. The t
// elements of one si, several in rich text, are joined.
class SharedStringsHandler : public SaxHandler {
 public:
  SharedStringsHandler(std::vector<std::string>& out, int64_t max_count,
                       int64_t max_cell)
      : out_(out), max_count_(max_count), max_cell_(max_cell) {}
  void Start(std::string_view name, const char**) override {
    if (name == "si") {
      in_si_ = true;
      cur_.clear();
    } else if (name == "rPh") {
      // rPh holds a phonetic reading of the text beside it; adding its t elements would put the
      // same words into the cell twice.
      ++skip_;
    } else if (name == "t" && in_si_ && skip_ == 0) {
      in_t_ = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "si") {
      in_si_ = false;
      if (static_cast<int64_t>(out_.size()) >= max_count_) {
        error = NotCSV(
            fmt::format("this Excel workbook holds more than {} different "
                        "texts, more than an import can "
                        "take. Save the sheet you want as CSV and bring that",
                        max_count_));
        return;
      }
      out_.push_back(std::move(cur_));
      cur_.clear();
    } else if (name == "rPh") {
      --skip_;
    } else if (name == "t") {
      in_t_ = false;
    }
  }
  void Text(std::string_view s) override {
    if (!in_t_) return;
    cur_.append(s);
    if (static_cast<int64_t>(cur_.size()) > max_cell_) {
      error =
          NotCSV("one of its cells holds more text than any field can take");
    }
  }

 private:
  std::vector<std::string>& out_;
  int64_t max_count_, max_cell_;
  std::string cur_;
  bool in_si_ = false, in_t_ = false;
  int skip_ = 0;
};

// The styles part: each cell format's number format, in cellXfs order.
class StylesHandler : public SaxHandler {
 public:
  std::map<int, std::string> codes;
  std::vector<int> xf_ids;
  void Start(std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      const char* id = Attr(attrs, "numFmtId");
      const char* code = Attr(attrs, "formatCode");
      if (id && code) {
        if (auto n = base::ParseInt64(id)) codes[static_cast<int>(*n)] = code;
      }
    } else if (name == "cellXfs") {
      // xf elements also occur under cellStyleXfs. Counting those would shift the style indexes
      // that cells use.
      in_xfs_ = true;
    } else if (name == "xf" && in_xfs_ && depth_ == 0) {
      int id = 0;
      if (const char* v = Attr(attrs, "numFmtId")) {
        if (auto n = base::ParseInt64(v); n && *n >= 0 && *n < 100000)
          id = static_cast<int>(*n);
      }
      // A missing, bad or out-of-range id is pushed as 0 instead of being skipped, because a
      // cell's s attribute is a position in this list.
      xf_ids.push_back(id);
      ++depth_;
    } else if (in_xfs_ && depth_ > 0) {
      // Elements nested in an xf raise the depth and End lowers it again, so it is back at 0 when
      // the next xf starts.
      ++depth_;
    }
    if (xf_ids.size() > 65536)
      error = base::Error(base::ErrorKind::kInvalidArgument, "too many styles");
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") in_xfs_ = false;
    if (in_xfs_ && depth_ > 0) --depth_;
  }

 private:
  bool in_xfs_ = false;
  int depth_ = 0;
};

// What the later steps share. SheetHandler reads shared, formats, currency and date1904 from here,
// so they have to be filled before a sheet is parsed.
struct Workbook {
  std::unique_ptr<Zip> zip;
  std::vector<SheetRef> sheets;
  bool date1904 = false;
  std::string shared_path, styles_path;
  std::vector<std::string> shared;
  bool shared_loaded = false;
  std::vector<NumFmt> formats;  // by style index
  std::map<int, int> currency;  // style index to decimals
};

// A missing relationship part gives an empty list, not an error, so OpenWorkbook falls back on the
// usual part names.
base::Result<std::vector<Rel>> ReadRels(Zip& zip, const std::string& path) {
  const ZipEntry* e = zip.Find(path);
  if (e == nullptr) return std::vector<Rel>{};
  RelsHandler h;
  ORVANE_RETURN_IF_ERROR(ParseEntry(zip, *e, kStylesCap, h));
  return std::move(h.rels);
}

// Finds the parts without reading a cell, which lets IsXLSX use it as a test. The way leads from
// the root relationships to the workbook part, then through that part's own relationships to the
// sheets.
base::Result<Workbook> OpenWorkbook(std::string_view bytes) {
  Workbook wb;
  ORVANE_ASSIGN_OR_RETURN(Zip zip, Zip::Open(bytes));
  wb.zip = std::make_unique<Zip>(std::move(zip));
  std::string workbook_path = "xl/workbook.xml";
  ORVANE_ASSIGN_OR_RETURN(auto root_rels, ReadRels(*wb.zip, "_rels/.rels"));
  for (const auto& r : root_rels) {
    // The type is a long URI whose beginning differs between the transitional and strict forms of
    // the format, so only its end is compared.
    if (r.type.ends_with("/officeDocument"))
      workbook_path = ResolveTarget("", r.target);
  }
  const ZipEntry* wbe = wb.zip->Find(workbook_path);
  if (wbe == nullptr) {
    return base::Fail(base::ErrorKind::kInvalidArgument, "no workbook part");
  }
  WorkbookHandler wh;
  ORVANE_RETURN_IF_ERROR(ParseEntry(*wb.zip, *wbe, kStylesCap, wh));
  // A word-processing document also has an officeDocument relationship and can get this far; it
  // has no workbook element and is turned away here.
  if (!wh.seen_workbook)
    return base::Fail(base::ErrorKind::kInvalidArgument, "no workbook element");
  wb.date1904 = wh.date1904;
  std::string dir = DirOf(workbook_path);
  // For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels". Without a slash, rfind gives
  // npos and adding 1 wraps to 0, so the whole name is used.
  std::string rels_path = (dir.empty() ? "" : dir + "/") + "_rels/" +
                          workbook_path.substr(workbook_path.rfind('/') + 1) +
                          ".rels";
  ORVANE_ASSIGN_OR_RETURN(auto rels, ReadRels(*wb.zip, rels_path));
  wb.shared_path = ResolveTarget(dir, "sharedStrings.xml");
  wb.styles_path = ResolveTarget(dir, "styles.xml");
  for (const auto& r : rels) {
    if (r.type.ends_with("/sharedStrings"))
      wb.shared_path = ResolveTarget(dir, r.target);
    if (r.type.ends_with("/styles"))
      wb.styles_path = ResolveTarget(dir, r.target);
  }
  for (auto& s : wh.sheets) {
    for (const auto& r : rels) {
      if (r.id == s.rel_id) s.path = ResolveTarget(dir, r.target);
    }
  }
  wb.sheets = std::move(wh.sheets);
  return wb;
}

base::Status LoadShared(Workbook& wb, const ConvertLimits& limits) {
  if (wb.shared_loaded) return base::Ok();
  // Set before the read, so the part is read at most once even if that read fails.
  wb.shared_loaded = true;
  const ZipEntry* e = wb.zip->Find(wb.shared_path);
  if (e == nullptr) return base::Ok();
  SharedStringsHandler h(wb.shared, limits.max_shared_strings,
                         limits.max_cell_bytes);
  return ParseEntry(*wb.zip, *e, kPartCap, h);
}

// The styles part is read through a 16 MiB cap; a missing, broken or larger one
// leaves every cell in the General format and no currency table.
void LoadStyles(Workbook& wb) {
  const ZipEntry* e = wb.zip->Find("xl/styles.xml");
  if (wb.styles_path != "xl/styles.xml" && wb.zip->Find(wb.styles_path)) {
    e = wb.zip->Find(wb.styles_path);
  }
  if (e == nullptr) return;
  StylesHandler h;
  if (!ParseEntry(*wb.zip, *e, kStylesCap, h)) return;
  for (size_t i = 0; i < h.xf_ids.size(); ++i) {
    int id = h.xf_ids[i];
    NumFmt f{id, ""};
    if (auto c = h.codes.find(id); c != h.codes.end()) {
      // Custom codes (and built-in ids a producer spelled out) are read from
      // their code, except the built-in date and currency ids whose meaning is
      // fixed.
      bool fixed = (id >= 5 && id <= 8) || (id >= 14 && id <= 22);
      if (!fixed) f.code = c->second;
    }
    wb.formats.push_back(std::move(f));
    // Keyed by style index, which is what a cell carries, not by format id. The value is the least
    // number of decimals Money writes. FormatNumber returns the raw number for these four ids and
    // leaves the money text to this table.
    if (id == 5 || id == 6) wb.currency[static_cast<int>(i)] = 0;
    if (id == 7 || id == 8) wb.currency[static_cast<int>(i)] = 2;
  }
}

// Column number (0-based) of an A1 reference's letters, or -1.
int ColumnOf(std::string_view ref) {
  // Letters are digits from 1 to 26, with no zero: "AB12" gives 1 * 26 + 2 = 28, returned as 27.
  // Reading ends at the first other character, so the row number is not looked at.
  int col = 0;
  size_t i = 0;
  while (i < ref.size() && IsAsciiLetter(ref[i])) {
    col = col * 26 + (static_cast<char>(ref[i] & ~0x20) - 'A' + 1);
    // Keeps the next multiplication by 26 far below the limit of int, however many letters the
    // reference has.
    if (col > 1 << 20) return -1;
    ++i;
  }
  return i == 0 ? -1 : col - 1;
}

struct SheetRow {
  std::vector<std::pair<int, std::string>>
      cells;  // non-empty display texts, by column
};

// Reads a sheet's cells into display texts with the date and money rewriting
// applied.
class SheetHandler : public SaxHandler {
 public:
  SheetHandler(const Workbook& wb, const ConvertLimits& limits, bool find_only)
      : wb_(wb), limits_(limits), find_only_(find_only) {}

  // rows[i] is sheet row i + 1, and a row without cells is an empty entry. In the find_only pass
  // nothing is stored here.
  std::vector<SheetRow> rows;  // the first rows, up to the written limit
  int64_t width = 0;
  bool has_data = false;

  void Start(std::string_view name, const char** attrs) override {
    if (name == "row") {
      // The r attribute is optional; a row without one follows the row before it. Cells below work
      // the same way, counting on from col_, which each row resets to -1.
      int64_t r = row_ + 1;
      if (const char* v = Attr(attrs, "r")) {
        auto n = base::ParseInt64(v);
        if (!n || *n < 1) {
          error =
              base::Error(base::ErrorKind::kInvalidArgument, "bad row number");
          return;
        }
        r = *n;
      }
      if (r > limits_.max_sheet_rows) {
        error = base::Error(
            base::ErrorKind::kInvalidArgument,
            fmt::format("row {} is beyond the last row a sheet can have", r));
        return;
      }
      row_ = r;
      col_ = -1;
      cur_.cells.clear();
      in_row_ = true;
    } else if (name == "c" && in_row_) {
      int c = col_ + 1;
      if (const char* ref = Attr(attrs, "r")) {
        c = ColumnOf(ref);
        if (c < 0) {
          error = base::Error(
              base::ErrorKind::kInvalidArgument,
              fmt::format("bad cell reference {}", base::Quote(ref)));
          return;
        }
      }
      // This bound also limits width, and with it the size of the field array XLSXToCSV allocates.
      if (c >= limits_.max_columns) {
        error =
            base::Error(base::ErrorKind::kInvalidArgument,
                        "a cell lies beyond the last column a sheet can have");
        return;
      }
      col_ = c;
      type_ = Attr(attrs, "t") ? Attr(attrs, "t") : "";
      style_ = -1;
      if (const char* s = Attr(attrs, "s")) {
        // An unusable style stays -1, which matches neither a format nor a currency entry, so the
        // cell is shown as General.
        if (auto n = base::ParseInt64(s); n && *n >= 0 && *n < (1 << 20))
          style_ = static_cast<int>(*n);
      }
      value_.clear();
      inline_.clear();
      in_cell_ = true;
    } else if (in_cell_ && name == "v") {
      in_v_ = true;
    } else if (in_cell_ && name == "is") {
      in_is_ = true;
    } else if (in_is_ && name == "rPh") {
      ++skip_;
    } else if (in_is_ && name == "t" && skip_ == 0) {
      in_t_ = true;
    }
  }

  void End(std::string_view name) override {
    if (name == "v") {
      in_v_ = false;
    } else if (name == "t") {
      in_t_ = false;
    } else if (name == "rPh") {
      // Start counts rPh only inside an is element, while this sees each closing tag, so the count
      // must not go below 0.
      if (skip_ > 0) --skip_;
    } else if (name == "is") {
      in_is_ = false;
    } else if (name == "c" && in_cell_) {
      in_cell_ = false;
      // The cell is turned into text at its closing tag, when all pieces of its value have
      // arrived.
      std::string display = Display();
      if (error) return;
      if (!display.empty()) {
        if (find_only_) {
          has_data = true;
          stop = true;
          return;
        }
        cur_.cells.emplace_back(col_, std::move(display));
      }
    } else if (name == "row" && in_row_) {
      in_row_ = false;
      if (cur_.cells.empty()) return;
      has_data = true;
      // Cell references can come in any order, and the next line takes the highest column from the
      // last cell.
      std::sort(cur_.cells.begin(), cur_.cells.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      // Taken before the row limit is tested, so a row too far down to be stored still widens the
      // table.
      width = std::max<int64_t>(width, cur_.cells.back().first + 1);
      if (row_ - 1 < limits_.xlsx_rows_written) {
        // Gaps become empty rows, which keeps the numbering: with data in rows 1 and 4 only, rows
        // has four entries and the middle two are empty.
        if (static_cast<int64_t>(rows.size()) < row_)
          rows.resize(static_cast<size_t>(row_));
        rows[static_cast<size_t>(row_ - 1)] = std::move(cur_);
        cur_ = SheetRow();
      }
    }
  }

  void Text(std::string_view s) override {
    // Other text, such as that of a formula, has no target and is dropped.
    std::string* target = in_v_ ? &value_ : (in_t_ ? &inline_ : nullptr);
    if (target == nullptr) return;
    target->append(s);
    if (static_cast<int64_t>(target->size()) > limits_.max_cell_bytes) {
      error =
          NotCSV("one of its cells holds more text than any field can take");
    }
  }

 private:
  // The cell as the reader shows it, then rewritten when its format is a date
  // or one of the built-in currency formats.
  std::string Display() {
    // The value is an index into the shared strings. One that is no number or out of range shows
    // as a blank cell instead of failing the sheet.
    if (type_ == "s") {
      auto n = base::ParseInt64(Trim(value_));
      if (!n || *n < 0 || *n >= static_cast<int64_t>(wb_.shared.size()))
        return "";
      return wb_.shared[static_cast<size_t>(*n)];
    }
    if (type_ == "inlineStr") return inline_;
    if (type_ == "str" || type_ == "e" || type_ == "d") return value_;
    if (type_ == "b") {
      if (value_ == "1") return "TRUE";
      if (value_ == "0") return "FALSE";
      return value_;
    }
    std::string raw(Trim(value_));
    if (raw.empty()) return "";
    NumFmt f;
    if (style_ >= 0 && style_ < static_cast<int>(wb_.formats.size()))
      f = wb_.formats[style_];
    std::string display = xlsx_internal::FormatNumber(raw, f, wb_.date1904);
    // A date style is rewritten as an ISO day only if formatting changed the text and the serial
    // is above 0. For example, 45292 under "d/m/yy" is first shown as "1/1/24" and then replaced
    // by "2024-01-01".
    if (raw != display) {
      if (auto v = base::ParseDouble(raw); v && *v > 0 && IsDateStyle(f)) {
        if (auto iso = xlsx_internal::SerialToIso(*v, wb_.date1904))
          display = *iso;
      }
    }
    if (auto c = wb_.currency.find(style_); c != wb_.currency.end()) {
      if (auto v = base::ParseDouble(display))
        display = xlsx_internal::Money(*v, c->second);
    }
    return display;
  }

  bool IsDateStyle(const NumFmt& f) {
    // Time-only formats are left out, so a cell under "h:mm" keeps its time text and does not gain
    // a day.
    if (!f.code.empty()) return IsDateFormatCode(f.code);
    return f.id == 14 || f.id == 15 || f.id == 16 || f.id == 17 || f.id == 22;
  }

  const Workbook& wb_;
  const ConvertLimits& limits_;
  bool find_only_;
  SheetRow cur_;
  int64_t row_ = 0;
  int col_ = -1;
  std::string type_, value_, inline_;
  int style_ = -1;
  bool in_row_ = false, in_cell_ = false, in_v_ = false, in_is_ = false,
       in_t_ = false;
  int skip_ = 0;
};

base::Error Wrapped(std::string_view what) { return NotCSV(what); }

// The letters of a column number counted from 1 ("A", "Z", "AA", "XFD").
std::string ColumnName(int64_t n) {
  // The inverse of ColumnOf, except that it counts from 1. Taking 1 off before each division makes
  // up for the missing zero digit: 28 becomes 27, giving "B" and 1, then 0, giving "A", so "AB".
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

// Tells the errors that XLSXToCSV hands on unchanged from those it wraps in a message of its own.
bool IsBomb(const base::Error& e) {
  return Is(e, Sentinel::kNotCSV) || Is(e, Sentinel::kTooLarge);
}

}  // namespace

// The signature test is cheap and rules out other files before the ZIP is opened. No sheet is
// read, so true does not promise that the conversion succeeds.
bool IsXLSX(std::string_view bytes) {
  if (!Zip::HasSignature(bytes)) return false;
  return OpenWorkbook(bytes).has_value();
}

base::Result<XlsxResult> XLSXToCSV(std::string_view bytes,
                                   const ConvertLimits& limits) {
  auto opened = OpenWorkbook(bytes);
  if (!opened) {
    if (IsBomb(opened.error())) return base::Fail(std::move(opened).error());
    return base::Fail(Wrapped(fmt::format(
        "this file looked like an Excel workbook but could not be opened: {}",
        opened.error().message())));
  }
  Workbook& wb = *opened;
  if (auto st = LoadShared(wb, limits); !st) {
    if (IsBomb(st.error())) return base::Fail(std::move(st).error());
    return base::Fail(Wrapped(fmt::format(
        "this file looked like an Excel workbook but could not be opened: {}",
        st.error().message())));
  }
  LoadStyles(wb);
  // These point into wb.sheets, which must not change until the conversion is done.
  std::vector<const SheetRef*> with_data;
  for (const auto& s : wb.sheets) {
    const ZipEntry* e = wb.zip->Find(s.path);
    if (e == nullptr) continue;
    SheetHandler h(wb, limits, true);
    auto st = ParseEntry(*wb.zip, *e, kPartCap, h);
    if (!st && IsBomb(st.error())) return base::Fail(std::move(st).error());
    if (h.has_data) with_data.push_back(&s);
  }
  if (with_data.empty())
    return base::Fail(Wrapped("this Excel workbook has no data in any sheet"));
  if (with_data.size() > 1) {
    std::vector<std::string> names;
    for (const auto* s : with_data) names.push_back(s->name);
    return base::Fail(
        Wrapped(fmt::format("this Excel workbook has {} sheets with data ({}). "
                            "Open it in Excel, choose File, Save "
                            "As and the type \"CSV UTF-8 (Comma delimited)\" "
                            "for the ONE sheet you want, then "
                            "bring that file",
                            with_data.size(), Join(names, ", "))));
  }
  const SheetRef& sheet = *with_data[0];
  SheetHandler h(wb, limits, false);
  // Find cannot give null here, because the scan above listed only sheets whose part it had found.
  if (auto st = ParseEntry(*wb.zip, *wb.zip->Find(sheet.path), kPartCap, h);
      !st) {
    if (IsBomb(st.error())) return base::Fail(std::move(st).error());
    return base::Fail(
        Wrapped(fmt::format("could not read sheet {}: {}",
                            base::Quote(sheet.name), st.error().message())));
  }
  XlsxResult out;
  out.sheet = sheet.name;
  CsvWriter writer(out.csv, limits.max_output_bytes);
  // The fields are views into the texts held by h.rows, so h has to stay alive and unchanged while
  // the rows are written.
  std::vector<std::string_view> fields(static_cast<size_t>(h.width));
  for (const SheetRow& r : h.rows) {
    // Clears what the previous row left, or its values would show through in columns this row
    // leaves blank.
    std::fill(fields.begin(), fields.end(), std::string_view());
    for (const auto& [col, text] : r.cells)
      fields[static_cast<size_t>(col)] = Trim(text);
    if (auto st = writer.WriteFields(fields.data(), fields.size()); !st) {
      if (Is(st.error(), Sentinel::kTooLarge)) {
        // A sheet whose few cells lie far apart is not a large file: say
        // where its cells reach instead.
        int64_t filled = 0, text = 0;
        // Estimates the output from the filled cells alone, with 3 bytes added for each. If even
        // twice that sum is below the limit, the size comes from the separators of empty cells,
        // and the message gives the sheet's extent.
        for (const SheetRow& row : h.rows) {
          for (const auto& [col, cell] : row.cells) {
            ++filled;
            text += static_cast<int64_t>(cell.size()) + 3;
          }
        }
        if (text * 2 < limits.max_output_bytes) {
          const int64_t rows = static_cast<int64_t>(h.rows.size());
          return base::Fail(Wrapped(fmt::format(
              "the sheet {} reaches from A1 to {}{} ({} columns and {} rows) "
              "but only {} of its cells hold anything; written out as a table "
              "it would be larger than an import can hold. Delete the empty "
              "rows and columns beyond your data (or copy the data to a new "
              "sheet), save it and bring that",
              base::Quote(sheet.name), ColumnName(h.width), rows, h.width, rows,
              filled)));
        }
        return base::Fail(std::move(st).error());
      }
      return base::Fail(
          Wrapped(fmt::format("could not convert sheet {}: {}",
                              base::Quote(sheet.name), st.error().message())));
    }
  }
  return out;
}

}  // namespace orvane::csvload
