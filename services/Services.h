#pragma once
// The services root: made once in a program's main (the app, a tool, a test that needs the real
// engine) and handed down. It owns the long-lived objects of the process, runs the engine's
// start-up hooks once, and hands out the narrow interfaces a view model takes in its
// constructor. Screens never reach it: screens get their models, models get their interfaces.
//
// The shared instances the system names are the root's objects: ModelWrapper::shared() is the
// wrapper the root holds (loaded on its first read), sharedFirestore(), sharedRemoteConfig() and
// sharedAuth() the cloud clients it made, FavoritesStorage::shared(),
// UserDefaultsStorage::shared() and ExperimentManager::shared() the stores and experiments it
// made, PhotoLibrary::shared() the library it made over its folder; UserDefaults::standard() and
// NotificationCenter::defaultCenter() the store and the center it holds. Its accessors return
// them.
// One root at a time: making a second while one lives ends the program.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/media/CaptureDevice.h"
#include "services/Analytics.h"
#include "services/Catalogue.h"
#include "services/Generation.h"
#include "services/PhotoSource.h"
#include "services/Settings.h"
#include "services/Sharing.h"

namespace content {
struct CloudClients;
class FavoritesStorage;
class TabsQuery;
}  // namespace content
namespace defaults {
class UserDefaults;
}
namespace dispatch {
class NotificationCenter;
}
namespace face {
class ModelWrapper;
}

namespace services {

class Services {
 public:
  struct Options {
    // Nothing: the process's defaults (the XDG folders and the environment's overrides).
    std::optional<std::filesystem::path> defaultsFile;
    std::optional<std::filesystem::path> photoLibrary;
    std::optional<std::filesystem::path> documentsFolder;
    // Programs with their own back ends replace the engine's; nothing keeps the engine's.
    std::unique_ptr<Analytics> analytics;
    // The machine's camera, which live mode and the photo camera use unless a movie is chosen
    // instead; nothing: no camera but such a movie.
    media::CameraLookup realCamera;

    // A program without screens, whose runs are no user's (the tools, the benchmarks): the
    // process's folders, no analytics, no camera.
    static Options headless();
  };

  Services();
  explicit Services(Options options);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  Catalogue& catalogue();
  PhotoSource& photoSource();
  Generation& generation();
  Settings& settings();
  Sharing& sharing();
  Analytics& analytics();

  // The named shared instances, for the programs and services that need the objects themselves.
  face::ModelWrapper& modelWrapper();
  photos::PhotoLibrary& photoLibrary();
  defaults::UserDefaults& userDefaults();
  content::FavoritesStorage& favorites();
  // The network client and the cloud clients over it (the database, remote configuration and
  // authentication are also the SDK's shared ones while the root lives), the storage and the
  // picture cache.
  const content::CloudClients& cloud();
  // The catalogue's tab query, made on its first read (main thread).
  std::shared_ptr<content::TabsQuery> tabsQuery();
  // The face detector, loaded on first use (about 0.6 s) and shared by the whole process.
  const vision::FaceLandmarkDetector& faceDetector();

  // The process's notification center (NotificationCenter::defaultCenter() while the root lives).
  dispatch::NotificationCenter& notifications();

 private:
  // The standard user defaults and the notification center: made first, gone last.
  struct Standard;
  std::unique_ptr<Standard> standard_;

  struct State;
  std::unique_ptr<State> state_;
  bool ownsDocumentsFolder_ = false;
};

}  // namespace services
