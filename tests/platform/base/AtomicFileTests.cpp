// The atomic file writer: the new content replaces the old whole; a failed replacement keeps the
// old file and leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/base/AtomicFile.h"

namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("atomic-file-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::size_t entries() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
  }
  fs::path folder;
};

TEST_F(AtomicFileTest, WritesAndReplacesWhole) {
  fs::create_directories(folder / "deep");
  const auto file = folder / "deep" / "defaults.json";
  ASSERT_FALSE(base::writeFileAtomically(file, std::string(100000, 'a')));
  ASSERT_FALSE(base::writeFileAtomically(file, "{}"));
  EXPECT_EQ(read(file), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "deep"), {}), 1);
  const std::uint8_t bytes[] = {0, 1, 2, 255};
  ASSERT_FALSE(base::writeFileAtomically(file, std::span<const std::uint8_t>(bytes), 0600));
  EXPECT_EQ(read(file), std::string("\0\1\2\xff", 4));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AtomicFileTest, AFailedReplacementKeepsTheOldAndLeavesNothing) {
  EXPECT_TRUE(base::writeFileAtomically(folder / "missing" / "file", "new"));
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directories(folder / "taken");
  std::ofstream(folder / "taken" / "inside") << "old";
  // A folder stands where the file would go: the rename fails.
  auto error = base::writeFileAtomically(folder / "taken", "new");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("cannot replace"), std::string::npos) << *error;
  EXPECT_EQ(read(folder / "taken" / "inside"), "old");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
