#pragma once
// The presets that come with the program, in catalogue order: each preset's name (its resources
// are "kp_<name>.msgpack", "sound_<name>.mp4" and "preview_<name>.mp4") and its title. The one
// table is resources/BundledPresets.tsv; the build makes these rows from it.

#include <span>

namespace content {

struct BundledPreset {
  const char* name;
  const char* title;
};

inline constexpr BundledPreset kBundledPresets[] = {
#include "content/BundledPresets.inc"
};

inline std::span<const BundledPreset> bundledPresets() {
  return kBundledPresets;
}

}  // namespace content
