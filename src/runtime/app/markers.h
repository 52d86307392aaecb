// Markers of a lifecycle step in progress (an app's creation, deletion or
// restore), kept beside the app's database as "apps/<uuid><kind>": written
// and made durable before the step they guard begins, removed once it is
// done, so that a process ending half-way leaves one for the next start to
// finish or undo the step by.
#ifndef ORVANE_RUNTIME_APP_MARKERS_H_
#define ORVANE_RUNTIME_APP_MARKERS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::runtime {

inline constexpr std::string_view kCreatingMarker = ".creating";
inline constexpr std::string_view kDeletingMarker = ".deleting";
inline constexpr std::string_view kRestoringMarker = ".restore";

// The direction a restore cut short was going in, as its marker says:
// forward while the snapshot's copy is being moved into place, back once a
// failed step is putting the former files back; kUnmarked for files left
// without a marker.
enum class RestoreMark { kUnmarked, kForward, kBack };
inline constexpr std::string_view kRestoreForward = "forward\n";
inline constexpr std::string_view kRestoreBack = "back\n";

// "<dir>/apps/<uuid><kind>".
std::string MarkerPath(const std::string& dir, std::string_view uuid,
                       std::string_view kind);

// Writes the marker with `content` (its folder made when missing), synced
// with its folder before it answers.
base::Status WriteMarker(const std::string& path, std::string_view content);

// Removes the marker and syncs its folder; a missing marker is no error.
void RemoveMarker(const std::string& path);

// The marker's content; empty when it cannot be read.
std::string ReadMarker(const std::string& path);

// Syncs a folder, so that a rename or removal in it is durable.
void SyncFolder(const std::string& folder);

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_APP_MARKERS_H_
