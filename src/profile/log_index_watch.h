// A read-only look at the header of an SQLite database's write-ahead log
// index (the "-shm" file), which every commit to the database rewrites, by
// any connection or program. Reading it takes no lock and no system call,
// where asking SQLite whether the database changed (data_version) opens a
// read transaction: two file-lock calls, and a turn on the connection that
// every request of the local server took to pass the sign-in gate.
//
//   LogIndexWatch watch(db_path);        // after the database is open
//   auto before = watch.Read();          // nullopt: ask SQLite instead
//   ... read what depends on the database ...
//   if (before && watch.Read() == before) { /* nothing was committed */ }
//
// Equal headers mean that no commit happened between the two reads: each one
// moves the log's end, its checksums or (when the log restarts) its salts.
// A header read while a commit writes it may mix old and new bytes; that
// differs from both and only costs the caller a query.
//
// The index file keeps its size while any connection to the database is
// open, so the mapping is safe as long as the caller's own connection is:
// Stop before closing it. Not thread-safe; callers serialise its use.
#ifndef ORVANE_PROFILE_LOG_INDEX_WATCH_H_
#define ORVANE_PROFILE_LOG_INDEX_WATCH_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::profile {

class LogIndexWatch {
 public:
  // Both copies of the header, as SQLite keeps them.
  using Header = std::array<uint64_t, 12>;

  explicit LogIndexWatch(std::string db_path);
  LogIndexWatch(const LogIndexWatch&) = delete;
  LogIndexWatch& operator=(const LogIndexWatch&) = delete;
  ~LogIndexWatch();

  // The header now, or nullopt when the index cannot be read (the database
  // keeps no write-ahead log, or the watch was stopped).
  std::optional<Header> Read();
  // Unmaps the index for good.
  void Stop();

 private:
  const std::string path_;  // the index file
  const uint64_t* map_ = nullptr;
  bool tried_ = false;  // mapping was attempted
  bool stopped_ = false;
};

}  // namespace orvane::profile

#endif  // ORVANE_PROFILE_LOG_INDEX_WATCH_H_
