#pragma once
// The mute toggle of video screens: a round blurred button in the top trailing corner showing
// whether the film plays muted. Taps anywhere on the view reach the delegate, which flips its
// own mute state and sets `isVideoMuted` back.

#include <QPointer>

#include "platform/ui/Widgets.h"
#include "ui/Buttons.h"

namespace ui {

class SoundControlView;

class SoundControlViewDelegate {
 public:
  virtual ~SoundControlViewDelegate() = default;
  virtual void soundControlViewDidTap(SoundControlView* view) = 0;
};

class SoundControlView : public uikit::View {
  Q_OBJECT
 public:
  explicit SoundControlView(QWidget* parent = nullptr);
  SoundControlViewDelegate* delegate = nullptr;  // not owned; the owner outlives its view
  bool isVideoMuted = false;
  ThemeButton* soundButton();
  // "picVolumeOff" while muted, "picVolumeOn" otherwise.
  void updateSoundButtonImage();
  void didTap();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  ThemeButton* soundButton_ = nullptr;
};

}  // namespace ui
