// The movie of contenttest::movieBytes (ContentTestSupport.h), made apart from that header: the
// movie fixtures have a temporary folder of their own by the same name as the loopback server's.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/MovieFixtures.h"

namespace contenttest {

std::vector<std::uint8_t> movieBytes(std::size_t size);

std::vector<std::uint8_t> movieBytes(std::size_t size) {
  static const std::vector<std::uint8_t> movie = [] {
    testsupport::TemporaryFolder folder;
    auto path = folder.path() / "movie.mp4";
    if (!testsupport::makeMovie(path, {16, 16, 0.3, 10, "red", 440, "mp4"}))
      return std::vector<std::uint8_t>{};
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  auto bytes = movie;
  if (size > bytes.size() + 8) {
    const std::size_t box = size - bytes.size();
    for (int k = 3; k >= 0; --k) bytes.push_back(std::uint8_t(box >> (8 * k)));
    for (char c : std::string("free")) bytes.push_back(std::uint8_t(c));
    bytes.resize(size, 0);
  }
  return bytes;
}

}  // namespace contenttest
