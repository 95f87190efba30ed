#include "platform/base/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace base {

namespace fs = std::filesystem;

namespace {

// Unique beside the file for every writer of the process, so that two writers never share one.
fs::path temporaryBeside(const fs::path& file) {
  static std::atomic<unsigned long> counter{0};
  fs::path temporary = file;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  return temporary;
}

std::string failure(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> writeFileAtomically(const fs::path& file,
                                               std::span<const std::uint8_t> bytes, mode_t mode) {
  const fs::path temporary = temporaryBeside(file);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failure("cannot create", temporary);
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::string message = failure("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return message;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) {
    std::string message = failure("cannot flush", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return message;
  }
  if (::close(fd) != 0) {
    std::string message = failure("cannot flush", temporary);
    ::unlink(temporary.c_str());
    return message;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    std::string message = failure("cannot replace", file);
    ::unlink(temporary.c_str());
    return message;
  }
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const fs::path& file, std::string_view text,
                                               mode_t mode) {
  return writeFileAtomically(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace base
