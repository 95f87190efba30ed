#pragma once
// A row or column of arranged views.
#include <QBoxLayout>
#include <QWidget>
#include <vector>

#include "platform/ui/View.h"

namespace uikit {

// A row or column of arranged views on a box layout.
class StackView : public View {
  Q_OBJECT
 public:
  enum class Axis { horizontal, vertical };
  // Across the axis: fill, or the leading (top), centre or trailing (bottom) edge.
  enum class Alignment { fill, leading, center, trailing };
  enum class Distribution { fill, equalSpacing };

  explicit StackView(Axis axis = Axis::horizontal, QWidget* parent = nullptr);
  void addArrangedSubview(QWidget* view);
  // Takes the view out of the arrangement; it stays a child until the caller deletes it.
  void removeArrangedSubview(QWidget* view);
  const std::vector<QWidget*>& arrangedSubviews() const { return arranged_; }

  void setAxis(Axis axis);
  Axis axis() const { return axis_; }
  void setSpacing(double spacing);
  double spacing() const { return spacing_; }
  void setAlignment(Alignment alignment);
  Alignment alignment() const { return alignment_; }
  void setDistribution(Distribution distribution);
  Distribution distribution() const { return distribution_; }

 private:
  void rebuild();
  QBoxLayout* layout_;
  std::vector<QWidget*> arranged_;
  Axis axis_;
  Alignment alignment_ = Alignment::fill;
  Distribution distribution_ = Distribution::fill;
  double spacing_ = 0;
};

}  // namespace uikit
