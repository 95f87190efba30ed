#pragma once
// The C library's allocator in a process with many threads. Left to itself it gives every thread
// that allocates at once an arena of its own (up to eight a core), and each arena keeps what was
// freed in it: the app grew by some 90 MB with every film it made, memory it had freed and never
// used again. A film's pictures are large and short-lived; a few arenas serve them as fast.

namespace base {

// Requires: called before the threads start. Ensures: at most two arenas for the process.
void limitAllocatorArenas();
// Hands the pages the allocator holds free back to the system (after a film, its buffers gone).
// Safe from any thread; takes a few milliseconds.
void returnFreedMemory();

}  // namespace base
