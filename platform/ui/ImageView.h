#pragma once
// An image view with content modes, a tint, a corner radius and clipping.
#include <QImage>
#include <QWidget>

#include "platform/ui/DevicePixelPicture.h"
#include "platform/ui/Drawing.h"

namespace uikit {

// Shows an image with a content mode, an optional tint (template rendering), corner radius and
// clipping. Its natural size is the image's size.
class ImageView : public QWidget {
  Q_OBJECT
 public:
  explicit ImageView(QWidget* parent = nullptr);
  explicit ImageView(const QImage& image, QWidget* parent = nullptr);

  void setImage(const QImage& image);
  const QImage& image() const { return image_; }
  void setContentMode(ContentMode mode);
  ContentMode contentMode() const { return mode_; }
  // An invalid colour draws the image as it is.
  void setTintColor(const QColor& color);
  QColor tintColor() const { return tint_; }
  void setCornerRadius(double radius);
  double cornerRadius() const { return radius_; }
  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return background_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // The image tinted, made once and kept while the image and the tint stay.
  const QImage& tintedImage();

  QImage image_;
  QImage tinted_;
  qint64 tintedKey_ = 0;
  QColor tintedWith_;
  // Scaled to the pixels it covers, kept while the size stays (a scrolled grid repaints its
  // pictures every frame).
  DevicePixelPicture picture_;
  ContentMode mode_ = ContentMode::scaleToFill;
  QColor tint_;
  QColor background_ = Qt::transparent;
  double radius_ = 0;
};

}  // namespace uikit
