#include "platform/base/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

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

std::string failure(const std::string& what, const fs::path& path, int error = errno) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// Removes what writers of this file killed on the way left beside it: "<name>.tmp-<pid>-<n>" of a
// process that is gone. A process that runs (this one, or another that has the number now) keeps
// its files.
void removeTemporariesOfTheDead(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code ec;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789-") != std::string::npos ||
        rest.find('-', dash + 1) != std::string::npos)
      continue;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    if (pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t left) {
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Fills a new temporary file beside the destination through `fill` (which returns the error
// text of a failure), then puts it in the destination's place.
std::optional<std::string> replaceWith(
    const fs::path& destination, mode_t mode,
    const std::function<std::optional<std::string>(int fd, const fs::path& temporary)>& fill) {
  const fs::path file = replacedFile(destination);
  removeTemporariesOfTheDead(file);
  const fs::path temporary = temporaryBeside(file);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failure("cannot create", temporary);
  auto giveUp = [&](std::string message) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::optional<std::string>(std::move(message));
  };
  if (auto error = fill(fd, temporary)) return giveUp(*error);
  if (::fsync(fd) != 0) return giveUp(failure("cannot flush", temporary));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return giveUp(failure("cannot flush", temporary));
  if (::rename(temporary.c_str(), file.c_str()) != 0)
    return giveUp(failure("cannot replace", file));
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return std::nullopt;
}

}  // namespace

fs::path replacedFile(const fs::path& file) {
  fs::path current = file;
  // The kernel gives up after 40 links; so does this.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
    fs::path target = fs::read_symlink(current, ec);
    if (ec || target.empty()) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

std::optional<std::string> writeFileAtomically(const fs::path& file,
                                               std::span<const std::uint8_t> bytes, mode_t mode) {
  return replaceWith(file, mode, [&](int fd, const fs::path& temporary) {
    if (writeAll(fd, bytes.data(), bytes.size())) return std::optional<std::string>();
    return std::optional(failure("cannot write", temporary));
  });
}

std::optional<std::string> writeFileAtomically(const fs::path& file, std::string_view text,
                                               mode_t mode) {
  return writeFileAtomically(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::optional<std::string> copyFileAtomically(const fs::path& source, const fs::path& file,
                                              mode_t mode) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failure("cannot read", source);
  auto result = replaceWith(file, mode, [&](int fd, const fs::path& temporary) {
    std::uint8_t buffer[1 << 16];
    for (;;) {
      ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::optional(failure("cannot read", source));
      if (got == 0) return std::optional<std::string>();
      if (!writeAll(fd, buffer, static_cast<std::size_t>(got)))
        return std::optional(failure("cannot write", temporary));
    }
  });
  ::close(in);
  return result;
}

}  // namespace base
