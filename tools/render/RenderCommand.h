#pragma once
// The command line of render: its options, its help and the checks of its files, all made
// before any work so that a mistake shows in a moment, not after the models have loaded.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "services/PhotoFilm.h"

namespace render {

// The name the program was started by: "render" in the build, "vivicanto-render" installed.
extern std::string programName;

struct Command {
  services::PhotoFilmOrder order;
  bool keepLog = false;
  std::optional<std::filesystem::path> framesFolder;
};

// What the program ends with before any work: its exit status (the help, or a mistake told on
// the standard error).
struct Exit {
  int status;
};

// The command of the arguments, or the status the program ends with.
std::variant<Command, Exit> parseCommand(int argc, char** argv);

// Prints "<program>: message" on the standard error; the status of a failure.
int failure(const std::string& message);

// The engine's lines would break the progress bar: they go to a log beside the film, which goes
// when the run ends unless it is to be kept.
class EngineLog {
 public:
  EngineLog(std::filesystem::path path, bool keep);
  ~EngineLog();
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

 private:
  std::filesystem::path path_;
  bool keep_;
  bool open_ = false;
};

}  // namespace render
