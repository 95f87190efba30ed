/*
 * Checks how a file kind and an identifier turn into a storage path, and which identifiers are
 * refused as a file name. The roots of the paths follow the build mode kept in the standard user
 * defaults, so each test first puts a store of its own in place and holds it for its whole body.
 * The path tests compare whole strings, so a change of version folder, kind folder or extension
 * shows up here. Refusals are tested twice, by their message and by the invalid reference they
 * lead to.
 */
#include <gtest/gtest.h>

#include "content/PathComponent.h"
#include "content/StoragePaths.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/URLPolicy.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StandardDefaults.h"

using namespace content;

namespace {

// The standard user defaults of a fresh file for one test.
class StandardDefaults {
 public:
  defaults::UserDefaults& store() { return held_.store(); }

 private:
  // Stands before held_, whose initializer needs its path; destruction runs in reverse, so the
  // store goes before its folder.
  testsupport::TemporaryFolder folder_;
  testsupport::StandardDefaults held_{folder_.path() / "defaults.json"};
};

}  // namespace

TEST(StoragePaths, BuildModeSelectsTheRootsOnEveryCall) {
  StandardDefaults settings;
  struct Case {
    std::optional<std::string> mode;
    std::string animations;
    std::string experiment;
  };
  // Only the exact lower-case "debug" selects the debug roots: no value, another mode and "DEBUG"
  // all give the plain ones. It comes last in the same store, so a mode remembered from the first
  // call would fail here.
  const Case cases[] = {
      {std::nullopt, "animations", "experiment"},        {"prod", "animations", "experiment"},
      {"notDeterminate", "animations", "experiment"},    {"DEBUG", "animations", "experiment"},
      {"debug", "animations_debug", "experiment_debug"},
  };
  for (const auto& c : cases) {
    if (c.mode) {
      settings.store().set(firebaseBuildModeKey, *c.mode);
    } else {
      settings.store().removeObject(firebaseBuildModeKey);
    }
    auto label = c.mode.value_or("(none)");
    EXPECT_EQ(storageReference(FileType::kp_msgpack_enc, "D").fullPath(),
              c.animations + "/_v1_0_41/kp_msgpack_enc/D.msgpack")
        << label;
    EXPECT_EQ(storageReference(FileType::preview, "D").fullPath(),
              c.animations + "/_v1_0_41/preview/D.mp4")
        << label;
    EXPECT_EQ(experimentCollection(), c.experiment) << label;
    EXPECT_EQ(animationsLocationCollection("world"),
              c.animations + "/versions/_v1_0_41/locations/world")
        << label;
  }
}

TEST(StoragePaths, FileKindsFoldersAndExtensions) {
  StandardDefaults settings;
  struct Case {
    FileType type;
    std::string path;
  };
  const Case cases[] = {
      {FileType::kp, "animations/_v1_0_41/kp/x.json"},
      {FileType::cover, "animations/_v1_0_41/cover/x.png"},
      {FileType::kp_msgpack, "animations/_v1_0_41/kp_msgpack/x.msgpack"},
      {FileType::kp_msgpack_enc, "animations/_v1_0_41/kp_msgpack_enc/x.msgpack"},
      {FileType::preview, "animations/_v1_0_41/preview/x.mp4"},
      {FileType::sound, "animations/_v1_0_41/sound/x.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storageReference(c.type, "x").fullPath(), c.path);
    EXPECT_EQ(fileTypeFromRawValue(rawValue(c.type)), c.type);
  }
  // Raw values match exactly: a capital letter, an extension, the empty string and a trailing
  // space each give no type.
  for (std::string bad : {"Preview", "mp4", "", "sound "})
    EXPECT_FALSE(fileTypeFromRawValue(bad)) << bad;
}

TEST(PathComponent, HostileIdentifiersAreRefused) {
  testsupport::StandardDefaults standard;  // the build mode of the paths
  // The identifier with the zero byte is built with its length, 3, because a plain literal would
  // end at "a".
  struct Case {
    std::string id;
    std::string says;  // what is wrong, with control characters escaped
  } cases[] = {
      {"", "empty"},
      {"a/b", "\"a/b\" as a file name: it holds a folder separator"},
      {"..", "it holds \"..\""},
      {"../x", "\"../x\""},
      {"a\\b", "folder separator"},
      {std::string("a\0b", 3), "\"a\\0b\" as a file name: it holds a control character"},
      {"x..y", "\"..\""},
      {"/", "folder separator"},
      {"song\n42", "\"song\\n42\" as a file name: it holds a control character"},
      {"a\x1b[2Jb", "\"a\\x1b[2Jb\""},
      {".", "\".\" as a file name: it names the folder itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(net::printableText(c.id));
    auto error = checkPathComponent(c.id);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("Refused"), std::string::npos);
    EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    EXPECT_EQ(error->find_first_of("\n\x1b"), std::string::npos) << "raw control character";
    // The path builder applies the same refusal and answers with an invalid reference.
    EXPECT_FALSE(storageReference(FileType::sound, c.id).isValid());
  }
  // A single dot inside a name is fine, and so are letters outside ASCII.
  for (std::string good : {"abc", "happy_birthday", "a.b", "Ünïcode-1"}) {
    EXPECT_FALSE(checkPathComponent(good)) << good;
  }
}
