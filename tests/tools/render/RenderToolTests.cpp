// The render tool as someone new to it meets it: help that names the presets, and mistakes
// refused at once with a message that says what is wrong, leaving nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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

// Runs render with `arguments` to its end; the largest memory it held (MB), or a negative
// number when it failed.
// `cores`, when given, holds the run to that many of the test's cores.
double peakMegabytes(const std::vector<std::string>& arguments, const fs::path& caches,
                     int cores = 0) {
  const std::string program = std::string(VIVI_BINARY_DIR) + "/tools/render/render";
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setenv("XDG_CACHE_HOME", caches.c_str(), 1);
    cpu_set_t allowed;
    if (cores > 0 && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      cpu_set_t held;
      CPU_ZERO(&held);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &held), ++taken;
      sched_setaffinity(0, sizeof held, &held);
    }
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return double(usage.ru_maxrss) / 1024.0;
}

// A photo of `faces` copies of the portrait side by side, 512 pixels high.
bool makeGroupPhoto(const fs::path& photo, int faces) {
  std::string tiles;
  for (int i = 0; i < faces; ++i) tiles += "[t" + std::to_string(i) + "]";
  const std::string graph = "[0:v]scale=-2:512,split=" + std::to_string(faces) + tiles + ";" +
                            tiles + "hstack=inputs=" + std::to_string(faces);
  return testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-i", kFace, "-filter_complex",
                                  graph, "-q:v", "2", photo.string()})
      .has_value();
}

// A photo of side x side copies of the portrait in a grid, 1024 pixels high: the heads of
// neighbouring copies overlap.
bool makeGridPhoto(const fs::path& photo, int side) {
  const int faces = side * side;
  std::string graph =
      "[0:v]scale=-2:" + std::to_string(1024 / side) + ",split=" + std::to_string(faces);
  for (int i = 0; i < faces; ++i) graph += "[t" + std::to_string(i) + "]";
  std::string rows;
  for (int row = 0; row < side; ++row) {
    graph += ";";
    for (int column = 0; column < side; ++column)
      graph += "[t" + std::to_string(row * side + column) + "]";
    graph += "hstack=inputs=" + std::to_string(side) + "[r" + std::to_string(row) + "]";
    rows += "[r" + std::to_string(row) + "]";
  }
  graph += ";" + rows + "vstack=inputs=" + std::to_string(side);
  return testsupport::runProgram({"ffmpeg", "-y", "-v", "error", "-i", kFace, "-filter_complex",
                                  graph, "-q:v", "2", photo.string()})
      .has_value();
}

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
  // The photo's first half: decoded anyway, its lower half would be a grey band.
  const auto halfPhoto = folder / "half.jpg";
  {
    std::ifstream in(kFace, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::ofstream(halfPhoto, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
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
      {"photo cut short",
       {"--photo", halfPhoto, "--preset", preset, "--output", out},
       1,
       "damaged, cut short"},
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

// The largest memory (MB) of a "blinking" film animating all `faces` of `photo` on `cores`
// cores; negative when render failed.
double peakAnimatingEveryFace(const testsupport::TemporaryFolder& folder, const fs::path& photo,
                              int faces, int cores) {
  return peakMegabytes({"--photo", photo, "--preset", "blinking", "--output", folder / "film.mp4",
                        "--faces", std::to_string(faces)},
                       folder / ("caches-" + std::to_string(faces)), cores);
}

// A photo of many faces takes memory by the faces animated at once, not by the faces it holds:
// only a few are animated together, and each lets its encoder go once its film is recorded.
TEST(RenderTool, MemoryGrowsWithTheFacesAnimatedAtOnceNotWithThoseInThePhoto) {
  testsupport::TemporaryFolder folder;
  std::map<int, double> peak;
  for (int faces : {4, 16}) {
    SCOPED_TRACE(faces);
    const auto photo = folder / ("faces-" + std::to_string(faces) + ".jpg");
    ASSERT_TRUE(makeGroupPhoto(photo, faces));
    peak[faces] = peakAnimatingEveryFace(folder, photo, faces, 2);
    ASSERT_GT(peak[faces], 0) << "render failed";
  }
  // On two cores one face is animated at a time, however busy the machine is. What grows is
  // the end, where every face's colour and alpha films are read together (about 12-17 MB a
  // face here, with some 70 MB between runs of the same film as the frees fall) and a photo
  // four times as wide; a face that kept its two encoders after its film was recorded would
  // add about 45 MB more each. So the twelve faces more may add at most 25 MB each.
  EXPECT_LT(peak[16] - peak[4], 12 * 25.0)
      << peak[4] << " MB for 4 faces, " << peak[16] << " for 16";
}

// Overlapping heads are mixed again over their group's region, from a colour and an alpha layer
// of each head, in every film from the second face on: a grid of sixteen overlapping faces takes
// about the memory of a grid of four, not sixteen heads' layers over the whole photo in every
// frame and every step.
TEST(RenderTool, OverlappingFacesTakeMemoryByTheRegionNotByItsHeads) {
  testsupport::TemporaryFolder folder;
  std::map<int, double> peak;
  for (int side : {2, 4}) {
    const int faces = side * side;
    SCOPED_TRACE(faces);
    const auto photo = folder / ("grid-" + std::to_string(faces) + ".jpg");
    ASSERT_TRUE(makeGridPhoto(photo, side));
    peak[faces] = peakAnimatingEveryFace(folder, photo, faces, 4);
    ASSERT_GT(peak[faces], 0) << "render failed";
  }
  // On four cores, 4 faces about 430 MB, 16 faces about 475 (1.1x). Every head's two layers
  // over its group's whole region in each frame composed at once (some 6 MB a head here) gave
  // 16 faces about 300 MB more; each step's decoders and layers kept until the last film was
  // made, and several steps of many faces reading their films at once, about 280 MB more
  // (16 faces 1050 MB, 2.7x).
  EXPECT_LT(peak[16], 1.6 * peak[4]) << peak[4] << " MB for 4 faces, " << peak[16] << " for 16";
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

// The other tools that take a photo refuse what render refuses, in the same words; only a
// mistake in the command line is followed by filmtool's usage.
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
    bool usage = false;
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
      {"filmtool motion that does not read",
       {bin + "/tools/filmtool/filmtool", "--photo", kFace, "--motion", tone, "--out", out},
       "cannot read the motion file"},
      {"filmtool without an output",
       {bin + "/tools/filmtool/filmtool", "--photo", kFace},
       "--photo and --out are required",
       true},
      {"animate_face photo is a pipe",
       {bin + "/tools/animate_face/animate_face", fifo, "--synthetic", folder / "frames"},
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = "XDG_CACHE_HOME='" + folder.path().string() + "' TMPDIR='" +
                          folder.path().string() + "' timeout 60";
    for (const auto& part : c.command) command += " '" + part + "'";
    auto printed = testsupport::runProgram({"/bin/sh", "-c", command + " 2>&1; echo \"exit $?\""});
    ASSERT_TRUE(printed);
    EXPECT_NE(printed->find(c.says), std::string::npos) << *printed;
    EXPECT_EQ(printed->find("exit 0"), std::string::npos) << *printed;
    EXPECT_EQ(printed->find("exit 124"), std::string::npos) << "blocked: " << *printed;
    if (c.command[0].ends_with("/filmtool")) {
      EXPECT_EQ(printed->find("usage: filmtool") != std::string::npos, c.usage) << *printed;
    }
    EXPECT_FALSE(fs::exists(out));
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      EXPECT_NE(entry.path().filename().string().rfind("filmtool-", 0), 0u) << "left behind";
    }
  }
}

}  // namespace
