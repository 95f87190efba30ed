// Where a program finds its data: beside an installed prefix, else in the build folder above it,
// and a folder named by its environment variable first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/DataFolder.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { root = testsupport::makeTestFolder("data-folder"); }
  void TearDown() override { fs::remove_all(root); }
  void makeFolder(const std::string& relative) { fs::create_directories(root / relative); }
  void makeFile(const std::string& relative) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << "x";
  }
  fs::path root;
};

TEST_F(DataFolderTest, FoundFromTheProgramsOwnPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> folders, files;
    std::string program, expected;
  };
  const std::vector<Case> cases = {
      {"installed",
       {"usr/share/vivicanto/resources"},
       {"usr/bin/vivicanto"},
       "usr/bin/vivicanto",
       "usr/share/vivicanto"},
      {"build folder, program in a subfolder",
       {"build/resources"},
       {"build/CMakeCache.txt", "build/tools/render/render"},
       "build/tools/render/render",
       "build"},
      {"build folder, program at its top",
       {},
       {"build/CMakeCache.txt", "build/program"},
       "build/program",
       "build"},
      // An install kept inside a build folder is still an install.
      {"installed inside a build folder",
       {"build/stage/share/vivicanto/resources"},
       {"build/CMakeCache.txt", "build/stage/bin/vivicanto"},
       "build/stage/bin/vivicanto",
       "build/stage/share/vivicanto"},
      // An empty data folder beside the program is no install: the build folder above wins.
      {"data folder without resources",
       {"build/share/vivicanto"},
       {"build/CMakeCache.txt", "build/bin/vivicanto"},
       "build/bin/vivicanto",
       "build"},
      // Neither: the installed place, so that what is missing is named.
      {"a lone copy", {}, {"copy/bin/vivicanto"}, "copy/bin/vivicanto", "copy/share/vivicanto"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    for (const auto& folder : c.folders) makeFolder(folder);
    for (const auto& file : c.files) makeFile(file);
    EXPECT_EQ(base::dataFolderOf(root / c.program), root / c.expected) << c.name;
  }
}

TEST_F(DataFolderTest, TheRunningTestProgramFindsItsBuildFolder) {
  // This program lives in the build folder, which holds the resources and the model set.
  EXPECT_EQ(base::dataFolder(), fs::canonical(VIVI_BINARY_DIR));
  EXPECT_TRUE(fs::is_directory(base::dataFolder() / "resources"));
}

TEST_F(DataFolderTest, TheEnvironmentVariableComesFirst) {
  const char* variable = "VIVICANTO_DATA_FOLDER_TEST";
  ::unsetenv(variable);
  EXPECT_EQ(base::dataFolder("resources", variable), base::dataFolder() / "resources");
  ::setenv(variable, "", 1);
  EXPECT_EQ(base::dataFolder("resources", variable), base::dataFolder() / "resources");
  ::setenv(variable, root.c_str(), 1);
  EXPECT_EQ(base::dataFolder("resources", variable), root);
  ::unsetenv(variable);
}

}  // namespace
