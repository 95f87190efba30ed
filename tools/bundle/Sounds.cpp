/*
 * Runs espeak-ng and sox as separate programs to make a sound, reads the result back as float
 * samples, and in a separate step encodes such samples as an MPEG-4 file. A recipe looked up by
 * preset name writes its pieces into the work folder, and `finish` turns them into final.f32,
 * which `readFinal` loads. The steps pass sound to each other only through files with fixed names
 * in that folder, so two runs must not share one folder at the same time. A recipe that sings also
 * leaves mouth.f32, and the presence of that file tells the caller that the mouth follows
 * something other than the whole sound. Errors travel as text, where empty means success, and the
 * first one ends the chain.
 */
#include "tools/bundle/Sounds.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "platform/media/AssetWriter.h"
#include "tools/bundle/FinishMovie.h"
#include "tools/bundle/Run.h"

namespace bundle {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// The part of a sound the mouth follows, where it is not the whole sound.
const char kMouthFile[] = "mouth.f32";

// Gives fixed notation with six decimals, so 0.25 becomes "0.250000". The mix volumes in `finish`
// are formatted with it too.
std::string seconds(double value) {
  return std::to_string(value);
}
// sox reads a percent sign and a number as semitones from A at 440 Hz, so -12 becomes "%-12",
// which is 220 Hz.
std::string semitones(int fromA4) {
  return std::string("%").append(std::to_string(fromA4));
}

// Every piece is made at the final rate, mono, so that sox can join and mix them. Every sox run
// is repeatable (-R): its dither and its plucked strings' noise start from a fixed seed, so each
// build folder holds the same sounds, and the motions drawn from them.
const Arguments kPieceFormat = {"-r", std::to_string(kSoundRate), "-c", "1", "-b", "16"};

// The order matters to sox: -n stands for an empty input, the format options after it describe the
// output file they precede, and whatever follows the file name is the effect chain.
Arguments soxNew(const fs::path& out, Arguments effects) {
  Arguments arguments = {"sox", "-V1", "-R", "-n"};
  arguments.insert(arguments.end(), kPieceFormat.begin(), kPieceFormat.end());
  arguments.push_back(out.string());
  arguments.insert(arguments.end(), effects.begin(), effects.end());
  return arguments;
}

// The recipes fill this by position, so {"en-us", 115, 45} is name, speed, pitch. Reordering the
// fields would silently swap speed and pitch. A suffix such as +f3 in the name picks a variant of
// the voice.
struct Voice {
  std::string name = "en-us";
  int speed = 140;  // words a minute
  int pitch = 50;   // 0 to 99
};

// The text goes through a file, so that no text is ever taken for an option.
std::string speak(const std::string& text, const Voice& voice, const fs::path& work,
                  const std::string& stem) {
  // The stem names three files: the text, the raw speech and the converted piece that callers pick
  // up as stem.wav. A stem used twice overwrites the earlier piece, which is why `sung` numbers
  // its notes.
  const fs::path textFile = work / (stem + ".txt");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before espeak-ng opens it.
  std::ofstream(textFile) << text << "\n";
  const fs::path raw = work / (stem + ".raw.wav");
  // espeak-ng reaches for the sound server even when it writes a file, and setting one up in a
  // fresh home folder draws on the random numbers its voices breathe with: with no server to
  // reach, the same text always gives the same voice.
  ::setenv("PULSE_SERVER", "unix:/dev/null", 1);
  if (auto error = run({"espeak-ng", "-v", voice.name, "-s", std::to_string(voice.speed), "-p",
                        std::to_string(voice.pitch), "-w", raw.string(), "-f", textFile.string()});
      !error.empty()) {
    return error;
  }
  // espeak-ng chooses its own sample rate. sox will not join inputs of different rates, so the
  // speech is brought to the common piece format first.
  Arguments convert = {"sox", "-V1", "-R", raw.string()};
  convert.insert(convert.end(), kPieceFormat.begin(), kPieceFormat.end());
  convert.push_back((work / (stem + ".wav")).string());
  return run(convert);
}

// Joins (or with `mix`, mixes at the given volumes) the pieces into the final raw float PCM, or
// into `output` in the same form.
std::string finish(const std::vector<fs::path>& pieces, const fs::path& work, Arguments effects,
                   const std::vector<double>& mixVolumes = {},
                   const std::string& output = "final.f32") {
  // Without -m sox plays its inputs one after another; with it they all start together. When
  // `mixVolumes` is not empty it needs one entry for each piece, because it is indexed alongside
  // them.
  Arguments arguments = {"sox", "-V1", "-R"};
  if (!mixVolumes.empty()) arguments.push_back("-m");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // -v acts on the next input file only, so it is repeated in front of each one.
    if (!mixVolumes.empty()) arguments.insert(arguments.end(), {"-v", seconds(mixVolumes[i])});
    arguments.push_back(pieces[i].string());
  }
  // The output is raw floats without a header, so `readFinal` can load it as plain numbers. The
  // file itself records neither rate nor channel count; both are settled here.
  arguments.insert(arguments.end(), {"-t", "f32", "-r", std::to_string(kSoundRate), "-c", "1",
                                     (work / output).string()});
  arguments.insert(arguments.end(), effects.begin(), effects.end());
  return run(arguments);
}

// The peak is raised or lowered to -1 dB, then silence is added around the speech: `before` and
// `after` are seconds, 0.25 and 0.45 for "Wassup!".
std::string spoken(const std::string& text, const Voice& voice, const fs::path& work, double before,
                   double after) {
  if (auto error = speak(text, voice, work, "speech"); !error.empty()) return error;
  return finish({work / "speech.wav"}, work,
                {"norm", "-1", "pad", seconds(before), seconds(after)});
}

// The effects bring their own fades and silence, so only the level is set at the end. Because of
// that last norm, a gain inside a recipe shapes what the later effects receive but does not decide
// the final loudness.
std::string synthesised(const fs::path& work, Arguments effects) {
  if (auto error = run(soxNew(work / "effect.wav", std::move(effects))); !error.empty())
    return error;
  return finish({work / "effect.wav"}, work, {"norm", "-1"});
}

// Pieces made one after another, then joined.
std::string sequence(const fs::path& work, const std::vector<Arguments>& pieceEffects,
                     Arguments finalEffects) {
  // The pieces are numbered in list order and joined in that order. Files with higher numbers left
  // by an earlier recipe do no harm, since only the names collected here are handed on.
  std::vector<fs::path> pieces;
  for (std::size_t i = 0; i < pieceEffects.size(); ++i) {
    pieces.push_back(work / ("piece" + std::to_string(i) + ".wav"));
    if (auto error = run(soxNew(pieces.back(), pieceEffects[i])); !error.empty()) return error;
  }
  return finish(pieces, work, std::move(finalEffects));
}

// One sung syllable. A `fromA4` of 0 is A at 440 Hz, and 2 beats last 0.8 s.
struct Note {
  const char* syllable;
  int fromA4;    // semitones
  double beats;  // 0.4 s each
};

// Sung: every syllable spoken at its note's pitch, held or cut to the note's length, over the
// melody plucked an octave below.
std::string sung(const std::vector<Note>& notes, const fs::path& work) {
  constexpr double kBeat = 0.4;
  std::vector<fs::path> voice, melody;
  int index = 0;
  for (const Note& note : notes) {
    const double length = note.beats * kBeat;
    const std::string stem = "note" + std::to_string(index++);
    // Longer notes are spoken more slowly so that the syllable fills more of them. The pitch is a
    // setting on espeak-ng's scale from 0 to 99, four steps for each semitone: -2 gives 36 and 5
    // gives 64, while 14 would give 100 and is held at 99.
    const Voice sung{"en-us+f3",
                     note.beats >= 2   ? 80
                     : note.beats >= 1 ? 120
                                       : 170,
                     std::clamp(44 + 4 * note.fromA4, 0, 99)};
    if (auto error = speak(note.syllable, sung, work, stem); !error.empty()) return error;
    voice.push_back(work / (stem + ".held.wav"));
    // Padding by a whole note length before trimming to that length makes the result exact whether
    // the syllable came out too short or too long. Without the padding a short syllable would let
    // the voice run ahead of the melody. The fade over the last 0.05 s keeps a cut syllable from
    // ending in a click.
    Arguments hold = {"sox",
                      "-R",
                      "-V1",
                      (work / (stem + ".wav")).string(),
                      voice.back().string(),
                      "pad",
                      "0",
                      seconds(length),
                      "trim",
                      "0",
                      seconds(length),
                      "fade",
                      "0",
                      seconds(length),
                      "0.05"};
    if (auto error = run(hold); !error.empty()) return error;
    melody.push_back(work / (stem + ".melody.wav"));
    if (auto error = run(soxNew(melody.back(),
                                {"synth", seconds(length), "pluck", semitones(note.fromA4 - 12)}));
        !error.empty()) {
      return error;
    }
  }
  // Unlike `finish` this applies no effects and keeps the pieces as WAV, so that norm and pad act
  // once on the whole song and not on every note.
  auto join = [&](const std::vector<fs::path>& pieces, const fs::path& out) {
    Arguments arguments = {"sox", "-V1", "-R"};
    for (const auto& piece : pieces) arguments.push_back(piece.string());
    arguments.push_back(out.string());
    return run(arguments);
  };
  // Each part must become a single file first, because a mix starts all its inputs at the same
  // moment and would pile the notes on top of each other.
  if (auto error = join(voice, work / "voice.wav"); !error.empty()) return error;
  if (auto error = join(melody, work / "melody.wav"); !error.empty()) return error;
  // Both outputs use the same padding, so the voice in the mouth file sits at the same time as in
  // the full song. Changing the 0.2 s for one of them alone would shift the lips against the
  // sound.
  const Arguments effects = {"norm", "-1", "pad", "0.2", "0.4"};
  // The plucked melody never pauses: the mouth follows the voice alone, which does.
  if (auto error = finish({work / "voice.wav"}, work, effects, {}, kMouthFile); !error.empty())
    return error;
  // The melody goes in at about a third of its level to stay under the voice; norm then sets the
  // peak of the mixture.
  return finish({work / "voice.wav", work / "melody.wav"}, work, effects, {1.0, 0.35});
}

// The notes add up to 12 beats, or 4.8 s, and the padding in `sung` makes that 5.4 s.
std::string happyBirthday(const fs::path& work) {
  return sung({{"hap", -2, 0.75},
               {"pee", -2, 0.25},
               {"birth", 0, 1},
               {"day", -2, 1},
               {"too", 3, 1},
               {"you", 2, 2},
               {"hap", -2, 0.75},
               {"pee", -2, 0.25},
               {"birth", 0, 1},
               {"day", -2, 1},
               {"too", 5, 1},
               {"you", 3, 2}},
              work);
}

// The onboarding's demo song: a short rising phrase, not one of the catalogue's presets.
std::string demoSongIntro(const fs::path& work) {
  return sung({{"sing", 0, 1},
               {"a", 2, 0.5},
               {"long", 4, 0.5},
               {"with", 5, 1},
               {"me", 7, 2},
               {"la", 5, 0.5},
               {"la", 4, 0.5},
               {"la", 2, 1},
               {"la", 0, 2}},
              work);
}

using Recipe = std::function<std::string(const fs::path& work)>;

// Built on the first call and then kept. The transparent comparison lets `makePresetSound` search
// with a string_view without building a string. Every recipe has to leave final.f32 in the work
// folder or return an error text.
const std::map<std::string, Recipe, std::less<>>& recipes() {
  static const std::map<std::string, Recipe, std::less<>> table = {
      {"wassup",
       [](auto& w) {
         return spoken("Wassup!", {"en-us", 115, 45}, w, 0.25, 0.45);
       }},
      {"no",
       [](auto& w) {
         return spoken("No! No, no, no.", {"en-us", 150, 40}, w, 0.2, 0.4);
       }},
      {"not_bad",
       [](auto& w) {
         return spoken("Hmm. Not bad.", {"en-us", 130, 35}, w, 0.2, 0.4);
       }},
      {"oh_yeah",
       [](auto& w) {
         return spoken("Oh, yeah!", {"en-us", 95, 30}, w, 0.2, 0.5);
       }},
      {"omg",
       [](auto& w) {
         return spoken("Oh my God!", {"en-us+f3", 120, 75}, w, 0.2, 0.4);
       }},
      {"whaaat",
       [](auto& w) {
         return spoken("Whaaat?", {"en-us", 70, 60}, w, 0.2, 0.4);
       }},
      {"happy_birthday", happyBirthday},
      {"demo_song_intro", demoSongIntro},
      // A bleat: a bright sawtooth shaken at 7 Hz and driven hard.
      {"goat_scream",
       [](auto& w) {
         return synthesised(
             w, {"synth", "1.5",       "sawtooth", "650-720", "synth", "1.5",      "sine", "amod",
                 "7",     "overdrive", "8",        "gain",    "-8",    "bandpass", "1100", "0.8q",
                 "fade",  "0.05",      "1.5",      "0.3",     "pad",   "0.3",      "0.4"});
       }},
      {"burp",
       [](auto& w) {
         // The length 0.75 appears twice, for synth and as the point where the fade ends, and the
         // two must change together. With 0.6 s and 0.7 s of silence the sound lasts 2.05 s.
         return synthesised(w,
                            {"synth", "0.75",    "square", "95-65",   "brownnoise", "mix", "gain",
                             "-6",    "lowpass", "450",    "tremolo", "28",         "70",  "fade",
                             "0.03",  "0.75",    "0.3",    "pad",     "0.6",        "0.7"});
       }},
      // Many hands: noise in the clapping band, its level shaken at two unrelated rates.
      {"applause",
       [](auto& w) {
         return synthesised(w, {"synth",   "3",  "pinknoise", "highpass", "600", "lowpass", "5000",
                                "tremolo", "13", "60",        "tremolo",  "9",   "40",      "fade",
                                "0.4",     "3",  "1",         "pad",      "0.2", "0.3"});
       }},
      {"fart",
       [](auto& w) {
         return synthesised(w,
                            {"synth", "1",       "sawtooth", "72-50",   "brownnoise", "mix", "gain",
                             "-6",    "lowpass", "380",      "tremolo", "22",         "80",  "fade",
                             "0.04",  "1",       "0.4",      "pad",     "0.4",        "0.8"});
       }},
      // C, A minor, F, G: two plucked chords each.
      {"music_vibes",
       [](auto& w) {
         // Semitones from A4: -9, -5, -2 are C, E and G. Eight pieces of 0.5 s make 4 s, and the
         // padding brings it to 4.4 s.
         const int chords[4][3] = {{-9, -5, -2}, {-12, -9, -5}, {-16, -12, -9}, {-14, -10, -7}};
         std::vector<Arguments> pieces;
         for (const auto& chord : chords) {
           for (int twice = 0; twice < 2; ++twice) {
             pieces.push_back({"synth", "0.5", "pluck", semitones(chord[0]), "pluck", "mix",
                               semitones(chord[1]), "pluck", "mix", semitones(chord[2])});
           }
         }
         return sequence(w, pieces, {"tremolo", "4", "30", "norm", "-1", "pad", "0.1", "0.3"});
       }},
      {"smiling",
       [](auto& w) {
         std::vector<Arguments> pieces;
         // E, G and the C above, 0.6 s each. With the padding of 0.4 s and 0.8 s the whole lasts 3
         // s.
         for (int note : {7, 10, 15}) {
           pieces.push_back({"synth", "0.6", "pluck", semitones(note), "fade", "0", "0.6", "0.5"});
         }
         return sequence(w, pieces, {"norm", "-6", "pad", "0.4", "0.8"});
       }},
      // A soft plink with every blink of the motion (0.3 s, then every 0.9 s).
      {"blinking",
       [](auto& w) {
         // The first piece is 0.3 s of silence cut from the empty input. Each plink then takes
         // 0.15 s plus 0.75 s of silence, so they start at 0.3, 1.2 and 2.1 s, and the sound ends
         // at 3 s.
         std::vector<Arguments> pieces = {{"trim", "0", "0.3"}};
         for (int i = 0; i < 3; ++i) {
           pieces.push_back({"synth", "0.15", "pluck", semitones(27), "fade", "0", "0.15", "0.1",
                             "pad", "0", "0.75"});
         }
         return sequence(w, pieces, {"norm", "-8"});
       }},
  };
  return table;
}

// Takes the bytes as floats in the machine's own order, as sox writes raw samples by default. A
// missing file leaves `pcm` untouched; an incomplete value at the end is dropped, because the
// short read ends the loop.
std::string readFinal(const fs::path& work, std::vector<float>& pcm,
                      const std::string& name = "final.f32") {
  std::ifstream in(work / name, std::ios::binary);
  if (!in) return "sox wrote no sound";
  pcm.clear();
  float value = 0;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) pcm.push_back(value);
  return pcm.empty() ? "sox wrote an empty sound" : std::string();
}

// A folder that already exists is not an error, so a work folder can be used again.
std::string prepare(const fs::path& work) {
  std::error_code error;
  fs::create_directories(work, error);
  return error ? "cannot make " + work.string() + ": " + error.message() : std::string();
}

}  // namespace

std::string makePresetSound(std::string_view preset, const fs::path& work, std::vector<float>& pcm,
                            std::vector<float>& mouth) {
  // The name is checked before anything is created, so an unknown preset leaves no folder behind.
  auto recipe = recipes().find(preset);
  if (recipe == recipes().end()) return "no sound recipe for " + std::string(preset);
  if (auto error = prepare(work); !error.empty()) return error;
  std::error_code ignored;
  // Left in place, a song's voice from an earlier run in this folder would be taken for the mouth
  // of a sound that has no voice of its own.
  fs::remove(work / kMouthFile, ignored);  // of an earlier recipe
  if (auto error = recipe->second(work); !error.empty()) return error;
  if (auto error = readFinal(work, pcm); !error.empty()) return error;
  if (!fs::exists(work / kMouthFile)) {
    mouth = pcm;
    return {};
  }
  if (auto error = readFinal(work, mouth, kMouthFile); !error.empty()) return error;
  // Cuts or fills the end so that one index means the same moment in both buffers.
  mouth.resize(pcm.size(), 0.0f);
  return {};
}

// Uses the same file names as the spoken presets, but never looks at a mouth file: the caller gets
// one buffer for both purposes.
std::string makeSpokenSound(const std::string& text, const fs::path& work,
                            std::vector<float>& pcm) {
  if (auto error = prepare(work); !error.empty()) return error;
  if (auto error = spoken(text, {"en-us", 130, 50}, work, 0.2, 0.4); !error.empty()) return error;
  return readFinal(work, pcm);
}

std::string writeSoundFile(std::vector<float> pcm, const fs::path& path) {
  // Rounds up to whole motion frames of 1470 samples; despite its name the result counts samples.
  // 2000 samples become 2940, and an empty sound becomes one frame of silence through the max
  // below.
  const std::size_t frames =
      (pcm.size() + kSamplesPerMotionFrame - 1) / kSamplesPerMotionFrame * kSamplesPerMotionFrame;
  pcm.resize(std::max<std::size_t>(frames, kSamplesPerMotionFrame), 0.0f);
  std::vector<float> stereo;
  stereo.reserve(2 * pcm.size());
  // Both channels carry the same value, interleaved left and right, so 2940 samples become 5880
  // floats.
  for (float value : pcm) stereo.insert(stereo.end(), {value, value});

  // The encoder writes beside the target under another name, so a failure before `finishMovie`
  // does not touch an existing file at `path`.
  const fs::path partial = path.string() + ".partial.mp4";
  auto writer = media::AssetWriter::make(partial, media::FileType::mpeg4);
  if (!writer) return writer.error().message;
  auto input = media::AssetWriterInput::make(media::MediaType::audio, media::AudioOutputSettings{});
  writer.value()->addInput(input);
  if (!writer.value()->startWriting()) {
    auto error = writer.value()->error();
    return error ? error->message : "cannot start writing " + path.string();
  }
  writer.value()->startSession(media::MediaTime::zero());
  // The whole sound goes in as one buffer starting at time zero, the same time at which the
  // session was started.
  if (!input->appendSampleBuffer(media::SampleBuffer::makeWithPCM(std::move(stereo), 2, kSoundRate,
                                                                  media::MediaTime::zero()))) {
    writer.value()->cancelWriting();
    return "the encoder refused the sound of " + path.string();
  }
  // The input has to be closed after its last buffer and before the writer is finished.
  input->markAsFinished();
  return finishMovie(writer.value(), partial, path);
}

}  // namespace bundle
