// The allocator's settings for a process that makes films.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/Allocator.h"

namespace {

// The kB of huge pages in the mapping that holds `address`, or -1 when it is not found.
long hugePagesAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > 20) {
      inside = from <= at && at < to;
      continue;
    }
    long kilobytes = 0;
    if (inside && std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kilobytes) == 1)
      return kilobytes;
  }
  return -1;
}

// What a buffer that asks for huge pages (as the H.264 encoder's do) holds of them once
// touched, in a child process, with or without the setting.
long hugePagesOfATouchedBuffer(bool smallPages) {
  int pipe[2];
  if (::pipe(pipe) != 0) return -2;
  const pid_t child = ::fork();
  if (child == 0) {
    if (smallPages) base::keepMemoryOnSmallPages();
    constexpr std::size_t kSize = 8 << 20, kHuge = 2 << 20;
    void* memory =
        ::mmap(nullptr, kSize + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(memory) + kHuge - 1) / kHuge * kHuge);
    ::madvise(aligned, kSize, MADV_HUGEPAGE);
    std::memset(aligned, 1, kSize);
    const long huge = memory == MAP_FAILED ? -2 : hugePagesAt(aligned);
    (void)!::write(pipe[1], &huge, sizeof huge);
    ::_exit(0);
  }
  ::close(pipe[1]);
  long huge = -2;
  if (::read(pipe[0], &huge, sizeof huge) != sizeof huge) huge = -2;
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return huge;
}

TEST(Allocator, AProcessKeptOnSmallPagesHoldsNoHugePagesEvenWhereAskedFor) {
  const long asked = hugePagesOfATouchedBuffer(false);
  ASSERT_GE(asked, 0);
  if (asked == 0) GTEST_SKIP() << "this system gives no huge pages where they are asked for";
  EXPECT_EQ(hugePagesOfATouchedBuffer(true), 0);
}

}  // namespace
