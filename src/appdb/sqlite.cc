#include "appdb/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "appdb/checkpointer.h"
#include "appdb/encrypting_vfs.h"
#include "appdb/page_cache.h"
#include "base/ascii.h"

namespace orvane::appdb {
namespace {

using base::ErrorKind;

constexpr char kInUseText[] = "database in use by this transaction";
constexpr char kClosedText[] = "database is closed";
constexpr char kTxEndedText[] = "transaction already ended";
constexpr char kTxAbortedText[] =
    "transaction was rolled back after a failed statement";

// SQLite takes its page cache only before its first use, which may come
// from anywhere in the process: it is installed while the program starts.
[[maybe_unused]] const bool kPageCacheInstalled = InstallPageCache();

// sqlite3_bind_text/blob bind NULL for a null pointer, so empty values point
// here.
constexpr char kEmpty[] = "";

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' &&
        c != '\v')
      return false;
  }
  return true;
}

int64_t LeadingInt64(std::string_view s) {
  while (!s.empty() && IsBlank(s.substr(0, 1))) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

double LeadingDouble(std::string_view s) {
  while (!s.empty() && IsBlank(s.substr(0, 1))) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A pragma given as "_pragma" is a name with an optional parenthesised
// argument; anything else is refused rather than pasted into SQL.
bool IsPragmaText(std::string_view p) {
  size_t i = 0;
  auto ident = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_';
  };
  while (i < p.size() && ident(p[i])) ++i;
  if (i == 0) return false;
  if (i == p.size()) return true;
  if (p[i] != '(' || p.back() != ')') return false;
  for (size_t j = i + 1; j + 1 < p.size(); ++j) {
    if (!ident(p[j]) && p[j] != '-') return false;
  }
  return p.size() > i + 2;
}

// Texts that must never appear in an error: each key parameter's value, raw and
// as the URI writes it.
std::vector<std::string> SecretsOf(const sqliteuri::Params& params) {
  std::vector<std::string> out;
  for (const auto& [name, values] : params) {
    if (name == "_pragma" || name == "vfs") continue;
    for (const std::string& v : values) {
      if (v.empty()) continue;
      out.push_back(v);
      std::string encoded = sqliteuri::SqliteURI("", {{"x", {v}}});
      out.push_back(encoded.substr(std::strlen("file:?x=")));
    }
  }
  return out;
}

}  // namespace

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

base::Error SqliteError(sqlite3* db, int rc) {
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return base::Error(ErrorKind::kIo, std::move(msg));
    default:
      return base::Error(ErrorKind::kInternal, std::move(msg));
  }
}

base::Error WithoutSecrets(base::Error err, const sqliteuri::Params& params) {
  for (const std::string& s : SecretsOf(params)) {
    if (err.message().find(s) != std::string::npos) {
      return base::Error(err.kind(),
                         "database error (message withheld: it named a key)");
    }
  }
  return err;
}

// ---- Row ----

const Row::Value& Row::At(int i) const {
  static const Value kNull;
  if (i < 0 || i >= size()) return kNull;
  return cells_[i];
}

bool Row::IsNull(int i) const { return At(i).type == Value::Type::kNull; }

int64_t Row::Int64(int i) const {
  const Value& v = At(i);
  switch (v.type) {
    case Value::Type::kInt:
      return v.i;
    case Value::Type::kFloat:
      return static_cast<int64_t>(v.d);
    case Value::Type::kText:
    case Value::Type::kBlob:
      return LeadingInt64(v.s);
    case Value::Type::kNull:
      break;
  }
  return 0;
}

double Row::Double(int i) const {
  const Value& v = At(i);
  switch (v.type) {
    case Value::Type::kInt:
      return static_cast<double>(v.i);
    case Value::Type::kFloat:
      return v.d;
    case Value::Type::kText:
    case Value::Type::kBlob:
      return LeadingDouble(v.s);
    case Value::Type::kNull:
      break;
  }
  return 0;
}

std::string Row::Text(int i) const {
  const Value& v = At(i);
  switch (v.type) {
    case Value::Type::kInt:
      return std::to_string(v.i);
    case Value::Type::kFloat:
      return fmt::format("{}", v.d);
    case Value::Type::kText:
    case Value::Type::kBlob:
      return v.s;
    case Value::Type::kNull:
      break;
  }
  return "";
}

std::string Row::Blob(int i) const { return Text(i); }

std::optional<std::string> Row::NullableText(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

std::optional<int64_t> Row::NullableInt64(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Int64(i);
}

std::optional<double> Row::NullableDouble(int i) const {
  if (IsNull(i)) return std::nullopt;
  return Double(i);
}

// ---- Stmt ----

Stmt::Stmt(Stmt&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

base::Status Stmt::Bind(int index, const Arg& arg) {
  int rc = std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return sqlite3_bind_int64(stmt_, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(stmt_, index, v);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return sqlite3_bind_text64(stmt_, index,
                                     v.empty() ? kEmpty : v.data(), v.size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
        } else {
          return sqlite3_bind_blob64(stmt_, index,
                                     v.bytes.empty() ? kEmpty : v.bytes.data(),
                                     v.bytes.size(), SQLITE_STATIC);
        }
      },
      arg);
  if (rc != SQLITE_OK)
    return std::unexpected(SqliteError(sqlite3_db_handle(stmt_), rc));
  return base::Ok();
}

base::Status Stmt::BindAll(std::span<const Arg> args) {
  int want = sqlite3_bind_parameter_count(stmt_);
  if (want != static_cast<int>(args.size())) {
    return base::Fail(
        ErrorKind::kInvalidArgument,
        fmt::format("sql: expected {} arguments, got {}", want, args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    ORVANE_RETURN_IF_ERROR(Bind(static_cast<int>(i) + 1, args[i]));
  }
  return base::Ok();
}

base::Result<bool> Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(SqliteError(sqlite3_db_handle(stmt_), rc));
}

base::Status Stmt::Reset() {
  int rc = sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (rc != SQLITE_OK)
    return std::unexpected(SqliteError(sqlite3_db_handle(stmt_), rc));
  return base::Ok();
}

int Stmt::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Stmt::ColumnIsNull(int i) const {
  return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

int64_t Stmt::ColumnInt64(int i) const {
  return sqlite3_column_int64(stmt_, i);
}

double Stmt::ColumnDouble(int i) const {
  return sqlite3_column_double(stmt_, i);
}

std::string Stmt::ColumnText(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p == nullptr ? std::string()
                      : std::string(reinterpret_cast<const char*>(p), n);
}

std::optional<std::string> Stmt::ColumnNullableText(int i) const {
  if (ColumnIsNull(i)) return std::nullopt;
  return ColumnText(i);
}

std::string Stmt::ColumnBlob(int i) const {
  const void* p = sqlite3_column_blob(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p == nullptr ? std::string()
                      : std::string(static_cast<const char*>(p), n);
}

Row Stmt::ReadRow() const {
  Row row;
  int n = ColumnCount();
  row.cells_.resize(n);
  for (int i = 0; i < n; ++i) {
    Row::Value& v = row.cells_[i];
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        v.type = Row::Value::Type::kInt;
        v.i = sqlite3_column_int64(stmt_, i);
        break;
      case SQLITE_FLOAT:
        v.type = Row::Value::Type::kFloat;
        v.d = sqlite3_column_double(stmt_, i);
        break;
      case SQLITE_TEXT:
        v.type = Row::Value::Type::kText;
        v.s = ColumnText(i);
        break;
      case SQLITE_BLOB:
        v.type = Row::Value::Type::kBlob;
        v.s = ColumnBlob(i);
        break;
      default:
        break;
    }
  }
  return row;
}

// ---- Connection ----

// ---- StmtLease ----

StmtLease::StmtLease(StmtLease&& other) noexcept
    : cached_(std::exchange(other.cached_, nullptr)),
      busy_(std::exchange(other.busy_, nullptr)),
      own_(std::move(other.own_)) {}

StmtLease::~StmtLease() {
  if (cached_ == nullptr) return;
  sqlite3_reset(cached_->get());
  sqlite3_clear_bindings(cached_->get());
  *busy_ = false;
}

base::Result<Connection> Connection::Open(const std::string& uri, bool create) {
  InstallPageCache();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE;
  if (create) flags |= SQLITE_OPEN_CREATE;
  Connection conn;
  int rc = sqlite3_open_v2(uri.c_str(), &conn.db_, flags, nullptr);
  if (rc != SQLITE_OK) return base::Fail(SqliteError(conn.db_, rc));
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::exchange(other.cache_, {})) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::exchange(other.cache_, {});
  }
  return *this;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  cache_.clear();  // finalizes the cached statements first
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

base::Result<Stmt> Connection::Prepare(std::string_view sql) const {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0,
                              &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError(db_, rc));
  Stmt stmt(raw);
  if (!stmt)
    return base::Fail(ErrorKind::kInvalidArgument, "sql: empty statement");
  std::string_view rest(tail, sql.data() + sql.size() - tail);
  if (!IsBlank(rest)) {
    // Only comments may follow; a second statement would silently not run.
    sqlite3_stmt* extra = nullptr;
    rc = sqlite3_prepare_v3(db_, rest.data(), static_cast<int>(rest.size()), 0,
                            &extra, nullptr);
    Stmt extra_stmt(extra);
    if (rc != SQLITE_OK) return std::unexpected(SqliteError(db_, rc));
    if (extra_stmt) {
      return base::Fail(ErrorKind::kInvalidArgument,
                        "sql: more than one statement");
    }
  }
  return stmt;
}

base::Result<StmtLease> Connection::Use(std::string_view sql) const {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) {
    if (it->second->busy) {
      ORVANE_ASSIGN_OR_RETURN(Stmt fresh, Prepare(sql));
      return StmtLease(std::move(fresh));
    }
    it->second->busy = true;
    return StmtLease(&it->second->stmt, &it->second->busy);
  }
  ORVANE_ASSIGN_OR_RETURN(Stmt stmt, Prepare(sql));
  if (cache_.size() >= kMaxCached) {
    // Texts built with a varying number of parameters would otherwise fill
    // the cache for good: the idle statements go and the cache fills again
    // with what is in use now.
    std::erase_if(cache_, [](const auto& e) { return !e.second->busy; });
    if (cache_.size() >= kMaxCached) return StmtLease(std::move(stmt));
  }
  auto entry = std::make_unique<Cached>();
  entry->stmt = std::move(stmt);
  entry->busy = true;
  Cached* raw = entry.get();
  cache_.emplace(std::string(sql), std::move(entry));
  return StmtLease(&raw->stmt, &raw->busy);
}

base::Status Connection::ExecScript(std::string_view sql) const {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    base::Error e = SqliteError(db_, rc);
    if (err != nullptr) e = base::Error(e.kind(), err);
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return base::Ok();
}

// ---- Querier ----

base::Result<ExecResult> Querier::ExecArgs(std::string_view sql,
                                           std::span<const Arg> args) {
  ExecResult result;
  ORVANE_RETURN_IF_ERROR(
      WithConnection([&](const Connection& conn) -> base::Status {
        ORVANE_ASSIGN_OR_RETURN(StmtLease stmt, conn.Use(sql));
        ORVANE_RETURN_IF_ERROR(stmt->BindAll(args));
        while (true) {
          ORVANE_ASSIGN_OR_RETURN(bool row, stmt->Step());
          if (!row) break;
        }
        result.rows_affected = sqlite3_changes64(conn.get());
        result.last_insert_id = sqlite3_last_insert_rowid(conn.get());
        return base::Ok();
      }));
  return result;
}

base::Status Querier::QueryEachArgs(std::string_view sql,
                                    std::span<const Arg> args,
                                    const RowFn& fn) {
  return WithConnection([&](const Connection& conn) -> base::Status {
    ORVANE_ASSIGN_OR_RETURN(StmtLease stmt, conn.Use(sql));
    ORVANE_RETURN_IF_ERROR(stmt->BindAll(args));
    while (true) {
      ORVANE_ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (!row) return base::Ok();
      ORVANE_RETURN_IF_ERROR(fn(stmt->ReadRow()));
    }
  });
}

base::Result<Rows> Querier::QueryArgs(std::string_view sql,
                                      std::span<const Arg> args) {
  Rows rows;
  ORVANE_RETURN_IF_ERROR(
      QueryEachArgs(sql, args, [&](const Row& row) -> base::Status {
        rows.push_back(row);
        return base::Ok();
      }));
  return rows;
}

base::Result<std::optional<Row>> Querier::QueryRowArgs(
    std::string_view sql, std::span<const Arg> args) {
  std::optional<Row> out;
  ORVANE_RETURN_IF_ERROR(
      WithConnection([&](const Connection& conn) -> base::Status {
        ORVANE_ASSIGN_OR_RETURN(StmtLease stmt, conn.Use(sql));
        ORVANE_RETURN_IF_ERROR(stmt->BindAll(args));
        ORVANE_ASSIGN_OR_RETURN(bool row, stmt->Step());
        if (row) out = stmt->ReadRow();
        return base::Ok();
      }));
  return out;
}

base::Status Querier::ExecScript(std::string_view sql) {
  return WithConnection(
      [&](const Connection& conn) { return conn.ExecScript(sql); });
}

// ---- DB ----

DB::DB(Connection conn, std::string path, sqliteuri::Params key_params)
    : conn_(std::move(conn)),
      path_(std::move(path)),
      key_params_(std::move(key_params)) {}

DB::~DB() {
  if (checkpointer_ != nullptr) {
    checkpointer_->Uninstall(conn_.get());
  }
}

base::Status DB::Acquire(Turn turn) {
  {
    std::unique_lock lock(mu_);
    if (held_ && owner_ == std::this_thread::get_id()) {
      return base::Fail(ErrorKind::kInUse, kInUseText);
    }
    // Threads take the connection in the order they asked for it. Otherwise a
    // thread that lets go and at once asks again (a walk over many records,
    // one short transaction after the other) takes it back before a waiting
    // request has woken up, and the request waits for the whole walk.
    const uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return !held_ && serving_ == ticket; });
    serving_ = ticket + 1;
    if (closed_) {
      cv_.notify_all();  // the next in line learns it too
      return base::Fail(ErrorKind::kClosed, kClosedText);
    }
    held_ = true;
    owner_ = std::this_thread::get_id();
  }
  if (!group_commit_) return base::Ok();
  // A reader never sees a commit that is not on disk yet, so nothing it
  // answers can be lost; a writer joins the commits before it, and its own
  // commit waits for the flush that covers them all.
  base::Status st = base::Ok();
  if (turn != Turn::kWriter && !FlushLater()) {
    st = FlushHeld();
  } else {
    std::lock_guard lock(mu_);
    if (flush_error_) st = base::Fail(*flush_error_);
  }
  if (!st && turn != Turn::kClose) {
    Release();
    return st;
  }
  return base::Ok();
}

uint64_t DB::CommitsSoFar() const {
  return checkpointer_ != nullptr ? checkpointer_->Commits() : 0;
}

sqlite3_file* DB::LogFile() const {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(conn_.get(), "main", SQLITE_FCNTL_JOURNAL_POINTER,
                           &log) != SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    return nullptr;
  }
  return log;
}

base::Status DB::FlushHeld() {
  const uint64_t upto = CommitsSoFar();
  {
    std::lock_guard lock(mu_);
    if (flush_error_) return base::Fail(*flush_error_);
    if (upto <= flushed_) return base::Ok();
  }
  // The log of a connection in WAL mode stays open while it is; it is this
  // connection's own handle, used while holding the connection. A sync of
  // the file flushes everything written to it, so every commit counted so
  // far is covered.
  sqlite3_file* log = LogFile();
  const int rc = log != nullptr ? log->pMethods->xSync(log, SQLITE_SYNC_NORMAL)
                                : SQLITE_IOERR_FSYNC;
  base::Status st = base::Ok();
  {
    std::lock_guard lock(mu_);
    ++flushes_;
    if (rc == SQLITE_OK) {
      flushed_ = upto;
    } else {
      flush_error_ = base::Error(
          ErrorKind::kIo, fmt::format("flush the log to disk: {}; open the "
                                      "database again",
                                      sqlite3_errstr(rc)));
      st = base::Fail(*flush_error_);
    }
  }
  durable_cv_.notify_all();
  return st;
}

namespace {
// The database whose LaterFlush this thread is in.
thread_local const DB* later_flush_db = nullptr;
}  // namespace

bool DB::FlushLater() const { return later_flush_db == this; }

DB::LaterFlush::LaterFlush(DB& db)
    : db_(&db), previous_(std::exchange(later_flush_db, &db)) {}

DB::LaterFlush::~LaterFlush() { (void)Finish(); }

base::Status DB::LaterFlush::Finish() {
  if (finished_) return base::Ok();
  finished_ = true;
  later_flush_db = previous_;
  return db_->Flush();
}

base::Status DB::AwaitDurable(uint64_t upto) {
  if (FlushLater()) return base::Ok();
  std::unique_lock lock(mu_);
  ++durable_waiters_;
  durable_cv_.wait(lock, [&] {
    return flushed_ >= upto || flush_error_.has_value() || closed_;
  });
  --durable_waiters_;
  if (flushed_ >= upto) return base::Ok();
  if (flush_error_) return base::Fail(*flush_error_);
  return base::Fail(ErrorKind::kClosed, kClosedText);
}

void DB::EnableGroupCommit() { group_commit_ = checkpointer_ != nullptr; }

base::Status DB::Flush() {
  if (!group_commit_) return base::Ok();
  ORVANE_RETURN_IF_ERROR(Acquire(Turn::kReader));
  Release();
  return base::Ok();
}

DB::FlushStats DB::flush_stats() const {
  std::lock_guard lock(mu_);
  return {CommitsSoFar(), flushes_};
}

int DB::Waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(next_ticket_ - serving_);
}

void DB::Release() {
  if (group_commit_) {
    bool idle;
    {
      std::lock_guard lock(mu_);
      // Inside a LaterFlush the flush waits for its end, unless another
      // thread's commit waits on it.
      idle = next_ticket_ == serving_ && !flush_error_ &&
             CommitsSoFar() > flushed_ &&
             (!FlushLater() || durable_waiters_ > 0);
    }
    // Its result reaches every commit that waits on it.
    if (idle) (void)FlushHeld();
  }
  {
    std::lock_guard lock(mu_);
    held_ = false;
    owner_ = std::thread::id();
  }
  // Every waiter checks whether it is next in line.
  cv_.notify_all();
}

base::Status DB::WithConnection(
    const std::function<base::Status(const Connection&)>& fn) {
  ORVANE_RETURN_IF_ERROR(Acquire());
  const uint64_t before = CommitsSoFar();
  uint64_t after = before;
  base::Status st = base::Ok();
  {
    // Let go on every way out: a row callback that throws would otherwise
    // leave the connection held by nobody, and every other thread (a
    // shut-down closing the database among them) would wait for it for ever.
    struct Releaser {
      DB* db;
      ~Releaser() { db->Release(); }
    } release{this};
    // Not under DeferLogSync: a statement may be a checkpoint, which must find
    // the log on disk before it copies it.
    st = fn(conn_);
    after = CommitsSoFar();
  }
  // A statement that committed by itself answers once that is on disk.
  if (st && after > before) ORVANE_RETURN_IF_ERROR(AwaitDurable(after));
  return st;
}

base::Result<Tx> DB::Begin() { return BeginWith("BEGIN", Turn::kReader); }

base::Result<Tx> DB::BeginImmediate() {
  return BeginWith("BEGIN IMMEDIATE", Turn::kWriter);
}

base::Result<Tx> DB::BeginWith(std::string_view sql, Turn turn) {
  ORVANE_RETURN_IF_ERROR(Acquire(turn));
  if (base::Status st = conn_.ExecScript(sql); !st) {
    Release();
    return std::unexpected(std::move(st).error());
  }
  return Tx(shared_from_this());
}

base::Status DB::AddFunction(const char* name, int nargs, ScalarFn fn) {
  return WithConnection([&](const Connection& c) -> base::Status {
    const int rc = sqlite3_create_function_v2(
        c.get(), name, nargs, SQLITE_UTF8 | SQLITE_DIRECTONLY,
        const_cast<Connection*>(&c), fn, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      return base::Fail(
          SqliteError(c.get(), rc).Wrap(fmt::format("add function {}", name)));
    }
    return base::Ok();
  });
}

base::Status DB::UseCheckpointer(std::unique_ptr<Checkpointer> ckpt) {
  return WithConnection([&](const Connection& c) -> base::Status {
    if (checkpointer_ != nullptr) {
      checkpointer_->Uninstall(c.get());
    }
    checkpointer_ = std::move(ckpt);
    if (checkpointer_ != nullptr) checkpointer_->Install(c.get());
    return base::Ok();
  });
}

base::Status DB::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Ok();
  }
  // Commits still waiting for their flush get it (or its failure) first.
  base::Status st = Acquire(Turn::kClose);
  if (!st) {
    if (st.error().Is(ErrorKind::kClosed))
      return base::Ok();  // closed by another thread
    return st;
  }
  if (checkpointer_ != nullptr) {
    // Its thread never waits for this lock, so it ends while we hold it; the
    // last connection's own checkpoint on close then empties the log.
    checkpointer_->Uninstall(conn_.get());
    checkpointer_.reset();
  }
  conn_.Close();
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    held_ = false;
    owner_ = std::thread::id();
  }
  cv_.notify_all();
  durable_cv_.notify_all();
  return base::Ok();
}

bool DB::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// ---- Tx ----

Tx::Tx(Tx&& other) noexcept
    : db_(std::move(other.db_)),
      aborted_(std::exchange(other.aborted_, false)),
      on_end_(std::exchange(other.on_end_, {})),
      savepoints_(std::exchange(other.savepoints_, {})),
      owed_(std::exchange(other.owed_, {})),
      ahead_(std::exchange(other.ahead_, 0)) {}

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    (void)Rollback();
    db_ = std::move(other.db_);
    aborted_ = std::exchange(other.aborted_, false);
    on_end_ = std::exchange(other.on_end_, {});
    savepoints_ = std::exchange(other.savepoints_, {});
    owed_ = std::exchange(other.owed_, {});
    ahead_ = std::exchange(other.ahead_, 0);
  }
  return *this;
}

Tx::~Tx() { (void)Rollback(); }

void Tx::End() {
  // Dropped, not run: the transaction is over.
  owed_.clear();
  if (db_ != nullptr) {
    db_->Release();
    db_.reset();
  }
}

base::Status Tx::WithConnection(
    const std::function<base::Status(const Connection&)>& fn) {
  if (db_ == nullptr) return base::Fail(ErrorKind::kClosed, kTxEndedText);
  if (aborted_) return base::Fail(ErrorKind::kInternal, kTxAbortedText);
  if (!owed_.empty() && ahead_ == 0) ORVANE_RETURN_IF_ERROR(Settle());
  {
    // A transaction handed to another thread belongs to that thread from now
    // on.
    std::lock_guard lock(db_->mu_);
    db_->owner_ = std::this_thread::get_id();
  }
  base::Status st = fn(db_->conn_);
  if (!st && sqlite3_get_autocommit(db_->conn_.get()) != 0) aborted_ = true;
  return st;
}

base::Result<Stmt> Tx::Prepare(std::string_view sql) {
  Stmt out;
  ORVANE_RETURN_IF_ERROR(
      WithConnection([&](const Connection& conn) -> base::Status {
        ORVANE_ASSIGN_OR_RETURN(out, conn.Prepare(sql));
        return base::Ok();
      }));
  return out;
}

// The end callbacks run before the connection is released: whatever they
// publish about the committed rows is in place before any other thread can
// read or write the database, and transactions publish in commit order.
base::Status Tx::Commit() {
  if (db_ == nullptr) return base::Fail(ErrorKind::kClosed, kTxEndedText);
  if (aborted_) {
    // Still open when what it owed failed (SQLite itself rolls back only
    // after I/O errors and the like).
    (void)Rollback();
    return base::Fail(ErrorKind::kInternal, kTxAbortedText);
  }
  if (base::Status owed = Settle(); !owed) {
    (void)Rollback();
    return owed;
  }
  sqlite3* conn = db_->conn_.get();
  const bool group = db_->group_commit_;
  base::Status st = base::Ok();
  {
    std::optional<DeferLogSync> defer;
    if (group) defer.emplace(db_->LogFile());
    st = db_->conn_.ExecScript("COMMIT");
  }
  if (!st && sqlite3_get_autocommit(conn) == 0)
    (void)db_->conn_.ExecScript("ROLLBACK");
  // Every commit this transaction could have read, and its own.
  const uint64_t upto = db_->CommitsSoFar();
  RunEndCallbacks(st.has_value());
  std::shared_ptr<DB> db = db_;
  End();
  // The answer waits for the flush that covers the commit; the connection is
  // free meanwhile, so that the next writer's commit can share it.
  if (group && st) return db->AwaitDurable(upto);
  return st;
}

base::Status Tx::Rollback() {
  if (db_ == nullptr) return base::Ok();
  base::Status st = base::Ok();
  if (sqlite3_get_autocommit(db_->conn_.get()) == 0)
    st = db_->conn_.ExecScript("ROLLBACK");
  const uint64_t upto = db_->CommitsSoFar();
  RunEndCallbacks(false);
  std::shared_ptr<DB> db = db_;
  End();
  // A writer's transaction may have read commits of others not yet on disk;
  // nothing it learnt leaves before they are.
  if (db->group_commit_) (void)db->AwaitDurable(upto);
  return st;
}

base::Status Tx::Owe(std::string key, OwedWrite write) {
  if (db_ == nullptr) return base::Fail(ErrorKind::kClosed, kTxEndedText);
  while (owed_.size() >= kMaxOwed) ORVANE_RETURN_IF_ERROR(SettleOldest());
  owed_.push_back(Owed{std::move(key), std::move(write)});
  return base::Ok();
}

bool Tx::Owes(std::string_view key) const {
  return std::any_of(owed_.begin(), owed_.end(),
                     [&](const Owed& o) { return o.key == key; });
}

base::Status Tx::Settle() {
  while (!owed_.empty()) ORVANE_RETURN_IF_ERROR(SettleOldest());
  return base::Ok();
}

base::Status Tx::SettleOldest() {
  // Taken off first, and run ahead of the later ones: its own statements
  // would otherwise settle those before it.
  OwedWrite write = std::move(owed_.front().write);
  owed_.pop_front();
  base::Status st = [&] {
    Ahead ahead(*this);
    return write(*this);
  }();
  // Rows that depend on it are written already: without it the transaction
  // must not commit, and what is owed after it is dropped.
  if (!st) {
    aborted_ = true;
    owed_.clear();
  }
  return st;
}

void Tx::RunEndCallbacks(bool committed) {
  savepoints_.clear();
  std::vector<std::function<void(bool)>> fns = std::exchange(on_end_, {});
  for (auto& fn : fns) fn(committed);
}

void Tx::OnEnd(std::function<void(bool committed)> fn) {
  // A transaction that already ended has nothing left to publish.
  if (db_ == nullptr) {
    fn(false);
    return;
  }
  on_end_.push_back(std::move(fn));
}

namespace {
bool PlainIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}
}  // namespace

base::Status Tx::Savepoint(std::string_view name) {
  if (!PlainIdentifier(name))
    return base::Fail(ErrorKind::kInvalidArgument, "savepoint: bad name");
  ORVANE_RETURN_IF_ERROR(ExecScript(fmt::format("SAVEPOINT {}", name)));
  savepoints_.emplace_back(std::string(name), on_end_.size());
  return base::Ok();
}

base::Status Tx::RollbackTo(std::string_view name) {
  if (!PlainIdentifier(name))
    return base::Fail(ErrorKind::kInvalidArgument, "savepoint: bad name");
  auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(),
                         [&](const auto& s) { return s.first == name; });
  // Whatever the statement's outcome, the rows of the callbacks since the
  // savepoint are gone or the transaction is unusable: drop them either way.
  if (it != savepoints_.rend()) {
    size_t keep = it->second;
    savepoints_.erase(it.base(), savepoints_.end());
    std::vector<std::function<void(bool)>> dropped(
        std::make_move_iterator(on_end_.begin() + keep),
        std::make_move_iterator(on_end_.end()));
    on_end_.resize(keep);
    for (auto& fn : dropped) fn(false);
  }
  return ExecScript(fmt::format("ROLLBACK TO {}", name));
}

base::Status Tx::Release(std::string_view name) {
  if (!PlainIdentifier(name))
    return base::Fail(ErrorKind::kInvalidArgument, "savepoint: bad name");
  ORVANE_RETURN_IF_ERROR(ExecScript(fmt::format("RELEASE {}", name)));
  auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(),
                         [&](const auto& s) { return s.first == name; });
  if (it != savepoints_.rend())
    savepoints_.erase(std::next(it).base(), savepoints_.end());
  return base::Ok();
}

// ---- opening ----

sqliteuri::Params SqliteParams(const sqliteuri::Params& params) {
  sqliteuri::Params out = params;
  out.erase("_pragma");
  if (auto it = out.find("vfs"); it != out.end()) {
    for (std::string& v : it->second) {
      if (v == "os") {
        sqlite3_vfs* def = sqlite3_vfs_find("unix");
        if (def == nullptr) def = sqlite3_vfs_find(nullptr);
        if (def != nullptr) v = def->zName;
      }
    }
  }
  return out;
}

base::Result<std::shared_ptr<DB>> OpenDatabase(const std::string& path,
                                               const sqliteuri::Params& params,
                                               bool create) {
  std::vector<std::string> pragmas;
  if (auto it = params.find("_pragma"); it != params.end())
    pragmas = it->second;
  for (const std::string& p : pragmas) {
    if (!IsPragmaText(p)) {
      return base::Fail(ErrorKind::kInvalidArgument,
                        "unusable _pragma parameter");
    }
  }
  sqliteuri::Params key_params = params;
  key_params.erase("_pragma");

  auto opened = Connection::Open(
      sqliteuri::SqliteURI(path, SqliteParams(params)), create);
  if (!opened)
    return std::unexpected(WithoutSecrets(std::move(opened).error(), params));
  Connection conn = std::move(opened).value();
  for (const std::string& p : pragmas) {
    auto run = [&]() -> base::Status {
      ORVANE_ASSIGN_OR_RETURN(Stmt stmt, conn.Prepare("PRAGMA " + p));
      ORVANE_ASSIGN_OR_RETURN(bool row, stmt.Step());
      // journal_mode answers with the mode in force, which stays the old one
      // when the change is impossible: treat that as the failure it is.
      std::string_view name = std::string_view(p).substr(0, p.find('('));
      if (name == "journal_mode" && p.find('(') != std::string::npos) {
        std::string want =
            p.substr(p.find('(') + 1, p.size() - p.find('(') - 2);
        std::string got = row ? stmt.ColumnText(0) : "";
        if (!base::EqualsIgnoringAsciiCase(got, want)) {
          return base::Fail(ErrorKind::kInternal, "journal mode is " + got);
        }
      }
      return base::Ok();
    };
    // Switching a new file to WAL needs its exclusive lock. When two
    // connections open the same new file at once, SQLite answers "database is
    // locked" at once instead of calling the busy handler (each would wait for
    // the other), so the switch is retried here for as long as the busy
    // time-out would have waited.
    base::Status st = run();
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (!st && (sqlite3_errcode(conn.get()) & 0xff) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      st = run();
    }
    if (!st) {
      return std::unexpected(
          WithoutSecrets(std::move(st).error(), params).Wrap("pragma " + p));
    }
  }
  return std::shared_ptr<DB>(
      new DB(std::move(conn), path, std::move(key_params)));
}

}  // namespace orvane::appdb
