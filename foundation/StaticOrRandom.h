#pragma once
// A setting that is either one fixed number or any number between two bounds, drawn anew on
// every read, with its JSON form {"base": "s", "data": v} / {"base": "r", "data": [lo, hi]}.

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "foundation/RandomIndex.h"

namespace foundation {

template <class T>
class StaticOrRandom {
 public:
  static StaticOrRandom s(T value) { return StaticOrRandom(false, value, value); }
  // Requires: lower <= upper.
  static StaticOrRandom r(T lower, T upper) { return StaticOrRandom(true, lower, upper); }

  bool isRandom() const { return random_; }
  T lowerBound() const { return lower_; }
  T upperBound() const { return upper_; }

  // The static value, or a fresh uniform draw from the closed range.
  T value() const {
    if (!random_) return lower_;
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(randomValueInClosedRange(lower_, upper_));
    } else {
      auto width = static_cast<std::uint64_t>(upper_ - lower_);
      return static_cast<T>(lower_ + static_cast<T>(randomIndexBelow(width + 1)));
    }
  }

  nlohmann::json toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["base"] = random_ ? "r" : "s";
    if (random_) {
      object["data"] = nlohmann::json::array({lower_, upper_});
    } else {
      object["data"] = lower_;
    }
    return object;
  }

  // Throws nlohmann::json::exception or std::invalid_argument for anything but the two forms.
  static StaticOrRandom fromJSON(const nlohmann::json& object) {
    const std::string base = object.at("base").get<std::string>();
    const auto& data = object.at("data");
    if (base == "s") return s(data.get<T>());
    if (base == "r") {
      if (!data.is_array() || data.size() != 2) {
        throw std::invalid_argument("StaticOrRandom: \"data\" of \"r\" must hold two bounds");
      }
      T lower = data.at(0).get<T>();
      T upper = data.at(1).get<T>();
      if (lower > upper) throw std::invalid_argument("StaticOrRandom: lower bound above upper");
      return r(lower, upper);
    }
    throw std::invalid_argument("StaticOrRandom: unknown base \"" + base + "\"");
  }

 private:
  StaticOrRandom(bool random, T lower, T upper) : random_(random), lower_(lower), upper_(upper) {}
  bool random_;
  T lower_;
  T upper_;
};

}  // namespace foundation
