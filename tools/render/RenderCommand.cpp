/*
 * Turns the command line of the render tool into a checked order for a film, or into the exit
 * status to end with, and diverts standard output to a log file. parseCommand first collects the
 * options as text in a map, then checks how they combine, resolves a preset to its motion and
 * sound files, and only then examines the files and fills the Command. Mistakes in the options end
 * with status 2 and the usage text; problems with files end with status 1 and one line. EngineLog
 * is separate: its constructor redirects standard output and its destructor decides whether the
 * log file stays.
 */
#include "tools/render/RenderCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <vector>

#include "content/AppResources.h"
#include "platform/media/Asset.h"
#include "tools/InputFiles.h"

namespace fs = std::filesystem;

namespace render {

std::string programName = "render";

namespace {

// Built at each call because parseCommand may replace programName at run time.
std::string usageText() {
  return "Usage: " + programName + " --photo FILE --preset NAME --output FILE.mp4 [OPTION]...\n" +
         "  or:  " + programName +
         " --photo FILE --motion FILE [--sound FILE] --output FILE.mp4 [OPTION]...\n";
}

// The bundled presets: every "kp_" motion of the resources folder.
std::vector<std::string> presetNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop just
  // ends, and the list holds what was found so far.
  for (fs::directory_iterator it(content::resourcesFolder(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string stem = it->path().stem().string();
    // rfind with position 0 is a prefix test, and substr(3) drops that prefix:
    // "kp_happy_birthday.msgpack" is listed as "happy_birthday".
    if (stem.rfind("kp_", 0) == 0 && it->path().extension() != ".json")
      names.push_back(stem.substr(3));
  }
  std::sort(names.begin(), names.end());
  // A motion present both with and without an extension gives the same stem twice; unique drops
  // only neighbours, so the sort must come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string presetList() {
  std::string list;
  for (const auto& name : presetNames()) list += (list.empty() ? "" : ", ") + name;
  return list.empty() ? "(none: build the target vivi_bundle)" : list;
}

Exit help() {
  std::cout
      << usageText()
      << "\nAnimates the faces of a photo to a catalogue item and writes the film as an MP4.\n"
         "\n"
         "  --photo FILE     a JPEG or PNG photo with one face or more\n"
         "  --preset NAME    a bundled item: its motion and its sound\n"
         "  --motion FILE    a motion file (MessagePack or .json) instead of a preset\n"
         "  --sound FILE     the sound of that motion (a movie or M4A with a sound track)\n"
         "  --output FILE    the film to write; it must end in .mp4\n"
         "\nOptions:\n"
         "  --faces N        animate only the N largest faces (N is 1 or more)\n"
         "  --hd             best quality: every frame of the motion is animated (slower);\n"
         "                   without it every other frame is, and the film is shorter to make\n"
         "  --keep-log       keep the engine's log lines in FILE.mp4.log\n"
         "  --frames FOLDER  also write every picture of every movie the render makes, before\n"
         "                   its encoder, as PNG files in FOLDER/<movie>/ (for measuring)\n"
         "  --cover-title TEXT, --cover-subtitle TEXT, --cover-image FILE\n"
         "                   lay the song label (title, subtitle, a JPEG or PNG cover picture)\n"
         "                   over the foot of the film; any one of them is enough\n"
         "  --help           this text\n"
         "\nBundled presets: "
      << presetList() << "\n"
      << "\nExample: " << programName
      << " --photo face.jpg --preset happy_birthday --output film.mp4\n";
  return {0};
}

Exit usage(const std::string& problem) {
  std::cerr << programName << ": " << problem << "\n"
            << usageText() << programName << " --help tells more.\n";
  return {2};
}

std::optional<std::string> outputProblem(const fs::path& output) {
  if (output.extension() != ".mp4")
    return "the output " + output.string() + " must be an .mp4 file";
  // A bare "film.mp4" has an empty parent path, which is_directory would reject, so the current
  // folder stands in for it.
  fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return "the output folder " + folder.string() + " does not exist";
  if (::access(folder.c_str(), W_OK) != 0)
    return "the output folder " + folder.string() + " is not writable";
  // A file not there yet passes, and so does an existing regular file; a folder named "x.mp4" does
  // not.
  if (fs::exists(output, ec) && !fs::is_regular_file(output, ec))
    return "the output " + output.string() + " is not a regular file";
  return std::nullopt;
}

// A sound file must load and hold a sound track; a film without its sound is not the item.
std::optional<std::string> soundProblem(const fs::path& path) {
  auto asset = media::Asset::make(path);
  // The load error is looked at before the tracks, so an unreadable file is not reported as one
  // without sound.
  if (auto error = asset->loadError()) return "the sound file cannot be read: " + error->message;
  if (asset->tracksWithMediaType(media::MediaType::audio).empty())
    return "the sound file " + path.string() + " has no sound track";
  return std::nullopt;
}

// Keeps an option that was not given (nullopt) apart from one given as empty text, and unlike
// operator[] adds no entry to the map.
std::optional<std::string> optionOf(const std::map<std::string, std::string>& options,
                                    const std::string& name) {
  auto found = options.find(name);
  return found == options.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

int failure(const std::string& message) {
  std::cerr << programName << ": " << message << "\n";
  return 1;
}

std::variant<Command, Exit> parseCommand(int argc, char** argv) {
  // Must come before the loop, since the help and usage texts print this name. An empty argv[0]
  // leaves the default.
  if (argc > 0 && *argv[0]) programName = fs::path(argv[0]).filename().string();
  std::map<std::string, std::string> options;
  const std::vector<std::string> valued = {
      "--photo", "--preset",      "--motion",         "--sound",       "--output",
      "--faces", "--cover-title", "--cover-subtitle", "--cover-image", "--frames"};
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") return help();
    if (option == "--hd" || option == "--keep-log") {
      // Switches store an empty value; only their presence in the map is read later.
      options[option] = "";
    } else if (std::find(valued.begin(), valued.end(), option) != valued.end()) {
      if (i + 1 >= argc) return usage(option + " needs a value");
      // The next argument is taken as it is, even if it starts with dashes, and a repeated option
      // keeps its last value.
      options[option] = argv[++i];
    } else {
      return usage("unknown option " + option);
    }
  }
  if (!options.count("--photo")) return usage("--photo is required");
  if (!options.count("--output")) return usage("--output is required");
  // Each count is 0 or 1 in a map, so equal counts mean that neither or both were given.
  if (options.count("--preset") == options.count("--motion"))
    return usage("give either --preset or --motion");
  if (options.count("--preset") && options.count("--sound"))
    return usage("a preset brings its own sound: --sound goes with --motion");

  Command command;
  auto& order = command.order;
  if (options.count("--faces")) {
    const std::string& text = options["--faces"];
    // At most five digits keeps the number at 99999 or below, so stoul can neither overflow nor
    // throw. "-1" and "2x" fail here, while "0" and "000" fail the zero test that follows.
    bool digits =
        !text.empty() && text.size() < 6 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(text) == 0)
      return usage("--faces wants a whole number of 1 or more, not \"" + text + "\"");
    order.wantedFaces = std::stoul(text);
  }

  if (options.count("--preset")) {
    const std::string name = options["--preset"];
    // A name containing a slash skips both lookups and ends in the "no preset" message. Otherwise
    // the .msgpack resource is preferred to the one without an extension.
    auto motionFile = name.find('/') == std::string::npos
                          ? content::resourceURL("kp_" + name, "msgpack")
                          : std::nullopt;
    if (!motionFile && name.find('/') == std::string::npos)
      motionFile = content::resourceURL("kp_" + name, "");
    if (!motionFile)
      return usage("there is no preset \"" + name + "\"; the bundled presets are: " + presetList());
    // The resolved paths go back into the map, so presets and plain motion files share the checks
    // and assignments below.
    options["--motion"] = motionFile->string();
    order.isMotionEncrypted = true;
    // A preset without a bundled sound is accepted; the order's sound is then left unset.
    if (auto sound = content::resourceURL("sound_" + name, "mp4"))
      options["--sound"] = sound->string();
  }

  order.output = options["--output"];
  // failure prints the message and gives status 1, without the usage text, because the options
  // themselves were well formed.
  if (auto problem = outputProblem(order.output)) return Exit{failure(*problem)};
  if (auto problem = tools::inputFileProblem("photo", options["--photo"]))
    return Exit{failure(*problem)};
  if (options.count("--cover-image"))
    if (auto problem = tools::inputFileProblem("cover image", options["--cover-image"]))
      return Exit{failure(*problem)};
  if (auto problem = tools::inputFileProblem("motion", options["--motion"]))
    return Exit{failure(*problem)};
  if (options.count("--sound")) {
    if (auto problem = tools::inputFileProblem("sound file", options["--sound"]))
      return Exit{failure(*problem)};
    if (auto problem = soundProblem(options["--sound"])) return Exit{failure(*problem)};
    order.sound = options["--sound"];
  }
  order.photo = options["--photo"];
  order.motion = options["--motion"];
  order.coverTitle = optionOf(options, "--cover-title");
  order.coverSubtitle = optionOf(options, "--cover-subtitle");
  if (auto image = optionOf(options, "--cover-image")) order.coverImage = *image;
  order.hd = options.count("--hd") > 0;
  command.keepLog = options.count("--keep-log") > 0;
  // Made absolute so that the folder stays the same if the working directory changes later.
  if (auto frames = optionOf(options, "--frames")) command.framesFolder = fs::absolute(*frames);
  return command;
}

EngineLog::EngineLog(fs::path path, bool keep) : path_(std::move(path)), keep_(keep) {
  // A log left by an earlier run is emptied. If opening fails, open_ stays false: output goes
  // where it did before, and the destructor removes nothing.
  int log = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return;
  // Text still buffered belongs to the old destination, so it is flushed before the descriptor is
  // replaced.
  std::fflush(stdout);
  ::dup2(log, STDOUT_FILENO);
  ::close(log);
  open_ = true;
}

EngineLog::~EngineLog() {
  if (!open_ || keep_) return;
  // Standard output still points at the log here, so buffered lines are written out before its
  // name is removed. Messages printed afterwards by failure use standard error and are unaffected.
  std::fflush(stdout);
  std::error_code ec;
  fs::remove(path_, ec);
}

}  // namespace render
