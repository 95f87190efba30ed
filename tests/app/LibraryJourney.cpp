// The library journey: from the Live tab's add button to the picker's library over thirty face
// photos (before access, then granted: the built-in row and the grid newest first), the photo of
// three people, its face screen, one face chosen and the new avatar first in the carousel and
// animated; then the camera tab's shot, which lands in the app's album of the library.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include "content/UniversalItemModel.h"
#include "intake/FaceCropViewController.h"
#include "intake/FacesView.h"
#include "intake/ImagePickerTabBarController.h"
#include "intake/LibrarySelectFaceViewController.h"
#include "intake/LibraryVC.h"
#include "intake/LibraryViewCells.h"
#include "intake/PickCameraVC.h"
#include "live/AvatarsCollectionViewController.h"
#include "live/LiveViewController.h"
#include "tests/app/Journeys.h"
#include "tests/app/Steps.h"

namespace {

using Kind = live::LiveViewModel::ViewState::Kind;

const char* kFaces = "/usr/share/doc/libdlib19.1/examples/faces/";
// Three people: the photo the journey picks, the newest of the library.
const char* kThreeFaces = "2008_001322.jpg";
constexpr int kPhotos = 30;

// The profile holds two photos; the rest of the thirty are face photos of the machine, each
// older than the one before, and the three-face photo comes last, the newest.
bool fillLibrary(const apptest::JourneyProfile& profile) {
  if (!apptest::makeCameraFilm(profile)) return false;
  QDir faces(kFaces);
  QStringList pictures = faces.entryList({"*.jpg"}, QDir::Files, QDir::Name);
  pictures.removeAll(kThreeFaces);
  if (pictures.isEmpty()) return false;
  const QDateTime now = QDateTime::currentDateTime();
  const int fillers = kPhotos - 3;
  for (int i = 0; i < fillers; ++i) {
    const QString name = QString("photo_%1.jpg").arg(i, 2, 10, QChar('0'));
    const QString to = profile.library + "/" + name;
    if (!QFile::copy(faces.filePath(pictures[i % pictures.size()]), to)) return false;
    QFile file(to);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(now.addSecs(-60 * (fillers - i) - 3600),
                          QFileDevice::FileModificationTime))
      return false;
  }
  return QFile::copy(faces.filePath(kThreeFaces), profile.library + "/three_faces.jpg");
}

std::string fileOf(const intake::PickLibraryViewCell* cell) {
  if (!cell || !cell->item) return {};
  auto* asset =
      std::get_if<content::UniversalItemModel::PHAsset>(&cell->item->additionalInformation);
  return asset ? asset->asset.url.filename().string() : std::string();
}

// The gallery's cell at `item`, once it shows its picture.
intake::PickLibraryViewCell* galleryCell(intake::LibraryVC& library, int item) {
  auto* cell = qobject_cast<intake::PickLibraryViewCell*>(library.collectionView()->cellForItem(
      {int(intake::LibrarySectionLayoutKind::gallery), item}));
  return cell && cell->isVisible() && !cell->imageView()->image().isNull() ? cell : nullptr;
}

// The face screen over a photo of several people: taps the first face and saves.
bool chooseFirstFace(apptest::Driver& driver, const std::string& shot) {
  auto* faces = driver.waitForScreen<intake::LibrarySelectFaceViewController>("the face screen");
  if (!faces) return false;
  auto& crop = *faces->faceCropViewController();
  driver.waitFor([&] { return crop.facesView()->faces.size() >= 2; },
                 "the faces marked on the photo");
  if (driver.failed()) return false;
  driver.shot(QString::fromStdString(shot));
  const auto& box = crop.facesView()->faces.front();
  const QPoint centre =
      crop.facesView()
          ->photoTransform()
          .map(QPointF(box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2))
          .toPoint();
  QTest::mouseClick(crop.cropView(), Qt::LeftButton, {}, centre);
  driver.waitFor([&] { return faces->selectedIndexes() == std::vector<int>{0}; },
                 "the first face chosen");
  driver.shot(QString::fromStdString(shot + "-chosen"));
  return driver.click(faces->saveButton(), "the save button");
}

bool userAvatarFirst(live::LiveViewController& screen, std::size_t count) {
  const auto& items = screen.avatarsViewController()->currentSnapshot();
  return screen.viewModel()->userAvatars().size() == count && !items.empty() &&
         std::holds_alternative<content::UniversalItemModel::CoreData>(
             items.front().additionalInformation);
}

// The chosen avatar shows and moves: calibrated, the preview faded out, its picture changing
// while the camera's face does.
void waitForAnimatedAvatar(apptest::Driver& driver, live::LiveViewController& screen) {
  auto& model = *screen.viewModel();
  const auto& items = screen.avatarsViewController()->currentSnapshot();
  if (items.empty() || model.selectedAvatar.get() != items.front())
    return driver.fail("the new avatar is not the one chosen");
  driver.waitFor(
      [&] {
        return model.state().kind == Kind::startCapturing &&
               model.fpsMeasuring().averageFPS() > 0 && screen.previewOpacity() == 0.0 &&
               !screen.videoView()->image().isNull();
      },
      "the new avatar calibrated", 90000);
  const QImage pose = screen.videoView()->image();
  driver.waitFor([&] { return screen.videoView()->image() != pose; }, "the new avatar to move");
}

// Away from the Live tab, whose session stops as it goes (the app ends after the journey, and an
// app quit while the live models run ends with a fatal error).
void leaveLive(apptest::Driver& driver, live::LiveViewController& screen) {
  if (auto* picker = screen.presentedScreen()) picker->dismiss(false);
  driver.waitFor([&] { return screen.presentedScreen() == nullptr; }, "the picker to close");
  auto* tabs = apptest::waitForTabBar(driver);
  if (tabs) apptest::selectTab(driver, tabs, 0, "Catalog");
}

void libraryJourney(apptest::Driver& driver, const apptest::JourneyProfile& profile) {
  driver.answerPermissionQuestions(true);
  auto* screen = apptest::openLiveWithAccess(driver);
  if (!screen) return;
  driver.waitFor([&] { return screen->addButtonOutlet()->isVisible(); }, "the add button");

  // The library before access: the built-in row and the prompt.
  driver.click(screen->addButtonOutlet(), "the add button");
  auto* library = driver.waitForScreen<intake::LibraryVC>("the picker's library");
  if (!library) return;
  QAbstractButton* open = nullptr;
  driver.waitFor([&] { return (open = driver.visibleButton("Open my photos")) != nullptr; },
                 "the access prompt");
  driver.waitFor(
      [&] {
        auto* demo = library->collectionView()->cellForItem(
            {int(intake::LibrarySectionLayoutKind::demo), 0});
        auto* cell = qobject_cast<intake::PickLibraryViewCell*>(demo);
        return cell && cell->isVisible() && !cell->imageView()->image().isNull();
      },
      "the built-in pictures");
  driver.shot("library-before-access");
  if (!driver.click(open, "the button \"Open my photos\"")) return;

  // Granted: the grid three a row, the newest photo first; the live avatars need a face, so the
  // photos without one stay out.
  using State = intake::LibraryViewModel::Loader::State;
  driver.waitFor(
      [&] {
        return library->viewModel->batchLoader->currentState.get() == State::endOfGallery &&
               galleryCell(*library, 0) && galleryCell(*library, 5);
      },
      "the photos with faces in the grid", 60000);
  if (driver.failed()) return;
  const int shown =
      library->collectionView()->numberOfItems(int(intake::LibrarySectionLayoutKind::gallery));
  if (shown < 6 || shown >= kPhotos)
    return driver.fail("the grid holds " + std::to_string(shown) + " of the " +
                       std::to_string(kPhotos) + " photos");
  auto* first = galleryCell(*library, 0);
  if (fileOf(first) != "three_faces.jpg")
    return driver.fail("the grid's first photo is " + fileOf(first) + ", not the newest");
  auto row = [&](int item) { return galleryCell(*library, item)->y(); };
  if (row(0) != row(2) || row(3) == row(0))
    return driver.fail("the grid does not hold three photos a row");
  driver.shot("library-granted");

  if (!driver.click(first, "the three-face photo")) return;
  if (!chooseFirstFace(driver, "face-screen")) return;
  driver.waitFor([&] { return screen->presentedScreen() == nullptr; }, "the picker to close");
  driver.waitFor([&] { return userAvatarFirst(*screen, 1); }, "the new avatar first");
  waitForAnimatedAvatar(driver, *screen);
  driver.shot("live-new-avatar");

  // The camera tab: the shot goes into the app's album of the library.
  driver.click(screen->addButtonOutlet(), "the add button");
  driver.waitForScreen<intake::LibraryVC>("the picker's library again");
  auto* picker = driver.window().findChild<intake::ImagePickerTabBarController*>();
  if (!picker) return driver.fail("no picker tabs");
  driver.click(picker->tabBar()->button(1), "the Camera tab");
  auto* camera = driver.waitForScreen<intake::PickCameraVC>("the camera tab");
  if (!camera) return;
  driver.waitFor(
      [&] {
        return camera->isInited && camera->v()->shotButton->isEnabled() &&
               !camera->v()->previewViewContainer->image().isNull();
      },
      "the camera's picture", 30000);
  driver.shot("camera-tab");
  driver.click(camera->v()->shotButton, "the shot button");
  const QDir album(profile.library + "/VivicantoAlbum");
  // One face on the shot goes straight through; several ask for a choice first.
  bool chose = false;
  driver.waitFor(
      [&] {
        auto* faces =
            qobject_cast<intake::LibrarySelectFaceViewController*>(driver.visibleScreen());
        if (faces && !chose && faces->appearance() == uikit::Screen::Appearance::appeared) {
          chose = true;
          chooseFirstFace(driver, "camera-face-screen");
        }
        return screen->presentedScreen() == nullptr &&
               !album.entryList({"*.jpg", "*.jpeg", "*.png"}, QDir::Files).isEmpty();
      },
      "the shot in the album and the picker closed", 60000);
  driver.waitFor([&] { return userAvatarFirst(*screen, 2); }, "the shot's avatar first");
  waitForAnimatedAvatar(driver, *screen);
  driver.shot("live-shot-avatar");
  leaveLive(driver, *screen);
}

// Limited access (given before, on the system's side): the grid holds the chosen photos that show
// a face, then the add-photos tile, and the bottom offers access to all photos.
void limitedLibraryJourney(apptest::Driver& driver, const apptest::JourneyProfile&) {
  driver.answerPermissionQuestions(true);
  auto* tabs = apptest::waitForTabBar(driver);
  if (!tabs || !apptest::selectTab(driver, tabs, 1, "Live")) return;
  auto* screen = qobject_cast<live::LiveViewController*>(tabs->selectedScreen());
  if (!screen) return driver.fail("the Live tab shows no live screen");
  driver.waitFor([&] { return screen->addButtonOutlet()->isVisible(); }, "the add button");
  driver.click(screen->addButtonOutlet(), "the add button");
  auto* library = driver.waitForScreen<intake::LibraryVC>("the picker's library");
  if (!library) return;
  using State = intake::LibraryViewModel::Loader::State;
  const int gallery = int(intake::LibrarySectionLayoutKind::gallery);
  driver.waitFor(
      [&] {
        return library->viewModel->batchLoader->currentState.get() == State::endOfGallery &&
               library->collectionView()->numberOfItems(gallery) == 3 && galleryCell(*library, 0) &&
               galleryCell(*library, 1) && library->allowAccessManualButton()->isVisible();
      },
      "the two chosen photos with faces, the add tile and the access button", 60000);
  if (driver.failed()) return;
  if (fileOf(galleryCell(*library, 0)) != "three_faces.jpg" ||
      fileOf(galleryCell(*library, 1)) != "one_face.jpg")
    return driver.fail("the grid does not show the chosen photos newest first");
  auto* tile = qobject_cast<intake::PickLibraryViewCell*>(
      library->collectionView()->cellForItem({gallery, 2}));
  if (!tile || !tile->item || tile->item->type != content::ItemModelType::button)
    return driver.fail("the grid does not end with the add-photos tile");
  driver.shot("library-limited");
  leaveLive(driver, *screen);
}

const apptest::JourneyRegistration kLibrary{
    "library",
    {.returningUser = true,
     .walk = libraryJourney,
     .defaults = {{"trackingAuthorizationStatus", "denied"}},
     .prepare = fillLibrary}};

const apptest::JourneyRegistration kLimitedLibrary{
    "library_limited",
    {.returningUser = true,
     .walk = limitedLibraryJourney,
     .defaults = {{"trackingAuthorizationStatus", "denied"},
                  {"cameraAuthorizationStatus", "authorized"},
                  {"microphoneAuthorizationStatus", "authorized"},
                  {"photoLibraryAuthorizationStatus", "limited"},
                  // The dog has no face: the live avatars leave it out.
                  {"photoLibraryLimitedSelection",
                   QJsonArray{"three_faces.jpg", "one_face.jpg", "photo_10.jpg"}}},
     .prepare = fillLibrary}};

}  // namespace
