#pragma once
// The sounds of the bundled catalogue: speech and songs spoken and sung by espeak-ng, effects
// (applause, burp, goat scream, music ...) synthesised by sox, stored as AAC in MPEG-4.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

constexpr int kSoundRate = 44100;
// A motion frame of sound: the stored sounds last a whole number of frames, so a motion made
// from a sound has exactly the sound's frame count whichever way the duration is rounded.
constexpr int kSamplesPerMotionFrame = kSoundRate / 30;

// Runs the preset's recipe in `work` (created when missing). Ensures: mono PCM at kSoundRate
// into `pcm`, into `mouth` the part of it that the mouth follows (a song's voice without its
// accompaniment, else the whole sound; as long as `pcm`) and an empty text, or why it failed.
std::string makePresetSound(std::string_view preset, const std::filesystem::path& work,
                            std::vector<float>& pcm, std::vector<float>& mouth);

// The same for any text, spoken.
std::string makeSpokenSound(const std::string& text, const std::filesystem::path& work,
                            std::vector<float>& pcm);

// Pads mono PCM with silence to a whole number of motion frames and writes it as stereo AAC in
// an MPEG-4 file, replacing `path`. Ensures: empty, or why it failed (no file is left then).
std::string writeSoundFile(std::vector<float> pcm, const std::filesystem::path& path);

}  // namespace bundle
