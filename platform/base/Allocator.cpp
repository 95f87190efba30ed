#include "platform/base/Allocator.h"

#include <malloc.h>

namespace base {

void limitAllocatorArenas() {
  mallopt(M_ARENA_MAX, 2);
}

void returnFreedMemory() {
  malloc_trim(0);
}

}  // namespace base
