// Fuzz driver for the import planning: the analysis of a table for a new and
// an existing record type, the row-per-item cut, the proposal's design
// operations (which must apply to a design), the plan with reviewer choices,
// payloads, update by key, link detection and names from file names. Inputs
// are the other drivers' corpora (the text fixtures and what the workbook,
// table and contact readers make of theirs), random tables with hostile
// headers and cells (markup, formulas, very long cells, control characters)
// and mutations of both. For every input: no crash, no input slower than ten
// seconds, one analysed column per header with unique field names, record
// type names of "a"-"z", "0"-"9" and "_", design operations that apply, and
// sentences that are not empty. Build with the asan preset and run:
// plan_fuzz [seconds=30] [max_iterations=0] [seed].
#include <chrono>
#include <set>

#include "csvload/analysis.h"
#include "csvload/fuzz_util.h"
#include "csvload/lineitems.h"
#include "csvload/links.h"
#include "csvload/matchkey.h"
#include "csvload/names.h"
#include "csvload/proposal_ops.h"
#include "csvload/read.h"
#include "design/change.h"

namespace orvane::csvload::fuzz {
namespace {

const std::vector<std::string> kHostile = {"<script>alert(1)</script>",
                                           "=HYPERLINK(\"http://x\",\"y\")",
                                           "+cmd|' /C calc'!A0",
                                           "@SUM(1+1)",
                                           "\x01\x02\x1b[31m",
                                           "Order #",
                                           "customer_id",
                                           "Customer No",
                                           "Handle",
                                           "Image Src",
                                           "Variant SKU",
                                           "Item Name",
                                           "Order Number",
                                           "1001_1",
                                           "1001_2",
                                           "A-1",
                                           "a-1",
                                           "0",
                                           "-1",
                                           "n/a",
                                           "Qty",
                                           "Price",
                                           "$1,234.50",
                                           "03/04/2024",
                                           "25/12/2024",
                                           "2024-03-05 14:30",
                                           "yes",
                                           "red; blue",
                                           "名前",
                                           "---",
                                           "",
                                           "title",
                                           "Title",
                                           "Email",
                                           "E-mail",
                                           "first_name",
                                           "last_name",
                                           "ticket_id",
                                           "summary"};

std::string Cell(Rng& rng) {
  if (rng.Chance(2)) return std::string(100 * 1024, 'x');
  std::string c = rng.Pick(kHostile);
  if (rng.Chance(30)) c += std::to_string(rng.Below(20));
  return c;
}

std::string Csv(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) out.push_back(',');
      out.push_back('"');
      for (char ch : r[i]) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
      }
      out.push_back('"');
    }
    out += "\n";
  }
  return out;
}

std::string RandomTable(Rng& rng) {
  size_t cols = 1 + rng.Below(8);
  size_t rows = rng.Below(rng.Chance(10) ? 300 : 20);
  std::vector<std::vector<std::string>> t;
  std::vector<std::string> header;
  for (size_t c = 0; c < cols; ++c) header.push_back(Cell(rng));
  t.push_back(header);
  // Keys repeated in runs, so that row-per-item files turn up.
  for (size_t r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (size_t c = 0; c < cols; ++c) {
      if (c == 0 && rng.Chance(70)) {
        row.push_back("O" + std::to_string(r / (1 + rng.Below(3))));
      } else {
        row.push_back(Cell(rng));
      }
    }
    t.push_back(row);
  }
  return Csv(t);
}

void Sentence(std::string_view input, const std::string& s) {
  if (s.empty()) Fail("plan_fuzz", input, "an empty sentence");
}

bool TypeName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsAsciiLower(c) && !IsAsciiDigit(c) && c != '_') return false;
  }
  return true;
}

void Check(Rng& rng, std::string_view input) {
  const auto start = std::chrono::steady_clock::now();
  auto t = ReadAllRowsNoted(input, 400, 1 << 22);
  if (!t) return;
  const Row& headers = t->header;
  const std::vector<Row>& rows = t->rows;

  std::string file = rng.Pick(kHostile) + (rng.Chance(50) ? ".csv" : ".zip");
  std::string type = DocTypeFromUpload(file, headers);
  if (!TypeName(type)) Fail("plan_fuzz", input, "a bad record type name");
  if (AppNameFromFilename(file).empty())
    Fail("plan_fuzz", input, "an empty app name");

  PreparedLines lines = PrepareLineItems(headers, rows);
  if (lines.cut) {
    CutTables cut = SplitByLineItems(headers, rows, *lines.cut);
    if (cut.parent_of.size() != cut.items.rows.size())
      Fail("plan_fuzz", input, "items without their parent's place");
    LineItems li = *lines.cut;
    NameItemKey(li, type, cut.items);
    type = LinedParentType(type, lines.cut);
  }

  Analysis fresh = Analyze(type, lines.headers, lines.rows, {});
  if (fresh.columns.size() != lines.headers.size())
    Fail("plan_fuzz", input, "not one column per header");
  std::set<std::string> names;
  std::vector<design::Field> existing;
  for (const AnalysisColumn& c : fresh.columns) {
    if (!names.insert(c.field).second)
      Fail("plan_fuzz", input, "a field name repeats");
    Sentence(input, c.reason);
    design::Field f;
    f.name = c.field;
    f.label = c.label;
    f.type = c.type;
    f.required = rng.Chance(20);
    for (const auto& o : c.options) f.options.push_back({o, "", ""});
    if (rng.Chance(70)) existing.push_back(std::move(f));
  }
  for (const std::string& q : fresh.questions) Sentence(input, q);
  fresh = WithKeyCandidates(fresh, lines.headers, lines.rows);
  Analysis onto = Analyze(type, lines.headers, lines.rows, existing);
  for (const std::string& q : onto.questions) Sentence(input, q);

  // The reviewer's choices, some of them odd.
  Proposal p = ProposalOf(fresh, rng.Chance(50) ? "02/01/2006" : "");
  for (ProposalColumn& c : p.columns) {
    if (rng.Chance(10)) c.skip = true;
    if (rng.Chance(10)) c.type = "number";
    if (rng.Chance(5)) c.add_options = {Cell(rng)};
  }
  if (!fresh.key_candidates.empty() && rng.Chance(50))
    p.match_field = fresh.key_candidates[0];
  NoteBlankColumns(p, lines.headers, lines.rows);
  WidenGuessedTypes(p, {}, lines.headers, lines.rows);
  std::vector<design::Field> create = FieldsToCreate(p, {});
  std::vector<design::ChangeOperation> ops = SchemaOps(p, {}, create);
  design::Application app;
  app.name = "Fuzz";
  auto bundle = design::NewBundle(app, {}, {});
  if (!bundle) Fail("plan_fuzz", input, "no bundle");
  if (!create.empty()) {
    auto applied = design::ApplyChange(*bundle, design::Change{"x", ops});
    if (!applied) {
      Fail("plan_fuzz", input,
           "the import's design operations do not apply: " +
               applied.error().message());
    }
  }
  std::vector<design::Field> fields = IntendedFields(p, {});
  Overrides overrides = p.OverridesFor(lines.headers);
  Plan plan = BuildPlan(type, lines.headers, fields, &overrides);
  Payloads payloads = RowPayloads(lines.rows, p.date_layout, 50, plan);
  for (const std::string& s : payloads.problems) Sentence(input, s);
  if (!p.match_field.empty()) {
    auto planned = PlanMatch(
        p.match_field, payloads.rows,
        [](const std::string&) { return std::vector<std::string>{}; });
    if (!planned) Sentence(input, planned.error().message());
  }
  // The table against the first half of itself, as another record type.
  Table self{lines.headers, lines.rows, {}, type, ""};
  Table other{lines.headers,
              std::vector<Row>(lines.rows.begin(),
                               lines.rows.begin() + lines.rows.size() / 2),
              {},
              type + "_other",
              ""};
  auto [links, notes] = DetectLinks({self, other});
  for (const std::string& n : notes) Sentence(input, n);

  FailIfSlow("plan_fuzz", input, start);
}

}  // namespace
}  // namespace orvane::csvload::fuzz

int main(int argc, char** argv) {
  using namespace orvane::csvload;
  using namespace orvane::csvload::fuzz;
  std::vector<std::string> corpus = TextCorpus();
  // The other readers' fixtures as the text they become.
  for (const char* f :
       {"desktop.xlsx", "librecalc.xlsx", "streamed.xlsx", "customers3.zip",
        "stock.zip", "contacts21.vcf", "contacts30.vcf", "contacts40.vcf"}) {
    std::string bytes = Fixture(f);
    if (auto csv = SpreadsheetToCSV(bytes))
      corpus.push_back(std::move(csv->csv));
  }
  return Loop("plan_fuzz", argc, argv, [&](Rng& rng) {
    std::string input = rng.Chance(50)
                            ? RandomTable(rng)
                            : Mutate(rng, rng.Pick(corpus),
                                     {",", "\n", "\"", "_1", "#"}, corpus);
    Check(rng, input);
  });
}
