// The photo library's scan of its folder: whatever names and files a user's Pictures folder
// holds (albums as subfolders, files of any name and content, links), the library lists only
// pictures and movies inside it, under identifiers that lead back to those files and nowhere
// else, and a library identifier from outside (a stored recent photo) never leads out of it.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "platform/photos/PhotoLibrary.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A name the file system takes: no separator, no end of string, not empty.
std::string fileName(FuzzedDataProvider& input) {
  std::string name = input.ConsumeRandomLengthString(40);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "x" + name;
  return name;
}

// Writes a new file; a name already taken (by a folder or a link) is left as it is. Never through
// a link: the runs may have rights over the whole system.
void writeNewFile(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

bool isInside(const std::filesystem::path& file, const std::filesystem::path& root) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(file, ec);
  auto base = std::filesystem::weakly_canonical(root, ec);
  auto [end, _] = std::mismatch(base.begin(), base.end(), canonical.begin(), canonical.end());
  return end == base.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto root = fuzzsupport::scratchFolder() / "Pictures";
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::create_directories(root);
  const auto outsideFile = fuzzsupport::scratchFolder() / "outside.jpg";
  if (!std::filesystem::exists(outsideFile)) writeNewFile(outsideFile, "\xff\xd8\xff outside");
  for (int entry = 0; entry < 6 && input.remaining_bytes() > 0; ++entry) {
    auto folder = root;
    if (input.ConsumeBool()) folder /= fileName(input);
    std::filesystem::create_directories(folder, ignored);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ignored))) continue;
    const auto name = fileName(input);
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
      // A link, out of the library or within it.
      std::filesystem::create_symlink(input.ConsumeBool() ? outsideFile : "..", folder / name,
                                      ignored);
      continue;
    }
    writeNewFile(folder / name, input.ConsumeRandomLengthString(1024));
  }
  const std::string outside = input.ConsumeRemainingBytesAsString();

  photos::PhotoLibrary library(root);
  auto check = [&](const std::vector<photos::Asset>& assets) {
    for (const auto& asset : assets) {
      FUZZ_REQUIRE(asset.mediaType != photos::MediaType::unknown);
      FUZZ_REQUIRE(isInside(asset.url, root));
      auto path = library.pathForIdentifier(asset.localIdentifier);
      const bool leadsBack = path && std::filesystem::equivalent(*path, asset.url, ignored);
      if (!leadsBack)
        std::fprintf(stderr, "identifier \"%s\" of %s leads to %s\n", asset.localIdentifier.c_str(),
                     asset.url.c_str(), path ? path->c_str() : "nothing");
      FUZZ_REQUIRE(leadsBack);
    }
  };
  check(library.fetchAssets());
  for (const auto& album : library.fetchAlbums()) check(library.fetchAssets(album));
  check(library.fetchAssets(std::vector<std::string>{outside}));
  if (auto path = library.pathForIdentifier(outside)) FUZZ_REQUIRE(isInside(*path, root));
  return 0;
}
