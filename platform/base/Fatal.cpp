#include "platform/base/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void fatal(const std::string& message) {
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
