// bundlebuilder: makes the bundled catalogue's sounds, pictures and storage folder at build time.
//
//   bundlebuilder sound --preset NAME --work DIR --output FILE.mp4 [--mouth-loudness FILE]
//   bundlebuilder avatars --output-folder DIR
//   bundlebuilder covers --output-folder DIR
//   bundlebuilder magazine-preview --images DIR --output FILE.mp4
//   bundlebuilder shrink --input FILM.mp4 --side PIXELS --output FILE.mp4
//   bundlebuilder cloud --resources DIR --work DIR --cloud DIR --contentbuilder PROGRAM
//                       --configuration DEFAULTS.json [--catalogue animations_info.json]
//
// The motions themselves are written by contentbuilder, from the sounds made here; a song's
// mouth follows its voice, whose loudness --mouth-loudness writes (as contentbuilder reads it).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/crypto/PasswordCryptor.h"
#include "tools/bundle/CloudFolder.h"
#include "tools/bundle/MagazinePreview.h"
#include "tools/bundle/Pictures.h"
#include "tools/bundle/Run.h"
#include "tools/bundle/ShrinkMovie.h"
#include "tools/bundle/Sounds.h"
#include "tools/contentbuilder/PresetMotions.h"
#include "tools/contentbuilder/SoundLoudness.h"

namespace {

namespace fs = std::filesystem;
using Options = std::map<std::string, std::string>;

// Returns 2 for a wrong command line, where `failure` returns 1 for a job that went wrong, so a
// build script can tell them apart.
int usage() {
  std::cerr << "usage: bundlebuilder sound --preset NAME --work DIR --output FILE.mp4\n"
               "                           [--mouth-loudness FILE]\n"
               "       bundlebuilder avatars --output-folder DIR\n"
               "       bundlebuilder covers --output-folder DIR\n"
               "       bundlebuilder magazine-preview --images DIR --output FILE.mp4\n"
               "       bundlebuilder shrink --input FILM.mp4 --side PIXELS --output FILE.mp4\n"
               "       bundlebuilder cloud --resources DIR --work DIR --cloud DIR\n"
               "                           --contentbuilder PROGRAM --configuration FILE\n"
               "                           [--catalogue animations_info.json]\n";
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "bundlebuilder: " << message << "\n";
  return 1;
}

// Checks presence only: an option given with an empty value still counts.
bool has(const Options& options, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!options.count(name)) return false;
  }
  return true;
}

int sound(const Options& options) {
  if (!has(options, {"--preset", "--work", "--output"})) return usage();
  std::vector<float> pcm, mouth;
  if (auto error =
          bundle::makePresetSound(options.at("--preset"), options.at("--work"), pcm, mouth);
      !error.empty()) {
    return failure(error);
  }
  // The stored sound lasts whole motion frames (writeSoundFile pads it).
  const std::size_t frames = std::max<std::size_t>(
      1, (pcm.size() + bundle::kSamplesPerMotionFrame - 1) / bundle::kSamplesPerMotionFrame);
  // The frame count above has to be taken before this call, because `pcm` is moved away here and
  // its size can no longer be relied on.
  if (auto error = bundle::writeSoundFile(std::move(pcm), options.at("--output")); !error.empty())
    return failure(error);
  if (options.count("--mouth-loudness")) {
    // The length passed is that of the padded file, not of `mouth`, which was never padded. 2000
    // samples count as 2 frames, so the loudness covers the same span as the stored sound.
    const auto loudness = contentbuilder::loudnessOfPCM(
        mouth, 1, bundle::kSoundRate, double(frames) / contentbuilder::kFramesPerSecond);
    std::string text;
    // One value a line, with six decimals, in frame order.
    for (double value : loudness.perFrame) text += std::to_string(value) + "\n";
    if (!bundle::writeFileAtomically(options.at("--mouth-loudness"),
                                     std::vector<std::uint8_t>(text.begin(), text.end())))
      return failure("cannot write " + options.at("--mouth-loudness"));
  }
  return 0;
}

// The second call overwrites `error`, so a folder that could not be made shows up as the failed
// copy. A file already at the target is replaced.
std::string copyInto(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return error ? "cannot copy " + from.string() + " to " + to.string() + ": " + error.message()
               : std::string();
}

// The motion of a sound in its three stored forms: encrypted, plain and keyed JSON.
std::string makeMotions(const Options& options, const std::string& preset, const fs::path& sound,
                        const fs::path& encrypted, const fs::path& plain, const fs::path& json) {
  // Runs contentbuilder twice on the same sound, since one run writes its output either encrypted
  // or plain. The first run also writes the JSON and is the one that gets the configuration; the
  // second does not run if the first fails.
  const std::string tool = options.at("--contentbuilder");
  if (auto error = bundle::run({tool, "motion", "--preset", preset, "--sound", sound.string(),
                                "--output", encrypted.string(), "--configuration",
                                options.at("--configuration"), "--json", json.string()});
      !error.empty()) {
    return error;
  }
  return bundle::run({tool, "motion", "--preset", preset, "--sound", sound.string(), "--output",
                      plain.string(), "--plain"});
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parsing is told not to throw: a missing or malformed file gives a value that is no object and so
// ends as nullopt. An empty password is returned as it stands, and `makeDuet` turns it down.
std::optional<std::string> configuredPassword(const fs::path& configuration) {
  std::ifstream in(configuration);
  auto values = nlohmann::json::parse(in, nullptr, false);
  if (!values.is_object() || !values.contains("catalogueFilePassword") ||
      !values["catalogueFilePassword"].is_string()) {
    return std::nullopt;
  }
  return values["catalogueFilePassword"].get<std::string>();
}

// Two performers on one sound: the first performer's motion and the partner's, made here.
std::string makeDuet(const Options& options, const std::string& partner, const fs::path& sound,
                     const fs::path& firstPlain, const fs::path& firstJson, const fs::path& made,
                     const fs::path& encrypted, const fs::path& plain, const fs::path& json) {
  std::error_code error;
  fs::create_directories(made, error);
  // The partner's files go into a folder of the document's own, so they do not overwrite those of
  // another duet or of the first performer.
  const fs::path partnerPlain = made / "partner.plain.msgpack", partnerJson = made / "partner.json";
  // Only the plain and JSON forms are wanted from this run, so it needs no configuration:
  // encryption comes later, over both performers together.
  if (auto failed = bundle::run({options.at("--contentbuilder"), "motion", "--preset", partner,
                                 "--sound", sound.string(), "--output", partnerPlain.string(),
                                 "--plain", "--json", partnerJson.string()});
      !failed.empty()) {
    return failed;
  }
  // The first performer comes first here and in the JSON array below. The two orders must stay
  // alike, or the stored forms would disagree about who is who.
  const auto document = bundle::duetMessagePack({readBytes(firstPlain), readBytes(partnerPlain)});
  auto password = configuredPassword(options.at("--configuration"));
  if (!password || password->empty()) return "no catalogueFilePassword in the configuration";
  auto sealed = crypto::encryptWithPassword(document, *password);
  if (!sealed) return std::string(crypto::describe(sealed.error()));
  std::ifstream firstIn(firstJson), partnerIn(partnerJson);
  nlohmann::json performers =
      nlohmann::json::array({nlohmann::json::parse(firstIn, nullptr, false),
                             nlohmann::json::parse(partnerIn, nullptr, false)});
  // The JSON form is an object with one key, holding the first performer's motion and then the
  // partner's.
  const std::string text = nlohmann::json{{"arrayOfKp", performers}}.dump();
  // The writes stop at the first one that fails, so the forms after it keep whatever was there
  // before.
  if (!bundle::writeFileAtomically(encrypted, sealed.value()) ||
      !bundle::writeFileAtomically(plain, document) ||
      !bundle::writeFileAtomically(json, std::vector<std::uint8_t>(text.begin(), text.end()))) {
    return "cannot write the duet of " + sound.string();
  }
  return {};
}

// Empties the folders it is about to fill, then for each document collects a sound, a motion in
// three forms and a cover. It writes them under the paths that `storagePath` gives.
int fillCloud(const Options& options) {
  if (!has(options, {"--resources", "--work", "--cloud", "--contentbuilder", "--configuration"}))
    return usage();
  const fs::path resources = options.at("--resources"), work = options.at("--work"),
                 folder = options.at("--cloud");
  std::vector<bundle::CloudDocument> documents;
  if (options.count("--catalogue")) {
    std::string error;
    auto read = bundle::readCatalogueDocuments(options.at("--catalogue"), error);
    if (!read) return failure(error);
    documents = std::move(*read);
  } else {
    // Without an offline catalogue file, every preset as a catalogue song.
    for (const auto& name : contentbuilder::presetNames()) {
      documents.push_back({"song_" + name, name, name, false});
    }
  }
  using content::FileType;
  const fs::path root = folder / "animations";
  std::error_code error;
  // The kinds made here are made anew; others (the previews) are left to their makers.
  for (FileType type : {FileType::kp, FileType::kp_msgpack, FileType::kp_msgpack_enc,
                        FileType::sound, FileType::cover}) {
    // Whole folders go, not single files, so that songs which have left the catalogue do not
    // linger. A folder that is not there yet is no error.
    fs::remove_all(root / content::catalogueVersionFolder / content::rawValue(type), error);
  }
  fs::create_directories(root, error);
  // The debug build mode reads the same objects.
  const fs::path debugRoot = folder / "animations_debug";
  // Asks about the link itself and not its target, so a link from an earlier run is recognised
  // even if what it points to is gone, and is not created a second time.
  if (!fs::exists(fs::symlink_status(debugRoot, error))) {
    // The target is relative to the link's own folder, so the cloud folder can be moved as a whole
    // without breaking it.
    fs::create_directory_symlink("animations", debugRoot, error);
    if (error) return failure("cannot link " + debugRoot.string() + ": " + error.message());
  }
  for (const auto& document : documents) {
    auto at = [&](FileType type) { return folder / bundle::storagePath(type, document.id); };
    // `copyInto` makes its own folders, but `makeDuet` writes straight to the three motion paths,
    // so they are prepared here for both cases.
    fs::create_directories(at(FileType::kp).parent_path(), error);
    fs::create_directories(at(FileType::kp_msgpack).parent_path(), error);
    fs::create_directories(at(FileType::kp_msgpack_enc).parent_path(), error);
    fs::create_directories(at(FileType::sound).parent_path(), error);
    std::string failed;
    // The sound and the (first) performer's motion in its three forms, in the work folder.
    fs::path sound, encrypted, plain, json;
    // A document without a preset still needs some motion, so it borrows the settings of "wassup"
    // while its sound is its own title.
    const std::string preset = document.preset.value_or("wassup");
    if (document.preset) {
      const fs::path made = work / preset;
      // Nothing is made in this branch: the sound, the encrypted motion and the two forms in the
      // work folder must already be there from earlier build steps. For a preset called burp they
      // are sound_burp.mp4 and kp_burp.msgpack in the resources, and kp_burp.plain.msgpack and
      // kp_burp.json under burp in the work folder. A missing one surfaces as a failed copy.
      sound = resources / ("sound_" + preset + ".mp4");
      encrypted = resources / ("kp_" + preset + ".msgpack");
      plain = made / ("kp_" + preset + ".plain.msgpack");
      json = made / ("kp_" + preset + ".json");
    } else {
      // A song of the catalogue that no preset makes: its title, spoken.
      const fs::path made = work / ("document_" + document.id);
      std::vector<float> pcm;
      sound = made / "sound.mp4";
      encrypted = made / "kp.msgpack";
      plain = made / "kp.plain.msgpack";
      json = made / "kp.json";
      // This has to come first, as it also creates the folder that the sound and the motions are
      // written to. From here on each step runs only while `failed` is empty, so the first error
      // is the one reported.
      failed = bundle::makeSpokenSound(document.title, made, pcm);
      if (failed.empty()) failed = bundle::writeSoundFile(std::move(pcm), sound);
      if (failed.empty()) failed = makeMotions(options, preset, sound, encrypted, plain, json);
    }
    if (failed.empty()) failed = copyInto(sound, at(FileType::sound));
    if (failed.empty() && !document.duet) {
      // A single performer's motion is copied as it is, each form to the place of its own type.
      for (auto [from, type] :
           {std::pair{encrypted, FileType::kp_msgpack_enc}, std::pair{plain, FileType::kp_msgpack},
            std::pair{json, FileType::kp}}) {
        if (failed.empty()) failed = copyInto(from, at(type));
      }
    } else if (failed.empty()) {
      // The first performer's plain and JSON forms serve as input here; the encrypted one is not
      // used, because the duet is encrypted anew as a whole.
      failed = makeDuet(options, bundle::duetPartner(preset), sound, plain, json,
                        work / ("duet_" + document.id), at(FileType::kp_msgpack_enc),
                        at(FileType::kp_msgpack), at(FileType::kp));
    }
    if (failed.empty())
      failed = bundle::makeSongCover(document.title, document.id, at(FileType::cover));
    // The first document that fails ends the run. Those before it stay in the cloud folder, and
    // those after it are missing, since the old files were removed at the start.
    if (!failed.empty()) return failure(document.id + ": " + failed);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  Options options;
  // Options come strictly in pairs, so one without a value ends in the usage text. The word after
  // an option is taken as its value even if it starts with two dashes: "--side --output" gives
  // --side the value "--output". A repeated option keeps its last value, and an unknown name is
  // stored but not reported.
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
    options[option] = argv[++i];
  }
  if (command == "sound") return sound(options);
  if (command == "avatars" || command == "covers") {
    if (!has(options, {"--output-folder"})) return usage();
    const fs::path folder = options.at("--output-folder");
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string failed =
        command == "avatars" ? bundle::makeAvatars(folder) : bundle::makeMagazineCovers(folder);
    return failed.empty() ? 0 : failure(failed);
  }
  if (command == "magazine-preview") {
    if (!has(options, {"--images", "--output"})) return usage();
    const std::string failed =
        bundle::makeMagazinePreview(options.at("--images"), options.at("--output"));
    return failed.empty() ? 0 : failure(failed);
  }
  if (command == "shrink") {
    if (!has(options, {"--input", "--side", "--output"})) return usage();
    // atoi gives 0 for text that does not start with a number, which the range check below then
    // refuses. Trailing letters are ignored, so "640px" counts as 640.
    const int side = std::atoi(options.at("--side").c_str());
    if (side < 16 || side > 4096) return failure("--side wants 16 to 4096 pixels");
    const std::string failed =
        bundle::shrinkMovie(options.at("--input"), side, options.at("--output"));
    return failed.empty() ? 0 : failure(failed);
  }
  if (command == "cloud") return fillCloud(options);
  // Reached by a command that matches none of the names above.
  return usage();
}
