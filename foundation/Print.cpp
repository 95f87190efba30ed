#include "foundation/Print.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/Fatal.h"
#include "platform/base/Fatal.h"

namespace foundation {

namespace {
std::mutex& printMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& printSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
}  // namespace

void printLine(const std::string& line) {
  std::lock_guard lock(printMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (printSink()) printSink()(line);
}

void setPrintSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(printMutex());
  printSink() = std::move(sink);
}

void fatal(const std::string& message) {
  // Under the print lock, so that the last line is not torn by another thread's print.
  std::lock_guard lock(printMutex());
  base::fatal(message);
}

}  // namespace foundation
