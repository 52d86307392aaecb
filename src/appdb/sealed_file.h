// Files the program keeps beside an app database for its own use (the record
// tables of design/view_index.h), sealed with a key of the app database's own:
// what such a file holds is as secret as the database, and a file that was cut
// short, damaged or sealed under another key is refused, never read as data.
//
// The bytes are sealed in chunks with AES-256-GCM (each chunk's nonce is
// the file's random nonce and the chunk's number; the last chunk is marked;
// the chunk size is in the sealed header), so a reader can read any part of
// a large file without unsealing the rest. Chunks are 64 KiB unless the
// writer asks for smaller ones (down to 4 KiB): a file read a record here and
// there unseals only the few KiB around each, one read whole costs a little
// more. A writer writes "<path>.part", syncs it and renames it into place:
// the file at `path` is always one whole file, whatever happens to the
// process.
//
//   ORVANE_ASSIGN_OR_RETURN(SealedWriter w, SealedWriter::Create(path, key));
//   ORVANE_RETURN_IF_ERROR(w.Append(bytes));
//   ORVANE_RETURN_IF_ERROR(w.Commit());
//   ORVANE_ASSIGN_OR_RETURN(SealedReader r, SealedReader::Open(path, key));
//   ORVANE_RETURN_IF_ERROR(r.Read(offset, n, buffer));
#ifndef ORVANE_APPDB_SEALED_FILE_H_
#define ORVANE_APPDB_SEALED_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sqliteuri/uri.h"

namespace orvane::appdb {

struct SealKey {
  std::array<unsigned char, 32> bytes{};
};

// The key of the files kept beside the database opened with `key_params`
// (DB::KeyParams): derived from its raw key; for a database without a key, a
// fixed key (the files are then only checked, as the database is not secret
// either). nullopt for a database keyed by a pass phrase: its files would be
// easier to guess than the stretched key, so none are kept.
std::optional<SealKey> SealKeyFor(const sqliteuri::Params& key_params);

class SealedWriter {
 public:
  static constexpr size_t kLargeChunks = 64 * 1024;
  // Starts "<path>.part" (replacing one left over), sealing chunks of
  // `chunk` bytes (a power of two from 4 KiB to 64 KiB). Errors: kIo,
  // kInvalidArgument (another chunk size).
  static base::Result<SealedWriter> Create(std::string path, const SealKey& key,
                                           size_t chunk = kLargeChunks);
  SealedWriter(SealedWriter&&) noexcept;
  SealedWriter& operator=(SealedWriter&&) noexcept;
  ~SealedWriter();  // removes the part file unless committed

  base::Status Append(std::string_view bytes);
  // Seals the rest, syncs the file and renames it to `path`. Errors: kIo.
  base::Status Commit();
  // Bytes appended so far.
  uint64_t size() const;

 private:
  struct State;
  explicit SealedWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class SealedReader {
 public:
  // Opens and checks the frame of a sealed file (its first and last chunk).
  // Errors: kNotFound (no file), kIo, kInvalidArgument (not a sealed file of
  // this key, or cut short).
  static base::Result<SealedReader> Open(const std::string& path,
                                         const SealKey& key);
  SealedReader(SealedReader&&) noexcept;
  SealedReader& operator=(SealedReader&&) noexcept;
  ~SealedReader();

  // The bytes the writer appended.
  uint64_t size() const;
  // Reads `n` bytes from `offset` into `out`. Errors: kInvalidArgument (past
  // the end, a damaged chunk), kIo.
  base::Status Read(uint64_t offset, size_t n, char* out);

 private:
  struct State;
  explicit SealedReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace orvane::appdb

#endif  // ORVANE_APPDB_SEALED_FILE_H_
