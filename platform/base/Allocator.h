#pragma once
// The C library's allocator in a process with many threads. Left to itself it gives every thread
// that allocates at once an arena of its own (up to eight a core), and each arena keeps what was
// freed in it: the app grew by some 90 MB with every film it made, memory it had freed and never
// used again. A film's pictures are large and short-lived; a few arenas serve them as fast.

namespace base {

// Requires: called before the threads start. Ensures: at most two arenas for the process.
void limitAllocatorArenas();
// Requires: called before the threads start. Ensures: blocks of 4 MB or more (a large film's
// pictures) are mapped on their own and go back to the system when freed, and an arena gives
// back its free top past 128 KB. Left to itself the allocator serves such blocks from its arenas
// once the first of them is freed and keeps up to twice that free at each arena's top: in a
// process that makes one film, the pictures freed while the film's threads still allocate held
// its highest peaks a few MB higher (a 3-second film at 1024 x 1024: at most 251 MB against 246).
void returnLargeBlocksAtOnce();
// Requires: called before the threads start. Ensures: the process's memory stays on small pages.
// The H.264 encoder asks for huge pages (2 MB) for each of its larger buffers, and a huge page
// is resident whole once touched: at 1024 x 1024 some 40 MB of them at a film's peak, about
// 10 MB more than the same buffers on small pages. No faster film came of them.
void keepMemoryOnSmallPages();
// Hands the pages the allocator holds free back to the system (after a film, its buffers gone).
// Safe from any thread; takes a few milliseconds.
void returnFreedMemory();

}  // namespace base
