#pragma once
// A plain view with a background colour and a corner radius.
#include <QColor>
#include <QWidget>

namespace uikit {

// A plain view that paints a background colour with an optional corner radius.
class View : public QWidget {
  Q_OBJECT
 public:
  explicit View(QWidget* parent = nullptr);
  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return background_; }
  void setCornerRadius(double radius);
  double cornerRadius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor background_ = Qt::transparent;
  double radius_ = 0;
};

}  // namespace uikit
