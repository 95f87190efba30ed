#include "tools/contentbuilder/PresetMotions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "content/BundledPresets.h"

namespace contentbuilder {
namespace {

// People blink every few seconds; a motion without it looks dead.
Curve naturalBlinks(double duration, double first = 0.9, double every = 2.9) {
  std::vector<double> times;
  for (double t = first; t + 0.2 < duration; t += every) times.push_back(t);
  return Curve::pulses(std::move(times), 0.2);
}

// Mouth opening from the sound's loudness, or a syllable rhythm when there is no sound. The
// lips shut between syllables: a pause of one frame is widened to three, so that the closing is
// seen, and the opening then rounded over three frames.
Curve voicedMouth(double duration, const std::vector<double>& loudness, double gain) {
  if (!loudness.empty()) {
    const std::size_t n = loudness.size();
    std::vector<double> shut(n), mouth(n);
    for (std::size_t k = 0; k < n; ++k)
      shut[k] = std::min({loudness[k], loudness[k ? k - 1 : k], loudness[k + 1 < n ? k + 1 : k]});
    for (std::size_t k = 0; k < n; ++k)
      mouth[k] =
          shut[k] ? 0.25 * shut[k ? k - 1 : k] + 0.5 * shut[k] + 0.25 * shut[k + 1 < n ? k + 1 : k]
                  : 0.0;
    return Curve::samples(std::move(mouth), kFramesPerSecond) * gain;
  }
  return Curve([duration, gain](double t) {
    if (t > duration - 0.2) return 0.0;
    const double syllable =
        0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t - std::numbers::pi / 2);
    return gain * 0.7 * syllable;
  });
}

Curve hold(double value, double start, double end, double ramp) {
  return Curve::keyframes({{start, 0}, {start + ramp, value}, {end - ramp, value}, {end, 0}});
}

}  // namespace

const std::vector<std::string>& presetNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result;
    for (const auto& preset : content::bundledPresets()) result.push_back(preset.name);
    return result;
  }();
  return names;
}

bool followsLoudness(std::string_view name) {
  return name == "wassup" || name == "happy_birthday" || name == "demo_song_intro" ||
         name == "oh_yeah" || name == "whaaat" || name == "goat_scream" || name == "omg" ||
         name == "not_bad";
}

std::optional<PresetMotion> presetMotion(std::string_view name, double duration,
                                         const std::vector<double>& loudness) {
  PresetMotion preset;
  MotionDescription& m = preset.motion;
  const double d = duration;
  m.duration = d;
  m.blink = naturalBlinks(d);

  if (name == "wassup") {
    m.mouthOpen = voicedMouth(d, loudness, 1.1);
    m.yaw = Curve::oscillation(0.08, 0.5, 0, d, 0.3);
    m.pitch = Curve::keyframes({{0, 0}, {0.3, -0.12}, {0.7, 0.05}, {1.1, 0}});
    m.smile = Curve::constant(0.35);
    m.browRaise = hold(0.7, 0, std::min(d, 1.2), 0.2);
  } else if (name == "goat_scream") {
    m.mouthOpen = loudness.empty() ? hold(1.0, 0.2, d, 0.25) : voicedMouth(d, loudness, 1.4);
    m.yaw = Curve::oscillation(0.1, 6, 0.3, d - 0.1, 0.2);
    m.pitch = hold(-0.18, 0, d, 0.3);
    m.browRaise = hold(0.9, 0, d, 0.2);
  } else if (name == "burp") {
    const double at = 0.4 * d;
    m.mouthOpen = hold(0.7, at, at + 0.6, 0.15);
    m.pitch = hold(-0.2, at - 0.1, at + 0.7, 0.2);
    m.blink = naturalBlinks(d, 0.5) + hold(0.8, at, at + 0.6, 0.15);
    m.smile = hold(0.7, at + 0.7, d, 0.3);
  } else if (name == "applause") {
    m.smile = hold(0.85, 0, d, 0.4);
    m.pitch = Curve::oscillation(0.08, 2, 0, d, 0.3);
    m.mouthOpen = hold(0.25, 0.3, d, 0.3);
  } else if (name == "fart") {
    m.blink = hold(0.55, 0.2, 0.55 * d, 0.2) + naturalBlinks(d, 0.6 * d);
    m.roll = Curve::oscillation(0.08, 0.7, 0, d, 0.3);
    m.browRaise = hold(0.9, 0.55 * d, d, 0.2);
    m.mouthOpen = hold(0.35, 0.6 * d, d, 0.2);
  } else if (name == "demo_song_intro") {
    m.mouthOpen = voicedMouth(d, loudness, 1.1);
    m.yaw = Curve::oscillation(0.12, 0.5, 0, d, 0.5);
    m.smile = Curve::constant(0.5);
    m.browRaise = voicedMouth(d, loudness, 0.4);
  } else if (name == "happy_birthday") {
    m.mouthOpen = voicedMouth(d, loudness, 1.2);
    m.roll = Curve::oscillation(0.1, 0.4, 0, d, 0.5);
    m.smile = Curve::constant(0.4);
    m.browRaise = voicedMouth(d, loudness, 0.3);
  } else if (name == "music_vibes") {
    m.roll = Curve::oscillation(0.15, 1, 0, d, 0.4);
    m.pitch = Curve::oscillation(0.06, 2, 0, d, 0.4);
    m.smile = hold(0.6, 0, d, 0.4);
    m.blink = hold(0.3, 0, d, 0.4);
  } else if (name == "no") {
    m.yaw = Curve::oscillation(0.35, 2.2, 0.1, d - 0.1, 0.3);
  } else if (name == "not_bad") {
    m.smile = hold(0.45, 0, d, 0.4);
    m.browRaise = hold(0.75, 0.2, d, 0.3);
    m.pitch = Curve::oscillation(0.12, 0.8, 0, d, 0.3);
    m.roll = hold(0.1, 0, d, 0.5);
    m.mouthOpen = voicedMouth(d, loudness, 0.8);
  } else if (name == "oh_yeah") {
    m.pitch = Curve::oscillation(0.25, 1.8, 0.1, d - 0.1, 0.25);
    m.smile = hold(0.7, 0, d, 0.3);
    m.mouthOpen = voicedMouth(d, loudness, 1.0);
  } else if (name == "omg") {
    m.browRaise = hold(1.0, 0.1, d, 0.25);
    m.mouthOpen = loudness.empty() ? hold(0.8, 0.2, d, 0.3) : voicedMouth(d, loudness, 1.3);
    m.pitch = hold(-0.12, 0.1, d, 0.3);
    m.yaw = Curve::oscillation(0.05, 0.6, 0, d, 0.3);
    // The zoom episode: the full frame first, then closer on the face for the rest.
    const std::int64_t frames = frameCount(d);
    preset.plot = PlotDescription{
        frames, {{0, frames / 3 - 1, false, 1, 0}, {frames / 3, frames - 1, true, 1.6, 0}}};
  } else if (name == "smiling") {
    m.smile = Curve::keyframes({{0, 0}, {1.0, 1.0}, {d - 0.5, 1.0}, {d, 0.6}});
    m.roll = Curve::oscillation(0.05, 0.3, 0, d, 0.5);
  } else if (name == "whaaat") {
    m.browRaise = hold(1.0, 0, d, 0.2);
    m.roll = hold(0.2, 0, d, 0.4);
    m.yaw = hold(0.15, 0, d, 0.4);
    m.mouthOpen = loudness.empty() ? hold(0.6, 0.2, d, 0.3) : voicedMouth(d, loudness, 1.2);
  } else if (name == "blinking") {
    m.blink = naturalBlinks(d, 0.3, 0.9);
    m.yaw = Curve::oscillation(0.05, 0.25, 0, d, 0.5);
  } else {
    return std::nullopt;
  }
  return preset;
}

}  // namespace contentbuilder
