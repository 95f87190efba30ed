#pragma once
// The live camera preview: a layer that shows the newest camera frame, and the view that fits
// that layer by a fixed rule (the camera's portrait 480 x 640 frame, its width less a margin on
// each side fitted to the view's smaller side, centred; what lies outside is clipped).

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/graphics/PixelBuffer.h"
#include "platform/ui/View.h"

namespace live {

class FrameConverter {
 public:
  // The preview's frame in a view of `viewRect` for a 480 x 640 camera frame; `margin` is the
  // part of the frame's width left out on each side (0 shows the whole width).
  QRectF fitCameraFrame(const QRectF& viewRect, double margin) const;
};

// Shows the newest frame it was handed, aspect-fitted (the phone's resize-aspect gravity).
// `enqueue` may be called on any thread; only the newest frame is kept, and the layer repaints
// at the display's pace, so a fast camera costs one conversion per shown frame.
class CaptureVideoPreviewLayer : public QWidget {
  Q_OBJECT
 public:
  explicit CaptureVideoPreviewLayer(QWidget* parent = nullptr);
  // A 32-bit BGRA frame; other formats are ignored.
  void enqueue(const graphics::PixelBufferRef& frame);
  // `enqueue` as a function that stays safe to call after the layer is gone (it then keeps the
  // frame for nobody): the capture source's second picture receiver.
  std::function<void(const graphics::PixelBufferRef&)> sink() const;
  // The frame shown last (tests).
  const QImage& currentFrame() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  struct Mailbox {
    std::mutex mutex;
    graphics::PixelBufferRef pending;  // under mutex
  };
  void takeNewestFrame();
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  QImage shown_;
  QTimer refresh_;
};

class VideoView : public uikit::View {
  Q_OBJECT
 public:
  explicit VideoView(QWidget* parent = nullptr);
  FrameConverter frameConverter;
  CaptureVideoPreviewLayer* previewLayer() const { return previewLayer_; }
  bool isStopped() const { return isStopped_; }
  // Shows the layer (the view takes it as its child) in place of the previous one, which is
  // removed and deleted. Its frame is fitted once, here: later size changes do not move it.
  void showPreview(CaptureVideoPreviewLayer* previewLayer, double margin);

 private:
  QPointer<CaptureVideoPreviewLayer> previewLayer_;
  bool isStopped_ = true;
};

}  // namespace live
