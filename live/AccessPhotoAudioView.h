#pragma once
// The full-screen panel that asks for camera and microphone access: a title, an explanation and
// one button per permission; a granted permission's button is greyed and disabled.

#include <QLabel>
#include <QWidget>

#include "live/models/LiveScreenDelegates.h"
#include "platform/ui/Widgets.h"

namespace live {

class AccessPhotoAudioView : public uikit::View {
  Q_OBJECT
 public:
  explicit AccessPhotoAudioView(QWidget* parent = nullptr);

  AccessPhotoAudioViewDelegate* delegate = nullptr;  // not owned; the owner's model outlives it
  // Until the owner writes the real flags: the microphone counts as granted, the camera not.
  bool isCameraAlreadyActivated = false;
  bool isAudioAlreadyActivated = true;

  uikit::Button* cameraAccessButton() const { return cameraAccessButton_; }
  uikit::Button* audioAccessButton() const { return audioAccessButton_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* descriptionLabel() const { return descriptionLabel_; }
  QWidget* stackView() const { return stackView_; }

  // "gray" at 0.32 when activated, "blue" otherwise; enabled only when not activated.
  static void styleAccessButton(uikit::Button* button, bool activated);
  // Restyles both buttons from the two flags.
  void styleAccessButtons();
  void tapCamera();
  void tapAudio();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  uikit::Button* cameraAccessButton_;
  uikit::Button* audioAccessButton_;
  QLabel* titleLabel_;
  QLabel* descriptionLabel_;
  QWidget* stackView_;
};

}  // namespace live
