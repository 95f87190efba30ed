#pragma once
// A button with per-state titles, colours and images, in the manner of the phone's system button.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <map>
#include <memory>

#include "platform/ui/DevicePixelPicture.h"
#include "platform/ui/Drawing.h"

namespace uikit {

// The control states a button keeps its looks for. A look not given for a state falls back to the
// normal state's.
enum class ControlState { normal, highlighted, disabled, selected };

// A button in the manner of the phone's system button: per-state titles, title colours, images and
// background images (stretched over the whole button), content, image and title insets, a corner
// radius with clipping. Image and title sit side by side, centred, image first in reading order.
class Button : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Button(QWidget* parent = nullptr);
  ~Button() override;

  void setTitle(const QString& title, ControlState state = ControlState::normal);
  QString title(ControlState state = ControlState::normal) const;
  void setTitleColor(const QColor& color, ControlState state);
  QColor titleColor(ControlState state) const;
  // A null image removes the state's image.
  void setImage(const QImage& image, ControlState state);
  QImage image(ControlState state) const;
  void setBackgroundImage(const QImage& image, ControlState state);
  QImage backgroundImage(ControlState state) const;

  void setTitleFont(const QFont& font);
  QFont titleFont() const { return titleFont_; }
  void setContentEdgeInsets(EdgeInsets insets);
  EdgeInsets contentEdgeInsets() const { return contentInsets_; }
  void setImageEdgeInsets(EdgeInsets insets);
  EdgeInsets imageEdgeInsets() const { return imageInsets_; }
  void setTitleEdgeInsets(EdgeInsets insets);
  EdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setCornerRadius(double radius);
  double cornerRadius() const { return radius_; }
  void setClipsToBounds(bool clips);
  bool clipsToBounds() const { return clips_; }

  // Disabled wins over highlighted (pressed), highlighted over selected.
  ControlState state() const;
  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return isDown(); }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  // The title as shaped for the last paint; shaping is most of a button's repaint.
  struct TitleLayout;
  const TitleLayout& titleLayout(const QString& text, double availableWidth, QPainter& painter);
  void drawTitle(QPainter& painter, const TitleLayout& title, const QRectF& rect) const;

  template <class T>
  T lookup(const std::map<ControlState, T>& table, ControlState state) const;
  std::map<ControlState, QString> titles_;
  std::map<ControlState, QColor> titleColors_;
  std::map<ControlState, QImage> images_;
  std::map<ControlState, QImage> backgrounds_;
  QFont titleFont_;
  EdgeInsets contentInsets_, imageInsets_, titleInsets_;
  double radius_ = 0;
  bool clips_ = false;
  bool selected_ = false;
  std::unique_ptr<TitleLayout> titleLayout_;
  // The background and the image as last put down, kept at the pixels they cover.
  DevicePixelPicture backgroundPicture_, imagePicture_;
};

}  // namespace uikit
