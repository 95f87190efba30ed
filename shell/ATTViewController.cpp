/*
 * Shows one page with a picture, a title, a subtitle and a button that asks the manager for
 * authorization and then closes the screen. The getters build their views on first use, and
 * setupLayout() calls them and puts the views on the page. viewDidLayoutSubviews() uses the view
 * members directly, so it must run after viewDidLoad().
 */
#include "shell/ATTViewController.h"

#include "shell/models/ViAnalytics.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace shell {

ATTViewController::ATTViewController(std::shared_ptr<ATTManager> manager, QObject* parent)
    : uikit::Screen(parent), manager_(std::move(manager)) {}

// The view is made without a parent; setupLayout() gives it the page, which then owns and deletes
// it, as Qt parents do.
uikit::ImageView* ATTViewController::imageView() {
  if (!imageView_) {
    imageView_ = new uikit::ImageView(ui::image("picATT"));
  }
  return imageView_;
}

QLabel* ATTViewController::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = new QLabel(ui::localized("attVCTitle"));
    titleLabel_->setFont(uikit::systemFont(40, uikit::FontWeight::bold));
    titleLabel_->setStyleSheet("color: white");
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setWordWrap(true);
  }
  return titleLabel_;
}

QLabel* ATTViewController::subtitleLabel() {
  if (!subtitleLabel_) {
    subtitleLabel_ = new QLabel;
    QFont font = uikit::systemFont(15, uikit::FontWeight::regular);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.24);
    subtitleLabel_->setFont(font);
    // Line height 1.12 of the font's.
    subtitleLabel_->setText(QString("<div style=\"line-height: 112%\">%1</div>")
                                .arg(ui::localized("attVCSubtitle").toHtmlEscaped()));
    subtitleLabel_->setStyleSheet("color: white");
    subtitleLabel_->setAlignment(Qt::AlignCenter);
    subtitleLabel_->setWordWrap(true);
  }
  return subtitleLabel_;
}

ui::ThemeButton* ATTViewController::mainButton() {
  if (!mainButton_) {
    mainButton_ = new ui::ThemeButton;
    mainButton_->setTheme(ui::ThemeButton::Theme::primary);
    mainButton_->setStyle(
        ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
    mainButton_->setTitle(ui::localized("attVCButtonTitle"));
    mainButton_->updateAppearance();
    QObject::connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapMain(); });
  }
  return mainButton_;
}

void ATTViewController::loadView() {
  auto* view = new uikit::View;
  setView(view);
}

void ATTViewController::viewDidLoad() {
  setupLayout();
}

void ATTViewController::setupLayout() {
  auto* page = static_cast<uikit::View*>(view());
  for (QWidget* child :
       {static_cast<QWidget*>(imageView()), static_cast<QWidget*>(titleLabel()),
        static_cast<QWidget*>(subtitleLabel()), static_cast<QWidget*>(mainButton())}) {
    child->setParent(page);
    // Qt does not show a child by itself when it is added to a parent that is already visible.
    child->show();
  }
  page->setBackgroundColor(ui::namedColor("black"));
}

void ATTViewController::viewDidLayoutSubviews() {
  // The block hangs from the button at the bottom; the picture has no top edge of its own.
  QWidget* page = view();
  const int h = static_cast<int>(ui.horizontalInset);
  const int width = page->width() - 2 * h;
  const int buttonHeight = static_cast<int>(ui.largeButtonHeight);
  // bottom is the lower edge of the next view up and shrinks as views are placed. If it starts at
  // 780 with a button 50 high, the button's top is 730 and the subtitle ends at 698, 32 above it.
  int bottom = page->height() + static_cast<int>(ui.bottomInset);
  mainButton_->setGeometry(h, bottom - buttonHeight, width, buttonHeight);
  bottom -= buttonHeight + 32;
  int subtitleHeight = subtitleLabel_->heightForWidth(width);
  subtitleLabel_->setGeometry(h, bottom - subtitleHeight, width, subtitleHeight);
  bottom -= subtitleHeight + 12;
  // The title shrinks to fit two lines of the width, down to 0.4 of its size.
  QFont font = titleLabel_->font();
  // Starts from 40 on each layout pass, so the title grows back when the page widens. The sizes go
  // 40, 38 and so on down to 16, which is 0.4 of 40 and is kept even if the text still needs more
  // than two lines.
  for (double size = 40; size >= 16; size -= 2) {
    font.setPixelSize(static_cast<int>(size));
    QFontMetrics metrics(font);
    // The height of 10000 leaves the wrapped text room, so that the width alone decides the number
    // of lines.
    QRect needed = metrics.boundingRect(QRect(0, 0, width, 10000),
                                        Qt::TextWordWrap | Qt::AlignCenter, titleLabel_->text());
    if (needed.height() <= 2 * metrics.lineSpacing()) break;
  }
  titleLabel_->setFont(font);
  int titleHeight = titleLabel_->heightForWidth(width);
  titleLabel_->setGeometry(h, bottom - titleHeight, width, titleHeight);
  bottom -= titleHeight + 24;
  QSize image = imageView_->sizeHint();
  imageView_->setGeometry((page->width() - image.width()) / 2, bottom - image.height(),
                          image.width(), image.height());
}

void ATTViewController::viewWillAppear(bool animated) {
  uikit::Screen::viewWillAppear(animated);
  ViAnalytics::log(AmplitudeEvent::screen_viewed, {{"screen_name", std::string("att_screen")}});
}

void ATTViewController::tapMain() {
  // With no manager there is nobody to ask, so the button just closes the screen.
  if (!manager_) {
    dismiss(true);
    return;
  }
  // The answer may come after the screen is destroyed; QPointer then reads null and the callback
  // does nothing. The callback receives no result, so the screen closes whatever was decided.
  QPointer<ATTViewController> self(this);
  manager_->requestAuthorization([self] {
    if (self) self->dismiss(true);
  });
}

}  // namespace shell
