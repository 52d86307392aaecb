/*
 * Runs the app database functions against real SQLite files in a temporary folder, and checks the
 * mapping from a key to URI parameters without touching a file. Most file tests make an app
 * through Create, close it, and then open, copy or damage it, so that what they see comes from
 * disk and not from a live connection. Refusals are checked twice: by the error's kind or text,
 * and by the file being left as it was. The encrypted cases also check that an error text does not
 * carry the key.
 */
#include "appdb/appdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "appdb/test_support.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using testing_util::kHexKey;
using testing_util::kOtherHexKey;
// Not 64 hex digits, so it travels as textkey. The space and the plus sign must be escaped in a
// URI, and ExpectNoKey searches for the word "horse", so a new phrase needs that search changed
// too.
const std::string kPassPhrase = "correct horse+battery staple";

// Reads in binary so that contents compare byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Leaves encryption_mode unset, so that Create chooses it from the key.
Manifest Named(const std::string& uuid, const std::string& name) {
  Manifest m;
  m.application_uuid = uuid;
  m.name = name;
  return m;
}

// Keeps only the nine permission bits. The -1 for a failed stat cannot equal a real mode, so a
// missing path fails the comparison.
int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777)
                                        : -1;
}

class AppDbTest : public testing::Test {
 protected:
  // Creates an app with one record row, closes it, and returns its path.
  std::string MakeApp(const std::string& name, const std::string& key) {
    std::string path = tmp_.Sub("") + name;
    auto db = Create(path, key, Named("app-1", "Test"));
    EXPECT_TRUE(db.has_value()) << db.error().message();
    // An ASSERT macro needs a function returning void, so the failure is recorded above and this
    // return keeps the code below from dereferencing an error.
    if (!db) return path;
    // The vacuum tests look for this doc_uuid and for the manifest's "app-1" in their copies, so
    // these values must stay in step with them.
    EXPECT_TRUE((*db)->Exec(
        "INSERT INTO docs (doc_uuid, app_uuid, type, created_at, updated_at,"
        " revision_id) VALUES ('d1', 'app-1', 'T', 1, 1, 'r1')"));
    EXPECT_TRUE((*db)->Close());
    return path;
  }

  // Searches for one plain word of the pass phrase because a URI would escape its spaces and plus
  // sign, and a search for the whole phrase would then miss a leak. Hex digits are the same
  // escaped or not.
  static void ExpectNoKey(const base::Error& e) {
    EXPECT_THAT(e.message(), Not(HasSubstr(kHexKey)));
    EXPECT_THAT(e.message(), Not(HasSubstr("horse")));
  }

  testing_util::TempDir tmp_{"appdb-open"};
};

TEST(KeyParamsTest, ChoosesHexOrTextKey) {
  struct Case {
    std::string key;
    sqliteuri::Params want;
  };
  const std::string upper =
      "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  // The edges of IsHexKey: 64 digits in either case give hexkey with the case kept, while 63
  // digits, 65 digits, or 64 characters with one "g" fall back to textkey.
  const Case cases[] = {
      {"", {}},
      {kHexKey, {{"vfs", {"adiantum"}}, {"hexkey", {kHexKey}}}},
      {upper, {{"vfs", {"adiantum"}}, {"hexkey", {upper}}}},
      {kHexKey.substr(1),
       {{"vfs", {"adiantum"}}, {"textkey", {kHexKey.substr(1)}}}},
      {kHexKey + "0", {{"vfs", {"adiantum"}}, {"textkey", {kHexKey + "0"}}}},
      {"g" + kHexKey.substr(1),
       {{"vfs", {"adiantum"}}, {"textkey", {"g" + kHexKey.substr(1)}}}},
      {"secret", {{"vfs", {"adiantum"}}, {"textkey", {"secret"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyParams(c.key), c.want) << c.key;
}

// Parameters come out sorted by name, so _pragma precedes hexkey or textkey, and vfs is last,
// while the _pragma values keep the order of kConnectionPragmas. A space becomes %20 in the path
// but a plus sign in the query.
TEST(KeyParamsTest, ConnectionUriGoldenStrings) {
  EXPECT_EQ(
      sqliteuri::URI("/p/apps/a b.db", ConnectionParams("")),
      "file:/p/apps/"
      "a%20b.db?_pragma=busy_timeout%285000%29&_pragma=journal_mode%28WAL%29"
      "&_pragma=foreign_keys%28on%29");
  EXPECT_EQ(
      sqliteuri::URI("/a.db", ConnectionParams(kHexKey)),
      "file:/a.db?_pragma=busy_timeout%285000%29&_pragma=journal_mode%28WAL%29"
      "&_pragma=foreign_keys%28on%29&hexkey=" +
          kHexKey + "&vfs=adiantum");
  EXPECT_EQ(
      sqliteuri::URI("/a.db", ConnectionParams("my pass")),
      "file:/a.db?_pragma=busy_timeout%285000%29&_pragma=journal_mode%28WAL%29"
      "&_pragma=foreign_keys%28on%29&textkey=my+pass&vfs=adiantum");
}

TEST_F(AppDbTest, OpenMissingFileFailsAndCreatesNothing) {
  std::string path = tmp_.Sub("nope.db");
  auto db = Open(path, "");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message(),
            "open app db: stat " + path + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A file that is not an app database is refused before it could be migrated
// into a blank app: an empty file (with or without a key) stays empty, and a
// foreign SQLite file gets none of the app's tables.
TEST_F(AppDbTest, OpenRefusesFilesThatAreNotAppDatabases) {
  std::string empty = tmp_.Sub("empty.db");
  std::ofstream(empty).close();
  // Open tests the size before it looks at the key, so both rounds must give the same error and
  // not a key verification failure.
  for (const std::string& key : {std::string(), kHexKey}) {
    auto db = Open(empty, key);
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().Is(ErrorKind::kInvalidArgument));
    EXPECT_EQ(db.error().message(),
              "open app db: not an app database (the file is empty): " + empty);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_FALSE(std::filesystem::exists(empty + "-wal"));
  }

  std::string foreign = tmp_.Sub("foreign.db");
  {
    auto raw = OpenDatabase(foreign, {}, /*create=*/true);
    ASSERT_TRUE(raw.has_value());
    ASSERT_TRUE((*raw)->ExecScript("CREATE TABLE notes (t TEXT)"));
    ASSERT_TRUE((*raw)->Close());
  }
  // With no key and a readable schema, this file passes every earlier step; only the lookup of the
  // app_manifest table turns it away.
  auto db = Open(foreign, "");
  ASSERT_FALSE(db.has_value());
  EXPECT_THAT(db.error().message(),
              StartsWith("open app db: not an app database (it has no "
                         "manifest): "));
  auto raw = OpenDatabase(foreign, {}, /*create=*/false);
  ASSERT_TRUE(raw.has_value());
  auto tables = (*raw)->QueryRow("SELECT count(*) FROM sqlite_master");
  ASSERT_TRUE(tables && *tables);
  // The one entry is the notes table; a migration would have added more.
  EXPECT_EQ((*tables)->Int64(0), 1);
}

TEST_F(AppDbTest, CreateRefusesExistingFileAndLeavesIt) {
  std::string path = tmp_.Sub("taken.db");
  std::ofstream(path) << "not mine";
  auto db = Create(path, "", Manifest{});
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message(),
            "create app db: file already exists: " + path);
  // Create removes the file only on failures after it made the file itself, so this early refusal
  // must not delete it.
  EXPECT_EQ(ReadFile(path), "not mine");
}

TEST_F(AppDbTest, CreatePlainMakesPrivateFileAndFolders) {
  std::string path = tmp_.Sub("apps/sub/plain.db");
  auto db = Create(path, "", Named("", "Plain"));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ((*db)->Path(), path);
  EXPECT_TRUE((*db)->KeyParams().empty());
  auto m = GetManifest(**db);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->encryption_mode, "none");
  EXPECT_EQ(m->name, "Plain");
  EXPECT_EQ(Mode(tmp_.Sub("apps")), 0700);
  EXPECT_EQ(Mode(tmp_.Sub("apps/sub")), 0700);
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_TRUE(Check(**db));
  ASSERT_TRUE((*db)->Close());
  EXPECT_TRUE(Open(path, "").has_value());
}

TEST_F(AppDbTest, CreateKeepsAGivenEncryptionMode) {
  Manifest m;
  m.encryption_mode = "custom";
  // Create fills in the mode only when it is empty and does not compare it with the key: "custom"
  // is stored although the key is empty.
  auto db = Create(tmp_.Sub("m.db"), "", m);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(GetManifest(**db)->encryption_mode, "custom");
}

// Exclusive creation: of two simultaneous creators of one path exactly one
// wins.
TEST_F(AppDbTest, ConcurrentCreatesOneWins) {
  std::string path = tmp_.Sub("race.db");
  // Each thread writes only its own slot and both are joined before the slots are read, so no lock
  // is needed.
  base::Result<std::shared_ptr<DB>> results[2] = {
      base::Fail(ErrorKind::kInternal), base::Fail(ErrorKind::kInternal)};
  std::thread a([&] { results[0] = Create(path, "", Named("", "A")); });
  std::thread b([&] { results[1] = Create(path, "", Named("", "B")); });
  a.join();
  b.join();
  int won = results[0].has_value() + results[1].has_value();
  ASSERT_EQ(won, 1);
  const auto& lost = results[0].has_value() ? results[1] : results[0];
  // The loser may stop at the first stat or at the exclusive open; both give this text.
  EXPECT_EQ(lost.error().message(),
            "create app db: file already exists: " + path);
  const auto& winner = results[0].has_value() ? results[0] : results[1];
  // Also shows that the loser did not remove the winner's file.
  EXPECT_TRUE(Check(**winner));
}

TEST_F(AppDbTest, CheckFindsMissingFullTextTable) {
  auto db = Create(tmp_.Sub("fts.db"), "", Manifest{});
  ASSERT_TRUE(db.has_value());
  // The remaining tables are still consistent, so integrity_check reports "ok" and only the read
  // of docs_fts that follows can fail.
  ASSERT_TRUE((*db)->ExecScript("DROP TABLE docs_fts"));
  auto st = Check(**db);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), StartsWith("fts sanity check: "));
}

TEST_F(AppDbTest, PlainVacuumCopyOpensAndMatches) {
  std::string src = MakeApp("src.db", "");
  auto db = Open(src, "");
  ASSERT_TRUE(db.has_value());
  // Unescaped, the "#" would start a URI fragment and cut the file name short.
  std::string copy = tmp_.Sub("copy #1.db");
  ASSERT_TRUE(VacuumInto(**db, copy, /*keep_key=*/false));
  auto again = VacuumInto(**db, copy, false);
  ASSERT_FALSE(again.has_value()) << "an existing target is refused";
  EXPECT_THAT(again.error().message(), StartsWith("vacuum into: "));
  auto c = Open(copy, "");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(GetManifest(**c)->application_uuid, "app-1");
  EXPECT_TRUE(Check(**c));
}

// ---- encrypted files (need the encrypting layer) ----

TEST_F(AppDbTest, EncryptedCreateWritesModeAndNeedsItsKey) {
  for (const std::string& key : {kHexKey, kPassPhrase}) {
    SCOPED_TRACE(key == kHexKey ? "hex key" : "pass phrase");
    std::string path = MakeApp(key == kHexKey ? "hex.db" : "text.db", key);
    auto db = Open(path, key);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_EQ((*db)->KeyParams(), KeyParams(key));
    EXPECT_EQ(GetManifest(**db)->encryption_mode, "adiantum");
    EXPECT_TRUE(Check(**db));
    ASSERT_TRUE((*db)->Close());
    // A plain SQLite file begins with this text.
    EXPECT_EQ(ReadFile(path).find("SQLite format 3"), std::string::npos)
        << "the file is not plain SQLite";
  }
}

TEST_F(AppDbTest, WrongOrMissingKeyFailsVerificationAndLeavesFile) {
  std::string enc = MakeApp("enc.db", kHexKey);
  std::string plain = MakeApp("plain.db", "");
  struct Case {
    const char* name;
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"other hex key", enc, kOtherHexKey},
      {"pass phrase for hex file", enc, kPassPhrase},
      {"no key for encrypted file", enc, ""},
      {"key for plain file", plain, kHexKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before Open, so that the comparison at the end catches any write made by the refused
    // attempt.
    std::string before = ReadFile(c.path);
    auto db = Open(c.path, c.key);
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().Is(ErrorKind::kKeyVerification))
        << db.error().message();
    EXPECT_THAT(db.error().message(),
                StartsWith("open app db: key verification failed: "));
    // The cause may already begin with "key verification failed: "; KeyVerificationError strips
    // that, so the phrase must not appear twice.
    EXPECT_THAT(db.error().message(),
                Not(HasSubstr("failed: key verification")));
    ExpectNoKey(db.error());
    EXPECT_EQ(ReadFile(c.path), before);
  }
}

TEST_F(AppDbTest, VacuumCopiesOfEncryptedDatabase) {
  std::string src = MakeApp("enc.db", kHexKey);
  auto db = Open(src, kHexKey);
  ASSERT_TRUE(db.has_value()) << db.error().message();

  std::string plain = tmp_.Sub("export.db");
  ASSERT_TRUE(VacuumInto(**db, plain, /*keep_key=*/false));
  auto p = Open(plain, "");
  ASSERT_TRUE(p.has_value())
      << "a plain copy opens with the empty key: " << p.error().message();
  auto row = (*p)->QueryRow("SELECT doc_uuid FROM docs");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->Text(0), "d1");

  std::string snap = tmp_.Sub("snapshot.db");
  ASSERT_TRUE(VacuumInto(**db, snap, /*keep_key=*/true));
  // Failing without the key shows that the snapshot really is encrypted; the next open shows that
  // it uses the source's own key.
  EXPECT_FALSE(Open(snap, "").has_value());
  auto s = Open(snap, kHexKey);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(GetManifest(**s)->application_uuid, "app-1");

  // With keep_key the target URI holds the key and SQLite may quote that URI in its error, so
  // VacuumInto has to replace it with the path.
  auto again = VacuumInto(**db, snap, true);
  ASSERT_FALSE(again.has_value());
  ExpectNoKey(again.error());
  // Unlike Create, VacuumInto makes no parent folders, so this target cannot be opened.
  auto nowhere = VacuumInto(**db, tmp_.Sub("missing/dir/x.db"), true);
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_THAT(nowhere.error().message(), StartsWith("vacuum into: "));
  ExpectNoKey(nowhere.error());
}

}  // namespace
}  // namespace orvane::appdb
