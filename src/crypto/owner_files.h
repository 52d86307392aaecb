// Owner-only files and folders for key material: folders are made 0700 and
// files 0600, and a file is always written whole to a temporary file, synced
// and moved into place, so that a crash or a concurrent reader never meets half
// a key.
#ifndef ORVANE_CRYPTO_OWNER_FILES_H_
#define ORVANE_CRYPTO_OWNER_FILES_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::crypto::internal {

// Creates `dir` and any missing parents with mode 0700. An existing folder is
// left as it is.
base::Status MakeOwnerDir(const std::string& dir);

// The whole content of `path`, or nullopt when the file does not exist.
base::Result<std::optional<std::string>> ReadWholeFile(const std::string& path);

// Writes `data` as `path` (mode 0600), replacing any file there. Readers see
// either the old or the new content, never a mix.
base::Status ReplaceFile(const std::string& path, std::string_view data);

// Writes `data` as `path` (mode 0600) only when no file exists there: true when
// this call created it, false when another writer got there first (its file is
// left untouched).
base::Result<bool> CreateFileOnce(const std::string& path,
                                  std::string_view data);

// Removes `path`; a missing file is no error.
base::Status RemoveFile(const std::string& path);

bool FileExists(const std::string& path);

}  // namespace orvane::crypto::internal

#endif  // ORVANE_CRYPTO_OWNER_FILES_H_
