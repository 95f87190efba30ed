// contentbuilder: writes the bundled catalogue's content.
//
//   contentbuilder motion --preset NAME (--sound FILE | --duration SECONDS) [--loudness FILE]
//                         --output FILE (--configuration DEFAULTS.json | --plain) [--json FILE]
//
// Writes the preset's motion as MessagePack, encrypted with the "catalogueFilePassword" of the
// configuration defaults (or plain with --plain), and optionally the keyed JSON form. With a
// sound, the motion lasts as long as the sound and its mouth follows the sound's loudness, or
// the loudness file's (a song's voice without its music): numbers from 0 to 1, 30 a second,
// separated by white space.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/crypto/PasswordCryptor.h"
#include "tools/contentbuilder/MotionFile.h"
#include "tools/contentbuilder/PresetMotions.h"
#include "tools/contentbuilder/SoundLoudness.h"

namespace {

int usage() {
  std::cerr << "usage: contentbuilder motion --preset NAME\n"
               "         (--sound FILE | --duration SECONDS) [--loudness FILE]\n"
               "         --output FILE (--configuration DEFAULTS.json | --plain) [--json FILE]\n";
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "contentbuilder: " << message << "\n";
  return 1;
}

// Written beside the target and renamed over it, so that a failed run leaves no partial file.
bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temporary = path.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) std::filesystem::remove(temporary, error);
  return !error;
}

int motion(std::map<std::string, std::string> options) {
  for (const char* required : {"--preset", "--output"}) {
    if (!options.count(required)) return usage();
  }
  if (options.count("--plain") == options.count("--configuration")) return usage();
  if (options.count("--sound") == options.count("--duration")) return usage();
  double duration = 0;
  std::vector<double> loudness;
  if (options.count("--sound")) {
    auto sound = contentbuilder::readSoundLoudness(options["--sound"]);
    if (auto* error = std::get_if<std::string>(&sound)) return failure(*error);
    duration = std::get<contentbuilder::SoundLoudness>(sound).duration;
    loudness = std::move(std::get<contentbuilder::SoundLoudness>(sound).perFrame);
  } else {
    try {
      duration = std::stod(options["--duration"]);
    } catch (const std::exception&) {
      return failure("the duration is not a number");
    }
  }
  if (!(duration > 0 && duration < 600)) return failure("the duration must be 0 to 600 seconds");

  if (options.count("--loudness")) {
    std::ifstream in(options["--loudness"]);
    if (!in) return failure("cannot read " + options["--loudness"]);
    loudness.clear();  // the file's, not the sound's
    for (double value; in >> value;) loudness.push_back(value);
  }
  auto preset = contentbuilder::presetMotion(options["--preset"], duration, loudness);
  if (!preset) return failure("no preset named " + options["--preset"]);
  const auto authored = contentbuilder::author(preset->motion);
  const auto packed = contentbuilder::motionMessagePack(authored, preset->plot);

  std::string output(packed.begin(), packed.end());
  if (options.count("--configuration")) {
    std::ifstream in(options["--configuration"]);
    auto defaults = nlohmann::json::parse(in, nullptr, false);
    auto password = defaults.is_object() ? defaults.find("catalogueFilePassword") : defaults.end();
    if (!defaults.is_object() || password == defaults.end() || !password->is_string() ||
        password->get_ref<const std::string&>().empty()) {
      return failure("no catalogueFilePassword in " + options["--configuration"]);
    }
    auto encrypted = crypto::encryptWithPassword(packed, password->get_ref<const std::string&>());
    if (!encrypted) return failure(std::string(crypto::describe(encrypted.error())));
    output.assign(encrypted.value().begin(), encrypted.value().end());
  }
  if (!writeFile(options["--output"], output))
    return failure("cannot write " + options["--output"]);
  if (options.count("--json") &&
      !writeFile(options["--json"], contentbuilder::motionJson(authored, preset->plot).dump())) {
    return failure("cannot write " + options["--json"]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "motion") return usage();
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--plain") {
      options[option] = "";
    } else if (option.rfind("--", 0) == 0 && i + 1 < argc) {
      options[option] = argv[++i];
    } else {
      return usage();
    }
  }
  return motion(std::move(options));
}
