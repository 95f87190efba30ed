#pragma once
// A spinning activity indicator.
#include <QColor>
#include <QTimer>
#include <QWidget>

namespace uikit {

// A spinning activity indicator; the large style is 37 points across, the medium 20.
class ActivityIndicator : public QWidget {
  Q_OBJECT
 public:
  enum class Style { medium, large };
  explicit ActivityIndicator(Style style = Style::medium, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return timer_.isActive(); }
  void setHidesWhenStopped(bool hides);
  Style style() const { return style_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Style style_;
  QColor color_ = Qt::gray;
  QTimer timer_;
  int step_ = 0;
  bool hidesWhenStopped_ = true;
};

}  // namespace uikit
