#include "flow/SelectFaceViewController.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "flow/ProcessingViewController.h"
#include "flow/SelectQualityViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NavigationController.h"
#include "ui/Alert.h"
#include "ui/ImageConversion.h"

namespace flow {

namespace {

std::vector<foundation::CropInfo> cropsOf(const FaceMode& mode) {
  return mode.kind == FaceMode::Kind::selection ? mode.crops : std::vector<foundation::CropInfo>{};
}

}  // namespace

SelectFaceViewController::SelectFaceViewController(std::shared_ptr<FacesViewModel> viewModel,
                                                   shell::AppScreens screens, QObject* parent)
    : TitleViewController(parent),
      screens_(std::move(screens)),
      faceCropViewController_(
          new intake::FaceCropViewController(viewModel->originalImage, cropsOf(viewModel->mode))),
      viewModel_(std::move(viewModel)) {
  faceCropViewController_->delegate = viewModel_.get();
  faceCropViewController_->facesView()->delegate = viewModel_.get();
}

SelectFaceViewController::~SelectFaceViewController() {
  cancellable_.clear();
  std::puts("deinit SelectFaceViewController");
}

ui::ThemeButton* SelectFaceViewController::mainButton() {
  if (!mainButton_) {
    mainButton_ = new ui::ThemeButton;
    mainButton_->setStyle(
        ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
    mainButton_->setTheme(ui::ThemeButton::Theme::primary);
    mainButton_->updateAppearance();
    connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapMain(); });
    checkingIndicator_ =
        new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::medium, mainButton_);
    checkingIndicator_->setColor(Qt::black);
    checkingIndicator_->setHidesWhenStopped(true);
    checkingIndicator_->stopAnimating();
  }
  return mainButton_;
}

void SelectFaceViewController::tapMain() {
  viewModel_->tapMainButton();
}

void SelectFaceViewController::viewDidLoad() {
  TitleViewController::viewDidLoad();
  layoutViews();
  bind();
}

void SelectFaceViewController::viewWillAppear(bool animated) {
  TitleViewController::viewWillAppear(animated);
  if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(false);
}

void SelectFaceViewController::viewDidAppear(bool animated) {
  TitleViewController::viewDidAppear(animated);
  // Back from the processing screen: a new confirmation may start.
  if (nextStep_ && nextStep_->presentingScreen()) return;
  auto* navigation = navigationController();
  const bool stillPushed = nextStep_ && navigation &&
                           std::find(navigation->screens().begin(), navigation->screens().end(),
                                     nextStep_.data()) != navigation->screens().end();
  if (!stillPushed) {
    nextStep_ = nullptr;
    viewModel_->flowDidReturn();
  }
}

void SelectFaceViewController::bind() {
  QPointer<SelectFaceViewController> self(this);
  auto main = dispatch::DispatchQueue::main();
  cancellable_.push_back(viewModel_->titleText.publisher().receiveOn(main).sink(
      [self](const std::optional<std::string>& text) {
        if (!self) return;
        self->titleLabel()->setText(QString::fromStdString(text.value_or("")));
        self->titleLabel()->setHidden(!text);
        self->viewDidLayoutSubviews();
      }));
  cancellable_.push_back(viewModel_->subtitleText.publisher().receiveOn(main).sink(
      [self](const std::optional<std::string>& text) {
        if (!self) return;
        self->subtitleLabel()->setText(QString::fromStdString(text.value_or("")));
        self->subtitleLabel()->setHidden(!text);
        self->viewDidLayoutSubviews();
      }));
  cancellable_.push_back(viewModel_->mainButtonInfo.publisher().receiveOn(main).sink(
      [self](const FacesViewModel::ButtonInfo& info) {
        if (!self) return;
        auto* button = self->mainButton();
        button->setTitle(QString::fromStdString(info.text));
        button->setImage(info.image ? std::optional<QImage>(ui::toQImage(*info.image))
                                    : std::optional<QImage>());
        button->updateImage();
        button->setEnabled(info.isEnabled && !self->viewModel_->isCheckingFace.get());
      }));
  cancellable_.push_back(
      viewModel_->isCheckingFace.publisher().receiveOn(main).sink([self](bool checking) {
        if (!self) return;
        self->mainButton()->setEnabled(!checking &&
                                       self->viewModel_->mainButtonInfo.get().isEnabled);
        if (!checking) return self->checkingIndicator_->stopAnimating();
        // A spinner only for a wait a person notices: a quick check shows none.
        QTimer::singleShot(300, self, [self] {
          if (self && self->viewModel_->isCheckingFace.get())
            self->checkingIndicator_->startAnimating();
        });
      }));
  cancellable_.push_back(viewModel_->noFaceMessage.publisher().receiveOn(main).sink(
      [self](const std::optional<std::string>& message) {
        if (self && message) ui::showAlert(*self, QString::fromStdString(*message), std::nullopt);
      }));
  cancellable_.push_back(viewModel_->segueType.publisher().receiveOn(main).sink(
      [self](const std::optional<FacesViewModel::SegueType>& segue) {
        if (self && segue) self->handleSegue(*segue);
      }));
  cancellable_.push_back(
      viewModel_->doneCropping.publisher().receiveOn(main).sink([self](bool done) {
        if (!self || !done) return;
        auto* crop = self->faceCropViewController_;
        if (!crop->observations.empty())
          crop->finishSelection();
        else
          crop->finishCustomCrop();
      }));
}

void SelectFaceViewController::handleSegue(const FacesViewModel::SegueType& segue) {
  if (segue.kind == FacesViewModel::SegueType::Kind::processing) {
    auto* navigation = navigationController();
    if (!navigation || !segue.processing) return;
    auto* processing = new ProcessingViewController(segue.processing, screens_);
    nextStep_ = processing;
    navigation->push(processing, true);
    return;
  }
  if (!segue.selectQuality) return;
  qualityChosen_ = false;
  auto* content = sharing::SheetWithTitlesChildViewController::make<SelectQualityViewController>(
      segue.selectQuality);
  auto choice = std::make_shared<QualityChoice>(viewModel_, this);
  content->delegate = choice;
  // The sheet holds its delegate weakly: the choice lives as long as the sheet's content.
  QObject::connect(content, &QObject::destroyed, [choice] {});
  auto* sheet = new ui::BSViewController(content);
  choice->sheet = sheet;
  sheet->delegate = this;
  nextStep_ = sheet;
  if (!present(sheet, false)) {
    delete sheet;
    nextStep_ = nullptr;
    viewModel_->flowDidReturn();
  }
}

void SelectFaceViewController::QualityChoice::selectQualityDidChoose(QualitySheet&, bool hd) {
  auto strong = model.lock();
  if (!strong || !screen || screen->qualityChosen_) return;
  screen->qualityChosen_ = true;
  QPointer<ui::BSViewController> shown = sheet;
  strong->selectQualityDidChoose(hd, [shown](std::function<void()> completion) {
    if (shown)
      shown->dismissSheet(std::move(completion));
    else if (completion)
      completion();
  });
}

void SelectFaceViewController::sheetDidDismiss(ui::BSViewController&) {
  // A sheet closed without a choice ends this confirmation; after a choice processing follows.
  if (!qualityChosen_) {
    nextStep_ = nullptr;
    viewModel_->flowDidReturn();
  }
}

void SelectFaceViewController::layoutViews() {
  addChild(faceCropViewController_);
  faceCropViewController_->view()->setParent(view());
  faceCropViewController_->view()->show();
  mainButton()->setParent(view());
  mainButton()->show();
  viewDidLayoutSubviews();
}

void SelectFaceViewController::viewDidLayoutSubviews() {
  TitleViewController::viewDidLayoutSubviews();
  if (!mainButton_ || !isViewLoaded()) return;
  QWidget* page = view();
  const auto& layout = sharedConfig.ui;
  const int width = page->width(), height = page->height();
  const int inset = static_cast<int>(layout.horizontalInset);
  const int buttonHeight = static_cast<int>(layout.largeButtonHeight);
  // The desktop window has no safe area: the button's bottom is `bottomInset` above the edge.
  const int buttonTop = height + static_cast<int>(layout.bottomInset) - buttonHeight;
  const int cropTop = textStackView()->geometry().bottom() + 1 + 24;
  faceCropViewController_->view()->setGeometry(0, cropTop, width,
                                               std::max(0, buttonTop - 32 - cropTop));
  mainButton_->setGeometry(inset, buttonTop, std::max(0, width - 2 * inset), buttonHeight);
  const QSize spinner = checkingIndicator_->sizeHint();
  checkingIndicator_->setGeometry(mainButton_->width() - 16 - spinner.width(),
                                  (buttonHeight - spinner.height()) / 2, spinner.width(),
                                  spinner.height());
}

}  // namespace flow
