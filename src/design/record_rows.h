// The records of a kept record table as they were when it was built: each
// slot's title and content (the stored JSON text), in slot order, in a file
// sealed like the table (appdb/sealed_file.h). A column the table did not
// hold is read from here at the speed of the disk, instead of from every
// record's revision; slots whose record changed since (the table knows
// which) are read from the database.
//
// A file is named by its generation, a random number the table keeps, so a
// table never reads the rows of another build.
#ifndef ORVANE_DESIGN_RECORD_ROWS_H_
#define ORVANE_DESIGN_RECORD_ROWS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdb/sealed_file.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::design {

class RowsWriter {
 public:
  static base::Result<RowsWriter> Create(const std::string& path,
                                         const appdb::SealKey& key,
                                         std::string_view type,
                                         uint64_t generation);
  // The next slot's record.
  base::Status Add(std::string_view title, std::string_view payload);
  base::Status Commit();
  size_t count() const { return offsets_.size(); }

 private:
  explicit RowsWriter(appdb::SealedWriter w) : w_(std::move(w)) {}
  appdb::SealedWriter w_;
  uint64_t start_ = 0;
  std::vector<uint64_t> offsets_;
};

class RowsReader {
 public:
  // Errors: those of SealedReader::Open; kInvalidArgument for a file of
  // another type, generation or form.
  static base::Result<RowsReader> Open(const std::string& path,
                                       const appdb::SealKey& key,
                                       std::string_view type,
                                       uint64_t generation);
  size_t count() const { return count_; }

  // One slot's record.
  base::Status Read(size_t slot, std::string& title, std::string& payload);
  // Every slot's record in order, from the first.
  using ScanFn = std::function<void(size_t slot, std::string_view title,
                                    std::string_view payload)>;
  base::Status Scan(const ScanFn& fn);

 private:
  // Slots per page of offsets.
  static constexpr size_t kPageSlots = 512;

  explicit RowsReader(appdb::SealedReader r) : r_(std::move(r)) {}
  // The offsets of the page of `slot` (those of its slots and of the slot
  // after them).
  base::Result<const uint64_t*> PageOf(size_t slot);

  appdb::SealedReader r_;
  std::string path_;
  size_t count_ = 0;
  uint64_t records_ = 0;  // where slot records start
  uint64_t index_ = 0;    // where the offsets start
  // The offsets are read a page at a time, as slots are read: the few whole
  // words a sort reads lie on a few pages, and all the offsets would take 8
  // bytes per record.
  std::vector<std::unique_ptr<uint64_t[]>> pages_;
};

// The text of the top-level member `key` of a JSON object's text (its value
// as it stands), nullopt when there is none or the text is not an object.
std::optional<std::string_view> MemberText(std::string_view object,
                                           std::string_view key);
// The value of that member, read as ScanDoc reads content (nullopt: no such
// member). Errors: the text is not a JSON object.
base::Result<std::optional<json::Value>> MemberValue(std::string_view object,
                                                     std::string_view key);

}  // namespace orvane::design

#endif  // ORVANE_DESIGN_RECORD_ROWS_H_
