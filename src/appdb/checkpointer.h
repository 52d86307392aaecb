// Empties an app database's write-ahead log into the database on a thread of
// its own, so that the thread that commits does not copy the log itself.
//
// The writing connection's commit tells the checkpointer once the log holds
// `pages` pages, and again each time the log has grown by `step_pages` since
// (or once commits pause); the checkpointer's thread then runs a passive
// checkpoint through a second connection to the same file (opened on first
// use, with the same file layer and key). The writer still starts the log over,
// and cuts it back, at its first write after a complete checkpoint. Should the
// log reach `fallback_pages` all the same (the thread lags behind, or its
// checkpoints fail), the committing thread checkpoints it itself, as it would
// without a checkpointer, after any copy the thread has under way.
//
//   auto ckpt = std::make_unique<Checkpointer>(db->Path(), db->KeyParams(),
//                                              Checkpointer::Options{...});
//   ORVANE_RETURN_IF_ERROR(db->UseCheckpointer(std::move(ckpt)));
//   ... the DB stops it on Close ...
#ifndef ORVANE_APPDB_CHECKPOINTER_H_
#define ORVANE_APPDB_CHECKPOINTER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "appdb/sqlite.h"
#include "base/error.h"
#include "sqliteuri/uri.h"

namespace orvane::appdb {

class Checkpointer {
 public:
  struct Options {
    // Log pages after which a commit wakes the thread.
    int pages = 0;
    // Log pages after which the committing thread checkpoints itself.
    int fallback_pages = 0;
    // Pages the log grows by, past `pages`, before a commit wakes the thread
    // again; 0: every commit past `pages` wakes it. Under steady commits a
    // pass rarely ends before the next commit, so the log does not start over
    // and, woken by every commit, the thread ran a pass of a few frames and
    // two syncs every few commits, beside the commits' own flushes.
    int step_pages = 0;
    // With a step: how long commits must pause before the thread copies what
    // the commits since its last wake added, so that the log starts over at
    // the next write rather than after another step.
    std::chrono::milliseconds quiet{20};
    // The "PRAGMA synchronous" value of the checkpointing connection: the
    // writer's, so that a checkpoint syncs the way the writer's own would.
    int synchronous = 2;
    // Bytes of written (zero) log the writer keeps beyond the end of what the
    // log holds; 0 for none. A commit that appends to a file makes its flush
    // write the file system's journal as well (the file's length and its new
    // blocks); one that writes over blocks already there flushes only its
    // own pages. The log is started over after a complete checkpoint, so the
    // blocks are reused; when it is, it is cut back (Install sets
    // journal_size_limit) to `pages` frames and this reserve, whole 64 KiB
    // chunks, and so keeps what one cycle fills. An encrypted log has its
    // layer write them as zero blocks, which it reads back as zeros without
    // deciphering them, on a thread of their own between the writer's
    // transactions (ExtendLogAhead); a plain log gets them in the commit.
    int64_t log_reserve = 0;
  };
  struct Stats {
    int64_t background = 0;  // checkpoints the thread ran (not busy, no error)
    int64_t failed = 0;      // the thread's open or checkpoint errors
    int64_t fallback = 0;    // checkpoints the committing thread ran itself
  };

  // Starts the thread. `params` are the key parameters of the database's
  // connection (secret: kept only to open the second connection).
  Checkpointer(std::string path, sqliteuri::Params params, Options options);
  // Stops the thread (see Stop).
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Makes this the commit hook of the writing connection `writer`, in place
  // of SQLite's own automatic checkpoint, and (with a log_reserve) sets the
  // length its log is cut back to. Call while holding the connection.
  void Install(sqlite3* writer);
  // Detaches from `writer` (back to no automatic checkpoint) and stops.
  void Uninstall(sqlite3* writer);

  // Interrupts a running checkpoint, waits for the thread to end and closes
  // the second connection. Idempotent. The hook only signals afterwards.
  void Stop();

  Stats stats() const;

  // Commits the writing connection has made to the log since Install; the
  // database's group commit counts what its flushes cover by it.
  uint64_t Commits() const { return commits_.load(std::memory_order_acquire); }

  // Tests: while held, the thread starts no checkpoint (the lagging thread
  // the fallback is for).
  void HoldForTest(bool held);

 private:
  static int Hook(void* self, sqlite3* db, const char* name, int pages);
  // Has zeros written past the end of the log of `db` when fewer than half
  // of options_.log_reserve bytes follow its `pages` frames: asks the zeros'
  // thread for them when the log's layer writes them aside, or else writes
  // them in the commit (the writer holds the log, so nothing else writes
  // it). A failure leaves the log as it is, as the frames written are not
  // touched.
  void KeepLogAhead(sqlite3* db, const char* name, int pages);
  void Run();
  // Waits, holding `lock` on mu_, until the thread should run a pass (true)
  // or stop (false).
  bool WaitForWork(std::unique_lock<std::mutex>& lock);
  // The zeros' thread: extends the log as KeepLogAhead asks, off the commit.
  void RunZeros();
  // One passive checkpoint through the second connection, opened first if
  // need be.
  void CheckpointOnce();
  base::Status OpenConnection();

  const std::string path_;
  const sqliteuri::Params params_;
  const Options options_;

  // Held by the thread while it copies the log. Only one checkpoint of a log
  // runs at a time, so the fallback waits here for the thread's copy to end
  // rather than finding it busy and letting the log grow for as long as a
  // slow (lower-priority) thread keeps copying.
  std::mutex copy_mu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool wanted_ = false;  // a commit passed `pages` since the last run began
  // A commit past `pages` since the last run began that did not wake the
  // thread (it was within a step of the last wake).
  bool pending_ = false;
  // Log pages at the commit that last woke the thread (the hook's, which
  // only the writing connection's commits run, one at a time).
  int woken_at_ = 0;
  // Asked of the zeros' thread: the log's length to reach (0: nothing), and
  // its length when asked, below which it was cut back since.
  int64_t zeros_to_ = 0;
  int64_t zeros_min_ = 0;
  bool held_ = false;
  bool stopping_ = false;
  // The second connection: opened, used and closed by the thread only (set
  // and closed under mu_, so that Stop can interrupt it).
  Connection conn_;
  Stats stats_;
  std::atomic<uint64_t> commits_ = 0;
  // The writer's page size (a log frame is a page and a 24-byte header),
  // read at Install.
  int64_t page_size_ = 4096;
  // The writer's log as SQLite opens it, read at Install.
  std::string wal_name_;

  std::thread thread_;
  std::thread zeros_thread_;
};

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_CHECKPOINTER_H_
