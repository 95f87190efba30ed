/*
 * Draws a mute toggle whose button is made on first use. A click on the button and a release
 * elsewhere in the view both end in didTap, which just tells the delegate; the picture changes
 * when the owner sets isVideoMuted and then calls updateSoundButtonImage.
 */
#include "ui/SoundControlView.h"

#include <QMouseEvent>

#include "ui/KitResources.h"

namespace ui {

SoundControlView::SoundControlView(QWidget* parent) : uikit::View(parent) {
  setBackgroundColor(Qt::transparent);
  soundButton();
}

ThemeButton* SoundControlView::soundButton() {
  if (soundButton_) return soundButton_;
  soundButton_ = new ThemeButton(this);
  soundButton_->setImage(ui::image(isVideoMuted ? "picVolumeOff" : "picVolumeOn"));
  soundButton_->setTheme(ThemeButton::Theme::blur);
  soundButton_->setStyle(ThemeButton::Style::medium(ThemeButton::Style::CornerType::circle));
  soundButton_->updateAppearance();
  connect(soundButton_, &QAbstractButton::clicked, this, [this] { didTap(); });
  return soundButton_;
}

void SoundControlView::updateSoundButtonImage() {
  soundButton()->setImage(ui::image(isVideoMuted ? "picVolumeOff" : "picVolumeOn"));
  soundButton()->updateAppearance();
}

void SoundControlView::didTap() {
  if (delegate) delegate->soundControlViewDidTap(this);
}

void SoundControlView::resizeEvent(QResizeEvent*) {
  auto size = soundButton()->sizeHint();
  // At width 320 a button 36 wide starts at 320 - 8 - 36 = 276.
  soundButton()->setGeometry(width() - 8 - size.width(), 8, size.width(), size.height());
}

void SoundControlView::mousePressEvent(QMouseEvent* event) {
  // Accepting the press stops it from passing on to the parent widget.
  event->accept();
}

void SoundControlView::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint())) didTap();
}

}  // namespace ui
