// The render tool as someone new to it meets it: help that names the presets, and mistakes
// refused at once with a message that says what is wrong, leaving nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/MovieFixtures.h"

namespace {

namespace fs = std::filesystem;

struct Run {
  int code = -1;
  std::string output;  // standard output and error together
};

// Runs render with `arguments` (no spaces or quotes in them); a tool that blocks is stopped.
Run render(const std::vector<std::string>& arguments, const fs::path& caches) {
  std::string command = "XDG_CACHE_HOME='" + caches.string() + "' timeout 60 '" +
                        std::string(VIVI_BINARY_DIR) + "/tools/render/render'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  command += " 2>&1; echo \"exit $?\"";
  auto printed = testsupport::runProgram({"/bin/sh", "-c", command});
  Run run;
  if (!printed) return run;
  auto at = printed->rfind("exit ");
  run.output = printed->substr(0, at);
  run.code = std::stoi(printed->substr(at + 5));
  return run;
}

const char kFace[] = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";

TEST(RenderTool, HelpNamesTheOptionsAndThePresets) {
  testsupport::TemporaryFolder folder;
  auto run = render({"--help"}, folder.path());
  EXPECT_EQ(run.code, 0);
  for (const char* text : {"--photo", "--hd", "--faces", "--keep-log", "happy_birthday"})
    EXPECT_NE(run.output.find(text), std::string::npos) << text << " in\n" << run.output;
}

TEST(RenderTool, MistakesAreRefusedAtOnceWithWhatIsWrong) {
  testsupport::TemporaryFolder folder;
  const fs::path out = folder / "film.mp4";
  const auto fifo = folder / "pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Sounds that would give a film without sound.
  const auto pictures = folder / "pictures.mp4";
  ASSERT_TRUE(testsupport::makeMovie(pictures, {96, 64, 1.0, 10, "testsrc", 0, "mp4"}));
  const auto tone = folder / "tone.m4a";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "sine=duration=2", "-c:a", "aac", "-movflags", "+faststart",
                                       tone.string()}));
  std::string toneBytes;
  {
    std::ifstream in(tone, std::ios::binary);
    toneBytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto cut = folder / "cut.m4a";
  std::ofstream(cut, std::ios::binary) << toneBytes.substr(0, toneBytes.size() - 4000);
  // A motion whose effect plot names an aspect ratio the films do not have.
  nlohmann::json motion = {{"duration", 1.0},
                           {"plot",
                            {{"aspectRatio", "wide\n\x1b[2J"},
                             {"totalNumberOfFrames", 3},
                             {"sections", nlohmann::json::array()}}}};
  const auto hostile = folder / "hostile.msgpack";
  auto packed = nlohmann::json::to_msgpack(motion);
  std::ofstream(hostile, std::ios::binary)
      .write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
  const std::string preset = "happy_birthday";

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    const char* says;
  } cases[] = {
      {"no faces",
       {"--photo", kFace, "--preset", preset, "--output", out, "--faces", "0"},
       2,
       "--faces wants a whole number of 1 or more"},
      {"negative faces",
       {"--photo", kFace, "--preset", preset, "--output", out, "--faces", "-3"},
       2,
       "--faces wants"},
      {"unknown preset",
       {"--photo", kFace, "--preset", "nope", "--output", out},
       2,
       "the bundled presets are: "},
      {"unknown option",
       {"--photo", kFace, "--preset", preset, "--output", out, "--fast"},
       2,
       "unknown option --fast"},
      {"output folder missing",
       {"--photo", kFace, "--preset", preset, "--output", (folder / "no" / "film.mp4").string()},
       1,
       "output folder"},
      {"photo missing",
       {"--photo", (folder / "none.jpg").string(), "--preset", preset, "--output", out},
       1,
       "does not exist"},
      {"photo is a pipe",
       {"--photo", fifo, "--preset", preset, "--output", out},
       1,
       "is not a regular file"},
      {"motion is a pipe",
       {"--photo", kFace, "--motion", fifo, "--output", out},
       1,
       "is not a regular file"},
      {"sound without sound",
       {"--photo", kFace, "--motion", hostile, "--sound", pictures, "--output", out},
       1,
       "has no sound track"},
      {"sound cut short",
       {"--photo", kFace, "--motion", hostile, "--sound", cut, "--output", out},
       1,
       "truncated"},
      {"hostile effect plot",
       {"--photo", kFace, "--motion", hostile, "--sound", tone, "--output", out},
       1,
       "effect plot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = render(c.arguments, folder.path());
    EXPECT_EQ(run.code, c.code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\x1b"), std::string::npos)
        << "a control character reached the terminal";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".log"));
  }
}

// A photo in which no face is found fails after the engine started logging: the log goes with
// the run unless it is to be kept.
TEST(RenderTool, AFailedRunLeavesNoLogUnlessAsked) {
  testsupport::TemporaryFolder folder;
  const auto wall = folder / "wall.png";
  ASSERT_TRUE(
      testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                               "color=c=gray:size=320x240", "-frames:v", "1", wall.string()}));
  const fs::path out = folder / "film.mp4";
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    std::vector<std::string> arguments = {"--photo",        wall,       "--preset",
                                          "happy_birthday", "--output", out};
    if (keep) arguments.push_back("--keep-log");
    auto run = render(arguments, folder.path());
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("face"), std::string::npos) << run.output;
    EXPECT_EQ(fs::exists(out.string() + ".log"), keep);
  }
}

// The same photo and preset give the same film, picture for picture and sound for sound: no
// part of the work that runs on several threads at once may change what is drawn.
TEST(RenderTool, TheSameInputsGiveTheSameFilm) {
  testsupport::TemporaryFolder folder;
  std::vector<std::string> digests;
  for (const char* name : {"first", "second"}) {
    const fs::path out = folder / (std::string(name) + ".mp4"), caches = folder / name;
    auto run = render({"--photo", kFace, "--preset", "wassup", "--output", out.string()}, caches);
    ASSERT_EQ(run.code, 0) << run.output;
    // The decoded frames' digests; the file's own bytes hold its time of writing.
    auto digest = testsupport::runProgram(
        {"ffmpeg", "-v", "error", "-i", out.string(), "-map", "0", "-f", "framemd5", "-"});
    ASSERT_TRUE(digest);
    digests.push_back(*digest);
  }
  EXPECT_GT(std::count(digests[0].begin(), digests[0].end(), '\n'), 40);
  EXPECT_EQ(digests[0], digests[1]);
}

}  // namespace

namespace {

// The other tools that take a photo refuse what render refuses, in the same words.
TEST(FilmTool, InputsThatWouldBlockOrGiveNoPicturesAreRefused) {
  testsupport::TemporaryFolder folder;
  const auto fifo = folder / "pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto tone = folder / "tone.m4a";
  ASSERT_TRUE(testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "sine=duration=1", "-c:a", "aac", tone.string()}));
  const std::string bin = VIVI_BINARY_DIR;
  const std::string out = (folder / "film.mov").string();
  struct Case {
    const char* name;
    std::vector<std::string> command;
    const char* says;
  } cases[] = {
      {"filmtool photo is a pipe",
       {bin + "/tools/filmtool/filmtool", "--photo", fifo, "--out", out},
       "is not a regular file"},
      {"filmtool motion is a pipe",
       {bin + "/tools/filmtool/filmtool", "--photo", kFace, "--motion", fifo, "--out", out},
       "is not a regular file"},
      {"filmtool face video without pictures",
       {bin + "/tools/filmtool/filmtool", "--photo", kFace, "--face-video", tone, "--out", out},
       "has no video track"},
      {"animate_face photo is a pipe",
       {bin + "/tools/animate_face/animate_face", fifo, "--synthetic", folder / "frames"},
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = "XDG_CACHE_HOME='" + folder.path().string() + "' timeout 60";
    for (const auto& part : c.command) command += " '" + part + "'";
    auto printed = testsupport::runProgram({"/bin/sh", "-c", command + " 2>&1; echo \"exit $?\""});
    ASSERT_TRUE(printed);
    EXPECT_NE(printed->find(c.says), std::string::npos) << *printed;
    EXPECT_EQ(printed->find("exit 0"), std::string::npos) << *printed;
    EXPECT_EQ(printed->find("exit 124"), std::string::npos) << "blocked: " << *printed;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
