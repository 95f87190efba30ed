#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "tests/support/MovieFixtures.h"
#include "tests/support/ReadMovie.h"

using namespace media;

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets a 32-bit big-endian field `offset` bytes after every `box` type in `bytes` (`offset1` for
// version-1 boxes, whose times are 64-bit).
std::string patchBoxes(std::string bytes, const std::string& box, std::size_t offset,
                       std::size_t offset1, std::uint32_t value) {
  for (auto at = bytes.find(box); at != std::string::npos; at = bytes.find(box, at + 1)) {
    std::size_t field = at + 4 + (bytes[at + 4] == 1 ? offset1 : offset);
    if (field + 4 > bytes.size()) break;
    for (int k = 0; k < 4; ++k) bytes[field + k] = char(value >> (24 - 8 * k));
  }
  return bytes;
}

// The movie with every 32-bit chunk offset table ("stco") rewritten as a 64-bit one ("co64")
// whose offsets start at `first`; the boxes around them grow to fit.
std::string withChunkOffsetsFrom(const std::string& boxes, std::uint64_t first) {
  auto u32 = [](const std::string& b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) |
           (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
  };
  auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out += char(value >> (8 * k));
  };
  std::string out;
  for (std::size_t at = 0; at + 8 <= boxes.size();) {
    const std::uint32_t size = u32(boxes, at);
    if (size < 8 || at + size > boxes.size()) return out + boxes.substr(at);
    std::string type = boxes.substr(at + 4, 4), body = boxes.substr(at + 8, size - 8);
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      body = withChunkOffsetsFrom(body, first);
    } else if (type == "stco" && body.size() >= 8) {
      const std::uint32_t count = u32(body, 4);
      std::string table = body.substr(0, 8);
      for (std::uint32_t k = 0; k < count; ++k) put(table, first + k, 8);
      body = table;
      type = "co64";
    }
    put(out, 8 + body.size(), 4);
    out += type + body;
    at += size;
  }
  return out;
}

using testsupport::readEverything;

TEST(DamagedMovies, FailWithAClearErrorAndNeverCrash) {
  testsupport::TemporaryFolder folder;
  auto good = folder / "good.mov";
  ASSERT_TRUE(testsupport::makeMovie(good, {96, 64, 1.0, 30, "testsrc", 440}));
  auto fastStart = folder / "faststart.mp4";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-i", good.string(), "-c",
                                       "copy", "-movflags", "+faststart", fastStart.string()}));
  ASSERT_FALSE(readEverything(good)) << "the intact movie must read";
  const std::string bytes = readAll(good);
  const std::string fastBytes = readAll(fastStart);
  std::mt19937 random(7);

  struct Damage {
    const char* name;
    std::string contents;
  };
  std::vector<Damage> corpus;
  corpus.push_back({"empty", ""});
  corpus.push_back({"truncated_half", bytes.substr(0, bytes.size() / 2)});
  corpus.push_back({"truncated_header_kept", fastBytes.substr(0, fastBytes.size() * 2 / 3)});
  corpus.push_back({"truncated_tiny", bytes.substr(0, 20)});
  std::string zeroed = bytes;
  std::fill(zeroed.begin(), zeroed.begin() + 64, '\0');
  corpus.push_back({"zeroed_header", zeroed});
  std::string garbage(bytes.size(), '\0');
  for (char& c : garbage) c = char(random());
  corpus.push_back({"garbage", garbage});
  corpus.push_back({"text", "this is not a movie at all\n"});
  // The index promises samples beyond the end of the file.
  corpus.push_back({"faststart_cut_in_data", fastBytes.substr(0, fastBytes.size() - 4000)});
  // Samples at offsets so near the end of the 64-bit range that offset and size overflow.
  corpus.push_back(
      {"offsets_at_the_end_of_the_range", withChunkOffsetsFrom(fastBytes, 0x7ffffffffffffff0ull)});
  corpus.push_back({"offsets_past_the_end", withChunkOffsetsFrom(fastBytes, 1ull << 40)});
  // Picture data overwritten with noise, the index intact.
  std::string noisy = fastBytes;
  for (std::size_t i = fastBytes.size() / 3; i < fastBytes.size() - 16; i += 7)
    noisy[i] = char(random());
  corpus.push_back({"noisy_sample_data", noisy});
  // Media headers whose time scale is 0: the sample times cannot be told apart.
  corpus.push_back({"mdhd_time_scale_zero", patchBoxes(bytes, "mdhd", 12, 20, 0)});

  for (const auto& damage : corpus) {
    SCOPED_TRACE(damage.name);
    auto path = folder / (std::string(damage.name) + ".mov");
    writeAll(path, damage.contents);
    auto error = readEverything(path);
    ASSERT_TRUE(error.has_value()) << "damaged movie read as if intact";
    EXPECT_FALSE(error->message.empty());
  }
}

// What is wrong is said: the codec that cannot be read, the frame size over the limit (from the
// header, before any picture is decoded).
TEST(DamagedMovies, UnreadableTracksAreNamed) {
  testsupport::TemporaryFolder folder;
  auto good = folder / "good.mov";
  ASSERT_TRUE(testsupport::makeMovie(good, {96, 64, 0.5, 30, "testsrc", 0}));
  auto mjpeg = folder / "other_codec.mov";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=96x64:rate=10", "-t", "0.5", "-c:v", "mjpeg",
                                       mjpeg.string()}));
  // The sample description's width and height (after the 24 bytes of the visual entry's start)
  // say 16000 x 16000; the pictures are still small.
  auto huge = folder / "huge.mov";
  std::string bytes = readAll(good);
  auto avc1 = bytes.find("avc1");
  ASSERT_NE(avc1, std::string::npos);
  for (std::size_t field : {avc1 + 28, avc1 + 30}) {
    bytes[field] = char(16000 >> 8);
    bytes[field + 1] = char(16000 & 0xff);
  }
  writeAll(huge, bytes);
  struct Case {
    std::filesystem::path path;
    std::string says;
  } cases[] = {
      {mjpeg, "mjpeg"},
      {huge, "16000x16000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto error = readEverything(c.path);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
  }
}

TEST(DamagedMovies, OnlyRegularFilesAndMovieFormatsOpen) {
  testsupport::TemporaryFolder folder;
  // A WAV file is a real format, but not one the app reads.
  auto wav = folder / "tone.mov";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "sine=duration=0.2", "-f", "wav", wav.string()}));
  auto pipePath = folder / "pipe.mov";
  ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
  for (auto path : {wav, folder.path(), pipePath, folder / "missing.mov"}) {
    SCOPED_TRACE(path.string());
    auto asset = Asset::make(path);
    auto error = asset->loadError();
    ASSERT_TRUE(error);
    EXPECT_EQ(asset->statusOfValue("tracks"), KeyValueStatus::failed);
    EXPECT_FALSE(AssetReader::make(asset));
  }
}

}  // namespace
