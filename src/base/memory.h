// How the process gives memory back to the system after handling a large
// value (a record of tens of megabytes, a large answer): without this, the
// allocator keeps what such a request used in the arena of whichever thread
// served it, and the process stays that large long after.
#ifndef ORVANE_BASE_MEMORY_H_
#define ORVANE_BASE_MEMORY_H_

#include <cstddef>

namespace orvane::base {

// Blocks from this size up are mapped on their own and unmapped when freed.
inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;

// Has every block of kLargeBlockBytes or more mapped on its own, so that it
// goes back to the system as soon as it is freed (the allocator would
// otherwise raise that mark to the largest block freed so far and keep later
// ones in its arenas). Once per process; later calls do nothing.
void ReturnLargeBlocksWhenFreed();

// Hands the free memory the allocator holds in every arena back to the
// system. Costs a walk of the arenas: for after a large request, not after
// every one.
void GiveBackFreeMemory();

}  // namespace orvane::base

#endif  // ORVANE_BASE_MEMORY_H_
