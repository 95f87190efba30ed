#pragma once
// The pre-prompt before the tracking question: a picture, a title, a text and one button that
// asks; the screen goes once the user has answered.

#include <QLabel>
#include <memory>

#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "shell/models/ATTManager.h"
#include "ui/Buttons.h"
#include "ui/Config.h"

namespace shell {

class ATTViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit ATTViewController(std::shared_ptr<ATTManager> manager, QObject* parent = nullptr);

  ui::Config::UI ui = ui::Config::shared().ui;

  uikit::ImageView* imageView();
  QLabel* titleLabel();
  QLabel* subtitleLabel();
  ui::ThemeButton* mainButton();

  // The button's action.
  void tapMain();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  virtual void setupLayout();

 private:
  std::shared_ptr<ATTManager> manager_;
  uikit::ImageView* imageView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  ui::ThemeButton* mainButton_ = nullptr;
};

}  // namespace shell
