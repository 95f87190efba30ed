/*
 * Shows live camera frames at the pace of a timer and fits the preview into its view. Producers
 * put a frame in a one-place mailbox through sink() or enqueue(); on a tick takeNewestFrame()
 * empties it, copies the pixels into shown_ and requests a repaint. The mailbox's mutex covers the
 * handover between the producing thread and the widget. showPreview() decides which layer the view
 * holds and where it lies.
 */
#include "live/VideoView.h"

#include <QPainter>
#include <algorithm>

#include "platform/ui/Drawing.h"

namespace live {

namespace {
constexpr double kCameraWidth = 480;
constexpr double kCameraHeight = 640;
// About the display's rate; frames arriving faster are skipped, never queued.
constexpr int kRefreshMilliseconds = 16;
}  // namespace

// For a 300 x 300 view and margin 0.1 the usable width is 384 and the scale 0.78125, giving a 375
// x 500 frame at (-37.5, -100). The margin must be below 0.5.
QRectF FrameConverter::fitCameraFrame(const QRectF& viewRect, double margin) const {
  double usable = kCameraWidth * (1 - 2 * margin);
  double scale = std::min(viewRect.width(), viewRect.height()) / usable;
  QSizeF size(kCameraWidth * scale, kCameraHeight * scale);
  return QRectF(viewRect.x() + (viewRect.width() - size.width()) / 2,
                viewRect.y() + (viewRect.height() - size.height()) / 2, size.width(),
                size.height());
}

CaptureVideoPreviewLayer::CaptureVideoPreviewLayer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  refresh_.setInterval(kRefreshMilliseconds);
  connect(&refresh_, &QTimer::timeout, this, &CaptureVideoPreviewLayer::takeNewestFrame);
  refresh_.start();
}

void CaptureVideoPreviewLayer::enqueue(const graphics::PixelBufferRef& frame) {
  sink()(frame);
}

std::function<void(const graphics::PixelBufferRef&)> CaptureVideoPreviewLayer::sink() const {
  return [mailbox = mailbox_](const graphics::PixelBufferRef& frame) {
    if (!frame || frame->pixelFormat() != graphics::kPixelFormat32BGRA) return;
    std::lock_guard lock(mailbox->mutex);
    mailbox->pending = frame;
  };
}

void CaptureVideoPreviewLayer::takeNewestFrame() {
  graphics::PixelBufferRef frame;
  {
    std::lock_guard lock(mailbox_->mutex);
    frame = std::move(mailbox_->pending);
    mailbox_->pending.reset();
  }
  if (!frame || !frame->lockBaseAddress(graphics::LockFlags::readOnly)) return;
  // BGRA bytes are ARGB32 words on this machine.
  shown_ = QImage(frame->baseAddress(), frame->width(), frame->height(),
                  static_cast<qsizetype>(frame->bytesPerRow()), QImage::Format_RGB32)
               .copy();
  // shown_ has its own copy by now, so the buffer's memory is no longer needed.
  frame->unlockBaseAddress(graphics::LockFlags::readOnly);
  update();
}

void CaptureVideoPreviewLayer::paintEvent(QPaintEvent*) {
  if (shown_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(uikit::contentRect(shown_.size(), rect(), uikit::ContentMode::aspectFit),
                    shown_);
}

VideoView::VideoView(QWidget* parent) : uikit::View(parent) {
  // Children are clipped to the view: the taller camera frame shows only its middle.
}

void VideoView::showPreview(CaptureVideoPreviewLayer* previewLayer, double margin) {
  isStopped_ = true;
  // Handing in the layer already shown fits it again instead of deleting it.
  if (previewLayer_ && previewLayer_ != previewLayer) delete previewLayer_.data();
  previewLayer_ = nullptr;
  if (!previewLayer) return;
  isStopped_ = false;
  previewLayer_ = previewLayer;
  previewLayer->setParent(this);
  previewLayer->setGeometry(frameConverter.fitCameraFrame(QRectF(rect()), margin).toRect());
  // setParent() hides a widget, so it must be shown again.
  previewLayer->show();
}

}  // namespace live
