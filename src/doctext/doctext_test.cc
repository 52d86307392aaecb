/*
 * Checks the exact text and the refusal sentences that Extract gives, and the Word, web page and
 * e-mail readers called directly. Tests on the DocText fixture set the reader command first,
 * because PDFs, pages and e-mails given to Extract are read in a child process; the HtmlText,
 * WordText and EmailText suites run their readers in the test process. Many tests are tables of
 * input and expected string, so a reworded error has to be changed here too. Limits on time,
 * memory and length are tested with inputs built to exceed them.
 */
#include "doctext/doctext.h"

#include <gtest/gtest.h>
#include <hpdf.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "doctext/docx.h"
#include "doctext/email.h"
#include "doctext/html.h"
#include "doctext/test_files.h"

namespace orvane::doctext {
namespace {

using testing::BuildPdf;
using testing::BuildZip;
using testing::Fixture;
using testing::PdfPage;
using testing::TextRows;
using testing::WordXml;

// The command is set again before each test on this fixture, so none of them depends on the empty
// command that DocTextWithoutReader leaves behind.
class DocText : public ::testing::Test {
 protected:
  void SetUp() override { SetReaderCommand({ORVANE_READER_CHILD}); }
};

// A document that was read comes back in a "(no error: ...)" wrapper, so a comparison with the
// start of an expected error fails and prints the text that came out instead.
std::string ErrorOf(const base::Result<Extracted>& r) {
  return r ? "(no error: " + r->text + ")" : r.error().message();
}

TEST_F(DocText, FileKindsByExtension) {
  struct Case {
    std::string name;
    std::string want;  // the text, or the error
  } cases[] = {
      {"NOTES.TXT", "hello"},
      {"notes.md", "hello"},
      {"dir.v2/notes",
       "unreadable document type: \"\" - the assistant reads "
       ".pdf, .docx, .txt, .vcf, .eml, .html, .htm, .md"},
      {"noextension",
       "unreadable document type: \"\" - the assistant reads "
       ".pdf, .docx, .txt, .vcf, .eml, .html, .htm, .md"},
      {"list.rtf",
       "unreadable document type: \".rtf\" - the assistant reads "
       ".pdf, .docx, .txt, .vcf, .eml, .html, .htm, .md"},
      {"photo.JPG",
       "unreadable document type: a photo can't be read yet - "
       "save or export the list as text, a Word file or a web "
       "page"},
      {"people.xlsx",
       "unreadable document type: a spreadsheet is imported, "
       "not read as text - use Import"},
      {"people.csv",
       "unreadable document type: a spreadsheet is imported, "
       "not read as text - use Import"},
  };
  // The bytes are the same for each name, so the name alone decides the outcome. A success and a
  // refusal are compared with the same want field, and a refusal must also be one that
  // IsUnreadable recognizes.
  for (const Case& c : cases) {
    auto r = Extract(c.name, "  hello\n");
    if (r) {
      EXPECT_EQ(r->text, c.want) << c.name;
    } else {
      EXPECT_EQ(r.error().message(), c.want) << c.name;
      EXPECT_TRUE(IsUnreadable(r.error())) << c.name;
    }
  }
}

TEST_F(DocText, PlainTextIsCleanedTrimmedAndCut) {
  // Four things are cleaned at once: the byte order mark goes, each CRLF becomes one line feed,
  // the byte FF, which UTF-8 never contains, is dropped, and the lone carriage return at the end
  // leaves nothing.
  auto bom = Extract("a.txt", "\xEF\xBB\xBFone\r\ntwo\r\n\xFFthree\r");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->text, "one\ntwo\nthree");
  EXPECT_FALSE(bom->truncated);

  // "é" is two bytes; put its second byte at offset 60,000.
  std::string cut(59999, 'a');
  // The letter takes offsets 59,999 and 60,000, so a cut after 60,000 bytes would keep half of it.
  // The whole letter has to go, which leaves 59,999 bytes of valid UTF-8.
  cut += "\xC3\xA9 and more";
  auto long_text = Extract("a.txt", cut);
  ASSERT_TRUE(long_text);
  EXPECT_TRUE(long_text->truncated);
  EXPECT_EQ(long_text->text, std::string(59999, 'a'));

  std::string exact(kMaxTextBytes, 'b');
  // The input is five bytes over the cap, three in front and two behind, all of them blanks or
  // line ends. Trimming comes before measuring, so nothing counts as cut.
  auto full = Extract("a.txt", "\n  " + exact + " \n");
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->truncated);
  EXPECT_EQ(full->text.size(), kMaxTextBytes);
}

TEST_F(DocText, ContactCardsLoseTheirEmbeddedFiles) {
  // A removed property must take its folded lines along, those that start with a blank or a tab,
  // or stray data would stay in the text. The name has to match behind a group prefix ("item1.")
  // and in lower case ("logo"). NOTE shows the other side: its folded line stays, with both
  // blanks.
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:MIIC\r\n AAAA\r\n BBBB\r\n"
      "item1.PHOTO:https://x.test/a.jpg\r\nlogo;VALUE=uri:x\r\n"
      "NOTE:first line\r\n  folded on\r\nKEY:abc\r\n\tmore key\r\n"
      "TEL:555\r\nEND:VCARD\r\n";
  auto r = Extract("ann.vcf", card);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text,
            "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nNOTE:first line\n  folded "
            "on\nTEL:555\nEND:VCARD");
}

TEST(HtmlText, PagesReadAsTheirText) {
  struct Case {
    std::string html, want;
  } cases[] = {
      {"<p>a</p>\n\n<p>b</p>", "a\nb\n"},
      {"<head><title>T</title></head><body><header>Top</header>x</body>",
       "Topx"},
      {"<script>var s = '<p>no</p>';</script><style>p{}</style>yes", "yes"},
      {"<table><tr><td>a</td><th>b</th></tr><tr><td>c</td></tr></table>",
       "a\tb\t\nc\t\n"},
      {"a&nbsp; &amp;\t\tb&lt;c&#x41;", "a & b<cA"},
      {"<DIV CLASS=x>one<BR/>two</DIV>", "one\ntwo\n"},
      {"<h2>T</h2>  \n \t \n<li>i</li>", "T\ni\n"},
  };
  // The results are untrimmed, since trimming is left to Extract: a cell ends in a tab and a row
  // in a line feed, so the one-cell row gives "c", a tab and a line feed. Runs of blanks, the
  // no-break space included, shrink to one, and blanks between blocks add no empty line.
  for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html), c.want) << c.html;
}

// On a thread with a small stack, so that a walk or a clean-up by recursion
// would run off its end.
TEST(HtmlText, DeepNestingTakesNoStack) {
  std::string deep;
  for (int i = 0; i < 15000; ++i) deep += "<div>";
  deep += "bottom";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KB over 15,000 open elements is about 17 bytes a level, less than a recursive call needs
  // for its frame, so recursion to that depth can't fit.
  pthread_attr_setstacksize(&attr, 256 << 10);
  struct Job {
    std::string in, out;
  } job{deep, ""};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->out = HtmlToText(j->in);
                  return nullptr;
                },
                &job),
            0);
  // The job lives in this function's frame and the thread writes its out field, so the join has to
  // come before the result is read and before the function returns.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.out.starts_with("bottom"));
}

TEST_F(DocText, HostilePagesEndTheChild) {
  // The parser's work grows with the square of the nesting.
  std::string deep;
  for (int i = 0; i < 400000; ++i) deep += "<div>";
  // This nests about 27 times deeper than the 15,000 levels above, so work that grows with the
  // square is some 700 times as much. The two-second wall limit ends it; the other limits keep
  // their defaults.
  auto r = Extract("deep.html", deep, {.wall = std::chrono::seconds(2)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrorKind::kDeadline)) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with(
      "that web page could not be read: it took too long"));
}

TEST_F(DocText, FixturesGiveTheirText) {
  struct Case {
    std::string file, want;
  } cases[] = {
      {"contacts.pdf",
       "Customer list\nAnn Lee ann@example.com\nBob Stone bob@example.com\n"
       "Page two\nCaf\u00e9 Nord - Oslo"},
      {"suppliers.docx",
       "Suppliers\nAcme Tools\tsince 2019\nLine one\nline two\nName\tPhone\n"
       "Zo\u00eb & Co\t555-0101"},
      {"newcafe.eml",
       "From: Zo\u00eb Park <zoe@example.com>\nTo: office@example.com\n"
       "Date: Tue, 3 Mar 2026 10:00:00 +0000\nSubject: New caf\u00e9 list\n\n"
       "Please add Ren\u00e9 Dubois, 555-0199, to the list. This line is long "
       "enough to be folded."},
      // Written by a word processor: a tab-aligned list whose second column
      // the reader would otherwise give after the whole first one, and a
      // table whose first cell holds two paragraphs.
      {"volunteers.pdf",
       "Volunteers\nName: Ann Lee Email: ann@example.com\n"
       "Name: Bob Stone Email: bob@example.com\n"
       "Name: Zo\u00eb Park Email: zoe@example.com\n"
       "Name: Ren\u00e9 Dubois Email: rene@example.com"},
      {"supplier_table.docx",
       "Our suppliers\nCompany\tContact\tPhone\nAcme Tools\tAnn Lee\t555-0101\n"
       "Caf\u00e9 Nord Oslo\tZo\u00eb Park\t555-0199\nCall before noon."},
      {"team.html",
       "Our team\nAnn Lee & Bob\nSecond paragraph \u00e9t\u00e9\n"
       "Ann\t555-0101\t\nBob\t555-0102\t\nLine\nbreak"},
  };
  for (const Case& c : cases) {
    // The fixture's file name is also the name given to Extract, so its extension picks the
    // reader. The expected texts are trimmed at both ends only: the rows of team.html keep the tab
    // after their last cell.
    auto r = Extract(c.file, Fixture(c.file));
    ASSERT_TRUE(r) << c.file << ": " << r.error().message();
    EXPECT_EQ(r->text, c.want) << c.file;
    EXPECT_FALSE(r->truncated);
  }
}

TEST(WordText, BrokenAndHostileFiles) {
  const std::string doc_part = "word/document.xml";
  // Unpacked, this is also over kDocxPartCap, which is 50 MB. The case expects just the common
  // start of the message, so it holds whichever limit stops the reading first.
  std::string bomb_body(64 << 20, ' ');  // 64 MB of blanks packs to little
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;  // the text, or the start of the error
  } cases[] = {
      {"not a zip", "plain words", "that .docx is not a Word document: zip: "},
      {"no document part", BuildZip({{"word/styles.xml", "<x/>"}}),
       "that .docx has no document text in it"},
      {"document type",
       BuildZip({{doc_part,
                  "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"boom\">]>"
                  "<d>&e;</d>"}}),
       "that .docx could not be read: it declares a document type"},
      {"cut off", BuildZip({{doc_part, WordXml("<w:p><w:r><w:t>half")}}),
       "that .docx could not be read: line 1: "},
      {"repeated part: the last counts",
       BuildZip({{doc_part, WordXml("<w:p><w:r><w:t>old</w:t></w:r></w:p>")},
                 {doc_part, WordXml("<w:p><w:r><w:t>new</w:t></w:r></w:p>")}}),
       "new\n"},
      {"zip bomb", BuildZip({{doc_part, bomb_body}}),
       "that .docx could not be read: "},
  };
  for (const Case& c : cases) {
    auto r = DocxText(c.bytes);
    // Text and error are folded into one string, so a row can expect either. The repeated part
    // gives "new" because DocxText keeps the last entry of that name.
    std::string got = r ? *r : r.error().message();
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
  }
  // A part over the cap is an error, never a silent cut.
  auto big = DocxText(
      BuildZip({{doc_part, WordXml("<w:p><w:r><w:t>" + std::string(5000, 'x') +
                                   "</w:t></w:r></w:p>")}}),
      1000);
  ASSERT_FALSE(big);
  EXPECT_TRUE(
      big.error().message().starts_with("that .docx could not be read"));
}

// Each table row is one line of tab-separated cells, so a person's name and
// number stay together; what breaks lines inside a cell joins with a space.
TEST(WordText, TableRowsAreLines) {
  // The end of a paragraph is a line feed outside a table and a blank inside a cell. Two
  // paragraphs in a cell therefore give "Ann Lee " first; the end of the cell drops the last blank
  // and adds a tab.
  auto p = [](const std::string& text) {
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  auto cell = [](const std::string& inner) {
    return "<w:tc>" + inner + "</w:tc>";
  };
  auto row = [](const std::string& cells) {
    return "<w:tr>" + cells + "</w:tr>";
  };
  auto table = [](const std::string& rows) {
    return "<w:tbl>" + rows + "</w:tbl>";
  };
  // For the row of empty cells, each empty paragraph leaves a blank that the end of its cell
  // replaces with a tab, giving tab, "b", tab, tab. The end of the row takes one tab away and adds
  // the line feed, so the last empty cell still shows as a tab.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"two rows of two cells",
       p("People") +
           table(row(cell(p("Name")) + cell(p("Phone"))) +
                 row(cell(p("Ann Lee")) + cell(p("555-0101")))) +
           p("End"),
       "People\nName\tPhone\nAnn Lee\t555-0101\nEnd\n"},
      {"paragraphs, breaks and tabs inside a cell",
       table(row(cell(p("Ann") + p("Lee")) +
                 cell("<w:p><w:r><w:t>1 Main St</w:t><w:br/><w:t>Oslo</w:t>"
                      "<w:tab/><w:t>NO</w:t></w:r></w:p>"))),
       "Ann Lee\t1 Main St Oslo NO\n"},
      {"empty cells keep their places",
       table(row(cell(p("")) + cell(p("b")) + cell(p("")))), "\tb\t\n"},
      {"a nested table stays inside its cell",
       table(row(cell(p("outer")) +
                 cell(table(row(cell(p("x")) + cell(p("y"))) +
                            row(cell(p("z")) + cell(p("w"))))))),
       "outer\tx y z w\n"},
  };
  // In the nested table the cell count is 2 inside the inner cells and 1 when they end, so inner
  // cells and rows are parted by blanks. Only when the outer cell ends does the count reach 0 and
  // a tab follow, which the end of the outer row then removes.
  for (const Case& c : cases) {
    auto r = DocxText(BuildZip({{"word/document.xml", WordXml(c.body)}}));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(EmailText, BodiesAreDecodedBeforeTheyAreRead) {
  struct Case {
    std::string name, message, want;
  } cases[] = {
      {"no headers: plain text", "Just a note\r\nabout Ann",
       "Just a note\nabout Ann"},
      {"base64 in UTF-8",
       "Subject: hi\nContent-Type: text/plain; charset=\"UTF-8\"\n"
       "Content-Transfer-Encoding: base64\n\nWm/DqyBQYXJr\nCg==\n",
       "Subject: hi\n\nZo\u00eb Park\n"},
      {"Cyrillic code page",
       "Content-Type: text/plain; charset=windows-1251\n\n\xC0\xED\xED\xE0",
       "\u0410\u043d\u043d\u0430"},
      {"a page only",
       "Content-Type: text/html\nContent-Transfer-Encoding: "
       "quoted-printable\n\n"
       "<p>Bob=20Stone</p><script>x</script>",
       "Bob Stone\n"},
      {"mixed: text parts kept, files left out",
       "Content-Type: multipart/mixed; boundary=XYZ\n\npreamble\n--XYZ\n"
       "Content-Type: text/plain\n\nSee the card.\n--XYZ\n"
       "Content-Type: image/png\nContent-Transfer-Encoding: "
       "base64\n\niVBORw0K\n"
       "--XYZ\nContent-Type: text/vcard\n\nBEGIN:VCARD\nFN:Ann\nEND:VCARD\n"
       "--XYZ--\nepilogue",
       "See the card.\n\nBEGIN:VCARD\nFN:Ann\nEND:VCARD"},
      {"forwarded message",
       "Subject: Fwd\nContent-Type: message/rfc822\n\nFrom: a@b.test\n"
       "Subject: inner\n\nInner body",
       "Subject: Fwd\n\nFrom: a@b.test\nSubject: inner\n\nInner body"},
      {"unended multipart keeps its last part",
       "Content-Type: multipart/mixed; "
       "boundary=b\n\n--b\n\nfirst\n--b\n\nsecond",
       "first\n\nsecond"},
  };
  // A blank line parts the headers from the body only where there are headers to show; the
  // Cyrillic case has just a content type and starts with its body. Parts of a multipart are also
  // joined by a blank line, while preamble, epilogue and the image leave no trace.
  for (const Case& c : cases) EXPECT_EQ(EmailText(c.message), c.want) << c.name;
}

TEST(EmailText, NestingWithoutEndIsCut) {
  std::string msg;
  // Each turn opens a multipart with a boundary of its own and never closes it, so the next header
  // lies one level deeper and the only text sits below 5,000 levels. The result is empty text and
  // not an error, as EmailText has no way to fail here.
  for (int i = 0; i < 5000; ++i)
    msg += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) +
           "\n\n--b" + std::to_string(i) + "\n";
  msg += "\ndeep";
  EXPECT_EQ(EmailText(msg), "");
}

TEST(EmailText, HeaderWords) {
  EXPECT_EQ(DecodeHeaderWords("=?UTF-8?q?Caf=C3=A9_Nord?= team"),
            "Caf\u00e9 Nord team");
  // Blanks between two encoded words are not part of the text, so the two in the middle vanish.
  // The one in the result comes from the underscore, which stands for a blank in the Q encoding.
  EXPECT_EQ(DecodeHeaderWords("=?iso-8859-1?B?6Q==?=  =?utf-8?Q?_x?="),
            "\u00e9 x");
  EXPECT_EQ(DecodeHeaderWords("plain =?bad?= text"), "plain =?bad?= text");
  // "=3D" decodes to an equals sign. An equals sign at the end of a line joins it to the next,
  // even with a blank after it, and "=G1" stays as it is because G is no hex digit.
  EXPECT_EQ(DecodeQuotedPrintable("a=3Db=\r\nc= \nd=G1"), "a=bcd=G1");
}

// An encrypted PDF made by the PDF writer the program uses.
std::string LockedPdf() {
  HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
  HPDF_Page page = HPDF_AddPage(pdf);
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, HPDF_GetFont(pdf, "Helvetica", nullptr), 12);
  HPDF_Page_TextOut(page, 50, 700, "secret");
  HPDF_Page_EndText(page);
  // The password has to be set before the document is saved, as encryption happens during the
  // save. The two passwords must differ, since libharu refuses equal ones.
  HPDF_SetPassword(pdf, "owner", "user");
  HPDF_SaveToStream(pdf);
  std::string out(HPDF_GetStreamSize(pdf), '\0');
  // The size goes in as the room in the buffer and comes back as the bytes read, so the string is
  // resized to it afterwards.
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
  HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
  out.resize(size);
  HPDF_Free(pdf);
  return out;
}

TEST_F(DocText, PdfRefusalsAndDamage) {
  const std::string good = Fixture("contacts.pdf");
  struct Case {
    std::string name, bytes, want;  // the start of the error
  } cases[] = {
      {"a scan", Fixture("scan.pdf"),
       "that PDF has no text in it - it is probably a scan; export the list as "
       "text or a Word file instead"},
      {"locked", LockedPdf(),
       "that PDF could not be read: it is locked with a password"},
      {"not a PDF", "hello there", "that PDF could not be read: "},
      {"cut in half", good.substr(0, good.size() / 2), ""},
      {"garbage after the header", "%PDF-1.7\n" + std::string(4096, '\x07'),
       "that PDF could not be read: "},
  };
  for (const Case& c : cases) {
    // The fixed name sends all the bytes to the PDF reader, so "hello there" fails as a PDF
    // instead of passing as plain text.
    auto r = Extract("x.pdf", c.bytes);
    // A cut file may still give the text of what is there; what counts is an
    // answer and not a crash.
    if (c.want.empty()) continue;
    EXPECT_TRUE(ErrorOf(r).starts_with(c.want)) << c.name << ": " << ErrorOf(r);
  }
}

TEST_F(DocText, HostilePdfsEndTheChildNotTheProgram) {
  // Half a billion drawing operations: one stream drawn over and over.
  std::string busy;
  // The operators q and Q save and restore the graphics state and show no text, so the answer
  // never fills up and can't end the reading early. 250,000 pairs drawn 2,000 times make the half
  // billion.
  for (int i = 0; i < 250000; ++i) busy += "q Q ";
  auto loop =
      Extract("loop.pdf", BuildPdf({{.repeated = busy, .repeat = 2000}}),
              {.wall = std::chrono::seconds(1)});
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().Is(base::ErrorKind::kDeadline));
  EXPECT_EQ(loop.error().message(),
            "that PDF could not be read: it took too long to read, so reading "
            "it was stopped - if it opens elsewhere, export the list as text "
            "or a Word file and bring that");

  // Pages of 50,000 letters each: reading stops once the answer is full.
  std::string rows = "BT /F1 2 Tf 10 830 Td ";
  // 400 rows of 125 letters make the 50,000, and five pages 250,000. Rows lie 2 units apart from
  // 830 down, so the last is at 32, still above the bottom edge. The letters are single bytes, so
  // none can straddle the cap and the text fills it exactly.
  for (int row = 0; row < 400; ++row)
    rows += "(" + std::string(125, 'w') + ") Tj 0 -2 Td ";
  rows += "ET";
  auto long_read =
      Extract("many.pdf", BuildPdf(std::vector<PdfPage>(5, {.content = rows})));
  ASSERT_TRUE(long_read) << long_read.error().message();
  EXPECT_TRUE(long_read->truncated);
  EXPECT_EQ(long_read->text.size(), kMaxTextBytes);

  // Reading that needs more memory than a document may use.
  auto greedy =
      Extract("x.pdf", Fixture("contacts.pdf") + std::string(20 << 20, '\n'),
              {.memory_bytes = int64_t{32} << 20});
  // The padding is 20 MB of line ends, so once the file is in memory at most 12 MB of the 32 MB
  // limit is left for everything else.
  ASSERT_FALSE(greedy);
  EXPECT_EQ(greedy.error().message(),
            "that PDF could not be read: it needs more memory than a document "
            "may use");

  // The next document reads as ever.
  auto after = Extract("x.pdf", Fixture("contacts.pdf"));
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(after->text.starts_with("Customer list"));
}

TEST_F(DocText, ManyReadersAtOnceTakeTurns) {
  const std::string pdf = BuildPdf({{.content = TextRows({"one", "two"})}});
  std::vector<std::thread> threads;
  std::vector<std::string> got(6);
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The vector has its full
    // size before the first thread starts and each thread writes its own element, so no lock is
    // needed. Errors are stored as text and compared after the join.
    threads.emplace_back([&, i] {
      auto r = Extract("x.pdf", pdf);
      got[i] = r ? r->text : r.error().message();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, "one\ntwo");
}

// This is a plain TEST because the fixture's SetUp would set a reader command. A PDF is used since
// it needs the child; a .txt file would still be read.
TEST(DocTextWithoutReader, IsRefusedPlainly) {
  SetReaderCommand({});
  auto r = Extract("x.pdf", "%PDF-1.4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "that PDF could not be read: the document reader is not available");
}

}  // namespace
}  // namespace orvane::doctext
