/*
 * Tunes the whole process's memory use through glibc's malloc controls and Linux's prctl.
 */
#include "platform/base/Allocator.h"

#include <malloc.h>
#include <sys/prctl.h>

namespace base {

void limitAllocatorArenas() {
  mallopt(M_ARENA_MAX, 2);
}

void returnLargeBlocksAtOnce() {
  // Setting either threshold also stops glibc from adjusting both as blocks are freed.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

void keepMemoryOnSmallPages() {
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

void returnFreedMemory() {
  malloc_trim(0);
}

}  // namespace base
