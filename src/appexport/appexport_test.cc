/*
 * Pins the exact strings an export is made of: entry paths inside the ZIP, the download name, the
 * note on files left out and the JSON record. The path cases share one set of used names, so each
 * result there depends on the calls before it. The note cases likewise grow one Export step by
 * step and read its note again after each change.
 */
#include "appexport/appexport.h"

#include <gtest/gtest.h>

namespace orvane::appexport {
namespace {

// Dots are resolved before the last element is taken: in "a/b/.." the ".." cancels "b" and leaves
// "a", while ".." alone leaves nothing. Outer spaces are dropped, inner ones stay.
TEST(SanitizeNameTest, KeepsOnlyTheLastElement) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"..\\..\\report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\docs\\notes.txt", "notes.txt"},
      {"a/b/..", "a"},
      {"..", ""},
      {"", ""},
      {"/", ""},
      {"  spaced name.txt  ", "spaced name.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeName(c.in), c.want) << c.in;
  }
}

TEST(UniquePathTest, ClashesIgnoreLetterCaseAndStayInTheirFolder) {
  std::set<std::string> used;
  const std::string id1 = "0190f0e0-0000-7000-8000-0000aaaa0001";
  const std::string id2 = "0190f0e0-0000-7000-8000-0000aaaa0002";
  const std::string id3 = "0190f0e0-0000-7000-8000-0000aaaa0003";
  EXPECT_EQ(UniquePath("D1", "photo.jpg", id1, used),
            "attachments/D1/photo.jpg");
  // Equal to the first name without letter case, so the tail of id2 goes in before the extension.
  // The name keeps its own capitals.
  EXPECT_EQ(UniquePath("D1", "Photo.JPG", id2, used),
            "attachments/D1/Photo-aaaa0002.JPG");
  // The same UUID tail again (an unlikely but possible clash) gets a number.
  EXPECT_EQ(UniquePath("D1", "photo-aaaa0002.jpg", id3, used),
            "attachments/D1/photo-aaaa0002-aaaa0003.jpg");
  // Both photo.jpg and, from the second call, photo-aaaa0002.jpg are taken by now, so a number
  // follows the tail.
  EXPECT_EQ(UniquePath("D1", "photo.jpg", id2, used),
            "attachments/D1/photo-aaaa0002-2.jpg");
  // A name with no element left becomes "file". The next call clashes with it and, with no
  // extension to precede, puts the tail at the end.
  EXPECT_EQ(UniquePath("D1", "..", id1, used), "attachments/D1/file");
  EXPECT_EQ(UniquePath("D1", "", id2, used), "attachments/D1/file-aaaa0002");
  EXPECT_EQ(UniquePath(Folder("D2", kStatusEarlierVersion), "a.txt", id1, used),
            "attachments/D2/earlier-versions/a.txt");
  EXPECT_EQ(Folder("D2", kStatusRemoved), "D2/removed");
  EXPECT_EQ(Folder("D2", kStatusDeletedRecord), "deleted-records/D2");
  EXPECT_EQ(Folder("D2", kStatusCurrent), "D2");
}

TEST(FilenameTest, AppNames) {
  // Spaces and underscores turn into hyphens, other characters vanish: "é & " leaves just its two
  // spaces, as "--".
  EXPECT_EQ(Filename("My Café & Co.", ".zip"), "My-Caf--Co-export.zip");
  EXPECT_EQ(Filename("", ".zip"), "app-export.zip");
  EXPECT_EQ(Filename("--é--", ".zip"), "app-export.zip");
  EXPECT_EQ(Filename("a_b c", ".zip"), "a-b-c-export.zip");
}

// The path stays empty, which marks the file as left out; the state picks the reason the note
// gives.
Attachment Left(std::string name, std::string state) {
  Attachment a;
  a.filename = std::move(name);
  a.state = std::move(state);
  return a;
}

TEST(NotIncludedNoteTest, NamesEveryFileLeftOutWithItsReason) {
  Export e;
  EXPECT_EQ(NotIncludedNote(e), "");
  Document d;
  d.fields.Set("title", "Job \"A\"");
  d.attachments.push_back(Left("scan.pdf", "pending"));
  // With a path set the file is in the ZIP, so it must add neither a line nor to the count.
  Attachment in = Left("in.txt", "complete");
  in.path = "attachments/x/in.txt";
  d.attachments.push_back(in);
  e.documents.push_back(d);
  EXPECT_EQ(NotIncludedNote(e),
            "1 file is not in this export. Everything else is.\n\n"
            "  scan.pdf, on \"Job \\\"A\\\"\": it has not finished arriving "
            "here\n");
  e.documents[0].attachments.push_back(Left("bad.bin", "unreadable"));
  e.deleted_record_files.push_back(Left("old.doc", "pending"));
  EXPECT_EQ(NotIncludedNote(e),
            "3 files are not in this export. Everything else is.\n\n"
            "  scan.pdf, on \"Job \\\"A\\\"\": it has not finished arriving "
            "here\n"
            "  bad.bin, on \"Job \\\"A\\\"\": it could not be read\n"
            "  old.doc, on a deleted record: it has not finished arriving "
            "here\n");
  std::string written;
  ASSERT_TRUE(
      WriteNotIncluded(e, [&](std::string_view name, std::string_view b) {
        written = std::string(name) + "|" + std::string(b);
        return base::Ok();
      }));
  EXPECT_TRUE(written.starts_with("FILES-NOT-INCLUDED.txt|3 files are"));
}

TEST(ExportTest, EmptyAppAndEscapedText) {
  Export e;
  e.app = {"u-1", "<b>&"};
  EXPECT_EQ(e.RecordsJSON(),
            "{\n"
            "  \"orvaneforms_export\": \"1\",\n"
            "  \"app\": {\n"
            "    \"name\": \"\\u003cb\\u003e\\u0026\",\n"
            "    \"uuid\": \"u-1\"\n"
            "  },\n"
            "  \"documentCount\": 0,\n"
            "  \"attachmentCount\": 0,\n"
            "  \"documents\": []\n"
            "}\n");
}

}  // namespace
}  // namespace orvane::appexport
