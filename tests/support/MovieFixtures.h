#pragma once
// Movies for tests, made by the ffmpeg command-line tool, and their facts as ffprobe reports
// them. Both tools are used by tests only.

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// Runs a program with arguments (no shell); returns its standard output, or nullopt on failure.
inline std::optional<std::string> runProgram(const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet) dup2(fileno(quiet), 2);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

struct MovieRecipe {
  int width = 64;
  int height = 64;
  double seconds = 1.0;
  int fps = 30;
  std::string color = "red";  // a colour name, or "testsrc" for a moving pattern
  double toneHz = 0;          // 0: no sound track
  std::string container = "mov";
};

// Makes an H.264 (yuv420p) movie with optional AAC sound; true on success.
inline bool makeMovie(const std::filesystem::path& path, const MovieRecipe& recipe) {
  std::string size = std::to_string(recipe.width) + "x" + std::to_string(recipe.height);
  std::string video =
      recipe.color == "testsrc"
          ? "testsrc=size=" + size + ":rate=" + std::to_string(recipe.fps)
          : "color=c=" + recipe.color + ":size=" + size + ":rate=" + std::to_string(recipe.fps);
  std::vector<std::string> args = {"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", video};
  if (recipe.toneHz > 0) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(int(recipe.toneHz)) + ":sample_rate=44100"});
  }
  args.insert(args.end(), {"-t", std::to_string(recipe.seconds), "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p"});
  if (recipe.toneHz > 0) args.insert(args.end(), {"-c:a", "aac", "-ac", "2"});
  args.insert(args.end(), {"-f", recipe.container, path.string()});
  return runProgram(args).has_value();
}

struct StreamFacts {
  std::string codecType;
  std::string codecName;
  int width = 0;
  int height = 0;
  long frames = 0;  // counted by decoding
  double duration = 0;
  int sampleRate = 0;
  int channels = 0;
};

struct MovieFacts {
  bool ok = false;
  std::string formatName;
  double duration = 0;
  std::vector<StreamFacts> streams;
  const StreamFacts* first(const std::string& type) const {
    for (auto& s : streams)
      if (s.codecType == type) return &s;
    return nullptr;
  }
};

inline MovieFacts probeMovie(const std::filesystem::path& path) {
  MovieFacts facts;
  auto out = runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                         "format=format_name,duration:stream=codec_type,codec_name,width,height,"
                         "nb_read_frames,duration,sample_rate,channels",
                         "-of", "json", path.string()});
  if (!out) return facts;
  auto json = nlohmann::json::parse(*out, nullptr, false);
  if (json.is_discarded()) return facts;
  auto number = [](const nlohmann::json& j, const char* key) -> double {
    if (!j.contains(key)) return 0;
    if (j[key].is_string()) return std::atof(j[key].get<std::string>().c_str());
    if (j[key].is_number()) return j[key].get<double>();
    return 0;
  };
  facts.formatName = json["format"].value("format_name", "");
  facts.duration = number(json["format"], "duration");
  for (auto& s : json["streams"]) {
    StreamFacts stream;
    stream.codecType = s.value("codec_type", "");
    stream.codecName = s.value("codec_name", "");
    stream.width = int(number(s, "width"));
    stream.height = int(number(s, "height"));
    stream.frames = long(number(s, "nb_read_frames"));
    stream.duration = number(s, "duration");
    stream.sampleRate = int(number(s, "sample_rate"));
    stream.channels = int(number(s, "channels"));
    facts.streams.push_back(stream);
  }
  facts.ok = true;
  return facts;
}

// Noise over the picture data of a movie's bytes (its "mdat" box past its first 64 bytes): the
// index, the size and the headers stay, so the movie opens and fails only as it decodes.
inline void damagePictureData(std::string& bytes) {
  const std::size_t box = bytes.find("mdat") - 4;
  const std::size_t boxSize =
      (std::size_t(uint8_t(bytes[box])) << 24) | (std::size_t(uint8_t(bytes[box + 1])) << 16) |
      (std::size_t(uint8_t(bytes[box + 2])) << 8) | std::size_t(uint8_t(bytes[box + 3]));
  for (std::size_t i = box + 64; i < box + boxSize; i += 5) bytes[i] = char(i * 7919);
}

// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vivi-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    path_ = mkdtemp(buffer.data());
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
