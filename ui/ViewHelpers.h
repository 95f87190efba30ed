#pragma once
// Pinning a view to its superview's edges, and the rounded-corner mask.
//
// There is no constraint solver: an edge constraint ties one edge of a view to the same edge of its
// superview with a constant, and the view's frame follows its active edge constraints whenever the
// superview changes size or a constant changes. Trailing and bottom constants count from the
// superview's trailing and bottom edges (negative is inside), as on the phone.

#include <QWidget>
#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace ui {

enum class LayoutAttribute { leading, top, trailing, bottom };

class EdgeConstraint {
 public:
  struct State;
  LayoutAttribute attribute() const;
  double constant() const;
  void setConstant(double constant);
  bool isActive() const;
  void setActive(bool active);
  float priority() const;
  void setPriority(float priority);
  QWidget* view() const;

  // An inactive constraint tying the view's edge to its superview's.
  static EdgeConstraint make(QWidget* view, LayoutAttribute attribute, double constant,
                             float priority = 1000);
  static void activate(const std::vector<EdgeConstraint>& constraints);

 private:
  explicit EdgeConstraint(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Ensures: none when the view has no superview; else leading = left, top = top, trailing = -right,
// bottom = -bottom, in that order, activated when `activate` is set.
std::vector<EdgeConstraint> pinToSuperviewEdges(QWidget* view, graphics::EdgeInsets insets = {},
                                                bool activate = true);

// The view's opacity (it and its children drawn at that alpha); 1 when never set.
void setAlpha(QWidget* view, double alpha);
double alpha(const QWidget* view);

// Corner bits: the corners to round.
enum Corner { topLeft = 1, topRight = 2, bottomLeft = 4, bottomRight = 8, allCorners = 15 };

// Masks the view to the rounded rectangle of its current bounds; later size changes need another
// call. Replaces an earlier mask.
void roundCorners(QWidget* view, int corners, double radius);

}  // namespace ui
