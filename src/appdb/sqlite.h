// The one SQLite layer of the program: RAII owners of sqlite3* and
// sqlite3_stmt*, bound arguments, rows read into values, and `DB`, a database
// used through exactly one connection behind a lock that knows its owning
// thread.
//
// Every statement binds its values:
//   db->Exec("UPDATE docs SET title = ? WHERE doc_uuid = ?", title, uuid);
//   ORVANE_ASSIGN_OR_RETURN(
//       auto row, db->QueryRow("SELECT title FROM docs WHERE doc_uuid = ?",
//       id));
//   if (!row) return NotFound();  // no row; SQL failures are errors
//   std::string title = row->Text(0);
// Work that needs several statements to be atomic takes a transaction and sends
// every statement through it; the transaction rolls back unless committed:
//   ORVANE_ASSIGN_OR_RETURN(Tx tx, db->Begin());
//   ORVANE_RETURN_IF_ERROR(tx.Exec(...));
//   ORVANE_RETURN_IF_ERROR(tx.Commit());
// While a thread holds a transaction, a statement it sends to the DB itself
// fails at once with kInUse ("database in use by this transaction") instead of
// waiting for ever; other threads wait until the transaction ends.
#ifndef ORVANE_APPDB_SQLITE_H_
#define ORVANE_APPDB_SQLITE_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"
#include "sqliteuri/uri.h"

struct sqlite3;
struct sqlite3_context;
struct sqlite3_file;
struct sqlite3_stmt;
struct sqlite3_value;

namespace orvane::appdb {

// Bytes to bind as a BLOB (a plain string binds as TEXT). The view must outlive
// the call.
struct Blob {
  std::string_view bytes;
};

// One argument of a statement. Text and blobs are views into the caller's
// values, which live until the end of the full expression that runs the
// statement.
using Arg =
    std::variant<std::nullptr_t, int64_t, double, std::string_view, Blob>;

// Conversions of the argument types statements accept: integers and bool (as
// 0/1), floating point, text (std::string, std::string_view, const char*),
// Blob, nullptr/std::nullopt (NULL) and std::optional of any of these (NULL
// when empty).
inline Arg ToArg(std::nullptr_t) { return nullptr; }
inline Arg ToArg(std::nullopt_t) { return nullptr; }
inline Arg ToArg(const std::string& s) { return std::string_view(s); }
inline Arg ToArg(std::string_view s) { return s; }
inline Arg ToArg(const char* s) {
  return s == nullptr ? Arg(nullptr) : Arg(std::string_view(s));
}
inline Arg ToArg(Blob b) { return b; }
inline Arg ToArg(const Arg& a) { return a; }
template <typename T>
requires std::is_integral_v<T> Arg ToArg(T v) {
  return static_cast<int64_t>(v);
}
template <typename T>
requires std::is_floating_point_v<T> Arg ToArg(T v) {
  return static_cast<double>(v);
}
template <typename T>
Arg ToArg(const std::optional<T>& v) {
  return v.has_value() ? ToArg(*v) : Arg(nullptr);
}

// Quotes an SQL identifier (a table or column name that comes from a design) in
// double quotes, doubling any double quote inside. Check the name against the
// design before using it.
std::string QuoteIdent(std::string_view name);

// The SQLite error of a connection as a base::Error: its message is SQLite's,
// its kind kIo for I/O, disk-full and cannot-open failures and kInternal
// otherwise.
base::Error SqliteError(sqlite3* db, int rc);

// The error unchanged, or with its message withheld when it contains the value
// of a key parameter of `params` (raw or URI-encoded): SQLite names files, and
// so URIs, in some errors.
base::Error WithoutSecrets(base::Error err, const sqliteuri::Params& params);

// One result row, read out of the statement so it stays valid after the
// statement moves on. Getters convert the way SQLite's column functions do:
// NULL reads as 0 or "", a number as its decimal text, a text as the number it
// starts with.
class Row {
 public:
  int size() const { return static_cast<int>(cells_.size()); }
  bool IsNull(int i) const;
  int64_t Int64(int i) const;
  double Double(int i) const;
  std::string Text(int i) const;
  // The bytes of a BLOB (or of a text) column.
  std::string Blob(int i) const;
  std::optional<std::string> NullableText(int i) const;
  std::optional<int64_t> NullableInt64(int i) const;
  std::optional<double> NullableDouble(int i) const;

 private:
  friend class Stmt;
  struct Value {
    enum class Type { kNull, kInt, kFloat, kText, kBlob } type = Type::kNull;
    int64_t i = 0;
    double d = 0;
    std::string s;
  };
  const Value& At(int i) const;
  std::vector<Value> cells_;
};

// A prepared statement (owns its sqlite3_stmt*). Parameters are 1-based,
// columns 0-based.
class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

  base::Status Bind(int index, const Arg& arg);
  // Binds args to parameters 1..n; the count must match the statement's
  // parameters.
  base::Status BindAll(std::span<const Arg> args);
  // Runs the statement one step: true when a row is available, false when done.
  base::Result<bool> Step();
  base::Status Reset();

  int ColumnCount() const;
  bool ColumnIsNull(int i) const;
  int64_t ColumnInt64(int i) const;
  double ColumnDouble(int i) const;
  std::string ColumnText(int i) const;
  std::optional<std::string> ColumnNullableText(int i) const;
  std::string ColumnBlob(int i) const;
  // The current row as a Row.
  Row ReadRow() const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement taken from a connection's cache for one run: reset, with its
// bindings cleared, when the lease ends. A statement that was not cached is
// owned by the lease and finalized with it.
class StmtLease {
 public:
  StmtLease(StmtLease&& other) noexcept;
  StmtLease& operator=(StmtLease&&) = delete;
  StmtLease(const StmtLease&) = delete;
  StmtLease& operator=(const StmtLease&) = delete;
  ~StmtLease();

  Stmt& operator*() { return cached_ != nullptr ? *cached_ : own_; }
  Stmt* operator->() { return &**this; }

 private:
  friend class Connection;
  StmtLease(Stmt* cached, bool* busy) : cached_(cached), busy_(busy) {}
  explicit StmtLease(Stmt own) : own_(std::move(own)) {}

  Stmt* cached_ = nullptr;
  bool* busy_ = nullptr;
  Stmt own_;
};

// An open sqlite3* (closed by the destructor). Not safe for use by two threads
// at once: the DB below serialises its use.
class Connection {
 public:
  Connection() = default;
  // Opens `uri` (an SQLite "file:" URI) with SQLITE_OPEN_URI and
  // SQLITE_OPEN_READWRITE, plus SQLITE_OPEN_CREATE when `create`. The error is
  // SQLite's: pass it through WithoutSecrets.
  static base::Result<Connection> Open(const std::string& uri, bool create);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  // Compiles one statement; trailing text other than white space or comments is
  // refused.
  base::Result<Stmt> Prepare(std::string_view sql) const;
  // The compiled statement for `sql` from the connection's cache, compiled
  // on first use. Compiling costs more than running most statements, and the
  // program sends the same few texts over and over. A text whose statement is
  // in use (a statement run for each row of the same one) gets a fresh one.
  base::Result<StmtLease> Use(std::string_view sql) const;
  // Runs a script of several statements without arguments.
  base::Status ExecScript(std::string_view sql) const;
  void Close();

 private:
  struct Cached {
    Stmt stmt;
    bool busy = false;
  };
  // Statements kept at most; when full, the idle ones are dropped.
  static constexpr size_t kMaxCached = 128;

  sqlite3* db_ = nullptr;
  mutable std::unordered_map<std::string, std::unique_ptr<Cached>> cache_;
};

struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

using Rows = std::vector<Row>;
// Called for each row; an error stops the iteration and is returned.
using RowFn = std::function<base::Status(const Row&)>;

// What statements run on: a DB or a transaction on it. The variadic forms bind
// their arguments in order to the statement's "?" parameters.
class Querier {
 public:
  virtual ~Querier() = default;

  template <typename... A>
  base::Result<ExecResult> Exec(std::string_view sql, const A&... args) {
    std::array<Arg, sizeof...(A)> a = {ToArg(args)...};
    return ExecArgs(sql, a);
  }
  // Every row, read into memory.
  template <typename... A>
  base::Result<Rows> Query(std::string_view sql, const A&... args) {
    std::array<Arg, sizeof...(A)> a = {ToArg(args)...};
    return QueryArgs(sql, a);
  }
  // The first row, or std::nullopt when there is none (an SQL failure is an
  // error).
  template <typename... A>
  base::Result<std::optional<Row>> QueryRow(std::string_view sql,
                                            const A&... args) {
    std::array<Arg, sizeof...(A)> a = {ToArg(args)...};
    return QueryRowArgs(sql, a);
  }
  // Streams the rows to fn without reading them all into memory. fn runs while
  // the connection is held: it must not send statements to the same DB (they
  // would fail with kInUse); inside a transaction it may use the transaction.
  template <typename... A>
  base::Status QueryEach(std::string_view sql, const RowFn& fn,
                         const A&... args) {
    std::array<Arg, sizeof...(A)> a = {ToArg(args)...};
    return QueryEachArgs(sql, a, fn);
  }

  base::Result<ExecResult> ExecArgs(std::string_view sql,
                                    std::span<const Arg> args);
  base::Result<Rows> QueryArgs(std::string_view sql, std::span<const Arg> args);
  base::Result<std::optional<Row>> QueryRowArgs(std::string_view sql,
                                                std::span<const Arg> args);
  base::Status QueryEachArgs(std::string_view sql, std::span<const Arg> args,
                             const RowFn& fn);
  // Runs a script of several statements without arguments (schema migrations).
  base::Status ExecScript(std::string_view sql);

 protected:
  // Runs fn on the connection while holding whatever guards it.
  virtual base::Status WithConnection(
      const std::function<base::Status(const Connection&)>& fn) = 0;
};

class Tx;
class Checkpointer;

// A database used through one connection. Shared-owned: create it with
// OpenDatabase (or the app database's Open/Create) and pass std::shared_ptr<DB>
// around. Safe to use from many threads; statements are serialised. After Close
// every call fails with kClosed.
class DB : public Querier, public std::enable_shared_from_this<DB> {
 public:
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The file path the database was opened from.
  const std::string& Path() const { return path_; }
  // The URI parameters other than "_pragma" the file was opened with (for an
  // app database: empty, or vfs and hexkey/textkey). Secret: never log them.
  const sqliteuri::Params& KeyParams() const { return key_params_; }

  // Begins a deferred ("BEGIN") or immediate ("BEGIN IMMEDIATE") transaction.
  // The returned Tx holds the connection until it commits or rolls back.
  base::Result<Tx> Begin();
  base::Result<Tx> BeginImmediate();

  // A scalar SQL function on this database's connection. `fn` reaches the
  // connection (const Connection*) through sqlite3_user_data, to run
  // statements of its own while the statement that called it holds the
  // connection. Only SQL the program sends can call it (not views, triggers
  // or schema expressions). Error: "add function <name>: ...".
  using ScalarFn = void (*)(sqlite3_context*, int, sqlite3_value**);
  base::Status AddFunction(const char* name, int nargs, ScalarFn fn);

  // Hands the log's checkpoints to `ckpt` (see checkpointer.h), replacing the
  // one handed over before (which is stopped) and SQLite's automatic
  // checkpoint. Close stops it before the connection closes.
  base::Status UseCheckpointer(std::unique_ptr<Checkpointer> ckpt);

  // Group commit, for a database whose checkpointer is installed and whose
  // connection leaves its commits' log flush to this DB: with
  // "synchronous=NORMAL", or encrypted under the encrypting layer's
  // DeferLogSync. Call once, before other threads use the database.
  //
  // A commit then writes its frames to the log without flushing them to disk,
  // and lets go of the connection. When the next in line is a writer
  // (BeginImmediate), it goes first and its commit joins the same flush; when
  // no one is waiting, or the next one only reads (any other statement or
  // transaction, and Close), the log is flushed first, once for every commit
  // that reached it. A commit (Tx::Commit, or a statement that wrote) returns
  // only after a flush that covers it has completed, and a transaction's
  // Commit or Rollback also waits for every commit before it: so no thread
  // returns from the database with a commit that is not on disk, except a
  // writer still inside its own transaction, whose answer waits in turn.
  // A failed flush fails every commit waiting on it, and the database for
  // good: the commits it covered are in the log but maybe not on disk, and
  // a later flush could not prove otherwise, so every later call fails with
  // kIo until the database is opened again (which recovers the log from
  // what the disk holds).
  void EnableGroupCommit();

  // Makes every commit so far durable (nothing when group commit is off).
  base::Status Flush();

  // A run of transactions answered as one, such as the workflows a write
  // fires: while one lives on a thread, that thread's commits to this
  // database return without waiting for their flush and its reads do not
  // flush first, so that the run's commits share flushes; Finish (or the
  // destructor) then flushes every commit so far and gives the result. What
  // the thread learns inside must not leave the process before Finish.
  // Other threads are unaffected: their reads still flush first.
  class LaterFlush {
   public:
    explicit LaterFlush(DB& db);
    ~LaterFlush();
    LaterFlush(const LaterFlush&) = delete;
    LaterFlush& operator=(const LaterFlush&) = delete;
    base::Status Finish();

   private:
    DB* db_;
    const DB* previous_;
    bool finished_ = false;
  };

  struct FlushStats {
    uint64_t commits = 0;  // commits of the connection to its log
    uint64_t flushes = 0;  // disk flushes the group commit made
  };
  FlushStats flush_stats() const;
  // Threads waiting for the connection now.
  int Waiting() const;

  // Closes the connection, waiting for a running statement or transaction of
  // another thread. Idempotent. Fails with kInUse when called by the thread
  // that holds a transaction.
  base::Status Close();
  bool IsClosed() const;

 protected:
  base::Status WithConnection(
      const std::function<base::Status(const Connection&)>& fn) override;

 private:
  friend class Tx;
  friend base::Result<std::shared_ptr<DB>> OpenDatabase(
      const std::string&, const sqliteuri::Params&, bool);
  DB(Connection conn, std::string path, sqliteuri::Params key_params);

  // Who takes the connection: a writer's transaction joins the commits not
  // yet flushed; anyone else (a reader) has them flushed first.
  enum class Turn { kReader, kWriter, kClose };
  // The connection lock: held for one statement, or for a whole transaction.
  base::Status Acquire(Turn turn = Turn::kReader);
  // Lets go of the connection, flushing the log first when commits wait for
  // it and no one else has asked for the connection.
  void Release();
  base::Result<Tx> BeginWith(std::string_view sql, Turn turn);

  // Group commit (see EnableGroupCommit). Called while holding the connection.
  uint64_t CommitsSoFar() const;
  sqlite3_file* LogFile() const;
  // Syncs the log for every commit made so far.
  base::Status FlushHeld();
  // Waits until the commits up to `upto` are on disk (not inside this
  // thread's LaterFlush).
  base::Status AwaitDurable(uint64_t upto);
  // Whether this thread is inside a LaterFlush of this database.
  bool FlushLater() const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::thread::id owner_;
  // Tickets of Acquire: the one it hands out next, and the one whose turn it
  // is.
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  bool closed_ = false;

  bool group_commit_ = false;
  // Under mu_: commits known to be on disk, flushes made, and the failure of
  // a flush, which fails the database for good.
  uint64_t flushed_ = 0;
  uint64_t flushes_ = 0;
  std::optional<base::Error> flush_error_;
  int durable_waiters_ = 0;  // threads in AwaitDurable
  std::condition_variable durable_cv_;

  Connection conn_;
  std::string path_;
  sqliteuri::Params key_params_;
  // Used by conn_'s commits: stopped and detached before conn_ closes.
  std::unique_ptr<Checkpointer> checkpointer_;
};

// A transaction on a DB (move-only). Rolls back in its destructor unless
// committed. After Commit or Rollback every call fails with kClosed. If SQLite
// rolls the transaction back by itself after a failed statement (disk full, I/O
// error), later statements fail instead of running outside any transaction.
class Tx : public Querier {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&& other) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx() override;

  base::Status Commit();
  // Rolls back; does nothing when the transaction already ended.
  base::Status Rollback();

  // A statement to run many times in this transaction (bulk writes): bind,
  // step, reset. It must be destroyed before the transaction ends.
  base::Result<Stmt> Prepare(std::string_view sql);

  // Runs fn once the transaction has ended: with true after a successful
  // COMMIT, with false after any rollback (explicit, failed commit,
  // destructor). Callbacks run in registration order, while this thread still
  // holds the connection: what they publish is in place before any other
  // thread reaches the database, and transactions publish in commit order.
  // fn must not use the database (a statement would fail with kInUse). Work
  // that is only valid while what it derived from is in the database (an
  // in-memory copy of written rows) publishes on true and drops on false. On a
  // transaction that already ended, fn runs at once with false.
  void OnEnd(std::function<void(bool committed)> fn);

  // Savepoints that keep the end callbacks in step with the rows they cover:
  // RollbackTo runs, with false and at once, the callbacks registered since
  // the savepoint was opened, and forgets them. Release keeps them for the
  // transaction's end. The name must be a plain identifier.
  base::Status Savepoint(std::string_view name);
  base::Status RollbackTo(std::string_view name);
  base::Status Release(std::string_view name);

  // A write the transaction owes: its writer goes on with other statements
  // (and the next records') while what the write needs is still being made
  // on another thread. Owed writes run once each, in the order owed: all of
  // them before the next statement of the transaction that is not inside an
  // Ahead scope (savepoints included) and before COMMIT, and the oldest
  // whenever more than kMaxOwed would be owed; a rollback drops them. So no
  // statement outside Ahead scopes ever reads the database without them.
  // Several owed at once give the other thread time to make each one's
  // input while later records are written, and let it take several in one
  // wake. When one fails, the statement that ran it fails and the
  // transaction can only roll back. `key` names what it writes (a record's
  // uuid), for Owes. An owed write's own statements run without settling the
  // writes owed after it, so it must not read what they write. A statement
  // prepared with Prepare before the write was owed does not settle it when
  // stepped later: prepare it again.
  using OwedWrite = std::move_only_function<base::Status(Querier&)>;
  static constexpr size_t kMaxOwed = 16;
  base::Status Owe(std::string key, OwedWrite write);
  // Runs every owed write now, if any.
  base::Status Settle();
  // Whether an owed write is for `key`.
  bool Owes(std::string_view key) const;
  // Whether any write is owed.
  bool OwesAny() const { return !owed_.empty(); }

  // While one lives, statements of the transaction run without settling the
  // owed write first. Only for statements that cannot read what it writes.
  class Ahead {
   public:
    explicit Ahead(Tx& tx) : tx_(tx) { ++tx_.ahead_; }
    ~Ahead() { --tx_.ahead_; }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

   private:
    Tx& tx_;
  };

 protected:
  base::Status WithConnection(
      const std::function<base::Status(const Connection&)>& fn) override;

 private:
  friend class DB;
  explicit Tx(std::shared_ptr<DB> db) : db_(std::move(db)) {}
  void End();

  // Runs and clears every end callback.
  void RunEndCallbacks(bool committed);

  std::shared_ptr<DB> db_;  // null once ended
  bool aborted_ = false;
  std::vector<std::function<void(bool)>> on_end_;
  // Open savepoints, innermost last, with the number of end callbacks
  // registered when each was opened.
  std::vector<std::pair<std::string, size_t>> savepoints_;
  // Runs the oldest owed write.
  base::Status SettleOldest();

  struct Owed {
    std::string key;
    OwedWrite write;
  };
  std::deque<Owed> owed_;
  int ahead_ = 0;
};

// Opens the database file at `path` through one connection. `params` are URI
// parameters: each "_pragma" value ("busy_timeout(5000)") is run as "PRAGMA
// <value>" on the new connection, in order, and never shown to SQLite as a
// parameter; "vfs" = "os" names the plain file layer (SQLite's "unix" VFS);
// the others (vfs, keys) are passed in the URI and kept as the DB's KeyParams.
// With `create` a missing file is created. Error texts never contain the URI or
// a parameter value.
base::Result<std::shared_ptr<DB>> OpenDatabase(const std::string& path,
                                               const sqliteuri::Params& params,
                                               bool create);

// The URI parameters as SQLite must see them: without "_pragma", and "vfs" =
// "os" replaced by SQLite's plain "unix" VFS.
sqliteuri::Params SqliteParams(const sqliteuri::Params& params);

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_SQLITE_H_
