// Fuzz driver for the document readers: plain text, contact cards, web pages,
// e-mails and Word files in this process, PDFs (and pages and e-mails as the
// program reads them) through the reader child. Inputs are mutations of the
// fixtures, truncations, random markup, hostile Word files (a ZIP bomb, a
// document type, deep nesting) and, once, a 200 MB text. For every input: no
// crash, no input slower than ten seconds, and either text that is valid
// UTF-8, trimmed and at most the cap, or a refusal with a message. Build with
// the asan preset and run: doctext_fuzz [seconds=30] [max_iterations=0]
// [seed].
#include <chrono>

#include "csvload/fuzz_util.h"
#include "csvload/text.h"
#include "doctext/doctext.h"
#include "doctext/docx.h"
#include "doctext/email.h"
#include "doctext/html.h"

namespace orvane::doctext::fuzz {
namespace {

using csvload::fuzz::Fail;
using csvload::fuzz::Fixture;
using csvload::fuzz::MakeZip;
using csvload::fuzz::Mutate;
using csvload::fuzz::Rng;

const std::vector<std::string> kTokens = {
    "<",
    ">",
    "</",
    "<p>",
    "</p>",
    "<td>",
    "<br>",
    "<script>",
    "</script>",
    "&amp;",
    "&#x",
    "&nbsp;",
    "<!--",
    "-->",
    "\r\n",
    "\n",
    "=\r\n",
    "=C3=A9",
    "--b1",
    "--b1--",
    "Content-Type: multipart/mixed; boundary=b1\n",
    "Content-Transfer-Encoding: base64\n",
    "charset=windows-1251",
    "=?utf-8?B?",
    "?=",
    "BEGIN:VCARD\n",
    "PHOTO:",
    " folded",
    "%PDF-1.4\n",
    "obj",
    "endobj",
    "stream\n",
    "endstream",
    "xref",
    "trailer",
    "<<",
    ">>",
    "/Length 99999",
    "BT",
    "ET",
    "Tj",
    "\xEF\xBB\xBF",
    "\xFF",
    "\xC3",
    "\x00",
    "{",
    "}"};

void CheckText(std::string_view input, const base::Result<Extracted>& r) {
  if (!r) {
    if (r.error().message().empty())
      Fail("doctext_fuzz", input, "a refusal without a message");
    return;
  }
  if (r->text.size() > kMaxTextBytes)
    Fail("doctext_fuzz", input, "more text than the cap");
  if (!csvload::ValidUtf8(r->text))
    Fail("doctext_fuzz", input, "text that is not UTF-8");
  if (csvload::Trim(r->text).size() != r->text.size())
    Fail("doctext_fuzz", input, "text not trimmed");
}

// A Word file of the given document part.
std::string Word(const std::string& part) {
  return MakeZip(
      {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", part}});
}

std::string RandomPage(Rng& rng) {
  std::string out;
  for (size_t n = rng.Below(200); n > 0; --n) {
    out += rng.Pick(kTokens);
    if (rng.Chance(30)) out += "word ";
  }
  return out;
}

const ChildLimits kLimits{.wall = std::chrono::seconds(5),
                          .cpu_seconds = 5,
                          .memory_bytes = int64_t{1} << 30};

void One(Rng& rng, const std::vector<std::string>& corpus,
         const std::vector<std::string>& names) {
  const size_t pick = rng.Below(corpus.size());
  std::string input = rng.Chance(20)
                          ? RandomPage(rng)
                          : Mutate(rng, corpus[pick], kTokens, corpus);
  std::string name = names[pick];
  if (rng.Chance(10)) name = rng.Pick(names);
  const auto start = std::chrono::steady_clock::now();
  // The in-process readers directly, then the whole path the endpoint takes.
  (void)HtmlToText(input);
  (void)EmailText(input);
  if (name.ends_with(".docx")) {
    auto t = DocxText(rng.Chance(50) ? input : Word(input), 1 << 20);
    if (!t && t.error().message().empty())
      Fail("doctext_fuzz", input, "a refusal without a message");
  }
  CheckText(input, Extract(name, input, kLimits));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() > 10.0)
    Fail("doctext_fuzz", input, "an input took more than ten seconds");
}

}  // namespace
}  // namespace orvane::doctext::fuzz

int main(int argc, char** argv) {
  using namespace orvane::doctext;
  using namespace orvane::doctext::fuzz;
  SetReaderCommand({ORVANE_READER_CHILD});
  std::vector<std::string> names = {
      "contacts.pdf", "scan.pdf",  "suppliers.docx", "newcafe.eml",
      "team.html",    "notes.txt", "card.vcf"};
  std::vector<std::string> corpus = {
      Fixture("contacts.pdf"),
      Fixture("scan.pdf"),
      Fixture("suppliers.docx"),
      Fixture("newcafe.eml"),
      Fixture("team.html"),
      "\xEF\xBB\xBFplain\r\ntext",
      "BEGIN:VCARD\nFN:Ann\nPHOTO:abc\n def\nEND:VCARD\n"};
  // Hostile files, once each: a ZIP bomb as a Word file, a document type, a
  // part nested without end, and a 200 MB text.
  CheckText("bomb", Extract("bomb.docx",
                            MakeZip({{"word/document.xml",
                                      std::string(size_t{300} << 20, ' ')}})));
  CheckText("doctype",
            Extract("entities.docx",
                    Word("<!DOCTYPE d [<!ENTITY a \"aaaa\">]><d>&a;</d>")));
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<w:p><w:r>";
  CheckText("deep", Extract("deep.docx", Word(deep)));
  auto huge = Extract("huge.txt", std::string(size_t{200} << 20, 'x'));
  CheckText("huge", huge);
  if (!huge || !huge->truncated) Fail("doctext_fuzz", "huge", "not cut");
  return orvane::csvload::fuzz::Loop(
      "doctext_fuzz", argc, argv, [&](Rng& rng) { One(rng, corpus, names); });
}
