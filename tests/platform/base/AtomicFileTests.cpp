// The atomic file writer: the new content replaces the old whole; a failed replacement keeps the
// old file and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "platform/base/AtomicFile.h"

namespace {

namespace fs = std::filesystem;

// Process number and test name together make the folder's name, so tests that run side by side in
// several processes do not share one. SetUp removes what an earlier run may have left but makes
// nothing: a test that needs the folder creates it first.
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
  // Counts direct children only, and throws when the folder does not exist. A temporary file left
  // behind shows up as one entry too many.
  std::size_t entries() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
  }
  fs::path folder;
};

TEST_F(AtomicFileTest, WritesAndReplacesWhole) {
  fs::create_directories(folder / "deep");
  const auto file = folder / "deep" / "defaults.json";
  // The writer returns its error, so a false result means success. The order of sizes matters:
  // 100000 bytes first, then 2, so that a write over the old content without cutting it would
  // leave a tail of 'a' behind "{}".
  ASSERT_FALSE(base::writeFileAtomically(file, std::string(100000, 'a')));
  ASSERT_FALSE(base::writeFileAtomically(file, "{}"));
  EXPECT_EQ(read(file), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "deep"), {}), 1);
  const std::uint8_t bytes[] = {0, 1, 2, 255};
  ASSERT_FALSE(base::writeFileAtomically(file, std::span<const std::uint8_t>(bytes), 0600));
  // The length is given because the text starts with a zero byte; without it the expected string
  // would be empty.
  EXPECT_EQ(read(file), std::string("\0\1\2\xff", 4));
  // The file was already there with the mode of the earlier writes, so this also shows that the
  // mode passed in applies to a replacement.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AtomicFileTest, AFailedReplacementKeepsTheOldAndLeavesNothing) {
  // True means an error came back. The writer does not make missing parents, so even the test's
  // own folder must still be absent afterwards.
  EXPECT_TRUE(base::writeFileAtomically(folder / "missing" / "file", "new"));
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directories(folder / "taken");
  std::ofstream(folder / "taken" / "inside") << "old";
  // A folder stands where the file would go: the rename fails.
  auto error = base::writeFileAtomically(folder / "taken", "new");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("cannot replace"), std::string::npos) << *error;
  EXPECT_EQ(read(folder / "taken" / "inside"), "old");
  // The one entry is "taken" itself; a temporary file beside it would make two.
  EXPECT_EQ(entries(), 1u);
}

// A disk that fills up: writes past `bytes` fail with EFBIG until the guard goes.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal's default action ends the process. Ignored, it lets the write return with EFBIG,
    // which the code under test can then report.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. A process may raise it again up to the hard limit, so the
    // destructor can restore it without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(AtomicFileTest, ACopyThatFillsTheDiskKeepsTheOldFilm) {
  fs::create_directories(folder);
  const auto film = folder / "film.mp4", made = folder / "made.mp4";
  std::ofstream(film) << "the previous film";
  std::ofstream(made) << std::string(200000, 'f');
  {
    // The limit is half the size of the 200000-byte source, so the copy starts well and fails on
    // the way. The guard's block ends before the later copy, which has to succeed.
    FullDisk disk(100000);
    auto error = base::copyFileAtomically(made, film);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot write"), std::string::npos) << *error;
  }
  EXPECT_EQ(read(film), "the previous film");
  // Just the two films: the half-written copy has been removed.
  EXPECT_EQ(entries(), 2u);
  ASSERT_FALSE(base::copyFileAtomically(made, film));
  EXPECT_EQ(read(film), std::string(200000, 'f'));
  // A source that cannot be opened must fail before the existing film is touched.
  auto missing = base::copyFileAtomically(folder / "none.mp4", film);
  ASSERT_TRUE(missing);
  EXPECT_EQ(read(film), std::string(200000, 'f'));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(AtomicFileTest, WhatKilledWritersLeftIsRemovedByTheNextWriter) {
  fs::create_directories(folder);
  // A process that has ended: its number is free (a child waited for).
  pid_t gone = ::fork();
  // The child leaves by _exit, so it runs none of the test program's exit handlers and does not go
  // on with the tests.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // A leftover is named after its target, then ".tmp-", the writer's process number and a further
  // number, as in "film.mp4.tmp-1234-1". The parent's number stands for a writer that still runs.
  const std::string dead = ".tmp-" + std::to_string(gone) + "-1";
  const std::string alive = ".tmp-" + std::to_string(::getppid()) + "-3";
  // Of the four only the first may go. The others have a living writer, another target, or no
  // process number to check.
  for (const std::string& name : {"film.mp4" + dead, "film.mp4" + alive, "other.mp4" + dead,
                                  std::string("film.mp4.tmp-notanumber-1")})
    std::ofstream(folder / name) << "left";
  ASSERT_FALSE(base::writeFileAtomically(folder / "film.mp4", "new"));
  EXPECT_FALSE(fs::exists(folder / ("film.mp4" + dead)));
  EXPECT_TRUE(fs::exists(folder / ("film.mp4" + alive)));
  EXPECT_TRUE(fs::exists(folder / ("other.mp4" + dead)));
  EXPECT_TRUE(fs::exists(folder / "film.mp4.tmp-notanumber-1"));
}

TEST_F(AtomicFileTest, AFileBehindLinksIsReplacedWhereTheLinksLead) {
  fs::create_directories(folder / "real");
  std::ofstream(folder / "real" / "settings.json") << "old";
  // A relative link to an absolute link to the file.
  fs::create_symlink(folder / "real" / "settings.json", folder / "absolute");
  // A relative link is resolved from the folder that holds it, not from the working directory, so
  // the writer has to join the two before it follows the second link.
  fs::create_symlink("absolute", folder / "settings.json");
  ASSERT_FALSE(base::writeFileAtomically(folder / "settings.json", "new"));
  EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(folder / "absolute"));
  EXPECT_EQ(read(folder / "real" / "settings.json"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), {}), 1);
  // A link to nothing yet makes the file it names.
  fs::create_symlink(folder / "real" / "later.json", folder / "later");
  ASSERT_FALSE(base::writeFileAtomically(folder / "later", "made"));
  EXPECT_TRUE(fs::is_symlink(folder / "later"));
  EXPECT_EQ(read(folder / "real" / "later.json"), "made");
}

}  // namespace
