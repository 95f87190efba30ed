#include "intake/ImagePickerTabBarController.h"

#include <QLabel>

#include "intake/ImageConversion.h"
#include "intake/PickAlbumVC.h"
#include "intake/models/AccessChecker.h"
#include "platform/ui/NavigationController.h"
#include "shell/Navigation.h"
#include "shell/models/ServiceLocator.h"
#include "ui/KitResources.h"
#include "ui/NavigationBarAppearance.h"

namespace intake {

namespace {

// The album title: the text and a down arrow side by side, centred, under a button that fills
// the whole view.
class AlbumTitleView final : public QWidget {
 public:
  AlbumTitleView(const QString& text, const QImage& arrow, const QColor& colour,
                 const QImage& highlight) {
    setFixedSize(200, 40);
    label = new QLabel(text, this);
    label->setFont(uikit::systemFont(17, uikit::FontWeight::semibold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    arrowView = new uikit::ImageView(this);
    arrowView->setImage(arrow);
    arrowView->setTintColor(colour);
    arrowView->setContentMode(uikit::ContentMode::center);
    button = new uikit::Button(this);
    button->setBackgroundImage(highlight, uikit::ControlState::highlighted);
    button->setFocusPolicy(Qt::NoFocus);
  }
  QLabel* label;
  uikit::ImageView* arrowView;
  uikit::Button* button;
  QSize sizeHint() const override { return {200, 40}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int gap = 8;
    const QSize arrow = arrowView->image().isNull() ? QSize(0, 0) : arrowView->image().size();
    const int room = std::max(0, width() - 2 * gap - gap - arrow.width());
    const int labelWidth = std::min(label->sizeHint().width(), room);
    const int group = labelWidth + gap + arrow.width();
    const int left = std::max(gap, (width() - group) / 2);
    // The label's first baseline 14 points above the bottom.
    const QFontMetrics metrics(label->font());
    const int labelTop = height() - 14 - metrics.ascent();
    label->setGeometry(left, labelTop, labelWidth, metrics.height());
    arrowView->setGeometry(left + labelWidth + gap, (height() - arrow.height()) / 2, arrow.width(),
                           arrow.height());
    button->setGeometry(rect());
  }
};

}  // namespace

ImagePickerTabBarController::ImagePickerTabBarController(ImagePickerConfiguration config,
                                                         PickerTabScreens tabs, QObject* parent)
    : shell::BaseTabBarController(parent),
      configuration(std::move(config)),
      albumsManager(shell::ServiceLocator::shared().service<PickAlbumsManager>()),
      tabs_(std::move(tabs)) {}

uikit::Screen* ImagePickerTabBarController::libraryVC() {
  if (!libraryVC_)
    libraryVC_ = Tab::Library("Library", ui::localized("libraryTitle"), this, tabs_.makeLibrary)
                     .makeViewController();
  return libraryVC_;
}

uikit::Screen* ImagePickerTabBarController::cameraVC() {
  if (!cameraVC_)
    cameraVC_ = Tab::Camera("Camera", ui::localized("cameraTitle"), this, tabs_.makeCamera)
                    .makeViewController();
  return cameraVC_;
}

void ImagePickerTabBarController::viewDidLoad() {
  shell::BaseTabBarController::viewDidLoad();
  shouldSelect = [](uikit::Screen*) { return true; };
  didSelect = [this](uikit::Screen*) { updateNavigationItems(); };
  setScreens({libraryVC(), cameraVC()});
  // The library names what it shows once access is given and whenever the album changes: the
  // title view follows, or it would still say what it said when the picker opened.
  connect(&libraryVC()->navigationItem(), &uikit::NavigationItem::changed, this, [this] {
    if (selectedScreen() != libraryVC()) return;
    const QString title = libraryVC()->navigationItem().title();
    auto* label = albumTitleView_ ? albumTitleView_->findChild<QLabel*>() : nullptr;
    if (!label || label->text() != title) setAlbumTitle(title);
  });
}

void ImagePickerTabBarController::viewWillAppear(bool animated) {
  shell::BaseTabBarController::viewWillAppear(animated);
  updateNavigationItems();
}

void ImagePickerTabBarController::imagePickerDidSelect(const content::UniversalItemModel& item) {
  if (auto flow = imagePickerDelegate.lock()) flow->libraryDidSelect(item);
}

void ImagePickerTabBarController::cameraDidTakePhoto(PickCameraVC*, const graphics::Image& image) {
  if (auto flow = imagePickerDelegate.lock()) flow->cameraDidTakePhoto(image);
}

void ImagePickerTabBarController::updateNavigationItems() {
  auto& item = navigationItem();
  if (!closeButton_) {
    closeButton_ = ui::ThemeButton::makeCloseButton();
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { close(); });
  }
  item.setLeftItems({closeButton_.data()});
  if (selectedScreen() == libraryVC()) {
    setAlbumTitle(libraryVC()->navigationItem().title());
  } else if (selectedScreen() == cameraVC()) {
    if (albumTitleView_) albumTitleView_->deleteLater();
    item.setTitleView(nullptr);
    item.setTitle(cameraVC()->navigationItem().title());
    item.setRightItems({});
  }
}

QImage ImagePickerTabBarController::makeSolidColorImage(const QColor& color) {
  return uikit::colorImage(color);
}

void ImagePickerTabBarController::setAlbumTitle(const QString& text) {
  const QColor colour = ui::navigationBarLook(true).titleColor;
  QImage arrow;
  if (configuration.icons.arrowDownIcon) arrow = toQImage(*configuration.icons.arrowDownIcon);
  auto* view =
      new AlbumTitleView(text, arrow, colour, makeSolidColorImage(QColor::fromRgbF(1, 1, 1, 0.5f)));
  connect(view->button, &QAbstractButton::clicked, this, [this] { navBarTapped(); });
  if (albumTitleView_) albumTitleView_->deleteLater();
  albumTitleView_ = view;
  navigationItem().setTitleView(view);
}

void ImagePickerTabBarController::close() {
  if (auto flow = imagePickerDelegate.lock())
    flow->close();
  else
    dismiss(true);
}

void ImagePickerTabBarController::navBarTapped() {
  auto checker = shell::ServiceLocator::shared().service<AccessChecker>();
  auto* albums = new PickAlbumVC(albumsManager, checker);
  QPointer<ImagePickerTabBarController> self(this);
  albums->didSelectAlbum = [self](const PickAlbum& album) {
    if (!self) return;
    if (auto flow = self->imagePickerDelegate.lock())
      flow->albumDidSelect(album);
    else
      self->albumDidSelect(album);
  };
  auto* navigation = new shell::DefaultNavigationController(albums);
  navigation->navigationBar()->setTitleColor(ui::navigationBarLook(true).titleColor);
  if (!present(navigation, true)) delete navigation;
}

void ImagePickerTabBarController::albumDidSelect(const PickAlbum& album) {
  if (auto* library = dynamic_cast<PickerLibraryTab*>(libraryVC())) library->showAlbum(album);
  setAlbumTitle(QString::fromStdString(album.title));
  if (presentedScreen()) presentedScreen()->dismiss(true);
}

void ImagePickerTabBarController::showSpinner() {
  // One fresh spinner: any earlier one goes first.
  QPointer<ImagePickerTabBarController> self(this);
  hideSpinner([self] {
    if (self) self->addSpinnerChild();
  });
}

void ImagePickerTabBarController::removeSpinner() {
  hideSpinner();
}

void ImagePickerTabBarController::showAlert(const QString& title) {
  ui::showAlert(*this, title, std::nullopt);
}

void ImagePickerTabBarController::restartCamera() {
  if (auto* camera = dynamic_cast<PickerCameraTab*>(cameraVC())) camera->startCamera();
}

}  // namespace intake
