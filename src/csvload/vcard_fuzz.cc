// Fuzz driver for the vCard converter through the upload reader: random contact
// files of versions 2.1 to 4.0 (folding, quoted-printable, groups, escapes,
// unended cards) and mutations of the fixtures. For every input: no crash, no
// input slower than ten seconds, and either a refusal with a message or CSV
// whose records all have the header's width and read back as a table. Build
// with the asan preset and run: vcard_fuzz [seconds=30] [max_iterations=0]
// [seed].
#include <chrono>

#include "csvload/csv.h"
#include "csvload/fuzz_util.h"
#include "csvload/read.h"
#include "csvload/vcard.h"

namespace orvane::csvload::fuzz {
namespace {

const std::vector<std::string> kLines = {
    "FN:Ann Example",
    "N:Doe;Jane;;;",
    "N:Roe",
    "ORG:Acme\\, Inc.;Sales",
    "TITLE:Boss",
    "EMAIL:a@b.test",
    "EMAIL;TYPE=work:w@b.test",
    "item1.TEL;type=CELL:555-0101",
    "TEL;WORK;FAX:555",
    "TEL:tel:+1-555",
    "TEL;TYPE=\"voice,home\":1",
    "ADR:;;1 High St\\nUnit 2;Leeds;;LS1;UK",
    "ADR:;;;;;;",
    "URL:https://x.test",
    "BDAY:19850704",
    "BDAY:1990-05-17T00:00:00",
    "BDAY:--0412",
    "NOTE:plain",
    "NOTE:esc\\,aped\\nline\\",
    "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9=",
    "=0D=0Amore",
    " folded continuation",
    "\tfolded tab",
    "BEGIN:VCARD",
    "END:VCARD",
    "VERSION:3.0",
    "no colon here",
    ":",
    "X-CUSTOM;A=B:C",
    "begin:vcard",
    "END:vcard",
    "NOTE;ENCODING=QUOTED-PRINTABLE:bad=ZZ"};
const std::vector<std::string> kTokens = {"\r\n",
                                          "\n",
                                          "\r",
                                          ":",
                                          ";",
                                          "\\",
                                          "=",
                                          ".",
                                          ",",
                                          "\"",
                                          "BEGIN:VCARD\n",
                                          "END:VCARD\n",
                                          "\xEF\xBB\xBF",
                                          " "};

std::string RandomCards(Rng& rng) {
  std::string nl = rng.Chance(50) ? "\r\n" : "\n";
  std::string out = rng.Chance(10) ? "\xEF\xBB\xBF" : "";
  for (size_t c = 1 + rng.Below(6); c > 0; --c) {
    out += "BEGIN:VCARD" + nl;
    for (size_t l = rng.Below(12); l > 0; --l) out += rng.Pick(kLines) + nl;
    if (!rng.Chance(5)) out += "END:VCARD" + nl;
  }
  return out;
}

void Check(std::string_view input) {
  const auto start = std::chrono::steady_clock::now();
  if (IsVCard(input)) {
    auto csv = VCardToCSV(input);
    if (csv) {
      CsvReader reader(*csv, {});
      Row row;
      size_t width = 0;
      bool first = true;
      while (true) {
        auto got = reader.Next(row);
        if (!got)
          Fail("vcard_fuzz", input, "the written CSV does not read back");
        if (!*got) break;
        if (first) width = row.size();
        // A record of one empty field is an empty line, which the reader skips.
        if (!first && row.size() != width)
          Fail("vcard_fuzz", input, "records of different widths");
        first = false;
      }
    } else if (csv.error().message().empty()) {
      Fail("vcard_fuzz", input, "a refusal without a message");
    }
  }
  StringSource src(input);
  auto t = ReadSpreadsheetRowsNoted(src, 50, 1 << 16);
  if (!t && t.error().message().empty())
    Fail("vcard_fuzz", input, "a refusal without a message");
  FailIfSlow("vcard_fuzz", input, start);
}

}  // namespace
}  // namespace orvane::csvload::fuzz

int main(int argc, char** argv) {
  using namespace orvane::csvload::fuzz;
  std::vector<std::string> corpus = {Fixture("contacts21.vcf"),
                                     Fixture("contacts30.vcf"),
                                     Fixture("contacts40.vcf")};
  return Loop("vcard_fuzz", argc, argv, [&](Rng& rng) {
    Check(rng.Chance(50) ? RandomCards(rng)
                         : Mutate(rng, rng.Pick(corpus), kTokens, corpus));
  });
}
