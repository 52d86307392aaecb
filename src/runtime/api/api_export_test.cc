// Exports, diagnostics and the shell's file routes over a real socket: what
// the ZIP lists and holds (checked with unzip), the database copy (checked
// with the sqlite3 shell), a support bundle free of every planted name, and
// files saved into a Downloads folder under a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "appexport/appexport.h"
#include "attachments/store.h"
#include "base/base64.h"
#include "runtime/api/api_backup.h"
#include "runtime/api/records_test_util.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::ErrorOf;
using testing::J;
using testing::Str;
using testing::W;

// Runs a shell command and answers its standard output and exit status.
std::pair<std::string, int> Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // -1 is outside the 0 to 255 range of exit statuses, so a caller can tell that the command never
  // started.
  if (p == nullptr) return {"", -1};
  std::array<char, 4096> buf;
  // Reads until the pipe is drained, since a command facing a full pipe would block and pclose
  // would wait for it. Error output is not captured, so callers that want it add 2>&1.
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p))
    out.append(buf.data(), n);
  int rc = ::pclose(p);
  return {out, WEXITSTATUS(rc)};
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails without throwing.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers the permission bits alone, without the file type. -1 equals no mode, so an expectation
// on a missing file fails too.
int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : -1;
}

// Serves a string it owns in pieces of at most n bytes and answers 0 once all of it is read. With
// "first photo" and a 4096-byte buffer, the first Read gives 11 and the second 0.
class BytesSource : public attachments::ContentSource {
 public:
  explicit BytesSource(std::string b) : b_(std::move(b)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, b_.size() - at_);
    std::memcpy(buf, b_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string b_;
  size_t at_ = 0;
};

// Each test runs with HOME pointing into its own temporary directory, so whatever is saved to
// Downloads lands there. The app it works on has one form, "job", with the single text field
// "name".
class ExportApiTest : public testing::RecordApiTest {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "/home";
    fs::create_directories(home_);
    // Copied into a string because setenv may invalidate the pointer getenv returned. The null
    // check matters as well: a std::string cannot be built from null, so an unset HOME is kept as
    // empty.
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    // HOME is already switched at this point, so the runtime started here sees the temporary home
    // from its first step.
    StartRecords();
    AddForm(
        R"({"documentType":"job","fields":[{"name":"name","type":"text"}]})");
  }
  // The environment belongs to the whole process, so without this later tests would inherit a home
  // inside this test's temporary directory.
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }

  std::string Downloads() { return home_ + "/Downloads"; }

  // Stores a file for the record and names it in the record's list.
  model::Attachment Attach(const std::string& doc, std::string name,
                           std::string body, bool listed = true) {
    // Storing the content and naming it in the record are separate steps. With listed false only
    // the first happens: the store holds the file but the record does not mention it, which the
    // export reports as "removed".
    auto files = attachments::NewLocalStore(app_->db, app_->CurrentIdentity());
    BytesSource src(std::move(body));
    auto att = files.Put(doc, name, "text/plain", src, "me");
    EXPECT_TRUE(att.has_value()) << att.error().message();
    if (listed) {
      model::AttachmentRef ref;
      ref.uuid = att->uuid;
      ref.filename = name;
      ref.size = att->size;
      // The new list is built from the meta the record has at that moment, so several files can be
      // attached to one record in turn.
      EXPECT_TRUE(MutateDocMeta(*app_, doc, [&](const json::Object* meta) {
        return model::WithAttachmentRef(meta, ref);
      }));
    }
    return *att;
  }

  std::string home_, old_home_;
};

TEST_F(ExportApiTest, ZipListsEveryFileAndHoldsThoseItCan) {
  model::Document boiler = Put("job", R"({"name":"Boiler <b>"})");
  model::Document roof = Put("job", R"({"name":"Roof"})");
  model::Document gone = Put("job", R"({"name":"Gone"})");
  // The last argument restricts reading to user:x, which shuts out the editor the export acts for
  // later.
  model::Document hidden = Put("job", R"({"name":"Hidden"})", "",
                               std::vector<std::string>{"user:x"});
  // The first two names differ only in case, and the third carries a Windows-style path that must
  // not reach the ZIP's entry names.
  Attach(boiler.uuid, "photo.jpg", "first photo");
  Attach(boiler.uuid, "Photo.JPG", "second photo");
  Attach(boiler.uuid, "..\\..\\report.pdf", "report");
  Attach(roof.uuid, "old.txt", "not listed any more", /*listed=*/false);
  model::Attachment bad = Attach(roof.uuid, "bad.bin", "will be damaged");
  Attach(gone.uuid, "kept.txt", "of a deleted record");
  Attach(hidden.uuid, "secret.txt", "readers only");
  // A file still arriving from another device.
  attachments::Manifest pending;
  pending.attachment.uuid = base::NewUUID();
  pending.attachment.doc_uuid = roof.uuid;
  pending.attachment.app_uuid = app_->uuid;
  pending.attachment.filename = "arriving.pdf";
  pending.attachment.size = 10;
  pending.attachment.sha256 = std::string(64, 'a');
  // Only the manifest is saved, with no chunks behind it, so the store knows the file but has no
  // content for it. The record's list does not name it either, hence "pending/removed" further
  // down.
  ASSERT_TRUE(attachments::NewLocalStore(app_->db, app_->CurrentIdentity())
                  .SaveMeta(pending));
  // Replaces the data of each chunk with a single zero byte. The size and hash recorded by Put no
  // longer match, which shows only when the content is read.
  ASSERT_TRUE(app_->db->Exec(
      "UPDATE attachment_chunks SET data = X'00' WHERE attachment_uuid = ?",
      bad.uuid));
  // Delete wants the current revision. The record is fetched again because Attach has changed its
  // meta since Put returned `gone`.
  auto doc = app_->store->Get(gone.uuid);
  ASSERT_TRUE(app_->store->Delete(gone.uuid, doc->revision_id));
  // The export acts for an editor who may not read "Hidden".
  ActAsEditor();

  Answer a = Send("POST", "/export?format=zip");
  ASSERT_EQ(a.status, 200) << W(a.body);
  // The two are bad.bin and arriving.pdf. The file of the hidden record is not counted, as the
  // answer would otherwise hint that it exists.
  EXPECT_EQ(W(a.body.Find("notIncluded")), "2");
  const std::string path = Str(a.body, "path");
  EXPECT_EQ(path, Downloads() + "/Shop-export.zip");
  EXPECT_EQ(Str(a.body, "dir"), Downloads());
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/exports")) << "no file left behind";

  // Testing the archive makes unzip read each entry and compare its checksum. Error output is
  // merged in so that a failure prints the reason.
  auto [test, rc] = Shell("unzip -t '" + path + "' 2>&1");
  EXPECT_EQ(rc, 0) << test;
  auto [listing, rc2] = Shell("unzip -Z1 '" + path + "'");
  ASSERT_EQ(rc2, 0);
  const std::string b = boiler.uuid, r = roof.uuid, g = gone.uuid;
  std::vector<std::string> names;
  // The listing has one name per line, each ended by a newline, so cutting at the newlines yields
  // every name and leaves no empty last one.
  for (size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos;
       at = nl + 1) {
    names.push_back(listing.substr(at, nl - at));
  }
  // Guards the two index reads and the begin() + 2 below, which would run past the end of a
  // shorter list.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "records.json");
  EXPECT_EQ(names[1], "FILES-NOT-INCLUDED.txt");
  std::set<std::string> files(names.begin() + 2, names.end());
  EXPECT_TRUE(files.contains("attachments/" + b + "/photo.jpg"));
  EXPECT_TRUE(files.contains("attachments/" + b + "/report.pdf"));
  EXPECT_TRUE(files.contains("attachments/" + r + "/removed/old.txt"));
  EXPECT_TRUE(files.contains("attachments/deleted-records/" + g + "/kept.txt"));
  // Boiler's two photos and report.pdf, old.txt of Roof and kept.txt of the deleted record make
  // five. The two files that could not be included have no entry.
  EXPECT_EQ(files.size(), 5u) << listing;  // the second photo, renamed
  for (const std::string& f : files) {
    EXPECT_EQ(f.find("secret"), std::string::npos);
    EXPECT_EQ(f.find("bad.bin"), std::string::npos);
  }

  auto [records, rc3] = Shell("unzip -p '" + path + "' records.json");
  ASSERT_EQ(rc3, 0);
  EXPECT_TRUE(records.ends_with("}\n"));
  // Looks at the raw text, because parsing would turn the escapes back into angle brackets and
  // hide whether they were written as escapes.
  EXPECT_NE(records.find("Boiler \\u003cb\\u003e"), std::string::npos);
  EXPECT_EQ(records.find("Hidden"), std::string::npos);
  json::Value rec = J(records);
  EXPECT_EQ(Str(rec, "orvaneforms_export"), "1");
  // Three files of Boiler, three of Roof (old.txt, bad.bin, arriving.pdf) and one of the deleted
  // record: 3 + 3 + 1 = 7. Less the two not included, that leaves the five entries counted above.
  EXPECT_EQ(W(rec.Find("attachmentCount")), "7");
  const json::Array& deleted = rec.Find("deletedRecordFiles")->as_array();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(Str(deleted[0], "docUuid"), g);
  EXPECT_EQ(Str(deleted[0], "status"), "deleted_record");
  std::map<std::string, std::string> states;  // filename -> state/status
  for (const json::Value& d : rec.Find("documents")->as_array()) {
    // A record without files may have no such key, in which case Find gives null and the record is
    // skipped.
    if (const json::Value* atts = d.Find("attachments")) {
      for (const json::Value& f : atts->as_array()) {
        states[Str(f, "filename")] = Str(f, "state") + "/" + Str(f, "status");
      }
    }
  }
  // The part before the slash tells whether the content could be had, the part after it whether
  // the record still lists the file. The two vary independently: old.txt is complete but removed,
  // bad.bin unreadable but current.
  EXPECT_EQ(states["photo.jpg"], "complete/current");
  EXPECT_EQ(states["old.txt"], "complete/removed");
  EXPECT_EQ(states["bad.bin"], "unreadable/current");
  EXPECT_EQ(states["arriving.pdf"], "pending/removed");
  auto [note, rc4] = Shell("unzip -p '" + path + "' FILES-NOT-INCLUDED.txt");
  // Compared as a whole, so the count, the order of the lines and the wording of each reason are
  // all fixed by this test.
  EXPECT_EQ(note,
            "2 files are not in this export. Everything else is.\n\n"
            "  arriving.pdf, on \"Roof\": it has not finished arriving here\n"
            "  bad.bin, on \"Roof\": it could not be read\n");
  auto [photo, rc5] =
      Shell("unzip -p '" + path + "' 'attachments/" + b + "/photo.jpg'");
  // Of the two photos whose names clash, the one attached first must keep the plain name.
  EXPECT_EQ(photo, "first photo");

  // A second export of the same app while the first is still there.
  Answer again = Send("POST", "/export?format=zip");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(Str(again.body, "path"), Downloads() + "/Shop-export (2).zip");
}

TEST_F(ExportApiTest, DatabaseCopyIsAPlainFileForDatabaseTools) {
  Put("job", R"({"name":"Boiler"})");
  // Without a format parameter the route answers with the database copy, not the ZIP.
  Answer a = Send("POST", "/export");
  ASSERT_EQ(a.status, 200) << W(a.body);
  const std::string path = Str(a.body, "path");
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("shop-")) << path;
  EXPECT_TRUE(path.ends_with(".db"));
  EXPECT_EQ(W(a.body.Find("notIncluded")), "0");
  EXPECT_EQ(Mode(path), 0600);
  // The sqlite3 shell opens the file independently of the runtime, so the copy has to be a
  // complete database on its own. The first output line comes from the integrity check, the second
  // is the record's title, taken from its "name" field.
  auto [check, rc] = Shell("sqlite3 '" + path +
                           "' \"PRAGMA integrity_check; SELECT title FROM docs "
                           "WHERE type = 'job';\" 2>&1");
  EXPECT_EQ(rc, 0) << check;
  EXPECT_EQ(check, "ok\nBoiler\n");
}

TEST_F(ExportApiTest, SupportBundleNamesNoOne) {
  // Strings a user might have typed anywhere; none may reach the bundle.
  const std::vector<std::string> planted = {
      "Planted Title Zebra", "planted-value-4711", "Ada Lovelace",
      "ada@example.org", "/home/ada/private"};
  // The app's name is kept in the profile's registration and in the open app. Both are changed, so
  // a bundle that took the name from either one would be caught.
  profile::AppReg reg = app_->Reg();
  reg.name = "Ada Lovelace's Shop";
  ASSERT_TRUE(rt_->Profile().RegisterApp(reg));
  {
    // The server is already running and may read the name from another thread, so the write is
    // made under meta_mu.
    std::lock_guard lock(app_->meta_mu);
    app_->name = reg.name;
  }
  model::Document d =
      Put("job", R"({"name":"Planted Title Zebra","note":"planted-value-4711",
                 "who":"Ada Lovelace","mail":"ada@example.org",
                 "file":"/home/ada/private"})");
  // Plants strings in a file's name and in its content, two places the record's payload does not
  // cover.
  Attach(d.uuid, "ada@example.org.txt", "/home/ada/private");

  Answer a = Send("POST", "/support-bundle");
  ASSERT_EQ(a.status, 200) << W(a.body);
  const std::string path = Str(a.body, "path");
  // The bundle's own file name does carry the app's name, in lower case with the spaces and the
  // apostrophe turned into hyphens. The promise to name no one is about the contents.
  EXPECT_TRUE(fs::path(path).filename().string().starts_with(
      "support-ada-lovelace-s-shop-"))
      << path;
  EXPECT_EQ(Mode(path), 0600);
  const std::string text = Slurp(path);
  for (const std::string& s : planted) {
    EXPECT_EQ(text.find(s), std::string::npos) << s;
  }
  json::Value bundle = J(text);
  EXPECT_EQ(Str(bundle, "kind"), "orvane-support-bundle");
  const json::Value& report = bundle.Find("reports")->as_array().at(0);
  EXPECT_EQ(Str(report, "appUuid"), app_->uuid);
  // The report identifies the app and the device by uuid, and the key for the app's name must be
  // absent altogether, not merely empty.
  EXPECT_EQ(Str(report, "deviceUuid"), rt_->Device()->uuid);
  EXPECT_EQ(report.Find("appName"), nullptr);
}

TEST_F(ExportApiTest, DiagnosticsReportTheRealCursorAndPendingFiles) {
  model::Document d = Put("job", R"({"name":"Boiler"})");
  ASSERT_TRUE(app_->db->Exec(
      "UPDATE sync_state SET server_cursor = '1234' WHERE id = 1"));
  attachments::Manifest pending;
  pending.attachment.uuid = base::NewUUID();
  pending.attachment.doc_uuid = d.uuid;
  pending.attachment.app_uuid = app_->uuid;
  pending.attachment.filename = "arriving.pdf";
  pending.attachment.size = 3;
  // A manifest without chunks is what counts as a pending file, so this one makes the count 1.
  ASSERT_TRUE(attachments::NewLocalStore(app_->db, app_->CurrentIdentity())
                  .SaveMeta(pending));
  Answer a = Send("GET", "/diagnostics");
  ASSERT_EQ(a.status, 200) << W(a.body);
  EXPECT_EQ(W(a.body.Find("cursor")), "1234");
  EXPECT_EQ(W(a.body.Find("pendingAttachments")), "1");
  EXPECT_EQ(Str(a.body, "dbIntegrity"), "ok");
  EXPECT_EQ(Str(a.body, "appName"), "Shop");

  // Empties the search index while the records stay, so a count other than 0 afterwards shows that
  // the index was filled again from the records.
  ASSERT_TRUE(app_->db->Exec("DELETE FROM docs_fts"));
  Answer rebuilt = Send("POST", "/rebuild-search");
  ASSERT_EQ(rebuilt.status, 200) << W(rebuilt.body);
  EXPECT_EQ(W(rebuilt.body.Find("ok")), "true");
  EXPECT_NE(W(rebuilt.body.Find("ftsCount")), "0");
}

// A sync client that cannot reach its server.
class UnreachableSyncer : public NoopSyncer {
 public:
  base::Result<ReplicaCheck> VerifyReplica(const base::CancelToken& c,
                                           App& app) override {
    // An app with no server still gets the base class's answer. The connection failure is only for
    // apps that have a server to compare with.
    if (app.standalone) return NoopSyncer::VerifyReplica(c, app);
    return base::Fail(base::ErrorKind::kIo, "verify: connection refused");
  }
};

TEST_F(ExportApiTest, ReplicaCheckTellsLocalOnlyFromServerFailures) {
  Answer local = Send("GET", "/verify");
  EXPECT_EQ(local.status, 400);
  EXPECT_EQ(
      ErrorOf(local),
      "this app is local only, so there is nothing to compare it against");
  rt_->SetSyncer(std::make_shared<UnreachableSyncer>());
  CreateOptions h;
  h.name = "Hosted";
  // Giving an origin makes the app a hosted one, so the check reaches the syncer's failure. The
  // two cases must differ in status: 400 when there is nothing to compare, 502 when the server
  // side failed.
  h.server_origin = "http://127.0.0.1:9";
  auto hosted = rt_->CreateApp(h);
  ASSERT_TRUE(hosted.has_value());
  Answer far = Call("GET", "/api/apps/" + (*hosted)->uuid + "/verify");
  EXPECT_EQ(far.status, 502);
  EXPECT_EQ(ErrorOf(far), "verify: connection refused");
}

TEST_F(ExportApiTest, SavingIntoDownloadsNumbersTakenNames) {
  auto save = [&](std::string_view name, std::string_view body) {
    return Call("POST", "/shell/save",
                W(json::Object{{"filename", name},
                               {"contentBase64", base::Base64Encode(body)}}));
  };
  Answer first = save("report.pdf", "one");
  ASSERT_EQ(first.status, 200) << W(first.body);
  EXPECT_EQ(Str(first.body, "filename"), "report.pdf");
  EXPECT_EQ(Str(first.body, "dir"), Downloads());
  // Nothing in this test creates Downloads, so the first save must have made it, open to listing
  // by others while the saved file itself is private.
  EXPECT_EQ(Mode(Downloads()), 0755);
  EXPECT_EQ(Mode(Str(first.body, "path")), 0600);
  // Numbering starts at 2, as the unnumbered file counts as the first, and the number goes before
  // the extension.
  EXPECT_EQ(Str(save("report.pdf", "two").body, "filename"), "report (2).pdf");
  EXPECT_EQ(Str(save("report.pdf", "three").body, "filename"),
            "report (3).pdf");
  EXPECT_EQ(Slurp(Downloads() + "/report.pdf"), "one");
  EXPECT_EQ(Str(save("archive.tar.gz", "").body, "filename"), "archive.tar.gz");
  // Only what follows the last dot counts as the extension, so the stem here is "archive.tar". By
  // the same rule ".env" is all extension with an empty stem, which gives " (2).env", and "README"
  // has no extension, so its number comes last.
  EXPECT_EQ(Str(save("archive.tar.gz", "").body, "filename"),
            "archive.tar (2).gz");
  EXPECT_EQ(Str(save(".env", "").body, "filename"), ".env");
  EXPECT_EQ(Str(save(".env", "").body, "filename"), " (2).env");
  EXPECT_EQ(Str(save("README", "").body, "filename"), "README");
  EXPECT_EQ(Str(save("README", "").body, "filename"), "README (2)");

  // Both the name and the content are bad here. The answer is about the name, which shows that it
  // is checked first.
  EXPECT_EQ(ErrorOf(save("  ", "not base64!")), "a file name is required");
  Answer bad = Call("POST", "/shell/save",
                    R"({"filename":"x.txt","contentBase64":"%%%"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(ErrorOf(bad).starts_with("content is not base64: "));

  // Every name taken: nothing is written.
  for (int n = 1; n <= 999; ++n) {
    std::ofstream(
        Downloads() +
        (n == 1 ? "/full.txt" : "/full (" + std::to_string(n) + ").txt"));
  }
  Answer full = save("full.txt", "x");
  EXPECT_EQ(full.status, 500);
  EXPECT_EQ(ErrorOf(full),
            "save file: too many files with that name in Downloads");
}

// Both kinds of slash separate, outer spaces go, and a name with nothing usable left becomes
// "attachment". In the invoice row, U+202E would make the rest read backwards, so "fdp.exe" would
// show as "exe.pdf". The last row shows that ordinary right-to-left letters stay.
TEST(SafeBaseNameTest, ClientNamesBecomeBareNames) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"C:\\docs\\notes.txt", "notes.txt"},
      {"../../x.txt", "x.txt"},
      {"  spaced.txt ", "spaced.txt"},
      {"", "attachment"},
      {"   ", "attachment"},
      {".", "attachment"},
      {"..", "attachment"},
      {"..hidden", "attachment"},
      {"///", "attachment"},
      {"\\\\", "attachment"},
      {"dir/", "dir"},
      // Characters that turn how a name reads around are dropped.
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u2067a\u2069\u200F.txt\u200E", "a.txt"},
      {"\u061Cb\u202A\u202B\u202C\u202D\u2066\u2068.pdf", "b.pdf"},
      {"\u202E", "attachment"},
      {"caf\u00e9 \u2014 \u05e9\u05dc\u05d5\u05dd.txt",
       "caf\u00e9 \u2014 \u05e9\u05dc\u05d5\u05dd.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeBaseName(c.in), c.want) << c.in;
}

// Names past the file system's 255 bytes are shortened, on a character
// boundary, keeping their extension, and so are their numbered variants.
TEST_F(ExportApiTest, LongNamesAreShortenedKeepingTheirExtension) {
  auto save = [&](std::string_view name) {
    return Call("POST", "/shell/save",
                W(json::Object{{"filename", name},
                               {"contentBase64", base::Base64Encode("x")}}));
  };
  std::string accents;
  // Each of these letters takes two bytes in UTF-8, 400 in all. With ".txt" kept, 251 of the 255
  // bytes remain for the stem, an odd number, so a cut by bytes alone would split a letter.
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  struct Case {
    std::string name, ext;
  };
  // In the third case what follows the dot is itself too long to keep, so no extension is
  // expected. The fourth is 254 + 7 = 261 bytes and must keep ".gz".
  const Case cases[] = {
      {std::string(300, 'a') + ".pdf", ".pdf"},
      {accents + ".txt", ".txt"},
      {"x." + std::string(300, 'e'), ""},
      {std::string(254, 'b') + ".tar.gz", ".gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 12));
    // The second round finds the shortened name taken, so " (2)" has to fit within the 255 bytes
    // as well, which takes four more bytes from the stem.
    for (int round = 1; round <= 2; ++round) {
      Answer a = save(c.name);
      ASSERT_EQ(a.status, 200) << W(a.body);
      const std::string got = Str(a.body, "filename");
      EXPECT_LE(got.size(), 255u);
      EXPECT_TRUE(got.ends_with((round == 2 ? " (2)" : "") + c.ext)) << got;
      EXPECT_TRUE(json::Parse("\"" + got + "\"").has_value())
          << "cut inside a character";
      EXPECT_EQ(Slurp(Str(a.body, "path")), "x");
    }
  }
}

// A content source that looks into Downloads while it is being read.
class WatchedSource : public attachments::ContentSource {
 public:
  // Delivers `chunks` pieces and then either ends or fails, noting at each Read, the last
  // included, which names Downloads holds. That shows what a person would see while the save is
  // under way.
  WatchedSource(std::string dir, int chunks, bool fail_at_end)
      : dir_(std::move(dir)), chunks_(chunks), fail_(fail_at_end) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // With an error code, a directory that cannot be listed gives an empty loop where the other
    // form would throw out of Read.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      seen_.insert(e.path().filename().string());
    }
    // The count is compared before it is lowered: with 3, three reads deliver data and the fourth
    // ends the content.
    if (chunks_-- == 0) {
      if (fail_) return base::Fail(base::ErrorKind::kIo, "cut short");
      return size_t{0};
    }
    // Capping each piece at 1000 bytes makes the total predictable: three pieces give the 3000
    // bytes expected below.
    n = std::min<size_t>(n, 1000);
    std::memset(buf, 'z', n);
    return n;
  }
  const std::set<std::string>& seen() const { return seen_; }

 private:
  std::string dir_;
  int chunks_;
  bool fail_;
  std::set<std::string> seen_;
};

// Until a save is complete no file has the name a person sees; one cut short
// leaves nothing at all.
TEST_F(ExportApiTest, ASaveAppearsUnderItsNameOnlyWhenComplete) {
  fs::create_directories(Downloads());
  WatchedSource whole(Downloads(), 3, false);
  auto saved = SaveToDownloads("ledger.csv", whole);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved, Downloads() + "/ledger.csv");
  EXPECT_EQ(Slurp(*saved), std::string(3000, 'z'));
  EXPECT_FALSE(whole.seen().contains("ledger.csv"));
  // Without this the check above would prove little, as it would also pass if the source had never
  // managed to list the directory.
  EXPECT_FALSE(whole.seen().empty()) << "the part file was never seen";

  // Two pieces are handed over before the failure, so there is already written data that has to be
  // cleared away.
  WatchedSource cut(Downloads(), 2, true);
  auto failed = SaveToDownloads("ledger.csv", cut);
  ASSERT_FALSE(failed.has_value());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(Downloads())) {
    left.insert(e.path().filename().string());
  }
  // Only the earlier, finished save remains: no part file, and no "ledger (2).csv" from the failed
  // one.
  EXPECT_EQ(left, std::set<std::string>{"ledger.csv"});
}

// What an export or save cut short by the end of the process left is cleared
// at the next start: copies being made in the profile, and part files in
// Downloads that nothing has written to for a while. Finished files stay.
TEST(ExportLeftoversTest, TheNextStartClearsWhatAnEndedRunLeft) {
  // The leftovers must be in place before the runtime starts, so this test does without the
  // fixture, which starts one in SetUp.
  testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  const std::string downloads = home + "/Downloads";
  const std::string exports = dir.path() + "/profile/exports";
  fs::create_directories(downloads);
  fs::create_directories(exports);
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  struct File {
    std::string path;
    bool stale;  // not written to for hours
    bool kept;
  };
  // In the profile's exports, part files go whatever their age, along with a database journal.
  // Downloads also holds files of other programs, so there a file must both match the name pattern
  // and be stale. "notours" has seven characters where the matching names have six, so it stays
  // although it is old.
  const File files[] = {
      {exports + "/export-0190a5e2.zip.part", false, false},
      {exports + "/shop-20240101-101010.db.part", false, false},
      {exports + "/shop-20240101-101010.db.part-journal", false, false},
      {exports + "/Shop-export.zip", false, true},  // delivered ("ios")
      {downloads + "/.orvaneforms-a1B2c3.part", true, false},
      {downloads + "/.orvaneforms-d4E5f6.part", false, true},  // being written
      {downloads + "/.orvaneforms-notours.part", true, true},
      {downloads + "/report.part", true, true},
  };
  for (const File& f : files) {
    // The temporary stream is closed at the end of this statement, before the time is set back, so
    // no late write can make the file look fresh again.
    std::ofstream(f.path) << "x";
    if (f.stale) {
      fs::last_write_time(
          f.path, fs::file_time_type::clock::now() - std::chrono::hours(5));
    }
  }
  {
    // Starting and closing is all that is done, so the clearing has to be finished by the time
    // Close returns. HOME is restored only after this block, since the runtime needs the temporary
    // one to find Downloads.
    auto rt = testing::NewTestRuntime({.dir = dir.path() + "/profile"});
    ASSERT_NE(rt, nullptr);
    ASSERT_TRUE(rt->Close().has_value());
  }
  ::setenv("HOME", old_home.c_str(), 1);
  for (const File& f : files) {
    EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
  }
}

TEST_F(ExportApiTest, ShellAttachmentRoutes) {
  model::Document d = Put("job", R"({"name":"Boiler"})");
  model::Attachment att = Attach(d.uuid, "scan.pdf", "scanned bytes");
  const std::string app = app_->uuid;
  Answer saved =
      Call("POST", "/shell/attachments/save",
           R"({"app":")" + app + R"(","att":")" + att.uuid + R"("})");
  ASSERT_EQ(saved.status, 200) << W(saved.body);
  EXPECT_EQ(Str(saved.body, "filename"), "scan.pdf");
  EXPECT_EQ(Slurp(Str(saved.body, "path")), "scanned bytes");

  // A damaged file fails its check while it is copied and leaves nothing.
  ASSERT_TRUE(app_->db->Exec(
      "UPDATE attachment_chunks SET data = X'00' WHERE attachment_uuid = ?",
      att.uuid));
  Answer broken =
      Call("POST", "/shell/attachments/save",
           R"({"app":")" + app + R"(","att":")" + att.uuid + R"("})");
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(ErrorOf(broken).starts_with("save attachment: write "));
  // "scan.pdf" is taken by the first save, so the second would have appeared under this name.
  EXPECT_FALSE(fs::exists(Downloads() + "/scan (2).pdf"));

  const std::string chooser =
      "choose file: choosing a file is not supported on this platform's build";
  // The body is not valid JSON, yet the error is the chooser's, so this route does not reject the
  // request for its body.
  Answer pick = Call("POST", "/shell/import/pick", "not json");
  EXPECT_EQ(pick.status, 500);
  EXPECT_EQ(ErrorOf(pick), chooser);
  // An unknown attachment is refused with 404, while the known one below gets as far as the
  // chooser. The lookup therefore comes first, and nobody is asked to pick a file for nothing.
  Answer unknown =
      Call("POST", "/shell/attachments/version",
           R"({"app":")" + app + R"(","att":")" + base::NewUUID() + R"("})");
  EXPECT_EQ(unknown.status, 404);
  Answer known =
      Call("POST", "/shell/attachments/version",
           R"({"app":")" + app + R"(","att":")" + att.uuid + R"("})");
  EXPECT_EQ(ErrorOf(known), chooser);
  Answer missing = Call("POST", "/shell/attachments/upload",
                        R"({"app":")" + base::NewUUID() + R"("})");
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
}  // namespace orvane::runtime
