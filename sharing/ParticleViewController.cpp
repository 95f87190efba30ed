/*
 * Fills its page with the palette's blue and starts an emoji confetti animation over it once the
 * view loads, keeping the confetti as large as the page at each layout.
 */
#include "sharing/ParticleViewController.h"

#include "platform/ui/View.h"
#include "ui/Palette.h"

namespace sharing {

ParticleViewController::ParticleViewController(QObject* parent) : uikit::Screen(parent) {}

ui::ConfettiView* ParticleViewController::particleView() {
  if (!particleView_) {
    // Made without a parent; viewDidLoad puts it under the page, which owns it from then on.
    particleView_ = new ui::ConfettiView;
    // Lets clicks pass through the confetti to what lies beneath.
    particleView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    particleView_->setAttribute(Qt::WA_TranslucentBackground);
  }
  return particleView_;
}

void ParticleViewController::viewDidLoad() {
  QWidget* page = view();
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, ui::Palette::blue());
  page->setPalette(palette);
  particleView()->setParent(page);
  particleView()->setGeometry(page->rect());
  particleView()->show();
  particleView()->confettiLayer().animateConfetti(
      ui::ConfettiType::emoji(QString::fromUtf8("\U0001F525")), 0);
}

void ParticleViewController::viewDidLayoutSubviews() {
  particleView()->setGeometry(view()->rect());
}

}  // namespace sharing
