#pragma once
// The journeys the app is walked through, each in its own file, each registering itself:
//   const apptest::JourneyRegistration kMine{"name", {returningUser, walk}};
// or, with defaults or environment of its own,
//   {"name", {.returningUser = true, .walk = walk, .defaults = {{"key", true}}}}
// `app_journeys NAME SHOTS_FOLDER` makes a fresh profile, starts the app and runs the walk. A
// journey with `afterRestart` then quits and starts the program once more in the same profile and
// walks that too (its pictures in SHOTS_FOLDER/after-restart).

#include <QJsonObject>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "tests/app/Driver.h"

namespace apptest {

// The fresh profile a journey runs in.
struct JourneyProfile {
  QString root;     // holds the XDG folders
  QString library;  // the photo library: one_face.jpg, two_faces.jpg and no_face.jpg
};

struct Journey {
  // A returning user has seen onboarding already.
  bool returningUser = true;
  std::function<void(Driver&, const JourneyProfile&)> walk;
  // What the profile's defaults hold besides, and environment variables set before the start.
  QJsonObject defaults = {};
  std::map<std::string, std::string> environment = {};
  // Run on the fresh profile before the app starts (to make a film the journey needs, say); false
  // ends the journey there.
  std::function<bool(const JourneyProfile&)> prepare = {};
  // The walk of a second start of the program, in a new process over the same profile.
  std::function<void(Driver&, const JourneyProfile&)> afterRestart = {};
};

std::map<std::string, Journey>& journeys();

struct JourneyRegistration {
  JourneyRegistration(const std::string& name, Journey journey) {
    journeys().emplace(name, std::move(journey));
  }
};

}  // namespace apptest
