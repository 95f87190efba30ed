#include "platform/base/Allocator.h"

#include <malloc.h>

namespace base {

void limitAllocatorArenas() {
  mallopt(M_ARENA_MAX, 2);
}

void returnLargeBlocksAtOnce() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

void returnFreedMemory() {
  malloc_trim(0);
}

}  // namespace base
