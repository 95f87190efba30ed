// pickergallery: the image picker and the face step of a film at phone size, reached the way
// their clients reach them, for trying them without the rest of the app.
//
//   pickergallery [--preset live|solo|duet] [--photo FILE] [--screenshot out.png]
//
// "Pick a photo" presents the picker with the preset; with --photo the library tab's choice of
// that photo is fed to it (until the library tab lands), so detection, the face screen and the
// crop run for real. "Choose faces" opens the face step of a one-unit song over the photo.
// The picked face is shown on the page.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "face/FaceDetection.h"
#include "flow/SelectFaceViewController.h"
#include "intake/ImageConversion.h"
#include "intake/ImagePicker.h"
#include "intake/models/PickerInstances.h"
#include "platform/base/HeldInstance.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/MainQueue.h"
#include "shell/Navigation.h"
#include "shell/models/ServiceLocator.h"
#include "ui/Buttons.h"
#include "ui/KitClock.h"
#include "ui/KitInstances.h"
#include "ui/Palette.h"

namespace {

std::optional<graphics::Image> readPhoto(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), {});
  return graphics::Image::fromData(data);
}

const intake::ImagePickerConfiguration& preset(const std::string& name) {
  if (name == "solo") return intake::ImagePickerConfiguration::solo();
  if (name == "duet") return intake::ImagePickerConfiguration::duet();
  return intake::ImagePickerConfiguration::liveAddButton();
}

class GalleryPage : public uikit::Screen, public intake::ImagePickerDelegate {
 public:
  GalleryPage(std::string presetName, std::optional<graphics::Image> photo)
      : presetName_(std::move(presetName)), photo_(std::move(photo)) {}

  void imagePickerDidSelect(const content::UniversalItemModel& item) override {
    const auto* picked =
        std::get_if<content::UniversalItemModel::YPMediaPhoto>(&item.additionalInformation);
    if (!picked || !picked->photo) return;
    const auto& image =
        picked->photo->modifiedImage ? *picked->photo->modifiedImage : picked->photo->originalImage;
    result_->setImage(intake::toQImage(image));
    caption_->setText(QString::fromStdString("Picked: " + item.identifier));
  }

  // The page is the picker's client for as long as it shows.
  std::shared_ptr<GalleryPage> client{this, [](GalleryPage*) {}};

  void pick() {
    auto* picker = intake::ImagePicker::present(
        navigationController() ? static_cast<uikit::Screen*>(navigationController()) : this,
        preset(presetName_), client);
    if (!picker || !photo_) return;
    // As the library tab will: a photo of the library, chosen.
    auto photo = std::make_shared<content::MediaPhoto>(*photo_);
    photo->asset = photos::Asset{};
    photo->asset->localIdentifier = "gallery/photo";
    photo->arrayOfShouldUsedIndexes = {0};
    QPointer<intake::ImagePicker> guarded(picker);
    QTimer::singleShot(400, [guarded, photo] {
      if (guarded)
        guarded->picker()->imagePickerDidSelect(
            content::UniversalItemModel::initFromLibraryPhoto(photo));
    });
  }

  void chooseFaces() {
    if (!photo_ || !navigationController()) return;
    QPointer<GalleryPage> self(this);
    face::detectFaceLandmarks(*photo_, [self](face::FaceObservations faces) {
      if (!self) return;
      std::vector<foundation::CropInfo> crops;
      for (const auto& face : faces)
        crops.push_back(intake::PickerFlow::cropOfObservation(face, *self->photo_));
      face::StickerModelInfo performer;
      performer.drivingFramesInfo.resize(75);
      content::ParsedStickerModel song;
      song.id = "gallery";
      song.films = {{face::StickerPerformanceType::single(performer), std::nullopt, {}, {}}};
      auto mode = crops.empty()
                      ? flow::FaceMode::custom()
                      : flow::FaceMode::selection(crops, flow::FaceMode::NumberOfFace::multiple());
      auto model = std::make_shared<flow::FacesViewModel>(planning::SharingAnalytics{}, song, mode,
                                                          *self->photo_, "gallery/photo",
                                                          flow::FacesViewModel::Environment::app());
      self->navigationController()->push(new flow::SelectFaceViewController(model, {}), true);
    });
  }

 protected:
  void loadView() override {
    auto* page = new uikit::View;
    page->setBackgroundColor(ui::Palette::black());
    pickButton_ = new ui::ThemeButton(page);
    pickButton_->setTitle("Pick a photo");
    pickButton_->updateAppearance();
    QObject::connect(pickButton_, &QAbstractButton::clicked, [this] { pick(); });
    facesButton_ = new ui::ThemeButton(page);
    facesButton_->setTheme(ui::ThemeButton::Theme::secondary);
    facesButton_->setTitle("Choose faces");
    facesButton_->updateAppearance();
    facesButton_->setEnabled(photo_.has_value());
    QObject::connect(facesButton_, &QAbstractButton::clicked, [this] { chooseFaces(); });
    result_ = new uikit::ImageView(page);
    result_->setContentMode(uikit::ContentMode::aspectFit);
    caption_ = new QLabel(page);
    caption_->setStyleSheet("color: white;");
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setWordWrap(true);
    setView(page);
  }
  void viewDidLayoutSubviews() override {
    const int width = view()->width(), height = view()->height();
    result_->setGeometry(16, 16, width - 32, height - 240);
    caption_->setGeometry(16, height - 216, width - 32, 60);
    facesButton_->setGeometry(16, height - 8 - 56 - 72, width - 32, 56);
    pickButton_->setGeometry(16, height - 8 - 56, width - 32, 56);
  }

 private:
  std::string presetName_;
  std::optional<graphics::Image> photo_;
  ui::ThemeButton* pickButton_ = nullptr;
  ui::ThemeButton* facesButton_ = nullptr;
  uikit::ImageView* result_ = nullptr;
  QLabel* caption_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::KitInstances kit;
  intake::PickerInstances picker;
  // The kit's delays run on Qt's timers, as in the app.
  base::HeldInstance<ui::KitClock> kitClock{ui::KitClock::qtTimers()};
  uikit::runMainQueueOnQt();
  QString screenshot;
  std::string presetName = "live";
  std::optional<graphics::Image> photo;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (argument == "--preset" && i + 1 < argc) {
      presetName = argv[++i];
    } else if (argument == "--photo" && i + 1 < argc) {
      photo = readPhoto(argv[++i]);
      if (!photo) {
        std::fprintf(stderr, "pickergallery: cannot read the photo %s\n", argv[i]);
        return 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: pickergallery [--preset live|solo|duet] [--photo FILE] "
                   "[--screenshot out.png]\n");
      return 2;
    }
  }
  // The shared objects the picker's screens reach by name: the user's photo library and the
  // locator of its albums manager.
  base::HeldInstance<photos::PhotoLibrary> library(
      std::make_shared<photos::PhotoLibrary>(photos::PhotoLibrary::defaultRoot()));
  base::HeldInstance<shell::ServiceLocator> locator(std::make_shared<shell::ServiceLocator>());
  shell::ServiceLocator::shared().setFactory<intake::PickAlbumsManager>([](shell::ServiceLocator&) {
    return std::make_shared<intake::PickAlbumsManager>(photos::PhotoLibrary::shared());
  });

  uikit::Window window;
  auto* page = new GalleryPage(presetName, photo);
  window.setRootScreen(new shell::DefaultNavigationController(page));
  window.resize(390, 844);
  window.show();
  if (!screenshot.isEmpty()) {
    QTimer::singleShot(300, [&] { page->pick(); });
    QTimer::singleShot(photo ? 4000 : 1200, [&] {
      window.grab().save(screenshot);
      app.quit();
    });
  }
  return app.exec();
}
