#include "intake/LibrarySelectFaceViewController.h"

#include "intake/models/ImagePickerConfiguration.h"
#include "platform/ui/NavigationController.h"

namespace intake {

namespace {

constexpr int toolbarHeight = 44;

uikit::Button* makeToolbarButton(const std::string& text, QWidget* parent) {
  auto* button = new uikit::Button(parent);
  button->setTitle(QString::fromStdString(text));
  // The system label colour on the white bar.
  button->setTitleColor(Qt::black, uikit::ControlState::normal);
  button->setTitleColor(QColor(0, 0, 0, 80), uikit::ControlState::highlighted);
  button->setTitleFont(uikit::systemFont(17));
  button->setContentEdgeInsets({0, 16, 0, 16});
  return button;
}

}  // namespace

LibrarySelectFaceViewController::LibrarySelectFaceViewController(
    graphics::Image photo, std::vector<foundation::CropInfo> crops, QObject* parent)
    : uikit::Screen(parent),
      faceCropViewController_(new FaceCropViewController(std::move(photo), std::move(crops))) {
  faceCropViewController_->delegate = this;
  faceCropViewController_->facesView()->delegate = this;
  navigationItem().setTitle(
      QString::fromStdString(ImagePickerConfiguration::shared().wordings.crop));
}

QWidget* LibrarySelectFaceViewController::bottomView() {
  if (!bottomView_) {
    bottomView_ = new uikit::View(view());
    bottomView_->setBackgroundColor(Qt::white);
  }
  return bottomView_;
}

QWidget* LibrarySelectFaceViewController::toolbar() {
  if (!toolbar_) {
    // No bar line: a plain white bar with Cancel, a flexible space and Save.
    toolbar_ = new uikit::View(view());
    toolbar_->setBackgroundColor(Qt::white);
    const auto& wordings = ImagePickerConfiguration::shared().wordings;
    cancelButton_ = makeToolbarButton(wordings.cancel, toolbar_);
    saveButton_ = makeToolbarButton(wordings.save, toolbar_);
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] { cancel(); });
    connect(saveButton_, &QAbstractButton::clicked, this, [this] { done(); });
  }
  return toolbar_;
}

void LibrarySelectFaceViewController::viewDidLoad() {
  layoutViews();
}

void LibrarySelectFaceViewController::layoutViews() {
  addChild(faceCropViewController_);
  faceCropViewController_->view()->setParent(view());
  faceCropViewController_->view()->show();
  toolbar()->show();
  bottomView()->show();
  viewDidLayoutSubviews();
}

void LibrarySelectFaceViewController::viewDidLayoutSubviews() {
  if (!toolbar_) return;
  QWidget* page = view();
  // The desktop window has no safe-area insets: the toolbar rests on the bottom edge and the
  // filler below it has no height.
  const int width = page->width(), height = page->height();
  const int toolbarTop = std::max(0, height - toolbarHeight);
  faceCropViewController_->view()->setGeometry(0, 0, width, toolbarTop);
  toolbar_->setGeometry(0, toolbarTop, width, toolbarHeight);
  bottomView_->setGeometry(0, height, width, 0);
  const QSize cancel = cancelButton_->sizeHint(), save = saveButton_->sizeHint();
  cancelButton_->setGeometry(0, 0, cancel.width(), toolbarHeight);
  saveButton_->setGeometry(width - save.width(), 0, save.width(), toolbarHeight);
}

void LibrarySelectFaceViewController::cancel() {
  if (auto* navigation = navigationController())
    navigation->pop(true);
  else
    dismiss(true);
}

void LibrarySelectFaceViewController::done() {
  if (!faceCropViewController_->observations.empty())
    faceCropViewController_->finishSelection();
  else
    faceCropViewController_->finishCustomCrop();
}

void LibrarySelectFaceViewController::didTapFace(FacesView*, int index) {
  selectedIndex = index;
}

std::vector<int> LibrarySelectFaceViewController::selectedIndexes() const {
  if (!selectedIndex) return {};
  return {*selectedIndex};
}

void LibrarySelectFaceViewController::faceCropDidFinish(FaceCropViewController*,
                                                        const FaceCropResult& result) {
  if (delegate) delegate->librarySelectFaceDidFinish(this, result);
}

}  // namespace intake
