#pragma once
// What the fuzz targets share: a private scratch folder for readers that take files, and the
// input as the byte containers the readers take.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace fuzzsupport {

// A folder of this process, removed when the process exits normally. It lies in memory where
// the system offers that: rewriting a file on disk thousands of times a second makes the file
// system flush it on every close, and the run waits for the disk instead of fuzzing.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const auto base = std::filesystem::is_directory("/dev/shm", error)
                          ? std::filesystem::path("/dev/shm")
                          : std::filesystem::temp_directory_path();
    std::string pattern = (base / "vivi-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Requires: the folder of `path` exists. A failed write ends the run: the reader would see a
// stale file and the finding would be false.
inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::abort();
}

inline std::string text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Ends the run when a reader's promise does not hold, so that libFuzzer keeps the input.
inline void require(bool condition, const char* promise, const char* file, int line) {
  if (condition) return;
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, promise);
  std::abort();
}

}  // namespace fuzzsupport

#define FUZZ_REQUIRE(condition) \
  ::fuzzsupport::require(static_cast<bool>(condition), #condition, __FILE__, __LINE__)

namespace fuzzsupport {}  // namespace fuzzsupport
