/*
 * Builds a centred column of title, explanation and two permission buttons, and passes taps on to
 * the delegate. The two public flags are the only state behind the buttons' look: whoever changes
 * one must call styleAccessButtons() afterwards, since nothing watches them. A tap changes no flag
 * here; the delegate is merely told.
 */
#include "live/AccessPhotoAudioView.h"

#include <QVBoxLayout>

#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace live {

namespace {
constexpr int kSideInset = 16;

// The key picks both the text and the size: 19 points for "accessTitle", 15 for any other. Word
// wrap makes the height depend on the width, which resizeEvent allows for.
QLabel* makeLabel(const std::string& key, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(ui::localized(key), parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(uikit::systemFont(key == "accessTitle" ? 19 : 15, uikit::FontWeight::semibold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}
}  // namespace

AccessPhotoAudioView::AccessPhotoAudioView(QWidget* parent) : uikit::View(parent) {
  setBackgroundColor(ui::namedColor("black"));
  stackView_ = new QWidget(this);
  titleLabel_ = makeLabel("accessTitle", Qt::white, stackView_);
  // White at 0.6: the named black at 0.32 would not show on the panel's black.
  descriptionLabel_ = makeLabel("accessDescription", ui::withAlpha(Qt::white, 0.6), stackView_);
  cameraAccessButton_ = new uikit::Button(stackView_);
  audioAccessButton_ = new uikit::Button(stackView_);
  cameraAccessButton_->setTitle(ui::localized("cameraAccessButton"));
  audioAccessButton_->setTitle(ui::localized("audioAccessButton"));
  connect(cameraAccessButton_, &QAbstractButton::clicked, this, [this] { tapCamera(); });
  connect(audioAccessButton_, &QAbstractButton::clicked, this, [this] { tapAudio(); });

  auto* layout = new QVBoxLayout(stackView_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(titleLabel_);
  layout->addSpacing(8);
  layout->addWidget(descriptionLabel_);
  layout->addSpacing(32);
  layout->addWidget(audioAccessButton_);
  layout->addSpacing(8);
  layout->addWidget(cameraAccessButton_);
  // Applies the default flags, so a new panel starts with the camera button blue and the audio
  // button greyed.
  styleAccessButtons();
}

void AccessPhotoAudioView::styleAccessButton(uikit::Button* button, bool activated) {
  QColor color = activated ? ui::withAlpha(ui::namedColor("gray"), 0.32) : ui::namedColor("blue");
  button->setTitleFont(uikit::systemFont(15, uikit::FontWeight::semibold));
  button->setTitleColor(color, uikit::ControlState::normal);
  button->setTitleColor(ui::withAlpha(color, 0.5), uikit::ControlState::highlighted);
  // A disabled button keeps the normal look.
  button->setTitleColor(color, uikit::ControlState::disabled);
  button->setEnabled(!activated);
}

void AccessPhotoAudioView::styleAccessButtons() {
  styleAccessButton(cameraAccessButton_, isCameraAlreadyActivated);
  styleAccessButton(audioAccessButton_, isAudioAlreadyActivated);
}

// The flag is checked again because this method can be called without the button, and the flag may
// have changed since the last restyling.
void AccessPhotoAudioView::tapCamera() {
  if (isCameraAlreadyActivated) return;
  if (delegate) delegate->didTapCameraAccess(this);
}

void AccessPhotoAudioView::tapAudio() {
  if (isAudioAlreadyActivated) return;
  if (delegate) delegate->didTapAudioAccess(this);
}

// The column is placed by hand: a 375 wide panel gives it 375 - 32 = 343. The layout answers a
// negative height when it has no height for width, hence the size hint. A column taller than the
// panel gets a negative y and overflows equally above and below.
void AccessPhotoAudioView::resizeEvent(QResizeEvent*) {
  int width = std::max(0, this->width() - 2 * kSideInset);
  int height = stackView_->layout()->heightForWidth(width);
  if (height < 0) height = stackView_->sizeHint().height();
  stackView_->setGeometry(kSideInset, (this->height() - height) / 2, width, height);
}

}  // namespace live
