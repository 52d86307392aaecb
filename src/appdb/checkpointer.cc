#include "appdb/checkpointer.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "appdb/encrypting_vfs.h"
#include "base/log.h"

namespace orvane::appdb {

constexpr char kLogArea[] = "appdb";

namespace {

constexpr int64_t kLogHeader = 32;
constexpr int64_t kFrameHeader = 24;
// Zeros go ahead of the log in whole chunks, so that the blocks of the file
// are written whole.
constexpr int64_t kChunk = 64 * 1024;

int64_t RoundUpToChunk(int64_t n) { return (n + kChunk - 1) / kChunk * kChunk; }

// The bytes of a log that holds `pages` frames of `page_size` bytes.
int64_t LogBytes(int64_t pages, int64_t page_size) {
  return kLogHeader + pages * (page_size + kFrameHeader);
}

// Checkpoints are housekeeping that may run late, and a late one costs only a
// longer log. At its normal priority the thread took turns of several
// milliseconds from the writer and from the side thread the writer waits on;
// a lower one gives it the time they leave. (Linux gives threads their own
// priority; elsewhere it keeps the process's.)
void LowerThisThreadsPriority() {
#if defined(__linux__)
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

Checkpointer::Checkpointer(std::string path, sqliteuri::Params params,
                           Options options)
    : path_(std::move(path)),
      params_(std::move(params)),
      options_(options),
      thread_([this] { Run(); }) {
  if (options_.log_reserve > 0)
    zeros_thread_ = std::thread([this] { RunZeros(); });
}

Checkpointer::~Checkpointer() { Stop(); }

void Checkpointer::Install(sqlite3* writer) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(writer, "PRAGMA page_size", -1, &stmt, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    page_size_ = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  if (sqlite3_filename file = sqlite3_db_filename(writer, "main");
      file != nullptr && *file != '\0') {
    wal_name_ = sqlite3_filename_wal(file);
  }
  // Replaces the hook that "PRAGMA wal_autocheckpoint" installed.
  sqlite3_wal_hook(writer, &Checkpointer::Hook, this);
  if (options_.log_reserve > 0) {
    // A log that starts over is cut back to what one cycle fills: the frames
    // up to the checkpoint's mark and the zeros kept past them. Cut back to
    // the reserve alone, every byte beyond it was written as zeros (and
    // synced) again each cycle before frames overwrote it, about as many
    // bytes as the frames themselves. Closing the app removes the log.
    const int64_t limit = RoundUpToChunk(LogBytes(options_.pages, page_size_) +
                                         options_.log_reserve);
    (void)sqlite3_exec(
        writer, fmt::format("PRAGMA journal_size_limit={}", limit).c_str(),
        nullptr, nullptr, nullptr);
  }
}

void Checkpointer::Uninstall(sqlite3* writer) {
  sqlite3_wal_hook(writer, nullptr, nullptr);
  Stop();
}

void Checkpointer::KeepLogAhead(sqlite3* db, const char* name, int pages) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, name, SQLITE_FCNTL_JOURNAL_POINTER, &log) !=
          SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    return;
  }
  sqlite3_int64 size = 0;
  if (log->pMethods->xFileSize(log, &size) != SQLITE_OK) return;
  const int64_t used = LogBytes(pages, page_size_);
  if (size - used >= options_.log_reserve / 2) return;
  const int64_t end = RoundUpToChunk(used + options_.log_reserve);
  if (!wal_name_.empty() && log->pMethods->xFileControl(log, kZerosAsideControl,
                                                        nullptr) == SQLITE_OK) {
    // Writing them here took a fifth of the commits' time, and their flush
    // went with the next commit's.
    {
      std::lock_guard lock(mu_);
      zeros_to_ = end;
      zeros_min_ = size;
    }
    cv_.notify_all();
    return;
  }
  // A plain log gets them here, in the commit.
  static const std::string kZeros(kChunk, '\0');
  for (int64_t at = size; at < end;) {
    const int64_t n = std::min(kChunk - at % kChunk, end - at);
    if (log->pMethods->xWrite(log, kZeros.data(), static_cast<int>(n), at) !=
        SQLITE_OK) {
      return;
    }
    at += n;
  }
}

int Checkpointer::Hook(void* arg, sqlite3* db, const char* name, int pages) {
  auto* self = static_cast<Checkpointer*>(arg);
  self->commits_.fetch_add(1, std::memory_order_acq_rel);
  if (self->options_.log_reserve > 0) self->KeepLogAhead(db, name, pages);
  if (pages >= self->options_.fallback_pages) {
    // The log must be on disk before its frames are copied into the database,
    // even when the commit that got here leaves its own flush to the group.
    DeferLogSync real_syncs(nullptr);
    // The thread is far behind or failing: keep the log from growing without
    // bound, as SQLite's own automatic checkpoint would. Its result is not the
    // commit's, which has happened. A copy the thread has under way would
    // make this one busy; it ends by itself (it copies only the frames there
    // were when it began), so wait for it.
    std::lock_guard copying(self->copy_mu_);
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE,
                                    nullptr, nullptr);
    std::lock_guard lock(self->mu_);
    ++self->stats_.fallback;
    return SQLITE_OK;
  }
  if (pages >= self->options_.pages) {
    // Runs inside the commit: only a flag and a wake-up. Fewer pages than at
    // the last wake: the log started over since.
    const int step = self->options_.step_pages;
    const bool wake =
        step <= 0 || pages < self->woken_at_ || pages >= self->woken_at_ + step;
    bool notify = wake;
    {
      std::lock_guard lock(self->mu_);
      if (wake) {
        self->wanted_ = true;
        self->woken_at_ = pages;
      } else {
        // The thread watches for the commits to pause.
        notify = !std::exchange(self->pending_, true);
      }
    }
    if (notify) self->cv_.notify_all();
  }
  return SQLITE_OK;
}

void Checkpointer::Run() {
  LowerThisThreadsPriority();
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (!WaitForWork(lock)) break;
      wanted_ = false;
      pending_ = false;
    }
    CheckpointOnce();
  }
  std::lock_guard lock(mu_);
  conn_.Close();
}

bool Checkpointer::WaitForWork(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (stopping_) return false;
    if (held_) {
      cv_.wait(lock);
    } else if (wanted_) {
      return true;
    } else if (pending_) {
      // Commits added less than a step since the last wake. Once they pause,
      // copy it all: a complete pass lets the next write start the log over.
      const uint64_t before = commits_.load(std::memory_order_acquire);
      if (!cv_.wait_for(lock, options_.quiet,
                        [&] { return stopping_ || held_ || wanted_; }) &&
          commits_.load(std::memory_order_acquire) == before) {
        return true;
      }
    } else {
      cv_.wait(lock);
    }
  }
}

void Checkpointer::RunZeros() {
  LowerThisThreadsPriority();
  for (;;) {
    int64_t end, min_size;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || zeros_to_ > 0; });
      if (stopping_) break;
      end = std::exchange(zeros_to_, 0);
      min_size = zeros_min_;
    }
    if (base::Status st = ExtendLogAhead(wal_name_, end, min_size); !st) {
      // The commits append to the log instead; they ask again.
      base::LogStepFailed(kLogArea, "keep log ahead of " + path_,
                          std::move(st).error());
    }
  }
}

void Checkpointer::CheckpointOnce() {
  if (conn_.get() == nullptr) {
    // Opened here rather than with the database: stretching a pass phrase for
    // a second connection costs as much as the first, and most apps never
    // write enough to need a checkpoint.
    base::Status opened = OpenConnection();
    if (!opened) {
      base::LogStepFailed(kLogArea, "open background checkpoint of " + path_,
                          WithoutSecrets(std::move(opened).error(), params_));
      std::lock_guard lock(mu_);
      ++stats_.failed;
      return;
    }
  }
  int rc;
  {
    std::lock_guard copying(copy_mu_);
    rc = sqlite3_wal_checkpoint_v2(conn_.get(), nullptr,
                                   SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  std::lock_guard lock(mu_);
  // A passive checkpoint meets readers and the writer all the time (busy), and
  // Stop interrupts it; the next commit past the mark asks again.
  if (rc == SQLITE_OK) {
    ++stats_.background;
  } else if ((rc & 0xff) != SQLITE_BUSY && !stopping_) {
    ++stats_.failed;
    base::LogStepFailed(kLogArea, "background checkpoint of " + path_,
                        WithoutSecrets(SqliteError(conn_.get(), rc), params_));
  }
}

base::Status Checkpointer::OpenConnection() {
  ORVANE_ASSIGN_OR_RETURN(
      Connection conn,
      Connection::Open(sqliteuri::SqliteURI(path_, SqliteParams(params_)),
                       /*create=*/false));
  ORVANE_RETURN_IF_ERROR(conn.ExecScript(
      fmt::format("PRAGMA synchronous={}", options_.synchronous)));
  std::lock_guard lock(mu_);
  conn_ = std::move(conn);
  return base::Ok();
}

void Checkpointer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (conn_.get() != nullptr) sqlite3_interrupt(conn_.get());
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (zeros_thread_.joinable()) zeros_thread_.join();
}

Checkpointer::Stats Checkpointer::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void Checkpointer::HoldForTest(bool held) {
  {
    std::lock_guard lock(mu_);
    held_ = held;
  }
  cv_.notify_all();
}

}  // namespace orvane::appdb
