// sharinggallery: the result screen's command row at phone size, every command in it, and the
// rating dialog over it, for looking at the screens without a finished film; and, for a film,
// the result screen itself, its share sheet, and the stand-alone celebration screen.
//
//   sharinggallery [--rating] [--offered] [--screenshot out.png]
//   sharinggallery --result FILM.mp4 [--sheet] [--screenshot out.png]
//   sharinggallery --particles [--screenshot out.png]
//
// --offered shows only what a result from a slower machine offers: improve quality, change size.
// --result shows the result screen for the film (1280 high by 720 wide unless --square);
// --sheet then saves it into a scratch library and shows the share sheet that follows.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/base/HeldInstance.h"
#include "platform/system/ClipboardPasteboard.h"
#include "platform/ui/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "sharing/CommandsViewController.h"
#include "sharing/ParticleViewController.h"
#include "sharing/RatingDialog.h"
#include "sharing/ShareViewController.h"
#include "ui/KitClock.h"
#include "ui/KitInstances.h"
#include "ui/Palette.h"

namespace {

// A black phone-sized page with the command row where the result screen puts it: 122 points high,
// above the 56-point main button and its 8-point margin.
class RowPage : public uikit::Screen {
 public:
  RowPage() { addChild(&row_); }
  sharing::CommandsViewController& row() { return row_; }

 protected:
  void loadView() override {
    auto* page = new uikit::View;
    page->setBackgroundColor(ui::Palette::black());
    row_.view()->setParent(page);
    row_.view()->show();
    setView(page);
  }
  void viewDidLayoutSubviews() override {
    QWidget* page = view();
    row_.view()->setGeometry(0, page->height() - 8 - 56 - 122, page->width(), 122);
  }

 private:
  sharing::CommandsViewController row_;
};

class PrintedAnalytics : public services::Analytics {
 public:
  void logEvent(const std::string& event, const nlohmann::json& properties) override {
    std::printf("event %s %s\n", event.c_str(), properties.dump().c_str());
  }
  void setUserProperty(const std::string&, const std::optional<std::string>&) override {}
};

class MemorySettings : public services::Settings {
 protected:
  std::optional<nlohmann::json> read(const std::string& name) const override {
    auto found = stored_.find(name);
    return found == stored_.end() ? std::nullopt : std::optional(found->second);
  }
  void write(const std::string& name, const nlohmann::json& value) override {
    stored_[name] = value;
  }

 private:
  std::map<std::string, nlohmann::json> stored_;
};

graphics::Image blackPixel() {
  return graphics::Image(
      graphics::Bitmap::makeBGRA(cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 255)), false));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::KitInstances kit;
  // The kit's delays run on Qt's timers, as in the app.
  base::HeldInstance<ui::KitClock> kitClock{ui::KitClock::qtTimers()};
  uikit::runMainQueueOnQt();
  QString screenshot, film;
  bool rating = false, offered = false, sheet = false, particles = false, square = false;
  for (int i = 1; i < argc; ++i) {
    if (QString(argv[i]) == "--screenshot" && i + 1 < argc) screenshot = argv[++i];
    if (QString(argv[i]) == "--result" && i + 1 < argc) film = argv[++i];
    if (QString(argv[i]) == "--rating") rating = true;
    if (QString(argv[i]) == "--offered") offered = true;
    if (QString(argv[i]) == "--sheet") sheet = true;
    if (QString(argv[i]) == "--particles") particles = true;
    if (QString(argv[i]) == "--square") square = true;
  }
  auto finishWithScreenshot = [&](uikit::Window& window, int milliseconds) {
    if (screenshot.isEmpty()) return;
    QTimer::singleShot(milliseconds, [&] {
      bool saved = window.grab().save(screenshot, "PNG");
      std::printf("%s %s\n", saved ? "wrote" : "could not write",
                  screenshot.toLocal8Bit().constData());
      app.exit(saved ? 0 : 1);
    });
  };

  if (particles) {
    uikit::Window window;
    window.setRootScreen(new sharing::ParticleViewController);
    window.resize(390, 844);
    window.show();
    finishWithScreenshot(window, 700);
    return app.exec();
  }

  if (!film.isEmpty()) {
    // A scratch library, so that the gallery never writes into the user's pictures.
    auto scratch = std::filesystem::temp_directory_path() / "vivicanto-sharinggallery";
    std::filesystem::create_directories(scratch);
    PrintedAnalytics analytics;
    MemorySettings settings;
    photos::PhotoLibrary library(scratch);
    sharing::GalleryVideoSaver saver(library, [] { return true; });
    desktop::DesktopShortVideoSharing shortVideo;
    desktop::DesktopSocialSharing social;
    desktop::ClipboardPasteboard pasteboard;
    desktop::URLOpener opener;
    dispatch::NotificationCenter notifications;
    sharing::StandardSharers sharers({opener, pasteboard, shortVideo, social, {}, library});
    auto services = std::shared_ptr<sharing::ShareScreenServices>(new sharing::ShareScreenServices{
        analytics, settings, opener, shortVideo, library, saver, sharers, notifications});

    planning::ProcessingInfo info{planning::VideoGenerationInfo::make(
                                      planning::ProcessOperationType::film({}), blackPixel(), {}),
                                  0,
                                  {},
                                  planning::ShareFromScreenType::gifs,
                                  nullptr,
                                  {}};
    info.videoGenerationInfo.facesInfo.arrayOfShouldUsedIndexes = {0};
    std::optional<graphics::Size> size;
    if (!square) size = graphics::Size{720, 1280};
    std::vector<face::VideoModel> videos{
        face::VideoModel(face::VideoModel::ModelType::fullbody, size, film.toStdString())};
    PrintedAnalytics modelAnalytics;
    auto model = sharing::ShareViewModel::make(videos, info, sharing::ShareFromScreenType::gifs,
                                               {modelAnalytics, false});
    auto* result = new sharing::ShareViewController(services, {});
    result->viewModel = model;
    uikit::Window window;
    window.setRootScreen(new uikit::NavigationController(result));
    window.resize(390, 844);
    window.setWindowTitle("Vivicanto: result");
    window.show();
    if (sheet) QTimer::singleShot(600, [result] { result->tapMain(); });
    finishWithScreenshot(window, sheet ? 2500 : 1500);
    return app.exec();
  }

  uikit::Window window;
  auto* page = new RowPage;
  window.setRootScreen(page);
  window.resize(390, 844);
  window.setWindowTitle("Vivicanto: command row");
  page->row().items = {sharing::Command::shareVideo, sharing::Command::instagramColor,
                       sharing::Command::instagram, sharing::Command::improveQuality,
                       sharing::Command::changeSize};
  if (offered) page->row().items = {sharing::Command::improveQuality, sharing::Command::changeSize};
  page->row().applySnapshot(false);
  window.show();
  sharing::RatingDialog dialog(page);
  if (rating) QTimer::singleShot(200, [&dialog] { dialog.requestReview(); });

  if (!screenshot.isEmpty()) {
    QTimer::singleShot(1000, [&] {
      bool saved = window.grab().save(screenshot, "PNG");
      std::printf("%s %s\n", saved ? "wrote" : "could not write",
                  screenshot.toLocal8Bit().constData());
      app.exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
