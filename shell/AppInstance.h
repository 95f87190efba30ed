#pragma once
// One app per profile. The first start holds a lock in the profile's data folder for as long as
// it runs and listens beside it; a later start in the same profile hands its links to that one,
// which comes to the front, and ends. Two apps on one profile would each rewrite the settings and
// the local database from what they read at their start.

#include <QLocalServer>
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

class AppInstance : public QObject {
  Q_OBJECT
 public:
  enum class Claim {
    first,       // this process runs the app; it holds the profile until it is destroyed
    handedOver,  // the running app took the links; this process ends
    failed,      // neither: `problem` says why
  };
  struct Outcome {
    Claim claim = Claim::failed;
    std::unique_ptr<AppInstance> instance;  // set for `first`
    std::string problem;
  };

  // Requires: a Qt application exists. `folder` is the profile's data folder (made if missing).
  // Ensures: `first` with the instance, or the links handed to the app already running there
  // (waiting up to `patience` for it to answer), or `failed`.
  static Outcome claim(const std::filesystem::path& folder, const std::vector<std::string>& links,
                       std::chrono::milliseconds patience = std::chrono::seconds(30));
  ~AppInstance() override;

  // Called on the main thread with the links of each later start (possibly none): the app
  // opens them and comes to the front.
  std::function<void(std::vector<std::string>)> laterStart;

  // The app is ending: later starts are no longer taken (they wait for the profile and run the
  // app themselves), and one taken already is not handed on to screens that are going.
  void stopListening();

  // The socket the running app listens on for `folder`.
  static std::string socketPath(const std::filesystem::path& folder);

 private:
  AppInstance(int lockFd, std::unique_ptr<QLocalServer> server);
  void accept();

  int lockFd_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace shell
