#include "platform/media/WrittenMovies.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/murmur3.h>
}

namespace media::written {

namespace {

struct Contents {
  std::uintmax_t size = 0;
  std::array<std::uint8_t, 16> digest{};
  bool operator==(const Contents&) const = default;
};

std::optional<Contents> contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<AVMurMur3, void (*)(void*)> hash(av_murmur3_alloc(), av_free);
  if (!hash) return std::nullopt;
  av_murmur3_init(hash.get());
  Contents contents;
  std::vector<char> chunk(std::size_t(1) << 20);
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    const auto count = in.gcount();
    if (count <= 0) break;
    av_murmur3_update(hash.get(), reinterpret_cast<const std::uint8_t*>(chunk.data()), int(count));
    contents.size += std::uintmax_t(count);
  }
  if (in.bad()) return std::nullopt;
  av_murmur3_final(hash.get(), contents.digest.data());
  return contents;
}

// Files by device and inode: a movie moved to another name in its file system is still known.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

std::optional<FileKey> keyOf(const std::filesystem::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
  return FileKey{std::uint64_t(facts.st_dev), std::uint64_t(facts.st_ino)};
}

struct Written {
  Contents contents;
  StreamDescriptions streams;
};

struct Registry {
  std::mutex mutex;
  std::map<FileKey, Written> files;
};

Registry& registry() {
  static auto* shared = new Registry();
  return *shared;
}

}  // namespace

void remember(const std::filesystem::path& file, StreamDescriptions streams) {
  auto key = keyOf(file);
  if (!key) return;
  auto contents = contentsOf(file);
  std::lock_guard lock(registry().mutex);
  if (contents)
    registry().files[*key] = {*contents, std::move(streams)};
  else
    registry().files.erase(*key);
}

void forget(const std::filesystem::path& file) {
  auto key = keyOf(file);
  if (!key) return;
  std::lock_guard lock(registry().mutex);
  registry().files.erase(*key);
}

namespace {

// What was written to `file`, while it still holds it.
std::optional<Written> writtenTo(const std::filesystem::path& file) {
  auto key = keyOf(file);
  if (!key) return std::nullopt;
  std::optional<Written> written;
  {
    std::lock_guard lock(registry().mutex);
    auto found = registry().files.find(*key);
    if (found == registry().files.end()) return std::nullopt;
    written = found->second;
  }
  // Another file may have come to the same inode, or the file been changed in place: only the
  // same bytes count.
  if (contentsOf(file) != written->contents) return std::nullopt;
  return written;
}

}  // namespace

bool holdsWhatWasWritten(const std::filesystem::path& file) {
  return writtenTo(file).has_value();
}

std::optional<StreamDescriptions> describedStreams(const std::filesystem::path& file) {
  auto written = writtenTo(file);
  if (!written || written->streams.empty()) return std::nullopt;
  return std::move(written->streams);
}

}  // namespace media::written
