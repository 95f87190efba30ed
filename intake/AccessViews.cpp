#include "intake/AccessViews.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "intake/models/ImagePickerConfiguration.h"
#include "ui/Alert.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace intake {

AccessLibraryView::AccessLibraryView(std::shared_ptr<AccessChecker> accessChecker, QWidget* parent)
    : uikit::View(parent), accessChecker_(std::move(accessChecker)) {
  setupViews();
}

uikit::ImageView* AccessLibraryView::mainImageView() {
  if (!mainImageView_) {
    mainImageView_ = new uikit::ImageView(ui::image("picAccessPhoto"));
    mainImageView_->setContentMode(uikit::ContentMode::aspectFit);
  }
  return mainImageView_;
}

uikit::ImageView* AccessLibraryView::subImageView() {
  if (!subImageView_) {
    subImageView_ = new uikit::ImageView(ui::image("picProtected"));
    subImageView_->setContentMode(uikit::ContentMode::aspectFit);
  }
  return subImageView_;
}

ui::ThemeButton* AccessLibraryView::libraryAccessButton() {
  if (!libraryAccessButton_) {
    libraryAccessButton_ = new ui::ThemeButton;
    libraryAccessButton_->setStyle(
        ui::ThemeButton::Style::small(ui::ThemeButton::Style::CornerType::rounded));
    libraryAccessButton_->setTheme(ui::ThemeButton::Theme::primary);
    libraryAccessButton_->setTitle(ui::localized("libraryAccessButton"));
    libraryAccessButton_->setCornerRadius(12);
    libraryAccessButton_->setClipsToBounds(true);
    libraryAccessButton_->setContentEdgeInsets({12, 0, 12, 0});
    libraryAccessButton_->setFixedSize(218, 44);
    QObject::connect(libraryAccessButton_, &QAbstractButton::clicked, this,
                     &AccessLibraryView::tapLibrary);
  }
  return libraryAccessButton_;
}

QLabel* AccessLibraryView::descriptionLabel() {
  if (!descriptionLabel_) {
    descriptionLabel_ = new QLabel(ui::localized("accessLibraryDescription"));
    descriptionLabel_->setFont(uikit::systemFont(15, uikit::FontWeight::semibold));
    descriptionLabel_->setStyleSheet("color: white");
    descriptionLabel_->setAlignment(Qt::AlignCenter);
    descriptionLabel_->setWordWrap(true);
  }
  return descriptionLabel_;
}

QWidget* AccessLibraryView::stackView() {
  if (!stackView_) {
    stackView_ = new QWidget;
    auto* stack = new QVBoxLayout(stackView_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(mainImageView(), 0, Qt::AlignHCenter);
    stack->addSpacing(16 - 8);
    stack->addWidget(subImageView(), 0, Qt::AlignHCenter);
    stack->addWidget(descriptionLabel());
    stack->addSpacing(32 - 8);
    stack->addWidget(libraryAccessButton(), 0, Qt::AlignHCenter);
  }
  return stackView_;
}

void AccessLibraryView::setupViews() {
  setBackgroundColor(ui::namedColor("black"));
  libraryAccessButton()->setTitle(ui::localized("libraryAccessButton2"));
  libraryAccessButton()->updateAppearance();
  mainImageView()->setFixedSize(mainImageView()->image().size());
  subImageView()->setFixedSize(subImageView()->image().size());
  stackView()->setParent(this);
  stackView()->show();
}

void AccessLibraryView::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  // Centred vertically, 32 from each side, never past the top or the bottom.
  int width = std::max(0, this->width() - 64);
  int height = std::min(stackView()->heightForWidth(width) > 0 ? stackView()->heightForWidth(width)
                                                               : stackView()->sizeHint().height(),
                        this->height());
  stackView()->setGeometry(32, (this->height() - height) / 2, width, height);
}

void AccessLibraryView::tapLibrary() {
  auto status = accessChecker_->libraryAccessStatus.get();
  if (status == AuthorizationStatus::authorized || status == AuthorizationStatus::limited) return;
  if (delegate) delegate->accessLibraryViewDidTapAccess();
}

PhotoAccessManualViewController::PhotoAccessManualViewController(Kind kind, QObject* parent)
    : sharing::SheetWithTitlesChildViewController(kind, parent) {}

uikit::ImageView* PhotoAccessManualViewController::imageView() {
  if (!imageView_) {
    imageView_ = new uikit::ImageView(ui::image("picPhotoAccessManual"));
    imageView_->setContentMode(uikit::ContentMode::aspectFill);
    imageView_->setCornerRadius(12);
    imageView_->installEventFilter(this);
  }
  return imageView_;
}

ui::ThemeButton* PhotoAccessManualViewController::mainButton() {
  if (!mainButton_) {
    mainButton_ = new ui::ThemeButton;
    mainButton_->setStyle(
        ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
    mainButton_->setTheme(ui::ThemeButton::Theme::primary);
    mainButton_->setTitle(ui::localized("photoAccessManualButton"));
    mainButton_->updateAppearance();
    QObject::connect(mainButton_, &QAbstractButton::clicked, this,
                     &PhotoAccessManualViewController::tapMain);
  }
  return mainButton_;
}

void PhotoAccessManualViewController::viewDidLoad() {
  sharing::SheetWithTitlesChildViewController::viewDidLoad();
  setupViews();
}

void PhotoAccessManualViewController::setupViews() {
  imageView()->setParent(view());
  mainButton()->setParent(view());
  imageView()->show();
  mainButton()->show();
  titleLabel()->setText(ui::localized("photoAccessManualTitle"));
  subtitleLabel()->setText(ui::localized("photoAccessManualSubtitle"));
  // The sheet is as tall as its content: title row, two subtitle lines, picture, button.
  QFontMetrics subtitle(subtitleLabel()->font());
  int height = 17 + 28 + 4 + 2 * subtitle.lineSpacing() + 24 + 154 + 30 +
               static_cast<int>(config.ui.largeButtonHeight) + 8 + 16;
  view()->setFixedHeight(height);
}

void PhotoAccessManualViewController::viewDidLayoutSubviews() {
  sharing::SheetWithTitlesChildViewController::viewDidLayoutSubviews();
  const int inset = static_cast<int>(config.ui.horizontalInset);
  const int width = view()->width() - 2 * inset;
  int top = contentTop() + 24;
  imageView()->setGeometry(inset, top, width, 154);
  top += 154 + 30;
  mainButton()->setGeometry(inset, top, width, static_cast<int>(config.ui.largeButtonHeight));
}

bool PhotoAccessManualViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imageView_ && event->type() == QEvent::MouseButtonRelease) {
    tapMain();
    return true;
  }
  return sharing::SheetWithTitlesChildViewController::eventFilter(watched, event);
}

void PhotoAccessManualViewController::tapMain() {
  if (delegate) delegate->photoAccessManualDidTapMain(*this);
}

uikit::AlertController* PickPermissionDeniedPopup::popup(std::function<void()> cancelAction) {
  const auto& wordings = ImagePickerConfiguration::shared().wordings.permissionPopup;
  auto* alert = new uikit::AlertController(QString::fromStdString(wordings.title),
                                           QString::fromStdString(wordings.message),
                                           uikit::AlertController::Style::alert);
  alert->addAction({QString::fromStdString(wordings.cancel),
                    uikit::AlertController::Action::Style::cancel, [cancelAction] {
                      if (cancelAction) cancelAction();
                    }});
  alert->addAction({QString::fromStdString(wordings.grantPermission),
                    uikit::AlertController::Action::Style::defaultStyle,
                    [] { ui::openAppSettings(); }});
  return alert;
}

}  // namespace intake
