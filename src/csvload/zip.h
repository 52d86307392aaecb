// A bounded reader of ZIP containers held in memory (workbooks, zips of
// tables). The central directory is read first, so the entry count and each
// entry's declared sizes are checked before a byte is unpacked; while an entry
// is unpacked, its bytes are counted against its cap, against the archive's
// total and against a packing ratio, so a zip bomb is refused instead of read.
#ifndef ORVANE_CSVLOAD_ZIP_H_
#define ORVANE_CSVLOAD_ZIP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::csvload {

struct ZipLimits {
  int64_t max_entries = 4096;
  // Unpacked bytes of all entries read through one Zip, together.
  int64_t max_total_bytes = int64_t{256} << 20;
  // Most unpacked bytes per packed byte of one entry, checked once an entry
  // passes ratio_floor unpacked bytes (small entries of blanks pack tightly and
  // do no harm).
  int64_t max_ratio = 250;
  int64_t ratio_floor = int64_t{1} << 20;
};

struct ZipEntry {
  std::string name;
  bool directory = false;
  int64_t packed_size = 0;
  int64_t size = 0;  // as declared
  size_t index = 0;  // position in the central directory
};

class Zip {
 public:
  // True when the bytes begin with a local file header ("PK\3\4").
  static bool HasSignature(std::string_view bytes);
  // Reads the central directory. The bytes must outlive the Zip. Fails
  // (kInvalidArgument) when the bytes are no zip, and with the zip-bomb refusal
  // when there are too many entries.
  static base::Result<Zip> Open(std::string_view bytes, ZipLimits limits = {});

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The first entry with exactly this name, or null.
  const ZipEntry* Find(std::string_view name) const;

  // Unpacks an entry in pieces. Fails when the entry cannot be unpacked, with
  // kTooLarge when it goes over cap bytes, and with the zip-bomb refusal when
  // it unpacks beyond the ratio or the archive's total.
  base::Status Stream(
      const ZipEntry& entry, int64_t cap,
      const std::function<base::Status(std::string_view)>& sink);
  // Unpacks a whole entry; kTooLarge past cap bytes.
  base::Result<std::string> ReadAll(const ZipEntry& entry, int64_t cap);

 private:
  std::string_view bytes_;
  ZipLimits limits_;
  std::vector<ZipEntry> entries_;
  int64_t unpacked_ = 0;
};

// The refusal of a zip that unpacks to far more than it holds.
base::Error ZipBombError(std::string_view what);

}  // namespace orvane::csvload

#endif  // ORVANE_CSVLOAD_ZIP_H_
