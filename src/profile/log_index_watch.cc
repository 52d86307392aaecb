#include "profile/log_index_watch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace orvane::profile {
namespace {

// The part of the index mapped: the two header copies lie at its start.
constexpr size_t kMapped = 4096;

}  // namespace

LogIndexWatch::LogIndexWatch(std::string db_path)
    : path_(std::move(db_path) + "-shm") {}

LogIndexWatch::~LogIndexWatch() { Stop(); }

void LogIndexWatch::Stop() {
  stopped_ = true;
  if (map_ != nullptr) {
    ::munmap(const_cast<uint64_t*>(map_), kMapped);
    map_ = nullptr;
  }
}

std::optional<LogIndexWatch::Header> LogIndexWatch::Read() {
  if (stopped_) return std::nullopt;
  if (!tried_) {
    // Once: an index that is not there now (no log kept) will not be read.
    tried_ = true;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // A file shorter than the mapping would fault on reading past its end.
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kMapped)) {
      void* p = ::mmap(nullptr, kMapped, PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) map_ = static_cast<const uint64_t*>(p);
    }
    ::close(fd);
  }
  if (map_ == nullptr) return std::nullopt;
  Header h;
  for (size_t i = 0; i < h.size(); ++i) {
    // The writer changes these words under its own lock; word-sized loads
    // see each word whole, and a header caught half-written differs anyway.
    h[i] = __atomic_load_n(&map_[i], __ATOMIC_ACQUIRE);
  }
  return h;
}

}  // namespace orvane::profile
