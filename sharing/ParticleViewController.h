#pragma once
// A stand-alone celebration: a full-screen burst of fire emoji on "blue". No flow opens it; the
// sharing gallery shows it.

#include "platform/ui/Screen.h"
#include "ui/Confetti.h"

namespace sharing {

class ParticleViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit ParticleViewController(QObject* parent = nullptr);
  ui::ConfettiView* particleView();

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  ui::ConfettiView* particleView_ = nullptr;
};

}  // namespace sharing
