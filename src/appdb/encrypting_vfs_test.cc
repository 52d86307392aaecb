#include "appdb/encrypting_vfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "appdb/fault_vfs.h"

namespace orvane::appdb {
namespace {

namespace fs = std::filesystem;

constexpr char kKeyA[] =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr char kKeyB[] =
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
constexpr char kNeedle[] = "needle-5f3a9c-orvane";
constexpr char kCount200[] =
    "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < "
    "200) ";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

class EncryptingVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterEncryptingVfs().has_value());
    char tmpl[] = "/tmp/encvfs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Opens `path` with URI parameters `params` ("vfs=adiantum&hexkey=..."); null
  // on failure.
  static DbPtr Open(const fs::path& path, const std::string& params,
                    int* rc_out = nullptr) {
    sqlite3* raw = nullptr;
    std::string uri =
        "file:" + path.string() + (params.empty() ? "" : "?" + params);
    int rc = sqlite3_open_v2(
        uri.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc_out != nullptr) *rc_out = rc;
    DbPtr db(raw);
    if (rc != SQLITE_OK) return nullptr;
    return db;
  }
  static std::string Keyed(const std::string& hex) {
    return "vfs=adiantum&hexkey=" + hex;
  }

  static int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  static std::string QueryText(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return std::string("prepare error: ") + sqlite3_errmsg(db);
    }
    std::string out;
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    } else {
      out = std::string("step error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // A WAL database with a table `t` of 300 rows (about 30 pages), each carrying
  // kNeedle.
  static void Fill(sqlite3* db, int rows = 300) {
    ASSERT_EQ(QueryText(db, "PRAGMA journal_mode=WAL"), "wal");
    ASSERT_EQ(Exec(db, "PRAGMA synchronous=FULL"), SQLITE_OK);
    ASSERT_EQ(
        Exec(db,
             "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT)"),
        SQLITE_OK);
    ASSERT_EQ(Exec(db, "BEGIN"), SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
      ASSERT_EQ(
          Exec(db, "INSERT INTO t(body) VALUES ('" + std::string(kNeedle) +
                       "' || hex(randomblob(150)))"),
          SQLITE_OK);
    }
    ASSERT_EQ(Exec(db, "COMMIT"), SQLITE_OK);
  }

  fs::path dir_;
};

TEST_F(EncryptingVfsTest, FilesOnDiskShowNeitherHeaderNorContent) {
  fs::path db_path = Path("a.db");
  {
    DbPtr db = Open(db_path, Keyed(kKeyA));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Exec(db.get(), "PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
    Fill(db.get());
    // While the commit lives only in the log, the log must be enciphered too.
    std::string wal = ReadAll(db_path.string() + "-wal");
    ASSERT_GT(wal.size(), 100000u);
    EXPECT_EQ(wal.find(kNeedle), std::string::npos);
    EXPECT_EQ(wal.find("SQLite format 3"), std::string::npos);
    ASSERT_EQ(QueryText(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)"), "0");
  }
  std::string main = ReadAll(db_path);
  ASSERT_GT(main.size(), 100000u);
  EXPECT_EQ(main.size() % 4096, 0u);
  EXPECT_EQ(main.find(kNeedle), std::string::npos);
  EXPECT_EQ(main.find("SQLite format 3"), std::string::npos);

  // The same key in upper case opens it.
  std::string upper = kKeyA;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  DbPtr db = Open(db_path, Keyed(upper));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(QueryText(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(
      QueryText(db.get(),
                "SELECT count(*) FROM t WHERE body LIKE 'needle-5f3a9c%'"),
      "300");
}

TEST_F(EncryptingVfsTest,
       LayerReportsWholeBlockSectorsWithoutPowersafeOverwrite) {
  DbPtr db = Open(Path("s.db"), Keyed(kKeyA));
  ASSERT_NE(db, nullptr);
  Fill(db.get(), 1);
  for (int op : {SQLITE_FCNTL_FILE_POINTER, SQLITE_FCNTL_JOURNAL_POINTER}) {
    sqlite3_file* file = nullptr;
    ASSERT_EQ(sqlite3_file_control(db.get(), "main", op, &file), SQLITE_OK);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->pMethods, nullptr);
    EXPECT_EQ(file->pMethods->xSectorSize(file), 4096) << "op " << op;
    int caps = file->pMethods->xDeviceCharacteristics(file);
    EXPECT_EQ(caps & (SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_ATOMIC4K |
                      SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_SAFE_APPEND |
                      SQLITE_IOCAP_BATCH_ATOMIC),
              0)
        << "op " << op;
    EXPECT_EQ(file->pMethods->iVersion, 2) << "no memory-mapped access";
  }
}

TEST_F(EncryptingVfsTest, OpenWithoutUsableKeyFailsAndPlainIsNeverAssumed) {
  fs::path db_path = Path("k.db");
  {
    DbPtr db = Open(db_path, Keyed(kKeyA));
    ASSERT_NE(db, nullptr);
    Fill(db.get(), 5);
  }
  std::string before = ReadAll(db_path);
  struct Case {
    const char* name;
    std::string params;
  } cases[] = {
      {"wrong key", Keyed(kKeyB)},
      {"no key", "vfs=adiantum"},
      {"short hex key", "vfs=adiantum&hexkey=0011"},
      {"both key forms", Keyed(kKeyA) + "&textkey=secret"},
      {"text key for a hex-keyed file", "vfs=adiantum&textkey=secret"},
  };
  for (const Case& c : cases) {
    int rc = SQLITE_OK;
    DbPtr db = Open(db_path, c.params, &rc);
    // The open itself fails, or (never) the first read does.
    if (db != nullptr) {
      EXPECT_NE(Exec(db.get(), "SELECT count(*) FROM sqlite_master"), SQLITE_OK)
          << c.name;
    } else {
      EXPECT_THAT(rc, ::testing::AnyOf(SQLITE_CANTOPEN, SQLITE_NOTADB))
          << c.name;
    }
  }
  EXPECT_EQ(ReadAll(db_path), before);

  // A key for a plain file is refused as well.
  fs::path plain = Path("plain.db");
  {
    DbPtr db = Open(plain, "");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Exec(db.get(), "CREATE TABLE x(a)"), SQLITE_OK);
  }
  int rc = SQLITE_OK;
  EXPECT_EQ(Open(plain, Keyed(kKeyA), &rc), nullptr);
  EXPECT_EQ(rc, SQLITE_NOTADB);
}

// A crash can leave committed transactions only in the -wal file. Opening with
// a wrong key must not checkpoint, reset or delete that log; the right key
// later finds every row.
TEST_F(EncryptingVfsTest, WrongKeyNeverTouchesLeftOverLog) {
  fs::path src = Path("live.db");
  fs::path db_path = Path("crashed.db");
  DbPtr live = Open(src, Keyed(kKeyA));
  ASSERT_NE(live, nullptr);
  ASSERT_EQ(Exec(live.get(), "PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
  Fill(live.get(), 50);
  Fill(live.get(), 50);
  // Copy the files as a crash would leave them (the commits are synced).
  fs::copy_file(src, db_path);
  fs::copy_file(src.string() + "-wal", db_path.string() + "-wal");
  live.reset();
  const std::string wal_path = db_path.string() + "-wal";
  std::string db_before = ReadAll(db_path), wal_before = ReadAll(wal_path);
  ASSERT_GT(wal_before.size(), 4096u);

  EXPECT_FALSE(VerifyKey(db_path, {CipherKey::Kind::kHex, kKeyB}).has_value());
  int rc = SQLITE_OK;
  DbPtr wrong = Open(db_path, Keyed(kKeyB), &rc);
  if (wrong != nullptr) {
    EXPECT_NE(Exec(wrong.get(), "SELECT count(*) FROM t"), SQLITE_OK);
    wrong.reset();
  }
  EXPECT_EQ(ReadAll(db_path), db_before);
  EXPECT_EQ(ReadAll(wal_path), wal_before);

  DbPtr db = Open(db_path, Keyed(kKeyA));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(QueryText(db.get(), "SELECT count(*) FROM t"), "100");
  EXPECT_EQ(QueryText(db.get(), "PRAGMA integrity_check"), "ok");
}

// A crash can tear the database's first block while the log still holds page 1;
// the log's header then proves the key, and SQLite restores the page from the
// log.
TEST_F(EncryptingVfsTest, TornDatabaseHeaderIsProvenByTheLog) {
  fs::path src = Path("live.db");
  fs::path db_path = Path("torn.db");
  DbPtr live = Open(src, Keyed(kKeyA));
  ASSERT_NE(live, nullptr);
  ASSERT_EQ(Exec(live.get(), "PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
  Fill(live.get(), 40);
  fs::copy_file(src, db_path);
  fs::copy_file(src.string() + "-wal", db_path.string() + "-wal");
  live.reset();
  {
    std::fstream f(db_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.write("torn", 4);
  }
  EXPECT_TRUE(VerifyKey(db_path, {CipherKey::Kind::kHex, kKeyA}).has_value());
  EXPECT_FALSE(VerifyKey(db_path, {CipherKey::Kind::kHex, kKeyB}).has_value());
  EXPECT_FALSE(VerifyKey(db_path, {}).has_value());
  DbPtr db = Open(db_path, Keyed(kKeyA));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(QueryText(db.get(), "SELECT count(*) FROM t"), "40");
  EXPECT_EQ(QueryText(db.get(), "PRAGMA integrity_check"), "ok");
}

TEST_F(EncryptingVfsTest, VerifyKeyDecidesBeforeSqliteReadsTheFile) {
  fs::path hex_db = Path("hex.db"), text_db = Path("text.db"),
           plain_db = Path("plain.db"), empty_db = Path("empty.db"),
           missing_db = Path("missing.db"), junk_db = Path("junk.db");
  for (auto [path, params] :
       {std::pair{hex_db, Keyed(kKeyA)},
        std::pair{text_db, std::string("vfs=adiantum&textkey=open%20sesame")},
        std::pair{plain_db, std::string()}}) {
    DbPtr db = Open(path, params);
    ASSERT_NE(db, nullptr) << path;
    Fill(db.get(), 3);
  }
  std::ofstream(empty_db).close();
  std::ofstream(junk_db) << std::string(5000, 'j');

  using K = CipherKey::Kind;
  struct Case {
    fs::path path;
    CipherKey key;
    bool ok;
  } cases[] = {
      {hex_db, {K::kHex, kKeyA}, true},
      {hex_db, {K::kHex, kKeyB}, false},
      {hex_db, {K::kNone, ""}, false},
      {hex_db, {K::kText, "open sesame"}, false},
      {text_db, {K::kText, "open sesame"}, true},
      {text_db, {K::kText, "open sesame!"}, false},
      {plain_db, {K::kNone, ""}, true},
      {plain_db, {K::kHex, kKeyA}, false},
      {empty_db, {K::kHex, kKeyA}, true},
      {empty_db, {K::kNone, ""}, true},
      {missing_db, {K::kHex, kKeyA}, true},
      {junk_db, {K::kHex, kKeyA}, false},
      {junk_db, {K::kNone, ""}, false},
  };
  for (const Case& c : cases) {
    base::Status st = VerifyKey(c.path, c.key);
    std::string label = c.path.filename().string() + " with " + c.key.value;
    ASSERT_EQ(st.has_value(), c.ok) << label;
    if (!c.ok) {
      EXPECT_TRUE(st.error().Is(base::ErrorKind::kKeyVerification)) << label;
      EXPECT_THAT(st.error().message(),
                  ::testing::StartsWith("key verification failed: "));
      if (!c.key.value.empty()) {
        EXPECT_EQ(st.error().message().find(c.key.value), std::string::npos)
            << label;
      }
    }
  }
  EXPECT_FALSE(fs::exists(missing_db));

  // A malformed hex key is the caller's mistake, not a key mismatch, and is not
  // echoed.
  base::Status bad =
      VerifyKey(hex_db, {K::kHex, "zz" + std::string(kKeyA).substr(2)});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(base::ErrorKind::kInvalidArgument));
  EXPECT_EQ(bad.error().message().find("zz"), std::string::npos);
}

// Rollback journals have lengths that are not multiples of a block (a 4096-byte
// header plus records of page + 8 bytes); rolling back reads them through the
// cipher.
TEST_F(EncryptingVfsTest, RollbackJournalsRoundTrip) {
  for (const char* mode : {"DELETE", "PERSIST", "TRUNCATE"}) {
    fs::path db_path = Path(std::string("j-") + mode + ".db");
    DbPtr db = Open(db_path, Keyed(kKeyA));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Exec(db.get(), std::string("PRAGMA journal_mode=") + mode),
              SQLITE_OK);
    ASSERT_EQ(
        Exec(db.get(), "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)"),
        SQLITE_OK);
    ASSERT_EQ(
        Exec(db.get(), std::string(kCount200) + "INSERT INTO t(body) SELECT '" +
                           kNeedle + "' || hex(randomblob(200)) FROM n"),
        SQLITE_OK)
        << sqlite3_errmsg(db.get());
    std::string before =
        QueryText(db.get(), "SELECT group_concat(body) FROM t");
    ASSERT_EQ(Exec(db.get(), "BEGIN"), SQLITE_OK);
    ASSERT_EQ(Exec(db.get(), "UPDATE t SET body = 'changed' WHERE id % 3 = 0"),
              SQLITE_OK);
    ASSERT_EQ(Exec(db.get(), "DELETE FROM t WHERE id % 7 = 0"), SQLITE_OK);
    ASSERT_EQ(Exec(db.get(), "ROLLBACK"), SQLITE_OK);
    EXPECT_EQ(QueryText(db.get(), "SELECT group_concat(body) FROM t"), before)
        << mode;
    EXPECT_EQ(QueryText(db.get(), "PRAGMA integrity_check"), "ok") << mode;
    if (std::string(mode) == "PERSIST") {
      std::string journal = ReadAll(db_path.string() + "-journal");
      ASSERT_GT(journal.size(), 4096u);
      EXPECT_EQ(journal.find(kNeedle), std::string::npos);
    }
  }
}

TEST_F(EncryptingVfsTest, PagesSmallerThanABlockAreRefused) {
  DbPtr db = Open(Path("small.db"), Keyed(kKeyA));
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(Exec(db.get(), "PRAGMA page_size=1024"), SQLITE_OK);
  EXPECT_NE(Exec(db.get(), "CREATE TABLE t(a)"), SQLITE_OK);
  DbPtr big = Open(Path("big.db"), Keyed(kKeyA));
  ASSERT_EQ(Exec(big.get(), "PRAGMA page_size=16384"), SQLITE_OK);
  EXPECT_EQ(Exec(big.get(), "CREATE TABLE u(a)"), SQLITE_OK);
  Fill(big.get(), 100);
  EXPECT_EQ(QueryText(big.get(), "PRAGMA integrity_check"), "ok");
}

TEST_F(EncryptingVfsTest, TemporaryFilesWork) {
  DbPtr db = Open(Path("tmp.db"), Keyed(kKeyA));
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(Exec(db.get(), "PRAGMA temp_store=FILE"), SQLITE_OK);
  ASSERT_EQ(Exec(db.get(), "PRAGMA cache_size=10"), SQLITE_OK);
  ASSERT_EQ(
      Exec(db.get(),
           "CREATE TEMP TABLE s AS WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL "
           "SELECT v + 1 FROM n WHERE v < 3000) SELECT v, hex(randomblob(300)) "
           "AS b FROM n"),
      SQLITE_OK);
  EXPECT_EQ(
      QueryText(db.get(),
                "SELECT count(DISTINCT b) FROM (SELECT b FROM s ORDER BY b)"),
      "3000");
}

TEST_F(EncryptingVfsTest, CopiesWithAndWithoutTheKey) {
  fs::path src = Path("src.db");
  DbPtr db = Open(src, Keyed(kKeyA));
  ASSERT_NE(db, nullptr);
  Fill(db.get(), 20);
  fs::path plain = Path("plain-copy.db"), keyed = Path("keyed-copy.db");
  ASSERT_EQ(Exec(db.get(), "VACUUM INTO 'file:" + plain.string() + "?vfs=os'"),
            SQLITE_OK)
      << sqlite3_errmsg(db.get());
  ASSERT_EQ(Exec(db.get(), "VACUUM INTO 'file:" + keyed.string() + "?" +
                               Keyed(kKeyA) + "'"),
            SQLITE_OK)
      << sqlite3_errmsg(db.get());
  EXPECT_EQ(ReadAll(plain).rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(ReadAll(keyed).find(kNeedle), std::string::npos);
  EXPECT_TRUE(VerifyKey(plain, {}).has_value());
  EXPECT_TRUE(VerifyKey(keyed, {CipherKey::Kind::kHex, kKeyA}).has_value());
  DbPtr copy = Open(keyed, Keyed(kKeyA));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(QueryText(copy.get(), "SELECT count(*) FROM t"), "20");
}

// Drives one file through the layer with random writes (unaligned, straddling
// blocks, past the end), truncations and reads, against a plain in-memory copy,
// reopening it now and then. Tails shorter than a block and shorter than 16
// bytes both occur.
// Random writes (scattered, and appended the way the log appends its frames:
// a 24-byte header, then a page), cuts, reads, syncs and reopenings of one
// file behave like the same operations on a string; a log, which holds its
// appends back, reports its length as if it had not, and what it holds reaches
// the file by the next sync, read, cut or close. A log is also given zeros
// ahead (ExtendLogAhead, after a sync, as between write transactions), which
// its frames then write over.
void RunFileModel(const fs::path& db_path, bool wal) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(kEncryptingVfsName);
  ASSERT_NE(vfs, nullptr);
  const char* params[] = {"hexkey", kKeyA};
  sqlite3_filename name = sqlite3_create_filename(
      db_path.c_str(), (db_path.string() + "-journal").c_str(),
      (db_path.string() + "-wal").c_str(), 1, params);
  const char* target =
      wal ? sqlite3_filename_wal(name) : sqlite3_filename_journal(name);
  std::ofstream(db_path)
      .close();  // the layer below copies the database's permissions
  std::vector<char> mem(vfs->szOsFile);
  auto* file = reinterpret_cast<sqlite3_file*>(mem.data());
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                    (wal ? SQLITE_OPEN_WAL : SQLITE_OPEN_MAIN_JOURNAL);
  int out_flags = 0;
  ASSERT_EQ(vfs->xOpen(vfs, target, file, flags, &out_flags), SQLITE_OK);

  std::string model;
  std::mt19937 rng(1234);
  auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  auto write = [&](int64_t off, int len) {
    std::string data(len, '\0');
    for (char& c : data) c = static_cast<char>(pick(0, 255));
    ASSERT_EQ(file->pMethods->xWrite(file, data.data(), len, off), SQLITE_OK);
    if (model.size() < off + data.size()) model.resize(off + data.size(), '\0');
    model.replace(off, data.size(), data);
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    int op = pick(0, 11);
    if (op < 3) {
      int64_t off = pick(0, static_cast<int>(model.size()) + 5000);
      write(off, pick(0, 3) == 0 ? pick(1, 15) : pick(1, 9000));
    } else if (op < 5) {
      // Frames appended at the end, or written over the old ones from a
      // point inside the file, as a log that starts over does.
      int64_t off = pick(0, 2) == 0 ? pick(0, static_cast<int>(model.size()))
                                    : static_cast<int64_t>(model.size());
      if (wal && pick(0, 1) == 0) {
        // Zeros ahead of the end, to a block boundary or not.
        int64_t end = static_cast<int64_t>(model.size()) + pick(0, 40) * 4096 +
                      (pick(0, 1) == 0 ? pick(1, 4095) : 0);
        ASSERT_EQ(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
        ASSERT_TRUE(ExtendLogAhead(target, end, 0).has_value());
        // A last block shorter than a block is completed first.
        const int64_t size = static_cast<int64_t>(model.size());
        if (size < end) {
          model.resize(std::max(end, (size + 4095) / 4096 * 4096), '\0');
        }
      }
      for (int frames = pick(1, 40); frames > 0; --frames) {
        write(off, 24);
        write(off + 24, 4096);
        off += 24 + 4096;
      }
    } else if (op < 6) {
      int64_t size = pick(0, static_cast<int>(model.size()) + 100);
      if (pick(0, 1) == 0) size = size / 4096 * 4096 + pick(0, 15);
      ASSERT_EQ(file->pMethods->xTruncate(file, size), SQLITE_OK);
      model.resize(size, '\0');
    } else if (op < 9) {
      int64_t off = pick(0, static_cast<int>(model.size()) + 100);
      int len = pick(1, 10000);
      std::string got(len, 'x');
      int rc = file->pMethods->xRead(file, got.data(), len, off);
      std::string want(len, '\0');
      if (off < static_cast<int64_t>(model.size())) {
        size_t have = std::min<size_t>(len, model.size() - off);
        want.replace(0, have, model, off, have);
        EXPECT_EQ(rc, have == static_cast<size_t>(len)
                          ? SQLITE_OK
                          : SQLITE_IOERR_SHORT_READ);
      } else {
        EXPECT_EQ(rc, SQLITE_IOERR_SHORT_READ);
      }
      ASSERT_EQ(got, want) << "read " << len << " at " << off;
    } else if (op < 10) {
      ASSERT_EQ(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
      ASSERT_EQ(fs::file_size(target), model.size()) << "synced in full";
    } else {
      ASSERT_EQ(file->pMethods->xClose(file), SQLITE_OK);
      ASSERT_EQ(fs::file_size(target), model.size()) << "length is preserved";
      ASSERT_EQ(vfs->xOpen(vfs, target, file, flags, &out_flags), SQLITE_OK);
    }
    sqlite3_int64 size = -1;
    ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
    ASSERT_EQ(size, static_cast<sqlite3_int64>(model.size()));
  }
  ASSERT_EQ(file->pMethods->xClose(file), SQLITE_OK);
  std::string disk = ReadAll(target);
  ASSERT_EQ(disk.size(), model.size());
  if (!model.empty()) {
    EXPECT_NE(disk, model);
  }
  sqlite3_free_filename(name);
}

TEST_F(EncryptingVfsTest, RandomFileOperationsMatchAPlainModel) {
  RunFileModel(Path("model.db"), /*wal=*/false);
}

TEST_F(EncryptingVfsTest, RandomLogOperationsMatchAPlainModel) {
  RunFileModel(Path("model.db"), /*wal=*/true);
}

// Two handles on one log, as two processes would have: what one of them
// wrote where the other wrote zeros ahead is read back, never taken for
// zeros, when the other fills the rest of that block.
TEST_F(EncryptingVfsTest, ZerosAheadAreNeverAssumedOverAnotherWritersBytes) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(kEncryptingVfsName);
  ASSERT_NE(vfs, nullptr);
  const fs::path db_path = Path("two.db");
  std::ofstream(db_path).close();
  const char* params[] = {"hexkey", kKeyA};
  sqlite3_filename name = sqlite3_create_filename(
      db_path.c_str(), (db_path.string() + "-journal").c_str(),
      (db_path.string() + "-wal").c_str(), 1, params);
  std::vector<char> mem_a(vfs->szOsFile), mem_b(vfs->szOsFile);
  auto* a = reinterpret_cast<sqlite3_file*>(mem_a.data());
  auto* b = reinterpret_cast<sqlite3_file*>(mem_b.data());
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL;
  int out_flags = 0;
  ASSERT_EQ(vfs->xOpen(vfs, sqlite3_filename_wal(name), a, flags, &out_flags),
            SQLITE_OK);
  ASSERT_EQ(vfs->xOpen(vfs, sqlite3_filename_wal(name), b, flags, &out_flags),
            SQLITE_OK);
  const std::string head(4096, 'h');
  ASSERT_EQ(a->pMethods->xWrite(a, head.data(), 4096, 0), SQLITE_OK);
  const int64_t end = 16 * 4096;
  ASSERT_EQ(a->pMethods->xSync(a, SQLITE_SYNC_NORMAL), SQLITE_OK);
  ASSERT_TRUE(ExtendLogAhead(sqlite3_filename_wal(name), end, 0).has_value());
  const std::string from_b(100, 'b'), from_a(100, 'a');
  ASSERT_EQ(b->pMethods->xWrite(b, from_b.data(), 100, 4096), SQLITE_OK);
  ASSERT_EQ(b->pMethods->xSync(b, SQLITE_SYNC_NORMAL), SQLITE_OK);
  ASSERT_EQ(a->pMethods->xWrite(a, from_a.data(), 100, 4196), SQLITE_OK);
  ASSERT_EQ(a->pMethods->xSync(a, SQLITE_SYNC_NORMAL), SQLITE_OK);
  for (sqlite3_file* reader : {a, b}) {
    std::string got(3 * 4096, 'x');
    ASSERT_EQ(reader->pMethods->xRead(reader, got.data(), 3 * 4096, 0),
              SQLITE_OK);
    EXPECT_EQ(got, head + from_b + from_a + std::string(2 * 4096 - 200, '\0'));
  }
  sqlite3_int64 size = 0;
  ASSERT_EQ(a->pMethods->xFileSize(a, &size), SQLITE_OK);
  EXPECT_EQ(size, end);
  ASSERT_EQ(a->pMethods->xClose(a), SQLITE_OK);
  ASSERT_EQ(b->pMethods->xClose(b), SQLITE_OK);
  // The zeros are written as they are; what was written is enciphered.
  const std::string disk = ReadAll(db_path.string() + "-wal");
  EXPECT_EQ(disk.substr(8 * 4096, 4096), std::string(4096, '\0'));
  EXPECT_EQ(disk.find(std::string(16, 'b')), std::string::npos);
  sqlite3_free_filename(name);
}

// A log that starts over writes its frames (a 24-byte header, then a page)
// across its old ones. Every byte that the writes leave alone keeps what the
// file had: ahead of the first frame, after the last one, and in a gap that
// a write skips. Of the blocks the frames pass through, only those holding
// such bytes are read back (counted below the layer, the header's own sync
// included); the frames overwrite the rest whole.
TEST_F(EncryptingVfsTest,
       FramesOverAnOldLogReadBackOnlyTheBlocksTheyKeepBytesOf) {
  ASSERT_TRUE(RegisterFaultVfs("read-counted", "unix").has_value());
  ASSERT_TRUE(RegisterEncryptingVfsOver("adiantum-read-counted", "read-counted")
                  .has_value());
  sqlite3_vfs* vfs = sqlite3_vfs_find("adiantum-read-counted");
  ASSERT_NE(vfs, nullptr);
  struct Case {
    std::string name;
    int64_t old_size;  // the old log's length
    bool header;       // a 32-byte header at 0, synced on its own first
    int64_t start;     // where the first frame goes
    int frames;
    int64_t skip;     // bytes a last, 200-byte write leaves out after them
    int blocks_read;  // blocks read back
  };
  const Case cases[] = {
      // The header's block for its sync, again for the first frame, and
      // the block the last frame ends in.
      {"started over, ending inside the old frames", 12 * 4096, true, 32, 5, -1,
       3},
      {"from inside a block to inside another", 12 * 4096, false, 5000, 6, -1,
       2},
      // The last block's old bytes all lie under the frames.
      {"past the old end", 3 * 4096 + 100, true, 32, 4, -1, 2},
      {"a write skipping ahead inside the last block", 12 * 4096, false, 32, 2,
       100, 2},
  };
  std::mt19937 rng(99);
  auto random_bytes = [&rng](int64_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db_path = Path("over-" + std::to_string(&c - cases) + ".db");
    std::ofstream(db_path).close();
    const char* params[] = {"hexkey", kKeyA};
    sqlite3_filename name = sqlite3_create_filename(
        db_path.c_str(), (db_path.string() + "-journal").c_str(),
        (db_path.string() + "-wal").c_str(), 1, params);
    std::vector<char> mem(vfs->szOsFile);
    auto* file = reinterpret_cast<sqlite3_file*>(mem.data());
    int out_flags = 0;
    ASSERT_EQ(
        vfs->xOpen(vfs, sqlite3_filename_wal(name), file,
                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL,
                   &out_flags),
        SQLITE_OK);
    std::string model = random_bytes(c.old_size);
    auto write = [&](int64_t off, const std::string& data) {
      ASSERT_EQ(file->pMethods->xWrite(file, data.data(),
                                       static_cast<int>(data.size()), off),
                SQLITE_OK);
      if (model.size() < off + data.size()) model.resize(off + data.size());
      model.replace(off, data.size(), data);
    };
    ASSERT_EQ(file->pMethods->xWrite(file, model.data(),
                                     static_cast<int>(model.size()), 0),
              SQLITE_OK);
    ASSERT_EQ(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);

    const uint64_t read_before = FaultVfsLogReadBytes();
    if (c.header) {
      write(0, random_bytes(32));
      ASSERT_EQ(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
    }
    int64_t off = c.start;
    for (int i = 0; i < c.frames; ++i) {
      write(off, random_bytes(24));
      write(off + 24, random_bytes(4096));
      off += 24 + 4096;
    }
    if (c.skip >= 0) write(off + c.skip, random_bytes(200));
    ASSERT_EQ(file->pMethods->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
    EXPECT_EQ(FaultVfsLogReadBytes() - read_before,
              static_cast<uint64_t>(c.blocks_read) * 4096);

    sqlite3_int64 size = 0;
    ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
    ASSERT_EQ(size, static_cast<sqlite3_int64>(model.size()));
    std::string got(model.size(), 'x');
    ASSERT_EQ(file->pMethods->xRead(file, got.data(),
                                    static_cast<int>(got.size()), 0),
              SQLITE_OK);
    EXPECT_TRUE(got == model) << "the log reads back as written";
    ASSERT_EQ(file->pMethods->xClose(file), SQLITE_OK);
    sqlite3_free_filename(name);
  }
}

// A commit is in the log file by the time another connection can see it,
// even when the writer does not sync: the second connection reads every
// committed row while the first keeps writing.
TEST_F(EncryptingVfsTest, UnsyncedCommitsAreReadableByAnotherConnection) {
  fs::path path = Path("shared.db");
  DbPtr writer = Open(path, Keyed(kKeyA));
  ASSERT_NE(writer, nullptr);
  Fill(writer.get(), 10);
  ASSERT_EQ(Exec(writer.get(), "PRAGMA synchronous=OFF"), SQLITE_OK);
  ASSERT_EQ(Exec(writer.get(), "PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
  DbPtr reader = Open(path, Keyed(kKeyA));
  ASSERT_NE(reader, nullptr);
  int rows = 10;
  for (int commit = 0; commit < 20; ++commit) {
    ASSERT_EQ(Exec(writer.get(), "INSERT INTO t(body) SELECT hex(randomblob(" +
                                     std::to_string(100 + 400 * commit) +
                                     ")) FROM t LIMIT 3"),
              SQLITE_OK);
    rows += 3;
    ASSERT_EQ(QueryText(reader.get(), "SELECT count(*) FROM t"),
              std::to_string(rows))
        << "commit " << commit;
    ASSERT_EQ(QueryText(reader.get(), "PRAGMA quick_check"), "ok");
  }
}

// A disk that fills up under a writer and is freed again: the write that
// met the full disk fails and is rolled back, every read goes on meanwhile,
// and writes work again as soon as there is room, with nothing committed
// lost and nothing of the failed write kept.
TEST_F(EncryptingVfsTest, AFullDiskFailsOnlyTheWriteThatMetIt) {
  ASSERT_TRUE(RegisterFaultVfs("small-disk", "unix").has_value());
  ASSERT_TRUE(RegisterEncryptingVfsOver("adiantum-small-disk", "small-disk")
                  .has_value());
  struct Case {
    std::string name;
    int64_t room;     // bytes left when the write begins
    int rows;         // rows of about 300 bytes the write adds
    int cache_pages;  // the connection's page cache
  };
  const Case cases[] = {
      {"no room at all, a one-row commit", 0, 1, 2000},
      {"room for part of a large commit", 40'000, 2000, 2000},
      {"a transaction that spills its cache", 20'000, 3000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = Path("small-" + std::to_string(&c - cases) + ".db");
    const std::string params =
        "vfs=adiantum-small-disk&hexkey=" + std::string(kKeyA);
    DbPtr db = Open(path, params);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Exec(db.get(), "PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
    Fill(db.get());
    ASSERT_EQ(
        Exec(db.get(), "PRAGMA cache_size=" + std::to_string(c.cache_pages)),
        SQLITE_OK);
    const std::string count = "SELECT count(*) FROM t";
    ASSERT_EQ(QueryText(db.get(), count), "300");

    SetFaultVfsSpace(c.room);
    int rc = Exec(db.get(), "BEGIN");
    for (int i = 0; rc == SQLITE_OK && i < c.rows; ++i) {
      rc = Exec(db.get(), "INSERT INTO t(body) VALUES (hex(randomblob(150)))");
    }
    if (rc == SQLITE_OK) rc = Exec(db.get(), "COMMIT");
    EXPECT_EQ(rc & 0xff, SQLITE_FULL) << sqlite3_errmsg(db.get());
    (void)Exec(db.get(), "ROLLBACK");  // when the failure left it open

    // Still full: reads go on, and so does the rest of the connection.
    EXPECT_EQ(QueryText(db.get(), count), "300");
    EXPECT_EQ(QueryText(db.get(), "SELECT count(*) FROM t WHERE body LIKE '" +
                                      std::string(kNeedle) + "%'"),
              "300");

    SetFaultVfsSpace(-1);
    ASSERT_EQ(Exec(db.get(), "INSERT INTO t(body) VALUES ('after')"), SQLITE_OK)
        << sqlite3_errmsg(db.get());
    EXPECT_EQ(QueryText(db.get(), count), "301");
    EXPECT_EQ(QueryText(db.get(), "PRAGMA integrity_check"), "ok");
    db.reset();

    DbPtr again = Open(path, params);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QueryText(again.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(QueryText(again.get(), count), "301");
  }
  SetFaultVfsSpace(-1);
}

}  // namespace
}  // namespace orvane::appdb
