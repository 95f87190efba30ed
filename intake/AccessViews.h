#pragma once
// The three photo-access prompts: the in-grid panel that invites the user to open the library,
// the bottom sheet that explains where access is given, and the camera screen's alert after a
// refusal.

#include <QLabel>
#include <functional>
#include <memory>

#include "intake/models/AccessChecker.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Widgets.h"
#include "sharing/SheetWithTitlesChildViewController.h"
#include "ui/Buttons.h"

namespace intake {

class AccessLibraryViewDelegate {
 public:
  virtual ~AccessLibraryViewDelegate() = default;
  // The user asked for access while it is neither granted nor limited.
  virtual void accessLibraryViewDidTapAccess() = 0;
};

class AccessLibraryView : public uikit::View {
  Q_OBJECT
 public:
  explicit AccessLibraryView(std::shared_ptr<AccessChecker> accessChecker,
                             QWidget* parent = nullptr);

  AccessLibraryViewDelegate* delegate = nullptr;

  uikit::ImageView* mainImageView();
  uikit::ImageView* subImageView();
  ui::ThemeButton* libraryAccessButton();
  QLabel* descriptionLabel();
  QWidget* stackView();

  void tapLibrary();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupViews();

  std::shared_ptr<AccessChecker> accessChecker_;
  uikit::ImageView* mainImageView_ = nullptr;
  uikit::ImageView* subImageView_ = nullptr;
  ui::ThemeButton* libraryAccessButton_ = nullptr;
  QLabel* descriptionLabel_ = nullptr;
  QWidget* stackView_ = nullptr;
};

class PhotoAccessManualViewController;

class PhotoAccessManualViewControllerDelegate {
 public:
  virtual ~PhotoAccessManualViewControllerDelegate() = default;
  virtual void photoAccessManualDidTapMain(PhotoAccessManualViewController& sheet) = 0;
};

class PhotoAccessManualViewController : public sharing::SheetWithTitlesChildViewController {
  Q_OBJECT
 public:
  explicit PhotoAccessManualViewController(Kind kind = Kind::plain, QObject* parent = nullptr);

  PhotoAccessManualViewControllerDelegate* delegate = nullptr;
  const std::string screenName = "photo_access_manual_screen";

  uikit::ImageView* imageView();
  ui::ThemeButton* mainButton();
  void tapMain();

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setupViews();

  uikit::ImageView* imageView_ = nullptr;
  ui::ThemeButton* mainButton_ = nullptr;
};

class PickPermissionDeniedPopup {
 public:
  // The alert after a refused camera: cancel runs `cancelAction`; the other action opens the
  // app's settings (our permissions page). The caller presents it.
  static uikit::AlertController* popup(std::function<void()> cancelAction);
};

}  // namespace intake
